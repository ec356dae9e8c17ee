// Client sessions against the real server binary, driven by the project's test client over
// ENet on loopback: refusals, the join sequence, what other clients hear, chat, departures.
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    const char* const HOST = "127.0.0.1";
    // The game path the anticheat request names. Options maps it to the client copy, so every
    // default client answers with matching contents.
    const char* const ANTICHEAT_PATH = "data/handling.cfg";

    // Holds only what the tests vary; Launch writes the rest of server.xml with fixed values.
    struct CServerSettings
    {
        // Eight slots by default, the number JoiningClientReceivesPacketsInOrder reads back as
        // maxPlayers.
        int iMaxPlayers = 8;
        // High by default so that refusals and rejoins from loopback stay under the per-address
        // limit. One test lowers it to 3.
        unsigned uiJoinsPerAddress = 1000;
        std::string strMinVersion = "1.0.0.0";
        bool bAnticheat = false;
        std::string strPassword;
        std::string strExtra;
    };

    class SessionTest : public ::testing::Test
    {
    protected:
        // Starts a server; false (with the test skipped) while this build cannot read server.xml.
        bool Launch(const CServerSettings& settings = CServerSettings())
        {
            m_usPort = FindFreePort();
            // Remembered so that Options fills in the password and default clients pass the
            // password check.
            m_strPassword = settings.strPassword;
            std::string anticheat;
            if (settings.bAnticheat) {
                // The server's copy and the client's copy have the same contents, so an honest
                // answer matches. modified.cfg differs and stands for a changed file.
                m_Root.Write("anticheat/handling.cfg", "the server's copy of the file\n");
                m_Root.Write("client/handling.cfg", "the server's copy of the file\n");
                m_Root.Write("client/modified.cfg", "a modified copy\n");
                // path is what the client is asked about; src is the server file its answer is
                // compared against.
                anticheat = std::string("  <anticheat>\n    <file path=\"") + ANTICHEAT_PATH +
                    "\" src=\"anticheat/handling.cfg\"/>\n  </anticheat>\n";
            }
            // The game port and the HTTP port are the same number. The two cvars are the ones
            // JoiningClientReceivesPacketsInOrder expects to receive.
            m_Root.Write("server.xml",
                "<server>\n"
                "  <servername>Session test</servername>\n"
                "  <gamemode>Testing</gamemode>\n"
                "  <port>" + std::to_string(m_usPort) + "</port>\n"
                "  <bindip>127.0.0.1</bindip>\n"
                "  <httpserver>false</httpserver>\n"
                "  <httpport>" + std::to_string(m_usPort) + "</httpport>\n"
                "  <maxplayers>" + std::to_string(settings.iMaxPlayers) + "</maxplayers>\n"
                "  <maxpeersperaddress>256</maxpeersperaddress>\n"
                "  <maxjoinsperaddress>" + std::to_string(settings.uiJoinsPerAddress) + "</maxjoinsperaddress>\n"
                "  <minclientversion>" + settings.strMinVersion + "</minclientversion>\n"
                "  <password>" + settings.strPassword + "</password>\n"
                "  <cvar name=\"trainers\" value=\"0\"/>\n"
                "  <cvar name=\"colour\" value=\"red\"/>\n" + anticheat + settings.strExtra +
                "  <game>gta:iii</game>\n"
                "</server>\n");
            // Started with console input, which ChatIsRelayedToEveryClient uses for say.
            if (!m_Server.Start({}))
                return false;
            return m_Server.WaitForOutput("Server is now listening on port", 20s);
        }

        CJoinOptions Options(const std::string& name)
        {
            CJoinOptions options;
            options.strName = name;
            options.strPassword = m_strPassword;
            // Always set, even when the server has no anticheat section.
            options.anticheatFiles[ANTICHEAT_PATH] = m_Root.File("client/handling.cfg");
            return options;
        }

        // A client that completed the handshake and the anticheat answer.
        std::unique_ptr<CTestClient> Accepted(const std::string& name)
        {
            auto pClient = std::make_unique<CTestClient>();
            EXPECT_TRUE(pClient->Join(HOST, m_usPort, Options(name))) << name << "\n" << m_Server.Output();
            return pClient;
        }

        // A client that also sent client-ready and got the join-complete packet.
        std::unique_ptr<CTestClient> Joined(const std::string& name)
        {
            auto pClient = Accepted(name);
            EXPECT_TRUE(pClient->Ready()) << name << "\n" << m_Server.Output();
            return pClient;
        }

        // Services every client until pred holds or the time is up.
        static bool WaitAll(std::initializer_list<CTestClient*> clients, const std::function<bool()>& pred,
            unsigned timeoutMs = 5000)
        {
            // Every client is serviced for 2 ms per round, so none of them is left with unread
            // packets. The predicate is tested before the deadline, so a predicate that already
            // holds returns true at once.
            uint64_t deadline = NowMs() + timeoutMs;
            while (!pred()) {
                if (NowMs() >= deadline)
                    return false;
                for (CTestClient* pClient : clients)
                    pClient->Service(2);
            }
            return true;
        }

        // A handshake that must be refused: the disconnect reason, or -1 when none came.
        long Refusal(const CJoinOptions& options)
        {
            // Each call uses a fresh client that never sends client-ready. -2 means the connect or
            // the handshake send failed, and -1 means no disconnect came within 5 s; both differ
            // from any reason code.
            CTestClient client;
            if (!client.Connect(HOST, m_usPort) || !client.SendHandshake(options))
                return -2;
            if (!client.WaitForDisconnect(5000))
                return -1;
            return static_cast<long>(client.GetDisconnectReason());
        }

        bool Logged(const std::string& text) { return m_Server.WaitForOutput(text, 5s); }

        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
        unsigned short m_usPort = 0;
        std::string m_strPassword;
    };

