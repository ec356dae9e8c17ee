// Game packets that clients send about elements: reports trusted only from the syncer of
// the element concerned, turned into script events and relayed to the other clients.
#include "Elements/Pickup.h"
#include "Elements/Ped.h"
#include "Elements/Vehicle.h"
#include "GTAServer.h"
#include "GTAServerManager.h"

#include <Engine/BinaryIO.h>
#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>
#include <Scripting/EventHandlers.h>

using namespace Torvane3D;

namespace
{
    // The element of an id when it is registered, of the type, and synced by the sender.
    template <class T>
    T* SyncedBy(CGTAServerManager* pManager, int32_t iId, int32_t iType, CNetMachine* pClient)
    {
        // Negative ids are refused before any lookup, so callers can pass an id straight from the
        // packet.
        if (iId < 0)
            return nullptr;
        CNetObject* pElement = pManager->GetObjectFromId(iId);
        // A missing, unregistered or differently typed element, or one synced by another client,
        // yields null, so a client can only report on elements it syncs.
        if (!pElement || !pElement->IsRegistered() || !pElement->IsType(iType) || pElement->GetSyncer() != pClient)
            return nullptr;
        // The cast relies on the IsType test above: callers pair CServerPed with ELEMENT_PED and
        // CServerVehicle with ELEMENT_VEHICLE.
        return static_cast<T*>(pElement);
    }

    // Relays about a ped: the tail of the payload (after the ped id) goes back as read.
    struct tPedRelay
    {
        unsigned m_uiId;
        // Bytes after the ped id, forwarded as read; no entry exceeds 9, the size of the buffer
        // HandlePedRelay reads them into.
        size_t m_TailSize;
        const char* m_szEvent; // null: relay only
    };

    // Entries with an event name fire it before relaying; the others are only forwarded. The
    // 9-byte fall tail is read as two 32-bit integers and one byte.
    constexpr tPedRelay PED_RELAYS[] = {
        {PACKET_PED_FALL, 9, "OnPedFall"},
        {PACKET_PED_JUMP, 0, "OnPedJump"},
        {PACKET_PED_CROUCH, 0, "OnPedCrouch"},
        {PACKET_PED_UNCROUCH, 0, "OnPedUncrouch"},
        {PACKET_PED_RELAY_A, 9, nullptr},
        {PACKET_PED_RELAY_B, 1, nullptr},
        {PACKET_PED_RELAY_C, 1, nullptr},
        {PACKET_PED_RELAY_D, 4, nullptr},
        {PACKET_PED_RELAY_F, 0, nullptr},
    };
}

// False when there are no event handlers or no event type of that name, true once triggered; the
// prevented flag is only asked for, through the other Trigger overload, when the caller gives
// somewhere to store it.
bool CGTAServer::TriggerGameEvent(const char* szName, const CArgumentArray& arguments, bool* pPrevented)
{
    CEventType* pType = GetEventHandlers() ? GetEventHandlers()->GetEventType(szName) : nullptr;
    if (!pType)
        return false;
    bool bPrevented = false;
    if (pPrevented)
        pType->Trigger(arguments, bPrevented);
    else
        pType->Trigger(arguments);
    if (pPrevented)
        *pPrevented = bPrevented;
    return true;
}

void CGTAServer::HandlePedRelay(CGameClient* pClient, unsigned uiPacketId, Stream* pStream)
{
    const tPedRelay* pRelay = nullptr;
    // No match leaves pRelay null and drops the packet below, which is how unlisted ids passed on
    // by HandleGamePacket are ignored.
    for (const tPedRelay& relay : PED_RELAYS)
        if (relay.m_uiId == uiPacketId)
            pRelay = &relay;
    CBinaryReader reader(pStream);
    int32_t iPedId;
    uint8_t tail[9];
    // A packet too short for the id or for the table's tail length is dropped before any lookup.
    if (!pRelay || !reader.ReadInt32(iPedId) || !reader.ReadBytes(tail, pRelay->m_TailSize))
        return;
    CServerPed* pPed = SyncedBy<CServerPed>(GetGameManager(), iPedId, ELEMENT_PED, pClient);
    if (!pPed)
        return;
    // Holds a reference across the script event, since the ped is used again for the relay
    // afterwards.
    Strong<CServerPed> pKeep = pPed;
    if (pRelay->m_szEvent) {
        CArgumentArray arguments;
        arguments.AddObject(pPed);
        // Tail bytes 0 to 3 and 4 to 7 give two integers in host byte order and byte 8 a third
        // number, so the script sees the ped and then three numbers.
        if (uiPacketId == PACKET_PED_FALL) {
            int32_t iA, iB;
            memcpy(&iA, tail, 4);
            memcpy(&iB, tail + 4, 4);
            arguments.AddNumber(iA);
            arguments.AddNumber(iB);
            arguments.AddNumber(static_cast<int32_t>(tail[8]));
        }
        // Prevention is not asked for here, so the relay below always follows.
        TriggerGameEvent(pRelay->m_szEvent, arguments);
    }
    // The relay repeats the packet id, the ped's id and the tail bytes unchanged, sent to every
    // client except the sender.
    Packet packet(uiPacketId);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(pPed->GetId());
    writer.WriteBytes(tail, pRelay->m_TailSize);
    GetGameManager()->SendPacketExcluding(&packet, pClient);
}

