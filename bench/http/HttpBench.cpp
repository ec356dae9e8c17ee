// File server benchmark: a real server on loopback serving its htdocs.
//   1. 64 clients fetch a 5 MB file several times each: MB/s and the server's CPU ms per MB;
//   2. 64 clients fetch many small (4 KB) files: requests per second and CPU ms per MB;
//   3. in the same run, for comparison: 64 threads reading the same 5 MB file locally, and
//      curl reading it as a plain file (file://), in MB/s.
// Several runs, each on a fresh server; medians are printed last.
//   bench_http [runs] [fetches of the big file per client]
#include "BotSwarm.h"
#include "HttpTestClient.h"
#include "ServerProcess.h"

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace TestClient;
using namespace TestSupport;
using namespace std::chrono_literals;

namespace
{
    constexpr unsigned CLIENTS = 64;
    constexpr size_t BIG_SIZE = 5 * 1024 * 1024;
    constexpr size_t SMALL_SIZE = 4096;
    constexpr unsigned SMALL_FILES = 512;
    constexpr unsigned SMALL_FETCHES_PER_CLIENT = 64;

    // Takes the vector by value, so sorting leaves the caller's figures in run order. An even
    // count averages the two middle values, e.g. {1, 3, 5, 7} gives 4; an empty vector gives 0.
    double Median(std::vector<double> v)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

