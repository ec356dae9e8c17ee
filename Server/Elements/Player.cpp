/*
 * Adds to the ped sync the player block that the games other than GTA IV carry, and hands a
 * vehicle's sync to the player who drives it. ReadSyncPacket reads a whole tPlayerSync through
 * ReadPlayerSync, then ApplyPlayerSync applies the ped part first, so TakeOverDrivenVehicle sees
 * the seat and vehicle state that were just received.
 */
#include "Elements/Player.h"

#include "Elements/Vehicle.h"

#include <Engine/BinaryIO.h>
#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>

#include <cstring>

using namespace Torvane3D;

CServerPlayer::CServerPlayer(CGTAServerManager* pManager) : CServerPed(pManager)
{
    SetType(ELEMENT_PLAYER);
    SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
}

bool CServerPlayer::SetPosition(const CVector3D& vecPosition)
{
    CServerPed::SetPosition(vecPosition);
    // The packet holds the player's id and the new position and goes to the clients related to the
    // player.
    Packet packet(PACKET_PLAYER_POSITION);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(GetId());
    writer.WriteVector3D(vecPosition);
    SendRelated(&packet);
    return true;
}

void CServerPlayer::TakeOverDrivenVehicle()
{
    // Only a ped in seat 0 with the INSIDE state drives; passengers and peds still entering or
    // exiting leave the vehicle's syncer alone.
    if (m_ucSeat != 0 || m_VehicleEnteringState != VEHICLE_STATE_INSIDE)
        return;
    CServerVehicle* pVehicle = GetVehicle();
    CNetMachine* pSyncer = GetSyncer();
    // A forced syncer stays as it is, and nothing changes when the player's client already syncs
    // the vehicle.
    if (!pVehicle || !pSyncer || pVehicle->HasFlag(NETOBJECT_FORCED_SYNCER) || pVehicle->GetSyncer() == pSyncer)
        return;
    // Nobody drives, or takes over, a vehicle that is not on its own client.
    if (!pVehicle->IsCreatedFor(pSyncer))
        return;
    pVehicle->SetSyncer(pSyncer, false);
}

bool CServerPlayer::ReadPlayerSync(CBinaryReader& reader, tPlayerSync& sync) const
{
    if (!ReadPedSync(reader, sync))
        return false;
    // On GTA IV the record ends after the ped part. Otherwise the player block follows: a uint16,
    // 48 raw bytes, a uint32, a flag byte and a uint16.
    return sync.m_bIV ||
        (reader.ReadUInt16(sync.m_usBlockValue1) && reader.ReadBytes(sync.m_Block, sizeof(sync.m_Block)) &&
            reader.ReadUInt32(sync.m_uiBlockValue2) && reader.ReadUInt8(sync.m_ucBlockFlag) &&
            reader.ReadUInt16(sync.m_usBlockValue3));
}

void CServerPlayer::ApplyPlayerSync(const tPlayerSync& sync)
{
    ApplyPedSync(sync);
    TakeOverDrivenVehicle();
    if (sync.m_bIV)
        return;
    m_usBlockValue1 = sync.m_usBlockValue1;
    memcpy(m_Block, sync.m_Block, sizeof(m_Block));
    m_uiBlockValue2 = sync.m_uiBlockValue2;
    // Any non-zero byte counts as set, and the write side sends it back as 1 or 0.
    m_bBlockFlag = sync.m_ucBlockFlag != 0;
    m_usBlockValue3 = sync.m_usBlockValue3;
}

bool CServerPlayer::ReadSyncPacket(Stream* pStream)
{
    return ReadWholeSyncRecord(pStream, &CServerPlayer::ReadPlayerSync, &CServerPlayer::ApplyPlayerSync);
}

bool CServerPlayer::WriteSyncPacket(Stream* pStream)
{
    if (!CServerPed::WriteSyncPacket(pStream))
        return false;
    // Matches the read side, so GTA IV peers never see a player block.
    if (IsGameIV())
        return true;
    CBinaryWriter writer(pStream);
    return writer.WriteUInt16(m_usBlockValue1) && writer.WriteBytes(m_Block, sizeof(m_Block)) &&
        writer.WriteUInt32(m_uiBlockValue2) && writer.WriteUInt8(m_bBlockFlag ? 1 : 0) &&
        writer.WriteUInt16(m_usBlockValue3);
}
