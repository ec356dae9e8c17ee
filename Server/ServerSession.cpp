// Client sessions of the base server: the connect notice, the handshake and acceptance,
// client-ready, departure, and the send helpers.
#include "BaseServer.h"
#include "ServerResourceMgr.h"

#include <Engine/BinaryIO.h>
#include <Engine/Context.h>
#include <Engine/Password.h>
#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>
#include <Network/ResourceClientInfo.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>

using namespace Torvane3D;

bool CBaseServer::GetAddressText(Peer_t pPeer, std::string& text, CIPAddress* pAddress)
{
    CIPAddress address;
    CNetServer* pTransport = GetTransport();
    char szText[64];
    if (!pTransport || !pTransport->GetIPAddress(pPeer, address) || !address.ToString(szText, sizeof(szText)))
        return false;
    text = szText;
    if (pAddress)
        *pAddress = address;
    return true;
}

// Addresses whose budgets are kept at most; past it, lines of new addresses are suppressed.
static constexpr size_t MAX_TRACKED_ADDRESSES = 65536;

bool CBaseServer::LogAddressMessage(const std::string& address, eLogType level, const char* szFormat, ...)
{
    const CFloodLimits& limits = m_Machines.GetFloodLimits();
    uint64_t now = GetFloodClock();
    auto it = m_AddressFloods.find(address);
    if (it == m_AddressFloods.end()) {
        if (m_AddressFloods.size() >= MAX_TRACKED_ADDRESSES)
            return false;
        it = m_AddressFloods.emplace(address, CFloodGuard()).first;
    }
    if (!it->second.Allow(FLOOD_LOG, limits, now))
        return false;
    char szBuffer[4096];
    va_list args;
    va_start(args, szFormat);
    vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
    va_end(args);
    LogText(level, EscapeControlCharacters(szBuffer).c_str());
    return true;
}

void CBaseServer::ReportConnectionTable(uint64_t now)
{
    // Owners hear of a connection flood once per interval, never once per attempt.
    if (m_ullLastTableReport && now - m_ullLastTableReport < m_Machines.GetFloodLimits().m_uiReportIntervalMs)
        return;
    CENetPeerStats stats = m_pNetServer->GetSystem().GetPeerStats();
    uint64_t evicted = stats.m_ullEvicted - m_LastPeerStats.m_ullEvicted;
    uint64_t timedOut = stats.m_ullTimedOut - m_LastPeerStats.m_ullTimedOut;
    if (evicted == 0 && timedOut == 0)
        return;
    LogMessage(LOG_WARN,
        "Connection table: %llu connections dropped for not completing the handshake in time, %llu evicted to "
        "make room, since the last report",
        static_cast<unsigned long long>(timedOut), static_cast<unsigned long long>(evicted));
    m_LastPeerStats = stats;
    m_ullLastTableReport = now;
}

bool CBaseServer::OnPlayerConnect(Peer_t pPeer)
{
    std::string address;
    if (!GetAddressText(pPeer, address))
        address = "unknown";
    LogAddressMessage(address, LOG_INFO, "CONNECT: %s is attempting to connect", address.c_str());
    // An address that keeps flooding the log with connections loses them at once.
    auto it = m_AddressFloods.find(address);
    if (it != m_AddressFloods.end() && it->second.IsFloodPersistent(m_Machines.GetFloodLimits(), GetFloodClock())) {
        if (GetTransport())
            GetTransport()->Disconnect(pPeer, DISCONNECT_SERVER_FULL);
        return false;
    }
    // A cancelled connect is reported to the transport, which keeps the peer: the handshake
    // decides whether it becomes a client.
    return m_pServerEvents->OnPlayerConnect(address.c_str());
}

void CBaseServer::RefuseConnection(Peer_t pPeer, const std::string& address, uint32_t uiReason, const char* szTag,
    const std::string& who)
{
    LogAddressMessage(address, LOG_WARN, "CONNECT: %s revoked connection [%s]", who.c_str(), szTag);
    if (GetTransport())
        GetTransport()->Disconnect(pPeer, uiReason);
}

