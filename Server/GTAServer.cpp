#include "GTAServer.h"
#include "Defines.h"
#include "GTAServerManager.h"

CGTAServer::CGTAServer()
{
    m_pNetObjectMgr = std::make_unique<CGTAServerManager>(&m_Machines, this);
    m_pEventTriggers->CreateElementEvents();
    m_pEventTriggers->CreateGameEvents();
    m_pNetObjectMgr->SetEvents(m_pEventTriggers.get());
    // Seam: the rest of the script API, the games list and the world.
    RegisterServerDefines(m_DefineHandlers);
    for (const auto& [iGame, szName] : {std::pair{1, "gta:iii"}, {2, "gta:vc"}, {3, "gta:sa"}, {5, "gta:iv"}, {7, "bully"}})
        m_GamesList.Register(iGame, szName);
    SetRule("Version", SERVER_VERSION_TEXT);
}

CGTAServer::~CGTAServer() = default;

void CGTAServer::OnProcess(const FrameTimeInfo* pFrameInfo)
{
    // Seam: the world advances (game clock, weather) before the event.
    CBaseServer::OnProcess(pFrameInfo);
}
