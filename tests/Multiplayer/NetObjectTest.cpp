// The element: flags, per-client state, setters and their change packets, payloads.
#include "ElementTesting.h"

#include <Engine/Context.h>

#include <cmath>

using namespace ElementTesting;

namespace
{
    // Collects the text of log messages at LOG_ERROR or above for as long as the object lives. It
    // registers itself in its constructor and removes itself in its destructor.
    class CLogCapture : public ILogListener
    {
    public:
        CLogCapture() { AddLogListener(this); }
        ~CLogCapture() override { RemoveLogListener(this); }
        void OnLogMessage(eLogType level, const char* szText) override
        {
            if (level >= LOG_ERROR)
                m_Errors.push_back(szText);
        }
        std::vector<std::string> m_Errors;
    };

    // An element created on clients 0 and 2 (joined), 3 (not joined) and the console.
    class NetObjectTest : public ::testing::Test
    {
    protected:
        // Client 3 is added without joining, and 255 is the console's slot. The element is created
        // for 0, 2, 3 and 255 but not for client 1, so recipient lists show which of these a
        // change packet reaches.
        void SetUp() override
        {
            m_pA = m_World.AddClient(0);
            m_World.AddClient(1);
            m_World.AddClient(2);
            m_World.AddClient(3, false);
            m_World.AddConsole();
            m_pElement = m_World.Add(ELEMENT_OBJECT);
            for (int i : {0, 2, 3, 255})
                m_pElement->SetCreatedFor(i, true);
            m_World.m_Sender.Clear();
        }
        // Returns the client index of each sent packet with the given id, in send order.
        std::vector<int> Recipients(unsigned uiId)
        {
            std::vector<int> out;
            for (const SentPacket& p : m_World.m_Sender.Of(uiId))
                out.push_back(p.m_iClient);
            return out;
        }

        CElementWorld m_World;
        CNetMachine* m_pA;
        CTestElement* m_pElement;
    };
}

TEST(NetObject, ConstructedState)
{
    // A manager built with nullptr and an object that is never added show the constructor's
    // defaults: no id, type 0, no created client, stream-in 0 and stream-out infinite.
    CNetObjectMgr manager(nullptr);
    Strong<CNetObject> p = MakeStrong<CNetObject>(&manager);
    EXPECT_EQ(p->GetFlags().m_usBits, 0x0930);
    EXPECT_EQ(p->GetId(), INVALID_NETWORK_ID);
    EXPECT_EQ(p->GetType(), 0);
    EXPECT_EQ(p->GetDimension(), 0);
    EXPECT_EQ(p->GetLowestCreatedClient(), -1);
    EXPECT_EQ(p->GetStreamInDistance(), 0.0f);
    EXPECT_TRUE(std::isinf(p->GetStreamOutDistance()));
    // Each tested slot, up to the highest (255), starts in the EXISTS state only.
    for (int i : {0, 1, 200, 255})
        EXPECT_EQ(p->GetClientState(i), CLIENT_STATE_EXISTS);
    CVector3D v;
    // The base class has no position, so both getting and setting report false.
    EXPECT_FALSE(p->GetPosition(v));
    EXPECT_FALSE(p->SetPosition(v));
    EXPECT_EQ(p->GetName(), nullptr);
    // The type mask test: mask 0 matches everything, a vehicle is physical but no ped.
    CTestElement vehicle(&manager, ELEMENT_VEHICLE);
    EXPECT_TRUE(vehicle.IsType(ELEMENT_ELEMENT));
    EXPECT_TRUE(vehicle.IsType(ELEMENT_PHYSICAL));
    EXPECT_FALSE(vehicle.IsType(ELEMENT_PED));
}

TEST_F(NetObjectTest, ManagerFlagsCannotBeSetFromOutside)
{
    ASSERT_TRUE(m_pElement->IsRegistered());
    // NETOBJECT_REGISTERED and NETOBJECT_DELETING are refused here: SetFlag returns false and
    // leaves them as they are. An ordinary flag such as NETOBJECT_TRANSIENT is set and returns
    // true.
    EXPECT_FALSE(m_pElement->SetFlag(NETOBJECT_REGISTERED, false));
    EXPECT_FALSE(m_pElement->SetFlag(NETOBJECT_DELETING, true));
    EXPECT_TRUE(m_pElement->IsRegistered());
    EXPECT_FALSE(m_pElement->IsDeleting());
    EXPECT_TRUE(m_pElement->SetFlag(NETOBJECT_TRANSIENT, true));
    EXPECT_TRUE(m_pElement->HasFlag(NETOBJECT_TRANSIENT));
}

