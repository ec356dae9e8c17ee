// GTA IV's own network play through the server: episodes and session settings, session
// requests, opaque session data passed between two clients, stored session info, and the
// game's network events reported to scripts.
#include "GTAServer.h"

#include <Engine/BinaryIO.h>
#include <Multiplayer/NetMachines.h>
#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>

using namespace Torvane3D;

namespace
{
    // Cap on one relayed session block; it also sizes the stack buffer the block is copied
    // through.
    constexpr uint16_t MAX_SESSION_DATA = 4096;
    // Cap on each of an event's two data blocks; each block gets its own stack buffer of this
    // size.
    constexpr uint16_t MAX_NETWORK_EVENT_DATA = 1024;

    // A name's position is the index a client sends, and scripts receive both the index and the
    // name.
    constexpr const char* IV_NETWORK_EVENTS[] = {
        "REQUEST_CONTROL_EVENT",
        "GIVE_CONTROL_EVENT",
        "OBJECT_ID_FREED_EVENT",
        "WEAPON_DAMAGE_EVENT",
        "REQUEST_PICKUP_EVENT",
        "GAME_CLOCK_AND_WEATHER_EVENT",
        "RESURRECT_PLAYER_EVENT",
        "RESURRECTED_LOCAL_PLAYER_EVENT",
        "GIVE_WEAPON_EVENT",
        "REMOVE_WEAPON_EVENT",
        "REMOVE_ALL_WEAPONS_EVENT",
        "VEHICLE_COMPONENT_CONTROL_EVENT",
        "REQUEST_FIRE_EVENT",
        "START_FIRE_EVENT",
        "REQUEST_EXPLOSION_EVENT",
        "START_EXPLOSION_EVENT",
        "START_PROJECTILE_EVENT",
        "SESSION_SETTINGS_CHANGED_EVENT",
        "ALTER_WANTED_LEVEL_EVENT",
        "CREATE_PICKUP_EVENT",
        "CHANGE_RADIO_STATION_EVENT",
        "UPDATE_GPS_EVENT",
        "RAGDOLL_REQUEST_EVENT",
        "MARK_AS_NO_LONGER_NEEDED_EVENT",
        "PLAYER_TAUNT_EVENT",
        "DOOR_BREAK_EVENT",
        "HOST_VARIABLES_VERIFY_EVENT",
    };
    // Derived from the array, so adding a name widens the accepted index range.
    constexpr size_t IV_NETWORK_EVENT_COUNT = sizeof(IV_NETWORK_EVENTS) / sizeof(IV_NETWORK_EVENTS[0]);

    // A length-prefixed block of at most the buffer's size; false when it is longer or short.
    template <size_t N>
    bool ReadBlock(CBinaryReader& reader, uint8_t (&buffer)[N], uint16_t& usLength)
    {
        // The length is checked against N before ReadBytes fills the buffer, so an oversized
        // length copies nothing.
        return reader.ReadUInt16(usLength) && usLength <= N && reader.ReadBytes(buffer, usLength);
    }
}

// Indices at or above the console slot are refused before the table is read. Empty slots, the
// console and unverified clients are never session peers. The cast treats any other machine found
// here as a game client.
CGameClient* CGTAServer::GetSessionPeer(uint16_t usIndex)
{
    if (usIndex >= CNetMachines::CONSOLE_SLOT)
        return nullptr;
    CNetMachine* pMachine = m_Machines.Get(usIndex);
    if (!pMachine || pMachine->IsConsole() || !pMachine->IsVerified())
        return nullptr;
    return static_cast<CGameClient*>(pMachine);
}

void CGTAServer::HandleSessionData(CGameClient* pClient, unsigned uiPacketId, Stream* pStream)
{
    if (!m_bIVNativeMultiplayer)
        return;
    CBinaryReader reader(pStream);
    // Tagged packets carry a 16-bit tag before the target, and it is kept in the forwarded packet.
    bool bTagged = uiPacketId == PACKET_SESSION_DATA_TAGGED;
    uint16_t usTag = 0, usTarget, usLength;
    if ((bTagged && !reader.ReadUInt16(usTag)) || !reader.ReadUInt16(usTarget) || !reader.ReadUInt16(usLength))
        return;
    // The length must describe exactly what follows: the target gets no more and no less.
    if (usLength == 0 || usLength > MAX_SESSION_DATA || reader.GetRemaining() != usLength)
        return;
    CGameClient* pTarget = GetSessionPeer(usTarget);
    if (!pTarget)
        return;
    // Clients of different episodes cannot play together.
    if (pTarget->IsEpisodeKnown() && pClient->IsEpisodeKnown() && pTarget->GetEpisode() != pClient->GetEpisode())
        return;
    uint8_t data[MAX_SESSION_DATA];
    if (!reader.ReadBytes(data, usLength))
        return;
    Packet packet(uiPacketId);
    CBinaryWriter writer(&packet);
    if (bTagged)
        writer.WriteUInt16(usTag);
    // The sender's index takes the target's place. For example, client 3 sending 100 bytes to
    // client 7 makes 7 receive the tag (if any), 3, 100 and the bytes.
    writer.WriteUInt16(static_cast<uint16_t>(pClient->GetIndex()));
    writer.WriteUInt16(usLength);
    writer.WriteBytes(data, usLength);
    pTarget->SendPacket(&packet, PACKET_PRIORITY_LOW, PACKET_FLAG_UNSEQUENCED, 2);
}

