// Spawned bots: once the server has spawned a bot (made a player element and told the bot it
// is its player), the bot plays that element. It walks a circle round the point where it was
// spawned and sends a sync record for it at the server's sync interval, and it reads the
// relayed records of the other bots. Each record carries, in the player block that the server
// relays untouched, who sent it, its sequence number and when it left (monotonic clock), so a
// receiver on the same machine measures the relay delay. Used by osprel-bot (--spawned) and the
// load benchmark.
#pragma once

#include "BotSwarm.h"
#include "ElementBot.h"

#include <atomic>
#include <memory>

namespace TestClient
{
    struct CSpawnOptions
    {
        // Length of the measured phase.
        double dSeconds = 10;
        // Before it, bots sync until each has been sent every other bot's player, at most this long.
        unsigned uiWarmUpMs = 15000;
        // How long to wait for every bot to be spawned.
        unsigned uiSpawnTimeoutMs = 15000;
        // Each bot walks a circle of this radius round its spawn point, at this speed (units/s).
        float fRadius = 4;
        float fSpeed = 3;
        // 0: the interval the server gave in packet 2.
        unsigned uiSyncIntervalMs = 0;
        // Threads that service the bots in the two phases (the bots are shared out among them).
        unsigned uiThreads = 1;
        // One relayed record in this many is decoded in full (the rest are only checked for the stamp).
        unsigned uiDecodeEvery = 16;
        // Called on the calling thread right before (true) and after (false) the measured phase.
        std::function<void(bool)> onMeasure;
    };

    struct CSpawnResult
    {
        unsigned uiBots = 0;
        unsigned uiSpawned = 0;       // bots that were told their player and got its create record
        unsigned uiMinPeersSeen = 0;  // fewest other bots whose records one bot received (measured phase)
        double dSeconds = 0;          // measured phase
        // Sent by all bots in the measured phase.
        uint64_t ullSyncSent = 0;       // sync packets (one record each)
        uint64_t ullSyncBytesSent = 0;  // their size as packets (8-byte header, count, record)
        // Received by all bots in the measured phase.
        uint64_t ullRecordsReceived = 0;   // stamped records of other bots
        uint64_t ullOwnRecords = 0;        // a bot's own record relayed back to it (never expected)
        uint64_t ullOtherRecords = 0;      // sync records without a stamp
        uint64_t ullBadRecords = 0;        // records that did not decode
        uint64_t ullSyncPackets = 0;       // sync packets
        uint64_t ullSyncPacketBytes = 0;   // their size as packets (header, count, records)
        uint64_t ullRecordBytes = 0;       // the records alone (size field, identifier, payload)
        uint64_t ullPacketBytes = 0;       // every packet received, as packets
        uint64_t ullEnetEstimate = 0;      // ENet headers those packets need (estimate, below)
        // The ENet hosts' own counters over the measured phase (UDP payloads, after compression).
        CTestClient::CWireCounters wire;
        // Relay delays in bins of DELAY_BIN_US; the last bin holds everything beyond.
        static constexpr unsigned DELAY_BIN_US = 50;
        std::vector<uint64_t> delays;
        double DelayPercentileMs(double p) const;
        uint64_t DelaySamples() const;
    };

    // ENet's headers for one packet of this size sent alone: the datagram header and one send
    // command, or a fragment command per datagram when it does not fit the default MTU.
    uint64_t EnetHeaderEstimate(size_t packetSize, bool bReliable);

    class CSpawnSwarm
    {
    public:
        // Fills in the swarm options so that every bot gets a decoder; call before Join.
        CSpawnSwarm(CSwarmOptions& options, bool bIV);
        ~CSpawnSwarm();

        // After CBotSwarm::Join (and the server spawning the bots): wait for the spawns, warm up,
        // then measure. onTick runs about every 50 ms on the calling thread.
        CSpawnResult Play(CBotSwarm& swarm, const CSpawnOptions& options, const std::function<void()>& onTick = {});

        CElementTracker& GetTracker(size_t bot);

    private:
        struct tBot;
        void RunPhase(CBotSwarm& swarm, const CSpawnOptions& options, uint64_t ullEndMs, bool bUntilAllSeen,
            const std::function<void()>& onTick);
        void ServiceShare(CBotSwarm& swarm, const CSpawnOptions& options, size_t first, size_t last, uint64_t ullEndMs,
            bool bUntilAllSeen, const std::function<void()>& onTick);
        void SendSync(CBotSwarm& swarm, size_t i, uint64_t ullNowUs);
        void OnRecord(size_t i, int32_t iType, const uint8_t* pPayload, size_t size);
        bool AllSeen(size_t first, size_t last) const;

        // Bots [first, last) of share k.
        size_t ShareBegin(unsigned k) const { return m_Count * k / m_uiShares; }

        bool m_bIV;
        std::vector<std::unique_ptr<tBot>> m_Bots;
        uint64_t m_ullStartUs = 0;
        float m_fRadius = 0, m_fSpeed = 0;
        size_t m_Count = 0;
        unsigned m_uiShares = 1;
        std::atomic<unsigned> m_uiSharesDone{0};
    };

    // Monotonic clock in microseconds (the same clock in every process on the machine).
    uint64_t NowUs();
}
