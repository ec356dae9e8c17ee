// GTA IV session packets on a server with a fake transport: session data reaches only a
// verified target with exactly the announced bytes, settings and info are kept per client,
// session requests and network events reach scripts, and the session functions answer.
#include "ScriptApiSupport.h"
#include "SessionFixture.h"

using namespace SessionTest;
using namespace ScriptApi;

namespace
{
    class SessionPacketsTest : public CSessionFixture
    {
    protected:
        void SetUp() override
        {
            CSessionFixture::SetUp();
            // Game 5 is the game these session packets and functions serve; the last test switches
            // to game 1 and every session function is then refused.
            m_Server.m_iGame = 5;
            // Alpha connects with index 0 and Beta with index 1, so target 1 in a packet from
            // Alpha reaches Beta, and the forwarded header carries 0 for Alpha.
            m_pA = JoinIV(0, "Alpha");
            m_pB = JoinIV(1, "Beta");
        }
        // Sends the handshake, then the two packets that finish the join. A peer that only
        // handshakes, like Gamma below, stays unverified and neither sends nor receives session
        // data.
        Peer_t JoinIV(int n, const std::string& name)
        {
            Peer_t pPeer = Connect(n, Handshake(name, 5));
            Deliver(pPeer, 149, CBytes().U32(0).m_Data);
            Deliver(pPeer, 3, {});
            return pPeer;
        }
        CGameClient* Client(Peer_t pPeer) { return static_cast<CGameClient*>(ClientOf(pPeer)); }
        CScripting& Scripting() { return *m_Server.GetScripting(); }
        // The pointers point into the transport's vector, so use them before anything else is
        // sent; a later send may move its storage.
        std::vector<const tSent*> SentSince(size_t from)
        {
            std::vector<const tSent*> sent;
            for (size_t i = from; i < m_Transport.m_Sent.size(); ++i)
                sent.push_back(&m_Transport.m_Sent[i]);
            return sent;
        }
        // With bPrevent true, the handler prevents the event; a prevented session request then
        // answers nothing.
        Strong<CTestFunction> Handle(const char* szEvent, bool bPrevent = false)
        {
            return AddPreventingHandler(Scripting(), szEvent, bPrevent);
        }

        Peer_t m_pA = nullptr, m_pB = nullptr;
    };

    // Builds an optional 0xBEEF tag, then the target index and the announced length as 16-bit
    // fields, then the data bytes. With 5 bytes the data is 0, 7, 14, 21, 28, each value i*7
    // truncated to a byte.
    std::vector<uint8_t> SessionData(bool bTagged, uint16_t usTarget, uint16_t usLength, size_t bytes)
    {
        CBytes b;
        if (bTagged)
            b.U16(0xBEEF);
        // The announced length is written apart from the real byte count, so the tests can build
        // packets where the two disagree.
        b.U16(usTarget).U16(usLength);
        for (size_t i = 0; i < bytes; ++i)
            b.U8(static_cast<uint8_t>(i * 7));
        return b.m_Data;
    }
}

TEST_F(SessionPacketsTest, SessionDataReachesTheTargetWithTheSenderInFront)
{
    for (bool bTagged : {false, true}) {
        SCOPED_TRACE(bTagged);
        // 133 carries the untagged form and 143 the tagged one; the forwarded packet keeps the id
        // it came in with.
        uint32_t uiId = bTagged ? 143 : 133;
        size_t from = m_Transport.m_Sent.size();
        Deliver(m_pA, uiId, SessionData(bTagged, 1, 5, 5));
        auto sent = SentSince(from);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]->m_pPeer, m_pB);
        EXPECT_EQ(sent[0]->m_uiId, uiId);
        EXPECT_EQ(sent[0]->m_ucChannel, 2);
        EXPECT_EQ(sent[0]->m_Flags, PACKET_FLAG_UNSEQUENCED);
        // The sender's index replaces the target's; tag, length and data stay.
        EXPECT_EQ(sent[0]->m_Payload, SessionData(bTagged, 0, 5, 5));
    }
    // The largest block passes whole.
    size_t from = m_Transport.m_Sent.size();
    // Beta addresses Alpha with target 0, and the copy Alpha gets carries 1, Beta's index.
    Deliver(m_pB, 133, SessionData(false, 0, 4096, 4096));
    ASSERT_EQ(SentSince(from).size(), 1u);
    EXPECT_EQ(SentSince(from)[0]->m_Payload, SessionData(false, 1, 4096, 4096));
}

