/*
 * Tests the WebSocket layer by running a server and a client of the same recording subclass in one
 * process over loopback, both driven only by Poll calls from the test thread. CRecordingConnection
 * copies each raw frame before the base class handles it, and stores each decoded packet, connect
 * and disconnect, so a test can compare what was sent with what the layer passed on. Message
 * builds the framed input: a marker byte, the magic, the identifier, then the payload. The fixture
 * starts the server in SetUp, and Connect must run before any test that uses m_Connected.at(0).
 * The tests cover framing rules, size limits, single disconnect reports, a stop requested inside a
 * callback, failed starts and connects, subprotocol refusal and plain HTTP requests.
 */
#include <Network/Packet.h>
#include <Network/WebConnection.h>

#include "HttpTestClient.h"
#include "ServerProcess.h"

#include <Engine/Stream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace Torvane3D;
using namespace std::chrono_literals;

namespace
{
    // One packet as ProcessPacket received it: its identifier and every byte left in the stream
    // after the header.
    struct tReceived
    {
        unsigned int m_uiId;
        std::string m_strPayload;
    };

    // Records what the layer reports.
    class CRecordingConnection : public CWebConnection
    {
    public:
        std::vector<tReceived> m_Packets;
        // Filled before the base handler runs, so frames the layer rejects are counted here too.
        std::vector<std::string> m_RawFrames;
        // Peers reported as connected and not yet disconnected; a test takes its peer from here
        // after Connect.
        std::vector<CWebPeer*> m_Connected;
        int m_iConnects = 0;
        int m_iDisconnects = 0;
        // When set, OnPlayerDisconnect calls StopServer from inside the callback, which runs
        // during Poll.
        bool m_bStopOnDisconnect = false;
        // Holds IsRunning as read straight after that StopServer call; the stop test expects true,
        // so the stop waits until Poll returns.
        bool m_bWasRunningAfterStop = false;

    protected:
        void EventHandler(CWebPeer* pPeer, eWebEvent event, const void* pData, size_t length) override
        {
            // The frame is copied first, then the base handler runs, so normal handling (including
            // the packet path checked here) still happens for every frame.
            if (event == WEB_EVENT_FRAME)
                m_RawFrames.emplace_back(static_cast<const char*>(pData), length);
            CWebConnection::EventHandler(pPeer, event, pData, length);
        }
        void ProcessPacket(CWebPeer*, unsigned int uiId, Stream* pStream) override
        {
            // Reads from the current position to the end, so only the payload is kept: for
            // Message(0x86, PACKET_MAGIC, 7, "abc") the test expects exactly "abc".
            std::string payload(static_cast<size_t>(pStream->GetLength() - pStream->Tell()), '\0');
            pStream->Read(payload.data(), payload.size());
            m_Packets.push_back({uiId, payload});
        }
        void OnPlayerConnect(CWebPeer* pPeer) override
        {
            ++m_iConnects;
            m_Connected.push_back(pPeer);
        }
        void OnPlayerDisconnect(CWebPeer* pPeer) override
        {
            ++m_iDisconnects;
            std::erase(m_Connected, pPeer);
            if (m_bStopOnDisconnect) {
                StopServer();
                m_bWasRunningAfterStop = IsRunning();
            }
        }
    };

    // The magic and identifier are appended as their raw in-memory bytes, so host byte order; the
    // header is 1 + 4 + 4 = 9 bytes and the "abc" example comes to 12.
    std::string Message(uint8_t ucMarker, uint32_t uiMagic, uint32_t uiId, const std::string& payload)
    {
        std::string bytes(1, static_cast<char>(ucMarker));
        bytes.append(reinterpret_cast<const char*>(&uiMagic), 4);
        bytes.append(reinterpret_cast<const char*>(&uiId), 4);
        return bytes + payload;
    }

