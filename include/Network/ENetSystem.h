// The game transport over ENet: the host on the game port, the event and send queues,
// and the optional network thread that exists exactly while a peer is connected.
#pragma once

#include <Engine/Lockable.h>
#include <Engine/Signalable.h>
#include <Engine/Thread.h>
#include <Network/NetServer.h>

#include <enet/enet.h>

#include <memory>
#include <utility>
#include <vector>

namespace Torvane3D
{
    // Bounds on what one peer can make the host buffer. ENet's own defaults (32 MiB packets,
    // 32 MiB of queued data per peer, 4095 peers from one address) let a single client pin
    // gigabytes; these are the server's.
    struct CENetLimits
    {
        static constexpr size_t DEFAULT_MAX_PACKET_SIZE = 1024 * 1024;
        static constexpr size_t DEFAULT_MAX_WAITING_DATA = 2 * 1024 * 1024;
        static constexpr size_t DEFAULT_MAX_PEERS_PER_ADDRESS = 16;
        static constexpr uint32_t DEFAULT_HANDSHAKE_TIMEOUT_MS = 5000;
        static constexpr uint32_t DEFAULT_ACCEPTED_TIMEOUT_MS = 8000;
        // Below this many free peers, a connection attempt evicts the oldest peer that has
        // not completed the game handshake.
        static constexpr size_t DEFAULT_FREE_PEER_RESERVE = 8;
        // About two full sync passes at the largest player count: a network thread that falls
        // further behind only adds delay to records the next pass supersedes.
        static constexpr size_t DEFAULT_MAX_SEND_QUEUE_BYTES = 4 * 1024 * 1024;
        static constexpr uint32_t DEFAULT_SERVICE_WAIT_MS = 5;

        size_t m_uiMaxPacketSize = DEFAULT_MAX_PACKET_SIZE;
        size_t m_uiMaxWaitingData = DEFAULT_MAX_WAITING_DATA;
        size_t m_uiMaxPeersPerAddress = DEFAULT_MAX_PEERS_PER_ADDRESS;
        // A peer that has not completed the game handshake this long after it appeared is
        // dropped (a half-open one at once, a connected one gracefully).
        uint32_t m_uiHandshakeTimeoutMs = DEFAULT_HANDSHAKE_TIMEOUT_MS;
        // ENet's time-out of an accepted peer that stops answering.
        uint32_t m_uiAcceptedTimeoutMs = DEFAULT_ACCEPTED_TIMEOUT_MS;
        size_t m_uiFreePeerReserve = DEFAULT_FREE_PEER_RESERVE;
        // Bytes the main thread may have waiting for the network thread; past it unreliable
        // packets are dropped, oldest first (reliable ones always go).
        size_t m_uiMaxSendQueueBytes = DEFAULT_MAX_SEND_QUEUE_BYTES;
        // The network thread wakes at once for traffic either way, and at least this often
        // for ENet's timers and resends.
        uint32_t m_uiServiceWaitMs = DEFAULT_SERVICE_WAIT_MS;
    };

    // What the connection-table guard has done since the host was created.
    struct CENetPeerStats
    {
        uint64_t m_ullEvicted = 0;      // peers reset to make room for a connection attempt
        uint64_t m_ullTimedOut = 0;     // peers dropped for not completing the game handshake in time
    };

    // What the send queue to the network thread has seen since the host was created.
    struct CENetSendStats
    {
        uint64_t m_ullDropped = 0;       // unreliable packets dropped because the queue was full
        uint64_t m_ullDroppedBytes = 0;
        uint64_t m_ullWakeups = 0;       // times the network thread was woken for queued packets
        size_t m_uiQueuedBytes = 0;      // waiting now
        size_t m_uiPeakQueuedBytes = 0;
    };

    // The datagram being received, handed to the query protocol.
    class CENetSocket : public INetSocket
    {
    public:
        explicit CENetSocket(ENetHost* pHost) : m_pHost(pHost) {}
        const uint8_t* GetData(size_t& length) override;
        bool Send(Packet* pPacket) override;

