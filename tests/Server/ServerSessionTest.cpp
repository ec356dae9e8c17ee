// Client sessions in-process, on a fake transport.
#include "SessionFixture.h"

#include <Engine/Arguments.h>
#include <Multiplayer/NetMachineLog.h>
#include <Multiplayer/PacketIds.h>
#include <Scripting/CommandHandlers.h>

#include <algorithm>
#include <array>
#include <thread>

using namespace SessionTest;
using namespace Torvane3D;

namespace
{
    // Only names the session tests; all setup comes from CSessionFixture.
    class CSession : public CSessionFixture
    {
    };

    // Server event sink that records what the server passes to scripts. Its return values steer
    // the server: false from OnPlayerChat cancels the relay, and false from OnNetworkEvent makes
    // the event count as unbound.
    class CRecordingEvents : public IServerEvents
    {
    public:
        bool OnPlayerCommand(CNetMachine*, const char* szCommand, const char* szArguments) override
        {
            m_Commands.emplace_back(szCommand, szArguments);
            return true;
        }
        void OnPlayerQuit(CNetMachine* pClient, uint32_t uiReason) override
        {
            // The name and reason are recorded first, before the drop below runs.
            m_Quits.emplace_back(pClient->GetName(), uiReason);
            // A script that kicks the leaving client once more.
            if (m_pServer)
                m_pServer->DropClient(pClient, 99);
        }
        // Set only by DepartureRunsOnceEvenWhenAQuitHandlerDropsTheClient, so the client is
        // dropped again from inside its own quit event.
        CBaseServer* m_pServer = nullptr;
        bool OnPlayerChat(CNetMachine*, const char* pText, size_t length) override
        {
            m_Chats.emplace_back(pText, length);
            return !m_bCancelChat;
        }
        std::vector<std::pair<std::string, std::string>> m_Commands;
        std::vector<std::pair<std::string, uint32_t>> m_Quits;
        bool OnNetworkEvent(CNetMachine*, const char* szName, CArgumentArray* pArguments) override
        {
            // Only "bound" has a handler; any other name returns false and is reported as not
            // bound.
            if (std::string(szName) != "bound")
                return false;
            // Stores the argument count, or 0 when no array was passed.
            m_NetworkEvents.emplace_back(szName, pArguments ? pArguments->GetCount() : 0);
            return true;
        }
        std::vector<std::string> m_Chats;
        std::vector<std::pair<std::string, size_t>> m_NetworkEvents;
        bool m_bCancelChat = false;
    };

    // Command handler that keeps every argument string and the last source, so tests can check
    // what ran and for whom.
    class CTestCommand : public CCommandHandler
    {
    public:
        void Execute(const char*, const char* szArguments, CBaseObject* pSource) override
        {
            m_Runs.emplace_back(szArguments);
            m_pSource = pSource;
        }
        std::vector<std::string> m_Runs;
        CBaseObject* m_pSource = nullptr;
    };
}

TEST_F(CSession, ConsoleClientSitsInSlot255)
{
    // Slot 255 holds the console, which GetPlayerCount does not count.
    CNetMachine* pConsole = m_Server.GetMachines().Get(255);
    ASSERT_NE(pConsole, nullptr);
    EXPECT_EQ(pConsole, m_Server.GetConsoleMachine());
    EXPECT_EQ(pConsole->GetName(), "Console");
    EXPECT_TRUE(pConsole->IsConsole());
    EXPECT_TRUE(pConsole->IsAdministrator());
    EXPECT_EQ(pConsole->GetIndex(), 255);
    EXPECT_EQ(m_Server.GetPlayerCount(), 0);
}

TEST_F(CSession, BannedAddressIsRefusedWithReason7)
{
    // The ban applies to the address alone; the test below shows a neighbouring address is let in.
    m_Server.GetBanList().Ban("10.1.2.3", 0);
    Peer_t pPeer = Connect(1, Handshake("Banned"), "10.1.2.3");
    EXPECT_EQ(m_Transport.DisconnectReason(pPeer), DISCONNECT_BANNED);
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "CONNECT: 10.1.2.3 revoked connection [BANNED]"));
    EXPECT_EQ(ClientOf(pPeer), nullptr);
    // A refused peer is sent no packet, only the disconnect.
    EXPECT_TRUE(m_Transport.IdsTo(pPeer).empty());

    // Another address is not affected.
    Peer_t pOther = Connect(2, Handshake("Other"), "10.1.2.4");
    EXPECT_NE(ClientOf(pOther), nullptr);
}

TEST_F(CSession, TimedBanRunsOut)
{
    // Margins wide enough for a loaded machine: the first connect comes well inside the ban.
    m_Server.GetBanList().Ban("10.1.2.3", 500);
    // Connect sends the handshake from the given address while the ban is still in force.
    Peer_t pPeer = Connect(1, Handshake("Early"), "10.1.2.3");
    EXPECT_EQ(m_Transport.DisconnectReason(pPeer), DISCONNECT_BANNED);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    Peer_t pLater = Connect(2, Handshake("Later"), "10.1.2.3");
    EXPECT_NE(ClientOf(pLater), nullptr);
    // The expired entry is removed when the address is checked again, so the list ends empty.
    EXPECT_EQ(m_Server.GetBanList().GetCount(), 0u);
}

