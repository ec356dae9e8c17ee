/*
 * Exercises the table that maps slots to client machines and the console, and the machines it
 * holds: slot bounds and lookups, which machines a broadcast reaches, the description and change
 * packets a machine writes, control-character escaping, and per-machine data with its change
 * notices. In coalescing mode the table holds data changes back until another packet goes out or
 * FlushPending is called. A transport subclass records each packet's peer and bytes, so
 * expectations compare exact output.
 */
#include <Multiplayer/NetMachines.h>
#include <Multiplayer/PacketIds.h>
#include <Engine/Context.h>
#include <Engine/Arguments.h>
#include <Network/Packet.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Torvane3D;

namespace
{
    // Accepts every send to a single peer and records it; broadcast and address queries report
    // failure, so each send seen here goes to one peer.
    class CRecordingTransport : public CNetServer
    {
    public:
        bool Initialise(unsigned short, const char*, bool) override { return true; }
        void Disconnect(Peer_t, unsigned int) override {}
        void Update() override {}
        bool SendPacket(Peer_t pPeer, Packet* pPacket, ePacketPriority, ePacketFlags, unsigned char) override
        {
            const uint8_t* p = pPacket->GetData();
            // Keeps only the bytes after the first eight of each packet; the expected byte vectors
            // below are compared against this tail.
            m_Sent.emplace_back(pPeer, std::vector<uint8_t>(p + 8, p + pPacket->GetSize()));
            return true;
        }
        bool SendEveryonePacket(Packet*, ePacketPriority, ePacketFlags, unsigned char) override { return false; }
        bool GetIPAddress(Peer_t, CIPAddress&) override { return false; }
        unsigned int GetLastPing(Peer_t) override { return 0; }
        std::vector<std::pair<Peer_t, std::vector<uint8_t>>> m_Sent;
    };

    // Gives distinct non-null peer handles from small integers; they are only stored and compared,
    // never dereferenced.
    Peer_t Peer(int n) { return reinterpret_cast<Peer_t>(static_cast<uintptr_t>(0x100 + n)); }

    // Builds a machine tied to table, named and given a peer; it occupies no slot until Set is
    // called.
    Strong<CNetMachine> MakeMachine(CNetMachines& table, const char* szName, Peer_t pPeer)
    {
        Strong<CNetMachine> p = MakeStrong<CNetMachine>(nullptr, &table);
        p->SetName(szName);
        p->SetPeer(pPeer);
        return p;
    }
}

TEST(NetMachines, SlotsLookupsAndNames)
{
    CNetMachines table;
    Strong<CNetMachine> pConsole = MakeMachine(table, "Console", nullptr);
    pConsole->SetConsole(true);
    // Slots run from 0 to 255; 256 and -1 are refused by Set and read back as null by Get.
    ASSERT_TRUE(table.Set(255, pConsole));
    EXPECT_FALSE(table.Set(256, pConsole));
    EXPECT_FALSE(table.Set(-1, pConsole));
    EXPECT_EQ(table.Get(256), nullptr);
    // The console in 255 leaves slot 0 as the lowest free one.
    EXPECT_EQ(table.FindFreeSlot(), 0);

    Strong<CNetMachine> pA = MakeMachine(table, "Alpha", Peer(1));
    table.Set(0, pA);
    Strong<CNetMachine> pB = MakeMachine(table, "Beta", Peer(2));
    table.Set(1, pB);
    // Set records the slot in the machine itself, so GetIndex reports 1.
    EXPECT_EQ(pB->GetIndex(), 1);
    EXPECT_EQ(table.FindFreeSlot(), 2);
    EXPECT_EQ(table.GetMachineFromPeer(Peer(2)), pB.Get());
    // The console has no peer; a null peer must not find it.
    EXPECT_EQ(table.GetMachineFromPeer(nullptr), nullptr);
    // Names match regardless of letter case but only whole, so Alph finds nothing.
    EXPECT_EQ(table.FindByName("aLPHA"), pA.Get());
    EXPECT_EQ(table.FindByName("CONSOLE"), pConsole.Get());
    EXPECT_EQ(table.FindByName("Alph"), nullptr);
    // Three slots are taken: 0, 1 and the console's 255.
    EXPECT_EQ(table.CountOccupied(), 3);
    table.Clear(0);
    EXPECT_EQ(table.FindFreeSlot(), 0);

    // Filling 0 to 254, with the console still in 255, leaves no free slot at all.
    for (int i = 0; i < 255; ++i)
        table.Set(i, pA);
    EXPECT_EQ(table.FindFreeSlot(), -1);
    table.ClearAll();
    EXPECT_EQ(table.CountOccupied(), 0);
}