void CBaseServer::ProcessFloods()
{
    const CFloodLimits& limits = m_Machines.GetFloodLimits();
    uint64_t now = GetFloodClock();
    for (int i = 0; i < CNetMachines::CONSOLE_SLOT; ++i) {
        CNetMachine* pClient = m_Machines.Get(i);
        if (!pClient)
            continue;
        CFloodGuard& guard = pClient->GetFloodGuard();
        if (guard.HasUnreported())
            guard.Report("client " + EscapeControlCharacters(pClient->GetName()), limits, now);
        if (!guard.IsFloodPersistent(limits, now))
            continue;
        LogMessage(LOG_WARN, "Client %s kicked: flooding went on for %u seconds",
            EscapeControlCharacters(pClient->GetName()).c_str(), limits.m_uiKickAfterMs / 1000);
        DropClient(pClient, DISCONNECT_KICKED);
    }
    // Addresses are many at worst: they are looked at once a second.
    if (now - m_ullLastAddressSweep < 1000)
        return;
    m_ullLastAddressSweep = now;
    ReportConnectionTable(now);
    for (auto it = m_AddressFloods.begin(); it != m_AddressFloods.end();) {
        it->second.Report("address " + it->first, limits, now);
        if (it->second.IsIdle(limits, now))
            it = m_AddressFloods.erase(it);
        else
            ++it;
    }
}

// The games list's name of the configured game: the configured text, lower-cased.
static std::string GameListName(const std::string& game)
{
    std::string name = game;
    for (char& c : name)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return name;
}

CNetMachine* CBaseServer::NewMachine(CNetObjectMgr* pManager)
{
    return new CNetMachine(pManager, &m_Machines);
}

void CBaseServer::CreateConsoleMachine()
{
    Strong<CNetMachine> pConsole = Strong<CNetMachine>::Adopt(NewMachine(nullptr));
    pConsole->SetGameName(GameListName(m_strGame));
    pConsole->SetGame(m_iGame);
    pConsole->SetAdministrator(true);
    pConsole->SetConsole(true);
    pConsole->SetName("Console");
    m_Machines.Set(CNetMachines::CONSOLE_SLOT, pConsole);
    m_pConsoleMachine = pConsole;
}

bool CBaseServer::CheckJoinPassword(const std::string& password) const
{
    // Without a join password any text is accepted. A text bcrypt cannot take whole (over
    // 72 bytes, or with a zero byte) is refused without being hashed.
    return !m_Password.IsSet() || VerifyPassword(password, m_Password);
}

// The version parts compared in order from the first: true when lower than the minimum.
static bool IsVersionBelow(const uint32_t version[4], const uint32_t minimum[4])
{
    for (int i = 0; i < 4; ++i)
        if (version[i] != minimum[i])
            return version[i] < minimum[i];
    return false;
}

// A nickname is 1 to 31 bytes of text; it ends at a NUL byte, and a control character or a
// bidirectional format control (which would forge lines or reorder them on other clients'
// screens and in the log) refuses it.
static bool ReadNickname(CBinaryReader& reader, std::string& name)
{
    uint16_t length;
    if (!reader.ReadUInt16(length) || length < 1 || length > MAX_NICKNAME_LENGTH)
        return false;
    if (!reader.ReadStringOfLength(name, length))
        return false;
    name.resize(strnlen(name.c_str(), name.size()));
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return !name.empty() && !ContainsBidiControl(name);
}

