#include <Network/ENetSystem.h>
#include <Network/Packet.h>

#include <Engine/Clock.h>
#include <Engine/Context.h>

#include <enet/time.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <mutex>

namespace Torvane3D
{
    // The system whose host this thread is servicing; the receive hook has no other way to
    // find it (ENet hosts carry no user pointer). Per thread, so two hosts serviced on two
    // threads never see each other's.
    static thread_local CENetSystem* g_pENet = nullptr;

    // A flood of incoming events must not keep one pass (and so the main loop) busy forever;
    // what is left waits in ENet for the next pass.
    static constexpr size_t MAX_EVENTS_PER_PASS = 4096;
    // Packets dropped from a full send queue are told of at most this often.
    static constexpr uint64_t DROP_REPORT_INTERVAL_MS = 10000;
    // Handshake deadlines are looked at this often even when nobody new connects.
    static constexpr uint64_t PEER_SWEEP_INTERVAL_MS = 100;
    // An eviction sweep makes room for this many times the reserve.
    static constexpr size_t EVICTION_BATCH = 4;

    static void InitialiseENetOnce()
    {
        static std::once_flag s_Once;
        std::call_once(s_Once, [] { enet_initialize(); });
    }

    const uint8_t* CENetSocket::GetData(size_t& length)
    {
        length = m_pHost->receivedDataLength;
        return m_pHost->receivedData;
    }

    bool CENetSocket::Send(Packet* pPacket)
    {
        if (!pPacket)
            return false;
        ENetBuffer buffer;
        buffer.data = const_cast<unsigned char*>(pPacket->GetData());
        buffer.dataLength = pPacket->GetSize();
        return enet_socket_send(m_pHost->socket, &m_pHost->receivedAddress, &buffer, 1) >= 0;
    }

    CENetSystem::CENetSystem(INetServerEvents* pEvents) : m_pEvents(pEvents)
    {
        InitialiseENetOnce();
        // Without it the network thread still runs, woken by the socket or its service wait.
        m_iWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }

    CENetSystem::~CENetSystem()
    {
        Shutdown();
        if (m_iWakeFd >= 0)
            close(m_iWakeFd);
    }

    int ENET_CALLBACK CENetSystem::ReceiveHook(ENetHost* pHost, ENetEvent*)
    {
        CENetSystem* pSystem = g_pENet;
        if (!pSystem || pSystem->m_pHost != pHost || !pSystem->m_pEvents)
            return 0;
        const uint8_t* pData = pHost->receivedData;
        if (pHost->receivedDataLength < 2)
            return 0;
        if (pData[0] == 0xFF && pData[1] == 0xFF) {
            // No ENet header can begin FF FF (peer id 0xFFF never carries session bits), so
            // whatever the query protocol leaves is dropped by ENet's own parser.
            CENetSocket socket(pHost);
            if (pSystem->m_pEvents->ReceiveDatagram(&socket))
                return 1;
        }
        pSystem->OnConnectionAttempt(pData, pHost->receivedDataLength);
        return 0;
    }

    CENetSystem::tPeerState& CENetSystem::TrackPeer(ENetPeer* pPeer, uint64_t ullNow)
    {
        tPeerState& state = m_PeerStates[static_cast<size_t>(pPeer - m_pHost->peers)];
        if (!state.m_bBusy || state.m_uiConnectID != pPeer->connectID || state.m_uiHost != pPeer->address.host ||
            state.m_usPort != pPeer->address.port) {
            state = tPeerState();
            state.m_bBusy = true;
            state.m_ullSince = ullNow;
            state.m_uiConnectID = pPeer->connectID;
            state.m_uiHost = pPeer->address.host;
            state.m_usPort = pPeer->address.port;
        }
        return state;
    }

    // ENet has told of the connection (a connect event went out): a reset needs a disconnect.
    static bool IsAnnounced(ENetPeerState state)
    {
        return state == ENET_PEER_STATE_CONNECTED || state == ENET_PEER_STATE_DISCONNECT_LATER ||
            state == ENET_PEER_STATE_DISCONNECTING || state == ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT;
    }