// Action 1 leaves the ped's current vehicle; 2 and 3 enter the vehicle whose id follows. Any other
// action, a prevented event or an element unregistered by a handler sends nothing.
void CGTAServer::HandlePedVehicleEvent(CGameClient* pClient, Stream* pStream)
{
    CBinaryReader reader(pStream);
    int32_t iPedId;
    uint8_t ucAction;
    if (!reader.ReadInt32(iPedId) || !reader.ReadUInt8(ucAction))
        return;
    CGTAServerManager* pManager = GetGameManager();
    CServerPed* pPed = SyncedBy<CServerPed>(pManager, iPedId, ELEMENT_PED, pClient);
    if (!pPed)
        return;
    Strong<CServerPed> pKeep = pPed;
    bool bPrevented = false;
    // Built before the branches but sent only after a branch has written it.
    Packet packet(PACKET_PED_VEHICLE_EVENT);
    CBinaryWriter writer(&packet);
    if (ucAction == 1) {
        // A ped in no vehicle has nothing to leave, so no event fires.
        if (pPed->GetVehicleId() == INVALID_NETWORK_ID)
            return;
        CNetObject* pVehicle = pManager->GetObjectFromId(pPed->GetVehicleId());
        CArgumentArray arguments;
        arguments.AddObject(pPed);
        // Scripts get null when the stored vehicle id names nothing or a non-vehicle.
        arguments.AddObject(pVehicle && pVehicle->IsType(ELEMENT_VEHICLE) ? pVehicle : nullptr);
        TriggerGameEvent("OnPedExitVehicle", arguments, &bPrevented);
        if (bPrevented || !pPed->IsRegistered())
            return;
        writer.WriteInt32(pPed->GetId());
        writer.WriteUInt8(1);
    } else if (ucAction == 2 || ucAction == 3) {
        int32_t iVehicleId;
        if (!reader.ReadInt32(iVehicleId) || iVehicleId < 0)
            return;
        CNetObject* pVehicle = pManager->GetObjectFromId(iVehicleId);
        if (!pVehicle || !pVehicle->IsType(ELEMENT_VEHICLE))
            return;
        // Kept alive through the handlers like the ped, and checked again for registration after
        // them.
        Strong<CNetObject> pKeepVehicle = pVehicle;
        CArgumentArray arguments;
        arguments.AddObject(pPed);
        arguments.AddObject(pVehicle);
        // The script's third argument is 1 for action 2 and 0 for action 3.
        arguments.AddNumber(ucAction == 2 ? 1 : 0);
        TriggerGameEvent("OnPedEnterVehicle", arguments, &bPrevented);
        if (bPrevented || !pPed->IsRegistered() || !pVehicle->IsRegistered())
            return;
        // A syncer a script forced stays.
        if (!pVehicle->HasFlag(NETOBJECT_FORCED_SYNCER))
            pVehicle->SetSyncer(pClient, false);
        writer.WriteInt32(pPed->GetId());
        writer.WriteUInt8(ucAction);
        writer.WriteInt32(pVehicle->GetId());
    } else {
        return;
    }
    pManager->SendObjectRelatedPacket(&packet, pPed);
}

void CGTAServer::HandlePedWasted(CGameClient* pClient, Stream* pStream)
{
    CBinaryReader reader(pStream);
    int32_t iPedId, iKillerId;
    uint8_t ucA, ucB;
    if (!reader.ReadInt32(iPedId) || !reader.ReadInt32(iKillerId) || !reader.ReadUInt8(ucA) || !reader.ReadUInt8(ucB))
        return;
    CServerPed* pPed = SyncedBy<CServerPed>(GetGameManager(), iPedId, ELEMENT_PED, pClient);
    if (!pPed)
        return;
    CArgumentArray arguments;
    arguments.AddObject(pPed);
    // The killer is whatever object the id names, checked for neither type nor syncer; nothing is
    // relayed from this handler.
    arguments.AddObject(GetGameManager()->GetObjectFromId(iKillerId));
    arguments.AddNumber(static_cast<int32_t>(ucA));
    arguments.AddNumber(static_cast<int32_t>(ucB));
    arguments.AddObject(pClient);
    TriggerGameEvent("OnPedWasted", arguments);
}

void CGTAServer::HandleVehiclePacket(CGameClient* pClient, unsigned uiPacketId, Stream* pStream)
{
    CBinaryReader reader(pStream);
    int32_t iVehicleId;
    uint8_t ucValue;
    if (!reader.ReadInt32(iVehicleId) || !reader.ReadUInt8(ucValue))
        return;
    CServerVehicle* pVehicle = SyncedBy<CServerVehicle>(GetGameManager(), iVehicleId, ELEMENT_VEHICLE, pClient);
    if (!pVehicle)
        return;
    // An engine report is applied directly and relays nothing here.
    if (uiPacketId == PACKET_VEHICLE_ENGINE)
        return pVehicle->SetEngine(ucValue != 0);
    // Any non-zero value counts as on: 7 becomes 1.
    uint8_t ucSwitch = ucValue != 0 ? 1 : 0;
    // An unchanged state sends nothing, so repeated reports of one value are not relayed.
    if (pVehicle->m_ucSwitch == ucSwitch)
        return;
    pVehicle->m_ucSwitch = ucSwitch;
    Packet packet(PACKET_VEHICLE_SWITCH);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(pVehicle->GetId());
    writer.WriteUInt8(ucSwitch);
    GetGameManager()->SendObjectRelatedPacket(&packet, pVehicle);
}

