/*
 * A ped is a physical entity that adds a ped type, a vehicle and seat state, a weapon, health,
 * armour and game-specific blobs. Vehicle and weapon changes are stored and sent to the related
 * clients as packets. Sync records are read in full into a tPedSync before ApplyPedSync changes
 * anything. After the common fields the layout splits on IsGameIV: the IV layout carries one
 * length-prefixed blob, while the other carries ammunition, weapon state, armour and a byte, plus
 * a second blob only when bit 0 of its presence byte is set.
 */
#include "Elements/Ped.h"

#include "Elements/Vehicle.h"
#include "GTAServer.h"
#include "GTAServerManager.h"

#include <Engine/BinaryIO.h>
#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>

#include <cstring>

using namespace Torvane3D;

CServerPed::CServerPed(CGTAServerManager* pManager) : CServerPhysical(pManager)
{
    SetType(ELEMENT_PED);
    SetFlag(NETOBJECT_DISTANCE_STREAMING, true);
}

bool CServerPed::IsGameIV() const
{
    // Without a game manager, the non-IV layout is assumed.
    return m_pGameManager && m_pGameManager->IsGameIV();
}

void CServerPed::SetHeading(float fHeading)
{
    SetHeadingRows(m_Matrix, fHeading);
    // Both heading fields follow the transform, so the next sync write agrees with the matrix.
    m_fCurrentHeading = fHeading;
    m_fHeading = fHeading;
}

CServerVehicle* CServerPed::GetVehicle() const
{
    // A stale id or one that names a non-vehicle yields null instead of a wrong cast.
    if (m_iVehicleId == INVALID_NETWORK_ID || !GetManager())
        return nullptr;
    CNetObject* pElement = GetManager()->GetObjectFromId(m_iVehicleId);
    return pElement && pElement->IsType(ELEMENT_VEHICLE) ? static_cast<CServerVehicle*>(pElement) : nullptr;
}

bool CServerPed::CanExistForMachine(CNetMachine* pClient)
{
    // A ped a script hid stays hidden in a car; a ped in a car needs the car on the client.
    if (!CServerPhysical::CanExistForMachine(pClient))
        return false;
    CServerVehicle* pVehicle = GetVehicle();
    // A ped in no vehicle exists wherever the physical rules allow.
    return !pVehicle || pVehicle->IsCreatedFor(pClient);
}

void CServerPed::SetVehicleEnteringState(CServerVehicle* pVehicle, uint8_t ucSeat, eVehicleEnteringState state)
{
    m_VehicleEnteringState = state;
    if (pVehicle) {
        m_iVehicleId = pVehicle->GetId();
        // The seat changes only together with a vehicle. Clearing the vehicle keeps the old seat
        // in m_ucSeat, while the packet still carries the ucSeat argument.
        m_ucSeat = ucSeat;
        // The syncer must know the vehicle before it hears that its ped sits in it.
        if (CNetMachine* pSyncer = GetSyncer(); pSyncer && GetManager())
            GetManager()->CreateObjectsAsNeeded(pSyncer, ELEMENT_VEHICLE);
    } else {
        m_iVehicleId = INVALID_NETWORK_ID;
    }
    // The payload is the ped id, the vehicle id (or INVALID_NETWORK_ID), the seat and the state as
    // a byte.
    Packet packet(PACKET_PED_VEHICLE_STATE);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(GetId());
    writer.WriteInt32(pVehicle ? pVehicle->GetId() : INVALID_NETWORK_ID);
    writer.WriteUInt8(ucSeat);
    writer.WriteUInt8(static_cast<uint8_t>(state));
    SendRelated(&packet);
}

