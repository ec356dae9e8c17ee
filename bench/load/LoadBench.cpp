// Sync-relay load benchmark: a real server on loopback with the loadspawn resource, which
// spawns every joining bot near the others; the bots play their players (a sync record each
// per sync interval, walking a circle) and measure the relay delay of each other's records.
// For each bot count, on a fresh server: the server's CPU (percent of one core, whole process
// and main thread, from /proc), its RSS, bytes per bot per second on the wire next to the
// records' own size and ENet's headers, the relay delay and the server's frame intervals.
//   bench_load [--bots 32,64,127] [--seconds 20] [--runs 1] [--threads 2] [--smoke]
// --smoke: 3 bots for 2 seconds; exits 1 unless every bot received every other bot's records.
#include "ServerProcess.h"
#include "SpawnSwarm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

using namespace TestClient;
using namespace TestSupport;
using namespace std::chrono_literals;

namespace
{
    // Defaults match the usage line; ParseArguments overrides them.
    struct tSettings
    {
        std::vector<unsigned> bots = {32, 64, 127};
        double dSeconds = 20;
        int iRuns = 1;
        unsigned uiThreads = 2;
        bool bSmoke = false;
    };

    // Results of one run at one bot count. The per-bot figures are per second and per spawned bot.
    struct tFigures
    {
        unsigned uiBots = 0;
        double cpuPercent = 0, mainCpuPercent = 0;
        double rssMiB = 0;
        double wireInPerBot = 0, wireOutPerBot = 0;   // bytes per bot per second (UDP payloads)
        double recordsPerBot = 0, packetsPerBot = 0;  // the records alone; every packet as sent
        double enetPerBot = 0;                        // estimated ENet headers of those packets
        double syncOutPerBot = 0;                     // the bot's own sync packets
        double delayP50 = 0, delayP99 = 0;
        double frameP50 = 0, frameP99 = 0, framesPerSecond = 0, cpuPerFrameMs = 0;
        double botCpuPercent = 0;
        double recordsSentPerBot = 0; // per second: 33.3 at a 30 ms interval when the bots keep up
        std::string loadBefore, loadAfter;
    };

    std::string ReadFirstLine(const std::string& path)
    {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    }

