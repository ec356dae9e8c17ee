/*
 * Limits the rate of client activity: each machine's CFloodGuard keeps one token bucket per flood
 * kind, configured on first use from the shared limits, and counts the requests it refuses. Allow
 * answers one request and tracks a streak of drops; IsFloodPersistent says when that streak has
 * lasted long enough to act on; Report logs the counts; and IsIdle says when the guard holds
 * nothing worth keeping. LogClientMessage sends a client's log lines through the FLOOD_LOG bucket,
 * and console lines are never limited. Times are milliseconds, as GetFloodClock gives them.
 */
#include <Multiplayer/NetMachineLog.h>

#include <Engine/Clock.h>
#include <Multiplayer/NetMachines.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Torvane3D
{
    static constexpr size_t LINE_BUFFER_SIZE = 4096;

    uint64_t GetFloodClock()
    {
        return GetTickCount64();
    }

    void CTokenBucket::Configure(double dRate, double dBurst)
    {
        m_dRate = dRate;
        // A burst of at least 1 lets the bucket hold the one token that Take needs; tokens already
        // held are cut down to the new burst.
        m_dBurst = std::max(dBurst, 1.0);
        m_dTokens = std::min(m_dTokens, m_dBurst);
    }

    bool CTokenBucket::Take(uint64_t ullNowMs)
    {
        // A rate of zero or below turns limiting off.
        if (m_dRate <= 0)
            return true;
        if (!m_bStarted) {
            m_bStarted = true;
            m_dTokens = m_dBurst;
        } else if (ullNowMs > m_ullLast) {
            // Example: rate 2 per second, burst 5, 3 tokens held, and 800 ms since the last call
            // gives 3 + 2*800/1000 = 4.6, and the take leaves 3.6. A clock that goes backwards
            // adds nothing, and m_ullLast stays at the latest time seen.
            m_dTokens = std::min(m_dBurst, m_dTokens + m_dRate * static_cast<double>(ullNowMs - m_ullLast) / 1000.0);
        }
        m_ullLast = std::max(m_ullLast, ullNowMs);
        if (m_dTokens < 1.0)
            return false;
        m_dTokens -= 1.0;
        return true;
    }

    bool CFloodGuard::Allow(eFloodKind kind, const CFloodLimits& limits, uint64_t ullNowMs)
    {
        tKind& entry = m_Kinds[kind];
        m_ullLastUse = std::max(m_ullLastUse, ullNowMs);
        if (!entry.m_bConfigured) {
            // Configured only once, so later changes to the limits do not reach an entry that
            // already exists.
            entry.m_Bucket.Configure(limits.m_Rate[kind], limits.m_Burst[kind]);
            entry.m_bConfigured = true;
        }
        if (entry.m_Bucket.Take(ullNowMs))
            return true;
        // The first drop since the last report records when the count started, which Report uses
        // for FLOOD_LOG.
        if (entry.m_uiDropped++ == 0)
            entry.m_ullFirstDrop = ullNowMs;
        // A new streak starts when there was no drop before, or when the gap since the last drop
        // exceeds m_uiStreakGapMs.
        if (!m_bDropped || ullNowMs - m_ullLastDrop > limits.m_uiStreakGapMs)
            m_ullStreakStart = ullNowMs;
        m_bDropped = true;
        m_ullLastDrop = ullNowMs;
        return false;
    }

    // One format per kind, in the order of eFloodKind, each taking the drop count and then the
    // name.
    static const char* const s_szReports[FLOOD_KIND_COUNT] = {
        "%u further lines from %s suppressed",
        "%u chat lines from %s dropped: over its chat limit",
        "%u commands from %s dropped: over its command limit",
        "%u network events from %s dropped: over its network event limit",
        "%u key events from %s dropped: over its key event limit",
    };

    void CFloodGuard::Report(const std::string& who, const CFloodLimits& limits, uint64_t ullNowMs, bool bForce)
    {
        for (int i = 0; i < FLOOD_KIND_COUNT; ++i) {
            tKind& entry = m_Kinds[i];
            if (entry.m_uiDropped == 0)
                continue;
            // Drops of the rate limits are told at once, then once per interval; suppressed
            // log lines are summed over an interval first.
            bool bDue = bForce;
            // Example with a 10000 ms interval: FLOOD_LOG drops that began at 1000 are reported at
            // 11000 or later; other kinds report their first drops at once, and later drops no
            // sooner than 10000 ms after the last report.
            if (!bDue && i == FLOOD_LOG)
                bDue = ullNowMs - entry.m_ullFirstDrop >= limits.m_uiReportIntervalMs;
            else if (!bDue)
                bDue = !entry.m_bReported || ullNowMs - entry.m_ullLastReport >= limits.m_uiReportIntervalMs;
            if (!bDue)
                continue;
            LogMessage(LOG_WARN, s_szReports[i], entry.m_uiDropped, who.c_str());
            entry.m_uiDropped = 0;
            entry.m_ullLastReport = ullNowMs;
            entry.m_bReported = true;
        }
    }

    bool CFloodGuard::IsFloodPersistent(const CFloodLimits& limits, uint64_t ullNowMs) const
    {
        // Example: with a gap of 2000 and kick-after of 30000, drops from 0 to 30000 with no gap
        // over 2000 count as persistent. A kick-after of 0 turns this off.
        if (!m_bDropped || limits.m_uiKickAfterMs == 0 || ullNowMs - m_ullLastDrop > limits.m_uiStreakGapMs)
            return false;
        return m_ullLastDrop - m_ullStreakStart >= limits.m_uiKickAfterMs;
    }

    bool CFloodGuard::IsIdle(const CFloodLimits& limits, uint64_t ullNowMs) const
    {
        if (HasUnreported() || ullNowMs - m_ullLastUse < limits.m_uiReportIntervalMs)
            return false;
        // Idle needs no unreported counts, no use for a whole report interval, and any streak
        // ended longer ago than both the gap and the interval.
        return !m_bDropped || ullNowMs - m_ullLastDrop > std::max(limits.m_uiStreakGapMs, limits.m_uiReportIntervalMs);
    }

    bool LogClientMessageV(CNetMachine* pClient, eLogType level, const char* szFormat, va_list args)
    {
        char szBuffer[LINE_BUFFER_SIZE];
        // vsnprintf cuts the line to 4095 characters plus the terminator, and one trailing newline
        // is then removed.
        vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
        size_t length = strlen(szBuffer);
        if (length > 0 && szBuffer[length - 1] == '\n')
            szBuffer[--length] = '\0';
        // A null client and the console are never limited. A refused line has already been
        // formatted, but it is not logged.
        if (pClient && !pClient->IsConsole() && !pClient->AllowFlood(FLOOD_LOG))
            return false;
        LogText(level, EscapeControlCharacters(std::string_view(szBuffer, length)).c_str());
        return true;
    }

    bool LogClientMessage(CNetMachine* pClient, eLogType level, const char* szFormat, ...)
    {
        va_list args;
        va_start(args, szFormat);
        bool bLogged = LogClientMessageV(pClient, level, szFormat, args);
        va_end(args);
        return bLogged;
    }

    void CClientLogger::Log(eLogType level, const char* szText)
    {
        // Passing the text through "%s" keeps client text from ever being read as a format.
        LogClientMessage(m_pClient, level, "%s", szText);
    }
}