    private:
        ENetHost* m_pHost;
    };

    class CENetSystem
    {
    public:
        static constexpr size_t MAX_PEERS = 4095;
        static constexpr size_t MAX_CHANNELS = 255;
        static constexpr uint32_t HOST_MTU = 1392;
        static constexpr int STATE_NONE = 0;
        static constexpr int STATE_LISTENING = 6;

        explicit CENetSystem(INetServerEvents* pEvents);
        ~CENetSystem();
        CENetSystem(const CENetSystem&) = delete;
        CENetSystem& operator=(const CENetSystem&) = delete;

        // Takes effect at the next Initialise.
        void SetLimits(const CENetLimits& limits) { m_Limits = limits; }
        const CENetLimits& GetLimits() const { return m_Limits; }

        bool Initialise(unsigned short usPort, const char* szBindAddress, bool bMultithreaded);
        void Shutdown();
        void Update();
        bool Send(Peer_t pPeer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags, unsigned char ucChannel);
        void Disconnect(Peer_t pPeer, unsigned int uiReason);
        bool GetIPAddress(Peer_t pPeer, CIPAddress& address);
        unsigned int GetLastPing(Peer_t pPeer);
        void AcceptPeer(Peer_t pPeer);
        unsigned int GetSilentTime(Peer_t pPeer);
        CENetPeerStats GetPeerStats();
        CENetSendStats GetSendStats();

        int GetState() const { return m_iState; }
        int GetConnectedCount() const { return m_iConnected; }
        bool HasNetworkThread() const { return m_pThread != nullptr; }
        // The host's bound port (useful when 0 asked the system for a free one).
        unsigned short GetPort() const;
        ENetHost* GetHost() const { return m_pHost; }
        // Held around every use of the host; holding it stalls the network thread.
        CLockable& GetHostLock() { return m_HostLock; }

    private:
        struct CQueuedPacket
        {
            ePacketPriority m_Priority;
            ePacketFlags m_Flags;
            unsigned char m_ucChannel;
            ENetPeer* m_pPeer;
            ENetPacket* m_pPacket;
        };

        static int ENET_CALLBACK ReceiveHook(ENetHost* pHost, ENetEvent* pEvent);
        static size_t ENET_CALLBACK Compress(void* pContext, const ENetBuffer* pInBuffers, size_t inBufferCount,
            size_t inLimit, enet_uint8* pOutData, size_t outLimit);
        static size_t ENET_CALLBACK Decompress(void* pContext, const enet_uint8* pInData, size_t inLimit,
            enet_uint8* pOutData, size_t outLimit);
        static void ENET_CALLBACK DestroyCompressor(void* pContext);

        bool InstallCompressor();
        // One servicing pass with the host lock held; every event goes to handler.
        // False when the pass stopped at its event cap with more waiting.
        template <class Handler>
        bool ServiceHost(Handler&& handler);
        bool SendNow(const CQueuedPacket& item);
        void SendQueuedPackets();
        // Send lock held. Makes room for a packet of the given size and kind; false when it
        // is itself to be dropped.
        bool MakeRoomInSendQueue(size_t uiSize, bool bReliable);
        void DropUnreliable(const CQueuedPacket& item);
        void ReportDrops();
        // Until traffic arrives on the socket, packets are queued, quit is asked or the
        // service wait is over; never with the host lock held.
        void WaitForWork();
        void WakeNetworkThread();
        void HandleEvent(ENetEvent& event);
        void HandleQueuedEvents();
        void NetworkThreadBody();
        // Starts or stops the network thread so that it runs exactly while peers are connected.
        void ReconcileNetworkThread();
        void StopNetworkThread();

        // The connection-table guard (host lock held). Looks at every peer: stamps the new
        // ones, drops those past the handshake deadline and, with bMakeRoom, evicts the
        // oldest unaccepted peer while free peers are below the reserve.
        void SweepPeers(bool bMakeRoom);
        // A datagram from an address without a peer (a connection attempt) is about to be
        // parsed: make room when the table is nearly full.
        void OnConnectionAttempt(const uint8_t* pData, size_t length);
        void DropPeer(ENetPeer* pPeer, bool bAnnounced);

