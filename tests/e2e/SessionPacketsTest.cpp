// GTA IV session play through a real server: session data and info pass between verified
// clients only when well formed, session requests and the game's network events reach a Lua
// resource, and the resource's session functions reach the clients.
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    const char* const HOST = "127.0.0.1";

    // The script logs every session request and prevents the one for episode 2. It logs each
    // network event with both data fields. Its commands call the gta session functions; quick and
    // badjoin wrap the call in pcall and print whether it succeeded, so a failing call shows up as
    // "false" in the output instead of aborting the handler.
    const char* const SCRIPT = R"(
addEventHandler("OnRequestSession", function(event, client, episode)
    print("session request " .. client.name .. " " .. episode)
    if episode == 2 then event:preventDefault() end
end)
addEventHandler("OnAddIVNetworkEvent", function(event, client, index, name, data1, data2)
    print("iv event " .. client.name .. " " .. index .. " " .. name .. " " .. tostring(data1) .. " " .. tostring(data2))
end)
addCommandHandler("host", function(command, arguments, client) gta.hostSession(client, 4, 1) end)
addCommandHandler("quick", function(command, arguments, client)
    local ok, message = pcall(gta.quickMatch, client, 6, 2)
    print("quick " .. tostring(ok) .. " " .. tostring(message))
end)
addCommandHandler("join", function(command, arguments, client)
    gta.joinSession(client, getClient(tonumber(arguments)))
end)
addCommandHandler("badjoin", function(command, arguments, client)
    local ok, message = pcall(gta.joinSession, client, 5)
    print("badjoin " .. tostring(ok) .. " " .. tostring(message))
end)
)";

    class SessionPacketsTest : public ::testing::Test
    {
    protected:
        // Writes server.xml and the resource, starts the server with console input and waits for
        // the listening line. m_ucGame is derived here so that clients announce the game the
        // server was configured for.
        bool Launch(const char* szGame = "gta:iv")
        {
            m_usPort = FindFreePort();
            // The join limit per address is raised because every test client connects from
            // loopback.
            m_Root.Write("server.xml",
                LoopbackServerXml(m_usPort) +
                "  <maxjoinsperaddress>1000</maxjoinsperaddress>\n"
                "  <game>" + szGame + "</game>\n"
                "  <iv_episode>3</iv_episode>\n"
                "  <iv_gamemode>-1</iv_gamemode>\n"
                "  <resources><resource src=\"sessions\"/></resources>\n"
                "</server>\n");
            m_Root.Write("resources/sessions/meta.xml",
                "<meta><script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>");
            m_Root.Write("resources/sessions/main.lua", SCRIPT);
            // 5 for GTA IV and 1 otherwise. Joined and Unverified copy it into the handshake, so a
            // mismatch would get the clients refused.
            m_ucGame = std::string(szGame) == "gta:iv" ? 5 : 1;
            if (!m_Server.Start({}))
                return false;
            return m_Server.WaitForOutput("Server is now listening on port", 20s);
        }

        // Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
        // returning void. A failed join is recorded and the client is still returned.
        std::unique_ptr<CTestClient> Joined(const std::string& name)
        {
            auto pClient = std::make_unique<CTestClient>();
            CJoinOptions options;
            options.strName = name;
            options.ucGame = m_ucGame;
            EXPECT_TRUE(pClient->Join(HOST, m_usPort, options)) << m_Server.Output();
            EXPECT_TRUE(pClient->Ready()) << m_Server.Output();
            return pClient;
        }

        // Accepted but never answering the anticheat request: not verified.
        std::unique_ptr<CTestClient> Unverified(const std::string& name)
        {
            // Stops after ID_CONNECT_ACCEPTED without answering the anticheat request and without
            // calling Ready, so this client stays unverified for the rest of the test.
            auto pClient = std::make_unique<CTestClient>();
            CJoinOptions options;
            options.strName = name;
            options.ucGame = m_ucGame;
            options.bAutoAnswerAnticheat = false;
            EXPECT_TRUE(pClient->Connect(HOST, m_usPort));
            EXPECT_TRUE(pClient->SendHandshake(options));
            EXPECT_TRUE(pClient->WaitForPacket(ID_CONNECT_ACCEPTED, 5000)) << m_Server.Output();
            return pClient;
        }

        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
        unsigned short m_usPort = 0;
        uint8_t m_ucGame = 5;
    };

    // Layout is the target index, then the declared length, then the raw bytes. The declared
    // length is written independently of data so tests can make them disagree; for example, 4 with
    // three bytes is short.
    std::vector<uint8_t> SessionData(uint16_t usTarget, uint16_t usLength, std::vector<uint8_t> data)
    {
        CPayloadWriter writer;
        writer.U16(usTarget).U16(usLength).Bytes(data.data(), data.size());
        return writer.Data();
    }

    // Packets with the id that arrived at index from or later.
    std::vector<const CReceivedPacket*> Received(const CTestClient& client, uint32_t uiId, size_t from = 0)
    {
        // Starting at from skips packets that arrived during the joins.
        std::vector<const CReceivedPacket*> found;
        for (size_t i = from; i < client.GetPackets().size(); ++i)
            if (client.GetPackets()[i].uiId == uiId)
                found.push_back(&client.GetPackets()[i]);
        return found;
    }
}