TEST_F(NetObjectTest, RelatedSendReachesJoinedClientsThatHaveTheElement)
{
    m_pElement->SetDimension(7);
    // Client 1 never had the element, client 3 is not joined, and 255 is the console, so only
    // clients 0 and 2 get the packet.
    EXPECT_EQ(Recipients(PACKET_ELEMENT_DIMENSION), (std::vector<int>{0, 2}));
    SentPacket packet = m_World.m_Sender.Of(PACKET_ELEMENT_DIMENSION)[0];
    // Change packets go reliable, at low priority, on channel 0, unlike sync, which uses channel
    // 1.
    EXPECT_EQ(packet.m_Priority, PACKET_PRIORITY_LOW);
    EXPECT_EQ(packet.m_Flags, PACKET_FLAG_RELIABLE);
    EXPECT_EQ(packet.m_ucChannel, 0);
    CPayload r(packet.m_Payload);
    // Layout is a uint16 count of 1, the element id, then the new dimension.
    EXPECT_EQ(r.U16(), 1);
    EXPECT_EQ(r.I32(), m_pElement->GetId());
    EXPECT_EQ(r.I32(), 7);
    EXPECT_EQ(r.Remaining(), 0u);

    // The same value again sends nothing.
    m_World.m_Sender.Clear();
    m_pElement->SetDimension(7);
    EXPECT_TRUE(m_World.m_Sender.m_Sent.empty());

    // A local element sends nothing at all.
    m_pElement->SetId(INVALID_NETWORK_ID);
    m_pElement->SetDimension(8);
    EXPECT_TRUE(m_World.m_Sender.m_Sent.empty());
    m_pElement->SetId(1);
}

TEST_F(NetObjectTest, NamesAndTheNameMap)
{
    CTestElement* pOther = m_World.Add(ELEMENT_OBJECT);
    m_pElement->SetName("door");
    // The name packet carries the count, the id and the name string.
    CPayload r(m_World.m_Sender.Of(PACKET_ELEMENT_NAME).at(0).m_Payload);
    EXPECT_EQ(r.U16(), 1);
    EXPECT_EQ(r.I32(), m_pElement->GetId());
    EXPECT_EQ(r.Str(), "door");
    EXPECT_EQ(m_World.m_Manager.GetObjectFromName("door"), m_pElement);

    // The last one named wins; renaming the earlier one must not unmap the later one.
    pOther->SetName("door");
    // When m_pElement is renamed to "gate", "door" still maps to pOther. So renaming removes an
    // old name only while that name still maps to the element being renamed.
    EXPECT_EQ(m_World.m_Manager.GetObjectFromName("door"), pOther);
    m_pElement->SetName("gate");
    EXPECT_EQ(m_World.m_Manager.GetObjectFromName("door"), pOther);
    EXPECT_EQ(m_World.m_Manager.GetObjectFromName("gate"), m_pElement);
    // Name lookup is case-sensitive.
    EXPECT_EQ(m_World.m_Manager.GetObjectFromName("Gate"), nullptr);

    // Clearing sends an empty name.
    m_World.m_Sender.Clear();
    m_pElement->SetName(nullptr);
    EXPECT_EQ(m_pElement->GetName(), nullptr);
    EXPECT_EQ(m_World.m_Manager.GetObjectFromName("gate"), nullptr);
    // The count and id are read and discarded to reach the cleared name, which is sent as an empty
    // string.
    CPayload r2(m_World.m_Sender.Of(PACKET_ELEMENT_NAME).at(0).m_Payload);
    r2.U16();
    r2.I32();
    EXPECT_EQ(r2.Str(), "");
}

