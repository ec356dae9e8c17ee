#include "GTAServer.h"
#include "GTAServerManager.h"
#include "World.h"

#include <Engine/Scripting.h>

CGTAServer::CGTAServer()
{
    m_pNetObjectMgr = std::make_unique<CGTAServerManager>(&m_Machines, this);
    m_pEventTriggers->CreateElementEvents();
    m_pEventTriggers->CreateGameEvents();
    m_pNetObjectMgr->SetEvents(m_pEventTriggers.get());
    GetGameManager()->RegisterFunctions(GetScripting()->GetGlobal());
    SetRule("Version", SERVER_VERSION_TEXT);
}

CGTAServer::~CGTAServer() = default;

void CGTAServer::OnProcess(const FrameTimeInfo* pFrameInfo)
{
    GetGameManager()->GetWorld()->Process(pFrameInfo->m_dDelta);
    CBaseServer::OnProcess(pFrameInfo);
}

CGTAServerManager* CGTAServer::GetGameManager() const
{
    return static_cast<CGTAServerManager*>(GetNetObjectMgr());
}

CWorld* CGTAServer::GetWorld() const
{
    return GetGameManager()->GetWorld();
}

void CGTAServer::OnPlayerJoined(Torvane3D::CNetMachine* pClient)
{
    GetWorld()->SyncJoin(pClient);
}