void CBaseServer::HandleConnect(Peer_t pPeer, Stream* pStream)
{
    CIPAddress ipAddress;
    std::string address;
    if (!GetAddressText(pPeer, address, &ipAddress)) {
        if (GetTransport())
            GetTransport()->Disconnect(pPeer, DISCONNECT_BAD_ADDRESS);
        return;
    }

    // Before anything that costs: a flood of handshakes from one address is cut off here,
    // reported once per run of refusals.
    m_JoinLimiter.SetLimit(m_uiMaxJoinsPerAddress);
    CJoinRateLimiter::eResult limit = m_JoinLimiter.Check(address);
    if (limit != CJoinRateLimiter::ALLOWED) {
        if (limit == CJoinRateLimiter::REFUSED_REPORT)
            LogAddressMessage(address, LOG_WARN,
                "CONNECT: %s revoked connection [TOO MANY ATTEMPTS] (more than %u a minute)", address.c_str(),
                m_uiMaxJoinsPerAddress);
        if (GetTransport())
            GetTransport()->Disconnect(pPeer, DISCONNECT_SERVER_FULL);
        return;
    }

    if (m_BanList.IsBanned(address))
        return RefuseConnection(pPeer, address, DISCONNECT_BANNED, "BANNED", address);

    CBinaryReader reader(pStream);
    uint32_t uiProtocol;
    if (!reader.ReadUInt32(uiProtocol))
        return RefuseConnection(pPeer, address, DISCONNECT_UNSUPPORTED_CLIENT, "UNSUPPORTED CLIENT", address);
    if (uiProtocol != NETWORK_PROTOCOL_VERSION) {
        LogAddressMessage(address, LOG_WARN, "CONNECT: %s (%d) revoked connection [UNSUPPORTED CLIENT]",
            address.c_str(), static_cast<int>(uiProtocol));
        if (GetTransport())
            GetTransport()->Disconnect(pPeer, DISCONNECT_UNSUPPORTED_CLIENT);
        return;
    }

    uint32_t version[4];
    if (!reader.ReadBytes(version, sizeof(version)) || IsVersionBelow(version, m_uiMinClientVersion))
        return RefuseConnection(pPeer, address, DISCONNECT_UNSUPPORTED_CLIENT, "UNSUPPORTED CLIENT", address);

    // The length is checked against the cap and what remains before any byte is taken.
    int32_t passwordLength;
    std::string password;
    if (!reader.ReadCompactLength(passwordLength) || static_cast<uint32_t>(passwordLength) > MAX_PASSWORD_LENGTH ||
        !reader.ReadStringOfLength(password, passwordLength) || !CheckJoinPassword(password))
        return RefuseConnection(pPeer, address, DISCONNECT_WRONG_PASSWORD, "WRONG PASSWORD", address);

    std::string name;
    if (!ReadNickname(reader, name))
        return RefuseConnection(pPeer, address, DISCONNECT_INVALID_NICKNAME, "INVALID NICKNAME", address);

    uint8_t ucGame;
    if (!reader.ReadUInt8(ucGame) || ucGame != m_iGame)
        return RefuseConnection(pPeer, address, DISCONNECT_WRONG_GAME, "WRONG GAME", name);

    if (!m_bDuplicateNames && m_Machines.FindByName(name) && !DropSilentNamesake(name, ipAddress))
        return RefuseConnection(pPeer, address, DISCONNECT_NICKNAME_IN_USE, "NICKNAME IN USE", name);

    int iSlot = m_iPlayerCount < m_iMaxPlayers ? m_Machines.FindFreeSlot() : -1;
    if (iSlot < 0)
        return RefuseConnection(pPeer, address, DISCONNECT_SERVER_FULL, "SERVER FULL", name);

    Strong<CNetMachine> pClient = Strong<CNetMachine>::Adopt(NewMachine(nullptr));
    m_Machines.Set(iSlot, pClient);
    pClient->SetPeer(pPeer);
    pClient->SetGameName(GameListName(m_strGame));
    pClient->SetGame(ucGame);
    pClient->SetAddress(ipAddress);
    pClient->SetName(name);
    pClient->SetStreaming(false);
    ++m_iPlayerCount;
    // From here the transport keeps the connection however full it gets.
    if (GetTransport())
        GetTransport()->AcceptPeer(pPeer);

    if (m_bServerBrowser)
        m_pMasterlist->OnPlayerJoined(pClient);

    m_pServerEvents->OnPlayerJoin(pClient);
    // A script may have dropped the client from inside the event.
    if (pClient->GetIndex() != iSlot)
        return;
    OnPlayerJoin(pClient);

    SendCVars(pClient);
    {
        Packet packet(PACKET_CONNECT_ACCEPTED);
        CBinaryWriter writer(&packet);
        writer.WriteUInt32(static_cast<uint32_t>(iSlot));
        writer.WriteUInt16(m_usHTTPPort);
        writer.WriteString(m_strHTTPURL);
        writer.WriteUInt16(m_usSyncInterval);
        writer.WriteUInt8(0);
        writer.WriteUInt8(static_cast<uint8_t>(m_SyncMethod));
        pClient->SendPacket(&packet);
    }
    SendGameMode(pClient);
    SendServerName(pClient);

    {
        Packet packet(PACKET_CLIENT_JOINED);
        CBinaryWriter writer(&packet);
        writer.WriteUInt16(1);
        writer.WriteUInt32(static_cast<uint32_t>(iSlot));
        pClient->Write(&packet);
        m_Machines.SendToAll(&packet, pClient);
    }
    // A client still to be verified hears of nobody until it is: it gets the list then, so
    // the joins and departures it is not told of meanwhile are in it.
    if (pClient->IsVerified())
        SendClientList(pClient);
}