// Every read of the handshake is bounded by the packet: a packet that ends early is refused
// with the reason of the field it ends in.
TEST_F(CSession, ShortHandshakeIsRefusedWithTheNearestReason)
{
    // The full handshake is 30 bytes, laid out as below; each case cuts it to a prefix.
    std::vector<uint8_t> full = Handshake("Shorty").m_Data;
    struct tCase
    {
        size_t length;
        uint32_t reason;
        const char* szLog;
    };
    // protocol 0..3, version 4..19, password length byte 20, name count 21..22, name 23..28, game 29
    const tCase cases[] = {
        {0, DISCONNECT_UNSUPPORTED_CLIENT, "CONNECT: 127.0.0.1 revoked connection [UNSUPPORTED CLIENT]"},
        {3, DISCONNECT_UNSUPPORTED_CLIENT, "CONNECT: 127.0.0.1 revoked connection [UNSUPPORTED CLIENT]"},
        {10, DISCONNECT_UNSUPPORTED_CLIENT, "CONNECT: 127.0.0.1 revoked connection [UNSUPPORTED CLIENT]"},
        {20, DISCONNECT_WRONG_PASSWORD, "CONNECT: 127.0.0.1 revoked connection [WRONG PASSWORD]"},
        {22, DISCONNECT_INVALID_NICKNAME, "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]"},
        {26, DISCONNECT_INVALID_NICKNAME, "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]"},
        {29, DISCONNECT_WRONG_GAME, "CONNECT: Shorty revoked connection [WRONG GAME]"},
    };
    ASSERT_EQ(full.size(), 30u);
    int n = 1;
    for (const tCase& c : cases) {
        // The address is set by hand because Deliver is used here instead of Connect.
        Peer_t pPeer = PeerOf(n++);
        m_Transport.m_Addresses[pPeer] = "127.0.0.1";
        // Packet 1 is the handshake. For example, length 22 keeps only the first byte of the
        // two-byte name count, so the refusal is for the nickname; length 29 holds the whole name,
        // so the log shows "Shorty" and only the game byte is missing.
        Deliver(pPeer, 1, std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(c.length)));
        EXPECT_EQ(m_Transport.DisconnectReason(pPeer), static_cast<long>(c.reason)) << "length " << c.length;
        EXPECT_TRUE(m_Log.Has(LOG_WARN, c.szLog)) << "length " << c.length;
        EXPECT_EQ(ClientOf(pPeer), nullptr);
    }
    EXPECT_EQ(m_Server.GetPlayerCount(), 0);
}

// Versions compare part by part, the first part that differs deciding: a higher part wins
// over any lower parts after it.
TEST_F(CSession, ClientVersionIsComparedPartByPart)
{
    const struct
    {
        std::array<uint32_t, 4> client, minimum;
        bool bAdmitted;
    } cases[] = {
        {{1, 0, 0, 0}, {0, 9, 9, 9}, true},
        {{0, 9, 9, 9}, {1, 0, 0, 0}, false},
        {{1, 2, 0, 0}, {1, 1, 9, 9}, true},
        {{1, 1, 9, 9}, {1, 2, 0, 0}, false},
        {{1, 0, 0, 2}, {1, 0, 0, 2}, true},
        {{1, 0, 0, 1}, {1, 0, 0, 2}, false},
        {{2, 0, 0, 0}, {1, 4294967295u, 4294967295u, 4294967295u}, true},
    };
    int n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        // The minimum version is written straight into the server's four-part array.
        std::copy(c.minimum.begin(), c.minimum.end(), m_Server.m_uiMinClientVersion);
        std::string name = "Version" + std::to_string(n);
        CBytes handshake;
        // Handshake built by hand: protocol 29, the four version parts, an empty password, a
        // 16-bit name length with the name, and game 1.
        handshake.U32(29).U32(c.client[0]).U32(c.client[1]).U32(c.client[2]).U32(c.client[3]).String("");
        handshake.U16(static_cast<uint16_t>(name.size())).Text(name).U8(1);
        Peer_t pPeer = Connect(n++, handshake);
        if (c.bAdmitted) {
            EXPECT_NE(ClientOf(pPeer), nullptr);
        } else {
            EXPECT_EQ(ClientOf(pPeer), nullptr);
            EXPECT_EQ(m_Transport.DisconnectReason(pPeer), static_cast<long>(DISCONNECT_UNSUPPORTED_CLIENT));
        }
    }
}

TEST_F(CSession, PasswordLengthIsCappedBeforeAnythingIsRead)
{
    // A password length claiming 2^28 bytes: refused at once, nothing allocated.
    CBytes b;
    b.U32(29).U32(1).U32(0).U32(0).U32(0).U8(0x80).U8(0x80).U8(0x80).U8(0x80).U8(0x01);
    Peer_t pPeer = PeerOf(1);
    m_Transport.m_Addresses[pPeer] = "127.0.0.1";
    Deliver(pPeer, 1, b.m_Data);
    EXPECT_EQ(m_Transport.DisconnectReason(pPeer), DISCONNECT_WRONG_PASSWORD);

    // Just over the cap, with every byte present: still refused without a join password.
    Peer_t pLong = Connect(2, Handshake("Long", 1, std::string(CBaseServer::MAX_PASSWORD_LENGTH + 1, 'p')));
    // MAX_PASSWORD_LENGTH + 1 is refused even though the server has no join password, while
    // exactly MAX_PASSWORD_LENGTH is admitted.
    EXPECT_EQ(m_Transport.DisconnectReason(pLong), DISCONNECT_WRONG_PASSWORD);
    Peer_t pCap = Connect(3, Handshake("Cap", 1, std::string(CBaseServer::MAX_PASSWORD_LENGTH, 'p')));
    EXPECT_NE(ClientOf(pCap), nullptr);
}

