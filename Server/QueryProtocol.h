// The server-browser query protocol: datagrams starting FF FF on the game port, answered
// from a snapshot of public state that the main loop refreshes. Replies are capped in size
// and rate-limited per source address, so the port cannot be used to amplify traffic.
#pragma once

#include <Engine/Lockable.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace Torvane3D
{
    class INetSocket;
}

// Public state as the last main-loop pass saw it. Fixed-size, so answering needs no
// allocation and refreshing needs none either.
struct CQueryInfo
{
    static constexpr size_t TEXT_SIZE = 256;
    static constexpr size_t MAX_RECORDS = 256;

    struct tPlayer
    {
        uint8_t m_ucSlot = 0;
        char m_szName[TEXT_SIZE] = "";
    };
    struct tRule
    {
        char m_szKey[TEXT_SIZE] = "";
        char m_szValue[TEXT_SIZE] = "";
    };

    // Copies at most 255 bytes and terminates.
    static void SetText(char (&field)[TEXT_SIZE], std::string_view text);

    uint8_t m_ucGame = 0xFF;
    char m_szTitle[TEXT_SIZE] = "";
    bool m_bPassworded = false;
    char m_szServerName[TEXT_SIZE] = "";
    char m_szGameMode[TEXT_SIZE] = "";
    char m_szWebsite[TEXT_SIZE] = "";
    uint8_t m_ucPlayerCount = 0;
    uint8_t m_ucMaxPlayers = 0;
    size_t m_uiPlayerRecords = 0;
    tPlayer m_Players[MAX_RECORDS];
    size_t m_uiRuleRecords = 0;
    tRule m_Rules[MAX_RECORDS];
};

// Token buckets per source address, with a table of bounded size and one bucket for all
// addresses together (spoofed sources each look new).
class CQueryRateLimiter
{
public:
    using ClockFunction = uint64_t (*)();

    explicit CQueryRateLimiter(ClockFunction pClock = nullptr);
    void SetLimits(uint32_t uiPerSecond, uint32_t uiBurst, uint32_t uiTotalPerSecond);
    // Counts one answer to the address; false when it must go unanswered.
    bool Allow(uint32_t uiAddress);
    size_t GetTrackedCount() const { return m_Buckets.size(); }

    static constexpr size_t MAX_TRACKED = 4096;

private:
    struct tBucket
    {
        double m_dTokens = 0;
        uint64_t m_ullLast = 0;
    };
    bool Take(tBucket& bucket, double dRate, double dBurst, uint64_t ullNow);
    void Sweep(uint64_t ullNow);

    ClockFunction m_pClock;
    double m_dPerSecond = 4;
    double m_dBurst = 8;
    double m_dTotalPerSecond = 2000;
    tBucket m_Total;
    bool m_bTotalStarted = false;
    std::unordered_map<uint32_t, tBucket> m_Buckets;
};

class CBrisbelGameProtocolHandler
{
public:
    static constexpr size_t MAX_REPLY_SIZE = 1400;
    static constexpr size_t HEADER_SIZE = 8;

    // The snapshot is guarded by the given lock (the server's query-information lock).
    explicit CBrisbelGameProtocolHandler(Torvane3D::CLockable& lock, CQueryRateLimiter::ClockFunction pClock = nullptr);

    // Written by the main loop while it holds GetLock().
    CQueryInfo& GetInfo() { return *m_pInfo; }
    Torvane3D::CLockable& GetLock() { return m_Lock; }
    CQueryRateLimiter& GetRateLimiter() { return m_Limiter; }

    // False only for a datagram shorter than 2 bytes or not starting FF FF; the rest is
    // consumed, answered or not. The address (IPv4, network order) keys the rate limit.
    bool ReceiveDatagram(Torvane3D::INetSocket* pSocket, uint32_t uiSourceAddress);

    // The reply to a request (the size written, 0 for none), built from the snapshot under
    // the lock. No rate limit here.
    size_t BuildReply(const uint8_t* pRequest, size_t length, uint8_t* pReply);

private:
    size_t WriteInformation(uint8_t ucSections, uint8_t ucInfoMask, uint8_t ucPlayerMask, uint8_t* pReply);

    Torvane3D::CLockable& m_Lock;
    std::unique_ptr<CQueryInfo> m_pInfo;
    std::mutex m_LimiterMutex;
    CQueryRateLimiter m_Limiter;
};