    double Seconds(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // One GET to the close; the bytes received after the header block. Clients come from
    // several loopback addresses, 16 each, inside the server's per-address limit.
    uint64_t Fetch(unsigned short usPort, const std::string& path, unsigned uiClient)
    {
        int iSocket = ConnectLoopback(usPort, (127u << 24) | (1u << 8) | (1u + uiClient / 16));
        if (iSocket < 0)
            return 0;
        std::string request = MakeHttpRequest(path);
        send(iSocket, request.data(), request.size(), MSG_NOSIGNAL);
        // One 256 KiB buffer per client thread, reused across all of that thread's fetches and
        // never shared between threads.
        static thread_local std::vector<char> buffer(256 * 1024);
        uint64_t ullTotal = 0;
        std::string head;
        bool bInBody = false;
        for (;;) {
            // No length is parsed: the body ends when the server closes (n == 0) or recv fails.
            ssize_t n = recv(iSocket, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            if (bInBody) {
                ullTotal += static_cast<uint64_t>(n);
                continue;
            }
            // The header block can arrive split over several recv calls, so chunks pile up in head
            // until the blank line appears.
            head.append(buffer.data(), static_cast<size_t>(n));
            size_t end = head.find("\r\n\r\n");
            if (end != std::string::npos) {
                bInBody = true;
                // Whatever followed the blank line in the same chunks is already body, e.g. head
                // of 300 bytes with "\r\n\r\n" at 200 gives 300 − 200 − 4 = 96 body bytes.
                ullTotal += head.size() - end - 4;
            }
        }
        close(iSocket);
        return ullTotal;
    }

    // Runs the body on every client thread and returns the wall seconds.
    double Parallel(const std::function<void(unsigned)>& body)
    {
        // The wall time includes creating and joining all the threads, not just the fetches.
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < CLIENTS; ++i)
            threads.emplace_back(body, i);
        for (std::thread& t : threads)
            t.join();
        return Seconds(start);
    }

    // Figures of one run on one fresh server; main collects each field across runs for the
    // medians.
    struct tRun
    {
        double bigMBps = 0, bigCpuPerMB = 0;
        double smallRequestsPerSecond = 0, smallCpuPerMB = 0;
        double localMBps = 0, curlMBps = 0;
    };

    void MakeRoot(const CTempDir& root, unsigned short usPort, unsigned short usHttpPort)
    {
        mkdir(root.File("htdocs").c_str(), 0755);
        mkdir(root.File("htdocs/small").c_str(), 0755);
        // The fixed seed gives big.bin the same pseudo-random content on every run.
        std::mt19937 random(7);
        std::string big(BIG_SIZE, '\0');
        for (char& c : big)
            c = static_cast<char>(random());
        root.Write("htdocs/big.bin", big);
        std::string small(SMALL_SIZE, 's');
        for (unsigned i = 0; i < SMALL_FILES; ++i)
            root.Write("htdocs/small/" + std::to_string(i), small);
        root.Write("server.xml", "<server><port>" + std::to_string(usPort) + "</port><httpport>" +
                                     std::to_string(usHttpPort) + "</httpport><bindip>127.0.0.1</bindip>"
                                     "<httpserver>true</httpserver></server>");
    }

    bool RunOnce(unsigned uiBigFetches, tRun& run)
    {
        CTempDir root;
        unsigned short usPort = FindFreePort(), usHttpPort = FindFreePort();
        MakeRoot(root, usPort, usHttpPort);
        CServerProcess server(root);
        // A failed start, or no listening message within 20 s, ends the run with false, which main
        // reports as the server not coming up.
        if (!server.Start({"-noinput"}, true) || !server.WaitForOutput("Server is now listening", 20s))
            return false;
        bool bUp = false;
        // Polls /sig for HTTP 200 up to 200 times, 50 ms apart, i.e. about 10 s plus request time,
        // before giving up.
        for (int i = 0; i < 200 && !bUp; ++i) {
            bUp = HttpExchange(usHttpPort, MakeHttpRequest("/sig")).m_iStatus == 200;
            if (!bUp)
                std::this_thread::sleep_for(50ms);
        }
        if (!bUp)
            return false;

        std::atomic<uint64_t> ullBytes{0};
        uint64_t ullCpuBefore = 0, ullCpuAfter = 0;
        // Server CPU is sampled just around the parallel phase. CPU ms per MB is (after − before)
        // / MB, e.g. 640 ms over 1280 MB gives 0.5.
        ReadProcessCpuMs(server.Pid(), ullCpuBefore);
        double dSeconds = Parallel([&](unsigned uiClient) {
            for (unsigned k = 0; k < uiBigFetches; ++k)
                ullBytes += Fetch(usHttpPort, "/big.bin", uiClient);
        });
        ReadProcessCpuMs(server.Pid(), ullCpuAfter);
        double dMB = static_cast<double>(ullBytes.load()) / (1024.0 * 1024.0);
        // A short total only prints a warning; the rates below are still computed from the bytes
        // that did arrive.
        if (ullBytes != uint64_t(CLIENTS) * uiBigFetches * BIG_SIZE)
            fprintf(stderr, "big file: %llu bytes arrived of %llu\n", static_cast<unsigned long long>(ullBytes.load()),
                static_cast<unsigned long long>(uint64_t(CLIENTS) * uiBigFetches * BIG_SIZE));
        run.bigMBps = dMB / dSeconds;
        run.bigCpuPerMB = static_cast<double>(ullCpuAfter - ullCpuBefore) / dMB;

        // The counter is reused for each phase, so it is reset before each one.
        ullBytes = 0;
        std::atomic<unsigned> uiRequests{0};
        ReadProcessCpuMs(server.Pid(), ullCpuBefore);
        dSeconds = Parallel([&](unsigned uiClient) {
            for (unsigned k = 0; k < SMALL_FETCHES_PER_CLIENT; ++k) {
                // Client c's k-th fetch takes file (c × 31 + k) mod 512, e.g. client 2, k = 5
                // gives small/67, so the clients start at different files.
                ullBytes += Fetch(usHttpPort, "/small/" + std::to_string((uiClient * 31 + k) % SMALL_FILES), uiClient);
                ++uiRequests;
            }
        });
        ReadProcessCpuMs(server.Pid(), ullCpuAfter);
        dMB = static_cast<double>(ullBytes.load()) / (1024.0 * 1024.0);
        // uiRequests counts each attempt whatever Fetch returned.
        run.smallRequestsPerSecond = uiRequests.load() / dSeconds;
        run.smallCpuPerMB = static_cast<double>(ullCpuAfter - ullCpuBefore) / dMB;

        // The same bytes read locally by as many threads.
        std::string path = root.File("htdocs/big.bin");
        ullBytes = 0;
        // Each thread opens the file itself and reads it as many times as each client fetched it
        // over HTTP.
        dSeconds = Parallel([&](unsigned) {
            std::vector<char> buffer(256 * 1024);
            for (unsigned k = 0; k < uiBigFetches; ++k) {
                int iFile = open(path.c_str(), O_RDONLY);
                ssize_t n;
                while ((n = read(iFile, buffer.data(), buffer.size())) > 0)
                    ullBytes += static_cast<uint64_t>(n);
                close(iFile);
            }
        });
        run.localMBps = static_cast<double>(ullBytes.load()) / (1024.0 * 1024.0) / dSeconds;

        // curl reading the plain file, as many processes at once.
        std::string command = "curl -s -o /dev/null file://" + path;
        std::atomic<unsigned> uiCurlOk{0};
        // Each call runs curl through the shell, CLIENTS × uiBigFetches times in total. Only a
        // zero exit status counts.
        dSeconds = Parallel([&](unsigned) {
            for (unsigned k = 0; k < uiBigFetches; ++k)
                uiCurlOk += system(command.c_str()) == 0 ? 1 : 0;
        });
        // curl's output goes to /dev/null, so the MB figure is successful runs × 5 MB, e.g. 256
        // successes in 2 s give 640 MB/s.
        run.curlMBps = uiCurlOk.load() * (BIG_SIZE / (1024.0 * 1024.0)) / dSeconds;

        // SIGINT, then up to 20 s for the server to exit before the next run builds a fresh one.
        server.Signal(SIGINT);
        server.Wait(20s);
        return true;
    }
}

int main(int argc, char** argv)
{
    // atoi gives 0 for a non-numeric argument, which means no runs, and then every median is 0.
    unsigned uiRuns = argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : 3;
    unsigned uiBigFetches = argc > 2 ? static_cast<unsigned>(atoi(argv[2])) : 4;
    std::vector<double> big, bigCpu, small, smallCpu, local, curl;
    for (unsigned i = 0; i < uiRuns; ++i) {
        tRun run;
        // The first run that fails ends the whole benchmark with exit code 1.
        if (!RunOnce(uiBigFetches, run)) {
            fprintf(stderr, "run %u: the server did not come up\n", i + 1);
            return 1;
        }
        printf("run %u: 5 MB x %u x %u clients: %.1f MB/s, %.2f CPU ms/MB | small files: %.0f req/s, %.2f CPU ms/MB"
               " | local read %.1f MB/s | curl file:// %.1f MB/s\n",
            i + 1, uiBigFetches, CLIENTS, run.bigMBps, run.bigCpuPerMB, run.smallRequestsPerSecond, run.smallCpuPerMB,
            run.localMBps, run.curlMBps);
        big.push_back(run.bigMBps);
        bigCpu.push_back(run.bigCpuPerMB);
        small.push_back(run.smallRequestsPerSecond);
        smallCpu.push_back(run.smallCpuPerMB);
        local.push_back(run.localMBps);
        curl.push_back(run.curlMBps);
    }
    // The server/curl ratio is printed as 0 when curl's median is 0, so there is no division by
    // zero.
    printf("median: big file %.1f MB/s (%.2f CPU ms/MB), small files %.0f req/s (%.2f CPU ms/MB), "
           "local read %.1f MB/s, curl file:// %.1f MB/s, server/curl %.2f\n",
        Median(big), Median(bigCpu), Median(small), Median(smallCpu), Median(local), Median(curl),
        Median(curl) > 0 ? Median(big) / Median(curl) : 0.0);
    return 0;
}