void CServerPed::GiveWeapon(uint32_t uiWeapon, uint32_t uiAmmunition, bool bSetCurrent)
{
    // Only the current weapon is tracked here, truncated to 16 bits; for example, 70000 rounds are
    // stored as 4464. The packet still carries the full 32-bit values.
    if (bSetCurrent) {
        m_usWeapon = static_cast<uint16_t>(uiWeapon);
        m_usAmmunition = static_cast<uint16_t>(uiAmmunition);
    }
    Packet packet(PACKET_PED_GIVE_WEAPON);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(GetId());
    writer.WriteInt32(static_cast<int32_t>(uiWeapon));
    writer.WriteInt32(static_cast<int32_t>(uiAmmunition));
    writer.WriteUInt8(bSetCurrent ? 1 : 0);
    SendRelated(&packet);
}

void CServerPed::OnSpawned()
{
    // With no server attached, the spawn event is not raised.
    if (m_pGameManager && m_pGameManager->GetServer())
        m_pGameManager->GetServer()->GetEventTriggers()->OnPedSpawn(this);
}

// ---- Payloads ----

bool CServerPed::ReadCreatePacket(Stream* pStream)
{
    if (!CServerPhysical::ReadCreatePacket(pStream))
        return false;
    int32_t iType;
    if (!CBinaryReader(pStream).ReadInt32(iType))
        return false;
    // The ped type follows the physical part in the create payload.
    m_iPedType = iType;
    return true;
}

bool CServerPed::WriteCreatePacket(Stream* pStream)
{
    return CServerPhysical::WriteCreatePacket(pStream) && CBinaryWriter(pStream).WriteInt32(m_iPedType);
}

// A blob's length, then its bytes when the length is one the blob can hold.
static bool ReadBlob(CBinaryReader& reader, CGameBlob& blob)
{
    if (!reader.ReadUInt16(blob.m_usLength))
        return false;
    // A length the blob cannot hold, or zero, reads no bytes, and the stream continues straight
    // after the length.
    if (!blob.HasData())
        return true;
    if (!reader.ReadBytes(blob.m_Data, blob.m_usLength)) {
        // Resetting the length after a short read keeps HasData false, so the partial bytes are
        // never used.
        blob.m_usLength = 0;
        return false;
    }
    return true;
}

static bool WriteBlob(CBinaryWriter& writer, const CGameBlob& blob)
{
    // A blob with no data is written as a zero length with no bytes, which ReadBlob reads back as
    // empty.
    if (!blob.HasData())
        return writer.WriteUInt16(0);
    return writer.WriteUInt16(blob.m_usLength) && writer.WriteBytes(blob.m_Data, blob.m_usLength);
}

bool CServerPed::ReadPedSync(CBinaryReader& reader, tPedSync& sync) const
{
    if (!reader.ReadInt32(sync.m_iPedState) || !reader.ReadVector3D(sync.m_vecPosition) ||
        !reader.ReadVector3D(sync.m_vecPedVector) || !reader.ReadVector3D(sync.m_vecVelocity) ||
        !reader.ReadSingle(sync.m_fCurrentHeading) || !reader.ReadSingle(sync.m_fHeading) ||
        !reader.ReadSingle(sync.m_fHealth) || !reader.ReadUInt8(sync.m_ucState) ||
        !reader.ReadInt32(sync.m_iVehicleId) || !reader.ReadUInt8(sync.m_ucSeat) || !reader.ReadUInt16(sync.m_usWeapon))
        return false;
    // The layout is chosen by this server's game, not by a field in the record, so both ends must
    // agree on the game.
    sync.m_bIV = IsGameIV();
    if (sync.m_bIV)
        return ReadBlob(reader, sync.m_BlobA);
    if (!reader.ReadUInt16(sync.m_usAmmunition) || !reader.ReadUInt16(sync.m_usClipAmmunition) ||
        !reader.ReadUInt8(sync.m_ucWeaponState) || !reader.ReadSingle(sync.m_fArmour) ||
        !reader.ReadUInt8(sync.m_ucPedByte) || !reader.ReadUInt8(sync.m_ucPresent))
        return false;
    // Bit 0 of the presence byte decides whether the second blob follows.
    return !(sync.m_ucPresent & 1) || ReadBlob(reader, sync.m_BlobB);
}

