/*
 * Drives a real CHttpFileServer over loopback sockets. The fixture builds a temporary document
 * root with one file inside it and one beside it, starts the server on a port the system picks,
 * and runs Service on a background thread until StopServer sets the stop flag, cancels and joins.
 * Each test sends raw HTTP requests and checks statuses, headers and bodies for files, folders,
 * traversal attempts, ranges, conditional requests, gzip copies, 64-bit sizes, and per-address and
 * timeout limits. StartServer must run before any request, and TearDown stops any running thread
 * before the fixture's members are destroyed.
 */
#include <Network/HttpFileServer.h>
#include <Network/HttpFiles.h>

#include "HttpTestClient.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

using namespace Torvane3D;
using namespace TestSupport;
using namespace std::chrono_literals;

namespace
{
    // The file server on a free port, serviced by its own thread as in the server.
    class HttpFileServerTest : public ::testing::Test
    {
    protected:
        // secret.txt sits beside htdocs, outside the root, so the traversal tests have a known
        // target whose contents must never appear in a reply.
        void SetUp() override
        {
            mkdir(m_Dir.File("htdocs").c_str(), 0755);
            mkdir(m_Dir.File("htdocs/resources").c_str(), 0755);
            m_Dir.Write("htdocs/hello.txt", "hello world");
            m_Dir.Write("secret.txt", "secret");
        }
        void TearDown() override { StopServer(); }

        // Port 0 lets the system choose a free port, and GetPort then reports the real one, which
        // every later request uses. The fixed /sig response is registered before Start on each
        // call.
        void StartServer(const CHttpServerLimits& limits = CHttpServerLimits())
        {
            m_Server.SetLimits(limits);
            m_Server.AddFixedResponse("/sig", "text/html", "ZERI");
            ASSERT_TRUE(m_Server.Start("127.0.0.1", 0, m_Dir.File("htdocs")));
            m_usPort = m_Server.GetPort();
            ASSERT_NE(m_usPort, 0);
            // The loop rechecks the atomic m_bStop between Service calls, so the flag set by the
            // test thread is seen here without a data race.
            m_Thread = std::thread([this] {
                while (!m_bStop)
                    m_Server.Service(500);
            });
        }
        // Returns early when no thread was started, so TearDown does nothing for tests that never
        // called StartServer. Stop runs only after join, so no Service call is still running when
        // the server shuts down.
        void StopServer()
        {
            if (!m_Thread.joinable())
                return;
            m_bStop = true;
            m_Server.Cancel();
            m_Thread.join();
            m_Server.Stop();
        }
        CHttpReply Get(const std::string& path, const std::string& headers = "")
        {
            return HttpExchange(m_usPort, MakeHttpRequest(path, headers));
        }

        CTempDir m_Dir;
        CHttpFileServer m_Server;
        unsigned short m_usPort = 0;
        // Atomic because the service thread reads it while the test thread writes it.
        std::atomic<bool> m_bStop{false};
        std::thread m_Thread;
    };

    // Inflates a whole compressed body in 4 KiB steps. A window of 15 plus 32 asks zlib to detect
    // a gzip or zlib header by itself.
    std::string Gunzip(const std::string& compressed)
    {
        z_stream stream = {};
        inflateInit2(&stream, 15 + 32);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
        stream.avail_in = static_cast<uInt>(compressed.size());
        std::string out;
        char buffer[4096];
        int result;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof(buffer);
            result = inflate(&stream, Z_NO_FLUSH);
            out.append(buffer, sizeof(buffer) - stream.avail_out);
        } while (result == Z_OK);
        inflateEnd(&stream);
        return out;
    }
}

