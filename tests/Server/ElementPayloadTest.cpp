// Create and sync payloads of the entity, ped, player and simple element classes: exact bytes
// where clients depend on them, round trips, the GTA IV variants and short payloads.
#include "ElementFixture.h"

#include <gtest/gtest.h>

using namespace ElementFixture;

namespace
{
    // A ped sync of a game other than GTA IV, as a client writes it.
    CBytes PedSyncBytes(bool bBlob)
    {
        CBytes b;
        // Every field has a distinct non-default value, so a read taken from the wrong offset
        // shows up in the getters checked below; entering state 4 is the value the test expects to
        // make IsExitingVehicle true.
        b.Put<int32_t>(7)                                                    // ped state word
            .Put<float>(10.0f).Put<float>(20.0f).Put<float>(3.0f)            // position
            .Put<float>(0.5f).Put<float>(-0.5f).Put<float>(0.25f)            // ped vector
            .Put<float>(1.0f).Put<float>(2.0f).Put<float>(0.0f)              // velocity
            .Put<float>(0.75f).Put<float>(0.5f)                              // current heading, heading
            .Put<float>(80.0f)                                               // health
            .Put<uint8_t>(4).Put<int32_t>(-1).Put<uint8_t>(2)                // entering state, vehicle, seat
            .Put<uint16_t>(31)                                               // weapon
            .Put<uint16_t>(250).Put<uint16_t>(30).Put<uint8_t>(1)            // ammunition, clip, weapon state
            .Put<float>(45.0f).Put<uint8_t>(9);                              // armour, ped byte
        // Blob B is a flag byte, then, only when the flag is set, a uint16 length and that many
        // bytes; without it the record ends in a single zero byte.
        if (bBlob)
            b.Put<uint8_t>(1).Put<uint16_t>(3).Put<uint8_t>(0xAA).Put<uint8_t>(0xBB).Put<uint8_t>(0xCC);
        else
            b.Put<uint8_t>(0);
        return b;
    }

    // The player-only block that follows a ped sync on games other than GTA IV: a uint16, 48 raw
    // bytes, a uint32, a flag byte and a final uint16. The round-trip test expects 0x1234,
    // 0xDEADBEEF and 77 in m_usBlockValue1, 2 and 3.
    CBytes PlayerBlock()
    {
        CBytes b;
        b.Put<uint16_t>(0x1234);
        for (int i = 0; i < 48; ++i)
            b.Put<uint8_t>(static_cast<uint8_t>(i));
        // The flag byte sits three bytes from the end, just before the two bytes of the last
        // uint16, which is the offset the round-trip test overwrites.
        return b.Put<uint32_t>(0xDEADBEEF).Put<uint8_t>(1).Put<uint16_t>(77);
    }
}

TEST(ElementPayload, PedSyncOfOtherGamesHasExactBytesBothWays)
{
    // Each variant gets its own world and ped, so nothing read in the first pass carries over into
    // the second.
    for (bool bBlob : {false, true}) {
        SCOPED_TRACE(bBlob ? "with blob B" : "without blob B");
        CGameWorld world(GAME_SA);
        CServerPed* pPed = world.Add<CServerPed>(ELEMENT_PED);
        CBytes bytes = PedSyncBytes(bBlob);
        ASSERT_TRUE(ReadAll(bytes.m_Data, &CNetObject::ReadSyncPacket, pPed));

        EXPECT_EQ(pPed->GetPedState(), 7);
        CVector3D pos;
        pPed->GetPosition(pos);
        EXPECT_EQ(pos, CVector3D(10, 20, 3));
        EXPECT_EQ(pPed->GetPedVector(), CVector3D(0.5f, -0.5f, 0.25f));
        EXPECT_EQ(pPed->GetVelocity(), CVector3D(1, 2, 0));
        EXPECT_EQ(pPed->GetCurrentHeading(), 0.75f);
        EXPECT_EQ(pPed->GetHeading(), 0.5f);
        EXPECT_EQ(pPed->GetHealth(), 80.0f);
        EXPECT_TRUE(pPed->IsExitingVehicle());
        EXPECT_EQ(pPed->GetSeat(), 2);
        EXPECT_EQ(pPed->GetWeapon(), 31);
        EXPECT_EQ(pPed->GetAmmunition(), 250);
        EXPECT_EQ(pPed->GetClipAmmunition(), 30);
        EXPECT_EQ(pPed->GetWeaponState(), 1);
        EXPECT_EQ(pPed->GetArmour(), 45.0f);
        EXPECT_EQ(pPed->GetPedByte(), 9);
        EXPECT_EQ(pPed->GetBlobB().HasData(), bBlob);
        // Writing the ped back must give the input bytes exactly, so the read and write layouts
        // have to match field for field, including blob B.
        EXPECT_EQ(SyncPayload(pPed), bytes.m_Data);
    }
}

