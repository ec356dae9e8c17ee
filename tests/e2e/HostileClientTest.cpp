// Hostile clients against the real server binary: a flood of forged-address connection
// attempts while an honest client joins, packets that would amplify into the log, text with
// bidirectional controls, and sessions left behind without a disconnect.
#include "Flood.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    const char* const HOST = "127.0.0.1";

    class HostileClientTest : public ::testing::Test
    {
    protected:
        bool Launch(const std::string& extra = "")
        {
            m_usPort = FindFreePort();
            m_Root.Write("server.xml",
                LoopbackServerXml(m_usPort) +
                "  <httpport>" + std::to_string(m_usPort) + "</httpport>\n"
                "  <maxjoinsperaddress>1000</maxjoinsperaddress>\n" + extra +
                "  <game>gta:iii</game>\n"
                "</server>\n");
            return m_Server.Start({}) && m_Server.WaitForOutput("Server is now listening on port", 20s);
        }

        CJoinOptions Options(const std::string& name)
        {
            CJoinOptions options;
            options.strName = name;
            return options;
        }

        std::unique_ptr<CTestClient> Joined(const std::string& name, unsigned timeoutMs = 5000)
        {
            auto pClient = std::make_unique<CTestClient>();
            EXPECT_TRUE(pClient->Join(HOST, m_usPort, Options(name), timeoutMs)) << name << "\n" << m_Server.Output();
            EXPECT_TRUE(pClient->Ready(timeoutMs)) << name << "\n" << m_Server.Output();
            return pClient;
        }

        // Lines of the server's output that hold the text.
        size_t CountLines(const std::string& text)
        {
            std::string out = m_Server.Output();
            size_t n = 0;
            for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size()))
                ++n;
            return n;
        }

        // Services the clients for a while (they keep their connections alive meanwhile).
        static void Idle(std::initializer_list<CTestClient*> clients, unsigned ms)
        {
            uint64_t until = NowMs() + ms;
            while (NowMs() < until)
                for (CTestClient* pClient : clients)
                    pClient->Service(2);
        }

        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
        unsigned short m_usPort = 0;
    };

#define LAUNCH_SERVER(...)                                                                            \
    do {                                                                                               \
        bool bUp = Launch(__VA_ARGS__);                                                                \
        ASSERT_TRUE(bUp) << m_Server.Output();                                                         \
    } while (0)
}

// Forged connection attempts from hundreds of loopback addresses fill the connection table
// at default settings; an honest client still gets in and plays while the flood goes on.
TEST_F(HostileClientTest, HonestClientJoinsDuringAForgedConnectFlood)
{
    LAUNCH_SERVER();
    std::atomic<bool> bStop{false};
    CFloodOptions flood;
    flood.usPort = m_usPort;
    flood.uiRate = 2000;
    flood.uiDurationMs = 120000; // stopped below; bounded in any case
    flood.uiSources = 512;
    flood.pStop = &bStop;
    CFloodResult result;
    std::thread flooder([&] { result = FloodConnects(flood); });

    // The table is full once the guard starts evicting (reported once per interval).
    bool bFull = m_Server.WaitForOutput("evicted to make room", 60s);
    std::unique_ptr<CTestClient> pHonest;
    if (bFull)
        pHonest = Joined("Honest", 20000);
    bool bChat = pHonest && pHonest->IsJoined() && pHonest->SendChat("still playing") &&
        pHonest->WaitFor([&] { return pHonest->GetChatCount() == 1; }, 20000);
    bStop = true;
    flooder.join();
    ASSERT_GT(result.uiSources, 256u) << "could not bind the loopback source addresses";
    ASSERT_TRUE(bFull) << m_Server.Output();
    EXPECT_TRUE(bChat) << m_Server.Output();
    EXPECT_FALSE(m_Server.Output().find("Honest: still playing") == std::string::npos);
}

// A connection that completes ENet's connect but never sends the game handshake is dropped
// after the handshake deadline.
TEST_F(HostileClientTest, ConnectionWithoutHandshakeIsDropped)
{
    LAUNCH_SERVER("  <handshaketimeout>1000</handshaketimeout>\n");
    CTestClient idle;
    ASSERT_TRUE(idle.Connect(HOST, m_usPort));
    EXPECT_TRUE(idle.WaitForDisconnect(30000));
    // A prompt client is not affected.
    auto pPrompt = Joined("Prompt");
    Idle({pPrompt.get()}, 2500);
    EXPECT_FALSE(pPrompt->IsDisconnected());
}