// Launch returns bool, so the fatal assertion lives in this macro, which runs in the test body and
// stops the test when the server does not come up. The do/while(0) makes it a single statement.
#define LAUNCH_SERVER(...)                                                                            \
    do {                                                                                               \
        bool bUp = Launch(__VA_ARGS__);                                                                \
        ASSERT_TRUE(bUp) << m_Server.Output();                                                         \
    } while (0)

    // Reads offset bytes into a scratch buffer to skip them, then reads one string. Returns
    // "<unreadable>" when the payload is too short for either read.
    std::string TextOf(const CReceivedPacket& packet, size_t offset = 0)
    {
        CPayloadReader reader(packet.payload);
        std::vector<uint8_t> skip(offset);
        std::string text;
        if (!reader.Bytes(skip.data(), offset) || !reader.String(text))
            return "<unreadable>";
        return text;
    }
}

// Every refusal a client can provoke with its handshake: the reason code it receives and the
// warning the server logs, in the order the checks run.
TEST_F(SessionTest, RefusalsCarryTheirReasonAndWarning)
{
    CServerSettings settings;
    // Two players is the cap, so First plus one more fills the server at the end.
    settings.iMaxPlayers = 2;
    settings.strMinVersion = "1.0.0.0";
    settings.strPassword = "letmein";
    LAUNCH_SERVER(settings);
    // First joins before the cases, so the name checks have a name to collide with.
    auto pFirst = Joined("First");

    struct tCase
    {
        const char* szWhat;
        std::function<void(CJoinOptions&)> change;
        uint32_t reason;
        const char* szLog;
    };
    // The logs show which checks run before the name is read. The earliest refusals log only the
    // address, with protocol 28 adding the protocol number, and from the game check onward the
    // name is logged.
    const tCase cases[] = {
        {"protocol 28", [](CJoinOptions& o) { o.uiProtocol = 28; }, 2,
            "CONNECT: 127.0.0.1 (28) revoked connection [UNSUPPORTED CLIENT]"},
        {"version below the minimum", [](CJoinOptions& o) { o.uiVersion[0] = 0, o.uiVersion[1] = 9; }, 2,
            "CONNECT: 127.0.0.1 revoked connection [UNSUPPORTED CLIENT]"},
        {"wrong password", [](CJoinOptions& o) { o.strPassword = "LetMeIn"; }, 4,
            "CONNECT: 127.0.0.1 revoked connection [WRONG PASSWORD]"},
        {"no password", [](CJoinOptions& o) { o.strPassword.clear(); }, 4,
            "CONNECT: 127.0.0.1 revoked connection [WRONG PASSWORD]"},
        {"empty nickname", [](CJoinOptions& o) { o.strName.clear(); }, 9,
            "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]"},
        {"32-byte nickname", [](CJoinOptions& o) { o.strName.assign(32, 'x'); }, 9,
            "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]"},
        {"wrong game", [](CJoinOptions& o) { o.strName = "Vice", o.ucGame = 2; }, 3,
            "CONNECT: Vice revoked connection [WRONG GAME]"},
        {"name in use", [](CJoinOptions& o) { o.strName = "FIRST"; }, 12,
            "CONNECT: FIRST revoked connection [NICKNAME IN USE]"},
        {"the console's name", [](CJoinOptions& o) { o.strName = "CONSOLE"; }, 12,
            "CONNECT: CONSOLE revoked connection [NICKNAME IN USE]"},
    };
    // Each case starts from valid options for Second and changes one thing, so the reason seen
    // belongs to that check. FIRST and CONSOLE show that names are compared case-insensitively
    // against both clients and the console.
    for (const tCase& c : cases) {
        CJoinOptions options = Options("Second");
        c.change(options);
        // First keeps talking to the server, or its name would be free for the taking once
        // its connection looked silent.
        pFirst->WaitFor([] { return false; }, 600);
        EXPECT_EQ(Refusal(options), static_cast<long>(c.reason)) << c.szWhat;
        EXPECT_TRUE(Logged(c.szLog)) << c.szWhat << "\n" << m_Server.Output();
    }

    // Two of two players: the third is refused although slots are free.
    auto pSecond = Joined("Second");
    // Reason 1 is the full-server refusal, since First and Second now hold both player slots.
    EXPECT_EQ(Refusal(Options("Third")), 1);
    EXPECT_TRUE(Logged("CONNECT: Third revoked connection [SERVER FULL]"));
}

