// The runaway-script watchdog in the Lua binding. The server-level check (clients still
// answered) waits for resources; here the engine is driven directly.
#include "LuaTesting.h"

using namespace LuaTesting;

namespace
{
    class LuaWatchdog : public LuaFixture
    {
    protected:
        // 100 ms keeps the runaway tests short. The destructor puts the default back for the other
        // tests.
        LuaWatchdog() { CScriptWatchdog::SetTimeout(100); }
        ~LuaWatchdog() override { CScriptWatchdog::SetTimeout(CScriptWatchdog::DEFAULT_TIMEOUT_MS); }
    };

    TEST_F(LuaWatchdog, EndlessLoopIsStoppedAndTheResourceGoesOn)
    {
        EXPECT_FALSE(Run("while true do end"));
        // The message names the limit, the resource, and the chunk name as the function.
        EXPECT_TRUE(m_Log.Contains("Script timed out after 100 ms in resource 'testres', function 'test.lua'", LOG_ERROR))
            << m_Log.All();
        // The same environment still runs chunks after a timeout.
        EXPECT_TRUE(Run("record('still here')")) << m_Log.All();
        EXPECT_EQ(Recorded(), "2:still here");
    }

    TEST_F(LuaWatchdog, CatchingTheErrorDoesNotKeepTheLoopAlive)
    {
        // pcall catches the inner timeout, yet the outer loop must still be stopped, so the
        // timeout keeps firing after being caught.
        EXPECT_FALSE(Run("while true do pcall(function() while true do end end) end"));
        EXPECT_TRUE(m_Log.Contains("Script timed out", LOG_ERROR)) << m_Log.All();
    }

    TEST_F(LuaWatchdog, LoopInsideACoroutineIsStopped)
    {
        // The loop inside the coroutine has to stop resume, and the main loop after it has to be
        // stopped as well.
        EXPECT_FALSE(Run("local co = coroutine.create(function() while true do end end) coroutine.resume(co) "
                         "while true do end"));
        EXPECT_TRUE(m_Log.Contains("Script timed out", LOG_ERROR)) << m_Log.All();
        EXPECT_FALSE(Run("coroutine.wrap(function() while true do end end)()"));
    }

    TEST_F(LuaWatchdog, CallbackNamesItsFunction)
    {
        ASSERT_TRUE(Run("\nrecord(function() while true do end end)")) << m_Log.All();
        Strong<CFunction> pFunction = m_Recorder.m_pLast->ToFunction();
        auto pArguments = MakeStrong<CArgumentArray>();
        EXPECT_FALSE(pFunction->Call(pArguments, nullptr));
        EXPECT_NE(std::string(GetLastError()).find("function 'test.lua:2'"), std::string::npos) << GetLastError();
        EXPECT_TRUE(Run("record(1)"));
    }

    TEST_F(LuaWatchdog, FinishedCallsAreNotInterruptedLater)
    {
        // Short calls, many of them, over several timeout periods: none fails.
        for (int i = 0; i < 30; ++i) {
            // Each run is short; a failure would mean time from earlier finished calls counted
            // against a later one.
            ASSERT_TRUE(Run("local s = 0 for i = 1, 20000 do s = s + i end record(s)")) << m_Log.All();
        }
    }
}