TEST_F(NetObjectTest, ParentPacketsAndChildSlots)
{
    CTestElement* pParent = m_World.Add(ELEMENT_VEHICLE);
    pParent->SetDimension(4);
    // The parent packet carries the child id, then the parent id, and the child takes the first
    // free slot, 0.
    EXPECT_TRUE(m_pElement->SetParent(pParent));
    CPayload r(m_World.m_Sender.Of(PACKET_ELEMENT_PARENT).at(0).m_Payload);
    EXPECT_EQ(r.U16(), 1);
    EXPECT_EQ(r.I32(), m_pElement->GetId());
    EXPECT_EQ(r.I32(), pParent->GetId());
    EXPECT_EQ(pParent->GetChild(0), m_pElement);
    EXPECT_EQ(pParent->GetChildCount(), 1);
    // A child follows its parent's dimension (one level).
    EXPECT_EQ(m_pElement->GetDimension(), 0);
    // The element's own dimension stays 0, while its effective dimension is the parent's 4.
    EXPECT_EQ(m_pElement->GetEffectiveDimension(), 4);

    // The same parent again: false, nothing sent.
    m_World.m_Sender.Clear();
    EXPECT_FALSE(m_pElement->SetParent(pParent));
    EXPECT_TRUE(m_World.m_Sender.m_Sent.empty());

    // No parent: the packet carries -1.
    EXPECT_TRUE(m_pElement->SetParent(nullptr));
    // Detaching sends -1 as the parent id and frees slot 0, which then returns nullptr.
    CPayload r2(m_World.m_Sender.Of(PACKET_ELEMENT_PARENT).at(0).m_Payload);
    r2.U16();
    r2.I32();
    EXPECT_EQ(r2.I32(), -1);
    EXPECT_EQ(pParent->GetChildCount(), 0);
    EXPECT_EQ(pParent->GetChild(0), nullptr);
}

TEST_F(NetObjectTest, FullParentKeepsTheOldParent)
{
    CTestElement* pOld = m_World.Add(ELEMENT_DUMMY);
    CTestElement* pFull = m_World.Add(ELEMENT_DUMMY);
    // Fills every child slot of pFull, so the move below has no slot to take.
    for (int i = 0; i < MAX_NET_OBJECT_CHILDREN; ++i)
        ASSERT_TRUE(m_World.Add(ELEMENT_DUMMY)->SetParent(pFull));
    ASSERT_TRUE(m_pElement->SetParent(pOld));
    m_World.m_Sender.Clear();

    // The move fails before anything changes: m_pElement keeps pOld and its slot there, pFull's
    // count stays at the maximum, and nothing is sent.
    EXPECT_FALSE(m_pElement->SetParent(pFull));
    EXPECT_EQ(m_pElement->GetParent(), pOld);
    EXPECT_EQ(pOld->GetChild(0), m_pElement);
    EXPECT_EQ(pFull->GetChildCount(), MAX_NET_OBJECT_CHILDREN);
    EXPECT_TRUE(m_World.m_Sender.m_Sent.empty());

    // A freed slot is taken again, the first free one.
    pFull->GetChild(3)->SetParent(nullptr);
    // Freeing slot 3 makes it the first free slot, so the next child lands there, and the move
    // also removes m_pElement from pOld.
    EXPECT_TRUE(m_pElement->SetParent(pFull));
    EXPECT_EQ(pFull->GetChild(3), m_pElement);
    EXPECT_EQ(pOld->GetChildCount(), 0);
}

TEST_F(NetObjectTest, ParentLoopsAreRefused)
{
    CTestElement* pB = m_World.Add(ELEMENT_DUMMY);
    CTestElement* pC = m_World.Add(ELEMENT_DUMMY);
    // This builds the chain m_pElement, pB, pC. Making pC the parent of m_pElement would close a
    // loop, as would making an element its own parent, so both are refused and m_pElement keeps no
    // parent.
    ASSERT_TRUE(pB->SetParent(m_pElement));
    ASSERT_TRUE(pC->SetParent(pB));
    EXPECT_FALSE(m_pElement->SetParent(m_pElement));
    EXPECT_FALSE(m_pElement->SetParent(pC));
    EXPECT_EQ(m_pElement->GetParent(), nullptr);
}