    void CENetSystem::OnConnectionAttempt(const uint8_t* pData, size_t length)
    {
        uint16_t usPeerID = static_cast<uint16_t>(pData[0] << 8 | pData[1]);
        if ((usPeerID & ENET_PROTOCOL_MAXIMUM_PEER_ID) != ENET_PROTOCOL_MAXIMUM_PEER_ID)
            return;
        // Only a connect command travels without a peer; an uncompressed datagram shows it.
        if (!(usPeerID & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED)) {
            size_t offset = (usPeerID & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
            if (length <= offset || (pData[offset] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT)
                return;
        }
        // The free count is known from the last sweep; a sweep is due only near the reserve.
        if (m_uiFreeEstimate > m_Limits.m_uiFreePeerReserve) {
            --m_uiFreeEstimate;
            return;
        }
        SweepPeers(true);
        if (m_uiFreeEstimate > 0)
            --m_uiFreeEstimate;
    }

    void CENetSystem::DropPeer(ENetPeer* pPeer, bool bAnnounced)
    {
        // Silent: a half-open peer has no proven address to answer, and an announced one is
        // told of by a disconnect event of our own, before anything else happens to its slot.
        enet_peer_reset(pPeer);
        m_PeerStates[static_cast<size_t>(pPeer - m_pHost->peers)] = tPeerState();
        if (!bAnnounced)
            return;
        ENetEvent event{};
        event.type = ENET_EVENT_TYPE_DISCONNECT;
        event.peer = pPeer;
        m_PendingEvents.push_back(event);
    }

    void CENetSystem::SweepPeers(bool bMakeRoom)
    {
        uint64_t now = GetTickCount64();
        m_ullLastSweep = now;
        uint64_t deadline = m_Limits.m_uiHandshakeTimeoutMs;
        size_t free = 0;
        // The oldest half-open peers go first; one that completed ENet's connect (its address
        // answered) only when there is none.
        m_Candidates.clear();
        ENetPeer* pOldestAnnounced = nullptr;
        uint64_t ullOldestAnnounced = UINT64_MAX;
        for (size_t i = 0; i < m_pHost->peerCount; ++i) {
            ENetPeer* pPeer = &m_pHost->peers[i];
            if (pPeer->state == ENET_PEER_STATE_DISCONNECTED) {
                m_PeerStates[i] = tPeerState();
                ++free;
                continue;
            }
            tPeerState& state = TrackPeer(pPeer, now);
            if (state.m_bAccepted || pPeer->state == ENET_PEER_STATE_ZOMBIE)
                continue;
            bool bAnnounced = IsAnnounced(pPeer->state);
            uint64_t age = now - state.m_ullSince;
            if (deadline > 0 && age >= deadline) {
                if (!bAnnounced || (state.m_bAsked && age >= 2 * deadline)) {
                    if (!bAnnounced)
                        ++m_PeerStats.m_ullTimedOut;
                    DropPeer(pPeer, bAnnounced);
                    ++free;
                    continue;
                }
                if (!state.m_bAsked) {
                    state.m_bAsked = true;
                    ++m_PeerStats.m_ullTimedOut;
                    enet_peer_disconnect(pPeer, 0);
                }
            }
            if (!bAnnounced)
                m_Candidates.emplace_back(state.m_ullSince, static_cast<uint32_t>(i));
            else if (state.m_ullSince < ullOldestAnnounced)
                ullOldestAnnounced = state.m_ullSince, pOldestAnnounced = pPeer;
        }
        if (bMakeRoom && free < m_Limits.m_uiFreePeerReserve) {
            // Room for a batch of attempts, so a flood does not cost a sweep per datagram.
            size_t want = std::min(m_Candidates.size(), m_Limits.m_uiFreePeerReserve * EVICTION_BATCH - free);
            std::nth_element(m_Candidates.begin(), m_Candidates.begin() + static_cast<ptrdiff_t>(want),
                m_Candidates.end());
            for (size_t k = 0; k < want; ++k)
                DropPeer(&m_pHost->peers[m_Candidates[k].second], false);
            m_PeerStats.m_ullEvicted += want;
            free += want;
            if (want == 0 && pOldestAnnounced) {
                DropPeer(pOldestAnnounced, true);
                ++m_PeerStats.m_ullEvicted;
                ++free;
            }
        }
        m_uiFreeEstimate = free;
    }

    template <class Handler>
    void CENetSystem::DeliverPendingEvents(Handler& handler)
    {
        if (m_PendingEvents.empty())
            return;
        std::vector<ENetEvent> events;
        events.swap(m_PendingEvents);
        for (ENetEvent& event : events)
            handler(event);
    }

    size_t ENET_CALLBACK CENetSystem::Compress(void* pContext, const ENetBuffer* pInBuffers, size_t inBufferCount,
        size_t inLimit, enet_uint8* pOutData, size_t outLimit)
    {
        const ENetCompressor& saved = static_cast<CENetSystem*>(pContext)->m_SavedCompressor;
        return saved.compress(saved.context, pInBuffers, inBufferCount, inLimit, pOutData, outLimit);
    }

    size_t ENET_CALLBACK CENetSystem::Decompress(void* pContext, const enet_uint8* pInData, size_t inLimit,
        enet_uint8* pOutData, size_t outLimit)
    {
        const ENetCompressor& saved = static_cast<CENetSystem*>(pContext)->m_SavedCompressor;
        return saved.decompress(saved.context, pInData, inLimit, pOutData, outLimit);
    }

    void ENET_CALLBACK CENetSystem::DestroyCompressor(void* pContext)
    {
        ENetCompressor& saved = static_cast<CENetSystem*>(pContext)->m_SavedCompressor;
        if (saved.context && saved.destroy)
            saved.destroy(saved.context);
        saved = ENetCompressor{};
    }

    bool CENetSystem::InstallCompressor()
    {
        // Clients run the range coder too: a host without it drops their compressed datagrams.
        if (enet_host_compress_with_range_coder(m_pHost) != 0)
            return false;
        m_SavedCompressor = m_pHost->compressor;
        // Take the coder out of the host before installing the wrapper, or ENet destroys it.
        m_pHost->compressor.context = nullptr;
        ENetCompressor wrapper;
        wrapper.context = this;
        wrapper.compress = &CENetSystem::Compress;
        wrapper.decompress = &CENetSystem::Decompress;
        wrapper.destroy = &CENetSystem::DestroyCompressor;
        enet_host_compress(m_pHost, &wrapper);
        return true;
    }

    bool CENetSystem::Initialise(unsigned short usPort, const char* szBindAddress, bool bMultithreaded)
    {
        Shutdown();
        m_iState = STATE_NONE;
        m_bMultithreaded = bMultithreaded;

        ENetAddress address;
        address.host = ENET_HOST_ANY;
        address.port = usPort;
        // A host name first, then a dotted address.
        if (szBindAddress && szBindAddress[0] && enet_address_set_host(&address, szBindAddress) != 0)
            return false;

        ENetHost* pHost = enet_host_create(&address, MAX_PEERS, MAX_CHANNELS, 0, 0);
        if (!pHost)
            return false;
        pHost->mtu = HOST_MTU;
        for (size_t i = 0; i < pHost->peerCount; ++i)
            enet_peer_reset(&pHost->peers[i]); // peers take the host's MTU when reset
        pHost->maximumPacketSize = m_Limits.m_uiMaxPacketSize;
        pHost->maximumWaitingData = m_Limits.m_uiMaxWaitingData;
        pHost->duplicatePeers = m_Limits.m_uiMaxPeersPerAddress;
        pHost->intercept = &CENetSystem::ReceiveHook;
        m_pHost = pHost;
        m_PeerStates.assign(pHost->peerCount, tPeerState());
        m_PendingEvents.clear();
        m_uiFreeEstimate = pHost->peerCount;
        m_ullLastSweep = 0;
        m_PeerStats = CENetPeerStats();
        {
            CScopedLock lock(m_SendLock);
            m_SendStats = CENetSendStats();
            m_ullDropsReported = 0;
            m_ullDropBytesReported = 0;
            m_ullLastDropReport = 0;
        }
        if (!InstallCompressor()) {
            enet_host_destroy(m_pHost);
            m_pHost = nullptr;
            return false;
        }
        m_iConnected = 0;
        m_iState = STATE_LISTENING;
        return true;
    }

    void CENetSystem::Shutdown()
    {
        StopNetworkThread();
        if (m_pHost) {
            CScopedLock lock(m_HostLock);
            SendQueuedPackets();
            enet_host_flush(m_pHost);
        }
        {
            CScopedLock lock(m_EventLock);
            for (ENetEvent& event : m_EventQueue) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE && event.packet)
                    enet_packet_destroy(event.packet);
            }
            m_EventQueue.clear();
            m_EventsReady.Reset();
        }
        {
            CScopedLock lock(m_SendLock);
            for (CQueuedPacket& item : m_SendQueue)
                enet_packet_destroy(item.m_pPacket);
            m_SendQueue.clear();
            m_SendStats.m_uiQueuedBytes = 0;
            m_uiQueuedUnreliableBytes = 0;
            m_PacketsReady.Reset();
        }
        if (m_pHost) {
            CScopedLock lock(m_HostLock);
            // Closes the socket, resets every peer without notice and destroys the compressor.
            enet_host_destroy(m_pHost);
            m_pHost = nullptr;
        }
        m_PeerStates.clear();
        m_PendingEvents.clear();
        m_iConnected = 0;
        m_iState = STATE_NONE;
    }

