// The HTTP file server and the query protocol against the real server binary: fixed and
// static answers, refusals, ranges and conditional requests over TCP; query datagrams on
// the game port beside a client that joins and chats.
#include "HttpTestClient.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    using Bytes = std::vector<uint8_t>;

    // Loopback UDP socket aimed at one fixed port; query datagrams go out and their answers are
    // read back on the same socket.
    class CUdpSocket
    {
    public:
        // The socket is created unbound; the first sendto gives it a local port, and that is where
        // replies arrive.
        explicit CUdpSocket(unsigned short usPort)
        {
            m_iSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            m_Address.sin_family = AF_INET;
            m_Address.sin_port = htons(usPort);
            m_Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        ~CUdpSocket() { close(m_iSocket); }
        void Send(const Bytes& data)
        {
            sendto(m_iSocket, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&m_Address), sizeof(m_Address));
        }
        // One datagram, or empty when none comes within the wait.
        Bytes Receive(int iWaitMs)
        {
            pollfd fd = {m_iSocket, POLLIN, 0};
            // A wait of 0 polls without blocking, which the flood loop uses to drain whatever
            // answers are already queued.
            if (poll(&fd, 1, iWaitMs) <= 0)
                return {};
            // 65536 bytes hold any UDP datagram, so a reply is never cut short.
            uint8_t buffer[65536];
            ssize_t n = recv(m_iSocket, buffer, sizeof(buffer), 0);
            return n > 0 ? Bytes(buffer, buffer + n) : Bytes();
        }

    private:
        int m_iSocket;
        sockaddr_in m_Address = {};
    };

    // Every request starts with the same seven bytes and tail supplies the rest, e.g. Query({2})
    // is those seven bytes then 2.
    Bytes Query(std::initializer_list<uint8_t> tail)
    {
        Bytes bytes = {0xFF, 0xFF, 'Q', 'G', 'P', 0, 1};
        for (uint8_t b : tail)
            bytes.push_back(b);
        return bytes;
    }

    class WebServicesTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Two separate free ports: the game port, which also takes the queries, and the HTTP
            // port.
            m_usPort = FindFreePort();
            m_usHttpPort = FindFreePort();
            mkdir(m_Root.File("htdocs").c_str(), 0755);
            mkdir(m_Root.File("htdocs/resources").c_str(), 0755);
            mkdir(m_Root.File("htdocs/resources/race").c_str(), 0755);
            m_Root.Write("htdocs/resources/race/0A1B", "staged content of a client file");
            m_Root.Write("htdocs/notes.txt", "0123456789");
            // link.xml points out of htdocs to server.xml, which only exists once Launch writes
            // it; the escape test expects it not to be served.
            symlink(m_Root.File("server.xml").c_str(), m_Root.File("htdocs/link.xml").c_str());
        }

        // Writes the configuration, then starts the server; bHttp false turns the HTTP server off
        // and skips the readiness poll.
        bool Launch(bool bHttp = true)
        {
            m_Root.Write("server.xml",
                "<server>\n"
                "  <servername>Query test</servername>\n"
                "  <gamemode>Web</gamemode>\n"
                "  <website>https://example.org/ourserver</website>\n"
                "  <port>" + std::to_string(m_usPort) + "</port>\n"
                "  <bindip>127.0.0.1</bindip>\n"
                "  <httpserver>" + std::string(bHttp ? "true" : "false") + "</httpserver>\n"
                "  <httpport>" + std::to_string(m_usHttpPort) + "</httpport>\n"
                "  <maxplayers>16</maxplayers>\n"
                "  <game>gta:iii</game>\n"
                "</server>\n");
            if (!m_Server.Start({}) || !m_Server.WaitForOutput("Server is now listening on port", 20s))
                return false;
            // The HTTP server starts just after that line.
            for (int i = 0; bHttp && i < 200; ++i) {
                // Polls /sig up to 200 times, 50 ms apart (about 10 s), until it answers 200;
                // without HTTP the loop does not run and the launch counts as done.
                if (Get("/sig").m_iStatus == 200)
                    return true;
                std::this_thread::sleep_for(50ms);
            }
            return !bHttp;
        }
        CHttpReply Get(const std::string& path, const std::string& headers = "")
        {
            return HttpExchange(m_usHttpPort, MakeHttpRequest(path, headers));
        }

        CTempDir m_Root;
        // m_Root is declared before m_Server, so it is built first and can be handed to the
        // server's constructor.
        CServerProcess m_Server{m_Root};
        unsigned short m_usPort = 0;
        unsigned short m_usHttpPort = 0;
    };
}

