// The game clock: advancing by real time and the script setters' folding and carries.
#include "GameClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    // Expected values for the clock's day, hour, minute and minute fraction.
    struct tClock
    {
        int32_t iDay;
        int iHour;
        int iMinute;
        double dFraction;
    };

    void ExpectClock(const CGameClock& clock, const tClock& expected)
    {
        EXPECT_EQ(clock.m_iDay, expected.iDay);
        EXPECT_EQ(clock.m_ucHour, expected.iHour);
        EXPECT_EQ(clock.m_ucMinute, expected.iMinute);
        // The fraction counts thousandths of a minute: 30 seconds is 500.
        EXPECT_DOUBLE_EQ(clock.m_dMinuteFraction, expected.dFraction);
    }

    // Sets only the hour and minute; the day and fraction keep their defaults.
    CGameClock At(int iHour, int iMinute)
    {
        CGameClock clock;
        clock.m_ucHour = static_cast<uint8_t>(iHour);
        clock.m_ucMinute = static_cast<uint8_t>(iMinute);
        return clock;
    }
}

TEST(GameClock, SettersFoldAndCarry)
{
    struct
    {
        const char* szCase;
        CGameClock clock;
        void (*set)(CGameClock&);
        tClock expected;
    } cases[] = {
        {"hour 25", At(3, 10), [](CGameClock& c) { c.SetHour(25); }, {1, 1, 10, 0}},
        {"hour -1", At(3, 10), [](CGameClock& c) { c.SetHour(-1); }, {-1, 23, 10, 0}},
        {"minute 125 at 23:xx", At(23, 40), [](CGameClock& c) { c.SetMinute(125); }, {1, 1, 5, 0}},
        {"minute -1 at 00:xx", At(0, 40), [](CGameClock& c) { c.SetMinute(-1); }, {-1, 23, 59, 0}},
        {"second 90", At(12, 30), [](CGameClock& c) { c.SetSecond(90); }, {0, 12, 31, 500}},
        {"second -30 at 00:00", At(0, 0), [](CGameClock& c) { c.SetSecond(-30); }, {-1, 23, 59, 500}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.szCase);
        c.set(c.clock);
        ExpectClock(c.clock, c.expected);
    }
    CGameClock clock = At(12, 30);
    clock.SetSecond(90);
    // Second 90 moves the clock one minute on, and GetSecond reads the remaining 30 back from the
    // fraction of 500.
    EXPECT_DOUBLE_EQ(clock.GetSecond(), 30.0);
}

TEST(GameClock, AdvancesByRealTimeAtTheMinuteDuration)
{
    CGameClock clock;
    // 960 steps of 0.0625 s make 60 s of real time: one game hour at the default 1 s per minute,
    // then two hours once a minute lasts 0.5 s.
    for (int i = 0; i < 60 * 16; ++i)
        clock.Advance(0.0625);
    ExpectClock(clock, {0, 1, 0, 0});
    ASSERT_TRUE(clock.SetMinuteDuration(0.5));
    for (int i = 0; i < 60 * 16; ++i)
        clock.Advance(0.0625);
    ExpectClock(clock, {0, 3, 0, 0});
    // A day passes at midnight.
    clock.m_ucHour = 23;
    clock.m_ucMinute = 59;
    clock.Advance(0.5);
    ExpectClock(clock, {1, 0, 0, 0});
}

TEST(GameClock, RefusesMinuteDurationsThatBreakTheClock)
{
    // Zero, negative, NaN and infinite durations are refused, and so is 3.0e6, while 2.0e6 is
    // accepted; each refusal keeps 1.0.
    const double bad[] = {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 3.0e6};
    for (double d : bad) {
        SCOPED_TRACE(d);
        CGameClock clock;
        EXPECT_FALSE(clock.SetMinuteDuration(d));
        EXPECT_EQ(clock.GetMinuteDuration(), 1.0);
        clock.Advance(1.0);
        EXPECT_FALSE(std::isnan(clock.m_dMinuteFraction));
    }
    CGameClock clock;
    EXPECT_TRUE(clock.SetMinuteDuration(2000000.0));
    // 2000000 s is reported as 2000000000 ms.
    EXPECT_EQ(clock.GetMinuteDurationMs(), 2000000000);
    // Nor do the second setter and the step take values that would.
    EXPECT_FALSE(clock.SetSecond(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(clock.SetSecond(1e300));
    // A NaN step and a negative step are both ignored, leaving the clock at day 0, 00:00.
    clock.Advance(std::nan(""));
    clock.Advance(-1.0);
    ExpectClock(clock, {0, 0, 0, 0});
}