TEST_F(HttpFileServerTest, StatusesForFilesFoldersAndMethods)
{
    StartServer();
    CHttpReply reply = Get("/hello.txt");
    EXPECT_EQ(reply.m_iStatus, 200);
    EXPECT_EQ(reply.m_strBody, "hello world");
    EXPECT_EQ(reply.Header("content-type"), "text/plain");
    EXPECT_EQ(reply.Header("content-length"), "11");

    // The fixed response was registered as /sig, so this upper-case request shows that fixed paths
    // match without regard to case.
    reply = Get("/SIG");
    EXPECT_EQ(reply.m_iStatus, 200);
    EXPECT_EQ(reply.m_strBody, "ZERI");

    // The path is percent-decoded once.
    m_Dir.Write("htdocs/my file.txt", "spaced");
    EXPECT_EQ(Get("/my%20file.txt").m_strBody, "spaced");
    EXPECT_EQ(Get("/hello%2etxt").m_strBody, "hello world");
    // %2520 decodes once to a literal %20, so the server looks for a file named my%20file.txt,
    // which does not exist.
    EXPECT_EQ(Get("/my%2520file.txt").m_iStatus, 404);

    // Folders, with or without a trailing slash, and the root itself give 403. None of these
    // bodies may mention hello.txt, which shows that no directory listing is produced.
    const struct
    {
        const char* m_szPath;
        int m_iStatus;
    } errors[] = {{"/resources/", 403}, {"/resources", 403}, {"/", 403}, {"/missing.txt", 404}};
    for (const auto& e : errors) {
        reply = Get(e.m_szPath);
        EXPECT_EQ(reply.m_iStatus, e.m_iStatus) << e.m_szPath;
        EXPECT_EQ(reply.m_strBody.find("hello.txt"), std::string::npos) << "listed: " << e.m_szPath;
    }
    // The two-byte body matches the Content-Length header, so the request is complete and the 405
    // comes from the method alone.
    reply = HttpExchange(m_usPort, MakeHttpRequest("/hello.txt", "Content-Length: 2\r\n", "POST") + "ab");
    EXPECT_EQ(reply.m_iStatus, 405);

    // HEAD must report the same Content-Length of 11 that GET sends.
    reply = HttpExchange(m_usPort, MakeHttpRequest("/hello.txt", "", "HEAD"), true);
    EXPECT_EQ(reply.m_iStatus, 200);
    EXPECT_EQ(reply.Header("content-length"), "11");
}

TEST_F(HttpFileServerTest, TraversalNeverReachesFilesOutsideTheRoot)
{
    // link.txt lives inside the root but points outside it, so following it would expose
    // secret.txt.
    symlink(m_Dir.File("secret.txt").c_str(), m_Dir.File("htdocs/link.txt").c_str());
    StartServer();
    // Covers plain and percent-encoded dots, an encoded slash, an encoded backslash, a doubled
    // slash and a doubly encoded dot pair.
    for (const char* szPath : {"/../secret.txt", "/%2e%2e/secret.txt", "/resources/../../secret.txt",
             "/%2E%2E%2Fsecret.txt", "/..%5csecret.txt", "/link.txt", "//secret.txt", "/%252e%252e/secret.txt"}) {
        CHttpReply reply = Get(szPath);
        // A connection dropped without any reply also counts as a refusal. The body check below
        // applies in every case.
        EXPECT_TRUE(reply.m_iStatus == 400 || reply.m_iStatus == 403 || reply.m_iStatus == 404 || !reply.m_bReceived)
            << szPath << " " << reply.m_iStatus;
        EXPECT_EQ(reply.m_strBody.find("secret"), std::string::npos) << szPath;
    }
}

