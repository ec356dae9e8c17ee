// Sync relay in both directions, client reports and departure.
#include "ElementTesting.h"

#include <Engine/Assert.h>
#include <Engine/Context.h>

using namespace ElementTesting;

namespace
{
    // Clients 0, 1 and 2; element e is created on all three and synced by client 1.
    class SyncTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            for (int i = 0; i < 3; ++i)
                m_pClients[i] = m_World.AddClient(i);
            m_pElement = m_World.Add(ELEMENT_VEHICLE, {1, 2, 3});
            CreateEverywhere(m_pElement);
            m_pElement->SetSyncer(m_pClients[1], false);
            m_World.m_Sender.Clear();
        }
        void CreateEverywhere(CNetObject* p)
        {
            for (int i = 0; i < 3; ++i)
                p->SetCreatedFor(i, true);
        }
        // A sync record as a client writes it.
        static std::vector<uint8_t> Record(int32_t iType, int32_t iId, const std::vector<float>& payload,
            int iSizeAdjust = 0)
        {
            // Lays out one record: a uint16 size, then type and id as int32, then the floats. The
            // size counts the 8 bytes of type and id plus 4 per float, but not its own 2 bytes, so
            // three floats give 20. iSizeAdjust lets a test write a size that does not match the
            // bytes: for example, -1 with no floats gives 7.
            CBytes b;
            b.Put<uint16_t>(static_cast<uint16_t>(8 + 4 * payload.size() + iSizeAdjust)).Put(iType).Put(iId);
            for (float f : payload)
                b.Put(f);
            return b.m_Data;
        }
        void Receive(int iClient, unsigned uiId, const CBytes& bytes)
        {
            // Feeds the bytes to the manager as if they came from the given client, through the
            // same ProcessPacket entry point that real traffic uses.
            m_World.m_Manager.ProcessPacket(m_pClients[iClient], uiId, bytes.Stream());
        }

        CElementWorld m_World;
        CNetMachine* m_pClients[3];
        CTestElement* m_pElement;
    };
}

TEST_F(SyncTest, SyncPacketBytesAndRecipients)
{
    // This gives three ways of not getting a record: pNoSyncer has no syncer, pQuiet has
    // NETOBJECT_SEND_SYNC off, and m_pElement is taken away from client 2. Client 1 is skipped as
    // m_pElement's syncer, so client 0 is the one recipient left.
    CTestElement* pNoSyncer = m_World.Add(ELEMENT_PED, {0, 0, 0});
    CreateEverywhere(pNoSyncer);
    CTestElement* pQuiet = m_World.Add(ELEMENT_OBJECT, {0, 0, 0});
    CreateEverywhere(pQuiet);
    pQuiet->SetSyncer(m_pClients[2], false);
    pQuiet->SetFlag(NETOBJECT_SEND_SYNC, false);
    m_pElement->SetCreatedFor(2, false);
    m_World.m_Sender.Clear();

    // The priority and flags given to the pass reach the sync packet unchanged, and the packet
    // goes on channel 1.
    m_World.m_Manager.SyncPass(PACKET_PRIORITY_HIGH, PACKET_FLAG_UNSEQUENCED);
    // Client 0 only: client 1 syncs it, client 2 does not have it.
    auto syncs = m_World.m_Sender.Of(PACKET_ELEMENT_SYNC);
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].m_iClient, 0);
    EXPECT_EQ(syncs[0].m_ucChannel, 1);
    EXPECT_EQ(syncs[0].m_Priority, PACKET_PRIORITY_HIGH);
    EXPECT_EQ(syncs[0].m_Flags, PACKET_FLAG_UNSEQUENCED);
    CPayload r(syncs[0].m_Payload);
    // Packet layout is a uint16 record count, then each record as Record writes it. The size 20 is
    // 8 for type and id plus 12 for three floats.
    EXPECT_EQ(r.U16(), 1);
    EXPECT_EQ(r.U16(), 8 + 12);
    EXPECT_EQ(r.I32(), ELEMENT_VEHICLE);
    EXPECT_EQ(r.I32(), m_pElement->GetId());
    EXPECT_EQ(r.F32(), 1.0f);
    EXPECT_EQ(r.F32(), 2.0f);
    EXPECT_EQ(r.F32(), 3.0f);
    EXPECT_EQ(r.Remaining(), 0u);

    // Nothing relayable: nothing sent.
    m_pElement->SetSyncer(nullptr, false);
    m_World.m_Sender.Clear();
    // With no syncer, m_pElement has nothing to relay, and the other two elements were already
    // excluded, so the pass sends no packet at all.
    m_World.m_Manager.SyncPass(PACKET_PRIORITY_HIGH, PACKET_FLAG_NONE);
    EXPECT_TRUE(m_World.m_Sender.m_Sent.empty());
}