TEST_F(WebServicesTest, SignatureAndStaticFiles)
{
    ASSERT_TRUE(Launch()) << m_Server.Output();
    // Requested as /SIG while Launch polls /sig; both are expected to answer 200.
    CHttpReply sig = Get("/SIG");
    EXPECT_EQ(sig.m_iStatus, 200);
    EXPECT_EQ(sig.m_strBody, "ZERI");
    EXPECT_EQ(sig.Header("content-type"), "text/html");

    CHttpReply staged = Get("/resources/race/0A1B");
    EXPECT_EQ(staged.m_iStatus, 200);
    EXPECT_EQ(staged.m_strBody, "staged content of a client file");

    // A directory path must neither be answered with 200 nor list its entries.
    CHttpReply listing = Get("/resources/");
    EXPECT_NE(listing.m_iStatus, 200);
    EXPECT_EQ(listing.m_strBody.find("race"), std::string::npos);
}

TEST_F(WebServicesTest, NothingOutsideHtdocsIsServed)
{
    ASSERT_TRUE(Launch()) << m_Server.Output();
    // Plain and percent-encoded parent steps, a symlink, and a parent step after a real directory;
    // none may succeed or leak the configuration's <server> text.
    for (const char* szPath : {"/../server.xml", "/%2e%2e/server.xml", "/link.xml", "/resources/../../server.xml",
             "/..%2fserver.xml"}) {
        CHttpReply reply = Get(szPath);
        EXPECT_NE(reply.m_iStatus, 200) << szPath;
        EXPECT_EQ(reply.m_strBody.find("<server>"), std::string::npos) << szPath;
    }
}

TEST_F(WebServicesTest, RangeAndNotModified)
{
    ASSERT_TRUE(Launch()) << m_Server.Output();
    // notes.txt holds ten bytes, 0 to 9; bytes=2-4 includes both ends, so the body is 234 and
    // content-range reports a total of 10.
    CHttpReply range = Get("/notes.txt", "Range: bytes=2-4\r\n");
    EXPECT_EQ(range.m_iStatus, 206);
    EXPECT_EQ(range.m_strBody, "234");
    EXPECT_EQ(range.Header("content-range"), "bytes 2-4/10");

    CHttpReply full = Get("/notes.txt");
    ASSERT_EQ(full.m_iStatus, 200);
    // Sending back the ETag of the full reply must give 304 with no body.
    CHttpReply again = Get("/notes.txt", "If-None-Match: " + full.Header("etag") + "\r\n");
    EXPECT_EQ(again.m_iStatus, 304);
    EXPECT_TRUE(again.m_strBody.empty());
}

TEST_F(WebServicesTest, BusyHttpPortFailsTheStart)
{
    // A listener holds the HTTP port before the start, so the server's own bind on it fails.
    int iListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_usHttpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(iListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(iListener, 1), 0);
    // This configuration omits <httpserver>; the expected failure message shows the HTTP server is
    // still started.
    m_Root.Write("server.xml", "<server><port>" + std::to_string(m_usPort) + "</port><httpport>" +
                                   std::to_string(m_usHttpPort) + "</httpport><bindip>127.0.0.1</bindip></server>");
    ASSERT_TRUE(m_Server.Start({}, true));
    // The server must exit on its own with status 1 within 20 s; Launch is not used because it
    // waits for the listening line.
    EXPECT_EQ(m_Server.Wait(20s), 1);
    EXPECT_NE(m_Server.Output().find("Failed to start the HTTP server!"), std::string::npos) << m_Server.Output();
    close(iListener);
}

