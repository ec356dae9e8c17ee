// Game packets from clients: each report is relayed and raises its event only when it
// comes from the syncer of the element concerned.
#include "Elements/Pickup.h"
#include "Elements/Ped.h"
#include "Elements/Vehicle.h"
#include "GTAServerManager.h"
#include "ScriptApiSupport.h"
#include "SessionFixture.h"

using namespace SessionTest;
using namespace ScriptApi;

namespace
{
    // Fixture with two joined clients and one ped, one vehicle and one pickup. Alpha is made
    // syncer of the ped and the vehicle, and Beta of nothing, so a test can send the same report
    // from Beta and then from Alpha and compare the two.
    class GamePacketsTest : public CSessionFixture
    {
    protected:
        void SetUp() override
        {
            CSessionFixture::SetUp();
            m_pA = Join(0, "Alpha");
            m_pB = Join(1, "Beta");
            m_pPed = Add<CServerPed>(ELEMENT_PED);
            m_pVehicle = Add<CServerVehicle>(ELEMENT_VEHICLE);
            m_pPickup = Add<CServerPickup>(ELEMENT_PICKUP);
            // Both pointers are cast to CNetObject so one braced list can hold the two types. The
            // pickup is left out of the list.
            for (CNetObject* p : {static_cast<CNetObject*>(m_pPed), static_cast<CNetObject*>(m_pVehicle)})
                p->SetSyncer(ClientOf(m_pA), true);
        }
        template <class T>
        T* Add(int32_t iType)
        {
            // Adopt takes over the object returned by Create. m_Elements keeps that strong
            // reference for the fixture's lifetime, which backs the raw typed pointer handed back
            // to the caller.
            Strong<CNetObject> p = Strong<CNetObject>::Adopt(m_Server.GetGameManager()->Create(iType));
            EXPECT_TRUE(m_Server.GetGameManager()->RegisterNetObject(p));
            m_Elements.push_back(p);
            return static_cast<T*>(p.Get());
        }
        Strong<CTestFunction> Handle(const char* szEvent, bool bPrevent = false)
        {
            return AddPreventingHandler(*m_Server.GetScripting(), szEvent, bPrevent);
        }
        // Counts the packets with id uiId sent to pPeer from index from onward, so traffic from
        // before the step, such as the joins, is not counted. The comparison adds as 0 or 1.
        size_t SentTo(Peer_t pPeer, uint32_t uiId, size_t from)
        {
            size_t n = 0;
            for (size_t i = from; i < m_Transport.m_Sent.size(); ++i)
                n += m_Transport.m_Sent[i].m_pPeer == pPeer && m_Transport.m_Sent[i].m_uiId == uiId;
            return n;
        }

        Peer_t m_pA = nullptr, m_pB = nullptr;
        CServerPed* m_pPed = nullptr;
        CServerVehicle* m_pVehicle = nullptr;
        CServerPickup* m_pPickup = nullptr;
        std::vector<Strong<CNetObject>> m_Elements;
    };
}

TEST_F(GamePacketsTest, PedReportsAreRelayedFromTheSyncerOnlyWithTheirEvents)
{
    // Each case gives the packet id, the bytes that follow the ped id, and the event the report
    // should raise. The event is null where no event is checked.
    struct
    {
        uint32_t uiId;
        std::vector<uint8_t> tail;
        const char* szEvent;
    } cases[] = {
        {123, CBytes().U32(1).U32(2).U8(3).m_Data, "OnPedFall"},
        {124, {}, "OnPedJump"},
        {125, {}, "OnPedCrouch"},
        {126, {}, "OnPedUncrouch"},
        {128, CBytes().U8(1).U32(2).U32(0x3F800000).m_Data, nullptr},
        {144, {7}, nullptr},
        {145, {8}, nullptr},
        {146, {1, 2, 3, 4}, nullptr},
        {148, {}, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.uiId);
        Strong<CTestFunction> pHandler = c.szEvent ? Handle(c.szEvent) : nullptr;
        // Every payload is the 32-bit ped id followed by the case's tail. For id 124 the whole
        // payload is the four id bytes.
        std::vector<uint8_t> payload = CBytes().U32(static_cast<uint32_t>(m_pPed->GetId())).m_Data;
        payload.insert(payload.end(), c.tail.begin(), c.tail.end());
        size_t from = m_Transport.m_Sent.size();
        // Beta is not the ped's syncer, so the report must be dropped: nothing is sent and the
        // handler is not called.
        Deliver(m_pB, c.uiId, payload); // not the syncer
        EXPECT_EQ(m_Transport.m_Sent.size(), from);
        if (pHandler) {
            EXPECT_EQ(pHandler->CallCount(), 0u);
        }
        Deliver(m_pA, c.uiId, payload);
        // From the syncer, the report goes to Beta exactly once, is not echoed back to Alpha, and
        // is relayed byte for byte as received.
        EXPECT_EQ(SentTo(m_pB, c.uiId, from), 1u);
        EXPECT_EQ(SentTo(m_pA, c.uiId, from), 0u);
        EXPECT_EQ(m_Transport.m_Sent.back().m_Payload, payload);
        if (pHandler) {
            EXPECT_EQ(pHandler->CallCount(), 1u);
        }
        // A short report is dropped.
        from = m_Transport.m_Sent.size();
        // Removing the last byte leaves each case one byte shorter than the length it was just
        // accepted with. For the cases with an empty tail, this cuts into the ped id itself.
        payload.pop_back();
        Deliver(m_pA, c.uiId, payload);
        EXPECT_EQ(m_Transport.m_Sent.size(), from);
    }
}

