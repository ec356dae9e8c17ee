// The watchdog on its own, with a fake engine that only records interrupt requests.
#include <Scripting/ScriptWatchdog.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Torvane3D;

namespace
{
    // Records interrupt requests in an atomic counter, so WaitForRequest can poll it while the
    // requests arrive.
    class CFakeEngine : public IScriptInterrupt
    {
    public:
        void RequestInterrupt() override { m_iRequests++; }
        // Waits (bounded generously: only a hang fails) until the watchdog asks.
        bool WaitForRequest()
        {
            // At most 2000 waits of 5 ms, so a missing request fails after about ten seconds.
            for (int i = 0; i < 2000 && m_iRequests == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return m_iRequests > 0;
        }
        std::atomic<int> m_iRequests{0};
    };

    class ScriptWatchdog : public ::testing::Test
    {
    protected:
        // Every test runs with a 30 ms timeout, and the default is restored afterwards so later
        // tests start from it.
        ScriptWatchdog() { CScriptWatchdog::SetTimeout(30); }
        ~ScriptWatchdog() override { CScriptWatchdog::SetTimeout(CScriptWatchdog::DEFAULT_TIMEOUT_MS); }
    };

    TEST_F(ScriptWatchdog, DefaultIsFiveSeconds)
    {
        CScriptWatchdog::SetTimeout(CScriptWatchdog::DEFAULT_TIMEOUT_MS);
        // The default timeout is 5000 ms.
        EXPECT_EQ(CScriptWatchdog::GetTimeout(), 5000u);
    }

    TEST_F(ScriptWatchdog, LongCallIsInterruptedWithANamedMessage)
    {
        CFakeEngine engine;
        {
            CScriptWatchdog::CScope scope(&engine, "race", "onFrame");
            ASSERT_TRUE(engine.WaitForRequest());
            EXPECT_TRUE(CScriptWatchdog::HasTimedOut());
            EXPECT_EQ(CScriptWatchdog::GetTimeoutMessage(),
                "Script timed out after 30 ms in resource 'race', function 'onFrame'");
        }
        // The next call starts clean.
        EXPECT_FALSE(CScriptWatchdog::HasTimedOut());
        // The scope stayed open after the interrupt, yet the engine was asked only once.
        EXPECT_EQ(engine.m_iRequests, 1);
    }

    TEST_F(ScriptWatchdog, EveryEngineOfNestedCallsIsAskedOnce)
    {
        CFakeEngine outer, inner;
        CScriptWatchdog::CScope scope(&outer, "a", "outer");
        {
            CScriptWatchdog::CScope nested(&inner, "b", "inner");
            CScriptWatchdog::CScope again(&outer, "a", "outer again");
            ASSERT_TRUE(inner.WaitForRequest());
        }
        // Although the outer engine was entered twice, it was asked once, and so was the inner
        // one.
        EXPECT_EQ(outer.m_iRequests, 1);
        EXPECT_EQ(inner.m_iRequests, 1);
        // Only the outermost entry is timed: the message names it.
        EXPECT_NE(CScriptWatchdog::GetTimeoutMessage().find("function 'outer'"), std::string::npos);
    }

    TEST_F(ScriptWatchdog, ShortCallsAreNeverInterrupted)
    {
        CFakeEngine engine;
        // Each scope closes at once, well inside 30 ms; the 100 ms wait afterwards gives a
        // leftover timer time to fire.
        for (int i = 0; i < 20; ++i) {
            CScriptWatchdog::CScope scope(&engine, "r", "f");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(engine.m_iRequests, 0);
    }

    TEST_F(ScriptWatchdog, ZeroSwitchesItOff)
    {
        // With a timeout of 0, even a 150 ms call is never interrupted.
        CScriptWatchdog::SetTimeout(0);
        CFakeEngine engine;
        {
            CScriptWatchdog::CScope scope(&engine, "r", "f");
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        EXPECT_EQ(engine.m_iRequests, 0);
    }
}