void CBaseServer::SendClientList(CNetMachine* pClient)
{
    Packet packet(PACKET_CLIENT_LIST);
    CBinaryWriter writer(&packet);
    writer.WriteUInt16(static_cast<uint16_t>(m_Machines.CountOccupied()));
    writer.WriteUInt16(static_cast<uint16_t>(m_iMaxPlayers));
    for (int i = 0; i < CNetMachines::SLOT_COUNT; ++i) {
        if (CNetMachine* pMachine = m_Machines.Get(i)) {
            writer.WriteUInt32(static_cast<uint32_t>(i));
            pMachine->Write(&packet);
        }
    }
    pClient->SendPacket(&packet);
}

// A live ENet peer hears from its client at least every half second (pings); one silent
// this long has most likely gone without a disconnect.
static constexpr unsigned int SILENT_SESSION_MS = 2000;

bool CBaseServer::DropSilentNamesake(const std::string& name, const CIPAddress& address)
{
    CNetMachine* pOld = m_Machines.FindByName(name);
    if (!pOld || pOld->IsConsole() || !pOld->GetPeer() || !GetTransport())
        return false;
    char szOld[64], szNew[64];
    if (!pOld->GetAddress().ToString(szOld, sizeof(szOld)) || !address.ToString(szNew, sizeof(szNew)) ||
        strcmp(szOld, szNew) != 0)
        return false;
    if (GetTransport()->GetSilentTime(pOld->GetPeer()) < SILENT_SESSION_MS)
        return false;
    LogMessage(LOG_INFO, "CONNECT: %s replaces its silent earlier session as %s", szNew,
        EscapeControlCharacters(name).c_str());
    // Reason 0, as if the transport had timed it out.
    DropClient(pOld, 0);
    return true;
}

void CBaseServer::OnPlayerJoin(CNetMachine*) {}

void CBaseServer::OnPlayerJoined(CNetMachine*) {}

void CBaseServer::SendResourceInfo(CNetMachine* pClient)
{
    // Every running resource, in table order.
    std::vector<CResourceClientInfo> infos;
    for (CResource* pResource : m_pResourceMgr->GetResources()) {
        if (pResource->IsRunning())
            infos.push_back(pResource->GetClientInfo());
    }
    std::vector<const CResourceClientInfo*> resources;
    for (const CResourceClientInfo& info : infos)
        resources.push_back(&info);
    Packet packet(PACKET_RESOURCE_INFO);
    if (WriteResourceInfoPacket(&packet, resources))
        pClient->SendPacket(&packet);
}

void CBaseServer::HandleClientReady(CNetMachine* pClient)
{
    // The step runs once per session; a repeated packet would replay the whole join.
    if (pClient->IsJoined())
        return;
    pClient->SetJoined(true);
    pClient->SetStreaming(true);
    SendResourceInfo(pClient);
    Strong<CNetMachine> pKeep = pClient;
    OnPlayerJoined(pClient);
    m_pServerEvents->OnPlayerJoined(pClient);
    // A handler may have dropped the client.
    if (pClient->GetIndex() < 0)
        return;
    pClient->SendPlayer();
    Packet packet(PACKET_JOIN_COMPLETE);
    pClient->SendPacket(&packet);
}

void CBaseServer::RemoveClient(CNetMachine* pClient, uint32_t uiReason)
{
    Strong<CNetMachine> pKeep = pClient;
    int iIndex = pClient->GetIndex();
    // A handler of "OnPlayerQuit" that drops the client again must not start a second departure.
    if (iIndex < 0 || m_Machines.Get(iIndex) != pClient || pClient->IsDeparting() || pClient->IsConsole())
        return;
    pClient->SetDeparting(true);
    // What was dropped or suppressed is told before the client goes.
    pClient->GetFloodGuard().Report("client " + EscapeControlCharacters(pClient->GetName()),
        m_Machines.GetFloodLimits(), GetFloodClock(), true);
    m_pServerEvents->OnPlayerQuit(pClient, uiReason);

    // The element manager drops the client as syncer, clears its created state and
    // per-client state, destroys transient elements nobody has any more, and destroys the
    // client's player element.
    if (m_pNetObjectMgr)
        m_pNetObjectMgr->OnClientDeparture(pClient);
    if (pClient->GetPlayer())
        pClient->SetPlayer(nullptr, -1);

    --m_iPlayerCount;
    if (m_bServerBrowser)
        m_pMasterlist->OnPlayerLeft(iIndex);
    m_Machines.Clear(iIndex);
    pClient->SetIndex(-1);
    // Nothing more reaches the departed peer through this record.
    pClient->SetPeer(nullptr);

    Packet packet(PACKET_CLIENT_LEFT);
    CBinaryWriter writer(&packet);
    writer.WriteUInt16(1);
    writer.WriteUInt32(static_cast<uint32_t>(iIndex));
    m_Machines.SendToAll(&packet);
}

