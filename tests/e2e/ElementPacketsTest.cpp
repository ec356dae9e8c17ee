// Element packets from real clients reach the element manager through the server's dispatch:
// well-formed and hostile ones alike leave the server running and the sessions working.
#include "ElementBot.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    const char* const HOST = "127.0.0.1";

    class ElementPacketsTest : public ::testing::Test
    {
    protected:
        bool Launch()
        {
            m_usPort = FindFreePort();
            m_Root.Write("server.xml",
                "<server>\n"
                "  <servername>Element packets</servername>\n"
                "  <port>" + std::to_string(m_usPort) + "</port>\n"
                "  <bindip>127.0.0.1</bindip>\n"
                "  <httpserver>false</httpserver>\n"
                "  <httpport>" + std::to_string(m_usPort) + "</httpport>\n"
                "  <maxjoinsperaddress>1000</maxjoinsperaddress>\n"
                "  <syncmethod>replay</syncmethod>\n"
                "  <synclocalentities>true</synclocalentities>\n"
                "  <streaminterval>500</streaminterval>\n"
                "  <game>gta:iii</game>\n"
                "</server>\n");
            if (!m_Server.Start({}))
                return false;
            return m_Server.WaitForOutput("Server is now listening on port", 20s);
        }

        std::unique_ptr<CTestClient> Joined(const std::string& name)
        {
            auto pClient = std::make_unique<CTestClient>();
            CJoinOptions options;
            options.strName = name;
            EXPECT_TRUE(pClient->Join(HOST, m_usPort, options)) << m_Server.Output();
            EXPECT_TRUE(pClient->Ready()) << m_Server.Output();
            return pClient;
        }

        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
        unsigned short m_usPort = 0;
    };

    std::vector<uint8_t> Bytes(std::initializer_list<int> values)
    {
        std::vector<uint8_t> out;
        for (int v : values)
            out.push_back(static_cast<uint8_t>(v));
        return out;
    }
}

TEST_F(ElementPacketsTest, HostileElementPacketsLeaveTheServerRunning)
{
    ASSERT_TRUE(Launch()) << m_Server.Output();
    auto pA = Joined("Alpha");
    auto pB = Joined("Beta");

    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packets = {
        {4, {}},                                                  // sync without a count
        {4, Bytes({0xFF, 0xFF, 0x07, 0x00})},                     // record size below 8
        {4, Bytes({0x01, 0x00, 0xFF, 0xFF, 1, 0, 0, 0, 1, 0, 0, 0})}, // record longer than the packet
        {4, Bytes({0x01, 0x00, 0x0C, 0x00, 6, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9, 9})}, // unknown element
        {12, Bytes({0xFF, 0xFF, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})}, // delete report, short
        {31, Bytes({1, 0})},                                      // syncer request, short
        {31, Bytes({1, 0, 0, 0})},                                // syncer request, no such element
        {33, {}},                                                 // streaming off (byte missing)
        {33, Bytes({1})},                                         // streaming on
    };
    for (const auto& [id, payload] : packets)
        ASSERT_TRUE(pA->SendPacket(id, payload, id == 4 ? 1 : 0));

    // The session goes on: a chat line from the same client still reaches the other one.
    ASSERT_TRUE(pA->SendChat("still here"));
    ASSERT_TRUE(pB->WaitFor([&] { return pB->GetChatCount() >= 1; }, 5000)) << m_Server.Output();
    // Stream passes run over the joined clients meanwhile (every 500 ms).
    pA->WaitFor([] { return false; }, 700);
    EXPECT_EQ(m_Server.Wait(0ms), -1) << "the server ended\n" << m_Server.Output();
    ASSERT_TRUE(pB->SendChat("and you"));
    EXPECT_TRUE(pA->WaitFor([&] { return pA->GetChatCount() >= 2; }, 5000)) << m_Server.Output();
}

// The sync method as owners write it: replay. Clients learn method 2, and a sync record from
// an element's syncer is applied as it arrives (there is no interval pass): a vehicle request
// next to where the synced ped now stands is refused, one at its old place granted.
TEST_F(ElementPacketsTest, ReplaySyncIsTakenFromTheSyncerAsItArrives)
{
    ASSERT_TRUE(Launch()) << m_Server.Output();
    EXPECT_EQ(m_Server.Output().find("Invalid syncmethod"), std::string::npos) << m_Server.Output();
    CElementTracker tracker(false);
    auto pBot = std::make_unique<CTestClient>();
    tracker.Attach(*pBot);
    CJoinOptions options;
    options.strName = "Replaying";
    ASSERT_TRUE(pBot->Join(HOST, m_usPort, options)) << m_Server.Output();
    ASSERT_TRUE(pBot->Ready()) << m_Server.Output();
    EXPECT_EQ(tracker.GetSyncMethod(), 2);

    const uint8_t tag[8] = {'r', 'e', 'p', 'l', 'a', 'y', '!', '!'};
    uint32_t uiHandle = 0;
    // The answer to a local request: the new id, -1 when refused, -2 when none came.
    auto request = [&](const CBotElement& e) {
        uint32_t uiAsked = ++uiHandle;
        EXPECT_TRUE(tracker.RequestLocal(*pBot, uiAsked, tag, e));
        int32_t iId = -2;
        pBot->WaitFor(
            [&] {
                for (const CLocalResult& r : tracker.GetResults())
                    if (r.uiHandle == uiAsked)
                        iId = r.iId;
                return iId != -2;
            },
            5000);
        return iId;
    };
    // Without a player element the bot stands in dimension -1.
    CBotElement ped;
    ped.iDimension = -1;
    ped.iType = TYPE_PED;
    ped.iModel = 7;
    ped.SetPosition({0, 0, 0});
    ped.iId = request(ped);
    ASSERT_GT(ped.iId, 0) << m_Server.Output();
    CBotElement vehicle;
    vehicle.iDimension = -1;
    vehicle.iType = TYPE_VEHICLE;
    vehicle.iModel = 90;
    vehicle.ucEntityFlags = 1; // refused next to an entity
    vehicle.SetPosition({0, 0, 0});

    ped.SetPosition({500, 0, 0});
    // The sync travels unreliably: send it again until the ped has left its old place.
    int32_t iGranted = -1;
    for (int i = 0; i < 20 && iGranted == -1; ++i) {
        ASSERT_TRUE(tracker.SendSync(*pBot, {&ped}));
        pBot->WaitFor([] { return false; }, 100);
        iGranted = request(vehicle);
    }
    EXPECT_GT(iGranted, 0) << m_Server.Output();
    vehicle.SetPosition({502, 0, 0});
    EXPECT_EQ(request(vehicle), -1) << m_Server.Output();
    EXPECT_EQ(m_Server.Wait(0ms), -1) << "the server ended\n" << m_Server.Output();
}