TEST_F(CSession, NicknamesWithControlCharactersOrOnlyANulAreRefused)
{
    // A newline, an escape sequence, and a name that starts with NUL; the explicit length keeps
    // the NUL and the bytes after it in the string.
    const std::string names[] = {std::string("a\nb"), std::string("\x1b[31m"), std::string("\0abc", 4)};
    int n = 1;
    for (const std::string& name : names) {
        Peer_t pPeer = Connect(n++, Handshake(name));
        EXPECT_EQ(m_Transport.DisconnectReason(pPeer), DISCONNECT_INVALID_NICKNAME);
    }
    // A name that ends at a NUL keeps the bytes before it.
    Peer_t pPeer = Connect(n++, Handshake(std::string("Tom\0xyz", 7)));
    // Everything from the NUL on is cut off, so "Tom" is accepted.
    ASSERT_NE(ClientOf(pPeer), nullptr);
    EXPECT_EQ(ClientOf(pPeer)->GetName(), "Tom");
}

TEST_F(CSession, HandshakesPerAddressAreRateLimited)
{
    // Three handshakes from one address use up the allowance, even though each is refused for the
    // wrong game.
    m_Server.m_uiMaxJoinsPerAddress = 3;
    for (int i = 0; i < 3; ++i) {
        Peer_t pPeer = Connect(i + 1, Handshake("Wrong", 9));
        EXPECT_EQ(m_Transport.DisconnectReason(pPeer), DISCONNECT_WRONG_GAME);
    }
    // Past the allowance even a valid handshake is refused as SERVER_FULL, and no client record is
    // made.
    Peer_t pFourth = Connect(4, Handshake("Right"));
    EXPECT_EQ(m_Transport.DisconnectReason(pFourth), DISCONNECT_SERVER_FULL);
    EXPECT_EQ(ClientOf(pFourth), nullptr);
    Peer_t pFifth = Connect(5, Handshake("Right"));
    EXPECT_EQ(m_Transport.DisconnectReason(pFifth), DISCONNECT_SERVER_FULL);
    size_t reports = 0;
    for (auto& line : m_Log.m_Lines)
        reports += line.second.find("[TOO MANY ATTEMPTS]") != std::string::npos;
    // Both the fourth and the fifth attempt hit the limit, but TOO MANY ATTEMPTS is logged only
    // once.
    EXPECT_EQ(reports, 1u);
    // Another address still gets in.
    Peer_t pOther = Connect(6, Handshake("Right"), "127.0.0.2");
    EXPECT_NE(ClientOf(pOther), nullptr);
}

TEST_F(CSession, JoiningClientReceivesPacketsInOrder)
{
    // Setting trainers to 0 makes AreTrainersAllowed false below.
    m_Server.m_CVars.Set("trainers", "0");
    Peer_t pFirst = Join(1, "First");
    // The exact order of packet ids sent to a joining client: 149 comes first, and 30 is the
    // variables packet.
    EXPECT_EQ(m_Transport.IdsTo(pFirst),
        (std::vector<uint32_t>{149, 30, 2, 17, 29, 19, 8, 130, 103, 104, 109, 110, 5, 14}));
    CGameClient* pClient = static_cast<CGameClient*>(ClientOf(pFirst));
    ASSERT_NE(pClient, nullptr);
    EXPECT_TRUE(pClient->IsVerified());
    EXPECT_TRUE(pClient->IsJoined());
    EXPECT_TRUE(pClient->IsStreaming());
    EXPECT_FALSE(pClient->AreTrainersAllowed());
    // The first player takes slot 0.
    EXPECT_EQ(pClient->GetIndex(), 0);
    EXPECT_EQ(m_Server.GetPlayerCount(), 1);

    // The others hear of the second client; the first does not get another list.
    Peer_t pSecond = Join(2, "Second");
    // First is told of Second once, and is not sent the client list again.
    EXPECT_EQ(m_Transport.Count(pFirst, PACKET_CLIENT_JOINED), 1u);
    EXPECT_EQ(m_Transport.Count(pFirst, PACKET_CLIENT_LIST), 1u);
    // A joining client is not told of its own join.
    EXPECT_EQ(m_Transport.Count(pSecond, PACKET_CLIENT_JOINED), 0u);
}

// The trainers variable is read as a base-10 number when a client is accepted: a missing one
// allows trainers, text that is not a number reads as 0. With no variables at all, packet 30
// is the header followed by 00 00.
TEST_F(CSession, TrainersVariableIsReadAsANumber)
{
    Peer_t pPlain = Join(1, "Plain");
    auto* pPlainClient = static_cast<CGameClient*>(ClientOf(pPlain));
    ASSERT_NE(pPlainClient, nullptr);
    EXPECT_TRUE(pPlainClient->AreTrainersAllowed());
    // With no variables set, the variables packet's payload is just 00 00, and it is sent exactly
    // once.
    size_t cvarPackets = 0;
    for (const tSent& sent : m_Transport.m_Sent) {
        if (sent.m_pPeer == pPlain && sent.m_uiId == PACKET_CVARS) {
            EXPECT_EQ(sent.m_Payload, (std::vector<uint8_t>{0x00, 0x00}));
            ++cvarPackets;
        }
    }
    EXPECT_EQ(cvarPackets, 1u);

    // " 0" is false whether it reads as 0 or as not a number; "-3" is nonzero, and "7 days" is
    // allowed, so its leading 7 counts.
    const struct
    {
        const char* szValue;
        bool bAllowed;
    } cases[] = {{"0", false}, {"no", false}, {"", false}, {" 0", false}, {"1", true}, {"-3", true},
        {"7 days", true}};
    int n = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szValue);
        m_Server.m_CVars.Set("trainers", c.szValue);
        // Each case joins a new client, because the variable is read only when a client is
        // accepted.
        auto* pClient = static_cast<CGameClient*>(ClientOf(Join(n, "Player" + std::to_string(n))));
        ++n;
        ASSERT_NE(pClient, nullptr);
        EXPECT_EQ(pClient->AreTrainersAllowed(), c.bAllowed);
    }
}