TEST_F(SyncTest, EachRecordIsWrittenOncePerPass)
{
    // Client 7 gets the element and the syncer moves to client 2, so the relay goes to clients 0,
    // 1 and 7, which makes three packets.
    CNetMachine* pMore = m_World.AddClient(7);
    m_pElement->SetCreatedFor(pMore, true);
    m_pElement->SetSyncer(m_pClients[2], false);
    // With the counter reset, a count of 1 after three packets shows the record is written once
    // per pass rather than once per recipient.
    m_pElement->m_iSyncWrites = 0;
    m_World.m_Manager.SyncPass(PACKET_PRIORITY_LOW, PACKET_FLAG_NONE);
    EXPECT_EQ(m_World.m_Sender.Of(PACKET_ELEMENT_SYNC).size(), 3u);
    EXPECT_EQ(m_pElement->m_iSyncWrites, 1);
    // The next pass writes it afresh, with the new position.
    m_pElement->SetPosition({9, 9, 9});
    m_World.m_Sender.Clear();
    m_World.m_Manager.SyncPass(PACKET_PRIORITY_LOW, PACKET_FLAG_NONE);
    EXPECT_EQ(m_pElement->m_iSyncWrites, 2);
    CPayload r(m_World.m_Sender.Of(PACKET_ELEMENT_SYNC).at(0).m_Payload);
    // Skips the record count (2), the size (2), and type and id (8) to reach the first position
    // float.
    r.Skip(2 + 2 + 8);
    EXPECT_EQ(r.F32(), 9.0f);
}

TEST_F(SyncTest, OnlyTheSyncerMovesTheElement)
{
    // Client 0 is not the syncer, so its record is dropped without being read, and m_iSyncReads
    // stays 0.
    Receive(0, PACKET_ELEMENT_SYNC, CBytes().Put<uint16_t>(1).Raw(Record(ELEMENT_VEHICLE, m_pElement->GetId(), {50, 50, 50})));
    EXPECT_EQ(m_pElement->m_vecPosition, CVector3D(1, 2, 3));
    EXPECT_EQ(m_pElement->m_iSyncReads, 0);
    // From client 1, the syncer, the same kind of record is applied.
    Receive(1, PACKET_ELEMENT_SYNC, CBytes().Put<uint16_t>(1).Raw(Record(ELEMENT_VEHICLE, m_pElement->GetId(), {7, 8, 9})));
    EXPECT_EQ(m_pElement->m_vecPosition, CVector3D(7, 8, 9));
    // An element without a syncer takes sync from nobody.
    m_pElement->SetSyncer(nullptr, false);
    Receive(1, PACKET_ELEMENT_SYNC, CBytes().Put<uint16_t>(1).Raw(Record(ELEMENT_VEHICLE, m_pElement->GetId(), {1, 1, 1})));
    EXPECT_EQ(m_pElement->m_vecPosition, CVector3D(7, 8, 9));
}