TEST_F(SessionPacketsTest, SessionDataGoesNowhereUnlessWellFormedAndAddressedToAVerifiedClient)
{
    // Gamma only handshakes, so it stays unverified.
    Peer_t pUnverified = Connect(2, Handshake("Gamma", 5));
    size_t sentBefore = m_Transport.m_Sent.size();
    struct
    {
        const char* szCase;
        uint16_t usTarget, usLength;
        size_t bytes;
    } cases[] = {
        {"short", 1, 6, 5},
        {"over-long", 1, 4, 5},
        {"empty", 1, 0, 0},
        {"above 4096", 1, 4097, 4097},
        {"console", 255, 3, 3},
        {"beyond the table", 300, 3, 3},
        {"free slot", 7, 3, 3},
        {"not verified", 2, 3, 3},
    };
    // Each bad case is sent in both forms, and none of them may cause a single outgoing packet.
    for (bool bTagged : {false, true})
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.szCase) + (bTagged ? " tagged" : ""));
            size_t from = m_Transport.m_Sent.size();
            Deliver(m_pA, bTagged ? 143 : 133, SessionData(bTagged, c.usTarget, c.usLength, c.bytes));
            EXPECT_EQ(m_Transport.m_Sent.size(), from);
        }
    // Header fields cut short.
    Deliver(m_pA, 133, CBytes().U16(1).U8(3).m_Data);
    // The tagged form needs six header bytes and gets only four.
    Deliver(m_pA, 143, CBytes().U16(1).U16(1).m_Data);
    // From a client that was never verified.
    Deliver(pUnverified, 133, SessionData(false, 0, 3, 3));
    // sentBefore was taken before the loop, so this checks that nothing at all went out during it.
    EXPECT_EQ(m_Transport.m_Sent.size(), sentBefore);
    // Without native multiplayer nothing passes.
    m_Server.m_bIVNativeMultiplayer = false;
    // This packet is well formed and addressed to verified Beta, yet it still goes nowhere.
    Deliver(m_pA, 133, SessionData(false, 1, 3, 3));
    EXPECT_EQ(m_Transport.m_Sent.size(), sentBefore);
}

TEST_F(SessionPacketsTest, SessionDataNeedsTheSameEpisodeWhenBothReportedOne)
{
    // Counts how many packets one session-data send from Alpha to Beta produces: 1 when it passes,
    // 0 when it is blocked.
    auto delivered = [&] {
        size_t from = m_Transport.m_Sent.size();
        Deliver(m_pA, 133, SessionData(false, 1, 2, 2));
        return m_Transport.m_Sent.size() - from;
    };
    Deliver(m_pA, 152, {1});
    EXPECT_EQ(delivered(), 1u); // the target never reported one
    // Once both clients have reported an episode, the values must match: 2 against 1 blocks the
    // data, and 1 against 1 lets it pass again.
    Deliver(m_pB, 152, {2});
    EXPECT_EQ(delivered(), 0u);
    Deliver(m_pB, 152, {1});
    EXPECT_EQ(delivered(), 1u);
}

TEST_F(SessionPacketsTest, EpisodeReportsAndSettingsAreStoredSignExtended)
{
    CGameClient* pA = Client(m_pA);
    EXPECT_FALSE(pA->IsEpisodeKnown());
    EXPECT_EQ(pA->GetEpisode(), 0);
    EXPECT_EQ(pA->GetSessionGameMode(), -1);
    // An empty report leaves the episode unknown.
    Deliver(m_pA, 152, {});
    EXPECT_FALSE(pA->IsEpisodeKnown());
    // 0xFE is read as a signed byte and stored as -2.
    Deliver(m_pA, 152, {0xFE});
    EXPECT_TRUE(pA->IsEpisodeKnown());
    EXPECT_EQ(pA->GetEpisode(), -2);

    // The second byte sets episode 2 and the third sets the game mode, with 0xF0 read as signed
    // -16; the first byte is not checked here.
    Deliver(m_pA, 138, {9, 2, 0xF0});
    EXPECT_EQ(pA->GetEpisode(), 2);
    EXPECT_EQ(pA->GetSessionGameMode(), -16);
    // A short packet keeps what was stored.
    Deliver(m_pA, 138, {9, 1});
    EXPECT_EQ(pA->GetEpisode(), 2);
    EXPECT_EQ(pA->GetSessionGameMode(), -16);
}