TEST_F(SessionTest, AnticheatAnswerMustMatch)
{
    CServerSettings settings;
    // Launch writes the three files and the anticheat section only when this is set.
    settings.bAnticheat = true;
    LAUNCH_SERVER(settings);

    CJoinOptions modified = Options("Cheater");
    // The same game path, but answered with the modified file's contents.
    modified.anticheatFiles[ANTICHEAT_PATH] = m_Root.File("client/modified.cfg");
    CTestClient cheater;
    ASSERT_TRUE(cheater.Connect(HOST, m_usPort));
    ASSERT_TRUE(cheater.SendHandshake(modified));
    ASSERT_TRUE(cheater.WaitForDisconnect(5000));
    // 14 is the code for every anticheat failure in these tests: a mismatch, a wrong answer count
    // and no answer at all.
    EXPECT_EQ(cheater.GetDisconnectReason(), 14u);
    EXPECT_TRUE(Logged(std::string("CONNECT: 127.0.0.1 revoked connection [CRC CHECK FAILED - ") + ANTICHEAT_PATH + "]"));
    // The request named the game path.
    const CReceivedPacket* pRequest = cheater.FindLast(ID_ANTICHEAT);
    ASSERT_NE(pRequest, nullptr);
    // The path string starts after the first 4 bytes of the request payload.
    EXPECT_EQ(TextOf(*pRequest, 4), ANTICHEAT_PATH);

    // One digest too many.
    CJoinOptions extra = Options("Extra");
    // Answered by hand below, so the answer can list the path twice although only one was asked
    // for.
    extra.bAutoAnswerAnticheat = false;
    CTestClient client;
    ASSERT_TRUE(client.Connect(HOST, m_usPort));
    ASSERT_TRUE(client.SendHandshake(extra));
    ASSERT_TRUE(client.WaitForPacket(ID_ANTICHEAT, 5000));
    ASSERT_TRUE(client.SendAnticheatAnswer({ANTICHEAT_PATH, ANTICHEAT_PATH}, extra));
    ASSERT_TRUE(client.WaitForDisconnect(5000));
    EXPECT_EQ(client.GetDisconnectReason(), 14u);
    // Unlike the mismatch, this failure names no file in the log.
    EXPECT_TRUE(Logged("CONNECT: 127.0.0.1 revoked connection [CRC CHECK FAILED]"));

    // The right file gets in.
    auto pHonest = Joined("Honest");
    // Joined uses Options unchanged, whose answer is the client copy with matching contents.
    EXPECT_TRUE(pHonest->IsJoined());
}

