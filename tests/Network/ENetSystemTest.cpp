/*
 * Runs a CENetServer on loopback against a recording sink and checks what reaches the game side
 * and what reaches raw ENet clients or plain UDP sockets. Each test calls StartServer first,
 * because the port, PumpUntil and CountServerPeersInUse all read m_pServer; looping tests reset or
 * replace the server before starting it again. Traffic moves only while PumpUntil services the
 * clients and calls the server's Update, the way a main loop would. Wire messages are an 8-byte
 * header (magic, then id, copied in host byte order) followed by the payload, as Message builds
 * them. Threaded tests also count threads named "NetworkThread" to see when the worker thread
 * exists.
 */
#include <Network/ENetSystem.h>
#include <Network/NetCompatibilityShim.h>
#include <Network/Packet.h>

#include "LogRecorder.h"
#include "ThreadNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace Torvane3D;
using namespace std::chrono_literals;
using TestSupport::CountThreadsNamed;

namespace
{
    // Records what the transport reports.
    struct CTestSink : CNetServerCompatibilityShim
    {
        // One ProcessPacket call: which peer it came from, the message id, and the payload bytes
        // left in the stream.
        struct CReceived
        {
            Peer_t m_pPeer;
            unsigned int m_uiId;
            std::string m_strPayload;
        };
        std::vector<Peer_t> m_Connects;
        // Each disconnect, with the reason code the server passed up.
        std::vector<std::pair<Peer_t, unsigned int>> m_Disconnects;
        std::vector<CReceived> m_Packets;
        // Raw bytes of each datagram the server offered to ReceiveDatagram, in arrival order.
        std::vector<std::string> m_Datagrams;
        // The value ReceiveDatagram returns to the server; the datagram test runs once with true
        // and once with false.
        bool m_bInterceptDatagrams = true;
        // When non-empty, each offered datagram gets a reply with id 0xFFFF carrying these bytes,
        // sent back through the same socket.
        std::string m_strDatagramReply;

        // Accepts every connection; returning true is what lets the server keep the peer.
        bool OnPlayerConnect(Peer_t pPeer) override
        {
            m_Connects.push_back(pPeer);
            return true;
        }
        void OnPlayerDisconnect(Peer_t pPeer, unsigned int uiReason) override
        {
            m_Disconnects.emplace_back(pPeer, uiReason);
        }
        void ProcessPacket(Peer_t pPeer, unsigned int uiId, Stream* pStream) override
        {
            // Sizes the copy by what is left to read, so only bytes after the current position are
            // kept; the tests expect that to be the payload without its header.
            std::string payload(static_cast<size_t>(pStream->GetRemaining()), '\0');
            pStream->Read(payload.data(), payload.size());
            m_Packets.push_back({pPeer, uiId, payload});
        }
        bool ReceiveDatagram(INetSocket* pSocket) override
        {
            // GetData returns the buffer and sets length through the reference.
            size_t length = 0;
            const uint8_t* pData = pSocket->GetData(length);
            m_Datagrams.emplace_back(reinterpret_cast<const char*>(pData), length);
            if (!m_strDatagramReply.empty()) {
                Packet reply(0xFFFF);
                reply.Write(m_strDatagramReply.data(), m_strDatagramReply.size());
                pSocket->Send(&reply);
            }
            return m_bInterceptDatagrams;
        }
    };