TEST(ElementPayload, FreshPedAndPlayerRecordsHaveExactBytes)
{
    CGameWorld world(GAME_III);
    CServerPed* pPed = world.Add<CServerPed>(ELEMENT_PED, {1, 2, 3});
    pPed->SetPedType(21);
    pPed->SetModelIndex(7);

    CBytes create;
    // After the base record, a fresh ped's create payload carries model index 7, two zero bytes
    // and ped type 21.
    BaseCreate(create).Put<int32_t>(7).Put<uint8_t>(0).Put<uint8_t>(0).Put<int32_t>(21);
    EXPECT_EQ(CreatePayload(pPed), create.m_Data);

    CBytes sync;
    // A fresh ped's sync starts with state -1 and its position.
    sync.Put<int32_t>(-1).Put<float>(1).Put<float>(2).Put<float>(3);
    for (int i = 0; i < 8; ++i) // ped vector, velocity, both headings
        sync.Put<float>(0);
    // Health defaults to 100; the entering state, seat and weapon are 0, and the vehicle is -1.
    sync.Put<float>(100).Put<uint8_t>(0).Put<int32_t>(-1).Put<uint8_t>(0).Put<uint16_t>(0);
    // Then ammunition, clip and weapon state, zero armour, the ped byte, and a zero byte for the
    // missing blob B.
    sync.Put<uint16_t>(0).Put<uint16_t>(0).Put<uint8_t>(0).Put<float>(0).Put<uint8_t>(0).Put<uint8_t>(0);
    EXPECT_EQ(SyncPayload(pPed), sync.m_Data);

    // A fresh player's block: 0, 48 zero bytes, 0, true, 4.
    CServerPlayer* pPlayer = world.Add<CServerPlayer>(ELEMENT_PLAYER, {1, 2, 3});
    CBytes player = sync;
    player.Put<uint16_t>(0);
    for (int i = 0; i < 48; ++i)
        player.Put<uint8_t>(0);
    // A fresh block is not all zeros: its flag is already true and its last value is 4.
    player.Put<uint32_t>(0).Put<uint8_t>(1).Put<uint16_t>(4);
    EXPECT_EQ(SyncPayload(pPlayer), player.m_Data);
}

TEST(ElementPayload, PlayerBlockRoundTripsOnOtherGamesAndIsAbsentOnIV)
{
    {
        CGameWorld world(GAME_III);
        CServerPlayer* pPlayer = world.Add<CServerPlayer>(ELEMENT_PLAYER);
        CBytes bytes = PedSyncBytes(false);
        // The block is appended directly after a ped sync without blob B, which is the layout a
        // player's sync has on GAME_III.
        bytes.Raw(PlayerBlock().m_Data);
        ASSERT_TRUE(ReadAll(bytes.m_Data, &CNetObject::ReadSyncPacket, pPlayer));
        EXPECT_EQ(pPlayer->m_usBlockValue1, 0x1234);
        EXPECT_EQ(pPlayer->m_uiBlockValue2, 0xDEADBEEFu);
        EXPECT_EQ(pPlayer->m_usBlockValue3, 77);
        EXPECT_EQ(SyncPayload(pPlayer), bytes.m_Data);

        // Any non-zero flag byte is stored as true and written back as 1.
        std::vector<uint8_t> flagged = bytes.m_Data;
        // 0x80 replaces the flag byte; reading it must store true and writing must turn it back
        // into 1, so the payload equals the original bytes.
        flagged[flagged.size() - 3] = 0x80;
        ASSERT_TRUE(ReadAll(flagged, &CNetObject::ReadSyncPacket, pPlayer));
        EXPECT_TRUE(pPlayer->m_bBlockFlag);
        EXPECT_EQ(SyncPayload(pPlayer), bytes.m_Data);
    }
    {
        CGameWorld world(GAME_IV);
        CServerPlayer* pPlayer = world.Add<CServerPlayer>(ELEMENT_PLAYER);
        CServerPed* pPed = world.Add<CServerPed>(ELEMENT_PED);
        // On GTA IV a player's sync is exactly a ped's.
        EXPECT_EQ(SyncPayload(pPlayer), SyncPayload(pPed));
    }
}