        // Disconnects of peers the guard reset, handed on before the next event.
        template <class Handler>
        void DeliverPendingEvents(Handler& handler);

        INetServerEvents* m_pEvents;
        CENetLimits m_Limits;
        int m_iState = STATE_NONE;
        ENetHost* m_pHost = nullptr;
        bool m_bMultithreaded = false;
        ENetCompressor m_SavedCompressor{};
        std::unique_ptr<Thread> m_pThread;
        Signalable m_QuitSignal;
        Signalable m_EventsReady;
        std::vector<ENetEvent> m_EventQueue;
        CLockable m_EventLock;
        Signalable m_PacketsReady;
        std::vector<CQueuedPacket> m_SendQueue;
        CLockable m_SendLock;
        // Under the send lock.
        size_t m_uiQueuedUnreliableBytes = 0;
        CENetSendStats m_SendStats;
        uint64_t m_ullDropsReported = 0;
        uint64_t m_ullDropBytesReported = 0;
        uint64_t m_ullLastDropReport = 0;
        // Raised by Send and by quit; the network thread polls it beside the host socket.
        int m_iWakeFd = -1;
        CLockable m_HostLock;
        int m_iConnected = 0;

        // Per host peer, under the host lock.
        struct tPeerState
        {
            uint64_t m_ullSince = 0;   // when the guard first saw the peer in use
            // Who the peer was then: a slot taken by a new connection starts afresh.
            uint32_t m_uiConnectID = 0;
            uint32_t m_uiHost = 0;
            uint16_t m_usPort = 0;
            bool m_bBusy = false;
            bool m_bAccepted = false;  // completed the game handshake
            bool m_bAsked = false;     // asked to disconnect at its deadline
        };
        std::vector<tPeerState> m_PeerStates;
        // Half-open peers of a sweep: when the guard first saw them, and their index.
        std::vector<std::pair<uint64_t, uint32_t>> m_Candidates;
        // The peer's state, started afresh when the slot holds a connection not seen before.
        tPeerState& TrackPeer(ENetPeer* pPeer, uint64_t ullNow);
        std::vector<ENetEvent> m_PendingEvents;
        uint64_t m_ullLastSweep = 0;
        size_t m_uiFreeEstimate = 0;
        CENetPeerStats m_PeerStats;
    };

    class CENetServer : public CNetServer
    {
    public:
        explicit CENetServer(INetServerEvents* pEvents) : m_System(pEvents) {}

        void SetLimits(const CENetLimits& limits) { m_System.SetLimits(limits); }
        CENetSystem& GetSystem() { return m_System; }

        bool Initialise(unsigned short usPort, const char* szBindAddress, bool bMultithreaded) override
        {
            return m_System.Initialise(usPort, szBindAddress, bMultithreaded);
        }
        void Disconnect(Peer_t pPeer, unsigned int uiReason) override { m_System.Disconnect(pPeer, uiReason); }
        void Update() override { m_System.Update(); }
        bool SendPacket(Peer_t pPeer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
            unsigned char ucChannel) override
        {
            return m_System.Send(pPeer, pPacket, priority, flags, ucChannel);
        }
        bool SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
            unsigned char ucChannel) override
        {
            return m_System.Send(nullptr, pPacket, priority, flags | PACKET_FLAG_EVERYONE, ucChannel);
        }
        bool GetIPAddress(Peer_t pPeer, CIPAddress& address) override { return m_System.GetIPAddress(pPeer, address); }
        unsigned int GetLastPing(Peer_t pPeer) override { return m_System.GetLastPing(pPeer); }
        void AcceptPeer(Peer_t pPeer) override { m_System.AcceptPeer(pPeer); }
        unsigned int GetSilentTime(Peer_t pPeer) override { return m_System.GetSilentTime(pPeer); }

    private:
        CENetSystem m_System;
    };
}
