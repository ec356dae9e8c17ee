// The world state on a server with a fake transport: the join sequence, the pending and
// periodic syncs, the sync switches, and the script natives of gta.time and the weather.
#include "ScriptApiSupport.h"
#include "SessionFixture.h"
#include "World.h"

#include <cmath>

using namespace SessionTest;
using namespace ScriptApi;

namespace
{
    class WorldTest : public CSessionFixture
    {
    protected:
        CWorld& World() { return *m_Server.GetWorld(); }
        CScripting& Scripting() { return *m_Server.GetScripting(); }
        // Keeps only packets 103, 104, 109, 110 and 130 sent to one peer from index from on, so
        // other traffic cannot disturb the order checks.
        std::vector<uint32_t> WorldIdsTo(Peer_t pPeer, size_t from = 0)
        {
            std::vector<uint32_t> ids;
            for (size_t i = from; i < m_Transport.m_Sent.size(); ++i) {
                const tSent& s = m_Transport.m_Sent[i];
                if (s.m_pPeer == pPeer && (s.m_uiId == 103 || s.m_uiId == 104 || s.m_uiId == 109 ||
                                              s.m_uiId == 110 || s.m_uiId == 130))
                    ids.push_back(s.m_uiId);
            }
            return ids;
        }
        const tSent* Last(Peer_t pPeer, uint32_t uiId)
        {
            // The last match wins, so this gives the newest packet of that id to the peer, or null
            // when there is none.
            const tSent* pFound = nullptr;
            for (const tSent& s : m_Transport.m_Sent)
                if (s.m_pPeer == pPeer && s.m_uiId == uiId)
                    pFound = &s;
            return pFound;
        }
        // Sets a gta.time property with no machine as the target.
        tResult SetTime(const char* szName, CArgumentArray& value) { return Set(Scripting(), nullptr, szName, value, "gta.time"); }
    };
}

TEST_F(WorldTest, AJoiningClientGetsTheWorldInOrderWithTheWeatherForced)
{
    World().m_ucWeather = 4;
    Peer_t pPeer = Join(0, "Alpha");
    // On join the world packets go out in this fixed order; 104 carries the flag 1 and weather 4
    // even though the weather was set directly on the world.
    EXPECT_EQ(WorldIdsTo(pPeer), (std::vector<uint32_t>{130, 103, 104, 109, 110}));
    EXPECT_EQ(Last(pPeer, 104)->m_Payload, (std::vector<uint8_t>{1, 4}));
    // 130 carries the minute duration in milliseconds, little-endian: 1000 for the default of 1.0
    // seconds.
    EXPECT_EQ(Last(pPeer, 130)->m_Payload, (std::vector<uint8_t>{0xE8, 0x03, 0, 0}));
    EXPECT_EQ(Last(pPeer, 104)->m_ucChannel, 0);
}

TEST_F(WorldTest, ForcedWeatherIsSentNextFrameAndEveryTenSecondsUntilWeatherIsSet)
{
    Peer_t pPeer = Join(0, "Alpha");
    ASSERT_TRUE(Call(Scripting(), "gta", "forceWeather", CArgs().I(4)).m_bOk);
    size_t from = m_Transport.m_Sent.size();
    // forceWeather takes effect on the next Process, not at the call.
    World().Process(0.016, 0);
    EXPECT_EQ(WorldIdsTo(pPeer, from), (std::vector<uint32_t>{104}));
    EXPECT_EQ(Last(pPeer, 104)->m_Payload, (std::vector<uint8_t>{1, 4}));
    from = m_Transport.m_Sent.size();
    // 170 frames of 0.0625 s are 10.625 s, which crosses the ten-second period once and resends
    // 109, 103 and 104.
    for (int i = 0; i < 170; ++i)
        World().Process(0.0625, 0);
    EXPECT_EQ(WorldIdsTo(pPeer, from), (std::vector<uint32_t>{109, 103, 104}));
    EXPECT_EQ(Last(pPeer, 104)->m_Payload, (std::vector<uint8_t>{1, 4}));
    ASSERT_TRUE(Set(Scripting(), nullptr, "weather", CArgs().I(260), "gta").m_bOk);
    World().Process(0.016, 0);
    // Setting weather clears the forced flag; 260 - 256 = 4.
    EXPECT_EQ(Last(pPeer, 104)->m_Payload, (std::vector<uint8_t>{0, 4})); // 260 cut to 8 bits
}

TEST_F(WorldTest, TimeSyncOffSendsNoClockButTimerAndDuration)
{
    m_Server.m_bTimeSync = false;
    Peer_t pPeer = Join(0, "Alpha");
    ASSERT_TRUE(SetTime("hour", CArgs().I(5)).m_bOk);
    for (int i = 0; i < 170; ++i)
        World().Process(0.0625, 0);
    ASSERT_TRUE(SetTime("minuteDuration", CArgs().D(2.0)).m_bOk);
    // 109 comes at join and once in the 10.625 s of frames; 130 comes at join and again when
    // minuteDuration changes, 2.0 s becoming 2000 (0x07D0).
    EXPECT_EQ(m_Transport.Count(pPeer, 103), 0u);
    EXPECT_EQ(m_Transport.Count(pPeer, 109), 2u);
    EXPECT_EQ(m_Transport.Count(pPeer, 130), 2u);
    EXPECT_EQ(Last(pPeer, 130)->m_Payload, (std::vector<uint8_t>{0xD0, 0x07, 0, 0}));
}