TEST(ElementPayload, IVPedSyncCarriesBlobAOnly)
{
    CGameWorld world(GAME_IV);
    CServerPed* pPed = world.Add<CServerPed>(ELEMENT_PED);
    CBytes head;
    head.Put<int32_t>(3);
    // On GTA IV the record after the weapon has no ammunition, clip, weapon state, armour, ped
    // byte or blob B; blob A's uint16 length and bytes come straight after.
    for (int i = 0; i < 12; ++i) // position, vector, velocity, headings, health
        head.Put<float>(static_cast<float>(i));
    head.Put<uint8_t>(0).Put<int32_t>(-1).Put<uint8_t>(0).Put<uint16_t>(5);

    // A blob of 1024 bytes is kept and relayed.
    CBytes full = head;
    full.Put<uint16_t>(1024);
    // The i * 7 pattern wraps in uint8_t, so the relayed bytes are all distinct for a long run and
    // any shift in order would show.
    for (int i = 0; i < 1024; ++i)
        full.Put<uint8_t>(static_cast<uint8_t>(i * 7));
    ASSERT_TRUE(ReadAll(full.m_Data, &CNetObject::ReadSyncPacket, pPed));
    EXPECT_EQ(pPed->GetBlobA().m_usLength, 1024);
    EXPECT_EQ(SyncPayload(pPed), full.m_Data);

    // An empty blob is a zero length.
    CBytes empty = head;
    empty.Put<uint16_t>(0);
    ASSERT_TRUE(ReadAll(empty.m_Data, &CNetObject::ReadSyncPacket, pPed));
    EXPECT_EQ(SyncPayload(pPed), empty.m_Data);

    // A length beyond 1024 is kept, its bytes are not read, and the writer sends no blob.
    CBytes tooLong = head;
    tooLong.Put<uint16_t>(1025);
    // The record ends at the length, with no blob bytes after it, and the read is made through a
    // stream directly; it still succeeds and keeps the length of 1025.
    CMemoryStream stream(tooLong.m_Data.data(), tooLong.m_Data.size());
    EXPECT_TRUE(pPed->ReadSyncPacket(&stream));
    EXPECT_EQ(pPed->GetBlobA().m_usLength, 1025);
    // Although 1025 is stored, the writer sends a zero length, giving the same bytes as the empty
    // case.
    EXPECT_EQ(SyncPayload(pPed), empty.m_Data);
}

