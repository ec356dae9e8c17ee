// A game mode end to end: a Lua resource spawns every joining client, the client gets the
// world state and its player, other clients within reach get the new player, and a syncer's
// records reach the others on channel 1 without coming back to it.
#include "ElementBot.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    const char* const HOST = "127.0.0.1";

    class GameModeTest : public ::testing::Test
    {
    protected:
        bool Launch()
        {
            m_usPort = FindFreePort();
            m_Root.Write("server.xml",
                LoopbackServerXml(m_usPort) +
                "  <maxjoinsperaddress>1000</maxjoinsperaddress>\n"
                "  <streaminterval>500</streaminterval>\n"
                "  <syncinterval>100</syncinterval>\n"
                "  <game>gta:iii</game>\n"
                "  <resources><resource src=\"mode\"/></resources>\n"
                "</server>\n");
            m_Root.Write("resources/mode/meta.xml",
                "<meta><script src=\"main.lua\" type=\"server\" language=\"lua\"/>"
                "<map src=\"place.xml\" type=\"server\"/></meta>");
            m_Root.Write("resources/mode/place.xml",
                "<map><vehicle posX=\"15\" posY=\"20\" posZ=\"3\" angle=\"90\" model=\"90\"/></map>");
            m_Root.Write("resources/mode/main.lua",
                "addEventHandler('OnPlayerJoined', function(event, client)\n"
                "  spawnPlayer(client, Vec3(10, 20, 3), 0, 7)\n"
                "  print('spawned ' .. client.name .. ' as ' .. client.player.id)\n"
                "end)\n");
            if (!m_Server.Start({}))
                return false;
            return m_Server.WaitForOutput("Server is now listening on port", 20s);
        }

        std::unique_ptr<CTestClient> Joined(const std::string& name, CElementTracker& tracker)
        {
            auto pClient = std::make_unique<CTestClient>();
            tracker.Attach(*pClient);
            CJoinOptions options;
            options.strName = name;
            EXPECT_TRUE(pClient->Join(HOST, m_usPort, options)) << m_Server.Output();
            EXPECT_TRUE(pClient->Ready()) << m_Server.Output();
            return pClient;
        }

        // The player element of a client as a tracker knows it (type 94, that syncer), or null.
        static const CBotElement* PlayerOf(const CElementTracker& tracker, int iIndex)
        {
            for (const auto& [id, e] : tracker.GetElements())
                if (e.iType == 94 && e.iSyncer == iIndex)
                    return &e;
            return nullptr;
        }

        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
        unsigned short m_usPort = 0;
    };
}