TEST_F(CSession, SecondClientReadyIsIgnored)
{
    Peer_t pPeer = Join(1, "Ready");
    // Packet 3 arrives again, after Join has already completed the ready step.
    Deliver(pPeer, 3, {});
    EXPECT_EQ(m_Transport.Count(pPeer, PACKET_JOIN_COMPLETE), 1u);
    // There is still one JOIN_COMPLETE and one RESOURCE_INFO: the repeat sends nothing.
    EXPECT_EQ(m_Transport.Count(pPeer, PACKET_RESOURCE_INFO), 1u);
}

TEST_F(CSession, UnverifiedClientIsHeardOnlyForTheAnticheatAnswer)
{
    CRecordingEvents events;
    m_Server.SetServerEvents(&events);
    Peer_t pPeer = Connect(1, Handshake("Early"));
    // Chat (packet 6) and ready (packet 3) from a client that has not yet answered the anticheat
    // check.
    Deliver(pPeer, 6, CBytes().U32(2).Text("hi").m_Data);
    Deliver(pPeer, 3, {});
    EXPECT_TRUE(events.m_Chats.empty());
    EXPECT_EQ(m_Transport.Count(pPeer, PACKET_JOIN_COMPLETE), 0u);
    // Cleared before the events object on the stack goes away, since the server holds its address.
    m_Server.SetServerEvents(nullptr);
}

TEST_F(CSession, AnticheatAnswerIsChecked)
{
    // One checked file, whose expected digest is the bytes 0 to 15.
    CGTAServer::tAnticheatFile file;
    file.m_strPath = "data/handling.cfg";
    for (int i = 0; i < 16; ++i)
        file.m_Digest[i] = static_cast<uint8_t>(i);
    m_Server.m_AnticheatFiles.push_back(file);
    std::vector<uint8_t> good(file.m_Digest, file.m_Digest + 16), bad(16, 0);

    struct tCase
    {
        CBytes answer;
        const char* szLog;
    };
    // Answer layout: a 32-bit count, then one 16-byte digest per file.
    tCase cases[] = {
        {CBytes().U32(1).Raw(good.data(), 16).Raw(good.data(), 16), nullptr}, // extra bytes after a match: fine
        {CBytes().U32(2).Raw(good.data(), 16).Raw(good.data(), 16), "[CRC CHECK FAILED]"},
        {CBytes().U32(1).Raw(bad.data(), 16), "[CRC CHECK FAILED - data/handling.cfg]"},
        {CBytes().U32(1).Raw(good.data(), 10), "[CRC CHECK FAILED]"},
        {CBytes().U8(1), "[CRC CHECK FAILED]"},
    };
    int n = 1;
    for (tCase& c : cases) {
        Peer_t pPeer = Connect(n, Handshake("Player" + std::to_string(n)));
        ++n;
        // 149 is the anticheat answer packet.
        Deliver(pPeer, 149, c.answer.m_Data);
        if (!c.szLog) {
            ASSERT_NE(ClientOf(pPeer), nullptr);
            EXPECT_TRUE(static_cast<CGameClient*>(ClientOf(pPeer))->IsVerified());
            continue;
        }
        EXPECT_EQ(m_Transport.DisconnectReason(pPeer), DISCONNECT_ANTICHEAT);
        // A wrong digest names the file in the log; a wrong count or a short answer does not.
        EXPECT_TRUE(m_Log.Has(LOG_WARN, std::string("CONNECT: 127.0.0.1 revoked connection ") + c.szLog)) << c.szLog;
        EXPECT_EQ(ClientOf(pPeer), nullptr);
    }
    // Only the first case, whose count and digest both match, is admitted.
    EXPECT_EQ(m_Server.GetPlayerCount(), 1);
}

TEST_F(CSession, SilentClientIsDroppedAfterTheAnswerLimit)
{
    m_Server.m_ullAnticheatAnswerLimitMs = 500;
    Peer_t pSilent = Connect(1, Handshake("Silent"));
    Peer_t pQuick = Join(2, "Quick");
    // Still inside the limit, the silent client is kept.
    m_Server.ProcessSessions();
    EXPECT_NE(ClientOf(pSilent), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    // With 900 ms gone against a 500 ms limit, ProcessSessions drops the client that never
    // answered.
    m_Server.ProcessSessions();
    EXPECT_EQ(ClientOf(pSilent), nullptr);
    EXPECT_EQ(m_Transport.DisconnectReason(pSilent), DISCONNECT_ANTICHEAT);
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "CONNECT: 127.0.0.1 revoked connection [CRC CHECK TIMED OUT]"));
    EXPECT_NE(ClientOf(pQuick), nullptr);
    // Quick, which is verified, is told of the departure once.
    EXPECT_EQ(m_Transport.Count(pQuick, PACKET_CLIENT_LEFT), 1u);
}