TEST_F(SyncTest, EachRecordIsReadFromItsOwnBoundedView)
{
    CTestElement* pSecond = m_World.Add(ELEMENT_PED, {0, 0, 0});
    pSecond->SetSyncer(m_pClients[1], false);
    // Assertions are turned on so that the size mismatch below reaches the log, where the listener
    // keeps messages at LOG_ERROR or above.
    SetAssertionsEnabled(true);
    std::vector<std::string> errors;
    struct : ILogListener
    {
        std::vector<std::string>* m_pErrors;
        void OnLogMessage(eLogType level, const char* szText) override
        {
            if (level >= LOG_ERROR)
                m_pErrors->push_back(szText);
        }
    } capture;
    capture.m_pErrors = &errors;
    AddLogListener(&capture);

    // The first element reads greedily: it gets its 12 bytes and no more; the second record
    // is read intact.
    m_pElement->m_iGreedyRead = 1000;
    // Two records arrive in one packet from client 1. With m_iGreedyRead set, the element tries to
    // read far more than its record holds, but its view ends after the record's 12 bytes of
    // floats. So m_LastRead is 12 and the second record still starts in the right place.
    Receive(1, PACKET_ELEMENT_SYNC,
        CBytes()
            .Put<uint16_t>(2)
            .Raw(Record(ELEMENT_VEHICLE, m_pElement->GetId(), {5, 5, 5}))
            .Raw(Record(ELEMENT_PED, pSecond->GetId(), {4, 5, 6})));
    EXPECT_EQ(m_pElement->m_LastRead, 12u);
    EXPECT_EQ(pSecond->m_vecPosition, CVector3D(4, 5, 6));

    // A record longer than what its element reads is skipped to its end, with the assertion.
    m_pElement->m_iGreedyRead = 0;
    // Four floats give a size of 24, while the vehicle reads only 12. The remaining 4 bytes are
    // skipped so the second record still applies, and the mismatch raises the single logged
    // assertion checked at the end.
    std::vector<uint8_t> padded = Record(ELEMENT_VEHICLE, m_pElement->GetId(), {6, 6, 6, 99}, 0);
    Receive(1, PACKET_ELEMENT_SYNC,
        CBytes().Put<uint16_t>(2).Raw(padded).Raw(Record(ELEMENT_PED, pSecond->GetId(), {1, 2, 3})));
    EXPECT_EQ(m_pElement->m_vecPosition, CVector3D(6, 6, 6));
    EXPECT_EQ(pSecond->m_vecPosition, CVector3D(1, 2, 3));
    // Listener and assertions are switched off before the fatal ASSERT_EQ, so a failure there
    // cannot leave them active for later tests.
    RemoveLogListener(&capture);
    SetAssertionsEnabled(false);
    ASSERT_EQ(errors.size(), 1u);
    // The one error must be this size check, found by the text of its expression.
    EXPECT_NE(errors[0].find("Read == usSize"), std::string::npos);
}

TEST_F(SyncTest, MalformedRecordsEndThePacket)
{
    CTestElement* pSecond = m_World.Add(ELEMENT_PED, {0, 0, 0});
    pSecond->SetSyncer(m_pClients[1], false);
    struct Case
    {
        const char* m_szName;
        std::vector<uint8_t> m_First;
        bool m_bFirstApplied;
    };
    // Each case puts a bad first record before a good record for pSecond. A size below 8 cannot
    // even hold type and id, so reading stops and pSecond keeps (0, 0, 0). An unknown or negative
    // id still has a valid size, so only that record is skipped and pSecond moves to (3, 3, 3).
    const Case cases[] = {
        {"size below 8", Record(ELEMENT_VEHICLE, m_pElement->GetId(), {}, -1), false},
        {"unknown id is skipped, not the end", Record(ELEMENT_VEHICLE, 9999, {1, 1, 1}), false},
        {"negative id is skipped", Record(ELEMENT_VEHICLE, -5, {1, 1, 1}), false},
    };
    for (const Case& c : cases) {
        // Reset for each case so that a position left over from the previous case cannot make the
        // check pass.
        pSecond->m_vecPosition = {0, 0, 0};
        Receive(1, PACKET_ELEMENT_SYNC,
            CBytes().Put<uint16_t>(2).Raw(c.m_First).Raw(Record(ELEMENT_PED, pSecond->GetId(), {3, 3, 3})));
        bool bSecondApplied = pSecond->m_vecPosition == CVector3D(3, 3, 3);
        // The expectation comes from the case name: only names containing "skipped" expect the
        // second record to be applied.
        EXPECT_EQ(bSecondApplied, std::string(c.m_szName).find("skipped") != std::string::npos) << c.m_szName;
    }

    // A record that claims more bytes than the packet holds is dropped whole: the element
    // reads nothing of it.
    m_pElement->m_iSyncReads = 0;
    std::vector<uint8_t> cut = Record(ELEMENT_VEHICLE, m_pElement->GetId(), {2, 2, 2});
    // Dropping the last byte leaves 19 bytes after the size field, while the size claims 20.
    cut.resize(cut.size() - 1);
    Receive(1, PACKET_ELEMENT_SYNC, CBytes().Put<uint16_t>(1).Raw(cut));
    EXPECT_EQ(m_pElement->m_iSyncReads, 0);
    // Count larger than the records present, empty packets: no harm.
    Receive(1, PACKET_ELEMENT_SYNC, CBytes().Put<uint16_t>(500).Raw(Record(ELEMENT_VEHICLE, m_pElement->GetId(), {2, 2, 2})));
    // The count of 500 promises far more records than are sent. The one record present is applied,
    // and reading stops at the end of the data.
    EXPECT_EQ(m_pElement->m_vecPosition, CVector3D(2, 2, 2));
    // An empty packet lacks even the record count and must be handled without harm.
    Receive(1, PACKET_ELEMENT_SYNC, CBytes());
}