TEST_F(SessionPacketsTest, SessionDataPassesOnlyWhenWellFormedAndBetweenVerifiedClients)
{
    ASSERT_TRUE(Launch()) << m_Server.Output();
    auto pA = Joined("Alpha");
    auto pB = Joined("Beta");
    auto pC = Unverified("Gamma");
    // Indices are narrowed to 16 bits because the session packets carry them as U16.
    uint16_t usA = static_cast<uint16_t>(pA->GetIndex()), usB = static_cast<uint16_t>(pB->GetIndex());
    uint16_t usC = static_cast<uint16_t>(pC->GetIndex());
    // Snapshots are taken after all three joins, so only traffic caused by the sends below is
    // counted.
    size_t fromB = pB->GetPackets().size(), fromA = pA->GetPackets().size();

    // The only well-formed data packet besides the marker. B must receive it with the target
    // replaced by A's index.
    ASSERT_TRUE(pA->SendPacket(133, SessionData(usB, 3, {1, 2, 3})));
    CPayloadWriter tagged;
    // Packet 143 has a 16-bit field before the target. The relay keeps 0x1234 and swaps only the
    // target for the sender.
    tagged.U16(0x1234).U16(usB).U16(2).U8(9).U8(8);
    ASSERT_TRUE(pA->SendPacket(143, tagged.Data()));
    // None of these reaches anyone.
    ASSERT_TRUE(pA->SendPacket(133, SessionData(usB, 4, {1, 2, 3})));    // short
    ASSERT_TRUE(pA->SendPacket(133, SessionData(usB, 2, {1, 2, 3})));    // over-long
    ASSERT_TRUE(pA->SendPacket(133, SessionData(255, 3, {1, 2, 3})));    // the console
    ASSERT_TRUE(pA->SendPacket(133, SessionData(usC, 3, {1, 2, 3})));    // not verified
    ASSERT_TRUE(pC->SendPacket(133, SessionData(usA, 3, {7, 7, 7})));    // from one not verified
    ASSERT_TRUE(pC->SendPacket(133, SessionData(usB, 3, {7, 7, 7})));
    // A marker behind them.
    ASSERT_TRUE(pA->SendPacket(133, SessionData(usB, 1, {0xAA})));

    // Two 133 packets are expected, the first send and the marker. The six invalid ones must not
    // add a third.
    ASSERT_TRUE(pB->WaitFor([&] { return Received(*pB, 133, fromB).size() >= 2; }, 5000)) << m_Server.Output();
    // Not asserted here; the size check on tags below reports a missing packet.
    pB->WaitFor([&] { return Received(*pB, 143, fromB).size() >= 1; }, 5000);
    // A predicate that is never true simply services B for 300 ms.
    pB->WaitFor([] { return false; }, 300); // anything sent in error would have come by now
    // Unsequenced: the order of arrival is not fixed.
    std::vector<std::vector<uint8_t>> payloads;
    for (const CReceivedPacket* p : Received(*pB, 133, fromB)) {
        // Relayed session data arrives on channel 2.
        EXPECT_EQ(p->ucChannel, 2);
        payloads.push_back(p->payload);
    }
    // Both lists are sorted, so the comparison ignores arrival order while still demanding exactly
    // these two payloads.
    std::sort(payloads.begin(), payloads.end());
    std::vector<std::vector<uint8_t>> expectedData = {SessionData(usA, 1, {0xAA}), SessionData(usA, 3, {1, 2, 3})};
    std::sort(expectedData.begin(), expectedData.end());
    EXPECT_EQ(payloads, expectedData);
    auto tags = Received(*pB, 143, fromB);
    ASSERT_EQ(tags.size(), 1u);
    CPayloadWriter expected;
    expected.U16(0x1234).U16(usA).U16(2).U8(9).U8(8);
    EXPECT_EQ(tags[0]->payload, expected.Data());
    // Service(0) polls once, so anything already sent to A or C is collected before checking that
    // neither got session data.
    pA->Service(0);
    EXPECT_TRUE(Received(*pA, 133, fromA).empty());
    pC->Service(0);
    // Counted from index 0, since C may not have received this kind of packet at any time.
    EXPECT_TRUE(Received(*pC, 133).empty());
}