// Whatever data the far side puts in its disconnect, the departure runs: the next connection
// that gets the same peer must not inherit a verified record.
TEST_F(CSession, TransportDisconnectAlwaysRunsTheDeparture)
{
    // The reasons include 0xFFFFFFFF, the largest 32-bit value; each round uses a new recorder.
    for (unsigned reason : {0u, 6u, 12u, 0xFFFFFFFFu}) {
        CRecordingEvents events;
        m_Server.SetServerEvents(&events);
        Peer_t pPeer = Join(1, "Leaver");
        ASSERT_NE(ClientOf(pPeer), nullptr);
        m_Server.OnDisconnect(pPeer, reason);
        EXPECT_EQ(ClientOf(pPeer), nullptr) << reason;
        EXPECT_EQ(m_Server.GetPlayerCount(), 0);
        ASSERT_EQ(events.m_Quits.size(), 1u);
        // The quit event gets exactly the reason passed to OnDisconnect.
        EXPECT_EQ(events.m_Quits[0].second, reason);
        // The same peer pointer comes back: it must go through the handshake again.
        size_t before = m_Transport.m_Sent.size();
        // Chat from the reused peer sends nothing, so the peer is treated as one that has not yet
        // sent a handshake.
        Deliver(pPeer, 6, CBytes().U32(2).Text("hi").m_Data);
        EXPECT_EQ(m_Transport.m_Sent.size(), before);
        m_Server.SetServerEvents(nullptr);
    }
}

TEST_F(CSession, QuitRunsDepartureAndDisconnectsWithTheReason)
{
    Peer_t pStay = Join(1, "Stay");
    Peer_t pQuit = Join(2, "Quit");
    // Packet 16 is a quit whose 32-bit field is the reason, so the peer is disconnected with 9.
    Deliver(pQuit, 16, CBytes().U32(9).m_Data);
    EXPECT_EQ(ClientOf(pQuit), nullptr);
    EXPECT_EQ(m_Transport.DisconnectReason(pQuit), 9);
    EXPECT_EQ(m_Transport.Count(pStay, PACKET_CLIENT_LEFT), 1u);
    // The last packet sent carries exactly these bytes.
    EXPECT_EQ(m_Transport.m_Sent.back().m_Payload, (CBytes().U16(1).U32(1).m_Data));

    Peer_t pBare = Join(3, "Bare");
    Deliver(pBare, 16, {});
    // A quit with no reason field uses DISCONNECT_QUIT.
    EXPECT_EQ(m_Transport.DisconnectReason(pBare), DISCONNECT_QUIT);
    // The transport's later disconnect event finds nothing more to do.
    size_t before = m_Transport.m_Sent.size();
    m_Server.OnDisconnect(pBare, 0);
    EXPECT_EQ(m_Transport.m_Sent.size(), before);
}

TEST_F(CSession, EveryClientPacketGoesToAcceptedClientsOnly)
{
    Peer_t pJoined = Join(1, "Joined");
    // This peer has connected but sent no handshake.
    Peer_t pWaiting = PeerOf(2);
    m_Transport.m_Addresses[pWaiting] = "127.0.0.1";
    m_Server.OnConnect(pWaiting);
    Join(3, "Other");
    // With a null target, chat and variables go to the accepted clients one by one: nothing
    // reaches the waiting peer, and nothing is sent to a null peer.
    m_Server.SendChat(nullptr, "x", 1, COLOUR_LIME);
    m_Server.SendCVars(nullptr);
    EXPECT_TRUE(m_Transport.IdsTo(pWaiting).empty());
    EXPECT_TRUE(m_Transport.IdsTo(nullptr).empty());
    EXPECT_EQ(m_Transport.Count(pJoined, PACKET_CHAT), 1u);
}

TEST_F(CSession, ChatIsRelayedAsNameColonText)
{
    Peer_t pA = Join(1, "Alice");
    Peer_t pB = Join(2, "Bob");
    // The 11-byte text holds a newline.
    Deliver(pA, 6, CBytes().U32(11).Text("hello\nworld").m_Data);
    std::string line = "Alice: hello\nworld";
    // Relayed payload: the text length, the chat type, then "Name: text".
    std::vector<uint8_t> expected = CBytes().U32(static_cast<uint32_t>(line.size())).U32(CHAT_TYPE_CHAT).Text(line).m_Data;
    for (Peer_t pPeer : {pA, pB}) {
        ASSERT_EQ(m_Transport.Count(pPeer, PACKET_CHAT), 1u);
        EXPECT_EQ(m_Transport.m_Sent.back().m_uiId, PACKET_CHAT);
    }
    for (const tSent& s : m_Transport.m_Sent) {
        if (s.m_uiId == PACKET_CHAT) {
            EXPECT_EQ(s.m_Payload, expected);
        }
    }
    // The log shows the control character, it does not act on it.
    EXPECT_TRUE(m_Log.Has(LOG_INFO, "Alice: hello\\nworld"));

    // Out-of-range counts and short texts are dropped.
    size_t before = m_Transport.m_Sent.size();
    // Dropped: a zero count, a count of 4097, a count larger than the bytes present, and a text
    // that is a single NUL.
    Deliver(pA, 6, CBytes().U32(0).m_Data);
    Deliver(pA, 6, CBytes().U32(4097).Text(std::string(4097, 'x')).m_Data);
    Deliver(pA, 6, CBytes().U32(10).Text("short").m_Data);
    Deliver(pA, 6, CBytes().U32(1).Text(std::string(1, '\0')).m_Data);
    EXPECT_EQ(m_Transport.m_Sent.size(), before);
}

