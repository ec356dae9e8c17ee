// The HTTP file server's start and stop, and the query snapshot's refresh.
#include "BaseServer.h"
#include "Startup.h"

#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>

using namespace Torvane3D;

// Fixed title written into the query snapshot on every refresh, whatever the server is named.
static constexpr const char* QUERY_TITLE = "Osprel Server";

// The HTTP server object is made on first start only, so a start after a stop builds a new one.
// The result is whatever StartServer returns for the bind address, HTTP port and the document root
// found from the executable's folder.
bool CBaseServer::StartHttpServer()
{
    if (!m_pHttpServer)
        m_pHttpServer = std::make_unique<CHttpServer>();
    return m_pHttpServer->StartServer(m_szBindIP, m_usHTTPPort, CHttpServer::GetDocumentRoot(GetExecutableFolder()));
}

// Stopping comes before the reset so the server shuts down while its object still exists. With no
// server, the reset does nothing.
void CBaseServer::StopHttpServer()
{
    if (m_pHttpServer)
        m_pHttpServer->StopServer();
    m_pHttpServer.reset();
}

// Overwrites the query handler's snapshot in place. The counts keep only their low 8 bits, so 300
// players would show as 44.
void CBaseServer::RefreshQueryInfo()
{
    CQueryInfo& info = m_pQueryHandler->GetInfo();
    info.m_ucGame = static_cast<uint8_t>(m_iGame & 0xFF);
    CQueryInfo::SetText(info.m_szTitle, QUERY_TITLE);
    info.m_bPassworded = m_Password.IsSet();
    CQueryInfo::SetText(info.m_szServerName, m_szServerName);
    CQueryInfo::SetText(info.m_szGameMode, m_szGameMode);
    CQueryInfo::SetText(info.m_szWebsite, m_strWebsite);
    info.m_ucPlayerCount = static_cast<uint8_t>(m_iPlayerCount & 0xFF);
    info.m_ucMaxPlayers = static_cast<uint8_t>(m_iMaxPlayers & 0xFF);

    size_t uiPlayers = 0;
    // Records are packed: with slots 0 and 3 occupied, records 0 and 1 hold slots 0 and 3, and
    // m_ucSlot maps each record back to its slot.
    for (int i = 0; i < CNetMachines::CONSOLE_SLOT; ++i) {
        CNetMachine* pClient = m_Machines.Get(i);
        if (!pClient || pClient->IsConsole())
            continue;
        info.m_Players[uiPlayers].m_ucSlot = static_cast<uint8_t>(i);
        CQueryInfo::SetText(info.m_Players[uiPlayers].m_szName, pClient->GetName());
        ++uiPlayers;
    }
    info.m_uiPlayerRecords = uiPlayers;

    size_t uiRules = 0;
    // Rules past MAX_RECORDS are dropped from the snapshot, in the order GetAll gives them.
    for (const CRules::tRule& rule : m_Rules.GetAll()) {
        if (uiRules == CQueryInfo::MAX_RECORDS)
            break;
        CQueryInfo::SetText(info.m_Rules[uiRules].m_szKey, rule.m_strName);
        CQueryInfo::SetText(info.m_Rules[uiRules].m_szValue, rule.m_strValue);
        ++uiRules;
    }
    info.m_uiRuleRecords = uiRules;
}

// A running resource gets a one-item info list. A stopped one is named only. If the writer fails,
// nothing is sent.
void CBaseServer::SendResourceState(const CResourceClientInfo& resource, bool bRunning)
{
    if (bRunning) {
        Packet packet(PACKET_RESOURCE_INFO);
        if (WriteResourceInfoPacket(&packet, {&resource}))
            m_Machines.SendToAll(&packet);
        return;
    }
    Packet packet(PACKET_RESOURCE_STOPPED);
    if (WriteResourceStoppedPacket(&packet, resource.m_strName))
        m_Machines.SendToAll(&packet);
}