// The join sequence as the client sees it.
TEST_F(SessionTest, JoiningClientReceivesPacketsInOrder)
{
    LAUNCH_SERVER();
    CTestClient client;
    // Join covers the handshake and the anticheat answer, but not client-ready.
    ASSERT_TRUE(client.Join(HOST, m_usPort, Options("Orderly")));
    // Nothing else may arrive before the client speaks again.
    client.WaitFor([] { return false; }, 200);
    // Exactly six packets in this order, with the cvars (30) second and the client list (19) last.
    EXPECT_EQ(client.GetPacketIds(), (std::vector<uint32_t>{149, 30, 2, 17, 29, 19}));

    const CReceivedPacket* pAccepted = client.FindLast(ID_CONNECT_ACCEPTED);
    ASSERT_NE(pAccepted, nullptr);
    CPayloadReader accepted(pAccepted->payload);
    uint32_t index;
    uint16_t httpPort, syncInterval;
    std::string url;
    uint8_t zero, syncMethod;
    // Fields are read in this fixed order, and the && chain stops at the first failed read, so a
    // short packet fails the assertion.
    ASSERT_TRUE(accepted.U32(index) && accepted.U16(httpPort) && accepted.String(url) && accepted.U16(syncInterval) &&
        accepted.U8(zero) && accepted.U8(syncMethod));
    // The first client to join gets slot 0.
    EXPECT_EQ(index, 0u);
    // Equals the game port because Launch writes the same number to both.
    EXPECT_EQ(httpPort, m_usPort);
    EXPECT_EQ(syncInterval, 30);
    EXPECT_EQ(syncMethod, 1);
    // The game mode and the server name arrive as single strings matching server.xml.
    EXPECT_EQ(TextOf(*client.FindLast(ID_GAME_MODE)), "Testing");
    EXPECT_EQ(TextOf(*client.FindLast(ID_SERVER_NAME)), "Session test");

    // Packet 30: both configuration variables, each entry length-prefixed.
    CPayloadReader cvars(client.FindLast(ID_CVARS)->payload);
    uint16_t count;
    ASSERT_TRUE(cvars.U16(count));
    EXPECT_EQ(count, 2);
    std::map<std::string, std::string> vars;
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t entryLength;
        std::string name, value;
        ASSERT_TRUE(cvars.CompactLength(entryLength) && cvars.String(name) && cvars.String(value));
        // The entry length is two more than the name and value bytes; for example, trainers and 0
        // give 2 + 8 + 1 = 11.
        EXPECT_EQ(entryLength, 2 + name.size() + value.size());
        vars[name] = value;
    }
    EXPECT_EQ(vars, (std::map<std::string, std::string>{{"trainers", "0"}, {"colour", "red"}}));

    // Packet 19: the new client and the console, in slot order.
    CPayloadReader list(client.FindLast(ID_CLIENT_LIST)->payload);
    uint16_t occupied, maxPlayers;
    ASSERT_TRUE(list.U16(occupied) && list.U16(maxPlayers));
    // The occupied count includes the console, which holds slot 255, outside the maxplayers range.
    EXPECT_EQ(occupied, 2);
    EXPECT_EQ(maxPlayers, 8);
    std::vector<std::pair<uint32_t, std::string>> clients;
    for (uint16_t i = 0; i < occupied; ++i) {
        uint32_t slot, playerId, dataCount;
        uint8_t flags, game;
        std::string name;
        ASSERT_TRUE(list.U32(slot) && list.U8(flags) && list.U8(game) && list.U32(playerId) && list.String(name) &&
            list.CompactLength(dataCount));
        // Game 1 for every entry, the console included, on this gta:iii server.
        EXPECT_EQ(game, 1);
        EXPECT_EQ(playerId, 0xFFFFFFFFu);
        // The console entry has flags 3 and player entries have 0.
        EXPECT_EQ(flags, slot == 255 ? 3 : 0);
        clients.emplace_back(slot, name);
    }
    EXPECT_EQ(clients, (std::vector<std::pair<uint32_t, std::string>>{{0, "Orderly"}, {255, "Console"}}));

    size_t from = client.GetPackets().size();
    // Ready sends client-ready and waits for join-complete. Other packets may come between the
    // resources and the client-player packet, so only the two ends are pinned.
    ASSERT_TRUE(client.Ready());
    // Only the packets that arrived during Ready.
    std::vector<uint32_t> ready = client.GetPacketIds(from);
    ASSERT_GE(ready.size(), 3u);
    EXPECT_EQ(ready.front(), ID_RESOURCES);
    EXPECT_EQ(ready[ready.size() - 2], ID_CLIENT_PLAYER);
    EXPECT_EQ(ready.back(), ID_JOIN_COMPLETE);
}