TEST_F(NetObjectTest, SyncerRules)
{
    CNetMachine* pC = m_World.Client(2);
    m_pElement->SetSyncer(pC, false);
    // The syncer packet carries the syncer's client index, here 2.
    CPayload r(m_World.m_Sender.Of(PACKET_ELEMENT_SYNCER).at(0).m_Payload);
    EXPECT_EQ(r.U16(), 1);
    EXPECT_EQ(r.I32(), m_pElement->GetId());
    EXPECT_EQ(r.I32(), 2);
    EXPECT_EQ(m_pElement->GetSyncer(), pC);

    // The same syncer sends nothing but still sets the forced flag.
    m_World.m_Sender.Clear();
    m_pElement->SetSyncer(pC, true);
    EXPECT_TRUE(m_World.m_Sender.m_Sent.empty());
    EXPECT_TRUE(m_pElement->HasFlag(NETOBJECT_FORCED_SYNCER));

    // A forced syncer ignores SetSyncerId, even -1.
    m_pElement->SetSyncerId(-1);
    // While the syncer is forced, neither -1 nor a valid client index changes it.
    m_pElement->SetSyncerId(0);
    EXPECT_EQ(m_pElement->GetSyncer(), pC);

    // None clears the forced flag; then SetSyncerId works, and an empty slot means none.
    m_pElement->SetSyncer(nullptr, true);
    // Setting no syncer drops the forced flag even when forced is passed as true.
    EXPECT_FALSE(m_pElement->HasFlag(NETOBJECT_FORCED_SYNCER));
    m_pElement->SetSyncerId(0);
    EXPECT_EQ(m_pElement->GetSyncer(), m_pA);
    // Slot 77 holds no client and 300 is past the slot range; in both cases the element ends with
    // no syncer.
    m_pElement->SetSyncerId(77);
    EXPECT_EQ(m_pElement->GetSyncer(), nullptr);
    m_pElement->SetSyncerId(300);
    EXPECT_EQ(m_pElement->GetSyncer(), nullptr);
}

TEST_F(NetObjectTest, TransientElementsLoseAlwaysExistForSyncerWithTheirSyncer)
{
    m_pElement->SetFlag(NETOBJECT_TRANSIENT, true);
    m_pElement->SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    // The first syncer keeps the flag. Moving to another client, or to none, clears it, so the
    // flag never carries over to a later syncer.
    m_pElement->SetSyncer(m_pA, false);
    EXPECT_TRUE(m_pElement->HasFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER));
    m_pElement->SetSyncer(m_World.Client(1), false);
    EXPECT_FALSE(m_pElement->HasFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER));

    m_pElement->SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    m_pElement->SetSyncer(nullptr, false);
    EXPECT_FALSE(m_pElement->HasFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER));
}

TEST_F(NetObjectTest, LowestCreatedClient)
{
    // A separate manager keeps this element out of the test world, so only its created bits are
    // involved.
    CNetObjectMgr manager(nullptr);
    CTestElement e(&manager, ELEMENT_OBJECT);
    EXPECT_EQ(e.GetLowestCreatedClient(), -1);
    e.SetCreatedFor(9, true);
    e.SetCreatedFor(4, true);
    e.SetCreatedFor(200, true);
    // The lowest of 9, 4 and 200 is 4. Clearing 9 leaves it at 4, and clearing 4 moves it to 200.
    EXPECT_EQ(e.GetLowestCreatedClient(), 4);
    e.SetCreatedFor(9, false);
    EXPECT_EQ(e.GetLowestCreatedClient(), 4);
    e.SetCreatedFor(4, false);
    EXPECT_EQ(e.GetLowestCreatedClient(), 200);
    // Being created adds CLIENT_STATE_CREATED to EXISTS.
    EXPECT_EQ(e.GetClientState(200), CLIENT_STATE_EXISTS | CLIENT_STATE_CREATED);
    e.SetCreatedFor(200, false);
    EXPECT_EQ(e.GetLowestCreatedClient(), -1);
    // 256 and -1 are outside the slot range and are ignored, so no client counts as created.
    e.SetCreatedFor(256, true);
    e.SetCreatedFor(-1, true);
    EXPECT_EQ(e.GetLowestCreatedClient(), -1);
}