TEST_F(SessionPacketsTest, SessionRequestRaisesItsEventThenAnswersTheEpisodeOrAQuickMatch)
{
    // The handler receives the client as argument 1 and the requested episode, read as a signed
    // byte, as argument 2.
    auto pHandler = Handle("OnRequestSession");
    m_Server.m_iIVEpisode = 3;
    // With game mode -1, the answer is a 134 packet holding the server's episode 3 rather than the
    // requested 1, and the client's stored episode becomes 3.
    m_Server.m_iIVGameMode = -1;
    size_t from = m_Transport.m_Sent.size();
    Deliver(m_pA, 139, {1});
    ASSERT_EQ(pHandler->CallCount(), 1u);
    EXPECT_EQ(ObjectOf(pHandler->LastCall(), 1), ClientOf(m_pA));
    EXPECT_EQ(IntOf(pHandler->LastCall(), 2), 1);
    auto sent = SentSince(from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->m_uiId, 134u);
    EXPECT_EQ(sent[0]->m_Payload, CBytes().U32(3).m_Data);
    EXPECT_EQ(Client(m_pA)->GetEpisode(), 3);
    EXPECT_EQ(Client(m_pA)->GetSessionGameMode(), -1);

    // With a game mode and native multiplayer: a quick match in the requested episode.
    m_Server.m_iIVEpisode = -1;
    m_Server.m_iIVGameMode = 8;
    from = m_Transport.m_Sent.size();
    // 0xFF asks for episode -1. With server episode -1 and game mode 8, the answer is a 135 quick
    // match carrying mode 8 and the requested episode written as 32-bit 0xFFFFFFFF.
    Deliver(m_pA, 139, {0xFF});
    EXPECT_EQ(IntOf(pHandler->LastCall(), 2), -1);
    sent = SentSince(from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->m_uiId, 135u);
    EXPECT_EQ(sent[0]->m_Payload, CBytes().U32(8).U32(0xFFFFFFFF).m_Data);
    EXPECT_EQ(Client(m_pA)->GetSessionGameMode(), 8);

    // Without native multiplayer the game mode is not used.
    m_Server.m_bIVNativeMultiplayer = false;
    from = m_Transport.m_Sent.size();
    // The game mode is still 8, but with native multiplayer off the answer falls back to a 134
    // packet.
    Deliver(m_pA, 139, {2});
    ASSERT_EQ(SentSince(from).size(), 1u);
    EXPECT_EQ(SentSince(from)[0]->m_uiId, 134u);
}

TEST_F(SessionPacketsTest, APreventedOrShortSessionRequestAnswersNothing)
{
    auto pHandler = Handle("OnRequestSession", true);
    size_t from = m_Transport.m_Sent.size();
    Deliver(m_pA, 139, {1});
    EXPECT_EQ(pHandler->CallCount(), 1u);
    // An empty request does not even raise the event.
    Deliver(m_pA, 139, {});
    EXPECT_EQ(pHandler->CallCount(), 1u);
    EXPECT_EQ(m_Transport.m_Sent.size(), from);
    EXPECT_EQ(Client(m_pA)->GetSessionGameMode(), -1);
}

TEST_F(SessionPacketsTest, SessionInfoIsStoredWholeAndAnsweredToQueries)
{
    // Asks for a client's session info as Beta. {0xEE} stands for "no single 142 answer to Beta",
    // since no real answer can be that one byte.
    auto query = [&](uint16_t usTarget) -> std::vector<uint8_t> {
        size_t from = m_Transport.m_Sent.size();
        Deliver(m_pB, 141, CBytes().U16(usTarget).m_Data);
        auto sent = SentSince(from);
        if (sent.size() != 1 || sent[0]->m_pPeer != m_pB || sent[0]->m_uiId != 142)
            return {0xEE};
        return sent[0]->m_Payload;
    };
    // The answer starts with the queried index as two bytes, and a single 0 follows when no info
    // is stored.
    EXPECT_EQ(query(0), (std::vector<uint8_t>{0, 0, 0}));
    // The stored record is the flag byte with bit 0 set, a length byte, then the data, and the
    // answer repeats all of it after the index.
    Deliver(m_pA, 140, {1, 3, 'a', 'b', 'c'});
    EXPECT_EQ(query(0), (std::vector<uint8_t>{0, 0, 1, 3, 'a', 'b', 'c'}));
    // A short packet changes nothing, not even part of the bytes.
    Deliver(m_pA, 140, {1, 4, 'x', 'y', 'z'});
    // This packet has the flag but no length byte, and like the one before it, leaves the stored
    // record untouched.
    Deliver(m_pA, 140, {1});
    EXPECT_EQ(query(0), (std::vector<uint8_t>{0, 0, 1, 3, 'a', 'b', 'c'}));
    // The full 255 bytes.
    std::vector<uint8_t> full = {1, 255};
    // Two header bytes plus 255 data bytes make 257. The answer adds two index bytes, giving 259,
    // and answer[3] is the length byte, 255.
    full.resize(257, 'q');
    Deliver(m_pA, 140, full);
    std::vector<uint8_t> answer = query(0);
    ASSERT_EQ(answer.size(), 4u + 255u);
    EXPECT_EQ(answer[3], 255);
    // Bit 0 clear removes it.
    Deliver(m_pA, 140, {0});
    EXPECT_EQ(query(0), (std::vector<uint8_t>{0, 0, 0}));
    // The console has none; a free slot or an index beyond the table gets no answer.
    EXPECT_EQ(query(255), (std::vector<uint8_t>{255, 0, 0}));
    // Index 9 was never connected and index 256 lies beyond the table, so neither query gets an
    // answer.
    EXPECT_EQ(query(9), (std::vector<uint8_t>{0xEE}));
    EXPECT_EQ(query(256), (std::vector<uint8_t>{0xEE}));

    // With native multiplayer off, info is not stored and queries go unanswered.
    m_Server.m_bIVNativeMultiplayer = false;
    Deliver(m_pA, 140, {1, 1, 'z'});
    EXPECT_FALSE(Client(m_pA)->HasSessionInfo());
    EXPECT_EQ(query(0), (std::vector<uint8_t>{0xEE}));
}