TEST_F(SessionPacketsTest, SessionInfoIsKeptWholeAndAnsweredOnQuery)
{
    ASSERT_TRUE(Launch()) << m_Server.Output();
    auto pA = Joined("Alpha");
    auto pB = Joined("Beta");
    uint16_t usA = static_cast<uint16_t>(pA->GetIndex());
    // Sends a 141 query from B and returns the first 142 answer after it. On timeout it returns
    // {0xEE}, which no expected answer equals.
    auto query = [&](uint16_t usTarget) -> std::vector<uint8_t> {
        size_t from = pB->GetPackets().size();
        CPayloadWriter writer;
        writer.U16(usTarget);
        EXPECT_TRUE(pB->SendPacket(141, writer.Data()));
        if (!pB->WaitForPacket(142, 5000, from))
            return {0xEE};
        return Received(*pB, 142, from)[0]->payload;
    };
    // Info packet 140 here is 1, 2, "hi", whose second byte matches the two bytes that follow.
    ASSERT_TRUE(pA->SendPacket(140, std::vector<uint8_t>{1, 2, 'h', 'i'}));
    // Declares 5 bytes but carries 3, so it is rejected entirely and the earlier info is still
    // what a query returns.
    ASSERT_TRUE(pA->SendPacket(140, std::vector<uint8_t>{1, 5, 'c', 'u', 't'})); // short: dropped whole
    std::vector<uint8_t> answer = query(usA);
    CPayloadWriter expected;
    // The answer is the queried index followed by the stored info bytes unchanged.
    expected.U16(usA).U8(1).U8(2).U8('h').U8('i');
    EXPECT_EQ(answer, expected.Data());
    // A free slot gets no answer; the next query is answered and nothing came in between.
    size_t from = pB->GetPackets().size();
    CPayloadWriter freeSlot;
    freeSlot.U16(200);
    ASSERT_TRUE(pB->SendPacket(141, freeSlot.Data()));
    // A single 0 clears the info, so the answer below is just the index and 0.
    ASSERT_TRUE(pA->SendPacket(140, std::vector<uint8_t>{0}));
    answer = query(usA);
    // from was taken before the free-slot query. Exactly one 142 therefore shows that slot 200 got
    // no answer while the later query did.
    EXPECT_EQ(Received(*pB, 142, from).size(), 1u);
    CPayloadWriter cleared;
    cleared.U16(usA).U8(0);
    EXPECT_EQ(answer, cleared.Data());
}