void CGTAServer::HandlePickupCollected(CGameClient* pClient, Stream* pStream)
{
    CBinaryReader reader(pStream);
    int32_t iPickupId, iPedId;
    if (!reader.ReadInt32(iPickupId) || !reader.ReadInt32(iPedId) || iPickupId < 0)
        return;
    CNetObject* pPickup = GetGameManager()->GetObjectFromId(iPickupId);
    // Pickups have no syncer of their own: the collecting ped's syncer reports it.
    CServerPed* pPed = SyncedBy<CServerPed>(GetGameManager(), iPedId, ELEMENT_PED, pClient);
    // The pickup is only checked to exist and be a pickup; the ped must be synced by the sender.
    if (!pPickup || !pPickup->IsType(ELEMENT_PICKUP) || !pPed)
        return;
    CArgumentArray arguments;
    arguments.AddObject(pPickup);
    arguments.AddObject(pPed);
    TriggerGameEvent("OnPickupCollected", arguments);
}

void CGTAServer::HandlePedRelayE(CGameClient* pClient, Stream* pStream)
{
    CBinaryReader reader(pStream);
    uint8_t ucKind;
    int32_t iPedId;
    // Kinds other than 1 and 2 are dropped before anything else is read.
    if (!reader.ReadUInt8(ucKind) || !reader.ReadInt32(iPedId) || (ucKind != 1 && ucKind != 2))
        return;
    CVector3D vecA, vecB;
    float fX;
    if (ucKind == 2 && (!reader.ReadVector3D(vecA) || !reader.ReadVector3D(vecB)))
        return;
    // The negated range test also drops NaN, which fails both comparisons: 2.0 passes, 0.0 and 2.5
    // do not.
    if (!reader.ReadSingle(fX) || !(fX > 0.0f && fX <= 2.0f))
        return;
    CServerPed* pPed = SyncedBy<CServerPed>(GetGameManager(), iPedId, ELEMENT_PED, pClient);
    if (!pPed)
        return;
    // Rebuilt from the parsed fields in their read order, so only checked values reach the other
    // clients.
    Packet packet(PACKET_PED_RELAY_E);
    CBinaryWriter writer(&packet);
    writer.WriteUInt8(ucKind);
    writer.WriteInt32(pPed->GetId());
    if (ucKind == 2) {
        writer.WriteVector3D(vecA);
        writer.WriteVector3D(vecB);
    }
    writer.WriteSingle(fX);
    GetGameManager()->SendPacketExcluding(&packet, pClient);
}

void CGTAServer::HandleGamePacket(CGameClient* pClient, unsigned uiPacketId, Stream* pStream)
{
    // Only the camera-interior case reads through this reader; each handler makes its own on the
    // same stream.
    CBinaryReader reader(pStream);
    switch (uiPacketId) {
    case PACKET_PED_VEHICLE_EVENT: return HandlePedVehicleEvent(pClient, pStream);
    case PACKET_PED_WASTED: return HandlePedWasted(pClient, pStream);
    case PACKET_VEHICLE_ENGINE:
    case PACKET_VEHICLE_SWITCH: return HandleVehiclePacket(pClient, uiPacketId, pStream);
    case PACKET_PICKUP_COLLECTED: return HandlePickupCollected(pClient, pStream);
    case PACKET_PED_RELAY_E: return HandlePedRelayE(pClient, pStream);
    case PACKET_SESSION_DATA:
    case PACKET_SESSION_DATA_TAGGED: return HandleSessionData(pClient, uiPacketId, pStream);
    case PACKET_SESSION_SETTINGS: return HandleSessionSettings(pClient, pStream);
    case PACKET_SESSION_REQUEST: return HandleSessionRequest(pClient, pStream);
    case PACKET_SESSION_INFO: return HandleSessionInfo(pClient, pStream);
    case PACKET_SESSION_INFO_QUERY: return HandleSessionInfoQuery(pClient, pStream);
    case PACKET_CLIENT_EPISODE: return HandleClientEpisode(pClient, pStream);
    case PACKET_IV_NETWORK_EVENT: return HandleIVNetworkEvent(pClient, pStream);
    // Applied to the sender's own client, with no element or syncer check.
    case PACKET_CAMERA_INTERIOR: {
        uint8_t ucInterior;
        if (reader.ReadUInt8(ucInterior))
            pClient->SetCameraInterior(ucInterior);
        return;
    }
    default: return HandlePedRelay(pClient, uiPacketId, pStream);
    }
}