TEST_F(SyncTest, ReplySyncAnswersTheSender)
{
    CTestElement* pOther = m_World.Add(ELEMENT_PED, {0, 0, 0});
    CreateEverywhere(pOther);
    pOther->SetSyncer(m_pClients[0], false);
    m_World.m_Sender.Clear();
    // Client 1 sends a record for m_pElement, which it syncs, while pOther is synced by client 0.
    CBytes packet = CBytes().Put<uint16_t>(1).Raw(Record(ELEMENT_VEHICLE, m_pElement->GetId(), {1, 1, 1}));
    Receive(1, PACKET_ELEMENT_SYNC, packet);
    // Reply sync starts off, so receiving sync sends nothing back.
    EXPECT_TRUE(m_World.m_Sender.m_Sent.empty());
    m_World.m_Manager.SetReplySync(true, PACKET_PRIORITY_MEDIUM, PACKET_FLAG_RELIABLE);
    // With reply sync on, the answer goes to the sender alone, at the given priority. It carries
    // only pOther, because client 1's own element is not sent back to it.
    Receive(1, PACKET_ELEMENT_SYNC, packet);
    ASSERT_EQ(m_World.m_Sender.m_Sent.size(), 1u);
    EXPECT_EQ(m_World.m_Sender.m_Sent[0].m_iClient, 1);
    EXPECT_EQ(m_World.m_Sender.m_Sent[0].m_Priority, PACKET_PRIORITY_MEDIUM);
    EXPECT_EQ(RecordIds(m_World.m_Sender.m_Sent[0]), (std::vector<int32_t>{pOther->GetId()}));
}