TEST(ElementPayload, ClassPayloadsRoundTrip)
{
    // Each element written, read into a fresh element of its class, and written again.
    for (int32_t iGame : {GAME_III, GAME_IV}) {
        SCOPED_TRACE(iGame);
        CGameWorld world(iGame);
        CServerPed* pPed = world.Add<CServerPed>(ELEMENT_PED, {4, 5, 6});
        pPed->SetHeading(1.0f);
        pPed->GiveWeapon(22, 90, true);
        pPed->SetHealth(55.0f);
        pPed->SetArmour(12.0f);
        pPed->SetPedType(21);
        CServerObject* pObject = world.Add<CServerObject>(ELEMENT_OBJECT, {7, 8, 9});
        pObject->SetRotation({0.1f, 0.2f, 0.3f});
        pObject->SetVelocity({1, 1, 1});
        pObject->SetTurnVelocity({0, 0, 2});
        pObject->SetModelIndex(1337);
        CServerBuilding* pBuilding = world.Add<CServerBuilding>(ELEMENT_BUILDING, {1, 1, 1});
        pBuilding->SetInterior(3);
        CServerPlayer* pPlayer = world.Add<CServerPlayer>(ELEMENT_PLAYER, {2, 2, 2});
        pPlayer->m_usBlockValue1 = 99;

        for (CNetObject* pSource : std::initializer_list<CNetObject*>{pPed, pObject, pBuilding, pPlayer}) {
            SCOPED_TRACE(pSource->GetType());
            // A fresh element of the same type made through the world, so the copy is read by that
            // class's own code.
            CNetObject* pCopy = world.Add<CNetObject>(pSource->GetType(), {}, false);
            std::vector<uint8_t> create = CreatePayload(pSource), sync = SyncPayload(pSource);
            // The create record is read before the sync, the order a client receives them in; both
            // must then be written back byte for byte.
            EXPECT_TRUE(ReadAll(create, &CNetObject::ReadCreatePacket, pCopy));
            EXPECT_TRUE(ReadAll(sync, &CNetObject::ReadSyncPacket, pCopy));
            EXPECT_EQ(CreatePayload(pCopy), create);
            EXPECT_EQ(SyncPayload(pCopy), sync);
        }
    }
}

TEST(ElementPayload, ShortPayloadsFailAtEveryCut)
{
    CGameWorld world(GAME_III);
    CServerPed* pPed = world.Add<CServerPed>(ELEMENT_PED, {1, 2, 3});
    CServerPlayer* pPlayer = world.Add<CServerPlayer>(ELEMENT_PLAYER);
    CServerObject* pObject = world.Add<CServerObject>(ELEMENT_OBJECT);
    for (CNetObject* pSource : std::initializer_list<CNetObject*>{pPed, pPlayer, pObject}) {
        SCOPED_TRACE(pSource->GetType());
        std::vector<uint8_t> create = CreatePayload(pSource), sync = SyncPayload(pSource);
        // Every proper prefix, including an empty one, must fail, and each cut gets a new copy so
        // that a partial read from one cut cannot affect the next.
        for (size_t cut = 0; cut < create.size(); ++cut) {
            CNetObject* pCopy = world.Add<CNetObject>(pSource->GetType(), {}, false);
            std::vector<uint8_t> bytes(create.begin(), create.begin() + static_cast<long>(cut));
            EXPECT_FALSE(ReadAll(bytes, &CNetObject::ReadCreatePacket, pCopy)) << "create cut at " << cut;
        }
        for (size_t cut = 0; cut < sync.size(); ++cut) {
            CNetObject* pCopy = world.Add<CNetObject>(pSource->GetType(), {}, false);
            std::vector<uint8_t> bytes(sync.begin(), sync.begin() + static_cast<long>(cut));
            EXPECT_FALSE(ReadAll(bytes, &CNetObject::ReadSyncPacket, pCopy)) << "sync cut at " << cut;
        }
    }
}

