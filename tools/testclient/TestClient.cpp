/*
 * Implements the test client's ENet connection and the game's packet framing: each message is an
 * 8-byte header (a magic word, then the packet id) followed by a payload built with CPayloadWriter
 * and read back with CPayloadReader, whose strings carry a 7-bit compact length. A CTestClient
 * owns one ENet host with a single peer; Connect or Join opens it, and Service pumps its events,
 * turning each receive into a CReceivedPacket that updates join state, may trigger an anticheat
 * answer, goes to an optional callback and, when recording, is kept for the query helpers. Every
 * wait goes through WaitFor, which services the host in short slices until a predicate holds, so
 * nothing arrives unless some call is servicing the host. Disconnects run as BeginDisconnect then
 * FinishDisconnect, and Vanish drops the peer without telling the server.
 */
#include "TestClient.h"

#include <enet/enet.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace TestClient
{
    // Marks a framed packet; data whose first word differs is kept whole as the payload and its id
    // is not read from it.
    static constexpr uint32_t PACKET_MAGIC = 0x54523402;

    // call_once makes enet_initialize run once across all clients and threads, and
    // enet_deinitialize is registered only if that initialisation succeeded.
    static void InitialiseENet()
    {
        static std::once_flag s_Once;
        std::call_once(s_Once, [] {
            if (enet_initialize() == 0)
                atexit(enet_deinitialize);
        });
    }

    // Steady clock, so deadlines built from it do not jump when the wall clock is changed.
    uint64_t NowMs()
    {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

    // Codes not listed here, such as 5 or 10, fall through to "unknown reason".
    const char* DescribeReason(uint32_t reason)
    {
        switch (reason) {
        case 0: return "connection lost or closed";
        case 1: return "server full";
        case 2: return "unsupported client";
        case 3: return "wrong game";
        case 4: return "wrong password";
        case 6: return "quit";
        case 7: return "banned";
        case 8: return "address not readable";
        case 9: return "invalid nickname";
        case 12: return "nickname in use";
        case 14: return "anticheat check failed";
        default: return "unknown reason";
        }
    }

    // Payload is the name, an argument count of 1, then depth arrays nested one inside the next,
    // each holding one element except the innermost, which is empty; depth 2 gives name, 1, 17, 1,
    // 17, 0.
    std::vector<uint8_t> NestedArrayEvent(std::string_view name, int depth)
    {
        constexpr uint8_t ARRAY_CODE = 17;
        CPayloadWriter w;
        w.String(name).U8(1);
        for (int i = 0; i < depth; ++i)
            w.U8(ARRAY_CODE).U8(i + 1 < depth ? 1 : 0);
        return w.Data();
    }

    // Returns false if the file cannot be opened, a read fails or any digest step fails; callers
    // must not use digest then.
    bool FileMd5(const std::string& path, uint8_t digest[16])
    {
        FILE* pFile = fopen(path.c_str(), "rb");
        if (!pFile)
            return false;
        EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
        // A null context makes bOk false, so no later EVP call uses it, and EVP_MD_CTX_free does
        // nothing with null.
        bool bOk = pCtx && EVP_DigestInit_ex(pCtx, EVP_md5(), nullptr) == 1;
        unsigned char buffer[4096];
        size_t n;
        while (bOk && (n = fread(buffer, 1, sizeof(buffer), pFile)) > 0)
            bOk = EVP_DigestUpdate(pCtx, buffer, n) == 1;
        // fread returns 0 both at end of file and on error, so ferror is what tells them apart.
        bOk = bOk && !ferror(pFile);
        unsigned int length = 0;
        bOk = bOk && EVP_DigestFinal_ex(pCtx, digest, &length) == 1 && length == 16;
        EVP_MD_CTX_free(pCtx);
        fclose(pFile);
        return bOk;
    }

    // Layout: a u32 resource count; per resource its name, a u32 script count, each script as u8
    // kind, path, u32 size and bytes, then a u32 file count and each file as name, hash name, u32
    // size and u32 CRC. On failure resources keeps only the entries completed before the bad one.
    bool DecodeResourceInfo(const std::vector<uint8_t>& payload, std::vector<CResourceInfo>& resources)
    {
        CPayloadReader r(payload);
        uint32_t count;
        if (!r.U32(count))
            return false;
        resources.clear();
        for (uint32_t i = 0; i < count; ++i) {
            CResourceInfo info;
            uint32_t scripts, files;
            if (!r.String(info.strName) || !r.U32(scripts))
                return false;
            for (uint32_t j = 0; j < scripts; ++j) {
                CResourceScript script;
                uint32_t size;
                // Size is checked against the bytes left before the resize, so a bogus size cannot
                // force a huge allocation.
                if (!r.U8(script.ucKind) || !r.String(script.strPath) || !r.U32(size) || size > r.Remaining())
                    return false;
                script.strContent.resize(size);
                if (!r.Bytes(script.strContent.data(), size))
                    return false;
                info.scripts.push_back(std::move(script));
            }
            if (!r.U32(files))
                return false;
            for (uint32_t j = 0; j < files; ++j) {
                CResourceFile file;
                if (!r.String(file.strName) || !r.String(file.strHashName) || !r.U32(file.uiSize) || !r.U32(file.uiCRC))
                    return false;
                info.files.push_back(std::move(file));
            }
            resources.push_back(std::move(info));
        }
        // Trailing bytes after the last resource make the whole payload invalid.
        return r.Remaining() == 0;
    }

    // Valid only if the payload is exactly the four-byte key.
    bool DecodeResourceStopped(const std::vector<uint8_t>& payload, uint32_t& key)
    {
        CPayloadReader r(payload);
        return r.U32(key) && r.Remaining() == 0;
    }

    // Fails without moving the position if n exceeds what is left; n of zero succeeds and copies
    // nothing.
    bool CPayloadReader::Bytes(void* p, size_t n)
    {
        if (n > Remaining())
            return false;
        if (n)
            memcpy(p, m_Data.data() + m_Pos, n);
        m_Pos += n;
        return true;
    }

    // Base-128 with the low seven bits first and the top bit meaning another byte follows; 0xAC
    // 0x02 gives 0x2C | 2 << 7 = 300. A fifth byte that still has the top bit set fails.
    bool CPayloadReader::CompactLength(uint32_t& n)
    {
        n = 0;
        for (unsigned shift = 0; shift < 35; shift += 7) {
            uint8_t b;
            if (!U8(b))
                return false;
            n |= static_cast<uint32_t>(b & 0x7f) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }

    // Length is checked against the remaining bytes before anything is copied.
    bool CPayloadReader::String(std::string& text)
    {
        uint32_t n;
        if (!CompactLength(n) || n > Remaining())
            return false;
        text.assign(reinterpret_cast<const char*>(m_Data.data() + m_Pos), n);
        m_Pos += n;
        return true;
    }

    CPayloadWriter& CPayloadWriter::Bytes(const void* p, size_t n)
    {
        const uint8_t* pBytes = static_cast<const uint8_t*>(p);
        m_Data.insert(m_Data.end(), pBytes, pBytes + n);
        return *this;
    }

    // Mirrors the reader: 300 is written as 0xAC (the low seven bits 44 with the top bit) then
    // 0x02.
    CPayloadWriter& CPayloadWriter::CompactLength(uint32_t n)
    {
        while (n > 127) {
            U8(static_cast<uint8_t>((n & 0x7f) | 0x80));
            n >>= 7;
        }
        return U8(static_cast<uint8_t>(n));
    }

    CPayloadWriter& CPayloadWriter::String(std::string_view text)
    {
        CompactLength(static_cast<uint32_t>(text.size()));
        return Bytes(text.data(), text.size());
    }

    // One peer slot and zero bandwidth limits, which ENet treats as unlimited.
    CTestClient::CTestClient(size_t channelCount) : m_ChannelCount(channelCount)
    {
        InitialiseENet();
        m_pHost = enet_host_create(nullptr, 1, channelCount, 0, 0);
        // The server compresses every datagram with the range coder; without it we would
        // drop everything it sends.
        if (m_pHost)
            enet_host_compress_with_range_coder(m_pHost);
    }

    CTestClient::~CTestClient()
    {
        // Never vanish: a client that just goes keeps its name taken on the server until
        // the connection times out there.
        if (m_pPeer && !m_bDisconnected)
            enet_peer_disconnect_now(m_pPeer, 0);
        if (m_pHost)
            enet_host_destroy(m_pHost);
    }

    // Only queues the connection request; success shows up later as a connect event in Service.
    // Fails when the host was not created or a peer already exists, so a client connects at most
    // once.
    bool CTestClient::ConnectAsync(const std::string& host, uint16_t port)
    {
        if (!m_pHost || m_pPeer)
            return false;
        ENetAddress address{};
        if (enet_address_set_host(&address, host.c_str()) != 0)
            return false;
        address.port = port;
        m_pPeer = enet_host_connect(m_pHost, &address, m_ChannelCount, 0);
        return m_pPeer != nullptr;
    }

    bool CTestClient::Connect(const std::string& host, uint16_t port, unsigned timeoutMs)
    {
        // Waits for either outcome, so a refused connection returns false as soon as it is known
        // rather than at the timeout.
        return ConnectAsync(host, port) && WaitFor([this] { return m_bConnected || m_bDisconnected; }, timeoutMs) &&
            m_bConnected;
    }

    // Lets a caller poll the socket itself; -1 when the host could not be created.
    int CTestClient::GetSocket() const
    {
        return m_pHost ? static_cast<int>(m_pHost->socket) : -1;
    }

    // Does nothing if there is no peer or a disconnect is done or under way. Before the connection
    // completes there is no handshake to wind down, so it finishes at once; otherwise the flush
    // sends the request now and Service sets m_bDisconnected when the server confirms.
    void CTestClient::BeginDisconnect(uint32_t data)
    {
        if (!m_pPeer || m_bDisconnected || m_bDisconnecting)
            return;
        m_bDisconnecting = true;
        if (!m_bConnected) {
            FinishDisconnect(data);
            return;
        }
        enet_peer_disconnect(m_pPeer, data);
        enet_host_flush(m_pHost);
    }

    // Used after a wait runs out; returns early if the server's confirmation already arrived.
    void CTestClient::FinishDisconnect(uint32_t data)
    {
        if (!m_pPeer || m_bDisconnected)
            return;
        // Unconfirmed: the disconnect goes out once more, unsequenced, and the peer is let go.
        enet_peer_disconnect_now(m_pPeer, data);
        m_bConnected = false;
        m_bDisconnected = true;
    }

    // enet_peer_reset drops the peer locally with no message to the server, which keeps the client
    // until its own timeout.
    void CTestClient::Vanish()
    {
        if (m_pPeer && !m_bDisconnected)
            enet_peer_reset(m_pPeer);
        m_bConnected = false;
        m_bDisconnected = true;
    }

    // Gives the server up to timeoutMs to confirm; FinishDisconnect then closes it either way.
    void CTestClient::Disconnect(uint32_t data, unsigned timeoutMs)
    {
        if (!m_pPeer || m_bDisconnected)
            return;
        BeginDisconnect(data);
        WaitFor([this] { return m_bDisconnected; }, timeoutMs);
        FinishDisconnect(data);
    }

    // Blocks up to timeoutMs for the first event, then drains any already queued with
    // check_events, which does not wait; the final flush pushes out acknowledgements and any sends
    // queued meanwhile.
    void CTestClient::Service(unsigned timeoutMs)
    {
        if (!m_pHost)
            return;
        ENetEvent event;
        // A negative result, an error, is treated the same as no event.
        int result = enet_host_service(m_pHost, &event, timeoutMs);
        while (result > 0) {
            switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT:
                m_bConnected = true;
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                m_bConnected = false;
                m_bDisconnected = true;
                m_uiDisconnectReason = event.data;
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                HandleReceive(event.packet->data, event.packet->dataLength, event.channelID);
                // The packet is freed right after handling, which is why HandleReceive copies the
                // payload into a vector.
                enet_packet_destroy(event.packet);
                break;
            default:
                break;
            }
            result = enet_host_check_events(m_pHost, &event);
        }
        enet_host_flush(m_pHost);
    }

    // Totals since the host was created, so callers take differences to measure a phase; all zero
    // without a host.
    CTestClient::CWireCounters CTestClient::GetWireCounters() const
    {
        CWireCounters counters;
        if (m_pHost) {
            counters.ullSentBytes = m_pHost->totalSentData;
            counters.ullReceivedBytes = m_pHost->totalReceivedData;
            counters.ullSentDatagrams = m_pHost->totalSentPackets;
            counters.ullReceivedDatagrams = m_pHost->totalReceivedPackets;
        }
        return counters;
    }

    // The time stamped is when Service handled the packet, not when it arrived at the socket.
    void CTestClient::HandleReceive(const uint8_t* pData, size_t length, uint8_t channel)
    {
        CReceivedPacket packet;
        packet.ucChannel = channel;
        packet.ullTimeMs = NowMs();
        // memcpy avoids an unaligned read; the header words are compared in host byte order, the
        // same order SendPacket writes them.
        uint32_t header[2] = {0, 0};
        if (length >= sizeof(header))
            memcpy(header, pData, sizeof(header));
        if (length >= sizeof(header) && header[0] == PACKET_MAGIC) {
            packet.uiId = header[1];
            packet.payload.assign(pData + sizeof(header), pData + length);
        } else {
            packet.payload.assign(pData, pData + length);
        }

        switch (packet.uiId) {
        // A payload too short for the index leaves m_iIndex unchanged.
        case ID_CONNECT_ACCEPTED: {
            CPayloadReader reader(packet.payload);
            uint32_t index;
            if (reader.U32(index))
                m_iIndex = static_cast<int32_t>(index);
            break;
        }
        case ID_CHAT:
            ++m_ullChatCount;
            break;
        case ID_CLIENT_LIST:
            // Join waits on this flag, so acceptance means the client list has arrived.
            m_bAccepted = true;
            break;
        case ID_JOIN_COMPLETE:
            m_ullJoinCompleteMs = packet.ullTimeMs;
            break;
        // Answers only when every path decoded; a truncated list is dropped without a reply.
        case ID_ANTICHEAT:
            if (m_Options.bAutoAnswerAnticheat) {
                CPayloadReader reader(packet.payload);
                uint32_t count = 0;
                std::vector<std::string> paths;
                bool bOk = reader.U32(count);
                for (uint32_t i = 0; bOk && i < count; ++i) {
                    std::string path;
                    bOk = reader.String(path);
                    paths.push_back(path);
                }
                if (bOk)
                    SendAnticheatAnswer(paths, m_Options);
            }
            break;
        default:
            break;
        }
        // The callback sees the packet before it is moved into the record list.
        if (m_OnPacket)
            m_OnPacket(packet);
        if (m_bRecord)
            m_Packets.push_back(std::move(packet));
    }

    // The predicate is checked again at the deadline so a change during the last slice still
    // counts; slices are at most 10 ms. With a timeout of 0 the predicate is checked twice and the
    // host is never serviced.
    bool CTestClient::WaitFor(const std::function<bool()>& pred, unsigned timeoutMs)
    {
        uint64_t deadline = NowMs() + timeoutMs;
        for (;;) {
            if (pred())
                return true;
            uint64_t now = NowMs();
            if (now >= deadline)
                return pred();
            Service(static_cast<unsigned>(std::min<uint64_t>(deadline - now, 10)));
        }
    }

    // Looks only at recorded packets, so it can succeed only when m_bRecord is set; fromIndex
    // skips packets recorded earlier.
    bool CTestClient::WaitForPacket(uint32_t id, unsigned timeoutMs, size_t fromIndex)
    {
        return WaitFor(
            [&] {
                for (size_t i = fromIndex; i < m_Packets.size(); ++i)
                    if (m_Packets[i].uiId == id)
                        return true;
                return false;
            },
            timeoutMs);
    }

    bool CTestClient::WaitForDisconnect(unsigned timeoutMs)
    {
        return WaitFor([this] { return m_bDisconnected; }, timeoutMs);
    }

    // Fails unless connected. If ENet refuses the packet it was not taken over, so it is destroyed
    // here; the flush sends it now rather than at the next Service.
    bool CTestClient::SendRaw(const void* pData, size_t length, uint8_t channel, bool bReliable)
    {
        if (!m_pPeer || !m_bConnected)
            return false;
        ENetPacket* pPacket = enet_packet_create(pData, length, bReliable ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (!pPacket)
            return false;
        if (enet_peer_send(m_pPeer, channel, pPacket) != 0) {
            enet_packet_destroy(pPacket);
            return false;
        }
        enet_host_flush(m_pHost);
        return true;
    }

    // A 4-byte payload becomes a 12-byte message: the magic word, the id, then the payload.
    bool CTestClient::SendPacket(uint32_t id, const void* pPayload, size_t length, uint8_t channel, bool bReliable)
    {
        std::vector<uint8_t> message(8 + length);
        uint32_t header[2] = {PACKET_MAGIC, id};
        memcpy(message.data(), header, sizeof(header));
        if (length)
            memcpy(message.data() + 8, pPayload, length);
        return SendRaw(message.data(), message.size(), channel, bReliable);
    }

    // The password uses a compact-length string while the name carries a plain u16 length; the
    // options are stored for later anticheat answers.
    bool CTestClient::SendHandshake(const CJoinOptions& options)
    {
        m_Options = options;
        CPayloadWriter w;
        w.U32(options.uiProtocol);
        for (uint32_t part : options.uiVersion)
            w.U32(part);
        w.String(options.strPassword);
        w.U16(static_cast<uint16_t>(options.strName.size()));
        w.Bytes(options.strName.data(), options.strName.size());
        w.U8(options.ucGame);
        return SendPacket(ID_CONNECT, w.Data());
    }

    // Writes one 16-byte digest per requested path, in request order, so the count always matches
    // the request.
    bool CTestClient::SendAnticheatAnswer(const std::vector<std::string>& gamePaths, const CJoinOptions& options)
    {
        CPayloadWriter w;
        w.U32(static_cast<uint32_t>(gamePaths.size()));
        for (const std::string& path : gamePaths) {
            uint8_t digest[16] = {};
            auto it = options.anticheatFiles.find(path);
            // A path with no local file, or one whose hashing fails, is answered with the all-zero
            // digest set above.
            if (it != options.anticheatFiles.end() && !FileMd5(it->second, digest))
                memset(digest, 0, sizeof(digest));
            w.Bytes(digest, sizeof(digest));
        }
        return SendPacket(ID_ANTICHEAT, w.Data());
    }

    bool CTestClient::SendClientReady()
    {
        return SendPacket(ID_CLIENT_READY, nullptr, 0);
    }

    bool CTestClient::SendChat(std::string_view text)
    {
        CPayloadWriter w;
        // Chat text is sent with a u32 length, not the compact length used by String.
        w.U32(static_cast<uint32_t>(text.size())).Bytes(text.data(), text.size());
        return SendPacket(ID_CHAT, w.Data());
    }

    bool CTestClient::SendCommand(std::string_view name, std::string_view arguments)
    {
        CPayloadWriter w;
        w.U32(static_cast<uint32_t>(name.size())).Bytes(name.data(), name.size());
        w.U32(static_cast<uint32_t>(arguments.size())).Bytes(arguments.data(), arguments.size());
        return SendPacket(ID_COMMAND, w.Data());
    }

    bool CTestClient::SendKeyEvent(bool bDown, int32_t scanCode, int32_t keyCode, uint16_t mod, int32_t repeat)
    {
        CPayloadWriter w;
        w.U8(bDown ? 1 : 0).I32(scanCode).I32(keyCode).U16(mod).I32(repeat);
        return SendPacket(ID_KEY_EVENT, w.Data());
    }

    bool CTestClient::SendQuit(uint32_t reason)
    {
        CPayloadWriter w;
        w.U32(reason);
        return SendPacket(ID_CLIENT_QUIT, w.Data());
    }

    bool CTestClient::SendQuitWithoutReason()
    {
        return SendPacket(ID_CLIENT_QUIT, nullptr, 0);
    }

    // One timeout covers both connecting and acceptance: with 5000 ms given and 1200 spent
    // connecting, 3800 ms remain for acceptance.
    bool CTestClient::Join(const std::string& host, uint16_t port, const CJoinOptions& options, unsigned timeoutMs)
    {
        uint64_t start = NowMs();
        if (!Connect(host, port, timeoutMs) || !SendHandshake(options))
            return false;
        uint64_t spent = NowMs() - start;
        unsigned left = spent >= timeoutMs ? 0 : static_cast<unsigned>(timeoutMs - spent);
        return WaitFor([this] { return m_bDisconnected || m_bAccepted; }, left) && !m_bDisconnected;
    }

    // The join-complete time is cleared before sending so a time left from an earlier join does
    // not remain.
    bool CTestClient::Ready(unsigned timeoutMs)
    {
        m_ullJoinCompleteMs = 0;
        return SendClientReady() && WaitFor([this] { return IsJoined() || m_bDisconnected; }, timeoutMs) &&
            IsJoined();
    }

    std::vector<uint32_t> CTestClient::GetPacketIds(size_t fromIndex) const
    {
        std::vector<uint32_t> ids;
        for (size_t i = fromIndex; i < m_Packets.size(); ++i)
            ids.push_back(m_Packets[i].uiId);
        return ids;
    }

    size_t CTestClient::CountPackets(uint32_t id) const
    {
        size_t n = 0;
        for (const CReceivedPacket& p : m_Packets)
            n += p.uiId == id;
        return n;
    }

    const CReceivedPacket* CTestClient::FindLast(uint32_t id) const
    {
        // Searches from the end; the pointer is into m_Packets and becomes invalid once another
        // packet is recorded.
        for (size_t i = m_Packets.size(); i-- > 0;)
            if (m_Packets[i].uiId == id)
                return &m_Packets[i];
        return nullptr;
    }

    // Received chat carries a u32 length, a u32 colour, then the text; packets too short for their
    // length are skipped.
    std::vector<CChatLine> CTestClient::GetChatLines() const
    {
        std::vector<CChatLine> lines;
        for (const CReceivedPacket& p : m_Packets) {
            if (p.uiId != ID_CHAT)
                continue;
            CPayloadReader reader(p.payload);
            uint32_t count;
            CChatLine line;
            if (!reader.U32(count) || !reader.U32(line.uiColour) || count > reader.Remaining())
                continue;
            line.strText.resize(count);
            reader.Bytes(line.strText.data(), count);
            lines.push_back(std::move(line));
        }
        return lines;
    }
}