TEST_F(CSession, CancelledChatIsNotSent)
{
    CRecordingEvents events;
    events.m_bCancelChat = true;
    m_Server.SetServerEvents(&events);
    Peer_t pA = Join(1, "Alice");
    Deliver(pA, 6, CBytes().U32(2).Text("hi").m_Data);
    // The event still sees the line, but returning false keeps it from everyone, the sender
    // included.
    EXPECT_EQ(events.m_Chats, std::vector<std::string>{"hi"});
    EXPECT_EQ(m_Transport.Count(pA, PACKET_CHAT), 0u);
    m_Server.SetServerEvents(nullptr);
}

TEST_F(CSession, CommandArgumentsOver255BytesAreNotRun)
{
    CRecordingEvents events;
    m_Server.SetServerEvents(&events);
    CTestCommand* pCommand = new CTestCommand;
    pCommand->AddRef(); // the test keeps it alive to read it
    ASSERT_TRUE(m_Server.GetCommandHandlers()->AddCommandHandler(pCommand, "probe"));
    Peer_t pPeer = Join(1, "Admin");
    ClientOf(pPeer)->SetAdministrator(true);

    auto send = [&](const std::string& args) {
        // Command packet 7: length and name, then length and arguments.
        Deliver(pPeer, 7, CBytes().U32(5).Text("probe").U32(static_cast<uint32_t>(args.size())).Text(args).m_Data);
    };
    // 256 bytes is one past the 255 that may run.
    send(std::string(256, 'a'));
    EXPECT_TRUE(pCommand->m_Runs.empty());
    send(std::string(300, 'b'));
    EXPECT_TRUE(pCommand->m_Runs.empty());
    send(std::string(255, 'c'));
    ASSERT_EQ(pCommand->m_Runs.size(), 1u);
    EXPECT_EQ(pCommand->m_Runs[0], std::string(255, 'c'));
    EXPECT_EQ(pCommand->m_pSource, ClientOf(pPeer));
    // The event is raised for every command, run or not.
    ASSERT_EQ(events.m_Commands.size(), 3u);
    // The event gets the full 300 bytes even though the command did not run.
    EXPECT_EQ(events.m_Commands[1].second.size(), 300u);

    // Without administrator rights an administrator-only command does not run.
    ClientOf(pPeer)->SetAdministrator(false);
    send("x");
    EXPECT_EQ(pCommand->m_Runs.size(), 1u);
    pCommand->Release();
    m_Server.SetServerEvents(nullptr);
}

TEST_F(CSession, NicknameChecksFollowTheirOrder)
{
    // Two slots, and One takes the first.
    m_Server.m_iMaxPlayers = 2;
    Join(1, "One");
    struct tCase
    {
        CBytes handshake;
        uint32_t reason;
        const char* szLog;
    };
    // Each case fails one check: protocol 28, a 32-character name, "ONE" matching "One" with case
    // ignored, the console's own name, and game 2. The refusals before a name is accepted log the
    // address, the later ones log the name.
    tCase cases[] = {
        {Handshake("Wrong", 1, "", 28), DISCONNECT_UNSUPPORTED_CLIENT, "CONNECT: 127.0.0.1 (28) revoked connection [UNSUPPORTED CLIENT]"},
        {Handshake(std::string(32, 'n')), DISCONNECT_INVALID_NICKNAME, "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]"},
        {Handshake("ONE"), DISCONNECT_NICKNAME_IN_USE, "CONNECT: ONE revoked connection [NICKNAME IN USE]"},
        {Handshake("console"), DISCONNECT_NICKNAME_IN_USE, "CONNECT: console revoked connection [NICKNAME IN USE]"},
        {Handshake("Vice", 2), DISCONNECT_WRONG_GAME, "CONNECT: Vice revoked connection [WRONG GAME]"},
    };
    int n = 10;
    for (tCase& c : cases) {
        Peer_t pPeer = Connect(n++, c.handshake);
        EXPECT_EQ(m_Transport.DisconnectReason(pPeer), static_cast<long>(c.reason)) << c.szLog;
        EXPECT_TRUE(m_Log.Has(LOG_WARN, c.szLog)) << c.szLog;
    }
    // 31 characters are accepted and fill the last slot, so Three is refused as full.
    Peer_t pTwo = Connect(n++, Handshake(std::string(31, 'n')));
    EXPECT_NE(ClientOf(pTwo), nullptr);
    Peer_t pThree = Connect(n++, Handshake("Three"));
    EXPECT_EQ(m_Transport.DisconnectReason(pThree), DISCONNECT_SERVER_FULL);
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "CONNECT: Three revoked connection [SERVER FULL]"));

    // With duplicate names allowed and room to spare, "One" is accepted again.
    m_Server.m_bDuplicateNames = true;
    m_Server.m_iMaxPlayers = 10;
    Peer_t pDup = Connect(n++, Handshake("One"));
    EXPECT_NE(ClientOf(pDup), nullptr);
}

TEST_F(CSession, DepartedSlotIsReused)
{
    Peer_t pA = Join(1, "A");
    Peer_t pB = Join(2, "B");
    EXPECT_EQ(ClientOf(pB)->GetIndex(), 1);
    m_Server.OnDisconnect(pA, 0);
    Peer_t pC = Join(3, "C");
    // C takes slot 0, the one A left, rather than slot 2.
    EXPECT_EQ(ClientOf(pC)->GetIndex(), 0);
}