TEST_F(GameModeTest, JoiningClientsAreSpawnedSeeEachOtherAndSyncIsRelayed)
{
    ASSERT_TRUE(Launch()) << m_Server.Output();
    CElementTracker trackerA(false);
    auto pA = Joined("Alpha", trackerA);
    ASSERT_TRUE(m_Server.WaitForOutput("spawned Alpha as ", 10s)) << m_Server.Output();

    // The world packets in their join order, then the player's create record.
    std::vector<uint32_t> ids = pA->GetPacketIds();
    std::vector<uint32_t> world;
    for (uint32_t id : ids)
        if (id == 130 || id == 103 || id == 104 || id == 109 || id == 110)
            world.push_back(id);
    EXPECT_EQ(world, (std::vector<uint32_t>{130, 103, 104, 109, 110}));
    const CReceivedPacket* pWeather = pA->FindLast(104);
    ASSERT_TRUE(pWeather);
    EXPECT_EQ(pWeather->payload, (std::vector<uint8_t>{1, 0})); // forced, weather 0
    const CReceivedPacket* pDuration = pA->FindLast(130);
    ASSERT_TRUE(pDuration);
    EXPECT_EQ(pDuration->payload, (std::vector<uint8_t>{0xE8, 0x03, 0, 0})); // 1000 ms
    auto itBridge = std::find(ids.begin(), ids.end(), 110u);
    auto itCreate = std::find(ids.begin(), ids.end(), 11u);
    EXPECT_LT(itBridge, itCreate);
    ASSERT_TRUE(pA->WaitFor([&] { return PlayerOf(trackerA, pA->GetIndex()) != nullptr; }, 5000));
    const CBotElement* pPlayerA = PlayerOf(trackerA, pA->GetIndex());
    EXPECT_EQ(pPlayerA->iModel, 7);
    EXPECT_TRUE((pPlayerA->GetPosition() == CBotVector{10, 20, 3}));

    // A second client is spawned at the same place: each gets the other's player.
    CElementTracker trackerB(false);
    auto pB = Joined("Beta", trackerB);
    ASSERT_TRUE(pA->WaitFor([&] { return PlayerOf(trackerA, pB->GetIndex()) != nullptr; }, 10000))
        << m_Server.Output();
    ASSERT_TRUE(pB->WaitFor([&] { return PlayerOf(trackerB, pA->GetIndex()) != nullptr; }, 10000))
        << m_Server.Output();

    // Alpha syncs its player: Beta sees it move, on channel 1; nothing of it comes back.
    CBotElement moved = *PlayerOf(trackerA, pA->GetIndex());
    moved.SetPosition({12, 21, 3});
    size_t fromA = pA->GetPackets().size();
    size_t fromB = pB->GetPackets().size();
    bool bMoved = false;
    for (int i = 0; i < 50 && !bMoved; ++i) {
        ASSERT_TRUE(trackerA.SendSync(*pA, {&moved}));
        bMoved = pB->WaitFor([&] {
            const CBotElement* e = trackerB.Find(moved.iId);
            return e && e->GetPosition() == CBotVector{12, 21, 3};
        }, 200);
    }
    ASSERT_TRUE(bMoved) << m_Server.Output();
    for (size_t i = fromB; i < pB->GetPackets().size(); ++i)
        if (pB->GetPackets()[i].uiId == 4) {
            EXPECT_EQ(pB->GetPackets()[i].ucChannel, 1);
        }
    pA->WaitFor([] { return false; }, 300);
    for (size_t i = fromA; i < pA->GetPackets().size(); ++i) {
        const CReceivedPacket& packet = pA->GetPackets()[i];
        if (packet.uiId != 4)
            continue;
        // No record of Alpha's own player (its id after the record size and the type).
        const std::vector<uint8_t>& p = packet.payload;
        for (size_t at = 0; at + 12 <= p.size(); ++at) {
            int32_t iType, iId;
            memcpy(&iType, &p[at + 4], 4);
            memcpy(&iId, &p[at + 8], 4);
            EXPECT_FALSE(iType == 94 && iId == moved.iId) << "echoed at " << at;
        }
    }
    EXPECT_EQ(m_Server.Wait(0ms), -1) << m_Server.Output();
}

TEST_F(GameModeTest, MapElementsReachClientsAndGoWithTheirResource)
{
    ASSERT_TRUE(Launch()) << m_Server.Output();
    CElementTracker tracker(false);
    auto pA = Joined("Alpha", tracker);
    auto vehicle = [&]() -> const CBotElement* {
        for (const auto& [id, e] : tracker.GetElements())
            if (e.iType == 142)
                return &e;
        return nullptr;
    };
    ASSERT_TRUE(pA->WaitFor([&] { return vehicle() != nullptr; }, 10000)) << m_Server.Output();
    EXPECT_EQ(vehicle()->iModel, 90);
    EXPECT_TRUE((vehicle()->GetPosition() == CBotVector{15, 20, 3}));
    ASSERT_TRUE(m_Server.WriteLine("stop mode"));
    ASSERT_TRUE(m_Server.WaitForOutput("Stopped resource mode", 10s)) << m_Server.Output();
    EXPECT_TRUE(pA->WaitFor([&] { return vehicle() == nullptr; }, 10000)) << m_Server.Output();
}
