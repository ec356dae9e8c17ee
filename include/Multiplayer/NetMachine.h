// One client of the server: its transport peer, identity, rights and session state.
// The console pseudo-client ("Console", slot 255) is a machine too, without a peer.
#pragma once

#include <Engine/Arguments.h>
#include <Engine/RefCounted.h>
#include <Multiplayer/NetMachineLog.h>
#include <Multiplayer/PendingData.h>
#include <Network/NetServer.h>

#include <cstdint>
#include <string>

namespace Torvane3D
{
    class CNetMachines;
    class CNetObjectMgr;
    class Packet;
    class Stream;

    class CNetMachine : public CBaseObject
    {
        friend class CNetMachines;

    public:
        CNetMachine(CNetObjectMgr* pManager, CNetMachines* pMachines);
        ~CNetMachine() override;

        // Forwards to the transport for this client's peer; does nothing for the console
        // or a machine without a peer.
        bool SendPacket(Packet* pPacket, ePacketPriority priority = PACKET_PRIORITY_LOW,
            ePacketFlags flags = PACKET_FLAG_RELIABLE, unsigned char ucChannel = 0);

        // The client description of packets 19 and 20: flags, game, player id, name, data.
        bool Write(Stream* pStream) const;
        uint8_t GetFlags() const;

        // Packet 5 to this client: the id of its own player element, or -1.
        void SendPlayer();
        // Packet 34 to every client: this client's flags.
        void SendUpdate();
        // Changes the player element and sends packet 26 to every client.
        void SetPlayer(CBaseObject* pPlayer, int32_t iPlayerId);
        // The client's script data. SetData stores a copy of the value (a null value or
        // code 0 removes the key) and, with bSend, tells every client (packet 24, held back
        // while the table coalesces); false when the value cannot be stored or sent, in which
        // case nothing changes and nothing is sent.
        bool SetData(std::string_view key, const CArgument* pValue, bool bSend);
        // Removes a present key and tells every client (packet 24, type 0); an absent key
        // sends nothing.
        bool RemoveData(std::string_view key);
        // Empties the data and tells every client (packet 25).
        void ClearData();
        const CArgumentMap& GetData() const { return m_Data; }

        CNetObjectMgr* GetManager() const { return m_pManager; }
        CNetMachines* GetMachines() const { return m_pMachines; }
        Peer_t GetPeer() const { return m_pPeer; }
        void SetPeer(Peer_t pPeer) { m_pPeer = pPeer; }
        const CIPAddress& GetAddress() const { return m_Address; }
        void SetAddress(const CIPAddress& address) { m_Address = address; }
        const std::string& GetGameName() const { return m_strGameName; }
        void SetGameName(const std::string& name) { m_strGameName = name; }
        int32_t GetGame() const { return m_iGame; }
        void SetGame(int32_t iGame) { m_iGame = iGame; }
        int32_t GetIndex() const { return m_iIndex; }
        void SetIndex(int32_t iIndex) { m_iIndex = iIndex; }
        const std::string& GetName() const { return m_strName; }
        void SetName(const std::string& name) { m_strName = name; }
        CBaseObject* GetPlayer() const { return m_pPlayer.Get(); }
        int32_t GetPlayerId() const { return m_pPlayer ? m_iPlayerId : -1; }
        bool IsJoined() const { return m_bJoined; }
        void SetJoined(bool bJoined) { m_bJoined = bJoined; }
        bool IsAdministrator() const { return m_bAdministrator; }
        void SetAdministrator(bool bAdministrator) { m_bAdministrator = bAdministrator; }
        bool IsConsole() const { return m_bConsole; }
        void SetConsole(bool bConsole) { m_bConsole = bConsole; }
        bool IsStreaming() const { return m_bStreaming; }
        void SetStreaming(bool bStreaming) { m_bStreaming = bStreaming; }
        // Set once the departure has begun, so it runs only once.
        bool IsDeparting() const { return m_bDeparting; }
        void SetDeparting(bool bDeparting) { m_bDeparting = bDeparting; }

        // Broadcasts reach verified clients only. A game without a verification step
        // (the base server) has its clients verified from acceptance.
        virtual bool IsVerified() const { return true; }