TEST_F(CSession, SecondHandshakeFromAnAcceptedPeerIsIgnored)
{
    Peer_t pPeer = Join(1, "Once");
    size_t before = m_Transport.m_Sent.size();
    // A second handshake from an accepted peer sends nothing and keeps the first name.
    Deliver(pPeer, 1, Handshake("Twice").m_Data);
    EXPECT_EQ(m_Transport.m_Sent.size(), before);
    EXPECT_EQ(ClientOf(pPeer)->GetName(), "Once");
    EXPECT_EQ(m_Server.GetPlayerCount(), 1);
}

TEST_F(CSession, NetworkEventsAreReadAndHandedToTheirHandlers)
{
    CRecordingEvents events;
    m_Server.SetServerEvents(&events);
    Peer_t pPeer = Join(1, "Eventful");
    // Two arguments: the integer 5 and the string "x".
    CBytes args;
    // Argument block: count 2, then a type byte and a value for each argument.
    args.U8(2).U8(ARGUMENT_INTEGER).U32(5).U8(ARGUMENT_STRING).String("x");
    Deliver(pPeer, 10, CBytes().String("bound").Raw(args.m_Data.data(), args.m_Data.size()).m_Data);
    ASSERT_EQ(events.m_NetworkEvents.size(), 1u);
    EXPECT_EQ(events.m_NetworkEvents[0].second, 2u);

    // The newline in the name is escaped in the log.
    Deliver(pPeer, 10, CBytes().String("nobody\n").U8(0).m_Data);
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "Network event nobody\\n not bound serverside"));
    // An argument of a code no reader accepts.
    Deliver(pPeer, 10, CBytes().String("bound").U8(1).U8(ARGUMENT_OBJECT).m_Data);
    // The whole packet is refused, and the recorder is not called.
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "Failed to read network arguments for network event bound."));
    EXPECT_EQ(events.m_NetworkEvents.size(), 1u);
    m_Server.SetServerEvents(nullptr);
}

TEST_F(CSession, DepartureRunsOnceEvenWhenAQuitHandlerDropsTheClient)
{
    CRecordingEvents events;
    events.m_pServer = &m_Server;
    m_Server.SetServerEvents(&events);
    Peer_t pStay = Join(1, "Stay");
    Peer_t pLeave = Join(2, "Leave");
    // The quit handler calls DropClient on the same client, yet the departure runs once: one quit,
    // one CLIENT_LEFT, one player left.
    m_Server.OnDisconnect(pLeave, 0);
    EXPECT_EQ(events.m_Quits.size(), 1u);
    EXPECT_EQ(m_Transport.Count(pStay, PACKET_CLIENT_LEFT), 1u);
    EXPECT_EQ(m_Server.GetPlayerCount(), 1);
    // The console is never dropped.
    m_Server.DropClient(m_Server.GetConsoleMachine(), 1);
    // DropClient on the console leaves it in slot 255.
    EXPECT_EQ(m_Server.GetMachines().Get(255), m_Server.GetConsoleMachine());
    EXPECT_EQ(m_Server.GetPlayerCount(), 1);
    m_Server.SetServerEvents(nullptr);
}

TEST_F(CSession, ClientCausedWarningsAreLimited)
{
    Peer_t pPeer = Join(1, "Noisy");
    // Three bursts' worth of unbound network events, each of which would log a warning.
    const size_t burst = static_cast<size_t>(CFloodLimits::DEFAULT_LOG_BURST);
    for (size_t i = 0; i < 3 * burst; ++i)
        Deliver(pPeer, 10, CBytes().String("unbound").U8(0).m_Data);
    size_t warnings = 0;
    for (auto& line : m_Log.m_Lines)
        warnings += line.second == "Network event unbound not bound serverside";
    // The burst, and what the budget refilled while the loop ran on a slow machine.
    EXPECT_GE(warnings, burst);
    EXPECT_LT(warnings, 2 * burst);
    // The rest is summarised when the client leaves.
    m_Server.OnDisconnect(pPeer, 0);
    // For example, if the burst were 10 and 12 warnings were written, the line would read "18
    // further lines from client Noisy suppressed".
    EXPECT_TRUE(m_Log.Has(LOG_WARN, std::to_string(3 * burst - warnings) + " further lines from client Noisy suppressed"));
}

// A value nested deeper than the readers go writes one line for the packet, not one per level.
TEST_F(CSession, UndecodableArgumentsLogOneLinePerPacket)
{
    Peer_t pPeer = Join(1, "Deep");
    CBytes nested;
    // The name "deep" and a count of 1, then 40 nested arrays, each holding one more and the last
    // one empty.
    nested.String("deep").U8(1);
    for (int i = 0; i < 40; ++i)
        nested.U8(ARGUMENT_ARRAY).U8(i < 39 ? 1 : 0);
    size_t before = m_Log.m_Lines.size();
    Deliver(pPeer, 10, nested.m_Data);
    // The packet adds exactly one new log line.
    ASSERT_EQ(m_Log.m_Lines.size(), before + 1);
    EXPECT_EQ(m_Log.m_Lines.back().second, "Failed to read network arguments for network event deep.");
}

