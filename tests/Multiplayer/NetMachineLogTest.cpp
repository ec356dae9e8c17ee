/*
 * Checks flood limiting of client lines: a token bucket that allows a burst and then a steady
 * rate, a guard that counts drops, reports them at most once per interval and tracks how long
 * drops persist, and the client log call that escapes text and charges each line to the client's
 * budget. Output is read through a listener that turns console logging off while it captures.
 */
#include <Multiplayer/NetMachineLog.h>
#include <Multiplayer/NetMachines.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace Torvane3D;

namespace
{
    // Collects every logged line while it lives, switching console output off on creation and back
    // on at destruction.
    struct CCapture : ILogListener
    {
        CCapture()
        {
            AddLogListener(this);
            SetConsoleLogging(false);
        }
        ~CCapture() override
        {
            SetConsoleLogging(true);
            RemoveLogListener(this);
        }
        void OnLogMessage(eLogType, const char* szText) override
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Lines.emplace_back(szText);
        }
        std::mutex m_Mutex;
        std::vector<std::string> m_Lines;
    };
}

TEST(TokenBucket, BurstThenRate)
{
    CTokenBucket bucket;
    bucket.Configure(2, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(bucket.Take(1000)) << i;
    // The burst of 3 is spent at 1000; by 1400 only 0.4 s at 2 per second has passed, 0.8 of a
    // token, so the take is refused.
    EXPECT_FALSE(bucket.Take(1000));
    EXPECT_FALSE(bucket.Take(1400));
    EXPECT_TRUE(bucket.Take(1500)); // half a second at 2 a second
    EXPECT_FALSE(bucket.Take(1500));
    // Refills no further than the burst; a clock going back takes nothing.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(bucket.Take(100000)) << i;
    EXPECT_FALSE(bucket.Take(50000));
    CTokenBucket unlimited;
    // A rate of 0 puts no limit on takes: a thousand at the same instant all pass.
    unlimited.Configure(0, 1);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(unlimited.Take(0));
}

TEST(FloodGuard, ReportsOncePerIntervalAndFindsPersistentFloods)
{
    CCapture capture;
    CFloodLimits limits;
    limits.m_Rate[FLOOD_CHAT] = 1, limits.m_Burst[FLOOD_CHAT] = 1;
    limits.m_Rate[FLOOD_LOG] = 1, limits.m_Burst[FLOOD_LOG] = 1;
    limits.m_uiReportIntervalMs = 10000, limits.m_uiKickAfterMs = 5000, limits.m_uiStreakGapMs = 2000;
    CFloodGuard guard;
    EXPECT_TRUE(guard.Allow(FLOOD_CHAT, limits, 1000));
    EXPECT_FALSE(guard.Allow(FLOOD_CHAT, limits, 1000));
    guard.Report("client A", limits, 1000);
    ASSERT_EQ(capture.m_Lines.size(), 1u) << "a rate drop is told at once";
    EXPECT_EQ(capture.m_Lines[0], "1 chat lines from client A dropped: over its chat limit");
    // Drops every second for six seconds: reported again only after the interval.
    for (uint64_t t = 1100; t <= 7100; t += 1000)
        EXPECT_FALSE(guard.Allow(FLOOD_LOG, limits, t) && guard.Allow(FLOOD_LOG, limits, t));
    guard.Report("client A", limits, 7100);
    EXPECT_EQ(capture.m_Lines.size(), 1u);
    EXPECT_TRUE(guard.IsFloodPersistent(limits, 7100));
    // A pause longer than the gap ends the streak.
    EXPECT_FALSE(guard.IsFloodPersistent(limits, 9200));
    // 11200 is more than 10000 ms after the report at 1000, so the seven held-back log drops are
    // now told in one line.
    guard.Report("client A", limits, 11200);
    ASSERT_EQ(capture.m_Lines.size(), 2u);
    EXPECT_EQ(capture.m_Lines[1], "7 further lines from client A suppressed");
    EXPECT_TRUE(guard.IsIdle(limits, 30000));
}

TEST(FloodGuard, ClientLinesAreEscapedWholeAndBudgeted)
{
    CCapture capture;
    CNetMachines table;
    CFloodLimits limits;
    // At 0.001 per second the bucket barely refills during the test, so the burst of 2 is the
    // whole budget.
    limits.m_Rate[FLOOD_LOG] = 0.001, limits.m_Burst[FLOOD_LOG] = 2;
    table.SetFloodLimits(limits);
    Strong<CNetMachine> pClient = MakeStrong<CNetMachine>(nullptr, &table);
    EXPECT_TRUE(LogClientMessage(pClient, LOG_WARN, "event %s", "x\n\xE2\x80\xAEy%s"));
    EXPECT_TRUE(LogClientMessage(pClient, LOG_WARN, "second\n"));
    EXPECT_FALSE(LogClientMessage(pClient, LOG_WARN, "third"));
    ASSERT_EQ(capture.m_Lines.size(), 2u);
    EXPECT_EQ(capture.m_Lines[0], "event x\\n\\u202ey%s");
    // A trailing newline is removed rather than escaped, unlike the embedded one above.
    EXPECT_EQ(capture.m_Lines[1], "second");
    EXPECT_EQ(pClient->GetFloodGuard().GetDropped(FLOOD_LOG), 1u);
    // The console and lines without a client are never budgeted.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(LogClientMessage(nullptr, LOG_INFO, "free %d", i));
}
