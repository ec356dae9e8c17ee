/*
 * Checks two server services through the session fixture: the query snapshot that RefreshQueryInfo
 * builds from the server name, player limit, joined players and rules, and the resource start and
 * stop packets sent to every joined client.
 */
#include "SessionFixture.h"

#include <Engine/Hash.h>
#include <Multiplayer/PacketIds.h>

#include <cstring>

using namespace SessionTest;
using namespace Torvane3D;

namespace
{
    class CWebServices : public CSessionFixture
    {
    };
}

TEST_F(CWebServices, QuerySnapshotFollowsTheServer)
{
    strcpy(m_Server.m_szServerName, "Snapshot");
    m_Server.m_iMaxPlayers = 20;
    m_Server.SetRule("mode", std::string(300, 'm').c_str());
    Join(1, "Alpha");
    Join(2, "Beta");
    // The snapshot is only rebuilt on RefreshQueryInfo, so the name, limit, players and rule are
    // set first.
    m_Server.RefreshQueryInfo();

    const CQueryInfo& info = m_Server.GetQueryHandler().GetInfo();
    EXPECT_STREQ(info.m_szServerName, "Snapshot");
    EXPECT_EQ(info.m_ucMaxPlayers, 20);
    EXPECT_EQ(info.m_ucPlayerCount, 2);
    EXPECT_EQ(info.m_ucGame, 1);
    // The console in slot 255 is not a player.
    ASSERT_EQ(info.m_uiPlayerRecords, 2u);
    EXPECT_EQ(info.m_Players[0].m_ucSlot, 0);
    EXPECT_STREQ(info.m_Players[0].m_szName, "Alpha");
    EXPECT_STREQ(info.m_Players[1].m_szName, "Beta");
    ASSERT_EQ(info.m_uiRuleRecords, m_Server.m_Rules.GetCount());
    EXPECT_STREQ(info.m_Rules[info.m_uiRuleRecords - 1].m_szKey, "mode");
    // The 300-character rule value is cut to 255 characters in the snapshot.
    EXPECT_EQ(strlen(info.m_Rules[info.m_uiRuleRecords - 1].m_szValue), 255u);

    m_Server.GetMachines().Clear(1);
    m_Server.RefreshQueryInfo();
    // The reference from GetInfo stays valid and shows the rebuilt data after one player leaves.
    EXPECT_EQ(info.m_uiPlayerRecords, 1u);
}

TEST_F(CWebServices, ResourceStateGoesToEveryJoinedClient)
{
    Peer_t pA = Join(1, "Alpha");
    Peer_t pB = Join(2, "Beta");
    m_Transport.m_Sent.clear();

    CResourceClientInfo resource;
    resource.m_strName = "race";
    m_Server.SendResourceState(resource, true);
    m_Server.SendResourceState(resource, false);
    for (Peer_t pPeer : {pA, pB}) {
        EXPECT_EQ(m_Transport.IdsTo(pPeer), (std::vector<uint32_t>{PACKET_RESOURCE_INFO, PACKET_RESOURCE_STOPPED}));
    }
    const tSent& info = m_Transport.m_Sent[0];
    // The name follows a length byte of 4, with zero bytes around it; the start packet is reliable
    // and uses channel 0.
    EXPECT_EQ(info.m_Payload, (std::vector<uint8_t>{1, 0, 0, 0, 4, 'r', 'a', 'c', 'e', 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(info.m_Flags & PACKET_FLAG_RELIABLE);
    EXPECT_EQ(info.m_ucChannel, 0);
    // The stop packet carries only the CRC32Name key of the resource name, in host byte order.
    uint32_t uiKey = CRC32Name("race", true);
    EXPECT_EQ(m_Transport.m_Sent.back().m_Payload,
        std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&uiKey), reinterpret_cast<uint8_t*>(&uiKey) + 4));
}