    // VmRSS is given in kB; atof skips the spaces and stops at " kB", e.g. "VmRSS:   204800 kB"
    // gives 200 MiB. It returns 0 if no such line is read.
    double ReadRssMiB(pid_t pid)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0)
                return atof(line.c_str() + 6) / 1024.0;
        return 0;
    }

    // User plus system CPU of this process, which runs the bots, in ms: seconds × 1000 plus
    // microseconds / 1000.
    double SelfCpuMs()
    {
        rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    }

    // The first three fields of /proc/loadavg, the 1, 5 and 15 minute averages.
    std::string LoadAverage()
    {
        std::istringstream in(ReadFirstLine("/proc/loadavg"));
        std::string a, b, c;
        in >> a >> b >> c;
        return a + " " + b + " " + c;
    }

    // The resource's frame reports ("loadspawn frames: N in S s, interval median X ms, p99 Y ms")
    // printed in the given part of the server's output.
    void ReadFrameReports(const std::string& output, tFigures& f)
    {
        // Frame counts and seconds are summed over all reports. The median interval is the middle
        // report's median (the upper one for an even count), and p99 is the worst report's p99.
        std::vector<double> medians, p99s;
        double frames = 0, seconds = 0;
        size_t pos = 0;
        const char* szTag = "loadspawn frames: ";
        while ((pos = output.find(szTag, pos)) != std::string::npos) {
            pos += strlen(szTag);
            double n = 0, s = 0, median = 0, p99 = 0;
            // Reports that don't match the full format are skipped. If none match, the frame
            // figures stay 0.
            if (sscanf(output.c_str() + pos, "%lf in %lf s, interval median %lf ms, p99 %lf ms", &n, &s, &median, &p99) ==
                4) {
                frames += n;
                seconds += s;
                medians.push_back(median);
                p99s.push_back(p99);
            }
        }
        if (medians.empty())
            return;
        std::sort(medians.begin(), medians.end());
        f.frameP50 = medians[medians.size() / 2];
        f.frameP99 = *std::max_element(p99s.begin(), p99s.end());
        // E.g. reports of 300 frames in 10 s and 320 frames in 10 s give 620 / 20 = 31 frames per
        // second.
        f.framesPerSecond = seconds > 0 ? frames / seconds : 0;
    }

    void LayOutRoot(const CTempDir& root, unsigned short port)
    {
        // maxplayers 127 matches the 127 cap that --bots enforces. The per-address peer and join
        // limits are set to 1024 and 65535. syncinterval 30 is the 30 ms that main prints and
        // tFigures assumes.
        root.Write("server.xml",
            "<server>\n"
            "  <servername>Load benchmark</servername>\n"
            "  <port>" + std::to_string(port) + "</port>\n"
            "  <bindip>127.0.0.1</bindip>\n"
            "  <httpserver>false</httpserver>\n"
            "  <maxplayers>127</maxplayers>\n"
            "  <maxpeersperaddress>1024</maxpeersperaddress>\n"
            "  <maxjoinsperaddress>65535</maxjoinsperaddress>\n"
            "  <game>gta:iii</game>\n"
            "  <syncinterval>30</syncinterval>\n"
            "  <resources><resource src=\"loadspawn\"/></resources>\n"
            "</server>\n");
        namespace fs = std::filesystem;
        // Copies only the top-level files of LOADSPAWN_RESOURCE_DIR into resources/loadspawn;
        // subdirectories are not walked.
        for (const auto& entry : fs::directory_iterator(LOADSPAWN_RESOURCE_DIR)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            root.Write("resources/loadspawn/" + entry.path().filename().string(), content.str());
        }
    }

    bool RunOnce(const tSettings& settings, unsigned bots, tFigures& f, std::string& failure)
    {
        f.uiBots = bots;
        f.loadBefore = LoadAverage();
        CTempDir root;
        unsigned short port = FindFreePort();
        LayOutRoot(root, port);
        CServerProcess server(root);
        // The failure text carries the server's output so far, which main prints.
        if (!server.Start({"-noinput"}) || !server.WaitForOutput("Server is now listening on port", 20s)) {
            failure = "the server did not start:\n" + server.Output();
            return false;
        }

        printf("  server pid %d on port %u\n", static_cast<int>(server.Pid()), port);
        fflush(stdout);
        CSwarmOptions options;
        options.usPort = port;
        options.uiBots = bots;
        options.uiJoinTimeoutMs = 60000;
        // The server's console output goes through a pipe: keep it drained.
        options.onTick = [&server] { server.Output(); };
        CSpawnSwarm spawn(options, false);
        CBotSwarm swarm(options);
        // The run fails unless every bot joins, whether in smoke mode or not.
        CJoinResult join = swarm.Join();
        if (join.uiJoined != bots) {
            failure = "only " + std::to_string(join.uiJoined) + " of " + std::to_string(bots) + " bots joined";
            return false;
        }

        CSpawnOptions play;
        play.dSeconds = settings.dSeconds;
        play.uiThreads = settings.uiThreads;
        uint64_t cpu0 = 0, cpu1 = 0, main0 = 0, main1 = 0;
        double self0 = 0, self1 = 0;
        size_t outputFrom = 0, outputTo = 0;
        // /proc/<pid>/stat covers the whole process; task/<pid>/stat is the thread whose id equals
        // the pid, i.e. the main thread.
        std::string stat = "/proc/" + std::to_string(server.Pid()) + "/stat";
        std::string mainStat = "/proc/" + std::to_string(server.Pid()) + "/task/" + std::to_string(server.Pid()) + "/stat";
        play.onMeasure = [&](bool bStart) {
            uint64_t& cpu = bStart ? cpu0 : cpu1;
            uint64_t& main = bStart ? main0 : main1;
            ReadStatCpuMs(stat.c_str(), cpu);
            ReadStatCpuMs(mainStat.c_str(), main);
            (bStart ? self0 : self1) = SelfCpuMs();
            (bStart ? outputFrom : outputTo) = server.Output().size();
        };
        CSpawnResult r = spawn.Play(swarm, play, [&server] { server.Output(); });
        f.rssMiB = ReadRssMiB(server.Pid());
        // Falls back to 1 s if Play reports no duration. perBot is 1 / (seconds × spawned), e.g.
        // 64 bots over 20 s give 1/1280, so 1,280,000 bytes received come to 1000 B per bot per
        // second.
        double seconds = r.dSeconds > 0 ? r.dSeconds : 1;
        double perBot = 1.0 / (seconds * std::max(1u, r.uiSpawned));
        // /proc figures are in ms, so ms / 10 / seconds is percent of one core, e.g. 4000 ms over
        // 20 s gives 20 %.
        f.cpuPercent = static_cast<double>(cpu1 - cpu0) / 10.0 / seconds;
        f.mainCpuPercent = static_cast<double>(main1 - main0) / 10.0 / seconds;
        f.botCpuPercent = (self1 - self0) / 10.0 / seconds;
        f.wireInPerBot = static_cast<double>(r.wire.ullReceivedBytes) * perBot;
        f.wireOutPerBot = static_cast<double>(r.wire.ullSentBytes) * perBot;
        f.recordsPerBot = static_cast<double>(r.ullRecordBytes) * perBot;
        f.packetsPerBot = static_cast<double>(r.ullPacketBytes) * perBot;
        f.enetPerBot = static_cast<double>(r.ullEnetEstimate) * perBot;
        f.syncOutPerBot = static_cast<double>(r.ullSyncBytesSent) * perBot;
        f.recordsSentPerBot = static_cast<double>(r.ullSyncSent) * perBot;
        f.delayP50 = r.DelayPercentileMs(50);
        f.delayP99 = r.DelayPercentileMs(99);
        // Wait for the report that covers the end of the measured phase, then read them all.
        server.WaitForOutput("loadspawn frames:", 1s);
        std::string output = server.Output();
        // Only the output printed between the two measure calls is parsed. The clamping keeps
        // substr in range, and it yields an empty string if the end mark is before the start.
        ReadFrameReports(output.substr(std::min(outputFrom, output.size()), outputTo - std::min(outputFrom, outputTo)), f);
        double frames = f.framesPerSecond * seconds;
        // Main-thread CPU ms divided by the frames implied by the reported rate over the measured
        // seconds; it is 0 without frame reports.
        f.cpuPerFrameMs = frames > 0 ? static_cast<double>(main1 - main0) / frames : 0;
        f.loadAfter = LoadAverage();

        printf("  %u bots: %u spawned, sent %llu records, received %llu (%.1f per bot per second from %u or more "
               "others), %llu own records back, %llu without a stamp, %llu undecodable, %llu delay samples\n",
            bots, r.uiSpawned, static_cast<unsigned long long>(r.ullSyncSent),
            static_cast<unsigned long long>(r.ullRecordsReceived), static_cast<double>(r.ullRecordsReceived) * perBot,
            r.uiMinPeersSeen, static_cast<unsigned long long>(r.ullOwnRecords),
            static_cast<unsigned long long>(r.ullOtherRecords), static_cast<unsigned long long>(r.ullBadRecords),
            static_cast<unsigned long long>(r.DelaySamples()));
        printf("  wire datagrams per bot per second: %.1f in, %.1f out; sync packets per bot per second: %.1f\n",
            static_cast<double>(r.wire.ullReceivedDatagrams) * perBot, static_cast<double>(r.wire.ullSentDatagrams) * perBot,
            static_cast<double>(r.ullSyncPackets) * perBot);

        // Bots leave first, then "quit" goes to the server's console, and it gets up to 10 s to
        // exit.
        swarm.Leave();
        server.WriteLine("quit");
        server.Wait(10s);

        // Every bot must have been spawned and seen all the others (e.g. with 3 bots the minimum
        // peers seen is 2), with no own records echoed back, no undecodable records and at least
        // one delay sample.
        bool bComplete = r.uiSpawned == bots && r.uiMinPeersSeen + 1 == bots && r.ullOwnRecords == 0 &&
            r.ullBadRecords == 0 && r.DelaySamples() > 0;
        if (!bComplete)
            failure = "not every bot was spawned and received every other bot's records intact";
        // Outside smoke mode an incomplete run still returns true: main prints the failure text
        // and goes on. In smoke mode it returns false and main exits 1.
        return bComplete || !settings.bSmoke;
    }

    double Median(std::vector<double> v)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

    // Median of each figure over the runs of one bot count.
    tFigures MedianOf(const std::vector<tFigures>& runs)
    {
        // Starts from the first run, so uiBots and loadBefore come from it. The listed fields are
        // replaced by medians, and loadAfter comes from the last run. runs is never empty, since
        // iRuns is at least 1.
        tFigures m = runs.front();
        // Takes a pointer to a double member, so one lambda handles every listed figure.
        auto med = [&](double tFigures::*field) {
            std::vector<double> v;
            for (const tFigures& f : runs)
                v.push_back(f.*field);
            m.*field = Median(v);
        };
        for (double tFigures::*field :
            {&tFigures::cpuPercent, &tFigures::mainCpuPercent, &tFigures::rssMiB, &tFigures::wireInPerBot,
                &tFigures::wireOutPerBot, &tFigures::recordsPerBot, &tFigures::packetsPerBot, &tFigures::enetPerBot,
                &tFigures::syncOutPerBot, &tFigures::delayP50, &tFigures::delayP99, &tFigures::frameP50,
                &tFigures::frameP99, &tFigures::framesPerSecond, &tFigures::cpuPerFrameMs, &tFigures::botCpuPercent,
                &tFigures::recordsSentPerBot})
            med(field);
        m.loadAfter = runs.back().loadAfter;
        return m;
    }

    // Figures at the end of their scale are shown as bounds.
    std::string Milliseconds(double ms, double limit)
    {
        char sz[32];
        // At or beyond the limit the figure prints as a bound, e.g. 2500 with limit 2000 gives ">
        // 2000"; otherwise it prints with two decimals.
        snprintf(sz, sizeof(sz), ms >= limit ? "> %g" : "%.2f", ms >= limit ? limit : ms);
        return sz;
    }

    bool ParseArguments(int argc, char** argv, tSettings& s)
    {
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            const char* szValue = i + 1 < argc ? argv[i + 1] : nullptr;
            // --smoke takes no value and sets bots and seconds, so a --bots or --seconds given
            // after it overrides them again.
            if (arg == "--smoke") {
                s.bSmoke = true;
                s.bots = {3};
                s.dSeconds = 2;
                continue;
            }
            // Every other option consumes the next argument; a missing value or an unknown option
            // makes main print the usage and exit 2.
            if (!szValue)
                return false;
            ++i;
            if (arg == "--bots") {
                s.bots.clear();
                std::stringstream list(szValue);
                std::string item;
                while (std::getline(list, item, ','))
                    if (int n = atoi(item.c_str()); n > 0 && n <= 127)
                        s.bots.push_back(static_cast<unsigned>(n));
            } else if (arg == "--seconds") {
                s.dSeconds = atof(szValue);
            } else if (arg == "--runs") {
                s.iRuns = std::max(1, atoi(szValue));
            } else if (arg == "--threads") {
                s.uiThreads = static_cast<unsigned>(std::max(1, atoi(szValue)));
            } else {
                return false;
            }
        }
        // A non-numeric or zero --seconds parses as 0 with atof and is rejected here.
        return !s.bots.empty() && s.dSeconds > 0;
    }
}