    unsigned short CENetSystem::GetPort() const
    {
        if (!m_pHost)
            return 0;
        ENetAddress address;
        if (enet_socket_get_address(m_pHost->socket, &address) != 0)
            return m_pHost->address.port;
        return address.port;
    }

    template <class Handler>
    bool CENetSystem::ServiceHost(Handler&& handler)
    {
        CScopedLock lock(m_HostLock);
        CENetSystem* pPrevious = g_pENet;
        g_pENet = this;
        SendQueuedPackets();
        if (GetTickCount64() - m_ullLastSweep >= PEER_SWEEP_INTERVAL_MS)
            SweepPeers(true);
        DeliverPendingEvents(handler);
        ENetEvent event;
        size_t count = 0;
        for (; count < MAX_EVENTS_PER_PASS; ++count) {
            int result = enet_host_check_events(m_pHost, &event);
            if (result <= 0)
                result = enet_host_service(m_pHost, &event, 0);
            // Peers reset while that call parsed datagrams are told of before its own event,
            // which may already belong to a new connection in the same slot.
            DeliverPendingEvents(handler);
            if (result <= 0)
                break;
            if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                m_PeerStates[static_cast<size_t>(event.peer - m_pHost->peers)] = tPeerState();
            handler(event);
        }
        if (count == MAX_EVENTS_PER_PASS)
            enet_host_flush(m_pHost);
        g_pENet = pPrevious;
        return count < MAX_EVENTS_PER_PASS;
    }