TEST(NetMachines, SendToAllReachesOnlyClientsWithAPeer)
{
    CRecordingTransport transport;
    CNetMachines table(&transport);
    Strong<CNetMachine> pConsole = MakeMachine(table, "Console", nullptr);
    pConsole->SetConsole(true);
    table.Set(255, pConsole);
    Strong<CNetMachine> pA = MakeMachine(table, "A", Peer(1));
    Strong<CNetMachine> pB = MakeMachine(table, "B", Peer(2));
    table.Set(3, pA);
    table.Set(7, pB);
    Packet packet(PACKET_CHAT);
    // The first broadcast reaches A and B in slot order, 3 before 7, and not the console, which
    // has no peer; the second leaves A out, giving three sends in all.
    table.SendToAll(&packet);
    table.SendToAll(&packet, pA);
    ASSERT_EQ(transport.m_Sent.size(), 3u);
    EXPECT_EQ(transport.m_Sent[0].first, Peer(1));
    EXPECT_EQ(transport.m_Sent[1].first, Peer(2));
    EXPECT_EQ(transport.m_Sent[2].first, Peer(2));
    // The console never sends.
    EXPECT_FALSE(pConsole->SendPacket(&packet));
    table.ClearAll();
}

TEST(NetMachines, SendToAllSkipsClientsNotYetVerified)
{
    CRecordingTransport transport;
    CNetMachines table(&transport);
    Strong<CGameClient> pWaiting = MakeStrong<CGameClient>(nullptr, &table);
    pWaiting->SetPeer(Peer(1));
    Strong<CGameClient> pVerified = MakeStrong<CGameClient>(nullptr, &table);
    pVerified->SetPeer(Peer(2));
    pVerified->SetVerified(true);
    table.Set(0, pWaiting);
    table.Set(1, pVerified);
    Packet packet(PACKET_CHAT);
    // Only the verified client gets the broadcast, though both have peers.
    table.SendToAll(&packet);
    ASSERT_EQ(transport.m_Sent.size(), 1u);
    EXPECT_EQ(transport.m_Sent[0].first, Peer(2));
    // Sent to it directly, it still gets the packet.
    EXPECT_TRUE(pWaiting->SendPacket(&packet));
    table.ClearAll();
}

TEST(NetMachine, DescriptionAndChangePackets)
{
    CRecordingTransport transport;
    CNetMachines table(&transport);
    Strong<CNetMachine> pA = MakeMachine(table, "Ann", Peer(1));
    pA->SetGame(3);
    pA->SetAdministrator(true);
    table.Set(2, pA);

    CUnlimitedStream stream;
    // Ann has no player yet, so the player id field in the description is four 0xFF bytes.
    ASSERT_TRUE(pA->Write(&stream));
    std::vector<uint8_t> bytes(stream.GetData(), stream.GetData() + stream.GetSize());
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 3, 'A', 'n', 'n', 0}));

    Strong<CNetMachine> pPlayer = MakeStrong<CNetMachine>(nullptr, nullptr);
    // Setting the player stores its id and sends one change packet at once, pA being the only
    // machine in the table.
    pA->SetPlayer(pPlayer, 42);
    EXPECT_EQ(pA->GetPlayerId(), 42);
    ASSERT_EQ(transport.m_Sent.size(), 1u);
    EXPECT_EQ(transport.m_Sent[0].second, (std::vector<uint8_t>{1, 0, 2, 0, 0, 0, 42, 0, 0, 0}));
    // The player reference is weak: a destroyed player reads as none.
    pPlayer = nullptr;
    EXPECT_EQ(pA->GetPlayerId(), -1);

    // SendUpdate and SendPlayer resend current state; with the player destroyed, SendPlayer
    // carries the same four 0xFF bytes the description held before any player was set.
    pA->SendUpdate();
    EXPECT_EQ(transport.m_Sent.back().second, (std::vector<uint8_t>{1, 0, 2, 0, 0, 0, 1}));
    pA->SendPlayer();
    EXPECT_EQ(transport.m_Sent.back().second, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    table.ClearAll();
}