static void CopyBlob(CGameBlob& target, const CGameBlob& source)
{
    target.m_usLength = source.m_usLength;
    // The length is copied even when no bytes are, so the target's HasData agrees with the source.
    if (source.HasData())
        memcpy(target.m_Data, source.m_Data, source.m_usLength);
}

void CServerPed::ApplyPedSync(const tPedSync& sync)
{
    m_iPedState = sync.m_iPedState;
    m_vecPedVector = sync.m_vecPedVector;
    m_vecVelocity = sync.m_vecVelocity;
    m_fCurrentHeading = sync.m_fCurrentHeading;
    m_fHeading = sync.m_fHeading;
    m_fHealth = sync.m_fHealth;
    // The transform follows the heading: any pitch or roll in it is dropped.
    // (Written straight into the transform: a player's SetPosition would move it on every client.)
    SetHeadingRows(m_Matrix, m_fCurrentHeading);
    CServerEntity::SetPosition(sync.m_vecPosition);

    m_VehicleEnteringState = static_cast<eVehicleEnteringState>(sync.m_ucState);
    m_iVehicleId = sync.m_iVehicleId;
    m_ucSeat = sync.m_ucSeat;
    m_usWeapon = sync.m_usWeapon;
    // Seats outside 0 to MAX_VEHICLE_SEATS - 1 are stored but never registered as an occupant.
    if (m_iVehicleId != INVALID_NETWORK_ID && m_ucSeat < MAX_VEHICLE_SEATS)
        if (CServerVehicle* pVehicle = GetVehicle())
            pVehicle->SetOccupant(m_ucSeat, this);

    if (sync.m_bIV) {
        CopyBlob(m_BlobA, sync.m_BlobA);
        return;
    }
    m_usAmmunition = sync.m_usAmmunition;
    m_usClipAmmunition = sync.m_usClipAmmunition;
    m_ucWeaponState = sync.m_ucWeaponState;
    m_fArmour = sync.m_fArmour;
    m_ucPedByte = sync.m_ucPedByte;
    // When the bit is clear, the previous second blob is kept.
    if (sync.m_ucPresent & 1)
        CopyBlob(m_BlobB, sync.m_BlobB);
}

bool CServerPed::ReadSyncPacket(Stream* pStream)
{
    return ReadWholeSyncRecord(pStream, &CServerPed::ReadPedSync, &CServerPed::ApplyPedSync);
}

bool CServerPed::WriteSyncPacket(Stream* pStream)
{
    // The base part goes first and its result is ignored; only the ped fields decide the return
    // value.
    CNetObject::WriteSyncPacket(pStream);
    CBinaryWriter writer(pStream);
    CVector3D vecPosition = m_Matrix.GetRow3(3);
    if (!writer.WriteInt32(m_iPedState) || !writer.WriteVector3D(vecPosition) || !writer.WriteVector3D(m_vecPedVector) ||
        !writer.WriteVector3D(m_vecVelocity) || !writer.WriteSingle(m_fCurrentHeading) ||
        !writer.WriteSingle(m_fHeading) || !writer.WriteSingle(m_fHealth) ||
        !writer.WriteUInt8(static_cast<uint8_t>(m_VehicleEnteringState)) || !writer.WriteInt32(m_iVehicleId) ||
        !writer.WriteUInt8(m_ucSeat) || !writer.WriteUInt16(m_usWeapon))
        return false;
    if (IsGameIV())
        return WriteBlob(writer, m_BlobA);
    if (!writer.WriteUInt16(m_usAmmunition) || !writer.WriteUInt16(m_usClipAmmunition) ||
        !writer.WriteUInt8(m_ucWeaponState) || !writer.WriteSingle(m_fArmour) || !writer.WriteUInt8(m_ucPedByte) ||
        !writer.WriteUInt8(m_BlobB.HasData() ? 1 : 0))
        return false;
    return !m_BlobB.HasData() || WriteBlob(writer, m_BlobB);
}