TEST_F(SessionPacketsTest, SessionRequestsAndNetworkEventsReachTheResource)
{
    ASSERT_TRUE(Launch()) << m_Server.Output();
    auto pA = Joined("Alpha");
    size_t from = pA->GetPackets().size();
    // Packet 139 carries the requested episode as one byte.
    ASSERT_TRUE(pA->SendPacket(139, std::vector<uint8_t>{2})); // prevented by the script
    ASSERT_TRUE(m_Server.WaitForOutput("session request Alpha 2", 10s)) << m_Server.Output();
    ASSERT_TRUE(pA->SendPacket(139, std::vector<uint8_t>{1}));
    ASSERT_TRUE(m_Server.WaitForOutput("session request Alpha 1", 10s)) << m_Server.Output();
    // This answer comes from the episode 1 request, the only one the script let through.
    ASSERT_TRUE(pA->WaitForPacket(134, 5000, from)) << m_Server.Output();
    auto episodes = Received(*pA, 134, from);
    ASSERT_EQ(episodes.size(), 1u); // the prevented request got none
    // The answer is a 32-bit little-endian value: 3 from iv_episode, not the 1 that was requested.
    EXPECT_EQ(episodes[0]->payload, (std::vector<uint8_t>{3, 0, 0, 0})); // iv_episode wins

    CPayloadWriter bad, good;
    // Event layout is an index byte, then a 16-bit length with that many bytes, twice. Index 27
    // must never reach the script.
    bad.U8(27).U16(0).U16(0);
    // Index 24 with data "ab" and an empty second field, which the script prints as nil.
    good.U8(24).U16(2).Bytes("ab", 2).U16(0);
    ASSERT_TRUE(pA->SendPacket(154, bad.Data()));
    ASSERT_TRUE(pA->SendPacket(154, good.Data()));
    // The event name comes from the server, so this also checks that index 24 maps to that name.
    ASSERT_TRUE(m_Server.WaitForOutput("iv event Alpha 24 PLAYER_TAUNT_EVENT ab nil", 10s)) << m_Server.Output();
    EXPECT_EQ(m_Server.Output().find("iv event Alpha 27"), std::string::npos);
}

TEST_F(SessionPacketsTest, SessionFunctionsOrderClientsIntoSessions)
{
    ASSERT_TRUE(Launch()) << m_Server.Output();
    auto pA = Joined("Alpha");
    auto pB = Joined("Beta");
    size_t fromA = pA->GetPackets().size(), fromB = pB->GetPackets().size();
    // host calls gta.hostSession(client, 4, 1). The 136 packet carries 4 and 1 as 32-bit
    // little-endian integers.
    ASSERT_TRUE(pA->SendCommand("host", ""));
    ASSERT_TRUE(pA->WaitForPacket(136, 5000, fromA)) << m_Server.Output();
    EXPECT_EQ(Received(*pA, 136, fromA)[0]->payload, (std::vector<uint8_t>{4, 0, 0, 0, 1, 0, 0, 0}));
    // The argument is the host's index, which the script turns into a client with getClient.
    ASSERT_TRUE(pB->SendCommand("join", std::to_string(pA->GetIndex())));
    ASSERT_TRUE(pB->WaitForPacket(137, 5000, fromB)) << m_Server.Output();
    CPayloadWriter join;
    // The joiner receives the host's session values 4 and 1, followed by the host's index.
    join.I32(4).I32(1).I32(pA->GetIndex());
    EXPECT_EQ(Received(*pB, 137, fromB)[0]->payload, join.Data());
    ASSERT_TRUE(pB->SendCommand("quick", ""));
    ASSERT_TRUE(pB->WaitForPacket(135, 5000, fromB)) << m_Server.Output();
    // quickMatch(client, 6, 2) reaches the client as 6 and 2 in packet 135.
    EXPECT_EQ(Received(*pB, 135, fromB)[0]->payload, (std::vector<uint8_t>{6, 0, 0, 0, 2, 0, 0, 0}));
    ASSERT_TRUE(pB->SendCommand("badjoin", ""));
    // badjoin passes the number 5 instead of a client, so pcall reports false.
    ASSERT_TRUE(m_Server.WaitForOutput("badjoin false", 10s)) << m_Server.Output();
}

TEST_F(SessionPacketsTest, SessionFunctionsFailOnOtherGames)
{
    // Clients announce game 1 here because Launch derives m_ucGame from the configured game.
    ASSERT_TRUE(Launch("gta:iii")) << m_Server.Output();
    auto pA = Joined("Alpha");
    size_t from = pA->GetPackets().size();
    ASSERT_TRUE(pA->SendCommand("quick", ""));
    ASSERT_TRUE(m_Server.WaitForOutput("quick false", 10s)) << m_Server.Output();
    // The error text returned by pcall, printed after "quick false".
    EXPECT_NE(m_Server.Output().find("GTA IV specific function."), std::string::npos) << m_Server.Output();
    // Polls once, so a 135 packet already sent would be collected before checking that none came.
    pA->Service(0);
    EXPECT_TRUE(Received(*pA, 135, from).empty());
}