// A network event of 97 bytes nested 40 arrays deep writes one line; a flood of them is cut to
// the client's log budget, summarised, and kicked when it goes on.
TEST_F(HostileClientTest, HostilePacketsCannotFloodTheLog)
{
    LAUNCH_SERVER("  <floodkick>3</floodkick>\n");
    const std::string failed = "Failed to read network arguments for network event hostile.";
    std::vector<uint8_t> hostile = NestedArrayEvent("hostile", 40);

    auto pBurst = Joined("Burst");
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(pBurst->SendPacket(ID_NETWORK_EVENT, hostile));
    ASSERT_TRUE(pBurst->SendChat("marker"));
    ASSERT_TRUE(pBurst->WaitFor([&] { return pBurst->GetChatCount() == 1; }, 10000));
    pBurst->Disconnect();
    ASSERT_TRUE(m_Server.WaitForOutput("further lines from client Burst suppressed", 10s)) << m_Server.Output();
    size_t lines = CountLines(failed);
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 60u) << "at most the burst and what refilled meanwhile";
    EXPECT_EQ(CountLines("CArgument::Create"), 0u) << "the readers' own lines never reach the log";

    // A client that keeps it up is kicked.
    auto pFlooder = Joined("Flooder");
    uint64_t deadline = NowMs() + 60000;
    while (!pFlooder->IsDisconnected() && NowMs() < deadline) {
        pFlooder->SendPacket(ID_NETWORK_EVENT, hostile);
        pFlooder->Service(5);
    }
    ASSERT_TRUE(pFlooder->IsDisconnected());
    EXPECT_EQ(pFlooder->GetDisconnectReason(), 13u);
    EXPECT_TRUE(m_Server.WaitForOutput("Client Flooder kicked: flooding went on", 10s));
}

// Bidirectional controls reach the log escaped and are refused in nicknames.
TEST_F(HostileClientTest, BidirectionalControlsAreEscapedAndRefused)
{
    LAUNCH_SERVER();
    const std::string rlo = "\xE2\x80\xAE";
    CTestClient evil;
    ASSERT_TRUE(evil.Connect(HOST, m_usPort));
    ASSERT_TRUE(evil.SendHandshake(Options("evil" + rlo + "name")));
    ASSERT_TRUE(evil.WaitForDisconnect(10000));
    EXPECT_EQ(evil.GetDisconnectReason(), 9u);
    EXPECT_TRUE(m_Server.WaitForOutput("CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]", 10s));

    auto pA = Joined("Alpha");
    ASSERT_TRUE(pA->SendChat("txt." + rlo + "exe"));
    ASSERT_TRUE(pA->WaitFor([&] { return pA->GetChatCount() == 1; }, 10000));
    EXPECT_TRUE(m_Server.WaitForOutput("Alpha: txt.\\u202eexe", 10s)) << m_Server.Output();
    EXPECT_EQ(m_Server.Output().find(rlo), std::string::npos);
}

// A client that comes back under its name after vanishing takes over its silent session; a
// live client's name stays taken.
TEST_F(HostileClientTest, SilentSessionGivesWayToTheSameClient)
{
    LAUNCH_SERVER();
    auto pWatcher = Joined("Watcher");
    auto pOld = Joined("Phoenix");
    pOld->Vanish();
    // Long enough for the server to find the old connection silent.
    Idle({pWatcher.get()}, 3000);
    auto pNew = Joined("Phoenix", 10000);
    EXPECT_TRUE(pNew->IsJoined());
    EXPECT_TRUE(m_Server.WaitForOutput("replaces its silent earlier session as Phoenix", 10s));
    EXPECT_TRUE(pWatcher->WaitForPacket(ID_CLIENT_LEFT, 10000));

    // The watcher is alive: a second "Watcher" is refused while the first keeps talking.
    CTestClient copy;
    ASSERT_TRUE(copy.Connect(HOST, m_usPort));
    Idle({pWatcher.get()}, 600);
    ASSERT_TRUE(copy.SendHandshake(Options("Watcher")));
    ASSERT_TRUE(copy.WaitFor([&] { pWatcher->Service(0); return copy.IsDisconnected(); }, 10000));
    EXPECT_EQ(copy.GetDisconnectReason(), 12u);
    EXPECT_FALSE(pWatcher->IsDisconnected());
}

// Clients that have not answered the anticheat request hear no broadcasts; once they do,
// they get the client list as it stands.
TEST_F(HostileClientTest, UnverifiedClientsHearNoBroadcasts)
{
    LAUNCH_SERVER();
    auto pA = Joined("Alpha");
    CJoinOptions waiting = Options("Waiting");
    waiting.bAutoAnswerAnticheat = false;
    CTestClient client;
    ASSERT_TRUE(client.Connect(HOST, m_usPort));
    ASSERT_TRUE(client.SendHandshake(waiting));
    ASSERT_TRUE(client.WaitForPacket(ID_ANTICHEAT, 10000));
    auto pB = Joined("Beta");
    ASSERT_TRUE(pA->SendChat("for verified ears"));
    ASSERT_TRUE(pA->WaitFor([&] { client.Service(0); return pA->GetChatCount() == 1; }, 10000));
    client.WaitFor([] { return false; }, 200);
    EXPECT_EQ(client.CountPackets(ID_CHAT), 0u);
    EXPECT_EQ(client.CountPackets(ID_CLIENT_JOINED), 0u);
    EXPECT_EQ(client.CountPackets(ID_CLIENT_LIST), 0u);

    ASSERT_TRUE(client.SendAnticheatAnswer({}, waiting));
    ASSERT_TRUE(client.WaitForPacket(ID_CLIENT_LIST, 10000));
    CPayloadReader list(client.FindLast(ID_CLIENT_LIST)->payload);
    uint16_t occupied;
    ASSERT_TRUE(list.U16(occupied));
    EXPECT_EQ(occupied, 4); // Alpha, Waiting, Beta and the console
}
