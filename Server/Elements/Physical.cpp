/*
 * Extends the entity sync with a velocity and a turn velocity. Reading fills a tPhysicalSync
 * record through the entity reader first, applying copies it in the same order, and writing
 * appends both vectors after the entity payload.
 */
#include "Elements/Physical.h"

#include <Engine/BinaryIO.h>

using namespace Torvane3D;

CServerPhysical::CServerPhysical(CGTAServerManager* pManager) : CServerEntity(pManager)
{
    SetType(ELEMENT_PHYSICAL);
}

bool CServerPhysical::ReadPhysicalSync(CBinaryReader& reader, tPhysicalSync& sync) const
{
    // The && chain stops at the first failed read, so a short stream leaves the record partly
    // filled and returns false.
    return ReadEntitySync(reader, sync) && reader.ReadVector3D(sync.m_vecVelocity) &&
        reader.ReadVector3D(sync.m_vecTurnVelocity);
}

void CServerPhysical::ApplyPhysicalSync(const tPhysicalSync& sync)
{
    ApplyEntitySync(sync);
    m_vecVelocity = sync.m_vecVelocity;
    m_vecTurnVelocity = sync.m_vecTurnVelocity;
}

bool CServerPhysical::ReadSyncPacket(Stream* pStream)
{
    return ReadWholeSyncRecord(pStream, &CServerPhysical::ReadPhysicalSync, &CServerPhysical::ApplyPhysicalSync);
}

bool CServerPhysical::WriteSyncPacket(Stream* pStream)
{
    if (!CServerEntity::WriteSyncPacket(pStream))
        return false;
    CBinaryWriter writer(pStream);
    return writer.WriteVector3D(m_vecVelocity) && writer.WriteVector3D(m_vecTurnVelocity);
}