TEST_F(SessionPacketsTest, NetworkEventsReachScriptsWithTheirNameAndData)
{
    auto pHandler = Handle("OnAddIVNetworkEvent");
    size_t from = m_Transport.m_Sent.size();
    // A network event is an event id byte, then two blocks, each with a 16-bit length in front. Id
    // 26 arrives named HOST_VARIABLES_VERIFY_EVENT, and empty blocks arrive as null.
    Deliver(m_pA, 154, CBytes().U8(26).U16(0).U16(0).m_Data);
    ASSERT_EQ(pHandler->CallCount(), 1u);
    const CArgumentArray& call = pHandler->LastCall();
    EXPECT_EQ(ObjectOf(call, 1), ClientOf(m_pA));
    EXPECT_EQ(IntOf(call, 2), 26);
    EXPECT_EQ(StringOf(call, 3), "HOST_VARIABLES_VERIFY_EVENT");
    EXPECT_TRUE(call.Get(4)->IsNull());
    EXPECT_TRUE(call.Get(5)->IsNull());

    // Id 0 with blocks {1, 2} and {9} arrives as REQUEST_CONTROL_EVENT with both blocks as byte
    // arguments.
    Deliver(m_pA, 154, CBytes().U8(0).U16(2).U8(1).U8(2).U16(1).U8(9).m_Data);
    ASSERT_EQ(pHandler->CallCount(), 2u);
    const CArgumentArray& data = pHandler->LastCall();
    EXPECT_EQ(StringOf(data, 3), "REQUEST_CONTROL_EVENT");
    size_t length = 0;
    ASSERT_TRUE(data.Get(4)->IsBytes());
    const unsigned char* pBytes = data.Get(4)->ToBytes(&length);
    EXPECT_EQ(std::vector<uint8_t>(pBytes, pBytes + length), (std::vector<uint8_t>{1, 2}));
    ASSERT_TRUE(data.Get(5)->IsBytes());
    pBytes = data.Get(5)->ToBytes(&length);
    EXPECT_EQ(std::vector<uint8_t>(pBytes, pBytes + length), (std::vector<uint8_t>{9}));

    // The first block announces 1025 bytes and carries them, one more than the 1024 allowed.
    std::vector<uint8_t> tooLong = CBytes().U8(3).U16(1025).m_Data;
    tooLong.resize(tooLong.size() + 1025);
    for (const std::vector<uint8_t>& bad : {
             CBytes().U8(27).U16(0).U16(0).m_Data,  // no such event
             tooLong,                               // first block above 1024
             CBytes().U8(3).U16(2).U8(1).m_Data,    // first block short
             CBytes().U8(3).U16(0).m_Data,          // second length missing
             CBytes().U8(3).U16(0).U16(1).m_Data,   // second block short
         })
        Deliver(m_pA, 154, bad);
    EXPECT_EQ(pHandler->CallCount(), 2u);
    // Network events never make the server send anything, whether they are accepted or refused.
    EXPECT_EQ(m_Transport.m_Sent.size(), from);
}