    bool CENetSystem::SendNow(const CQueuedPacket& item)
    {
        ENetPacket* pPacket = item.m_pPacket;
        bool bSent;
        if (item.m_Flags & PACKET_FLAG_EVERYONE) {
            // Takes the packet whether or not a peer does, and destroys it when none did.
            enet_host_broadcast(m_pHost, item.m_ucChannel, pPacket);
            return true;
        }
        bSent = item.m_pPeer && enet_peer_send(item.m_pPeer, item.m_ucChannel, pPacket) == 0;
        // A refused send (peer not connected, bad channel, packet too large, no memory)
        // leaves the packet with nobody: it is ours to free.
        if (!bSent && pPacket->referenceCount == 0)
            enet_packet_destroy(pPacket);
        return bSent;
    }

    void CENetSystem::SendQueuedPackets()
    {
        if (!m_PacketsReady.IsSignalled())
            return;
        std::vector<CQueuedPacket> queue;
        {
            CScopedLock lock(m_SendLock);
            queue.swap(m_SendQueue);
            m_SendStats.m_uiQueuedBytes = 0;
            m_uiQueuedUnreliableBytes = 0;
            m_PacketsReady.Reset();
        }
        for (const CQueuedPacket& item : queue)
            SendNow(item);
    }

    static bool IsReliable(const ENetPacket* pPacket)
    {
        return (pPacket->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
    }

    void CENetSystem::DropUnreliable(const CQueuedPacket& item)
    {
        ++m_SendStats.m_ullDropped;
        m_SendStats.m_ullDroppedBytes += item.m_pPacket->dataLength;
        enet_packet_destroy(item.m_pPacket);
    }

    bool CENetSystem::MakeRoomInSendQueue(size_t uiSize, bool bReliable)
    {
        size_t limit = m_Limits.m_uiMaxSendQueueBytes;
        size_t queued = m_SendStats.m_uiQueuedBytes;
        if (queued + uiSize <= limit)
            return true;
        // Down to three quarters of the bound, so a full queue is compacted once per batch of
        // drops rather than once per packet.
        size_t target = limit - limit / 4;
        size_t need = queued + uiSize - target;
        // The older unreliable packets give way only when that makes the room; otherwise a new
        // unreliable packet goes itself, and a reliable one is queued over the bound.
        if (m_uiQueuedUnreliableBytes < need)
            return bReliable;
        // The oldest unreliable packets go first: each is superseded by a later one.
        size_t freed = 0;
        size_t kept = 0;
        for (size_t i = 0; i < m_SendQueue.size(); ++i) {
            CQueuedPacket& item = m_SendQueue[i];
            if (freed < need && !IsReliable(item.m_pPacket)) {
                freed += item.m_pPacket->dataLength;
                DropUnreliable(item);
                continue;
            }
            m_SendQueue[kept++] = item;
        }
        m_SendQueue.resize(kept);
        m_SendStats.m_uiQueuedBytes -= freed;
        m_uiQueuedUnreliableBytes -= freed;
        return true;
    }

    void CENetSystem::ReportDrops()
    {
        uint64_t dropped, bytes;
        {
            CScopedLock lock(m_SendLock);
            if (m_SendStats.m_ullDropped == m_ullDropsReported)
                return;
            uint64_t now = GetTickCount64();
            if (m_ullLastDropReport != 0 && now - m_ullLastDropReport < DROP_REPORT_INTERVAL_MS)
                return;
            dropped = m_SendStats.m_ullDropped - m_ullDropsReported;
            bytes = m_SendStats.m_ullDroppedBytes - m_ullDropBytesReported;
            m_ullDropsReported = m_SendStats.m_ullDropped;
            m_ullDropBytesReported = m_SendStats.m_ullDroppedBytes;
            m_ullLastDropReport = now;
        }
        LogMessage(LOG_WARN,
            "The network thread is falling behind: %" PRIu64 " unreliable packets dropped from its send queue "
            "(%" PRIu64 " bytes) since the last report",
            dropped, bytes);
    }

    void CENetSystem::WakeNetworkThread()
    {
        if (m_iWakeFd < 0)
            return;
        uint64_t one = 1;
        // A full counter (never reached) still reads as raised.
        ssize_t written = write(m_iWakeFd, &one, sizeof(one));
        (void)written;
    }

    void CENetSystem::WaitForWork()
    {
        pollfd fds[2];
        nfds_t count = 0;
        fds[count++] = pollfd{m_pHost->socket, POLLIN, 0};
        if (m_iWakeFd >= 0)
            fds[count++] = pollfd{m_iWakeFd, POLLIN, 0};
        poll(fds, count, static_cast<int>(m_Limits.m_uiServiceWaitMs));
        // Cleared before the pass takes the queue: a packet queued after that raises it again.
        if (m_iWakeFd >= 0) {
            uint64_t value;
            ssize_t got = read(m_iWakeFd, &value, sizeof(value));
            (void)got;
        }
    }

    bool CENetSystem::Send(Peer_t pPeer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
        unsigned char ucChannel)
    {
        if (!m_pHost || !pPacket)
            return false;
        if (!(flags & PACKET_FLAG_EVERYONE) && !pPeer)
            return false;
        enet_uint32 uiENetFlags = 0;
        if (flags & PACKET_FLAG_RELIABLE)
            uiENetFlags |= ENET_PACKET_FLAG_RELIABLE;
        if (flags & PACKET_FLAG_UNSEQUENCED)
            uiENetFlags |= ENET_PACKET_FLAG_UNSEQUENCED;
        ENetPacket* pENetPacket = enet_packet_create(pPacket->GetData(), pPacket->GetSize(), uiENetFlags);
        if (!pENetPacket)
            return false;
        CQueuedPacket item{priority, flags, ucChannel, static_cast<ENetPeer*>(pPeer), pENetPacket};
        if (!m_pThread) {
            CScopedLock lock(m_HostLock);
            return SendNow(item);
        }
        size_t uiSize = pENetPacket->dataLength;
        bool bReliable = IsReliable(pENetPacket);
        bool bWake = false;
        bool bDropped = false;
        {
            CScopedLock lock(m_SendLock);
            if (MakeRoomInSendQueue(uiSize, bReliable)) {
                // Only the first packet of a batch wakes the thread; it takes the whole queue.
                bWake = m_SendQueue.empty();
                m_SendQueue.push_back(item);
                m_SendStats.m_uiQueuedBytes += uiSize;
                if (!bReliable)
                    m_uiQueuedUnreliableBytes += uiSize;
                m_SendStats.m_uiPeakQueuedBytes = std::max(m_SendStats.m_uiPeakQueuedBytes, m_SendStats.m_uiQueuedBytes);
                m_PacketsReady.Signal();
                m_SendStats.m_ullWakeups += bWake;
            } else {
                DropUnreliable(item);
                bDropped = true;
            }
        }
        if (bWake)
            WakeNetworkThread();
        // Accepted all the same: an unreliable packet may be lost on the way too.
        if (bDropped)
            ReportDrops();
        return true;
    }

    void CENetSystem::Disconnect(Peer_t pPeer, unsigned int uiReason)
    {
        if (!m_pHost || !pPeer)
            return;
        CScopedLock lock(m_HostLock);
        enet_peer_disconnect(static_cast<ENetPeer*>(pPeer), uiReason);
    }

    bool CENetSystem::GetIPAddress(Peer_t pPeer, CIPAddress& address)
    {
        if (!m_pHost || !pPeer)
            return false;
        CScopedLock lock(m_HostLock);
        const ENetPeer* pENetPeer = static_cast<ENetPeer*>(pPeer);
        address.SetIPv4(pENetPeer->address.host, pENetPeer->address.port);
        return true;
    }

    void CENetSystem::AcceptPeer(Peer_t pPeer)
    {
        if (!m_pHost || !pPeer)
            return;
        CScopedLock lock(m_HostLock);
        ENetPeer* pENetPeer = static_cast<ENetPeer*>(pPeer);
        // A peer that is no longer connected may already hold somebody else's attempt.
        if (pENetPeer->state != ENET_PEER_STATE_CONNECTED)
            return;
        TrackPeer(pENetPeer, GetTickCount64()).m_bAccepted = true;
        uint32_t uiTimeout = m_Limits.m_uiAcceptedTimeoutMs;
        enet_peer_timeout(pENetPeer, 0, uiTimeout, uiTimeout);
    }

    unsigned int CENetSystem::GetSilentTime(Peer_t pPeer)
    {
        if (!m_pHost || !pPeer)
            return 0;
        CScopedLock lock(m_HostLock);
        const ENetPeer* pENetPeer = static_cast<ENetPeer*>(pPeer);
        if (pENetPeer->state == ENET_PEER_STATE_DISCONNECTED)
            return 0;
        return ENET_TIME_DIFFERENCE(enet_time_get(), pENetPeer->lastReceiveTime);
    }

    CENetPeerStats CENetSystem::GetPeerStats()
    {
        CScopedLock lock(m_HostLock);
        return m_PeerStats;
    }

    CENetSendStats CENetSystem::GetSendStats()
    {
        CScopedLock lock(m_SendLock);
        return m_SendStats;
    }

    unsigned int CENetSystem::GetLastPing(Peer_t pPeer)
    {
        if (!m_pHost || !pPeer)
            return 0xFFFFFFFF;
        CScopedLock lock(m_HostLock);
        return static_cast<ENetPeer*>(pPeer)->roundTripTime;
    }

    void CENetSystem::HandleEvent(ENetEvent& event)
    {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            ++m_iConnected;
            event.peer->data = nullptr;
            m_pEvents->OnConnect(event.peer);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            if (m_iConnected > 0)
                --m_iConnected;
            // The data is whatever the far side chose; it is reported, never trusted.
            m_pEvents->OnDisconnect(event.peer, event.data);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            m_pEvents->PacketEvent(event.peer, event.packet->data, event.packet->dataLength);
            enet_packet_destroy(event.packet);
            break;
        default:
            break;
        }
    }