    // Polls both ends until the condition holds (bounded only against a hang).
    bool PollUntil(CWebConnection& a, CWebConnection& b, const std::function<bool()>& done)
    {
        // The 20-second limit only keeps a broken test from hanging; the check runs after every
        // pair of polls.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Both ends are polled in turn because each side's handshake and delivery progress
            // only during its own Poll.
            a.Poll();
            b.Poll();
            if (done())
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    class WebConnectionTest : public ::testing::Test
    {
    protected:
        // Port 0 asks for any free port; GetPort then reports the one actually bound, which the
        // client and other tests connect to.
        void SetUp() override { ASSERT_TRUE(m_Server.StartServer("127.0.0.1", 0, "test-proto")); }
        void Connect()
        {
            ASSERT_TRUE(m_Client.StartClient("127.0.0.1", m_Server.GetPort(), "/", "test-proto"));
            // Waiting for exactly one connect on each side makes m_Connected.at(0) valid on both
            // ends afterwards.
            ASSERT_TRUE(PollUntil(m_Server, m_Client, [&] { return m_Server.m_iConnects == 1 && m_Client.m_iConnects == 1; }));
        }
        CRecordingConnection m_Server;
        CRecordingConnection m_Client;
    };
}

TEST_F(WebConnectionTest, FramedMessagesReachProcessPacketAndMalformedOnesDoNot)
{
    Connect();
    CWebPeer* pToServer = m_Client.m_Connected.at(0);
    EXPECT_TRUE(pToServer->IsWebSocket());
    // Only the first and last messages should reach ProcessPacket: the second stops one byte short
    // of the 9-byte header, the third has the wrong marker and the fourth the wrong magic.
    const std::vector<std::string> messages = {
        Message(0x86, PACKET_MAGIC, 7, "abc"),
        Message(0x86, PACKET_MAGIC, 9, "").substr(0, 8), // 8 bytes
        Message(0x82, PACKET_MAGIC, 8, "x"),             // wrong marker
        Message(0x86, 0x12345678, 8, "x"),               // wrong magic
        Message(0x86, PACKET_MAGIC, 11, ""),             // exactly 9 bytes: empty payload
    };
    for (const std::string& message : messages)
        ASSERT_TRUE(m_Client.SendBinary(pToServer, message.data(), message.size()));
    // Waits on raw frames, not packets, because only 2 of the 5 frames become packets; once all 5
    // have arrived, the rejected ones have been handled too, so the packet count below is final.
    ASSERT_TRUE(PollUntil(m_Server, m_Client, [&] { return m_Server.m_RawFrames.size() == messages.size(); }));
    ASSERT_EQ(m_Server.m_Packets.size(), 2u);
    EXPECT_EQ(m_Server.m_Packets[0].m_uiId, 7u);
    EXPECT_EQ(m_Server.m_Packets[0].m_strPayload, "abc");
    EXPECT_EQ(m_Server.m_Packets[1].m_uiId, 11u);
    EXPECT_EQ(m_Server.m_Packets[1].m_strPayload, "");

    // The server's packets go out as one binary frame each: magic, identifier, payload.
    Packet packet(5);
    packet.Write("hi", 2);
    ASSERT_TRUE(m_Server.Send(m_Server.m_Connected.at(0), &packet));
    ASSERT_TRUE(PollUntil(m_Server, m_Client, [&] { return !m_Client.m_RawFrames.empty(); }));
    // The client must receive Packet's whole buffer from GetData as one frame, byte for byte.
    EXPECT_EQ(m_Client.m_RawFrames[0], std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetSize()));
}

TEST_F(WebConnectionTest, LargeMessagesArriveWholeAndOversizedOnesClose)
{
    Connect();
    CWebPeer* pToServer = m_Client.m_Connected.at(0);
    // A 300000-byte payload has to reach ProcessPacket as a single packet with its full length,
    // not in pieces.
    std::string big = Message(0x86, PACKET_MAGIC, 3, std::string(300000, 'z'));
    ASSERT_TRUE(m_Client.SendBinary(pToServer, big.data(), big.size()));
    ASSERT_TRUE(PollUntil(m_Server, m_Client, [&] { return m_Server.m_Packets.size() == 1; }));
    EXPECT_EQ(m_Server.m_Packets[0].m_strPayload.size(), 300000u);

    std::string tooBig(CWebConnection::MAX_MESSAGE_SIZE + 1, 'q');
    // One byte over MAX_MESSAGE_SIZE must make SendBinary return false.
    EXPECT_FALSE(m_Client.SendBinary(pToServer, tooBig.data(), tooBig.size()));
}

TEST_F(WebConnectionTest, CloseReportsOnceOnBothSides)
{
    Connect();
    m_Client.Close(m_Client.m_Connected.at(0));
    ASSERT_TRUE(PollUntil(m_Server, m_Client, [&] { return m_Server.m_iDisconnects == 1 && m_Client.m_iDisconnects == 1; }));
    // Twenty more rounds of polling give any duplicate disconnect report a chance to appear before
    // the counts are checked.
    for (int i = 0; i < 20; ++i) {
        m_Server.Poll();
        m_Client.Poll();
    }
    EXPECT_EQ(m_Server.m_iDisconnects, 1);
    EXPECT_EQ(m_Client.m_iDisconnects, 1);
}