TEST_F(SessionPacketsTest, SessionFunctionsStoreTheSettingsAndTellTheClient)
{
    CNetMachine* pA = ClientOf(m_pA);
    CNetMachine* pB = ClientOf(m_pB);
    size_t from = m_Transport.m_Sent.size();
    // hostSession(client, mode, episode) sends 136 with both values to that client and keeps them
    // on the client, where joinSession later reads them.
    ASSERT_TRUE(Call(Scripting(), "gta", "hostSession", CArgs().O(pA).I(4).I(2)).m_bOk);
    ASSERT_TRUE(Call(Scripting(), "gta", "quickMatch", CArgs().O(pB).I(5).I(1)).m_bOk);
    EXPECT_EQ(Client(m_pB)->GetSessionGameMode(), 5);
    // joinSession copies the host's mode 4 and episode 2 onto Beta and sends Beta a 137 packet
    // with both values and a third word, 0 in this case.
    ASSERT_TRUE(Call(Scripting(), "gta", "joinSession", CArgs().O(pB).O(pA)).m_bOk);
    EXPECT_EQ(Client(m_pB)->GetSessionGameMode(), 4);
    EXPECT_EQ(Client(m_pB)->GetEpisode(), 2);
    auto sent = SentSince(from);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]->m_pPeer, m_pA);
    EXPECT_EQ(sent[0]->m_uiId, 136u);
    EXPECT_EQ(sent[0]->m_Payload, CBytes().U32(4).U32(2).m_Data);
    EXPECT_EQ(sent[1]->m_uiId, 135u);
    EXPECT_EQ(sent[1]->m_Payload, CBytes().U32(5).U32(1).m_Data);
    EXPECT_EQ(sent[2]->m_pPeer, m_pB);
    EXPECT_EQ(sent[2]->m_uiId, 137u);
    EXPECT_EQ(sent[2]->m_Payload, CBytes().U32(4).U32(2).U32(0).m_Data);
    // All three packets go reliable on channel 0, unlike session data, which is forwarded
    // unsequenced on channel 2.
    for (const tSent* p : sent) {
        EXPECT_EQ(p->m_ucChannel, 0);
        EXPECT_EQ(p->m_Flags, PACKET_FLAG_RELIABLE);
    }

    // Arguments of the wrong type fail, and nothing further is sent.
    tResult bad = Call(Scripting(), "gta", "joinSession", CArgs().O(pB).I(1));
    EXPECT_FALSE(bad.m_bOk);
    bad = Call(Scripting(), "gta", "quickMatch", CArgs().O(pB).S("eight").I(1));
    EXPECT_FALSE(bad.m_bOk);
    EXPECT_EQ(m_Transport.m_Sent.size(), from + 3);
}

TEST_F(SessionPacketsTest, JoiningTheSessionOfAHostThatHasLeftIsRefused)
{
    // The strong reference keeps the host object alive after its peer disconnects, so it can still
    // be passed to joinSession.
    Strong<CNetMachine> pHost = ClientOf(m_pA);
    m_Server.OnDisconnect(m_pA, 0);
    size_t from = m_Transport.m_Sent.size();
    tResult result = Call(Scripting(), "gta", "joinSession", CArgs().O(ClientOf(m_pB)).O(pHost));
    EXPECT_FALSE(result.m_bOk);
    EXPECT_EQ(result.m_strError, "The host has left the server");
    EXPECT_EQ(m_Transport.m_Sent.size(), from);
}

TEST_F(SessionPacketsTest, SessionFunctionsAreRefusedOnOtherGamesBeforeTheirArguments)
{
    // The game check comes before the argument check: the last entry passes a string where a
    // client belongs and still gets the game error.
    m_Server.m_iGame = 1;
    CNetMachine* pA = ClientOf(m_pA);
    size_t from = m_Transport.m_Sent.size();
    for (auto [szName, pArgs] : {std::pair<const char*, CArgs>{"quickMatch", CArgs().O(pA).I(1).I(1)},
             {"hostSession", CArgs().O(pA).I(1).I(1)}, {"joinSession", CArgs().O(pA).O(pA)},
             {"quickMatch", CArgs().S("no client")}}) {
        tResult result = Call(Scripting(), "gta", szName, pArgs);
        EXPECT_FALSE(result.m_bOk) << szName;
        EXPECT_EQ(result.m_strError, "GTA IV specific function.") << szName;
    }
    EXPECT_EQ(m_Transport.m_Sent.size(), from);
    EXPECT_EQ(Client(m_pA)->GetSessionGameMode(), -1);
}
