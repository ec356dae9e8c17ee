// The driver of the scripting benchmark (see ScriptingBench.h); engines are the *Bench.cpp files.
#include "ScriptingBench.h"

#include <Engine/Context.h>
#include <Scripting/ScriptWatchdog.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <map>
#include <set>
#include <unistd.h>

using namespace ScriptingBench;

namespace
{
    // m_pEngine is declared after m_pScripting, so it is destroyed first; the engine keeps the raw
    // CScripting pointer it was made with.
    struct CPreparedEngine
    {
        std::string m_strName;
        std::unique_ptr<CScripting> m_pScripting;
        std::unique_ptr<CBenchEngine> m_pEngine;
    };

    // Linux only: the first two fields of /proc/self/statm are total and resident pages, so
    // resident pages times the page size gives bytes; if the file cannot be read, both stay 0 and
    // the result is 0.
    size_t ResidentBytes()
    {
        std::ifstream statm("/proc/self/statm");
        size_t pages = 0, resident = 0;
        statm >> pages >> resident;
        return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
    }

    // The loop name is held by value because each registered benchmark keeps its own copy of the
    // arguments.
    void RunLoop(benchmark::State& state, CBenchEngine* pEngine, std::string loop)
    {
        for (auto _ : state) {
            if (!pEngine->RunLoop(loop.c_str(), CALLS_PER_ITERATION)) {
                // Marks the run as failed; the break leaves the timed loop at once.
                state.SkipWithError("the loop failed");
                break;
            }
        }
        // Counts calls rather than iterations, so 5,000 iterations report 5,000,000 items.
        state.SetItemsProcessed(state.iterations() * CALLS_PER_ITERATION);
    }

    void EmptyEnvironments(benchmark::State& state, CBenchEngine* pEngine)
    {
        // Registered with Iterations(1), so the body runs once and the counters hold a single
        // measurement.
        constexpr int COUNT = 100;
        for (auto _ : state) {
            // Collecting first keeps garbage left by earlier benchmarks out of the before
            // snapshots.
            pEngine->CollectGarbage();
            size_t rssBefore = ResidentBytes();
            // glibc's uordblks is the number of bytes in allocated heap chunks.
            size_t heapBefore = mallinfo2().uordblks;
            std::vector<CScriptEnvironment*> environments;
            for (int i = 0; i < COUNT; ++i)
                environments.push_back(pEngine->CreateEnvironment(("bench" + std::to_string(i)).c_str()));
            // Collecting again leaves only what the environments still hold.
            pEngine->CollectGarbage();
            size_t rssAfter = ResidentBytes();
            size_t heapAfter = mallinfo2().uordblks;
            // Memory can shrink between the snapshots, so a negative growth counts as 0; growth of
            // 2,048,000 bytes gives 2,048,000 / 100 / 1024 = 20 KiB per environment.
            state.counters["RSS_KiB_per_env"] =
                double(rssAfter > rssBefore ? rssAfter - rssBefore : 0) / COUNT / 1024.0;
            state.counters["heap_KiB_per_env"] =
                double(heapAfter > heapBefore ? heapAfter - heapBefore : 0) / COUNT / 1024.0;
            // Released after both snapshots so they are not measured; a null entry is a failed
            // creation.
            for (CScriptEnvironment* pEnvironment : environments) {
                if (pEnvironment)
                    pEnvironment->Destroy();
            }
        }
    }

    // Keeps the time per call of every loop benchmark, for the closing ratios.
    class CRatioReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns(const std::vector<Run>& reports) override
        {
            ConsoleReporter::ReportRuns(reports);
            // CPU time: the machines are shared, and waiting for a core is not the engine's cost.
            // With repetitions the median stands for the benchmark.
            for (const Run& run : reports) {
                // Failed or empty runs leave no time, so no ratio is printed for them.
                if (run.error_occurred || run.iterations <= 0)
                    continue;
                // An iteration run records its time only until a median for that name is in; later
                // single repetitions cannot overwrite the median. The CPU time per iteration
                // divided by the calls per iteration gives the time per call: 42,000 ns per
                // iteration is 42 ns per call.
                if (run.run_type == Run::RT_Iteration && !m_Medians.count(run.run_name.str()))
                    m_PerCall[run.run_name.str()] = run.GetAdjustedCPUTime() / CALLS_PER_ITERATION;
                else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                    m_Medians.insert(run.run_name.str());
                    m_PerCall[run.run_name.str()] = run.GetAdjustedCPUTime() / CALLS_PER_ITERATION;
                }
            }
        }
        // Prints nothing if either time is missing or the divisor is not positive; 60 ns over 30
        // ns prints a ratio of 2.00.
        void PrintRatio(const std::string& engine, const std::string& over, const std::string& under)
        {
            auto a = m_PerCall.find(engine + "/" + over), b = m_PerCall.find(engine + "/" + under);
            if (a == m_PerCall.end() || b == m_PerCall.end() || b->second <= 0)
                return;
            printf("%s: %s %.1f ns/call (CPU), %s %.1f ns/call, ratio %.2f\n", engine.c_str(), over.c_str(), a->second,
                under.c_str(), b->second, a->second / b->second);
        }

    private:
        // Keyed by the full benchmark name, such as "Lua/nativeLoop".
        std::map<std::string, double> m_PerCall;
        // Names whose median has been recorded.
        std::set<std::string> m_Medians;
    };
}

int main(int argc, char** argv)
{
    Torvane3D::SetConsoleLogging(false);
    Torvane3D::CScriptWatchdog::SetTimeout(0);
    // Removes the library's own flags from argv before any benchmark is registered.
    benchmark::Initialize(&argc, argv);

    std::vector<CPreparedEngine> engines;
    // Every engine gets its own CScripting, with add3 registered before the engine is made and
    // prepared, so the script loops can call it.
    for (const CEngineEntry& entry : Engines()) {
        CPreparedEngine prepared{entry.m_strName, std::make_unique<CScripting>(), nullptr};
        prepared.m_pScripting->m_Global.RegisterFunction("add3", "iii", Add3);
        prepared.m_pEngine = entry.m_Factory(prepared.m_pScripting.get());
        // Any engine that fails stops the program with 1 before a single benchmark runs.
        if (!prepared.m_pEngine || !prepared.m_pEngine->Prepare()) {
            fprintf(stderr, "%s: the engine could not be prepared\n", entry.m_strName.c_str());
            return 1;
        }
        engines.push_back(std::move(prepared));
    }
    // The raw engine pointers handed to the registrations stay valid because the unique_ptr moved
    // into the vector keeps each engine at the same address until main returns.
    for (CPreparedEngine& prepared : engines) {
        CBenchEngine* pEngine = prepared.m_pEngine.get();
        std::vector<std::string> loops = {"nativeLoop", "scriptLoop"};
        for (const std::string& extra : pEngine->ExtraLoops())
            loops.push_back(extra);
        for (const std::string& loop : loops)
            benchmark::RegisterBenchmark((prepared.m_strName + "/" + loop).c_str(), RunLoop, pEngine, loop);
        benchmark::RegisterBenchmark((prepared.m_strName + "/EmptyEnvironments").c_str(), EmptyEnvironments, pEngine)
            ->Iterations(1);
    }

    // The ratios are printed after all benchmarks have run, below the console table.
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (CPreparedEngine& prepared : engines) {
        reporter.PrintRatio(prepared.m_strName, "nativeLoop", "scriptLoop");
        for (const std::string& extra : prepared.m_pEngine->ExtraLoops())
            reporter.PrintRatio(prepared.m_strName, "nativeLoop", extra);
    }
    benchmark::Shutdown();
    return 0;
}