void CGTAServer::HandleSessionSettings(CGameClient* pClient, Stream* pStream)
{
    CBinaryReader reader(pStream);
    // The first byte is read and discarded; a packet under three bytes changes nothing.
    int8_t cUnused, cEpisode, cGameMode;
    if (!reader.ReadInt8(cUnused) || !reader.ReadInt8(cEpisode) || !reader.ReadInt8(cGameMode))
        return;
    // The mode comes first here, the reverse of the wire order.
    pClient->SetSessionSettings(cGameMode, cEpisode);
}

void CGTAServer::HandleSessionRequest(CGameClient* pClient, Stream* pStream)
{
    CBinaryReader reader(pStream);
    int8_t cRequested;
    if (!reader.ReadInt8(cRequested))
        return;
    // A configured episode other than -1 overrides the request. With -1 configured, a request of 2
    // yields 2; with 0 configured, it yields 0.
    int32_t iEpisode = m_iIVEpisode != -1 ? m_iIVEpisode : cRequested;
    // Keeps the client object alive if a script drops it during the event.
    Strong<CGameClient> pKeep = pClient;
    CArgumentArray arguments;
    arguments.AddObject(pClient);
    arguments.AddNumber(static_cast<int32_t>(cRequested));
    bool bPrevented = false;
    TriggerGameEvent("OnRequestSession", arguments, &bPrevented);
    // A handler may have ended the session.
    if (bPrevented || pClient->GetIndex() < 0 || m_Machines.Get(pClient->GetIndex()) != pClient)
        return;
    // A fixed game mode with native multiplayer sends the client straight into a quick match, and
    // no episode packet follows.
    if (m_iIVGameMode != -1 && m_bIVNativeMultiplayer)
        return pClient->QuickMatch(m_iIVGameMode, iEpisode);
    // Otherwise the mode stays unset and only the chosen episode is stored and sent back reliably.
    pClient->SetSessionSettings(-1, iEpisode);
    Packet packet(PACKET_SESSION_EPISODE);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(iEpisode);
    pClient->SendPacket(&packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CGTAServer::HandleSessionInfo(CGameClient* pClient, Stream* pStream)
{
    if (!m_bIVNativeMultiplayer)
        return;
    CBinaryReader reader(pStream);
    uint8_t ucFlags;
    if (!reader.ReadUInt8(ucFlags))
        return;
    // With bit 0 clear the client withdraws its info, and the rest of the packet is ignored.
    if (!(ucFlags & 1))
        return pClient->ClearSessionInfo();
    // Read aside first: a short packet leaves the stored info as it was.
    uint8_t ucLength;
    uint8_t info[CGameClient::MAX_SESSION_INFO];
    if (!reader.ReadUInt8(ucLength) || !reader.ReadBytes(info, ucLength))
        return;
    pClient->SetSessionInfo(info, ucLength);
}

void CGTAServer::HandleSessionInfoQuery(CGameClient* pClient, Stream* pStream)
{
    if (!m_bIVNativeMultiplayer)
        return;
    CBinaryReader reader(pStream);
    uint16_t usTarget;
    // Unlike GetSessionPeer, the console slot itself passes this check; it is then reported as
    // having no info.
    if (!reader.ReadUInt16(usTarget) || usTarget > CNetMachines::CONSOLE_SLOT)
        return;
    CGameClient* pTarget = static_cast<CGameClient*>(m_Machines.Get(usTarget));
    // An empty slot gets no reply at all.
    if (!pTarget)
        return;
    bool bPresent = !pTarget->IsConsole() && pTarget->HasSessionInfo();
    Packet packet(PACKET_SESSION_INFO_REPLY);
    CBinaryWriter writer(&packet);
    writer.WriteUInt16(usTarget);
    // The target and a presence byte always come first; the length and bytes follow only when info
    // is present.
    writer.WriteUInt8(bPresent ? 1 : 0);
    if (bPresent) {
        writer.WriteUInt8(static_cast<uint8_t>(pTarget->GetSessionInfoLength()));
        writer.WriteBytes(pTarget->GetSessionInfo(), pTarget->GetSessionInfoLength());
    }
    pClient->SendPacket(&packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CGTAServer::HandleClientEpisode(CGameClient* pClient, Stream* pStream)
{
    CBinaryReader reader(pStream);
    int8_t cEpisode;
    // A packet without the byte is ignored; the episode value is passed on unchecked here.
    if (reader.ReadInt8(cEpisode))
        pClient->ReportEpisode(cEpisode);
}

void CGTAServer::HandleIVNetworkEvent(CGameClient* pClient, Stream* pStream)
{
    CBinaryReader reader(pStream);
    uint8_t ucIndex;
    uint8_t data1[MAX_NETWORK_EVENT_DATA], data2[MAX_NETWORK_EVENT_DATA];
    uint16_t usLength1, usLength2;
    // The index is checked before the name table is read, and both blocks must read whole or no
    // event fires.
    if (!reader.ReadUInt8(ucIndex) || ucIndex >= IV_NETWORK_EVENT_COUNT || !ReadBlock(reader, data1, usLength1) ||
        !ReadBlock(reader, data2, usLength2))
        return;
    CArgumentArray arguments;
    arguments.AddObject(pClient);
    arguments.AddNumber(static_cast<int32_t>(ucIndex));
    arguments.AddString(IV_NETWORK_EVENTS[ucIndex]);
    // An empty block becomes a null argument, so handlers always get five arguments: client,
    // index, name and two data values.
    for (auto [pData, usLength] : {std::pair<const uint8_t*, uint16_t>{data1, usLength1}, {data2, usLength2}}) {
        if (usLength)
            arguments.AddBytes(pData, usLength);
        else
            arguments.AddNull();
    }
    TriggerGameEvent("OnAddIVNetworkEvent", arguments);
}