TEST_F(HttpFileServerTest, RangesAndConditionalRequests)
{
    StartServer();
    // bytes=6- on the 11-byte file selects offsets 6 to 10, which hold world.
    CHttpReply reply = Get("/hello.txt", "Range: bytes=6-\r\n");
    EXPECT_EQ(reply.m_iStatus, 206);
    EXPECT_EQ(reply.m_strBody, "world");
    EXPECT_EQ(reply.Header("content-range"), "bytes 6-10/11");

    reply = Get("/hello.txt", "Range: bytes=50-\r\n");
    EXPECT_EQ(reply.m_iStatus, 416);
    EXPECT_EQ(reply.Header("content-range"), "bytes */11");

    std::string tag = Get("/hello.txt").Header("etag");
    ASSERT_FALSE(tag.empty());
    reply = Get("/hello.txt", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(reply.m_iStatus, 304);
    EXPECT_TRUE(reply.m_strBody.empty());

    std::string lastModified = Get("/hello.txt").Header("last-modified");
    reply = Get("/hello.txt", "If-Modified-Since: " + lastModified + "\r\n");
    EXPECT_EQ(reply.m_iStatus, 304);
    // A date older than the file's modification time does not match, so the whole file is sent.
    reply = Get("/hello.txt", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
    EXPECT_EQ(reply.m_iStatus, 200);

    // A changed file no longer matches its old tag.
    struct utimbuf times = {1000000, 1000000};
    // Setting the access and modification times to 1000000 changes the tag, so the old tag no
    // longer yields 304.
    utime(m_Dir.File("htdocs/hello.txt").c_str(), &times);
    reply = Get("/hello.txt", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(reply.m_iStatus, 200);
}

TEST_F(HttpFileServerTest, CompressedCopyOnlyForClientsThatAsk)
{
    std::string content;
    // Values repeat every 37 lines, so the text compresses well and MakeCompressedCopy keeps a .gz
    // copy beside the file.
    for (int i = 0; i < 5000; ++i)
        content += "texture row " + std::to_string(i % 37) + "\n";
    m_Dir.Write("htdocs/resources/file", content);
    ASSERT_TRUE(MakeCompressedCopy(m_Dir.File("htdocs/resources/file")));
    StartServer();

    CHttpReply plain = Get("/resources/file");
    EXPECT_EQ(plain.m_iStatus, 200);
    EXPECT_EQ(plain.m_strBody, content);
    EXPECT_TRUE(plain.Header("content-encoding").empty());

    CHttpReply gzip = Get("/resources/file", "Accept-Encoding: gzip, deflate\r\n");
    EXPECT_EQ(gzip.m_iStatus, 200);
    EXPECT_EQ(gzip.Header("content-encoding"), "gzip");
    EXPECT_LT(gzip.m_strBody.size(), content.size());
    EXPECT_EQ(Gunzip(gzip.m_strBody), content);
    // The gzip reply carries its own tag, so a tag taken from one representation does not match
    // the other.
    EXPECT_NE(gzip.Header("etag"), plain.Header("etag"));

    // A range is always of the identity file.
    CHttpReply range = Get("/resources/file", "Accept-Encoding: gzip\r\nRange: bytes=0-4\r\n");
    EXPECT_EQ(range.m_iStatus, 206);
    // The five bytes match the start of the uncompressed content, not of the gzip copy.
    EXPECT_EQ(range.m_strBody, content.substr(0, 5));
}

TEST_F(HttpFileServerTest, FilesOf4GiBAndMoreKeepTheirSize)
{
    // Sparse: no disk space is used.
    int iFile = open(m_Dir.File("htdocs/huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(iFile, 0);
    // 5 GiB plus 3 is 5368709123 bytes, which is beyond any 32-bit size.
    const uint64_t ullSize = (5ull << 30) + 3;
    ASSERT_EQ(ftruncate(iFile, static_cast<off_t>(ullSize)), 0);
    // The last three bytes hold END, so the suffix range below can be checked by its content.
    ASSERT_EQ(pwrite(iFile, "END", 3, static_cast<off_t>(ullSize - 3)), 3);
    close(iFile);
    StartServer();

    CHttpReply head = HttpExchange(m_usPort, MakeHttpRequest("/huge.bin", "", "HEAD"), true);
    EXPECT_EQ(head.m_iStatus, 200);
    EXPECT_EQ(head.Header("content-length"), std::to_string(ullSize));

    // A suffix of 3 on 5368709123 bytes maps to offsets 5368709120 to 5368709122.
    CHttpReply tail = Get("/huge.bin", "Range: bytes=-3\r\n");
    EXPECT_EQ(tail.m_iStatus, 206);
    EXPECT_EQ(tail.m_strBody, "END");
    EXPECT_EQ(tail.Header("content-range"), "bytes " + std::to_string(ullSize - 3) + "-" +
                                                std::to_string(ullSize - 1) + "/" + std::to_string(ullSize));
}

TEST_F(HttpFileServerTest, OneAddressCannotHoldTheServer)
{
    CHttpServerLimits limits;
    // Four connections per address and a two-second timeout keep the test short.
    limits.m_uiMaxConnectionsPerAddress = 4;
    limits.m_uiTimeoutSeconds = 2;
    StartServer(limits);

    // Idle connections up to the limit; the next one is turned away at once.
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        int iSocket = ConnectLoopback(m_usPort);
        ASSERT_GE(iSocket, 0);
        // Only the 25-byte request line is sent, with no blank line after it, so each request
        // stays unfinished and holds its slot. MSG_NOSIGNAL avoids SIGPIPE if the server has
        // already closed the socket.
        send(iSocket, "GET /hello.txt HTTP/1.1\r\n", 25, MSG_NOSIGNAL);
        held.push_back(iSocket);
    }
    // Gives the server time to accept all four connections before the fifth one arrives.
    std::this_thread::sleep_for(200ms);
    int iExtra = ConnectLoopback(m_usPort);
    ASSERT_GE(iExtra, 0);
    // The server must close the fifth connection from the same address. The 20 s here is only an
    // upper bound on the wait.
    EXPECT_TRUE(WaitForClose(iExtra, 20s));
    close(iExtra);

    // Unfinished requests are cut off by the timeout, which frees the address's slots.
    for (int iSocket : held) {
        // 60 s bounds the wait far beyond the two-second timeout.
        EXPECT_TRUE(WaitForClose(iSocket, 60s));
        close(iSocket);
    }
    // A complete request succeeds once the timed-out connections have freed their slots.
    EXPECT_EQ(Get("/hello.txt").m_strBody, "hello world");

    // An oversized header block is refused, and the server goes on.
    std::string huge = "X-Filler: " + std::string(20000, 'a') + "\r\n";
    CHttpReply refused = Get("/hello.txt", huge);
    EXPECT_NE(refused.m_iStatus, 200);
    EXPECT_EQ(Get("/hello.txt").m_strBody, "hello world");
}

TEST_F(HttpFileServerTest, StartFailsOnlyOnABusyPort)
{
    StartServer();
    // The fixture's server already holds this port, so the second server's Start must return
    // false.
    CHttpFileServer second;
    EXPECT_FALSE(second.Start("127.0.0.1", m_usPort, m_Dir.File("htdocs")));
}

TEST_F(HttpFileServerTest, MissingRootServesNothingUntilItExists)
{
    // The server is started by hand here because StartServer always passes htdocs as the root.
    StopServer();
    m_bStop = false;
    m_Server.SetLimits(CHttpServerLimits());
    // Start succeeds even though the folder later does not exist yet.
    ASSERT_TRUE(m_Server.Start("127.0.0.1", 0, m_Dir.File("later")));
    m_usPort = m_Server.GetPort();
    m_Thread = std::thread([this] {
        while (!m_bStop)
            m_Server.Service(500);
    });
    EXPECT_EQ(Get("/hello.txt").m_iStatus, 404);
    // Renaming htdocs to later while the server runs makes the same request succeed, so the root
    // is looked up on each request.
    ASSERT_EQ(rename(m_Dir.File("htdocs").c_str(), m_Dir.File("later").c_str()), 0);
    EXPECT_EQ(Get("/hello.txt").m_strBody, "hello world");
}

TEST_F(HttpFileServerTest, ClientThatStopsReadingIsCutOff)
{
    // Far more than the socket buffers on both sides hold (sparse, so cheap).
    const size_t uiSize = 256u << 20;
    int iFile = open(m_Dir.File("htdocs/big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(iFile, 0);
    ASSERT_EQ(ftruncate(iFile, static_cast<off_t>(uiSize)), 0);
    close(iFile);
    CHttpServerLimits limits;
    limits.m_uiTimeoutSeconds = 1;
    StartServer(limits);
    int iSocket = ConnectLoopback(m_usPort);
    ASSERT_GE(iSocket, 0);
    int iBuffer = 64 * 1024;
    // A small receive buffer limits how much the kernel holds for this socket, so the server's
    // sends stall soon.
    setsockopt(iSocket, SOL_SOCKET, SO_RCVBUF, &iBuffer, sizeof(iBuffer));
    std::string request = MakeHttpRequest("/big.bin");
    send(iSocket, request.data(), request.size(), MSG_NOSIGNAL);
    // Read nothing for well past the timeout, then drain: the response stops short.
    std::this_thread::sleep_for(4s);
    size_t received = 0;
    char buffer[65536];
    // Reads until recv returns 0 on the server's close, or a negative count on an error.
    for (;;) {
        ssize_t n = recv(iSocket, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        received += static_cast<size_t>(n);
    }
    close(iSocket);
    // Receiving fewer bytes than the file holds shows that the server cut off the stalled client.
    EXPECT_LT(received, uiSize);
    EXPECT_EQ(Get("/hello.txt").m_strBody, "hello world");
}
