#include "SpawnSwarm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <thread>
#include <time.h>

namespace TestClient
{
    namespace
    {
        constexpr size_t PLAYER_BLOCK_SIZE = 57;
        // The stamp sits in the player block's 48-byte part (after its first 16-bit value).
        constexpr size_t STAMP_OFFSET = 2;
        constexpr uint8_t STAMP_MAGIC[4] = {'O', 'S', 'P', 'B'};
        constexpr size_t DELAY_BINS = 40000; // 2 s in 50 us bins
        constexpr size_t DEFAULT_MTU = 1400;

        struct tStamp
        {
            uint8_t magic[4];
            uint32_t uiSender;
            uint32_t uiSequence;
            uint64_t ullSentUs;
        };
        static_assert(STAMP_OFFSET + sizeof(tStamp) <= 50); // inside the 48-byte part

        // The player block a client sends when it has nothing of its own to put there.
        std::vector<uint8_t> DefaultPlayerBlock()
        {
            std::vector<uint8_t> block(PLAYER_BLOCK_SIZE, 0);
            block[54] = 1; // flag
            block[55] = 4; // 16-bit value 4
            return block;
        }

        size_t PacketSizeOf(const CReceivedPacket& packet)
        {
            // The 8-byte header (magic, id) the test client strips; a malformed one is whole.
            return packet.payload.size() + (packet.uiId == ID_MALFORMED ? 0 : 8);
        }
    }