TEST(ElementPayload, SimpleElementRecords)
{
    CGameWorld world(GAME_III);
    CServerPickup* pPickup = world.Add<CServerPickup>(ELEMENT_PICKUP, {1, 2, 3});
    pPickup->m_iModel = 1240;
    CBytes pickup;
    // A pickup's create record has its position, model 1240, a byte 2 and an int32 0 after the
    // base record; the empty sync payload means a pickup relays nothing once created.
    BaseCreate(pickup).Put<float>(1).Put<float>(2).Put<float>(3).Put<int32_t>(1240).Put<uint8_t>(2).Put<int32_t>(0);
    EXPECT_EQ(CreatePayload(pPickup), pickup.m_Data);
    EXPECT_TRUE(SyncPayload(pPickup).empty());

    CServerMarker* pMarker = world.Add<CServerMarker>(ELEMENT_MARKER, {4, 5, 6});
    CBytes marker;
    // A marker adds its position and a float of 1.0.
    BaseCreate(marker).Put<float>(4).Put<float>(5).Put<float>(6).Put<float>(1.0f);
    EXPECT_EQ(CreatePayload(pMarker), marker.m_Data);
    EXPECT_TRUE(SyncPayload(pMarker).empty());

    // A dummy's position never leaves the server.
    CServerDummy* pDummy = world.Add<CServerDummy>(ELEMENT_DUMMY, {7, 8, 9});
    CBytes dummy;
    BaseCreate(dummy);
    EXPECT_EQ(CreatePayload(pDummy), dummy.m_Data);
    EXPECT_TRUE(SyncPayload(pDummy).empty());
    CVector3D pos;
    // The position is not in any payload, yet the server still reports it.
    EXPECT_TRUE(pDummy->GetPosition(pos));
    EXPECT_EQ(pos, CVector3D(7, 8, 9));

    // A building relays its transform only; an object adds both velocities.
    CServerBuilding* pBuilding = world.Add<CServerBuilding>(ELEMENT_BUILDING);
    // A building relays 64 bytes. An object adds 24 more: two vectors of three 4-byte floats, its
    // velocity and its turn velocity.
    EXPECT_EQ(SyncPayload(pBuilding).size(), 64u);
    CServerObject* pObject = world.Add<CServerObject>(ELEMENT_OBJECT);
    EXPECT_EQ(SyncPayload(pObject).size(), 64u + 24u);
}

TEST(ElementPayload, BlipReportsItsEntityParentsPosition)
{
    CGameWorld world(GAME_III);
    CServerBlip* pBlip = world.Add<CServerBlip>(ELEMENT_BLIP, {1, 1, 1});
    CBytes own;
    // Unattached, the blip's create record holds its own position, two bytes 1 and 3, and the
    // colour 0xFF00FF.
    BaseCreate(own).Put<float>(1).Put<float>(1).Put<float>(1).Put<uint8_t>(1).Put<uint8_t>(3).Put<uint32_t>(0xFF00FF);
    EXPECT_EQ(CreatePayload(pBlip), own.m_Data);

    CServerVehicle* pVehicle = world.Add<CServerVehicle>(ELEMENT_VEHICLE, {50, 60, 70});
    // Once the blip is attached to a vehicle, both GetPosition and the sync payload carry the
    // vehicle's position instead of the blip's own.
    ASSERT_TRUE(pBlip->SetParent(pVehicle));
    CVector3D pos;
    pBlip->GetPosition(pos);
    EXPECT_EQ(pos, CVector3D(50, 60, 70));
    CBytes attached;
    attached.Put<float>(50).Put<float>(60).Put<float>(70);
    EXPECT_EQ(SyncPayload(pBlip), attached.m_Data);
    // A client's position for an attached blip is not taken.
    CBytes moved;
    moved.Put<float>(9).Put<float>(9).Put<float>(9);
    // The read succeeds but is not applied: after detaching, the blip is back at its own 1, 1, 1
    // rather than 9, 9, 9.
    EXPECT_TRUE(ReadAll(moved.m_Data, &CNetObject::ReadSyncPacket, pBlip));
    ASSERT_TRUE(pBlip->SetParent(nullptr));
    pBlip->GetPosition(pos);
    EXPECT_EQ(pos, CVector3D(1, 1, 1));

    // A parent without bit 1 in its type leaves the blip its own position.
    ElementTesting::CTestElement* pUntyped = new ElementTesting::CTestElement(&world.m_Manager, 0x4000, {5, 5, 5});
    // The strong reference keeps the hand-made element alive for the whole test once it is
    // registered with the manager.
    Strong<CNetObject> pKeep = Strong<CNetObject>::Adopt(pUntyped);
    ASSERT_TRUE(world.m_Manager.RegisterNetObject(pUntyped));
    ASSERT_TRUE(pBlip->SetParent(pUntyped));
    pBlip->GetPosition(pos);
    EXPECT_EQ(pos, CVector3D(1, 1, 1));
    // Even with this untyped parent, a client's position is not taken: after detaching, the blip
    // is still at 1, 1, 1.
    ASSERT_TRUE(ReadAll(moved.m_Data, &CNetObject::ReadSyncPacket, pBlip));
    pBlip->SetParent(nullptr);
    pBlip->GetPosition(pos);
    EXPECT_EQ(pos, CVector3D(1, 1, 1));
}