    // A plain ENet client host, set up the way game clients are (range coder, all channels).
    class CRawClient
    {
    public:
        explicit CRawClient(size_t peers = 1)
        {
            // One ENet host with room for peers outgoing connections, 255 channels and no
            // bandwidth limits (ENet treats 0 as unlimited). The range coder matches the
            // compressor the server host has set (checked in HostSettingsAndLimits).
            m_pHost = enet_host_create(nullptr, peers, 255, 0, 0);
            if (m_pHost)
                enet_host_compress_with_range_coder(m_pHost);
        }
        ~CRawClient()
        {
            if (m_pHost)
                enet_host_destroy(m_pHost);
        }
        // Returns the client-side peer while it is still connecting; the handshake only finishes
        // as Service runs on this host. A smaller channels value lets a test ask for fewer
        // channels than the server offers.
        ENetPeer* Connect(unsigned short usPort, size_t channels = 255)
        {
            ENetAddress address;
            enet_address_set_host_ip(&address, "127.0.0.1");
            address.port = usPort;
            return enet_host_connect(m_pHost, &address, channels, 0);
        }
        void Service()
        {
            ENetEvent event;
            // A timeout of 0 drains the events that are already ready without blocking, so
            // PumpUntil can go on to the server in the same pass.
            while (enet_host_service(m_pHost, &event, 0) > 0) {
                if (event.type == ENET_EVENT_TYPE_CONNECT)
                    ++m_iConnects;
                else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                    ++m_iDisconnects;
                else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    m_Received.emplace_back(reinterpret_cast<const char*>(event.packet->data),
                        event.packet->dataLength);
                    m_ReceivedHow.emplace_back(event.channelID, event.packet->flags);
                    // A received packet belongs to the application once ENet hands it over, so it
                    // is destroyed here after being copied.
                    enet_packet_destroy(event.packet);
                }
            }
        }
        void Send(ENetPeer* pPeer, const std::string& bytes, unsigned char ucChannel = 0)
        {
            // Every client send is reliable, so messages arrive in order on their channel and the
            // tests can rely on that order.
            ENetPacket* pPacket = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
            if (enet_peer_send(pPeer, ucChannel, pPacket) != 0)
                enet_packet_destroy(pPacket);
            // Flushing puts the packet on the wire now instead of at the next Service call.
            enet_host_flush(m_pHost);
        }
        ENetHost* m_pHost = nullptr;
        int m_iConnects = 0;
        int m_iDisconnects = 0;
        std::vector<std::string> m_Received;
        // Per received packet: its channel and the delivery flags ENet gave it.
        std::vector<std::pair<unsigned, enet_uint32>> m_ReceivedHow;
    };

    // Example: Message(PACKET_MAGIC, 7, "first") gives 13 bytes: 4 bytes of magic, 4 bytes holding
    // 7, then "first".
    std::string Message(uint32_t uiMagic, uint32_t uiId, const std::string& payload)
    {
        std::string bytes(8, '\0');
        memcpy(bytes.data(), &uiMagic, 4);
        memcpy(bytes.data() + 4, &uiId, 4);
        return bytes + payload;
    }

    // Fixture shared by every test: one sink, at most one server and the port that server is bound
    // to.
    class ENetSystemTest : public ::testing::Test
    {
    protected:
        void StartServer(bool bMultithreaded, const CENetLimits& limits = CENetLimits())
        {
            m_pServer = std::make_unique<CENetServer>(&m_Sink);
            m_pServer->SetLimits(limits);
            // Port 0 lets the system pick a free port, which GetPort then reports. A failed ASSERT
            // here only leaves this helper, so the calling test keeps running.
            ASSERT_TRUE(m_pServer->Initialise(0, "127.0.0.1", bMultithreaded));
            m_usPort = m_pServer->GetSystem().GetPort();
            ASSERT_NE(m_usPort, 0);
        }

        // Drives the server (as the main loop does) and the clients until done() or timeout.
        bool PumpUntil(const std::function<bool()>& done, std::vector<CRawClient*> clients,
            std::chrono::milliseconds timeout = 5s)
        {
            // The deadline is fixed once, so the timeout bounds the whole wait and not each pass.
            auto deadline = std::chrono::steady_clock::now() + timeout;
            for (;;) {
                // Each pass services every client, then the server, then checks done, so anything
                // delivered during this pass already counts.
                for (CRawClient* pClient : clients)
                    pClient->Service();
                m_pServer->Update();
                if (done())
                    return true;
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
                // A 2 ms sleep between passes keeps the loop from spinning.
                usleep(2000);
            }
        }

        // Returns the client-side peer only once both the sink and the client have seen the
        // connect, or nullptr on timeout. It compares against the count from before the call
        // because the sink keeps connects from earlier clients.
        ENetPeer* ConnectClient(CRawClient& client, size_t channels = 255)
        {
            size_t before = m_Sink.m_Connects.size();
            ENetPeer* pPeer = client.Connect(m_usPort, channels);
            bool bDone = PumpUntil(
                [&] { return m_Sink.m_Connects.size() > before && client.m_iConnects > 0; }, {&client});
            return bDone ? pPeer : nullptr;
        }

        // Counts every peer slot not in the DISCONNECTED state, so a half-open handshake started
        // by a stray datagram would show up as well.
        size_t CountServerPeersInUse()
        {
            ENetHost* pHost = m_pServer->GetSystem().GetHost();
            size_t count = 0;
            for (size_t i = 0; i < pHost->peerCount; ++i)
                count += pHost->peers[i].state != ENET_PEER_STATE_DISCONNECTED;
            return count;
        }

        // m_pServer is declared after m_Sink, so it is destroyed first and never outlives the sink
        // it reports to.
        CTestSink m_Sink;
        std::unique_ptr<CENetServer> m_pServer;
        unsigned short m_usPort = 0;
    };

    // The 200 ms receive timeout makes recv return instead of blocking when no reply comes. The
    // result of socket is not checked.
    int OpenUdpSocket()
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        timeval tv{0, 200 * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        return fd;
    }

    void SendDatagram(int fd, unsigned short usPort, const std::string& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(usPort);
        // Always sends to the loopback address, in network byte order like the port.
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
}

