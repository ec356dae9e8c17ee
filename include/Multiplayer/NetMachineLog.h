// What one client can make the server do and log: token buckets for chat, commands, network
// events and log lines, drop reports once per interval, and a flood streak that decides when
// a client is kicked. Before its handshake an address has the same budget for log lines.
#pragma once

#include <Engine/Context.h>

#include <cstdint>
#include <string>

namespace Torvane3D
{
    class CNetMachine;

    // A rate per second and a burst; a rate of 0 never limits.
    class CTokenBucket
    {
    public:
        void Configure(double dRate, double dBurst);
        // Takes one token; false when none is left.
        bool Take(uint64_t ullNowMs);

    private:
        double m_dRate = 0;
        double m_dBurst = 0;
        double m_dTokens = 0;
        uint64_t m_ullLast = 0;
        bool m_bStarted = false;
    };

    enum eFloodKind
    {
        FLOOD_LOG,
        FLOOD_CHAT,
        FLOOD_COMMAND,
        FLOOD_NETWORK_EVENT,
        FLOOD_KEY,
        FLOOD_KIND_COUNT,
    };

    // Server-wide settings of every client's guard.
    struct CFloodLimits
    {
        static constexpr double DEFAULT_LOG_RATE = 5;
        static constexpr double DEFAULT_LOG_BURST = 20;

        // Key events: a held key auto-repeats some 30 times a second, with room for presses.
        double m_Rate[FLOOD_KIND_COUNT] = {DEFAULT_LOG_RATE, 5, 5, 100, 60};
        double m_Burst[FLOOD_KIND_COUNT] = {DEFAULT_LOG_BURST, 20, 20, 200, 120};
        // Drops are reported at most once per interval.
        uint32_t m_uiReportIntervalMs = 10000;
        // A client that keeps going over a limit this long is kicked; 0 never kicks.
        uint32_t m_uiKickAfterMs = 30000;
        // A pause this long in the drops ends a flood streak.
        uint32_t m_uiStreakGapMs = 2000;
    };

    class CFloodGuard
    {
    public:
        // True when one more of the kind is allowed; a refusal is counted for the reports
        // and the streak.
        bool Allow(eFloodKind kind, const CFloodLimits& limits, uint64_t ullNowMs);
        // Logs what was dropped since the last report, once an interval has passed (or at
        // once with bForce); who is the escaped name of the source ("client Bob").
        void Report(const std::string& who, const CFloodLimits& limits, uint64_t ullNowMs, bool bForce = false);
        // The drops have gone on, without a pause, for the kick time.
        bool IsFloodPersistent(const CFloodLimits& limits, uint64_t ullNowMs) const;
        // The guard has nothing to report, no streak and has not been used for an interval:
        // forgetting it gives nothing away.
        bool IsIdle(const CFloodLimits& limits, uint64_t ullNowMs) const;
        uint32_t GetDropped(eFloodKind kind) const { return m_Kinds[kind].m_uiDropped; }
        // Something was dropped since the last report.
        bool HasUnreported() const
        {
            for (const tKind& entry : m_Kinds)
                if (entry.m_uiDropped)
                    return true;
            return false;
        }

    private:
        struct tKind
        {
            CTokenBucket m_Bucket;
            bool m_bConfigured = false;
            uint32_t m_uiDropped = 0;      // since the last report
            uint64_t m_ullFirstDrop = 0;   // the first of the unreported drops
            uint64_t m_ullLastReport = 0;
            bool m_bReported = false;
        };
        tKind m_Kinds[FLOOD_KIND_COUNT];
        uint64_t m_ullStreakStart = 0;
        uint64_t m_ullLastDrop = 0;
        uint64_t m_ullLastUse = 0;
        bool m_bDropped = false;
    };

    // Logs a line that a client caused (its packet, its text, its refusal) through that
    // client's log budget. The formatted line is escaped whole, so client text may be passed
    // as an argument unescaped (never as the format). Lines over the budget are counted and
    // summarised later as "N further lines from client X suppressed". A null client or the
    // console logs directly. False when the line was suppressed.
    bool LogClientMessage(CNetMachine* pClient, eLogType level, const char* szFormat, ...) TORVANE_PRINTF(3, 4);
    bool LogClientMessageV(CNetMachine* pClient, eLogType level, const char* szFormat, va_list args);

    // A log sink that sends every line through a client's budget; with CScopedLogRedirect it
    // catches the lines lower layers write while they work on that client's packet.
    class CClientLogger : public Logger
    {
    public:
        explicit CClientLogger(CNetMachine* pClient) : m_pClient(pClient) {}
        void Log(eLogType level, const char* szText) override;

    private:
        CNetMachine* m_pClient;
    };

    // Swallows every line: for lower layers whose lines the caller replaces with one of its own.
    class CSilentLogger : public Logger
    {
    public:
        void Log(eLogType, const char*) override {}
    };

    // The current time of the guards (the 64-bit process clock in milliseconds).
    uint64_t GetFloodClock();
}