int main(int argc, char** argv)
{
    tSettings settings;
    if (!ParseArguments(argc, argv, settings)) {
        fprintf(stderr, "usage: bench_load [--bots 32,64,127] [--seconds 20] [--runs 1] [--threads 2] [--smoke]\n");
        return 2;
    }
    printf("sync-relay load benchmark: %.0f s measured per run, %d run(s) per bot count, %u bot thread(s), "
           "sync interval 30 ms\n",
        settings.dSeconds, settings.iRuns, settings.uiThreads);
    std::vector<tFigures> table;
    for (unsigned bots : settings.bots) {
        std::vector<tFigures> runs;
        for (int run = 0; run < settings.iRuns; ++run) {
            tFigures f;
            std::string failure;
            bool bOk = RunOnce(settings, bots, f, failure);
            // A failure text is printed even when the run still counts, which happens outside
            // smoke mode.
            if (!failure.empty())
                fprintf(stderr, "%u bots: %s\n", bots, failure.c_str());
            if (!bOk)
                return 1;
            printf("run %d, %u bots (load %s -> %s): server CPU %.1f%% (main thread %.1f%%), RSS %.1f MiB, "
                   "delay p50 %.2f ms p99 %.2f ms, frame interval p50 %.2f ms p99 %.2f ms, bots' CPU %.0f%%\n",
                run + 1, bots, f.loadBefore.c_str(), f.loadAfter.c_str(), f.cpuPercent, f.mainCpuPercent, f.rssMiB,
                f.delayP50, f.delayP99, f.frameP50, f.frameP99, f.botCpuPercent);
            runs.push_back(f);
        }
        table.push_back(MedianOf(runs));
    }

    printf("\n| Bots | Server CPU (%% of a core; main thread) | RSS | Received per bot on the wire | Records | "
           "Records + ENet headers (est.) | Wire / (records + headers) | Records sent per bot | Relay delay p50 / p99 | "
           "Frame interval p50 / p99 | Main-thread CPU per frame | Bots' CPU | Load average after (1/5/15 min) |\n");
    // 13 columns, one per header field above.
    printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const tFigures& f : table) {
        // The records arrive in packets: their own headers count with the records.
        double expected = f.packetsPerBot + f.enetPerBot;
        printf("| %u | %.1f %%; %.1f %% | %.1f MiB | %.0f kB/s | %.0f kB/s | %.0f kB/s | %.2f | %.1f/s (%.1f kB/s) | "
               "%s / %s ms | %s / %s ms | %.3f ms | %.0f %% | %s |\n",
            f.uiBots, f.cpuPercent, f.mainCpuPercent, f.rssMiB, f.wireInPerBot / 1000, f.recordsPerBot / 1000,
            expected / 1000, expected > 0 ? f.wireInPerBot / expected : 0, f.recordsSentPerBot, f.wireOutPerBot / 1000,
            Milliseconds(f.delayP50, 2000).c_str(), Milliseconds(f.delayP99, 2000).c_str(),
            Milliseconds(f.frameP50, 62.5).c_str(), Milliseconds(f.frameP99, 62.5).c_str(), f.cpuPerFrameMs,
            f.botCpuPercent, f.loadAfter.c_str());
    }
    return 0;
}
