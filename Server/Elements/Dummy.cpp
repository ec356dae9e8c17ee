/*
 * A dummy element holds only a stored position: it is streamed by distance, never gets a syncer
 * and sends no sync, and setting the position records the placement change.
 */
#include "Elements/Dummy.h"

#include "GTAServerManager.h"

using namespace Torvane3D;

CServerDummy::CServerDummy(CGTAServerManager* pManager) : CNetObject(pManager)
{
    SetType(ELEMENT_DUMMY);
    SetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    SetFlag(NETOBJECT_FIND_SYNCER, false);
    SetFlag(NETOBJECT_SEND_SYNC, false);
}

bool CServerDummy::SetPosition(const CVector3D& vecPosition)
{
    m_vecPosition = vecPosition;
    NotePlacementChanged();
    return true;
}

bool CServerDummy::GetPosition(CVector3D& vecPosition)
{
    vecPosition = m_vecPosition;
    return true;
}
