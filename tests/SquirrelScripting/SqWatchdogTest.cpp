// The runaway-script watchdog in the Squirrel binding.
#include "SqTesting.h"

using namespace SqTesting;

namespace
{
    class SqWatchdog : public SqFixture
    {
    protected:
        // The timeout is a static setting, so the destructor puts the default back. Otherwise
        // tests in other fixtures would inherit the 100 ms limit.
        SqWatchdog() { CScriptWatchdog::SetTimeout(100); }
        ~SqWatchdog() override { CScriptWatchdog::SetTimeout(CScriptWatchdog::DEFAULT_TIMEOUT_MS); }
    };

    TEST_F(SqWatchdog, EndlessLoopIsStoppedAndTheResourceGoesOn)
    {
        EXPECT_FALSE(Run("while (true) {}"));
        // The 100 in the message is the timeout set by the fixture, and 'test.nut' is the name the
        // fixture passes to CVMFixture.
        EXPECT_TRUE(m_Log.Contains("Script timed out after 100 ms in resource 'testres', function 'test.nut'", LOG_ERROR))
            << m_Log.All();
        // After a timeout, the same VM must still run scripts. "2:" is the string type code that
        // Describe prefixes.
        EXPECT_TRUE(Run("record(\"still here\");")) << m_Log.All();
        EXPECT_EQ(Recorded(), "2:still here");
    }

    TEST_F(SqWatchdog, CatchingTheErrorDoesNotKeepTheLoopAlive)
    {
        // The timeout is raised inside a try. The test expects the run to fail anyway, so catching
        // the error must not let the outer loop start the inner one again.
        EXPECT_FALSE(Run("while (true) { try { while (true) {} } catch (e) {} }"));
        EXPECT_TRUE(m_Log.Contains("Script timed out", LOG_ERROR)) << m_Log.All();
    }

    TEST_F(SqWatchdog, LoopInsideAThreadIsStopped)
    {
        EXPECT_FALSE(Run("local t = newthread(function() { while (true) {} }); t.call();"));
        EXPECT_TRUE(m_Log.Contains("Script timed out", LOG_ERROR)) << m_Log.All();
    }

    TEST_F(SqWatchdog, CallbackNamesItsFunction)
    {
        ASSERT_TRUE(Run("function spin() { while (true) {} }\nrecord(spin);")) << m_Log.All();
        Strong<CFunction> pFunction = RecordedFunction();
        auto pArguments = MakeStrong<CArgumentArray>();
        // The call comes from native code with no return value object. The timeout message must
        // then name the function itself rather than the file.
        EXPECT_FALSE(pFunction->Call(pArguments, nullptr));
        EXPECT_NE(std::string(GetLastError()).find("function 'spin (test.nut)'"), std::string::npos) << GetLastError();
        EXPECT_TRUE(Run("record(1);"));
    }

    TEST_F(SqWatchdog, FinishedCallsAreNotInterruptedLater)
    {
        // Thirty short runs must all succeed, so a timer left from a finished call must not
        // interrupt a later one.
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(Run("local s = 0; for (local i = 0; i < 20000; ++i) s += i; record(s);")) << m_Log.All();
        }
    }
}