// Checks the host the server creates: the peers-per-address limit from CENetLimits appears as
// duplicatePeers, and the other values are the server's fixed host settings and defaults.
TEST_F(ENetSystemTest, HostSettingsAndLimits)
{
    CENetLimits limits;
    limits.m_uiMaxPeersPerAddress = 3;
    StartServer(false, limits);
    ENetHost* pHost = m_pServer->GetSystem().GetHost();
    EXPECT_EQ(m_pServer->GetSystem().GetState(), CENetSystem::STATE_LISTENING);
    EXPECT_EQ(pHost->peerCount, 4095u);
    EXPECT_EQ(pHost->channelLimit, 255u);
    EXPECT_EQ(pHost->mtu, 1392u);
    EXPECT_EQ(pHost->peers[0].mtu, 1392u);
    EXPECT_EQ(pHost->maximumPacketSize, CENetLimits::DEFAULT_MAX_PACKET_SIZE);
    EXPECT_EQ(pHost->maximumWaitingData, CENetLimits::DEFAULT_MAX_WAITING_DATA);
    EXPECT_LT(pHost->maximumPacketSize, size_t(32) * 1024 * 1024);
    EXPECT_EQ(pHost->duplicatePeers, 3u);
    // A compressor and an intercept callback must both be installed on the host.
    EXPECT_NE(pHost->compressor.compress, nullptr);
    EXPECT_NE(pHost->intercept, nullptr);
}