TEST_F(SessionTest, OthersHearOfJoinsAndDepartures)
{
    LAUNCH_SERVER();
    auto pA = Joined("Alpha");
    auto pB = Joined("Beta");
    ASSERT_TRUE(pA->WaitForPacket(ID_CLIENT_JOINED, 5000));
    CPayloadReader joined(pA->FindLast(ID_CLIENT_JOINED)->payload);
    uint16_t one;
    uint32_t index, playerId;
    uint8_t flags, game;
    std::string name;
    // Fields are read in this fixed order; the leading 16-bit value must be 1.
    ASSERT_TRUE(joined.U16(one) && joined.U32(index) && joined.U8(flags) && joined.U8(game) && joined.U32(playerId) &&
        joined.String(name));
    EXPECT_EQ(one, 1);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(name, "Beta");
    // A joiner is not told of its own arrival.
    EXPECT_EQ(pB->CountPackets(ID_CLIENT_JOINED), 0u);

    pB->Disconnect();
    ASSERT_TRUE(pA->WaitForPacket(ID_CLIENT_LEFT, 5000));
    CPayloadReader left(pA->FindLast(ID_CLIENT_LEFT)->payload);
    // The departure carries the same leading 1 and only the slot index.
    ASSERT_TRUE(left.U16(one) && left.U32(index));
    EXPECT_EQ(one, 1);
    EXPECT_EQ(index, 1u);

    // The freed slot goes to the next client.
    auto pC = Joined("Gamma");
    // Beta's slot 1 is reused rather than a new slot 2 being taken.
    EXPECT_EQ(pC->GetIndex(), 1);
}

TEST_F(SessionTest, ChatIsRelayedToEveryClient)
{
    LAUNCH_SERVER();
    auto pA = Joined("Alpha");
    auto pB = Joined("Beta");
    ASSERT_TRUE(pA->SendChat("hello there"));
    // Waiting on both clients at once keeps both serviced, so each collects the relayed line.
    ASSERT_TRUE(WaitAll({pA.get(), pB.get()}, [&] { return pA->GetChatCount() == 1 && pB->GetChatCount() == 1; }));
    for (CTestClient* pClient : {pA.get(), pB.get()}) {
        std::vector<CChatLine> lines = pClient->GetChatLines();
        ASSERT_EQ(lines.size(), 1u);
        // The relayed text is prefixed by the sender's name and a colon.
        EXPECT_EQ(lines[0].strText, "Alpha: hello there");
        EXPECT_EQ(lines[0].uiColour, 1u);
    }
    EXPECT_TRUE(Logged("Alpha: hello there"));

    // A control character reaches the log escaped.
    ASSERT_TRUE(pB->SendChat("red\x1b[31mtext"));
    // In the server log the escape byte appears as the four characters \x1b rather than as the
    // byte itself. The listing's log messages instead drop that byte.
    EXPECT_TRUE(Logged("Beta: red\\x1b[31mtext"));

    // Typed on the console, `say` speaks as "Console".
    ASSERT_TRUE(m_Server.WriteLine("say from the console"));
    // Count 3 for A: Alpha's own line, Beta's line and the console's line.
    ASSERT_TRUE(WaitAll({pA.get(), pB.get()}, [&] { return pA->GetChatCount() == 3; }));
    EXPECT_EQ(pA->GetChatLines().back().strText, "Console: from the console");
}