TEST_F(NetObjectTest, SyncAndExistencePermissions)
{
    CNetMachine* pB = m_World.Client(1);
    CTestElement* pParent = m_World.Add(ELEMENT_VEHICLE);
    // Without a syncer nothing is relayed to anyone.
    EXPECT_FALSE(m_pElement->CanSendSync(m_pA));
    m_pElement->SetSyncer(pB, false);
    // With pB syncing, client A may receive the relay, but pB never does.
    EXPECT_TRUE(m_pElement->CanSendSync(m_pA));
    EXPECT_FALSE(m_pElement->CanSendSync(pB)); // never back to the syncer

    // onlySyncIfDetached: not relayed to a client that has the parent.
    m_pElement->SetFlag(NETOBJECT_ONLY_SYNC_IF_DETACHED, true);
    // With NETOBJECT_ONLY_SYNC_IF_DETACHED and a parent, the check without a client fails. The
    // per-client check passes for a client without the parent and fails once that client has it.
    m_pElement->SetParent(pParent);
    EXPECT_FALSE(m_pElement->CanSendSync());
    EXPECT_TRUE(m_pElement->CanSendSync(m_pA));
    pParent->SetCreatedFor(m_pA, true);
    EXPECT_FALSE(m_pElement->CanSendSync(m_pA));
    m_pElement->SetFlag(NETOBJECT_ONLY_SYNC_IF_DETACHED, false);
    EXPECT_TRUE(m_pElement->CanSendSync());
    // With NETOBJECT_SEND_SYNC off, both forms of the check fail.
    m_pElement->SetFlag(NETOBJECT_SEND_SYNC, false);
    EXPECT_FALSE(m_pElement->CanSendSync(m_pA));
    EXPECT_FALSE(m_pElement->CanSendSync());

    EXPECT_TRUE(m_pElement->CanExistForMachine(m_pA));
    // Existence is switched off for A only. pB still follows the default, which
    // NETOBJECT_DEFAULT_EXISTANCE controls.
    m_pElement->SetExistsFor(m_pA, false);
    EXPECT_FALSE(m_pElement->CanExistForMachine(m_pA));
    EXPECT_TRUE(m_pElement->CanExistForMachine(pB));
    m_pElement->SetFlag(NETOBJECT_DEFAULT_EXISTANCE, false);
    EXPECT_FALSE(m_pElement->CanExistForMachine(pB));
    m_pElement->SetFlag(NETOBJECT_DEFAULT_EXISTANCE, true);
    // A non-networked element can neither exist for a client nor take that client as its syncer.
    m_pElement->SetFlag(NETOBJECT_NETWORKED, false);
    EXPECT_FALSE(m_pElement->CanExistForMachine(pB));
    EXPECT_FALSE(m_pElement->CanBeSyncer(pB));
}

TEST_F(NetObjectTest, DistanceToMachine)
{
    float fDistance = -1.0f;
    EXPECT_FALSE(m_pElement->GetDistanceToMachine(m_pA, fDistance)); // no player
    CTestElement* pPlayer = m_World.AddPlayer(m_pA, {3.0f, 4.0f, 12.0f});
    // The distance runs from the element at the origin to the client's player: sqrt(9 + 16 + 144)
    // = 13.
    EXPECT_TRUE(m_pElement->GetDistanceToMachine(m_pA, fDistance));
    EXPECT_FLOAT_EQ(fDistance, 13.0f);
    // A player without a position gives no distance, just as a client with no player does.
    pPlayer->m_bHasPosition = false;
    EXPECT_FALSE(m_pElement->GetDistanceToMachine(m_pA, fDistance));
}