TEST_F(WebConnectionTest, StopDuringPollIsDeferredUntilThePollReturns)
{
    Connect();
    m_Server.m_bStopOnDisconnect = true;
    // The client stops outside any Poll, so IsRunning is false at once; the server learns of it
    // inside its own Poll, where OnPlayerDisconnect calls StopServer.
    m_Client.StopServer();
    EXPECT_FALSE(m_Client.IsRunning());
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (m_Server.IsRunning() && std::chrono::steady_clock::now() < deadline) {
        m_Server.Poll();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(m_Server.IsRunning());
    EXPECT_EQ(m_Server.m_iDisconnects, 1);
    EXPECT_TRUE(m_Server.m_bWasRunningAfterStop);
    // Stopped: nothing more happens.
    m_Server.StopServer();
    m_Server.Poll();
    EXPECT_EQ(m_Server.m_iDisconnects, 1);
}

TEST(WebConnection, FailedConnectIsReportedOnce)
{
    // A port just found free, so nothing should be listening and the connect is expected to fail.
    unsigned short usClosed = TestSupport::FindFreePort();
    CRecordingConnection client;
    client.StartClient("127.0.0.1", usClosed, "/", "test-proto");
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (client.m_iDisconnects == 0 && std::chrono::steady_clock::now() < deadline) {
        client.Poll();
        std::this_thread::sleep_for(2ms);
    }
    // Fifty more polls, then StopServer, check that the failure is reported as exactly one
    // disconnect and never as a connect.
    for (int i = 0; i < 50; ++i) {
        client.Poll();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(client.m_iDisconnects, 1);
    EXPECT_EQ(client.m_iConnects, 0);
    client.StopServer();
    EXPECT_EQ(client.m_iDisconnects, 1);
}

// A port that is taken refuses the start (and leaves nothing behind); the same connection
// then starts on a free port and takes clients.
TEST_F(WebConnectionTest, BusyPortRefusesTheStartAndAFreeOneWorks)
{
    CRecordingConnection second;
    // The port is still held by m_Server, so the start fails and second must not be left running.
    EXPECT_FALSE(second.StartServer("127.0.0.1", m_Server.GetPort(), "test-proto"));
    EXPECT_FALSE(second.IsRunning());
    ASSERT_TRUE(second.StartServer("127.0.0.1", 0, "test-proto"));
    EXPECT_NE(second.GetPort(), 0);
    EXPECT_NE(second.GetPort(), m_Server.GetPort());
    ASSERT_TRUE(m_Client.StartClient("127.0.0.1", second.GetPort(), "/", "test-proto"));
    ASSERT_TRUE(PollUntil(second, m_Client, [&] { return second.m_iConnects == 1 && m_Client.m_iConnects == 1; }));
}

TEST_F(WebConnectionTest, UnknownSubprotocolIsRefused)
{
    // The client offers a subprotocol the server was not started with; the client gets one
    // disconnect and neither side reports a connect.
    ASSERT_TRUE(m_Client.StartClient("127.0.0.1", m_Server.GetPort(), "/", "other-proto"));
    ASSERT_TRUE(PollUntil(m_Server, m_Client, [&] { return m_Client.m_iDisconnects == 1; }));
    EXPECT_EQ(m_Server.m_iConnects, 0);
    EXPECT_EQ(m_Client.m_iConnects, 0);
}

TEST_F(WebConnectionTest, UnansweredHttpRequestGets404)
{
    // Nobody handles HTTP here: the layer answers instead of leaving the client hanging.
    std::atomic<bool> bDone{false};
    TestSupport::CHttpReply reply;
    // HttpExchange blocks, so it runs on its own thread while this thread polls the server; bDone
    // is atomic because both threads use it, and reply is read only after join.
    std::thread client([&] {
        reply = TestSupport::HttpExchange(m_Server.GetPort(), TestSupport::MakeHttpRequest("/x"));
        bDone = true;
    });
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!bDone && std::chrono::steady_clock::now() < deadline) {
        m_Server.Poll();
        std::this_thread::sleep_for(2ms);
    }
    client.join();
    EXPECT_EQ(reply.m_iStatus, 404);
    // A plain HTTP request counts as neither a connect nor a disconnect.
    EXPECT_EQ(m_Server.m_iConnects, 0);
    EXPECT_EQ(m_Server.m_iDisconnects, 0);
}