TEST_F(SyncTest, DeleteReportsClearBitsAndDestroyOnlyTransientElements)
{
    // pTransient is transient, kept for its syncer, created for clients 1 and 2, and synced by 1.
    // pKeptForSyncer has the same keep flag but is not transient and is created everywhere. pLast
    // is created only for client 1 and has no extra flags.
    CTestElement* pTransient = m_World.Add(ELEMENT_VEHICLE, {0, 0, 0});
    pTransient->SetFlag(NETOBJECT_TRANSIENT, true);
    pTransient->SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    pTransient->SetCreatedFor(1, true);
    pTransient->SetCreatedFor(2, true);
    pTransient->SetSyncer(m_pClients[1], false);
    CTestElement* pKeptForSyncer = m_World.Add(ELEMENT_PED, {0, 0, 0});
    pKeptForSyncer->SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    CreateEverywhere(pKeptForSyncer);
    pKeptForSyncer->SetSyncer(m_pClients[1], false);
    CTestElement* pLast = m_World.Add(ELEMENT_OBJECT, {0, 0, 0});
    pLast->SetCreatedFor(1, true);
    // The id is saved because the report destroys this element, after which the pointer must not
    // be used.
    int32_t iTransient = pTransient->GetId();

    // The transient element dropped by its syncer is destroyed; the report goes on to the
    // other ids; the others are only gone from this client.
    Receive(1, PACKET_ELEMENT_DELETE,
        CBytes().Put<uint16_t>(5).Put<int32_t>(-1).Put<int32_t>(iTransient).Put<int32_t>(pKeptForSyncer->GetId())
            .Put<int32_t>(m_pElement->GetId()).Put<int32_t>(pLast->GetId()));
    // pTransient is gone even though client 2 still has it, because its own syncer dropped it.
    EXPECT_EQ(m_World.m_Manager.GetObjectFromId(iTransient), nullptr);
    for (CNetObject* p : {static_cast<CNetObject*>(pKeptForSyncer), static_cast<CNetObject*>(m_pElement),
             static_cast<CNetObject*>(pLast)}) {
        EXPECT_TRUE(p->IsRegistered());
        EXPECT_FALSE(p->IsCreatedFor(1));
    }
    EXPECT_TRUE(pKeptForSyncer->IsCreatedFor(0));
    EXPECT_TRUE(pLast->IsRegistered()); // created nowhere any more, but not the client's to destroy
    // A client cannot stay syncer of what it dropped.
    EXPECT_EQ(pKeptForSyncer->GetSyncer(), nullptr);
    EXPECT_EQ(m_pElement->GetSyncer(), nullptr);

    // A transient element that nobody has any more goes too.
    CTestElement* pShared = m_World.Add(ELEMENT_VEHICLE, {0, 0, 0});
    pShared->SetFlag(NETOBJECT_TRANSIENT, true);
    pShared->SetCreatedFor(0, true);
    pShared->SetCreatedFor(2, true);
    int32_t iShared = pShared->GetId();
    // pShared is transient with no syncer and is created for 0 and 2. Client 0's report leaves it
    // in place for client 2. Client 2's report removes the last holder, so the element is
    // destroyed, and the unknown id 12345 in that report is passed over.
    Receive(0, PACKET_ELEMENT_DELETE, CBytes().Put<uint16_t>(1).Put<int32_t>(iShared));
    EXPECT_NE(m_World.m_Manager.GetObjectFromId(iShared), nullptr);
    Receive(2, PACKET_ELEMENT_DELETE, CBytes().Put<uint16_t>(2).Put<int32_t>(iShared).Put<int32_t>(12345));
    EXPECT_EQ(m_World.m_Manager.GetObjectFromId(iShared), nullptr);
}

TEST_F(SyncTest, SyncerRequests)
{
    // A syncer request carries just the int32 element id.
    auto request = [&](int iClient, int32_t iId) {
        Receive(iClient, PACKET_REQUEST_SYNCER, CBytes().Put<int32_t>(iId));
    };
    // Client 0 has the element and the syncer is not forced, so the request moves the syncer from
    // client 1 to client 0.
    request(0, m_pElement->GetId());
    EXPECT_EQ(m_pElement->GetSyncer(), m_pClients[0]);
    // Not for a client that does not have the element.
    m_pElement->SetCreatedFor(2, false);
    request(2, m_pElement->GetId());
    EXPECT_EQ(m_pElement->GetSyncer(), m_pClients[0]);
    // Not while the syncer is forced, not for an element that is not networked.
    m_pElement->SetSyncer(m_pClients[0], true);
    request(1, m_pElement->GetId());
    EXPECT_EQ(m_pElement->GetSyncer(), m_pClients[0]);
    m_pElement->SetSyncer(nullptr, false);
    m_pElement->SetFlag(NETOBJECT_NETWORKED, false);
    request(1, m_pElement->GetId());
    EXPECT_EQ(m_pElement->GetSyncer(), nullptr);
    m_pElement->SetFlag(NETOBJECT_NETWORKED, true);
    // An unknown id, and a 2-byte payload too short for the int32, both leave the syncer as it is.
    request(1, 4242);
    Receive(1, PACKET_REQUEST_SYNCER, CBytes().Put<uint16_t>(1)); // too short
    EXPECT_EQ(m_pElement->GetSyncer(), nullptr);
}

TEST_F(SyncTest, StreamingSwitch)
{
    CNetMachine* pC = m_pClients[0];
    // The payload is one byte: 0 turns streaming off, any non-zero value such as 7 turns it on,
    // and an empty payload reads as off.
    Receive(0, PACKET_ELEMENT_STREAMING, CBytes().Put<uint8_t>(0));
    EXPECT_FALSE(pC->IsStreaming());
    Receive(0, PACKET_ELEMENT_STREAMING, CBytes().Put<uint8_t>(7));
    EXPECT_TRUE(pC->IsStreaming());
    Receive(0, PACKET_ELEMENT_STREAMING, CBytes());
    EXPECT_FALSE(pC->IsStreaming());
    // ProcessPacket returns false for a packet id it does not handle, such as chat.
    EXPECT_FALSE(m_World.m_Manager.ProcessPacket(pC, PACKET_CHAT, CBytes().Stream()));
}