TEST_F(SessionTest, CommandsFromClientsNeedTheirRights)
{
    LAUNCH_SERVER();
    auto pA = Joined("Alpha");
    // `quit` is for administrators only: the server keeps running and says nothing.
    ASSERT_TRUE(pA->SendCommand("quit", ""));
    // The chat line is sent after the command, so once it comes back the server has had time to
    // handle quit.
    ASSERT_TRUE(pA->SendChat("still here"));
    ASSERT_TRUE(pA->WaitFor([&] { return pA->GetChatCount() == 1; }, 5000));
    EXPECT_EQ(m_Server.Output().find("Server shutting down"), std::string::npos);
    // Neither a shutdown nor an unknown-command message may appear, so quit is known but refused
    // without a word.
    EXPECT_EQ(m_Server.Output().find("is not recognized"), std::string::npos);
}

// Mend: a client disconnecting with any data leaves; data 12 used to keep its record.
TEST_F(SessionTest, DisconnectWithAnyReasonRunsTheDeparture)
{
    LAUNCH_SERVER();
    auto pA = Joined("Alpha");
    auto pB = Joined("Beta");
    // Disconnects with data 12 rather than the default.
    pB->Disconnect(12);
    // A must be told of the departure just as for a plain disconnect.
    ASSERT_TRUE(pA->WaitForPacket(ID_CLIENT_LEFT, 5000));
    // The name and the slot are free again.
    auto pAgain = Joined("Beta");
    // Beta's old slot 1 is handed out again.
    EXPECT_EQ(pAgain->GetIndex(), 1);
}

// Mend: a second client-ready does not replay the join.
TEST_F(SessionTest, SecondClientReadyIsIgnored)
{
    LAUNCH_SERVER();
    auto pA = Joined("Alpha");
    // A second client-ready after the join has already completed.
    ASSERT_TRUE(pA->SendClientReady());
    ASSERT_TRUE(pA->SendChat("marker"));
    // The chat echo serves as a marker. By the time it returns, the repeated client-ready has been
    // sent ahead of it, so any replayed join packets would already be counted.
    ASSERT_TRUE(pA->WaitFor([&] { return pA->GetChatCount() == 1; }, 5000));
    EXPECT_EQ(pA->CountPackets(ID_JOIN_COMPLETE), 1u);
    EXPECT_EQ(pA->CountPackets(ID_RESOURCES), 1u);
}

// Mend: every handshake read is bounded by the packet.
TEST_F(SessionTest, ShortHandshakeIsRefusedWithTheNearestReason)
{
    LAUNCH_SERVER();
    struct tCase
    {
        std::vector<uint8_t> payload;
        uint32_t reason;
    };
    CPayloadWriter longPassword;
    // Announces a password 0x7FFFFFFF bytes long but sends none of it. The read has to stop at the
    // end of the packet and refuse with the password reason.
    longPassword.U32(29).U32(1).U32(0).U32(0).U32(0).CompactLength(0x7FFFFFFF);
    // Each case cuts the handshake off at a later field: the protocol alone, the version words,
    // the oversized password, a nickname claiming 5 bytes with only 3 sent, and a complete
    // nickname with nothing after it. The expected reasons use the codes from the refusal test: 2
    // unsupported client, 4 wrong password, 9 invalid nickname and 3 wrong game.
    const tCase cases[] = {
        {CPayloadWriter().U32(29).Data(), 2},
        {CPayloadWriter().U32(29).U32(1).U32(0).U32(0).U32(0).Data(), 4},
        {longPassword.Data(), 4},
        {CPayloadWriter().U32(29).U32(1).U32(0).U32(0).U32(0).U8(0).U16(5).Bytes("abc", 3).Data(), 9},
        {CPayloadWriter().U32(29).U32(1).U32(0).U32(0).U32(0).U8(0).U16(3).Bytes("abc", 3).Data(), 3},
    };
    for (const tCase& c : cases) {
        CTestClient client;
        ASSERT_TRUE(client.Connect(HOST, m_usPort));
        // Sent raw as ID_CONNECT instead of through SendHandshake, so the payload can be cut
        // anywhere.
        ASSERT_TRUE(client.SendPacket(ID_CONNECT, c.payload));
        ASSERT_TRUE(client.WaitForDisconnect(5000));
        // The payload size identifies which case failed.
        EXPECT_EQ(client.GetDisconnectReason(), c.reason) << c.payload.size();
    }
    // The server is still fine.
    auto pA = Joined("Alpha");
    EXPECT_TRUE(pA->IsJoined());
}