// A server whose Initialise failed refuses broadcasts, with or without a packet. A second server
// cannot bind a port that is already in use, and it stays in STATE_NONE.
TEST_F(ENetSystemTest, InitialiseFailsOnBadAddressOrTakenPort)
{
    CTestSink sink;
    CENetServer server(&sink);
    EXPECT_FALSE(server.Initialise(0, "no-such-host.invalid", false));
    EXPECT_FALSE(server.SendEveryonePacket(nullptr, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    Packet packet(1);
    EXPECT_FALSE(server.SendEveryonePacket(&packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));

    StartServer(false);
    CENetServer second(&sink);
    EXPECT_FALSE(second.Initialise(m_usPort, "127.0.0.1", false));
    EXPECT_EQ(second.GetSystem().GetState(), CENetSystem::STATE_NONE);
}

// CRawClient(3) lets one host open three peers from the same address. With a limit of 2, only two
// are admitted.
TEST_F(ENetSystemTest, PeersPerAddressAreBounded)
{
    CENetLimits limits;
    limits.m_uiMaxPeersPerAddress = 2;
    StartServer(false, limits);
    CRawClient client(3);
    for (int i = 0; i < 3; ++i)
        client.Connect(m_usPort);
    ASSERT_TRUE(PumpUntil([&] { return m_Sink.m_Connects.size() == 2; }, {&client}));
    // The third is never answered.
    PumpUntil([] { return false; }, {&client}, 500ms);
    EXPECT_EQ(m_Sink.m_Connects.size(), 2u);
    EXPECT_EQ(client.m_iConnects, 2);
}

TEST_F(ENetSystemTest, WrongMagicAndShortMessagesAreIgnoredAndTheSessionGoesOn)
{
    StartServer(false);
    CRawClient client;
    ENetPeer* pPeer = ConnectClient(client);
    ASSERT_NE(pPeer, nullptr);

    // In order: a magic value other than PACKET_MAGIC, 3 bytes, a header cut to 6 bytes, a good
    // message, an 8-byte header with zero magic and id, and a good message on channel 2. Only the
    // two good ones may reach the sink, and none of the others may end the session.
    client.Send(pPeer, Message(0x54523403, 7, "bad"));
    client.Send(pPeer, std::string("\x02\x34\x52", 3));
    client.Send(pPeer, Message(PACKET_MAGIC, 7, "").substr(0, 6));
    client.Send(pPeer, Message(PACKET_MAGIC, 7, "first"));
    client.Send(pPeer, Message(0, 0, ""));
    client.Send(pPeer, Message(PACKET_MAGIC, 8, "second"), 2);
    ASSERT_TRUE(PumpUntil([&] { return m_Sink.m_Packets.size() >= 2; }, {&client}));
    // The extra 100 ms lets any wrongly accepted message arrive before the count is checked.
    PumpUntil([] { return false; }, {&client}, 100ms);

    ASSERT_EQ(m_Sink.m_Packets.size(), 2u);
    EXPECT_EQ(m_Sink.m_Packets[0].m_uiId, 7u);
    EXPECT_EQ(m_Sink.m_Packets[0].m_strPayload, "first");
    // The peer handle given to ProcessPacket is the same one the server gave to OnPlayerConnect.
    EXPECT_EQ(m_Sink.m_Packets[0].m_pPeer, m_Sink.m_Connects[0]);
    EXPECT_EQ(m_Sink.m_Packets[1].m_uiId, 8u);
    EXPECT_EQ(m_Sink.m_Packets[1].m_strPayload, "second");
    EXPECT_TRUE(m_Sink.m_Disconnects.empty());
    EXPECT_EQ(client.m_iDisconnects, 0);
    EXPECT_EQ(pPeer->state, ENET_PEER_STATE_CONNECTED);

    // The server can still answer on the same session.
    Packet reply(2);
    reply.Write("ok", 2);
    EXPECT_TRUE(m_pServer->SendPacket(m_Sink.m_Connects[0], &reply, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    ASSERT_TRUE(PumpUntil([&] { return !client.m_Received.empty(); }, {&client}));
    // Server sends are framed with the same header the client had to use.
    EXPECT_EQ(client.m_Received[0], Message(PACKET_MAGIC, 2, "ok"));
}

TEST_F(ENetSystemTest, QueryDatagramsGoToReceiveDatagramAndNeverMakeAPeer)
{
    // m_bOffered says whether the server is expected to pass the datagram to ReceiveDatagram. In
    // these cases, only datagrams that begin with two 0xFF bytes are offered.
    struct CCase
    {
        std::string m_strBytes;
        bool m_bOffered;
    };
    const std::vector<CCase> cases = {
        {std::string("\xFF\xFFQGP\0\x01", 7), true},
        {std::string("\xFF\xFF", 2), true},
        {std::string("\xFF", 1), false},
        {std::string("\xFF\xFE\x00\x00", 4), false},
        {std::string("\xFE\xFF\x00\x00", 4), false},
    };
    for (bool bIntercept : {true, false}) {
        SCOPED_TRACE(bIntercept ? "sink takes the datagram" : "sink leaves it to ENet");
        // Gives the sink a fresh start for this pass; StartServer then replaces the server from
        // the previous pass.
        m_Sink = CTestSink();
        m_Sink.m_bInterceptDatagrams = bIntercept;
        m_Sink.m_strDatagramReply = "answer";
        StartServer(false);
        int fd = OpenUdpSocket();
        size_t offered = 0;
        for (const CCase& c : cases) {
            SendDatagram(fd, m_usPort, c.m_strBytes);
            offered += c.m_bOffered;
            // Every datagram is processed (the server's receive count catches up) before the next.
            ENetHost* pHost = m_pServer->GetSystem().GetHost();
            // totalReceivedPackets counts every datagram the host read, so waiting for it to grow
            // proves the datagram was handled even when the sink never saw it.
            uint32_t uiBefore = pHost->totalReceivedPackets;
            ASSERT_TRUE(PumpUntil([&] { return pHost->totalReceivedPackets > uiBefore; }, {}));
            // Streams the size of the datagram so a failure shows which case it was.
            ASSERT_EQ(m_Sink.m_Datagrams.size(), offered) << c.m_strBytes.size();
            if (c.m_bOffered) {
                EXPECT_EQ(m_Sink.m_Datagrams.back(), c.m_strBytes);
                char reply[64];
                ssize_t n = recv(fd, reply, sizeof(reply), 0);
                // If recv times out, n is not positive and the empty string fails the comparison
                // instead of reading garbage.
                EXPECT_EQ(std::string(reply, n > 0 ? static_cast<size_t>(n) : 0), Message(PACKET_MAGIC, 0xFFFF, "answer"));
            }
        }
        close(fd);
        // No datagram, whether taken by the sink or left to ENet, may leave a peer slot in use or
        // raise a connect.
        EXPECT_EQ(CountServerPeersInUse(), 0u);
        EXPECT_TRUE(m_Sink.m_Connects.empty());

        // A real client still gets in afterwards.
        CRawClient client;
        EXPECT_NE(ConnectClient(client), nullptr);
    }
}

// The worker thread starts with the first connection and stops when the last peer leaves. The
// second round shows it can start again.
TEST_F(ENetSystemTest, NetworkThreadExistsExactlyWhilePeersAreConnected)
{
    StartServer(true);
    // Updates with no peers must not start the thread.
    for (int i = 0; i < 5; ++i)
        m_pServer->Update();
    EXPECT_EQ(CountThreadsNamed("NetworkThread"), 0);
    EXPECT_FALSE(m_pServer->GetSystem().HasNetworkThread());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CRawClient first, second;
        ENetPeer* pFirst = ConnectClient(first);
        ASSERT_NE(pFirst, nullptr);
        EXPECT_EQ(CountThreadsNamed("NetworkThread"), 1);
        ENetPeer* pSecond = ConnectClient(second);
        ASSERT_NE(pSecond, nullptr);
        EXPECT_EQ(CountThreadsNamed("NetworkThread"), 1);

        // Both directions go through the queues while the thread runs.
        m_Sink.m_Packets.clear();
        first.Send(pFirst, Message(PACKET_MAGIC, 40, "up"));
        ASSERT_TRUE(PumpUntil([&] { return !m_Sink.m_Packets.empty(); }, {&first, &second}));
        EXPECT_EQ(m_Sink.m_Packets[0].m_strPayload, "up");
        Packet everyone(41);
        // One broadcast must reach both clients through the thread's queue.
        ASSERT_TRUE(m_pServer->SendEveryonePacket(&everyone, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
        ASSERT_TRUE(PumpUntil(
            [&] { return !first.m_Received.empty() && !second.m_Received.empty(); }, {&first, &second}));

        size_t disconnectsBefore = m_Sink.m_Disconnects.size();
        // The first client disconnects; the thread must keep running while the second is still
        // connected.
        enet_peer_disconnect(pFirst, 0);
        ASSERT_TRUE(PumpUntil(
            [&] { return m_Sink.m_Disconnects.size() == disconnectsBefore + 1; }, {&first, &second}));
        EXPECT_EQ(CountThreadsNamed("NetworkThread"), 1);
        enet_peer_disconnect(pSecond, 9);
        ASSERT_TRUE(PumpUntil(
            [&] { return m_Sink.m_Disconnects.size() == disconnectsBefore + 2; }, {&first, &second}));
        // Reason 9 sent by the client is the reason the sink receives.
        EXPECT_EQ(m_Sink.m_Disconnects.back().second, 9u);
        EXPECT_EQ(m_pServer->GetSystem().GetConnectedCount(), 0);
        EXPECT_FALSE(m_pServer->GetSystem().HasNetworkThread());
        EXPECT_EQ(CountThreadsNamed("NetworkThread"), 0);
    }
}

TEST_F(ENetSystemTest, PeerQueriesAndRefusedSends)
{
    StartServer(false);
    // With no peer, GetLastPing returns the all-ones value, while a connected peer gets a smaller
    // one below.
    EXPECT_EQ(m_pServer->GetLastPing(nullptr), 0xFFFFFFFFu);
    CRawClient client;
    ASSERT_NE(ConnectClient(client), nullptr);
    Peer_t pPeer = m_Sink.m_Connects[0];

    CIPAddress address;
    ASSERT_TRUE(m_pServer->GetIPAddress(pPeer, address));
    char szText[32];
    address.ToString(szText, sizeof(szText));
    EXPECT_STREQ(szText, "127.0.0.1");
    EXPECT_NE(address.GetPort(), 0);
    EXPECT_LT(m_pServer->GetLastPing(pPeer), 0xFFFFFFFFu);

    // Refused sends free what they made (the leak checker of the sanitizer build watches).
    Packet packet(3);
    EXPECT_FALSE(m_pServer->SendPacket(nullptr, &packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    Packet huge(3);
    // The payload alone equals the default maximum, so with the 8-byte header the message is over
    // it and must be refused.
    std::string filler(CENetLimits::DEFAULT_MAX_PACKET_SIZE, 'x');
    huge.Write(filler.data(), filler.size());
    EXPECT_FALSE(m_pServer->SendPacket(pPeer, &huge, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    CRawClient narrow;
    // This client asks for only one channel, so a send on channel 1 is refused and one on channel
    // 0 is accepted.
    ASSERT_NE(ConnectClient(narrow, 1), nullptr);
    EXPECT_FALSE(m_pServer->SendPacket(m_Sink.m_Connects[1], &packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 1));
    EXPECT_TRUE(m_pServer->SendPacket(m_Sink.m_Connects[1], &packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));

    // A graceful disconnect carries the reason to the client.
    m_pServer->Disconnect(pPeer, 4);
    // The client sees the disconnect, and the server records exactly one disconnect, for the peer
    // it dropped.
    ASSERT_TRUE(PumpUntil([&] { return client.m_iDisconnects == 1; }, {&client, &narrow}));
    ASSERT_EQ(m_Sink.m_Disconnects.size(), 1u);
    EXPECT_EQ(m_Sink.m_Disconnects[0].first, pPeer);
}

// What a client sees of each kind of send: the channel it was sent on, and ENet's own
// delivery mode (reliable, unsequenced or plain unreliable), in both threading modes.
TEST_F(ENetSystemTest, SendFlagsAndChannelsReachTheClientAsSent)
{
    // Runs every case in both threading modes; the server is reset at the end of each pass so the
    // next StartServer begins from scratch.
    for (bool bMultithreaded : {false, true}) {
        SCOPED_TRACE(bMultithreaded ? "network thread" : "main thread");
        StartServer(bMultithreaded);
        CRawClient client;
        ASSERT_NE(ConnectClient(client), nullptr);
        Peer_t pPeer = m_Sink.m_Connects.back();
        const struct
        {
            unsigned m_uiFlags;
            unsigned char m_ucChannel;
            enet_uint32 m_uiReceived; // the flags of the packet ENet hands the client
        } cases[] = {
            {PACKET_FLAG_RELIABLE, 0, ENET_PACKET_FLAG_RELIABLE},
            {PACKET_FLAG_NONE, 1, 0},
            {PACKET_FLAG_UNSEQUENCED, 1, ENET_PACKET_FLAG_UNSEQUENCED},
            {PACKET_FLAG_RELIABLE, 2, ENET_PACKET_FLAG_RELIABLE},
            // Reliable wins: ENet sends a reliable packet in order whatever else is asked.
            {PACKET_FLAG_RELIABLE | PACKET_FLAG_UNSEQUENCED, 1, ENET_PACKET_FLAG_RELIABLE},
        };
        // One case at a time: unreliable datagrams may overtake each other.
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(i);
            client.m_Received.clear();
            client.m_ReceivedHow.clear();
            // Ids 60 and up make each case's packet distinct.
            Packet packet(static_cast<unsigned>(60 + i));
            packet.Write("data", 4);
            ASSERT_TRUE(m_pServer->SendPacket(pPeer, &packet, PACKET_PRIORITY_MEDIUM,
                static_cast<ePacketFlags>(cases[i].m_uiFlags), cases[i].m_ucChannel));
            ASSERT_TRUE(PumpUntil([&] { return !client.m_Received.empty(); }, {&client}));
            ASSERT_EQ(client.m_Received.size(), 1u);
            EXPECT_EQ(client.m_Received[0], Message(PACKET_MAGIC, static_cast<uint32_t>(60 + i), "data"));
            EXPECT_EQ(client.m_ReceivedHow[0].first, cases[i].m_ucChannel);
            // Only the reliable and unsequenced bits are compared, since ENet may set other flags
            // on a received packet.
            EXPECT_EQ(client.m_ReceivedHow[0].second &
                    (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED),
                cases[i].m_uiReceived);
        }
        m_pServer.reset();
    }
}

// Shutdown must stop the thread and free traffic still queued both ways. The check is that the
// thread is gone, with the sanitizer build catching leaks.
TEST_F(ENetSystemTest, ShutdownWithQueuedTrafficFreesEverything)
{
    StartServer(true);
    CRawClient client;
    ENetPeer* pPeer = ConnectClient(client);
    ASSERT_NE(pPeer, nullptr);
    ASSERT_TRUE(m_pServer->GetSystem().HasNetworkThread());
    for (int i = 0; i < 20; ++i) {
        client.Send(pPeer, Message(PACKET_MAGIC, 50, "queued"));
        Packet packet(51);
        // The return value is not checked; only the queued traffic matters here.
        m_pServer->SendEveryonePacket(&packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
    }
    usleep(50 * 1000); // the thread queues events that nobody handles
    m_pServer.reset();
    EXPECT_EQ(CountThreadsNamed("NetworkThread"), 0);
}

// The thread waits between passes far longer than the test allows: only the wake-ups on
// arriving datagrams, on queued packets and on quit let any of this finish in time.
TEST_F(ENetSystemTest, NetworkThreadWakesForTrafficAndQuit)
{
    CENetLimits limits;
    // A 120 s service wait, so only wake-ups can make this test finish within its timeouts.
    limits.m_uiServiceWaitMs = 120000;
    StartServer(true, limits);
    CRawClient client;
    ENetPeer* pPeer = ConnectClient(client);
    ASSERT_NE(pPeer, nullptr);
    ASSERT_TRUE(m_pServer->GetSystem().HasNetworkThread());
    // No keep-alive pings from the client either: they would wake the thread too.
    enet_peer_ping_interval(pPeer, 600000);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        m_Sink.m_Packets.clear();
        client.m_Received.clear();
        client.Send(pPeer, Message(PACKET_MAGIC, 70, "in"));
        ASSERT_TRUE(PumpUntil([&] { return !m_Sink.m_Packets.empty(); }, {&client}, 20s));
        uint64_t ullWakeups = m_pServer->GetSystem().GetSendStats().m_ullWakeups;
        Packet packet(71);
        ASSERT_TRUE(m_pServer->SendPacket(m_Sink.m_Connects[0], &packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
        // Checked right after SendPacket returns: each queued packet wakes the thread exactly
        // once.
        EXPECT_EQ(m_pServer->GetSystem().GetSendStats().m_ullWakeups, ullWakeups + 1);
        ASSERT_TRUE(PumpUntil([&] { return !client.m_Received.empty(); }, {&client}, 20s));
        EXPECT_EQ(client.m_Received[0], Message(PACKET_MAGIC, 71, ""));
    }

    // Let the thread settle into its wait (the client's last acknowledgement woke it).
    usleep(200 * 1000);
    auto start = std::chrono::steady_clock::now();
    m_pServer.reset();
    // Shutdown must take far less than the 120 s wait, which shows that quitting wakes the thread.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(CountThreadsNamed("NetworkThread"), 0);
}

// A network thread that cannot keep up (stalled here by holding the host lock) must not let
// the queue grow without bound; only unreliable packets give way, oldest first.
TEST_F(ENetSystemTest, FullSendQueueDropsUnreliableAndKeepsReliable)
{
    CENetLimits limits;
    // Bounds the send queue at 4096 bytes.
    limits.m_uiMaxSendQueueBytes = 4096;
    StartServer(true, limits);
    CRawClient client;
    ASSERT_NE(ConnectClient(client), nullptr);
    Peer_t pPeer = m_Sink.m_Connects[0];
    CENetSystem& system = m_pServer->GetSystem();
    TestSupport::CLogRecorder log;

    std::vector<std::string> reliable, unreliable;
    // Each payload starts with its send index, so every packet is unique. Reliable payloads are 20
    // bytes and unreliable ones 400. The expected wire bytes go into reliable or unreliable. A
    // failed ASSERT here only leaves the lambda.
    auto send = [&](bool bReliable, size_t length) {
        size_t index = reliable.size() + unreliable.size();
        Packet packet(80);
        std::string payload = std::to_string(index);
        payload.resize(length, bReliable ? 'r' : 'u');
        packet.Write(payload.data(), payload.size());
        (bReliable ? reliable : unreliable).push_back(Message(PACKET_MAGIC, 80, payload));
        ASSERT_TRUE(m_pServer->SendPacket(pPeer, &packet, PACKET_PRIORITY_LOW,
            bReliable ? PACKET_FLAG_RELIABLE : PACKET_FLAG_NONE, 0));
    };
    {
        // Holding the host lock keeps the thread from sending, so everything stays in the queue.
        CScopedLock stall(system.GetHostLock());
        for (int i = 0; i < 40; ++i)
            send(i % 5 == 0, i % 5 == 0 ? 20 : 400);
        CENetSendStats stats = system.GetSendStats();
        EXPECT_GT(stats.m_ullDropped, 0u);
        EXPECT_LE(stats.m_uiPeakQueuedBytes, limits.m_uiMaxSendQueueBytes);
        // A reliable packet goes even when it alone is over the bound; an unreliable one
        // queued behind it cannot.
        send(true, 6000);
        EXPECT_GT(system.GetSendStats().m_uiQueuedBytes, limits.m_uiMaxSendQueueBytes);
        uint64_t ullDropped = system.GetSendStats().m_ullDropped;
        send(false, 100);
        EXPECT_EQ(system.GetSendStats().m_ullDropped, ullDropped + 1);
        send(true, 20);
    }
    // Sorts received packets by ENet's reliable flag, since both kinds go on channel 0.
    auto isReliable = [&](size_t i) { return (client.m_ReceivedHow[i].second & ENET_PACKET_FLAG_RELIABLE) != 0; };
    // Waits until every reliable packet has arrived, counting them by flag.
    ASSERT_TRUE(PumpUntil(
        [&] {
            size_t count = 0;
            for (size_t i = 0; i < client.m_Received.size(); ++i)
                count += isReliable(i);
            return count == reliable.size();
        },
        {&client}, 20s));

    std::vector<std::string> gotReliable, gotUnreliable;
    for (size_t i = 0; i < client.m_Received.size(); ++i)
        (isReliable(i) ? gotReliable : gotUnreliable).push_back(client.m_Received[i]);
    EXPECT_EQ(gotReliable, reliable);
    uint64_t ullDropped = system.GetSendStats().m_ullDropped;
    // Received plus dropped can be below the number sent, because unreliable packets may also be
    // lost or still in flight.
    EXPECT_LE(gotUnreliable.size() + ullDropped, unreliable.size());
    EXPECT_GT(gotUnreliable.size(), 0u);
    // The oldest gave way; what came through is what was sent.
    EXPECT_EQ(std::find(gotUnreliable.begin(), gotUnreliable.end(), unreliable[0]), gotUnreliable.end());
    for (const std::string& bytes : gotUnreliable)
        EXPECT_NE(std::find(unreliable.begin(), unreliable.end(), bytes), unreliable.end());

    // One warning for the whole burst, not one per packet.
    EXPECT_EQ(log.Count("unreliable packets dropped"), 1u);
}

TEST_F(ENetSystemTest, ShutdownSendsWhatIsQueued)
{
    // Stalling the thread keeps 20 reliable packets queued when the server is destroyed. Shutdown
    // must still send them, in order.
    StartServer(true);
    CRawClient client;
    ASSERT_NE(ConnectClient(client), nullptr);
    Peer_t pPeer = m_Sink.m_Connects[0];
    std::vector<std::string> sent;
    {
        CScopedLock stall(m_pServer->GetSystem().GetHostLock());
        for (unsigned i = 0; i < 20; ++i) {
            Packet packet(90 + i);
            ASSERT_TRUE(m_pServer->SendPacket(pPeer, &packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
            sent.push_back(Message(PACKET_MAGIC, 90 + i, ""));
        }
    }
    m_pServer.reset();
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Only the client is serviced now, since there is no server left to update.
    while (client.m_Received.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        client.Service();
        usleep(2000);
    }
    EXPECT_EQ(client.m_Received, sent);
}