TEST_F(WorldTest, TimeNativesSetTheClockAndRefuseBrokenDurations)
{
    Peer_t pPeer = Join(0, "Alpha");
    ASSERT_TRUE(SetTime("hour", CArgs().I(23)).m_bOk);
    // 23:00 plus 125 minutes rolls past midnight to 01:05, which moves the day to 1.
    ASSERT_TRUE(SetTime("minute", CArgs().I(125)).m_bOk);
    EXPECT_EQ(NumberOf(Get(Scripting(), nullptr, "hour", "gta.time")), 1);
    EXPECT_EQ(NumberOf(Get(Scripting(), nullptr, "minute", "gta.time")), 5);
    EXPECT_EQ(NumberOf(Get(Scripting(), nullptr, "day", "gta.time")), 1);
    ASSERT_TRUE(SetTime("second", CArgs().D(90)).m_bOk);
    // 90 seconds carry one minute, leaving second 30 and minute 6.
    EXPECT_EQ(NumberOf(Get(Scripting(), nullptr, "second", "gta.time")), 30);
    size_t from = m_Transport.m_Sent.size();
    // A Process with zero elapsed time sends the pending clock once; its first two bytes are hour
    // 1 and minute 6.
    World().Process(0.0, 0);
    EXPECT_EQ(WorldIdsTo(pPeer, from), (std::vector<uint32_t>{103}));
    EXPECT_EQ(Last(pPeer, 103)->m_Payload, (std::vector<uint8_t>{1, 6, 0xF4, 0x01}));

    // Zero, negative, NaN and 1e12 each fail with the same message, and the duration stays at 1.0.
    for (double d : {0.0, -2.0, std::nan(""), 1e12}) {
        tResult result = SetTime("minuteDuration", CArgs().D(d));
        EXPECT_FALSE(result.m_bOk) << d;
        EXPECT_EQ(result.m_strError, "The minute duration must be a positive number of seconds below 2147483");
    }
    EXPECT_EQ(NumberOf(Get(Scripting(), nullptr, "minuteDuration", "gta.time")), 1.0);
}

TEST_F(WorldTest, BridgeReachesGTAIIIClientsAndTheTimerFollowsRealTime)
{
    Peer_t pPeer = Join(0, "Alpha");
    World().Process(0.0, 1000);
    int64_t llStart = World().m_llTimer;
    World().Process(0.0, 0xFFFFFFF0u);
    World().Process(0.0, 0x10u); // the 32-bit clock wraps
    // From 1000 to 0xFFFFFFF0 adds 0xFFFFFFF0 - 1000; the step across the wrap to 0x10 adds 0x10 +
    // 0x10 = 0x20 ticks more.
    EXPECT_EQ(World().m_llTimer - llStart, static_cast<int64_t>(0xFFFFFFF0u - 1000u) + 0x20);
    World().m_llTimer = 0;
    ASSERT_TRUE(Set(Scripting(), nullptr, "ssvBridgeEnabled", CArgs().B(true), "gta").m_bOk);
    EXPECT_EQ(World().m_llBridge, 1);
    EXPECT_TRUE(Get(Scripting(), nullptr, "ssvBridgeEnabled", "gta").Boolean());
    // One 110 was sent at join and one for enabling the bridge.
    EXPECT_EQ(m_Transport.Count(pPeer, 110), 2u);
    ClientOf(pPeer)->SetGame(2);
    ASSERT_TRUE(Set(Scripting(), nullptr, "ssvBridgeEnabled", CArgs().B(false), "gta").m_bOk);
    // After the client reports game 2, disabling the bridge is not sent to it.
    EXPECT_EQ(m_Transport.Count(pPeer, 110), 2u);
}

TEST_F(WorldTest, CameraInteriorTrainersAndFade)
{
    Peer_t pPeer = Join(0, "Alpha");
    CNetMachine* pClient = ClientOf(pPeer);
    ASSERT_TRUE(Set(Scripting(), pClient, "cameraInterior", CArgs().I(3)).m_bOk);
    ASSERT_TRUE(Set(Scripting(), pClient, "cameraInterior", CArgs().I(3)).m_bOk);
    // Setting the same interior twice still sends 151 twice; no change check is made.
    EXPECT_EQ(m_Transport.Count(pPeer, 151), 2u);
    EXPECT_EQ(NumberOf(Get(Scripting(), pClient, "cameraInterior")), 3);
    ASSERT_TRUE(Set(Scripting(), pClient, "trainers", CArgs().B(true)).m_bOk);
    EXPECT_EQ(m_Transport.Count(pPeer, 153), 0u);
    ASSERT_TRUE(Set(Scripting(), pClient, "trainers", CArgs().B(false)).m_bOk);
    // Setting trainers to true sends no 153 here; setting false sends one with a single 0 byte.
    EXPECT_EQ(Last(pPeer, 153)->m_Payload, (std::vector<uint8_t>{0}));

    ASSERT_TRUE(Call(Scripting(), "gta", "fadeCamera", CArgs().O(pClient).B(true)).m_bOk);
    // With no number passed, the float after the leading byte is 1.0f (0x3F800000, little-endian).
    EXPECT_EQ(Last(pPeer, 108)->m_Payload, (std::vector<uint8_t>{1, 0, 0, 0x80, 0x3F}));
    ASSERT_TRUE(Call(Scripting(), "gta", "fadeCamera", CArgs().O(pClient).B(false).D(2.0).I(0x11223344)).m_bOk);
    // With 2.0 and 0x11223344 the payload holds 2.0f (0x40000000) and then the integer, both
    // little-endian.
    EXPECT_EQ(Last(pPeer, 108)->m_Payload, (std::vector<uint8_t>{2, 0, 0, 0, 0x40, 0x44, 0x33, 0x22, 0x11}));
}