TEST_F(WebServicesTest, QueryKindsOnTheGamePort)
{
    ASSERT_TRUE(Launch(false)) << m_Server.Output();
    CUdpSocket udp(m_usPort);

    // Kind 2: the reply is the seven header bytes followed by 0x80.
    udp.Send(Query({2}));
    EXPECT_EQ(udp.Receive(5000), (Bytes{0xFF, 0xFF, 'Q', 'G', 'P', 0, 1, 0x80}));

    // Server name and game mode, as configured.
    udp.Send(Query({1, 0x01, 0x0C}));
    // Expected layout: 0x81, the three request bytes echoed, then each string as a length counting
    // its closing zero, the text and the zero; Query test is 10 characters, so 11, and Web is 3,
    // so 4.
    Bytes expected = {0xFF, 0xFF, 'Q', 'G', 'P', 0, 1, 0x81, 1, 0x01, 0x0C, 11};
    for (char c : std::string("Query test"))
        expected.push_back(static_cast<uint8_t>(c));
    expected.insert(expected.end(), {0, 4, 'W', 'e', 'b', 0});
    EXPECT_EQ(udp.Receive(5000), expected);

    // The configured website.
    udp.Send(Query({1, 0x01, 0x10}));
    Bytes website = {0xFF, 0xFF, 'Q', 'G', 'P', 0, 1, 0x81, 1, 0x01, 0x10, 30};
    for (char c : std::string("https://example.org/ourserver"))
        website.push_back(static_cast<uint8_t>(c));
    website.push_back(0);
    EXPECT_EQ(udp.Receive(5000), website);

    // The info mask comes back without bit 0x80; no players means a single zero byte.
    udp.Send(Query({1, 0x0F, 0xFF, 0, 0x03}));
    Bytes all = udp.Receive(5000);
    ASSERT_GT(all.size(), 11u);
    // Index 10 follows the seven header bytes, 0x81, the echoed 1 and 0x0F; the 0xFF sent there
    // must read 0x7F.
    EXPECT_EQ(all[10], 0x7F);

    // Not queries, or not well-formed: no answer (and the server goes on answering).
    for (const Bytes& silent : {Bytes{0xFF}, Bytes{0xFF, 0xFE, 'Q', 'G', 'P', 0, 1, 2},
             Bytes{0xFF, 0xFF, 'X', 'G', 'P', 0, 1, 2}, Bytes{0xFF, 0xFF, 'Q', 'G', 'P', 0, 1, 1}}) {
        // The silent cases are a lone byte, a wrong second byte, a wrong letter, and kind 1 with
        // nothing after it; each gets 300 ms to stay unanswered.
        udp.Send(silent);
        EXPECT_TRUE(udp.Receive(300).empty());
    }
    // A final kind-2 query shows the server still answers, with the eight-byte reply seen above.
    udp.Send(Query({2}));
    EXPECT_EQ(udp.Receive(5000).size(), 8u);
}

TEST_F(WebServicesTest, QueryFloodGetsBoundedAnswersWhileAClientPlays)
{
    ASSERT_TRUE(Launch(false)) << m_Server.Output();
    // Shared with the flood thread, so both counters and the stop flag are atomics.
    std::atomic<bool> bStop{false};
    std::atomic<int> iSent{0}, iAnswered{0};
    auto start = std::chrono::steady_clock::now();
    // Sends 50 queries per round, drains any answers without waiting, then pauses 1 ms; after the
    // stop it keeps reading while answers arrive within 200 ms.
    std::thread flood([&] {
        CUdpSocket udp(m_usPort);
        while (!bStop) {
            for (int i = 0; i < 50; ++i) {
                udp.Send(Query({1, 0x0F, 0xFF, 0, 0x03}));
                ++iSent;
            }
            while (!udp.Receive(0).empty())
                ++iAnswered;
            std::this_thread::sleep_for(1ms);
        }
        while (!udp.Receive(200).empty())
            ++iAnswered;
    });

    CTestClient client;
    CJoinOptions options;
    options.strName = "Player";
    // The client joins on the same game port the flood targets, so play and queries share it.
    bool bJoined = client.Join("127.0.0.1", m_usPort, options) && client.Ready();
    // Several exchanges, spread out, so the flood runs for a while.
    bool bChatted = bJoined;
    // Four chats, each awaited by count (1, 2, 3, 4) for up to 10 s, with a 400 ms idle wait
    // between them to keep the flood running.
    for (size_t i = 1; bChatted && i <= 4; ++i) {
        bChatted = client.SendChat("still playing") &&
                   client.WaitFor([&] { return client.GetChatCount() == i; }, 10000);
        client.WaitFor([] { return false; }, 400);
    }
    bStop = true;
    flood.join();
    // Elapsed time, measured from before the flood began, sets the answer allowance below.
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_TRUE(bJoined) << m_Server.Output();
    EXPECT_TRUE(bChatted);
    EXPECT_GT(iSent.load(), 200);
    // A burst, then a few per second from one address.
    EXPECT_GE(iAnswered.load(), 1);
    // Allowance: 8, plus 4 per second of the run with one second added, plus 2; e.g. a 3 s run
    // allows 8 + 16 + 2 = 26 answers.
    EXPECT_LE(iAnswered.load(), 8 + static_cast<int>(4 * (dSeconds + 1)) + 2)
        << iAnswered << " answers to " << iSent << " requests in " << dSeconds << " s";
    EXPECT_TRUE(m_Server.WaitForOutput("Player: still playing", 5s));
    // The join brought packet 8: no resource runs, so its count is 0.
    bool bResourceInfo = false;
    // Only the last packet with id 8 decides the result.
    for (const CReceivedPacket& packet : client.GetPackets()) {
        if (packet.uiId == 8)
            bResourceInfo = packet.payload == Bytes{0, 0, 0, 0};
    }
    EXPECT_TRUE(bResourceInfo);
}