TEST_F(NetObjectTest, DataPackets)
{
    CArgumentInteger value(42);
    EXPECT_TRUE(m_pElement->SetData("score", &value, true));
    EXPECT_EQ(Recipients(PACKET_ELEMENT_DATA), (std::vector<int>{0, 2}));
    // Layout is count 1, element id, entry count 1, key, type byte, then the int32 value.
    CPayload r(m_World.m_Sender.Of(PACKET_ELEMENT_DATA)[0].m_Payload);
    EXPECT_EQ(r.U16(), 1);
    EXPECT_EQ(r.I32(), m_pElement->GetId());
    EXPECT_EQ(r.U16(), 1);
    EXPECT_EQ(r.Str(), "score");
    EXPECT_EQ(r.U8(), ARGUMENT_INTEGER);
    EXPECT_EQ(r.I32(), 42);
    EXPECT_EQ(r.Remaining(), 0u);
    // A copy is stored.
    value.m_Value = 7;
    // The caller's argument was changed after SetData, yet 42 is still stored.
    int32_t iStored = 0;
    m_pElement->GetDataValue("score")->ToNumber(iStored);
    EXPECT_EQ(iStored, 42);

    // Without sync: stored, nothing sent.
    m_World.m_Sender.Clear();
    CArgumentString text("x");
    EXPECT_TRUE(m_pElement->SetData("quiet", &text, false));
    EXPECT_TRUE(m_World.m_Sender.m_Sent.empty());
    EXPECT_NE(m_pElement->GetDataValue("quiet"), nullptr);

    // A null value removes the key and still sends code 0.
    EXPECT_TRUE(m_pElement->SetData("score", nullptr, true));
    EXPECT_EQ(m_pElement->GetDataValue("score"), nullptr);
    CPayload r2(m_World.m_Sender.Of(PACKET_ELEMENT_DATA).at(0).m_Payload);
    // Skip(8) passes the count (2), the id (4) and the entry count (2).
    r2.Skip(8);
    EXPECT_EQ(r2.Str(), "score");
    EXPECT_EQ(r2.U8(), ARGUMENT_NIL);
    EXPECT_EQ(r2.Remaining(), 0u);

    // RemoveData of an absent key sends nothing; of a present one, code 0.
    m_World.m_Sender.Clear();
    EXPECT_FALSE(m_pElement->RemoveData("score"));
    EXPECT_TRUE(m_World.m_Sender.m_Sent.empty());
    EXPECT_TRUE(m_pElement->RemoveData("quiet"));
    // Removing a present key sends a packet once to each of clients 0 and 2.
    EXPECT_EQ(m_World.m_Sender.Of(PACKET_ELEMENT_DATA).size(), 2u);

    m_World.m_Sender.Clear();
    m_pElement->ClearData();
    // Clearing sends only the count and the id.
    CPayload r3(m_World.m_Sender.Of(PACKET_ELEMENT_CLEAR_DATA).at(0).m_Payload);
    EXPECT_EQ(r3.U16(), 1);
    EXPECT_EQ(r3.I32(), m_pElement->GetId());
    EXPECT_EQ(r3.Remaining(), 0u);
}

TEST_F(NetObjectTest, UnwritableOrOversizedDataIsRefusedBeforeSending)
{
    CLogCapture log;
    // pHolder is an element made outside the world, used only as an object value.
    Strong<CTestElement> pHolder = MakeStrong<CTestElement>(&m_World.m_Manager, ELEMENT_OBJECT);
    CArgumentObject object(pHolder);
    // An object value cannot be written, so SetData returns false, logs an error and stores
    // nothing.
    EXPECT_FALSE(m_pElement->SetData("object", &object, true));
    CArgumentArray nested;
    nested.AddNumber(1);
    nested.Push(new CArgumentObject(pHolder));
    // The same refusal happens when the object is nested inside an array, giving the second error.
    EXPECT_FALSE(m_pElement->SetData("nested", &nested, true));
    EXPECT_EQ(log.m_Errors.size(), 2u);

    // One big value fits; a second that would push the record past 65535 bytes does not.
    std::string big(40000, 'a');
    // 40000 bytes is accepted. Adding 30000 more would take the element's data past 65535, so the
    // second SetData fails and logs a third error.
    CArgumentString first(big);
    EXPECT_TRUE(m_pElement->SetData("first", &first, true));
    m_World.m_Sender.Clear();
    CArgumentString second(std::string(30000, 'b'));
    EXPECT_FALSE(m_pElement->SetData("second", &second, true));
    EXPECT_EQ(log.m_Errors.size(), 3u);
    // Replacing the big value by another of about the same size is fine.
    CArgumentString replacement(std::string(40010, 'c'));
    // The old value of "first" is replaced rather than added to, so the total stays near 40010 and
    // fits.
    EXPECT_TRUE(m_pElement->SetData("first", &replacement, false));

    // Nothing was sent since the clear: the refused values never reach a packet, and the
    // replacement was set without sync.
    EXPECT_TRUE(m_World.m_Sender.m_Sent.empty());
    EXPECT_EQ(m_pElement->GetDataValue("object"), nullptr);
    EXPECT_EQ(m_pElement->GetDataValue("nested"), nullptr);
    EXPECT_EQ(m_pElement->GetDataValue("second"), nullptr);

    // The element still streams: its record fits.
    CNetMachine* pB = m_World.Client(1);
    // Turning distance streaming off and all dimensions on makes the element due for client 1,
    // which did not have it, so one create packet goes to client 1.
    m_pElement->SetFlag(NETOBJECT_DISTANCE_STREAMING, false);
    m_pElement->SetFlag(NETOBJECT_ON_ALL_DIMENSIONS, true);
    m_World.m_Manager.CreateObjectsAsNeeded(pB, 0);
    EXPECT_EQ(m_World.m_Sender.Of(PACKET_ELEMENT_CREATE, 1).size(), 1u);
}

