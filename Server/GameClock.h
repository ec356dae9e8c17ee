// The game clock: day, hour, minute and the progress through the current minute, advanced
// by real time at a given number of real seconds per game minute.
#pragma once

#include <cstdint>

class CGameClock
{
public:
    // Moves the clock on by real seconds; a negative or non-finite delta changes nothing.
    void Advance(double dSeconds);

    // Setters fold any value into range (floored, so negative values count backwards) and
    // carry into the larger units. The second setter replaces the fraction of the minute.
    void SetHour(int64_t iHour);
    void SetMinute(int64_t iMinute);
    // False (nothing changed) for a non-finite value or one too large to count in thousandths.
    bool SetSecond(double dSecond);
    // Seconds into the current minute, from the whole thousandths of the fraction.
    double GetSecond() const;

    // Real seconds per game minute. Refused (false, nothing changed): zero, negative,
    // non-finite, and values whose milliseconds do not fit the 32-bit clock packet.
    bool SetMinuteDuration(double dDuration);
    static bool IsValidMinuteDuration(double dDuration);
    double GetMinuteDuration() const { return m_dMinuteDuration; }
    // The packet form: milliseconds per game minute.
    int32_t GetMinuteDurationMs() const { return static_cast<int32_t>(1000.0 * m_dMinuteDuration); }

    int32_t m_iDay = 0;
    uint8_t m_ucHour = 0;
    uint8_t m_ucMinute = 0;
    double m_dMinuteFraction = 0.0; // thousandths of a minute, 0 <= value < 1000

private:
    void AddMinutes(int64_t iMinutes);
    void AddHours(int64_t iHours);

    double m_dMinuteDuration = 1.0;
};
