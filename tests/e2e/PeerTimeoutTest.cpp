// `peertimeout` in the real server: a player whose game stops answering (no disconnect, no
// quit packet) is dropped once the configured time has passed, never before, and its
// departure runs as any other: "OnPlayerQuit" with reason 0 and packet 21 to the others.
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    const char* const HOST = "127.0.0.1";
    // Well above the 8000 ms default, so a server that ignored the key would drop the client
    // early: the transport notices a time-out up to a few seconds after it is due.
    constexpr unsigned PEER_TIMEOUT_MS = 20000;
    constexpr unsigned DEFAULT_PEER_TIMEOUT_MS = 8000;

    class PeerTimeoutTest : public ::testing::Test
    {
    protected:
        bool Launch()
        {
            m_usPort = FindFreePort();
            m_Root.Write("server.xml",
                LoopbackServerXml(m_usPort) +
                "  <peertimeout>" + std::to_string(PEER_TIMEOUT_MS) + "</peertimeout>\n"
                "  <resources><resource src=\"watch\"/></resources>\n"
                "</server>\n");
            m_Root.Write("resources/watch/meta.xml",
                "<meta><script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>");
            m_Root.Write("resources/watch/main.lua",
                "addEventHandler('OnPlayerQuit', function(event, client, reason)\n"
                "  print('QUIT ' .. client.name .. ' reason ' .. reason)\n"
                "end)\n");
            return m_Server.Start({}) && m_Server.WaitForOutput("Server is now listening on port", 20s);
        }

        std::unique_ptr<CTestClient> Joined(const std::string& name)
        {
            auto pClient = std::make_unique<CTestClient>();
            CJoinOptions options;
            options.strName = name;
            EXPECT_TRUE(pClient->Join(HOST, m_usPort, options)) << name << "\n" << m_Server.Output();
            EXPECT_TRUE(pClient->Ready()) << name << "\n" << m_Server.Output();
            return pClient;
        }

        bool HasOutput(const std::string& text) { return m_Server.Output().find(text) != std::string::npos; }

        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
        unsigned short m_usPort = 0;
    };
}

TEST_F(PeerTimeoutTest, ASilentClientIsDroppedAfterTheConfiguredTime)
{
    ASSERT_TRUE(Launch()) << m_Server.Output();
    auto pSteady = Joined("Steady");
    auto pSilent = Joined("Silent");
    ASSERT_FALSE(HasFailure());
    int32_t iSilentIndex = pSilent->GetIndex();
    size_t packetsBefore = pSteady->GetPackets().size();

    uint64_t ullVanished = NowMs();
    pSilent->Vanish();
    // Past the default time-out, and past the few seconds the transport may take to notice
    // it, the silent client is still there: the configured time applies.
    const uint64_t ullStillThere = DEFAULT_PEER_TIMEOUT_MS + 6000;
    pSteady->WaitFor([&] { return NowMs() - ullVanished >= ullStillThere; }, ullStillThere + 1000);
    EXPECT_FALSE(HasOutput("QUIT Silent")) << m_Server.Output();

    // Then it goes, once, with the time-out's reason; the others hear it left.
    ASSERT_TRUE(pSteady->WaitFor([&] { return HasOutput("QUIT Silent reason 0"); }, 60000)) << m_Server.Output();
    ASSERT_TRUE(pSteady->WaitForPacket(ID_CLIENT_LEFT, 20000, packetsBefore)) << m_Server.Output();
    bool bLeft = false;
    for (size_t i = packetsBefore; i < pSteady->GetPackets().size(); ++i) {
        const CReceivedPacket& packet = pSteady->GetPackets()[i];
        if (packet.uiId != ID_CLIENT_LEFT || packet.payload.size() < 6)
            continue;
        uint32_t uiIndex = packet.payload[2] | packet.payload[3] << 8 | packet.payload[4] << 16 |
            static_cast<uint32_t>(packet.payload[5]) << 24;
        bLeft = bLeft || uiIndex == static_cast<uint32_t>(iSilentIndex);
    }
    EXPECT_TRUE(bLeft);
    std::string out = m_Server.Output();
    EXPECT_EQ(out.find("QUIT Silent"), out.rfind("QUIT Silent")) << out;
    // The steady client, serviced all along, stays.
    EXPECT_FALSE(pSteady->IsDisconnected());
    EXPECT_FALSE(HasOutput("QUIT Steady")) << out;

    pSteady->Disconnect();
    ASSERT_TRUE(m_Server.WriteLine("quit"));
    EXPECT_EQ(m_Server.Wait(20s), 0) << m_Server.Output();
}