// Mend: packets for every client reach accepted clients only, never a peer still connecting.
TEST_F(SessionTest, PeersWithoutHandshakeHearNothing)
{
    LAUNCH_SERVER();
    CTestClient lurker;
    // Connected at the transport level only, with no handshake sent, before the players join.
    ASSERT_TRUE(lurker.Connect(HOST, m_usPort));
    auto pA = Joined("Alpha");
    auto pB = Joined("Beta");
    ASSERT_TRUE(pA->SendChat("for the players"));
    // The lurker is serviced along with the players, so anything sent to it would be collected.
    ASSERT_TRUE(WaitAll({pA.get(), pB.get(), &lurker}, [&] { return pB->GetChatCount() == 1; }));
    pB->Disconnect();
    ASSERT_TRUE(WaitAll({pA.get(), &lurker}, [&] { return pA->CountPackets(ID_CLIENT_LEFT) == 1; }));
    // A last 100 ms of servicing for packets still on their way.
    lurker.WaitFor([] { return false; }, 100);
    EXPECT_TRUE(lurker.GetPackets().empty());
}

// Mend: a flood of handshakes from one address is cut off after the configured number.
TEST_F(SessionTest, HandshakesPerAddressAreLimited)
{
    CServerSettings settings;
    settings.uiJoinsPerAddress = 3;
    LAUNCH_SERVER(settings);
    // Three refusals for a wrong game use up the three handshakes allowed from 127.0.0.1.
    for (int i = 0; i < 3; ++i) {
        CJoinOptions wrong = Options("Wrong");
        wrong.ucGame = 9;
        EXPECT_EQ(Refusal(wrong), 3);
    }
    // Now even valid options get reason 1, the same code as a full server.
    EXPECT_EQ(Refusal(Options("Right")), 1);
    // A further attempt is refused the same way, but it must not log a second line.
    EXPECT_EQ(Refusal(Options("Right")), 1);
    EXPECT_TRUE(Logged("CONNECT: 127.0.0.1 revoked connection [TOO MANY ATTEMPTS]"));
    std::string out = m_Server.Output();
    size_t first = out.find("[TOO MANY ATTEMPTS]");
    // Searching again from just past the first hit must find nothing.
    EXPECT_EQ(out.find("[TOO MANY ATTEMPTS]", first + 1), std::string::npos) << "reported once";
}

// Mend: a client that never answers the anticheat request is dropped.
TEST_F(SessionTest, SilentClientIsDroppedAfterTheAnswerLimit)
{
    LAUNCH_SERVER();
    auto pA = Joined("Alpha");
    // This client does not answer the anticheat request, so the file from Options is never read.
    CJoinOptions silent = Options("Silent");
    silent.bAutoAnswerAnticheat = false;
    CTestClient client;
    ASSERT_TRUE(client.Connect(HOST, m_usPort));
    ASSERT_TRUE(client.SendHandshake(silent));
    // The limit is 20 seconds.
    ASSERT_TRUE(WaitAll({pA.get(), &client}, [&] { return client.IsDisconnected(); }, 30000));
    EXPECT_EQ(client.GetDisconnectReason(), 14u);
    EXPECT_TRUE(Logged("CONNECT: 127.0.0.1 revoked connection [CRC CHECK TIMED OUT]"));
    // A is told that the silent client left, so the drop runs the ordinary departure.
    ASSERT_TRUE(WaitAll({pA.get()}, [&] { return pA->CountPackets(ID_CLIENT_LEFT) == 1; }));
}