// Chat, commands and network events over the client's limits are dropped, told once, and a
// flood that goes on is kicked.
TEST_F(CSession, RateLimitsDropTheExcessAndKickPersistentFloods)
{
    CRecordingEvents events;
    m_Server.SetServerEvents(&events);
    CFloodLimits limits;
    // A burst of 3 with a rate of 0.001 lets three of the ten lines through; the other seven are
    // dropped and counted.
    limits.m_Rate[FLOOD_CHAT] = 0.001, limits.m_Burst[FLOOD_CHAT] = 3;
    limits.m_uiKickAfterMs = 0;
    m_Server.GetMachines().SetFloodLimits(limits);
    Peer_t pPeer = Join(1, "Chatty");
    for (int i = 0; i < 10; ++i)
        Deliver(pPeer, 6, CBytes().U32(2).Text("hi").m_Data);
    EXPECT_EQ(events.m_Chats.size(), 3u);
    // ProcessFloods writes the summary of the drops; with m_uiKickAfterMs at 0 the client stays.
    m_Server.ProcessFloods();
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "7 chat lines from client Chatty dropped: over its chat limit"));
    EXPECT_NE(ClientOf(pPeer), nullptr);

    // With a kick time of 0 seconds the next drop is already a flood that persists.
    limits.m_uiKickAfterMs = 1;
    m_Server.GetMachines().SetFloodLimits(limits);
    Deliver(pPeer, 6, CBytes().U32(2).Text("hi").m_Data);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Deliver(pPeer, 6, CBytes().U32(2).Text("hi").m_Data);
    m_Server.ProcessFloods();
    EXPECT_EQ(ClientOf(pPeer), nullptr);
    EXPECT_EQ(m_Transport.DisconnectReason(pPeer), DISCONNECT_KICKED);
    EXPECT_TRUE(m_Log.Contains("Client Chatty kicked: flooding went on"));
    m_Server.SetServerEvents(nullptr);
}

// Broadcasts reach verified clients only; a client verified later gets the list as it stands.
TEST_F(CSession, UnverifiedClientsHearNoBroadcasts)
{
    Peer_t pA = Join(1, "Alpha");
    // Beta has connected but not answered, so it is unverified.
    Peer_t pB = Connect(2, Handshake("Beta"));
    EXPECT_EQ(m_Transport.Count(pB, PACKET_CLIENT_LIST), 0u);
    Deliver(pA, 6, CBytes().U32(2).Text("hi").m_Data);
    Peer_t pC = Join(3, "Gamma");
    EXPECT_EQ(m_Transport.Count(pB, PACKET_CHAT), 0u);
    EXPECT_EQ(m_Transport.Count(pB, PACKET_CLIENT_JOINED), 0u);
    EXPECT_EQ(m_Transport.Count(pA, PACKET_CLIENT_JOINED), 2u);
    // An answer with a count of 0 verifies Beta here.
    Deliver(pB, 149, CBytes().U32(0).m_Data);
    // When verified, Beta gets the client list once.
    ASSERT_EQ(m_Transport.Count(pB, PACKET_CLIENT_LIST), 1u);
    // Alpha, Beta, Gamma and the console.
    EXPECT_EQ(m_Transport.m_Sent.back().m_Payload[0], 4);
    Deliver(pC, 6, CBytes().U32(2).Text("yo").m_Data);
    EXPECT_EQ(m_Transport.Count(pB, PACKET_CHAT), 1u);
}

// Nicknames holding bidirectional format controls are refused like control characters.
TEST_F(CSession, BidiControlsInNicknamesAreRefused)
{
    // Each name holds a bidirectional format control in UTF-8; peer 1 is reused because each
    // attempt is refused.
    for (const char* szName : {"evil\xE2\x80\xAEname", "\xE2\x81\xA6x", "a\xE2\x80\x8F"}) {
        Peer_t pPeer = Connect(1, Handshake(szName));
        EXPECT_EQ(m_Transport.DisconnectReason(pPeer), DISCONNECT_INVALID_NICKNAME) << szName;
        EXPECT_EQ(ClientOf(pPeer), nullptr);
    }
    // Other multibyte characters are accepted.
    Peer_t pOk = Connect(2, Handshake("Zo\xC3\xAB \xE2\x82\xAC"));
    EXPECT_NE(ClientOf(pOk), nullptr);
}

TEST_F(CSession, JoinPasswordIsChecked)
{
    // Set returns true for this password.
    ASSERT_TRUE(m_Server.m_Password.Set("secret"));
    // "Secret" differs only in case and is refused.
    Peer_t pWrong = Connect(1, Handshake("Wrong", 1, "Secret"));
    EXPECT_EQ(m_Transport.DisconnectReason(pWrong), DISCONNECT_WRONG_PASSWORD);
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "CONNECT: 127.0.0.1 revoked connection [WRONG PASSWORD]"));
    // Sending no password is refused once one is set.
    Peer_t pEmpty = Connect(2, Handshake("Empty"));
    EXPECT_EQ(m_Transport.DisconnectReason(pEmpty), DISCONNECT_WRONG_PASSWORD);
    // bcrypt would read only 72 bytes: a longer text that starts right is still wrong.
    Peer_t pLong = Connect(3, Handshake("Long", 1, "secret" + std::string(80, 'x')));
    EXPECT_EQ(m_Transport.DisconnectReason(pLong), DISCONNECT_WRONG_PASSWORD);
    Peer_t pRight = Connect(4, Handshake("Right", 1, "secret"));
    EXPECT_NE(ClientOf(pRight), nullptr);
}