        // What this client may still make the server do and log, under the table's limits
        // (NetMachineLog.h); false when the client is over the limit of that kind.
        bool AllowFlood(eFloodKind kind);
        CFloodGuard& GetFloodGuard() { return m_FloodGuard; }
        const CFloodLimits& GetFloodLimits() const;

    protected:
        // Packet 24 for one key: its value's type code and payload, or type 0 for a removal.
        static bool WriteDataPacket(Packet& packet, int32_t iIndex, std::string_view key, const CArgument* pValue);

        CNetObjectMgr* m_pManager;
        CNetMachines* m_pMachines;
        Peer_t m_pPeer = nullptr;
        CIPAddress m_Address;
        std::string m_strGameName;
        int32_t m_iGame = -1;
        int32_t m_iIndex = -1;
        std::string m_strName;
        CArgumentMap m_Data;
        CPendingData m_PendingData; // changes the table has not sent yet
        Weak<CBaseObject> m_pPlayer;
        int32_t m_iPlayerId = -1;
        bool m_bJoined = false;
        bool m_bAdministrator = false;
        bool m_bConsole = false;
        bool m_bStreaming = true;
        bool m_bDeparting = false;
        CFloodGuard m_FloodGuard;
    };

    // The game server's client record.
    class CGameClient : public CNetMachine
    {
    public:
        CGameClient(CNetObjectMgr* pManager, CNetMachines* pMachines) : CNetMachine(pManager, pMachines) {}

        // The anticheat answer was accepted.
        bool IsVerified() const override { return m_bVerified; }
        void SetVerified(bool bVerified) { m_bVerified = bVerified; }
        // Milliseconds (64-bit clock) when the anticheat request was sent; 0 before.
        uint64_t GetAnticheatSentTime() const { return m_ullAnticheatSentMs; }
        void SetAnticheatSentTime(uint64_t ullMs) { m_ullAnticheatSentMs = ullMs; }
        uint8_t GetCameraInterior() const { return m_ucCameraInterior; }
        void SetCameraInterior(uint8_t ucInterior) { m_ucCameraInterior = ucInterior; }
        bool AreTrainersAllowed() const { return m_bTrainers; }
        void SetTrainersAllowed(bool bTrainers) { m_bTrainers = bTrainers; }

        // ---- GTA IV sessions (GameClientSession.cpp) ----
        static constexpr size_t MAX_SESSION_INFO = 255;
        // The episode the client reported itself (packet 152).
        bool IsEpisodeKnown() const { return m_bEpisodeKnown; }
        void ReportEpisode(int32_t iEpisode)
        {
            m_bEpisodeKnown = true;
            m_iEpisode = iEpisode;
        }
        int32_t GetEpisode() const { return m_iEpisode; }
        int32_t GetSessionGameMode() const { return m_iSessionGameMode; }
        void SetSessionSettings(int32_t iGameMode, int32_t iEpisode)
        {
            m_iSessionGameMode = iGameMode;
            m_iEpisode = iEpisode;
        }
        bool HasSessionInfo() const { return m_bSessionInfoPresent; }
        size_t GetSessionInfoLength() const { return m_SessionInfoLength; }
        const uint8_t* GetSessionInfo() const { return m_SessionInfo; }
        // Keeps at most MAX_SESSION_INFO bytes.
        void SetSessionInfo(const uint8_t* pData, size_t length);
        void ClearSessionInfo();
        // Store the session settings and tell the client to look for (135) or host (136) a
        // session of them.
        void QuickMatch(int32_t iGameMode, int32_t iEpisode);
        void HostSession(int32_t iGameMode, int32_t iEpisode);
        // Takes the host's settings and tells the client to join it (137).
        void JoinSession(const CGameClient* pHost);

    private:
        void SendSessionSettings(unsigned uiPacketId);

        bool m_bEpisodeKnown = false;
        int32_t m_iEpisode = 0;
        int32_t m_iSessionGameMode = -1;
        bool m_bSessionInfoPresent = false;
        size_t m_SessionInfoLength = 0;
        uint8_t m_SessionInfo[MAX_SESSION_INFO] = {};

        bool m_bVerified = false;
        uint64_t m_ullAnticheatSentMs = 0;
        uint8_t m_ucCameraInterior = 0;
        bool m_bTrainers = true;
    };
}