TEST_F(NetObjectTest, CreatePayloadWritesAndReadsBack)
{
    CTestElement* pParent = m_World.Add(ELEMENT_VEHICLE);
    CTestElement* pTarget = m_World.Add(ELEMENT_PED);
    m_pElement->SetParent(pParent);
    m_pElement->SetSyncer(m_World.Client(2), false);
    m_pElement->SetDimension(-3);
    m_pElement->SetName("crate");
    CArgumentNetObject reference(pTarget, pTarget->GetId(), &m_World.m_Manager);
    m_pElement->SetData("target", &reference, false);

    CScratchStream stream;
    // Create payload order is syncer index, parent id, dimension, name and data count, then each
    // key, type byte and value, followed by the test class's position.
    ASSERT_TRUE(m_pElement->WriteCreatePacket(&stream));
    std::vector<uint8_t> bytes(stream.GetData(), stream.GetData() + stream.GetSize());
    CPayload r(bytes);
    EXPECT_EQ(r.I32(), 2);
    EXPECT_EQ(r.I32(), pParent->GetId());
    EXPECT_EQ(r.I32(), -3);
    EXPECT_EQ(r.Str(), "crate");
    EXPECT_EQ(r.U16(), 1);
    EXPECT_EQ(r.Str(), "target");
    EXPECT_EQ(r.U8(), ARGUMENT_NETOBJECT);
    EXPECT_EQ(r.I32(), pTarget->GetId());
    EXPECT_EQ(r.F32(), 0.0f); // the test class's position follows

    // Read back into a fresh element: the reference resolves against this manager.
    Strong<CTestElement> pCopy = MakeStrong<CTestElement>(&m_World.m_Manager, ELEMENT_OBJECT);
    // The copy is made with the same manager, which is what lets the stored element id resolve
    // back to pTarget.
    CMemoryStream in(bytes.data(), bytes.size());
    ASSERT_TRUE(pCopy->ReadCreatePacket(&in));
    EXPECT_EQ(pCopy->GetSyncer(), m_World.Client(2));
    // The parent is kept as a pending id rather than being linked during the read.
    EXPECT_EQ(pCopy->GetPendingParentId(), pParent->GetId());
    EXPECT_EQ(pCopy->GetDimension(), -3);
    EXPECT_STREQ(pCopy->GetName(), "crate");
    CArgument* pValue = pCopy->GetDataValue("target");
    ASSERT_NE(pValue, nullptr);
    EXPECT_EQ(pValue->ToObject(), pTarget);

    // Cut anywhere inside the data: the read fails, nothing crashes.
    for (size_t cut = 16; cut < bytes.size() - 12; ++cut) {
        // Each prefix length in the range is read into its own fresh element, and every one of
        // these reads must fail.
        Strong<CTestElement> pCut = MakeStrong<CTestElement>(&m_World.m_Manager, ELEMENT_OBJECT);
        CMemoryStream part(bytes.data(), cut);
        EXPECT_FALSE(pCut->ReadCreatePacket(&part)) << cut;
    }
}
