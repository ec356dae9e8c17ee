/*
 * Keeps a train's flags and track and syncs the train in one of two shapes, chosen by the derailed
 * bit. GetTrainFlags and SetTrainFlags turn the four booleans into the byte sent at creation and
 * at the head of each sync, and back again. A tTrainSync record carries either the full vehicle
 * sync or just the track position and speed.
 */
#include "Elements/Train.h"

#include <Engine/BinaryIO.h>

using namespace Torvane3D;

CServerTrain::CServerTrain(CGTAServerManager* pManager) : CServerVehicle(pManager)
{
    SetType(ELEMENT_TRAIN);
    // Switches off the distance streaming that the vehicle constructor turned on.
    SetFlag(NETOBJECT_DISTANCE_STREAMING, false);
    SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
}

uint8_t CServerTrain::GetTrainFlags() const
{
    // Example: a train on the rails with headlights and taillights on and the train flag off gives
    // 4 | 8 = 12.
    return static_cast<uint8_t>((m_bTrainFlag ? TRAIN_FLAG_TRAIN : 0) | (m_bDerailed ? TRAIN_FLAG_DERAILED : 0) |
        (m_bHeadlights ? TRAIN_FLAG_HEADLIGHTS : 0) | (m_bTaillights ? TRAIN_FLAG_TAILLIGHTS : 0));
}

void CServerTrain::SetTrainFlags(uint8_t ucFlags)
{
    // Bits above the four flags are dropped.
    m_bTrainFlag = (ucFlags & TRAIN_FLAG_TRAIN) != 0;
    m_bDerailed = (ucFlags & TRAIN_FLAG_DERAILED) != 0;
    m_bHeadlights = (ucFlags & TRAIN_FLAG_HEADLIGHTS) != 0;
    m_bTaillights = (ucFlags & TRAIN_FLAG_TAILLIGHTS) != 0;
}

bool CServerTrain::ReadCreatePacket(Stream* pStream)
{
    if (!CServerVehicle::ReadCreatePacket(pStream))
        return false;
    CBinaryReader reader(pStream);
    uint8_t ucFlags, ucTrack;
    // Both bytes are read before anything is set, so a short packet changes neither the flags nor
    // the track.
    if (!reader.ReadUInt8(ucFlags) || !reader.ReadUInt8(ucTrack))
        return false;
    SetTrainFlags(ucFlags);
    m_ucTrack = ucTrack;
    return true;
}

bool CServerTrain::WriteCreatePacket(Stream* pStream)
{
    if (!CServerVehicle::WriteCreatePacket(pStream))
        return false;
    CBinaryWriter writer(pStream);
    return writer.WriteUInt8(GetTrainFlags()) && writer.WriteUInt8(m_ucTrack);
}

bool CServerTrain::ReadTrainSync(CBinaryReader& reader, tTrainSync& sync) const
{
    uint8_t ucFlags;
    if (!reader.ReadUInt8(ucFlags))
        return false;
    // The other flag bits that a client sends are read and then discarded.
    sync.m_bDerailed = (ucFlags & TRAIN_FLAG_DERAILED) != 0;
    if (sync.m_bDerailed)
        return ReadVehicleSync(reader, sync);
    return reader.ReadSingle(sync.m_fTrackPosition) && reader.ReadSingle(sync.m_fSpeed);
}

void CServerTrain::ApplyTrainSync(const tTrainSync& sync)
{
    m_bDerailed = sync.m_bDerailed;
    // State that this sync does not carry keeps its last value: the transform while on the rails,
    // and the track position and speed while derailed.
    if (m_bDerailed) {
        ApplyVehicleSync(sync);
    } else {
        m_fTrackPosition = sync.m_fTrackPosition;
        m_fSpeed = sync.m_fSpeed;
    }
}

bool CServerTrain::ReadSyncPacket(Stream* pStream)
{
    return ReadWholeSyncRecord(pStream, &CServerTrain::ReadTrainSync, &CServerTrain::ApplyTrainSync);
}

bool CServerTrain::WriteSyncPacket(Stream* pStream)
{
    CNetObject::WriteSyncPacket(pStream);
    CBinaryWriter writer(pStream);
    if (!writer.WriteUInt8(GetTrainFlags()))
        return false;
    if (m_bDerailed)
        return CServerVehicle::WriteSyncPacket(pStream);
    return writer.WriteSingle(m_fTrackPosition) && writer.WriteSingle(m_fSpeed);
}