TEST_F(SyncTest, DepartureCleansUp)
{
    // Client 1 syncs m_pElement, owns a player element, holds the only copy of a transient
    // element, and has existence of pUnseen switched off.
    CNetMachine* pB = m_pClients[1];
    CTestElement* pPlayer = m_World.AddPlayer(pB, {0, 0, 0});
    CreateEverywhere(pPlayer);
    CTestElement* pTransient = m_World.Add(ELEMENT_VEHICLE, {0, 0, 0});
    pTransient->SetFlag(NETOBJECT_TRANSIENT, true);
    pTransient->SetCreatedFor(1, true);
    CTestElement* pUnseen = m_World.Add(ELEMENT_OBJECT, {0, 0, 0});
    pUnseen->SetExistsFor(pB, false);
    // Both ids are saved because the departure destroys these elements.
    int32_t iPlayer = pPlayer->GetId(), iTransient = pTransient->GetId();

    // Departure clears client 1's syncer role and created bits, destroys its player and the
    // transient element it alone held, and resets pUnseen's state for that slot.
    m_World.m_Manager.OnClientDeparture(pB);
    EXPECT_EQ(m_pElement->GetSyncer(), nullptr);
    EXPECT_FALSE(m_pElement->IsCreatedFor(1));
    EXPECT_TRUE(m_pElement->IsCreatedFor(0));
    EXPECT_EQ(pUnseen->GetClientState(1), CLIENT_STATE_EXISTS); // ready for the slot's next client
    EXPECT_EQ(m_World.m_Manager.GetObjectFromId(iTransient), nullptr);
    EXPECT_EQ(m_World.m_Manager.GetObjectFromId(iPlayer), nullptr);
    EXPECT_EQ(pB->GetPlayer(), nullptr);
    // The departed client gets nothing more in sync passes.
    m_World.m_Sender.Clear();
    m_World.m_Manager.SyncPass(PACKET_PRIORITY_LOW, PACKET_FLAG_NONE);
    EXPECT_TRUE(m_World.m_Sender.Of(PACKET_ELEMENT_SYNC, 1).empty());
}

TEST_F(SyncTest, APassSplitsItsRecordsIntoPacketsThatFitOneDatagram)
{
    // 120 records of 22 bytes (size field, identifier, position) cannot go in one packet of
    // 1200 bytes: they go in order, each once, none of the packets larger than that.
    std::vector<int32_t> expected{m_pElement->GetId()};
    // Together with m_pElement this makes 120 records of 2 + 8 + 12 = 22 bytes each. After the
    // 2-byte count, 54 records take 2 + 54 × 22 = 1190 bytes, and adding 8 gives 1198. A 55th
    // record would give 1220, so client 0 gets packets of 54, 54 and 12 records.
    for (int i = 0; i < 119; ++i) {
        CTestElement* p = m_World.Add(ELEMENT_VEHICLE, {float(i), 0, 0});
        CreateEverywhere(p);
        p->SetSyncer(m_pClients[1], false);
        expected.push_back(p->GetId());
    }
    m_World.m_Sender.Clear();
    m_World.m_Manager.SyncPass(PACKET_PRIORITY_LOW, PACKET_FLAG_NONE);
    std::vector<int32_t> ids;
    size_t packets = 0;
    for (const auto& sent : m_World.m_Sender.Of(PACKET_ELEMENT_SYNC)) {
        // Only client 0's packets are counted; client 2 gets the same records, and client 1 is the
        // syncer.
        if (sent.m_iClient != 0)
            continue;
        ++packets;
        // Each payload plus 8 bytes must stay within 1200.
        EXPECT_LE(sent.m_Payload.size() + 8, 1200u);
        EXPECT_EQ(sent.m_ucChannel, 1);
        std::vector<int32_t> part = RecordIds(sent);
        EXPECT_FALSE(part.empty());
        ids.insert(ids.end(), part.begin(), part.end());
    }
    EXPECT_EQ(packets, 3u); // 54 records fill a packet
    EXPECT_EQ(ids, expected);
}
