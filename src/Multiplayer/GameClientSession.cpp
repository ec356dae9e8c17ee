// The GTA IV session state of a game client and the session orders the server gives it.
#include <Multiplayer/NetMachine.h>

#include <Engine/BinaryIO.h>
#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>

#include <algorithm>
#include <cstring>

namespace Torvane3D
{
    void CGameClient::SetSessionInfo(const uint8_t* pData, size_t length)
    {
        // Longer data is cut to MAX_SESSION_INFO bytes without any error, and the length records
        // only what was copied.
        length = std::min(length, MAX_SESSION_INFO);
        memcpy(m_SessionInfo, pData, length);
        m_SessionInfoLength = length;
        m_bSessionInfoPresent = true;
    }

    void CGameClient::ClearSessionInfo()
    {
        // Only the flag and the length are reset; the old bytes stay in the buffer but count for
        // nothing.
        m_bSessionInfoPresent = false;
        m_SessionInfoLength = 0;
    }

    void CGameClient::SendSessionSettings(unsigned uiPacketId)
    {
        // The body is two int32 values, game mode then episode, sent reliably at low priority on
        // channel 0.
        Packet packet(uiPacketId);
        CBinaryWriter writer(&packet);
        writer.WriteInt32(m_iSessionGameMode);
        writer.WriteInt32(m_iEpisode);
        SendPacket(&packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
    }

    void CGameClient::QuickMatch(int32_t iGameMode, int32_t iEpisode)
    {
        // The settings are stored first, so the packet carries the new values.
        SetSessionSettings(iGameMode, iEpisode);
        SendSessionSettings(PACKET_SESSION_QUICK_MATCH);
    }

    void CGameClient::HostSession(int32_t iGameMode, int32_t iEpisode)
    {
        SetSessionSettings(iGameMode, iEpisode);
        SendSessionSettings(PACKET_SESSION_HOST);
    }

    void CGameClient::JoinSession(const CGameClient* pHost)
    {
        // The joiner adopts the host's mode and episode, then appends the host's index as a third
        // int32.
        SetSessionSettings(pHost->m_iSessionGameMode, pHost->m_iEpisode);
        Packet packet(PACKET_SESSION_JOIN);
        CBinaryWriter writer(&packet);
        writer.WriteInt32(m_iSessionGameMode);
        writer.WriteInt32(m_iEpisode);
        writer.WriteInt32(pHost->GetIndex());
        SendPacket(&packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
    }
}