TEST_F(GamePacketsTest, EnteringAVehicleMovesItsSyncerUnlessPrevented)
{
    // The vehicle starts without a syncer, so a later move to Alpha can be seen.
    m_pVehicle->SetSyncer(nullptr, false);
    // This handler prevents the event. The payload is the ped id, one byte, and then the vehicle
    // id.
    auto pPrevent = Handle("OnPedEnterVehicle", true);
    std::vector<uint8_t> payload = CBytes().U32(m_pPed->GetId()).U8(2).U32(m_pVehicle->GetId()).m_Data;
    size_t from = m_Transport.m_Sent.size();
    Deliver(m_pA, 106, payload);
    EXPECT_EQ(pPrevent->CallCount(), 1u);
    EXPECT_EQ(m_pVehicle->GetSyncer(), nullptr);
    EXPECT_EQ(SentTo(m_pB, 106, from), 0u);
    // Once the handler is removed, the same delivery is no longer prevented, and the vehicle's
    // syncer becomes Alpha's client.
    ASSERT_TRUE(Call(*m_Server.GetScripting(), "", "removeEventHandler", CArgs().S("OnPedEnterVehicle")).m_bOk);
    Deliver(m_pA, 106, payload);
    EXPECT_EQ(m_pVehicle->GetSyncer(), ClientOf(m_pA));
}

TEST_F(GamePacketsTest, VehicleSwitchAndEngineAndPickups)
{
    size_t from = m_Transport.m_Sent.size();
    // A switch report carrying 5 leaves m_ucSwitch at 1, so the stored value is not the byte that
    // was sent.
    Deliver(m_pA, 121, CBytes().U32(m_pVehicle->GetId()).U8(5).m_Data);
    EXPECT_EQ(m_pVehicle->m_ucSwitch, 1);
    Deliver(m_pA, 121, CBytes().U32(m_pVehicle->GetId()).U8(9).m_Data); // unchanged
    // The engine report from Beta is ignored; the same report from Alpha sets m_bEngine.
    Deliver(m_pB, 120, CBytes().U32(m_pVehicle->GetId()).U8(1).m_Data); // not the syncer
    EXPECT_FALSE(m_pVehicle->m_bEngine);
    Deliver(m_pA, 120, CBytes().U32(m_pVehicle->GetId()).U8(1).m_Data);
    EXPECT_TRUE(m_pVehicle->m_bEngine);
    EXPECT_EQ(SentTo(m_pB, 121, from), 0u); // Beta has not got the vehicle created

    auto pCollected = Handle("OnPickupCollected");
    // The payload is the pickup id and then the ped id. Only the collection reported by Alpha
    // raises OnPickupCollected.
    Deliver(m_pB, 132, CBytes().U32(m_pPickup->GetId()).U32(m_pPed->GetId()).m_Data);
    EXPECT_EQ(pCollected->CallCount(), 0u);
    Deliver(m_pA, 132, CBytes().U32(m_pPickup->GetId()).U32(m_pPed->GetId()).m_Data);
    EXPECT_EQ(pCollected->CallCount(), 1u);
}

TEST_F(GamePacketsTest, RelayEChecksItsRangeFirst)
{
    // Of the three values, only 1.0f is relayed; 0 and 2.5 are rejected.
    for (float x : {0.0f, 2.5f, 1.0f}) {
        size_t from = m_Transport.m_Sent.size();
        uint32_t bits;
        // memcpy copies the float's bit pattern into the 32-bit field without an aliasing cast.
        memcpy(&bits, &x, 4);
        // Unlike the ped reports, this payload starts with one byte before the ped id.
        Deliver(m_pA, 147, CBytes().U8(1).U32(m_pPed->GetId()).U32(bits).m_Data);
        EXPECT_EQ(SentTo(m_pB, 147, from), x == 1.0f ? 1u : 0u) << x;
    }
}
