/*
 * Binds the engine's resource manager to one base server. Construction makes script command
 * handlers receive the issuing source and stages client files in htdocs beside the executable.
 * Resource state changes go out through the server. Clean-up and map loading use the server's
 * element manager, which is fetched from the server at each call because it can appear after this
 * manager exists. StartConfiguredResources is the start-up pass over the configured names.
 */
#include "ServerResourceMgr.h"

#include "BaseServer.h"
#include "GTAServerManager.h"
#include "Startup.h"

#include <Engine/Context.h>

using namespace Torvane3D;

CServerResourceMgr::CServerResourceMgr(CBaseServer* pServer, CCommandHandlers* pCommandHandlers)
    : CNetGameResourceMgr(pCommandHandlers), m_pServer(pServer)
{
    pCommandHandlers->SetPassSourceToScripts(true);
    // The HTTP server serves the folder beside the executable, whatever the working directory.
    std::string strRoot = GetExecutableFolder();
    // When no folder comes back, the staging folder is not set here.
    if (!strRoot.empty())
        SetStagingFolder(strRoot + "htdocs");
}

void CServerResourceMgr::RefreshResourceState(CResource* pResource)
{
    // One call covers both start and stop: the client info travels with the current running flag.
    m_pServer->SendResourceState(pResource->GetClientInfo(), pResource->IsRunning());
}

void CServerResourceMgr::RemoveThingsAssociatedWithResource(CResource* pResource)
{
    // The element manager arrives after this manager; it is looked up at each stop.
    SetNetObjectMgr(m_pServer->GetNetObjectMgr());
    CNetGameResourceMgr::RemoveThingsAssociatedWithResource(pResource);
}

bool CServerResourceMgr::LoadMap(CElementChunk* pDocument, CResource* pResource)
{
    auto* pManager = dynamic_cast<CGTAServerManager*>(m_pServer->GetNetObjectMgr());
    // With no element manager, or one that is not the GTA server's, map loading falls back to the
    // base class.
    return pManager ? pManager->LoadMap(pDocument, pResource) : CNetGameResourceMgr::LoadMap(pDocument, pResource);
}

int CServerResourceMgr::StartConfiguredResources(std::vector<std::string>& names)
{
    LogMessage(LOG_INFO, "Starting resources...");
    int iStarted = 0, iFailed = 0;
    for (const std::string& strName : names) {
        // The escaped copy is only for log lines; the lookup uses the raw name.
        std::string strShown = EscapeControlCharacters(strName);
        CResource* pResource = FindResourceByName(strName.c_str());
        if (!pResource) {
            LogMessage(LOG_ERROR, "Error loading resource %s: resource not found!", strShown.c_str());
            ++iFailed;
        } else if (pResource->Start()) {
            ++iStarted;
        } else {
            LogMessage(LOG_ERROR, "Error loading resource %s!", strShown.c_str());
            ++iFailed;
        }
    }
    // Any failure raises the summary to a warning. For example, five names with one unknown log
    // "4/5 Resources loaded, 1 failed".
    LogMessage(iFailed ? LOG_WARN : LOG_INFO, "%i/%i Resources loaded, %i failed", iStarted,
        static_cast<int>(names.size()), iFailed);
    // The caller's list is emptied, so a second call starts nothing.
    names.clear();
    return iFailed;
}
