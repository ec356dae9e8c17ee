/*
 * A blip: a distance-streamed element with its own stored position that, while attached to a
 * transformable parent, reports the parent's position instead. Because it only syncs when detached
 * and never looks for a syncer, its sync packets carry just the position. The create packet adds
 * the position, the flag byte, the size byte and the 32-bit value after the base part.
 */
#include "Elements/Blip.h"

#include "GTAServerManager.h"

#include <Engine/BinaryIO.h>

using namespace Torvane3D;

CServerBlip::CServerBlip(CGTAServerManager* pManager) : CNetObject(pManager)
{
    SetType(ELEMENT_BLIP);
    SetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    SetFlag(NETOBJECT_ONLY_SYNC_IF_DETACHED, true);
    SetFlag(NETOBJECT_FIND_SYNCER, false);
}

bool CServerBlip::SetPosition(const CVector3D& vecPosition)
{
    m_vecPosition = vecPosition;
    NotePlacementChanged();
    return true;
}

bool CServerBlip::GetPosition(CVector3D& vecPosition)
{
    CNetObject* pParent = GetParent();
    // The parent's position wins only if the parent is transformable and can report one; otherwise
    // the blip's own stored position is used.
    if (pParent && pParent->IsType(ELEMENT_TRANSFORMABLE) && pParent->GetPosition(vecPosition))
        return true;
    vecPosition = m_vecPosition;
    return true;
}

bool CServerBlip::WriteCreatePacket(Stream* pStream)
{
    if (!CNetObject::WriteCreatePacket(pStream))
        return false;
    CVector3D vecPosition;
    GetPosition(vecPosition);
    CBinaryWriter writer(pStream);
    return writer.WriteVector3D(vecPosition) && writer.WriteUInt8(m_ucFlags) && writer.WriteUInt8(m_ucSize) &&
        writer.WriteUInt32(m_uiValue);
}

bool CServerBlip::ReadSyncPacket(Stream* pStream)
{
    CVector3D vecPosition;
    if (!CBinaryReader(pStream).ReadVector3D(vecPosition))
        return false;
    CNetObject::ReadSyncPacket(pStream);
    // While attached, the received position is read and then dropped, because GetPosition follows
    // the parent.
    if (!GetParent())
        SetPosition(vecPosition);
    return true;
}

bool CServerBlip::WriteSyncPacket(Stream* pStream)
{
    CNetObject::WriteSyncPacket(pStream);
    CVector3D vecPosition;
    GetPosition(vecPosition);
    return CBinaryWriter(pStream).WriteVector3D(vecPosition);
}
