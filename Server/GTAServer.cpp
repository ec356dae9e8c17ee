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
    SetRule("Version", SERVER_VERSION_TEXT);
}

CGTAServer::~CGTAServer() = default;

void CGTAServer::OnProcess(const FrameTimeInfo* pFrameInfo)
{
    // Seam: the world advances (game clock, weather) before the event.
    CBaseServer::OnProcess(pFrameInfo);
}