// A sync record cut anywhere changes nothing: every class reads the whole record before it
// applies any of it.
TEST(ElementPayload, TruncatedSyncRecordsChangeNothing)
{
    for (int32_t iGame : {GAME_III, GAME_IV}) {
        SCOPED_TRACE(iGame);
        CGameWorld world(iGame);
        // Sets non-default values in every vehicle field the sync carries, so a partially applied
        // read would change the written bytes; trains also get their derailed flag and track
        // position.
        auto vehicle = [&](bool bTrain, bool bDerailed) -> CServerVehicle* {
            CServerVehicle* p = bTrain ? world.Add<CServerTrain>(ELEMENT_TRAIN, {5, 6, 7})
                                       : world.Add<CServerVehicle>(ELEMENT_VEHICLE, {5, 6, 7});
            p->SetVelocity({1, 2, 3});
            p->m_fHealth = 300.0f;
            p->m_bVehicleByte = true;
            p->m_Damage.m_ucKind = 1;
            p->m_Damage.m_GroupA[1] = 3;
            p->m_ucExtraFlags = 1;
            p->m_fExtra[1] = 4.0f;
            if (bTrain) {
                static_cast<CServerTrain*>(p)->m_bDerailed = bDerailed;
                static_cast<CServerTrain*>(p)->m_fTrackPosition = 9.0f;
            }
            return p;
        };
        CServerPed* pPed = world.Add<CServerPed>(ELEMENT_PED, {4, 5, 6});
        pPed->GiveWeapon(22, 90, true);
        pPed->SetHealth(55.0f);
        CServerPlayer* pPlayer = world.Add<CServerPlayer>(ELEMENT_PLAYER, {2, 2, 2});
        pPlayer->m_usBlockValue1 = 99;
        pPlayer->m_Block[40] = 7;
        CServerObject* pObject = world.Add<CServerObject>(ELEMENT_OBJECT, {7, 8, 9});
        pObject->SetTurnVelocity({0, 0, 2});
        CServerBuilding* pBuilding = world.Add<CServerBuilding>(ELEMENT_BUILDING, {1, 1, 1});
        CServerBlip* pBlip = world.Add<CServerBlip>(ELEMENT_BLIP, {3, 3, 3});

        const std::initializer_list<CNetObject*> sources = {pPed, pPlayer, pObject, pBuilding, vehicle(false, false),
            vehicle(true, false), vehicle(true, true), pBlip};
        for (CNetObject* pSource : sources) {
            SCOPED_TRACE(pSource->GetType());
            std::vector<uint8_t> sync = SyncPayload(pSource);
            // The target starts at a different position with default fields, so its payload
            // differs from the source's.
            CNetObject* pTarget = world.Add<CNetObject>(pSource->GetType(), {-50, -60, -70}, false);
            // The target train's derailed flag is set opposite to the source's, so a read that
            // changed the flag would show.
            if (auto* pTrain = dynamic_cast<CServerTrain*>(pTarget))
                pTrain->m_bDerailed = !static_cast<CServerTrain*>(pSource)->m_bDerailed;
            const std::vector<uint8_t> before = SyncPayload(pTarget);
            // If the two payloads were equal, an unchanged target could not be told from an
            // overwritten one.
            ASSERT_NE(before, sync);
            for (size_t cut = 0; cut < sync.size(); ++cut) {
                std::vector<uint8_t> bytes(sync.begin(), sync.begin() + static_cast<long>(cut));
                EXPECT_FALSE(ReadAll(bytes, &CNetObject::ReadSyncPacket, pTarget)) << "cut at " << cut;
                // After each failed cut the whole payload must be unchanged, so no field may be
                // applied before the record has been read in full.
                ASSERT_EQ(SyncPayload(pTarget), before) << "cut at " << cut;
            }
            // Only the complete record is applied, and writing it back then matches the source.
            EXPECT_TRUE(ReadAll(sync, &CNetObject::ReadSyncPacket, pTarget));
            EXPECT_EQ(SyncPayload(pTarget), sync);
        }
    }
}
