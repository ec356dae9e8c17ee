// Query replies built per second from a full snapshot (the work done per answered datagram),
// for the header-only request, a small info request and a full request cut to the cap.
#include "QueryProtocol.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
    // Fills the handler's info with a full snapshot: 127 player records, 16 rules and a
    // 63-character server name. This is the worst case the replies are built from.
    struct tFixture
    {
        tFixture()
        {
            CQueryInfo& info = handler.GetInfo();
            CQueryInfo::SetText(info.m_szTitle, "Osprel Server");
            CQueryInfo::SetText(info.m_szServerName, std::string(63, 's'));
            CQueryInfo::SetText(info.m_szGameMode, "Freeroam");
            info.m_uiPlayerRecords = 127;
            for (size_t i = 0; i < 127; ++i) {
                info.m_Players[i].m_ucSlot = static_cast<uint8_t>(i);
                CQueryInfo::SetText(info.m_Players[i].m_szName, "Player" + std::to_string(i));
            }
            info.m_uiRuleRecords = 16;
            for (size_t i = 0; i < 16; ++i) {
                CQueryInfo::SetText(info.m_Rules[i].m_szKey, "rule" + std::to_string(i));
                CQueryInfo::SetText(info.m_Rules[i].m_szValue, "value" + std::to_string(i));
            }
        }
        // Declared before handler, so it is constructed first; the handler is built with it.
        Torvane3D::CLockable lock;
        CBrisbelGameProtocolHandler handler{lock};
    };

    void Run(benchmark::State& state, std::initializer_list<uint8_t> tail)
    {
        // Built once, on the first Run call, and shared by all three benchmarks.
        static tFixture fixture;
        // A prefix common to all three requests; each benchmark appends its own tail bytes.
        std::vector<uint8_t> request = {0xFF, 0xFF, 'Q', 'G', 'P', 0, 1};
        for (uint8_t b : tail)
            request.push_back(b);
        // Sized to the handler's MAX_REPLY_SIZE, the most BuildReply is given room for.
        uint8_t reply[CBrisbelGameProtocolHandler::MAX_REPLY_SIZE];
        size_t size = 0;
        for (auto _ : state) {
            size = fixture.handler.BuildReply(request.data(), request.size(), reply);
            // Keeps the compiler from dropping the BuildReply call, since its result is otherwise
            // unused.
            benchmark::DoNotOptimize(size);
        }
        // The size from the last iteration is reported; each iteration sends the same request
        // against the same snapshot.
        state.counters["reply_bytes"] = static_cast<double>(size);
        // kIsRate divides the iteration count by the measured time, giving replies built per
        // second.
        state.counters["answers_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
            benchmark::Counter::kIsRate);
    }
}

static void BM_QueryHeaderOnly(benchmark::State& state) { Run(state, {2}); }
static void BM_QueryInfo(benchmark::State& state) { Run(state, {1, 0x01, 0x7F}); }
static void BM_QueryEverything(benchmark::State& state) { Run(state, {1, 0x0F, 0xFF, 0, 0x03}); }
BENCHMARK(BM_QueryHeaderOnly);
BENCHMARK(BM_QueryInfo);
BENCHMARK(BM_QueryEverything);