TEST(SafeText, ControlCharactersBecomeEscapes)
{
    EXPECT_EQ(EscapeControlCharacters("plain text"), "plain text");
    // The explicit length of 11 keeps the embedded NUL and the z after it in the input; the loop
    // then checks that no byte below 0x20 and no 0x7F survives.
    std::string escaped = EscapeControlCharacters(std::string("a\nb\r\x1b[0m\x7f\0z", 11));
    for (char c : escaped)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << escaped;
    // Format specifiers are not control characters and pass through unchanged.
    EXPECT_EQ(EscapeControlCharacters("%s%n"), "%s%n");
}

TEST(NetMachine, DataChangesReachEveryClient)
{
    CRecordingTransport transport;
    CNetMachines table(&transport);
    Strong<CNetMachine> pA = MakeMachine(table, "A", Peer(1));
    table.Set(4, pA);
    Strong<CArgumentArray> pValues = MakeStrong<CArgumentArray>();
    pValues->AddNumber(int32_t(7));
    pValues->AddString("v");

    // With its last argument true, SetData stores the value and sends the change to the client at
    // once.
    ASSERT_TRUE(pA->SetData("k", pValues->Get(0), true));
    ASSERT_EQ(transport.m_Sent.size(), 1u);
    EXPECT_EQ(transport.m_Sent[0].second,
        (std::vector<uint8_t>{1, 0, 4, 0, 0, 0, 1, 0, 1, 'k', ARGUMENT_INTEGER, 7, 0, 0, 0}));
    // Stored without telling anyone.
    ASSERT_TRUE(pA->SetData("s", pValues->Get(1), false));
    EXPECT_EQ(transport.m_Sent.size(), 1u);
    ASSERT_NE(pA->GetData().Get("s"), nullptr);
    EXPECT_STREQ(pA->GetData().Get("s")->ToString(), "v");

    // The description carries the data map.
    CUnlimitedStream stream;
    ASSERT_TRUE(pA->Write(&stream));
    // flags, game, player id (4), name "A" (2), then the map
    CMemoryStream mapBytes(stream.GetData() + 8, stream.GetSize() - 8);
    Strong<CArgumentMap> pMap = MakeStrong<CArgumentMap>();
    // The map read after the eight leading bytes holds both keys, including s, which was never
    // sent to any client.
    ASSERT_TRUE(pMap->Read(&mapBytes));
    EXPECT_EQ(pMap->GetCount(), 2u);
    ASSERT_NE(pMap->Get("s"), nullptr);
    EXPECT_STREQ(pMap->Get("s")->ToString(), "v");

    // Removing a present key returns true and notifies clients; removing it again returns false
    // and sends nothing.
    EXPECT_TRUE(pA->RemoveData("k"));
    EXPECT_EQ(transport.m_Sent.back().second, (std::vector<uint8_t>{1, 0, 4, 0, 0, 0, 1, 0, 1, 'k', 0}));
    size_t before = transport.m_Sent.size();
    EXPECT_FALSE(pA->RemoveData("k"));
    EXPECT_EQ(transport.m_Sent.size(), before);

    // A null value removes the key and still tells the clients.
    ASSERT_TRUE(pA->SetData("s", nullptr, true));
    EXPECT_EQ(pA->GetData().Get("s"), nullptr);
    EXPECT_EQ(transport.m_Sent.back().second, (std::vector<uint8_t>{1, 0, 4, 0, 0, 0, 1, 0, 1, 's', 0}));

    pA->SetData("x", pValues->Get(0), false);
    // ClearData also drops x, which was stored without notice, and sends one packet with no key in
    // it.
    pA->ClearData();
    EXPECT_EQ(pA->GetData().GetCount(), 0u);
    EXPECT_EQ(transport.m_Sent.back().second, (std::vector<uint8_t>{1, 0, 4, 0, 0, 0}));
    table.ClearAll();
}

