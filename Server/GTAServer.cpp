/*
 * Sets up the GTA game server: the constructor builds the element manager over the server's client
 * table and wires events, script functions, defines, the game list and the version rule into it.
 * Each frame steps the world before the base processing runs, and a client that has finished
 * joining is sent the world state.
 */
#include "GTAServer.h"
#include "Defines.h"
#include "GTAServerManager.h"
#include "ServerNatives.h"
#include "World.h"

#include <Engine/Scripting.h>

CGTAServer::CGTAServer()
{
    // The manager comes first, because the later steps hand it the event triggers and register its
    // script API through it.
    m_pNetObjectMgr = std::make_unique<CGTAServerManager>(&m_Machines, this);
    m_pEventTriggers->CreateElementEvents();
    m_pEventTriggers->CreateGameEvents();
    m_pNetObjectMgr->SetEvents(m_pEventTriggers.get());
    m_Machines.SetPendingSends(m_pNetObjectMgr.get());
    GetGameManager()->RegisterFunctions(GetScripting()->GetGlobal());
    RegisterGameServerValues(this);
    RegisterServerDefines(m_DefineHandlers);
    // Only these game numbers get a name; numbers 4 and 6 are not registered.
    for (const auto& [iGame, szName] : {std::pair{1, "gta:iii"}, {2, "gta:vc"}, {3, "gta:sa"}, {5, "gta:iv"}, {7, "bully"}})
        m_GamesList.Register(iGame, szName);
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
    // The cast relies on the constructor having installed a CGTAServerManager as the object
    // manager.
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