    uint64_t NowUs()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    }

    uint64_t EnetHeaderEstimate(size_t packetSize, bool bReliable)
    {
        // Datagram header: peer id, plus the sent time when something in it wants an answer.
        // Commands: unreliable send 8 bytes, reliable send 6, fragment 24.
        if (packetSize + 4 + 8 <= DEFAULT_MTU)
            return bReliable ? 4 + 6 : 2 + 8;
        // Larger packets go as (reliable) fragments, each in a datagram of its own.
        size_t fragment = DEFAULT_MTU - 4 - 24;
        size_t count = (packetSize + fragment - 1) / fragment;
        return static_cast<uint64_t>(count) * (4 + 24);
    }

    uint64_t CSpawnResult::DelaySamples() const
    {
        uint64_t n = 0;
        for (uint64_t c : delays)
            n += c;
        return n;
    }

    double CSpawnResult::DelayPercentileMs(double p) const
    {
        uint64_t total = DelaySamples();
        if (total == 0)
            return 0;
        uint64_t rank = static_cast<uint64_t>(std::ceil(p / 100.0 * static_cast<double>(total)));
        rank = std::max<uint64_t>(rank, 1);
        uint64_t seen = 0;
        for (size_t i = 0; i < delays.size(); ++i) {
            seen += delays[i];
            if (seen >= rank)
                return static_cast<double>((i + 1) * DELAY_BIN_US) / 1000.0; // upper edge of the bin
        }
        return static_cast<double>(delays.size() * DELAY_BIN_US) / 1000.0;
    }

    struct CSpawnSwarm::tBot
    {
        explicit tBot(bool bIV) : tracker(bIV) {}
        CElementTracker tracker;
        CBotElement player;
        bool bPlaying = false;
        CBotVector centre;
        float fPhase = 0;
        uint64_t ullNextSyncUs = 0;
        uint32_t uiSequence = 0;
        size_t syncSize = 0; // size of one sync packet of this bot
        // Senders whose stamped records reached this bot (reset when measuring starts).
        std::vector<uint8_t> seen;
        unsigned uiSeen = 0;
        std::vector<uint64_t>* pDelays = nullptr;
        std::atomic<bool>* pMeasuring = nullptr;
        CSpawnResult counts; // this bot's share (delays and wire counters unused)
        CTestClient::CWireCounters wireStart;
    };

    CSpawnSwarm::CSpawnSwarm(CSwarmOptions& options, bool bIV) : m_bIV(bIV)
    {
        for (unsigned i = 0; i < options.uiBots; ++i) {
            m_Bots.push_back(std::make_unique<tBot>(bIV));
            m_Bots.back()->seen.assign(options.uiBots, 0);
        }
        auto previous = options.onBotCreated;
        options.onBotCreated = [this, previous](CTestClient& bot, size_t i) {
            if (previous)
                previous(bot, i);
            if (i >= m_Bots.size())
                return;
            tBot& b = *m_Bots[i];
            b.tracker.SetSyncRecordListener(
                [this, i](int32_t iType, int32_t, const uint8_t* p, size_t n) { OnRecord(i, iType, p, n); });
            bot.SetPacketListener([&b](const CReceivedPacket& packet) {
                b.tracker.OnPacket(packet);
                if (!b.pMeasuring || !b.pMeasuring->load(std::memory_order_relaxed))
                    return;
                size_t size = PacketSizeOf(packet);
                b.counts.ullPacketBytes += size;
                b.counts.ullEnetEstimate += EnetHeaderEstimate(size, packet.uiId != ID_ELEMENT_SYNC);
                if (packet.uiId == ID_ELEMENT_SYNC) {
                    ++b.counts.ullSyncPackets;
                    b.counts.ullSyncPacketBytes += size;
                }
            });
        };
    }

    CSpawnSwarm::~CSpawnSwarm() = default;

    CElementTracker& CSpawnSwarm::GetTracker(size_t bot)
    {
        return m_Bots[bot]->tracker;
    }

    void CSpawnSwarm::OnRecord(size_t i, int32_t iType, const uint8_t* pPayload, size_t size)
    {
        tBot& b = *m_Bots[i];
        bool bMeasuring = b.pMeasuring && b.pMeasuring->load(std::memory_order_relaxed);
        tStamp stamp;
        bool bStamped = iType == TYPE_PLAYER && !m_bIV && size >= PLAYER_BLOCK_SIZE;
        if (bStamped) {
            memcpy(&stamp, pPayload + size - PLAYER_BLOCK_SIZE + STAMP_OFFSET, sizeof(stamp));
            bStamped = memcmp(stamp.magic, STAMP_MAGIC, sizeof(STAMP_MAGIC)) == 0 && stamp.uiSender < b.seen.size();
        }
        if (!bStamped) {
            if (bMeasuring)
                ++b.counts.ullOtherRecords;
            return;
        }
        if (stamp.uiSender == i) {
            if (bMeasuring)
                ++b.counts.ullOwnRecords;
            return;
        }
        if (!b.seen[stamp.uiSender]) {
            b.seen[stamp.uiSender] = 1;
            ++b.uiSeen;
        }
        if (!bMeasuring)
            return;
        ++b.counts.ullRecordsReceived;
        b.counts.ullRecordBytes += 2 + 8 + size;
        uint64_t now = NowUs();
        uint64_t delay = now > stamp.ullSentUs ? now - stamp.ullSentUs : 0;
        size_t bin = std::min<size_t>(delay / CSpawnResult::DELAY_BIN_US, DELAY_BINS - 1);
        ++(*b.pDelays)[bin];
    }

    void CSpawnSwarm::SendSync(CBotSwarm& swarm, size_t i, uint64_t ullNowUs)
    {
        tBot& b = *m_Bots[i];
        float fAngularSpeed = m_fRadius > 0 ? m_fSpeed / m_fRadius : 0;
        float t = static_cast<float>(static_cast<double>(ullNowUs - m_ullStartUs) / 1e6);
        float a = fAngularSpeed * t + b.fPhase;
        b.player.fCurrentHeading = b.player.fHeading = a + 1.5707963f;
        b.player.SetHeading(b.player.fCurrentHeading);
        b.player.SetPosition({b.centre.x + m_fRadius * std::cos(a), b.centre.y + m_fRadius * std::sin(a), b.centre.z});
        b.player.velocity = {-m_fSpeed * std::sin(a), m_fSpeed * std::cos(a), 0};
        tStamp stamp;
        memcpy(stamp.magic, STAMP_MAGIC, sizeof(STAMP_MAGIC));
        stamp.uiSender = static_cast<uint32_t>(i);
        stamp.uiSequence = ++b.uiSequence;
        stamp.ullSentUs = NowUs();
        memcpy(b.player.playerBlock.data() + STAMP_OFFSET, &stamp, sizeof(stamp));
        if (b.tracker.SendSync(swarm.GetBot(i), {&b.player}) && b.pMeasuring->load(std::memory_order_relaxed)) {
            ++b.counts.ullSyncSent;
            b.counts.ullSyncBytesSent += b.syncSize;
        }
    }

    bool CSpawnSwarm::AllSeen(size_t first, size_t last) const
    {
        unsigned spawned = 0;
        for (const auto& pBot : m_Bots)
            spawned += pBot->bPlaying ? 1 : 0;
        for (size_t i = first; i < last; ++i)
            if (m_Bots[i]->bPlaying && m_Bots[i]->uiSeen + 1 < spawned)
                return false;
        return true;
    }

    void CSpawnSwarm::ServiceShare(CBotSwarm& swarm, const CSpawnOptions& options, size_t first, size_t last,
        uint64_t ullEndMs, bool bUntilAllSeen, const std::function<void()>& onTick)
    {
        std::vector<pollfd> fds;
        uint64_t lastTick = 0;
        bool bDone = false;
        while (NowMs() < ullEndMs && !(bUntilAllSeen && m_uiSharesDone.load() >= m_uiShares)) {
            uint64_t now = NowUs();
            for (size_t i = first; i < last; ++i) {
                tBot& b = *m_Bots[i];
                if (!b.bPlaying || now < b.ullNextSyncUs)
                    continue;
                unsigned interval = options.uiSyncIntervalMs ? options.uiSyncIntervalMs : b.tracker.GetSyncInterval();
                uint64_t step = static_cast<uint64_t>(interval ? interval : 30) * 1000;
                // Keep to the schedule; a bot that fell behind by more than a step starts afresh.
                b.ullNextSyncUs = b.ullNextSyncUs + step > now ? b.ullNextSyncUs + step : now + step;
                SendSync(swarm, i, now);
            }
            fds.clear();
            for (size_t i = first; i < last; ++i)
                if (swarm.GetBot(i).GetSocket() >= 0)
                    fds.push_back(pollfd{swarm.GetBot(i).GetSocket(), POLLIN, 0});
            poll(fds.data(), fds.size(), 1);
            for (size_t i = first; i < last; ++i)
                swarm.GetBot(i).Service(0);
            if (bUntilAllSeen && !bDone && AllSeen(first, last)) {
                bDone = true;
                ++m_uiSharesDone;
            }
            if (onTick && NowMs() - lastTick >= 50) {
                lastTick = NowMs();
                onTick();
            }
        }
    }

    void CSpawnSwarm::RunPhase(CBotSwarm& swarm, const CSpawnOptions& options, uint64_t ullEndMs, bool bUntilAllSeen,
        const std::function<void()>& onTick)
    {
        m_uiSharesDone = 0;
        std::vector<std::thread> threads;
        for (unsigned k = 1; k < m_uiShares; ++k)
            threads.emplace_back([&, k] {
                ServiceShare(swarm, options, ShareBegin(k), ShareBegin(k + 1), ullEndMs, bUntilAllSeen, {});
            });
        ServiceShare(swarm, options, 0, ShareBegin(1), ullEndMs, bUntilAllSeen, onTick);
        for (std::thread& t : threads)
            t.join();
    }

    CSpawnResult CSpawnSwarm::Play(CBotSwarm& swarm, const CSpawnOptions& options, const std::function<void()>& onTick)
    {
        CSpawnResult result;
        size_t count = std::min(swarm.GetBotCount(), m_Bots.size());
        result.uiBots = static_cast<unsigned>(count);
        m_fRadius = options.fRadius;
        m_fSpeed = options.fSpeed;
        m_ullStartUs = NowUs();
        std::atomic<bool> bMeasuring{false};
        m_Count = count;
        m_uiShares = static_cast<unsigned>(std::clamp<size_t>(options.uiThreads, 1, std::max<size_t>(count, 1)));
        std::vector<std::vector<uint64_t>> delays(m_uiShares, std::vector<uint64_t>(DELAY_BINS, 0));

        // The spawn: each joined bot waits for its player's id and create record.
        auto spawned = [&](size_t i) {
            const CElementTracker& t = m_Bots[i]->tracker;
            return t.GetPlayerId() >= 0 && t.Find(t.GetPlayerId()) != nullptr;
        };
        uint64_t deadline = NowMs() + options.uiSpawnTimeoutMs;
        for (;;) {
            size_t ready = 0, joined = 0;
            for (size_t i = 0; i < count; ++i) {
                bool bJoined = swarm.GetBot(i).IsJoined() && !swarm.GetBot(i).IsDisconnected();
                joined += bJoined ? 1 : 0;
                ready += bJoined && spawned(i) ? 1 : 0;
            }
            if (ready == joined || NowMs() >= deadline)
                break;
            for (size_t i = 0; i < count; ++i)
                swarm.GetBot(i).Service(i == 0 ? 2 : 0);
            if (onTick)
                onTick();
        }
        for (size_t i = 0; i < count; ++i) {
            tBot& b = *m_Bots[i];
            b.pMeasuring = &bMeasuring;
            if (!spawned(i) || swarm.GetBot(i).IsDisconnected())
                continue;
            b.bPlaying = true;
            b.player = *b.tracker.Find(b.tracker.GetPlayerId());
            if (b.player.playerBlock.size() != PLAYER_BLOCK_SIZE)
                b.player.playerBlock = DefaultPlayerBlock();
            b.centre = b.player.GetPosition();
            b.centre.x -= options.fRadius; // the circle starts where the bot stands (phase 0)
            b.fPhase = 0;
            b.syncSize = 8 + 2 + 2 + 8 + EncodeSyncPayload(b.player, m_bIV).size();
            b.tracker.SetDecodeEvery(options.uiDecodeEvery);
            ++result.uiSpawned;
        }
        // Each share of the bots has its histogram, written only by the thread that services it.
        for (unsigned k = 0; k < m_uiShares; ++k)
            for (size_t i = ShareBegin(k); i < ShareBegin(k + 1); ++i)
                m_Bots[i]->pDelays = &delays[k];
        RunPhase(swarm, options, NowMs() + options.uiWarmUpMs, true, onTick);

        for (size_t i = 0; i < count; ++i) {
            tBot& b = *m_Bots[i];
            std::fill(b.seen.begin(), b.seen.end(), 0);
            b.uiSeen = 0;
            b.counts = CSpawnResult();
            b.tracker.m_ullBadRecords = 0;
            b.wireStart = swarm.GetBot(i).GetWireCounters();
        }
        if (options.onMeasure)
            options.onMeasure(true);
        uint64_t start = NowUs();
        bMeasuring = true;
        RunPhase(swarm, options, NowMs() + static_cast<uint64_t>(options.dSeconds * 1000), false, onTick);
        bMeasuring = false;
        result.dSeconds = static_cast<double>(NowUs() - start) / 1e6;
        if (options.onMeasure)
            options.onMeasure(false);

        result.uiMinPeersSeen = result.uiSpawned ? result.uiSpawned - 1 : 0;
        for (size_t i = 0; i < count; ++i) {
            tBot& b = *m_Bots[i];
            CTestClient::CWireCounters now = swarm.GetBot(i).GetWireCounters();
            // ENet keeps 32-bit counters: differences are taken modulo 2^32.
            auto diff = [](uint64_t a, uint64_t b) { return static_cast<uint32_t>(a - b); };
            result.wire.ullSentBytes += diff(now.ullSentBytes, b.wireStart.ullSentBytes);
            result.wire.ullReceivedBytes += diff(now.ullReceivedBytes, b.wireStart.ullReceivedBytes);
            result.wire.ullSentDatagrams += diff(now.ullSentDatagrams, b.wireStart.ullSentDatagrams);
            result.wire.ullReceivedDatagrams += diff(now.ullReceivedDatagrams, b.wireStart.ullReceivedDatagrams);
            if (!b.bPlaying)
                continue;
            result.uiMinPeersSeen = std::min(result.uiMinPeersSeen, b.uiSeen);
            const CSpawnResult& c = b.counts;
            result.ullSyncSent += c.ullSyncSent;
            result.ullSyncBytesSent += c.ullSyncBytesSent;
            result.ullRecordsReceived += c.ullRecordsReceived;
            result.ullOwnRecords += c.ullOwnRecords;
            result.ullOtherRecords += c.ullOtherRecords;
            result.ullBadRecords += b.tracker.m_ullBadRecords;
            result.ullSyncPackets += c.ullSyncPackets;
            result.ullSyncPacketBytes += c.ullSyncPacketBytes;
            result.ullRecordBytes += c.ullRecordBytes;
            result.ullPacketBytes += c.ullPacketBytes;
            result.ullEnetEstimate += c.ullEnetEstimate;
        }
        result.delays.assign(DELAY_BINS, 0);
        for (const auto& d : delays)
            for (size_t k = 0; k < DELAY_BINS; ++k)
                result.delays[k] += d[k];
        return result;
    }
}