    void CENetSystem::HandleQueuedEvents()
    {
        if (!m_EventsReady.IsSignalled())
            return;
        std::vector<ENetEvent> events;
        {
            CScopedLock lock(m_EventLock);
            events.swap(m_EventQueue);
            m_EventsReady.Reset();
        }
        for (ENetEvent& event : events)
            HandleEvent(event);
    }

    void CENetSystem::Update()
    {
        if (!m_pHost)
            return;
        HandleQueuedEvents();
        ReportDrops();
        if (!m_pThread)
            ServiceHost([this](ENetEvent& event) { HandleEvent(event); });
        // Outside the host lock: stopping joins a thread that may be waiting for it.
        ReconcileNetworkThread();
    }

    void CENetSystem::NetworkThreadBody()
    {
        while (!m_QuitSignal.IsSignalled()) {
            bool bIdle = ServiceHost([this](ENetEvent& event) {
                if (event.type == ENET_EVENT_TYPE_CONNECT)
                    event.peer->data = nullptr;
                else if (event.type != ENET_EVENT_TYPE_DISCONNECT && event.type != ENET_EVENT_TYPE_RECEIVE)
                    return;
                CScopedLock lock(m_EventLock);
                m_EventQueue.push_back(event);
                m_EventsReady.Signal();
            });
            if (bIdle && !m_QuitSignal.IsSignalled())
                WaitForWork();
        }
    }

    void CENetSystem::ReconcileNetworkThread()
    {
        if (m_pThread && m_iConnected == 0) {
            StopNetworkThread();
            return;
        }
        if (!m_bMultithreaded || m_pThread || m_iConnected == 0)
            return;
        m_QuitSignal.Reset();
        m_pThread = std::make_unique<Thread>("NetworkThread");
        // A thread that cannot start leaves the servicing on the main thread.
        if (!m_pThread->Start([this] { NetworkThreadBody(); }))
            m_pThread.reset();
    }

    void CENetSystem::StopNetworkThread()
    {
        if (!m_pThread)
            return;
        m_QuitSignal.Signal();
        WakeNetworkThread();
        m_pThread->Join();
        m_pThread.reset();
        m_QuitSignal.Reset();
        // What the thread had no pass left to send goes out now.
        CScopedLock lock(m_HostLock);
        if (m_pHost)
            SendQueuedPackets();
    }
}
