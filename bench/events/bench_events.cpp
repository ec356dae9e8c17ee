// Event triggers against direct calls of the same handlers, in one run.
//
// BM_TriggerNative/N     : CEventType::Trigger with 4 arguments to N native handlers.
// BM_DirectVirtual/N     : the same N handlers' Execute called directly (virtual call).
// BM_TriggerScript/N     : N script handlers (a C++ CFunction): the trigger also builds the
//                          handlers' list (event first, clones of the 4 arguments).
// BM_DirectFunction/N    : the same CFunction called directly with a prepared list.
// BM_TimerPass           : one pass over 4096 live timers, none due.
// BM_TimerPassAllDue     : one pass over 4096 live interval timers, every one firing.
// The closing summary gives CPU nanoseconds per handler call of each trigger next to the
// direct call, and the per-handler slope between 10 and 100 handlers (the fixed cost of a
// trigger, its event object and argument list, taken out).
#include <Scripting/EventHandlers.h>
#include <Scripting/TimerHandlers.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace Torvane3D;

namespace
{
    template <class T>
    inline void Escape(T& value)
    {
        asm volatile("" : : "g"(&value) : "memory");
    }

    // Reads the first argument, like a handler that looks at what it got.
    class CCountingHandler : public CEventHandler
    {
    public:
        void Execute(CEvent*, const char*, const CArgumentArray* pArguments) override
        {
            m_Sum += pArguments->GetCount();
            Escape(m_Sum);
        }
        size_t m_Sum = 0;
    };

    class CCountingFunction : public CFunction
    {
    public:
        bool Call(const CArgumentArray* pArguments, CReturnValue*) override
        {
            m_Sum += pArguments->GetCount();
            Escape(m_Sum);
            return true;
        }
        size_t m_Sum = 0;
    };

    Strong<CArgumentArray> FourArguments()
    {
        auto pArguments = MakeStrong<CArgumentArray>();
        pArguments->AddNumber(1);
        pArguments->AddNumber(2.5f);
        pArguments->AddString("four arguments");
        pArguments->AddBoolean(true);
        return pArguments;
    }

    void BM_TriggerNative(benchmark::State& state)
    {
        CEventHandlers events;
        CEventType* pType = events.CreateEventType("OnBench", nullptr, 4, false);
        for (int64_t i = 0; i < state.range(0); ++i)
            pType->AddHandler(new CCountingHandler());
        auto pArguments = FourArguments();
        for (auto _ : state)
            pType->Trigger(*pArguments);
    }

    void BM_DirectVirtual(benchmark::State& state)
    {
        std::vector<Strong<CEventHandler>> handlers;
        for (int64_t i = 0; i < state.range(0); ++i)
            handlers.push_back(Strong<CEventHandler>::Adopt(new CCountingHandler()));
        auto pArguments = FourArguments();
        CEventType type(nullptr, 0, "OnBench", nullptr, 4, false);
        Strong<CEvent> pEvent = MakeStrong<CEvent>(&type);
        for (auto _ : state) {
            for (auto& pHandler : handlers) {
                CEventHandler* p = pHandler;
                Escape(p);
                p->Execute(pEvent, nullptr, pArguments);
            }
        }
    }

    void BM_TriggerScript(benchmark::State& state)
    {
        CEventHandlers events;
        CEventType* pType = events.CreateEventType("OnBench", nullptr, 4, false);
        auto pFunction = MakeStrong<CCountingFunction>();
        for (int64_t i = 0; i < state.range(0); ++i)
            pType->AddHandler(new CScriptEventHandler(pFunction, nullptr));
        auto pArguments = FourArguments();
        for (auto _ : state)
            pType->Trigger(*pArguments);
    }

    void BM_DirectFunction(benchmark::State& state)
    {
        auto pFunction = MakeStrong<CCountingFunction>();
        auto pList = FourArguments();
        pList->AddNull();
        CFunction* pCallee = pFunction;
        for (auto _ : state) {
            for (int64_t i = 0; i < state.range(0); ++i) {
                Escape(pCallee);
                CReturnValue result;
                pCallee->Call(pList, &result);
            }
        }
    }

    void TimerPass(benchmark::State& state, double dInterval)
    {
        CTimerHandlers timers;
        auto pFunction = MakeStrong<CCountingFunction>();
        auto pArguments = FourArguments();
        for (int i = 0; i < CTimerHandlers::MAX_TIMERS; ++i)
            timers.AddTimer(nullptr, pFunction, dInterval, 0, pArguments);
        for (auto _ : state)
            timers.Process(1.0 / 60.0);
    }

    void BM_TimerPass(benchmark::State& state)
    {
        TimerPass(state, 1e12);
    }

    void BM_TimerPassAllDue(benchmark::State& state)
    {
        TimerPass(state, 0.0);
    }
}

BENCHMARK(BM_TriggerNative)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_DirectVirtual)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_TriggerScript)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_DirectFunction)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_TimerPass);
BENCHMARK(BM_TimerPassAllDue);

namespace
{
    // Prints the usual table, then the per-handler figures of this run.
    class CSummaryReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns(const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& run : runs)
                m_CpuNs[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        void Finalize() override
        {
            ConsoleReporter::Finalize();
            std::printf("\nCPU ns per handler call (trigger / direct = ratio)\n");
            for (int n : {1, 10, 100}) {
                PrintRatio("native", "BM_TriggerNative", "BM_DirectVirtual", n);
                PrintRatio("script", "BM_TriggerScript", "BM_DirectFunction", n);
            }
            PrintSlope("native", "BM_TriggerNative", "BM_DirectVirtual");
            PrintSlope("script", "BM_TriggerScript", "BM_DirectFunction");
            double dPass = m_CpuNs["BM_TimerPass"], dDue = m_CpuNs["BM_TimerPassAllDue"];
            std::printf("timer pass over 4096 live timers: %.0f ns (%.2f ns a timer); all due: %.0f ns (%.2f ns a timer)\n",
                dPass, dPass / 4096, dDue, dDue / 4096);
        }

    private:
        double PerHandler(const std::string& name, int n) { return m_CpuNs[name + "/" + std::to_string(n)] / n; }
        void PrintRatio(const char* szKind, const std::string& trigger, const std::string& direct, int n)
        {
            double t = PerHandler(trigger, n), d = PerHandler(direct, n);
            std::printf("  %-6s %3d handlers: %8.2f / %6.2f = %5.2f\n", szKind, n, t, d, t / d);
        }
        // What one more handler costs a trigger, against one more direct call.
        void PrintSlope(const char* szKind, const std::string& trigger, const std::string& direct)
        {
            double t = (m_CpuNs[trigger + "/100"] - m_CpuNs[trigger + "/10"]) / 90;
            double d = (m_CpuNs[direct + "/100"] - m_CpuNs[direct + "/10"]) / 90;
            std::printf("  %-6s per added handler: %6.2f / %6.2f = %5.2f\n", szKind, t, d, t / d);
        }

        std::map<std::string, double> m_CpuNs;
    };
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