void CBaseServer::OnPlayerDisconnect(Peer_t pPeer, unsigned int uiReason)
{
    // Whatever data the far side put in its disconnect, the record goes: a client that could
    // keep its slot would leave a verified session for the next connection on this peer.
    if (CNetMachine* pClient = m_Machines.GetMachineFromPeer(pPeer))
        RemoveClient(pClient, uiReason);
}

void CBaseServer::DropClient(CNetMachine* pClient, uint32_t uiReason)
{
    Peer_t pPeer = pClient->GetPeer();
    RemoveClient(pClient, uiReason);
    if (pPeer && GetTransport())
        GetTransport()->Disconnect(pPeer, uiReason);
}

void CBaseServer::UserChat(CNetMachine* pClient, const char* pText, size_t length)
{
    if (!m_pServerEvents->OnPlayerChat(pClient, pText, length))
        return;
    std::string line = pClient->GetName();
    line += ": ";
    line.append(pText, length);
    LogText(LOG_INFO, EscapeControlCharacters(line).c_str());
    SendChat(nullptr, line.data(), line.size(), CHAT_TYPE_CHAT);
}

static void WriteChat(Packet& packet, const char* pText, size_t length, uint32_t uiColour)
{
    CBinaryWriter writer(&packet);
    writer.WriteUInt32(static_cast<uint32_t>(length));
    writer.WriteUInt32(uiColour);
    writer.WriteBytes(pText, length);
}

void CBaseServer::SendChat(CNetMachine* pClient, const char* pText, size_t length, uint32_t uiColour)
{
    Packet packet(PACKET_CHAT);
    WriteChat(packet, pText, length, uiColour);
    if (pClient)
        pClient->SendPacket(&packet);
    else
        m_Machines.SendToAll(&packet);
}

void CBaseServer::SendChatExcept(CNetMachine* pClient, const char* pText, size_t length, uint32_t uiColour)
{
    Packet packet(PACKET_CHAT);
    WriteChat(packet, pText, length, uiColour);
    m_Machines.SendToAll(&packet, pClient);
}

void CBaseServer::SendGameMode(CNetMachine* pClient)
{
    Packet packet(PACKET_GAME_MODE);
    CBinaryWriter(&packet).WriteString(m_szGameMode, strnlen(m_szGameMode, sizeof(m_szGameMode)));
    if (pClient)
        pClient->SendPacket(&packet);
    else
        m_Machines.SendToAll(&packet);
}

void CBaseServer::SendServerName(CNetMachine* pClient)
{
    Packet packet(PACKET_SERVER_NAME);
    CBinaryWriter(&packet).WriteString(m_szServerName, strnlen(m_szServerName, sizeof(m_szServerName)));
    if (pClient)
        pClient->SendPacket(&packet);
    else
        m_Machines.SendToAll(&packet);
}

void CBaseServer::SendCVars(CNetMachine* pClient)
{
    Packet packet(PACKET_CVARS);
    CBinaryWriter writer(&packet);
    // The count is 16 bits on the wire; it never disagrees with the entries that follow.
    size_t count = std::min<size_t>(m_CVars.GetCount(), UINT16_MAX);
    writer.WriteUInt16(static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const CVar& var = m_CVars.Get(i);
        Strong<CUnlimitedStream> pEntry = MakeStrong<CUnlimitedStream>();
        CBinaryWriter entry(pEntry);
        entry.WriteString(var.m_strName);
        entry.WriteString(var.m_strValue);
        writer.WriteCompactLength(static_cast<uint32_t>(pEntry->GetSize()));
        writer.WriteBytes(pEntry->GetData(), pEntry->GetSize());
    }
    if (pClient)
        pClient->SendPacket(&packet);
    else
        m_Machines.SendToAll(&packet);
}