// A value that cannot be stored is not sent either: clients never hold data the server lacks.
TEST(NetMachine, UnstorableDataIsNeitherStoredNorSent)
{
    CRecordingTransport transport;
    CNetMachines table(&transport);
    Strong<CNetMachine> pA = MakeMachine(table, "A", Peer(1));
    table.Set(0, pA);
    Strong<CArgumentArray> pDeep = MakeStrong<CArgumentArray>();
    CArgumentArray* pInner = pDeep;
    // Nests arrays two levels past MAX_ARGUMENT_DEPTH, each new array pushed into the one before
    // it.
    for (int i = 0; i < MAX_ARGUMENT_DEPTH + 2; ++i) {
        CArgumentArray* pNext = new CArgumentArray;
        pInner->Push(pNext);
        pInner = pNext;
    }
    EXPECT_FALSE(pA->SetData("deep", pDeep, true));
    EXPECT_TRUE(transport.m_Sent.empty());
    EXPECT_EQ(pA->GetData().GetCount(), 0u);
    table.ClearAll();
}

// Held back, a client's data changes go once per key with the last value, to the clients that
// were there at the change, and before any other packet.
TEST(NetMachine, HeldBackDataChangesGoOnceWithTheLastValue)
{
    CRecordingTransport transport;
    CNetMachines table(&transport);
    // Coalescing holds data changes back instead of sending each one as it happens.
    table.SetCoalescing(true);
    Strong<CNetMachine> pA = MakeMachine(table, "A", Peer(1));
    Strong<CNetMachine> pB = MakeMachine(table, "B", Peer(2));
    table.Set(4, pA);
    table.Set(5, pB);
    Strong<CArgumentArray> pValues = MakeStrong<CArgumentArray>();
    for (int32_t i : {1, 2, 3})
        pValues->AddNumber(i);
    // The change packet for key k with the value 2, the last one set with notification; the later
    // 3 is stored only.
    const std::vector<uint8_t> kIs2{1, 0, 4, 0, 0, 0, 1, 0, 1, 'k', ARGUMENT_INTEGER, 2, 0, 0, 0};

    ASSERT_TRUE(pA->SetData("k", pValues->Get(0), true));
    ASSERT_TRUE(pA->SetData("k", pValues->Get(1), true));
    ASSERT_TRUE(pA->SetData("k", pValues->Get(2), false)); // stored only: clients keep 2
    ASSERT_TRUE(pA->SetData("gone", pValues->Get(0), true));
    // gone is set and then removed while changes are held back; its later packet shows the
    // removal, with no value.
    ASSERT_TRUE(pA->RemoveData("gone"));
    EXPECT_TRUE(transport.m_Sent.empty());
    // A client that arrives now was not there for these changes.
    Strong<CNetMachine> pC = MakeMachine(table, "C", Peer(3));
    table.Set(6, pC);

    // Any other packet lets them go first.
    Packet other(PACKET_CLIENT_FLAGS);
    // Sending any packet to B first releases the held changes: k, then gone, each to A and then B,
    // and only after them the other packet to B, five sends in all; C, added after the changes,
    // gets none of them.
    pB->SendPacket(&other);
    ASSERT_EQ(transport.m_Sent.size(), 5u);
    EXPECT_EQ(transport.m_Sent[0], std::make_pair(Peer(1), kIs2));
    EXPECT_EQ(transport.m_Sent[1], std::make_pair(Peer(2), kIs2));
    const std::vector<uint8_t> gone{1, 0, 4, 0, 0, 0, 1, 0, 4, 'g', 'o', 'n', 'e', 0};
    EXPECT_EQ(transport.m_Sent[2], std::make_pair(Peer(1), gone));
    EXPECT_EQ(transport.m_Sent[3], std::make_pair(Peer(2), gone));
    EXPECT_EQ(transport.m_Sent[4].first, Peer(2));
    // The flags packet has nothing after its first eight bytes, so its recorded tail is empty.
    EXPECT_TRUE(transport.m_Sent[4].second.empty());

    // A clear supersedes the changes before it.
    transport.m_Sent.clear();
    // A set followed by a clear of the same data is flushed as the clear alone, one packet to each
    // of the three clients.
    ASSERT_TRUE(pA->SetData("k", pValues->Get(0), true));
    pA->ClearData();
    table.FlushPending();
    ASSERT_EQ(transport.m_Sent.size(), 3u);
    for (const auto& [pPeer, bytes] : transport.m_Sent)
        EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 0, 4, 0, 0, 0}));
    table.ClearAll();
}
