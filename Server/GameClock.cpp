/*
 * Implements the game clock's arithmetic. Each change becomes a signed count of minutes or hours,
 * which floored division folds into range, carrying minutes into hours and hours into days,
 * backwards as well as forwards. Advance turns real seconds into thousandths of a minute and keeps
 * the leftover fraction between calls.
 */
#include "GameClock.h"

#include <cmath>
#include <limits>

// Floored division and remainder: -1 hour is hour 23 of the day before.
static int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    // Example: FloorDiv(-1, 24) gives q = 0 with a nonzero remainder and mixed signs, so it
    // returns -1, and FloorMod(-1, 24) = -1 + 24 = 23.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

static int64_t FloorMod(int64_t a, int64_t b)
{
    return a - FloorDiv(a, b) * b;
}

// Values beyond this many thousandths of a minute would lose whole minutes in a double.
static constexpr double MAX_THOUSANDTHS = 9007199254740992.0; // 2^53

void CGameClock::AddHours(int64_t iHours)
{
    int64_t h = m_ucHour + iHours;
    m_iDay = static_cast<int32_t>(m_iDay + FloorDiv(h, 24));
    m_ucHour = static_cast<uint8_t>(FloorMod(h, 24));
}

void CGameClock::AddMinutes(int64_t iMinutes)
{
    int64_t m = m_ucMinute + iMinutes;
    m_ucMinute = static_cast<uint8_t>(FloorMod(m, 60));
    AddHours(FloorDiv(m, 60));
}

void CGameClock::Advance(double dSeconds)
{
    if (!(dSeconds >= 0.0) || !std::isfinite(dSeconds))
        return;
    // Example: with a duration of 2 and a stored fraction of 900, a 0.5 s step gives 250 + 900 =
    // 1150. That is one whole minute, leaving a fraction of 150.
    double x = dSeconds / m_dMinuteDuration * 1000.0 + m_dMinuteFraction;
    if (!std::isfinite(x) || x >= MAX_THOUSANDTHS)
        return;
    // x is non-negative here, so the unsigned cast truncates toward zero.
    auto whole = static_cast<int64_t>(static_cast<uint64_t>(x) / 1000);
    m_dMinuteFraction = std::fmod(x, 1000.0);
    AddMinutes(whole);
}

void CGameClock::SetHour(int64_t iHour)
{
    m_ucHour = 0;
    AddHours(iHour);
}

void CGameClock::SetMinute(int64_t iMinute)
{
    m_ucMinute = 0;
    AddMinutes(iMinute);
}

bool CGameClock::SetSecond(double dSecond)
{
    double t = std::trunc(dSecond / 60.0 * 1000.0);
    if (!std::isfinite(t) || std::fabs(t) >= MAX_THOUSANDTHS)
        return false;
    auto iThousandths = static_cast<int64_t>(t);
    // Example: -30 seconds gives -500 thousandths, which becomes a fraction of 500 with one minute
    // taken back.
    m_dMinuteFraction = static_cast<double>(FloorMod(iThousandths, 1000));
    AddMinutes(FloorDiv(iThousandths, 1000));
    return true;
}

double CGameClock::GetSecond() const
{
    return std::trunc(m_dMinuteFraction) / 1000.0 * 60.0;
}

bool CGameClock::IsValidMinuteDuration(double dDuration)
{
    // The millisecond value must fit an int32_t, because GetMinuteDurationMs casts it to that
    // type.
    return std::isfinite(dDuration) && dDuration > 0.0 &&
        dDuration * 1000.0 <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

bool CGameClock::SetMinuteDuration(double dDuration)
{
    if (!IsValidMinuteDuration(dDuration))
        return false;
    m_dMinuteDuration = dDuration;
    return true;
}
