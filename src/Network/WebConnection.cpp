/*
 * Runs one libwebsockets context, either as a server accepting WebSocket and plain HTTP
 * connections or as a client opening a WebSocket connection. Every library callback reaches
 * HandleCallback through the context's user pointer. HandleCallback keeps a CWebPeer record per
 * connection, reassembles fragmented messages and writes queued output when the socket is
 * writable. It reports connect, handshake, frame, close and HTTP events through EventHandler,
 * which calls ProcessPacket, OnPlayerConnect and OnPlayerDisconnect. m_bPolling marks time spent
 * inside the library, so a stop requested then waits until Poll returns.
 */
#include <Network/WebConnection.h>
#include <Network/Packet.h>
#include <Network/WebLibrary.h>

#include <Engine/Stream.h>

#include <libwebsockets.h>

#include <cstring>

namespace Torvane3D
{
    static int WebConnectionCallback(lws* pWsi, lws_callback_reasons reason, void* pUser, void* pIn, size_t length);

    // Seconds a connection may take for its handshake or hold idle.
    static constexpr unsigned int WEB_TIMEOUT_SECONDS = 10;

    CWebConnection::CWebConnection()
    {
        QuietWebLibraryLog();
    }

    CWebConnection::~CWebConnection()
    {
        // A poll in progress still uses the context; its owner is being torn down from a
        // callback, which the layer cannot make safe: the context is left to the process.
        if (!m_bPolling)
            Destroy();
    }

    // A message starts with the marker byte, then the 32-bit packet magic at bytes 1–4 and the
    // 32-bit identifier at bytes 5–8, both copied in host byte order; memcpy avoids an unaligned
    // read. The length check against MESSAGE_HEADER_SIZE is the only bound, so that size must
    // cover these nine bytes.
    bool CWebConnection::DecodeMessage(const uint8_t* pData, size_t length, uint32_t& uiIdentifier)
    {
        if (length < MESSAGE_HEADER_SIZE || pData[0] != MESSAGE_MARKER)
            return false;
        uint32_t uiMagic;
        memcpy(&uiMagic, pData + 1, 4);
        if (uiMagic != PACKET_MAGIC)
            return false;
        memcpy(&uiIdentifier, pData + 5, 4);
        return true;
    }

    // Keeps the subprotocol and bind address in members because the protocol table and creation
    // info point into them. A client context listens on no port. A server uses usPort and the bind
    // address if one is given, and m_usPort records the port the library reports.
    bool CWebConnection::CreateContext(bool bServer, const char* szBindAddress, uint16_t usPort,
        const char* szSubprotocol, bool bTLS)
    {
        m_strSubprotocol = szSubprotocol ? szSubprotocol : "";
        m_strBindAddress = szBindAddress ? szBindAddress : "";
        // Slot 0 takes plain HTTP and WebSockets without a subprotocol; slot 1 the named one.
        m_pProtocols = std::make_unique<lws_protocols[]>(3);
        // The third entry stays all zero, as the terminator the library expects at the end of the
        // protocol list.
        memset(m_pProtocols.get(), 0, sizeof(lws_protocols) * 3);
        m_pProtocols[0].name = "http";
        m_pProtocols[0].callback = &WebConnectionCallback;
        m_pProtocols[1].name = m_strSubprotocol.empty() ? "binary" : m_strSubprotocol.c_str();
        m_pProtocols[1].callback = &WebConnectionCallback;

        lws_context_creation_info info;
        memset(&info, 0, sizeof(info));
        info.port = bServer ? usPort : CONTEXT_PORT_NO_LISTEN;
        info.iface = bServer && !m_strBindAddress.empty() ? m_strBindAddress.c_str() : nullptr;
        info.protocols = m_pProtocols.get();
        info.user = this;
        // -1 leaves the process's group and user ids unchanged.
        info.gid = -1;
        info.uid = -1;
        info.options = LWS_SERVER_OPTION_FAIL_UPON_UNABLE_TO_BIND | LWS_SERVER_OPTION_DISABLE_IPV6;
        // Only a context that connects over TLS gets the library's TLS set-up. With it every
        // context builds a client TLS context holding the system's certificates, and the
        // library registers its OpenSSL data slots anew, so a context destroyed after
        // another was made can no longer find (and free) what it built.
        if (bTLS)
            info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.timeout_secs = WEB_TIMEOUT_SECONDS;
        info.timeout_secs_ah_idle = WEB_TIMEOUT_SECONDS;
        info.connect_timeout_secs = WEB_TIMEOUT_SECONDS;
        // Caps the request header data kept per connection at 4096 bytes.
        info.max_http_header_data = 4096;
        m_pContext = CreateWebContext(info);
        if (!m_pContext)
            return false;
        m_usPort = bServer ? GetWebContextPort(m_pContext) : 0;
        return true;
    }

    // Stops any running context first. If that stop was only deferred because a poll is in
    // progress, the old context still exists and the start fails.
    bool CWebConnection::StartServer(const char* szBindAddress, uint16_t usPort, const char* szSubprotocol)
    {
        StopServer();
        if (m_pContext)
            return false;
        return CreateContext(true, szBindAddress, usPort, szSubprotocol, false);
    }

    // Creates a non-listening context and begins one connection; the outcome arrives later as a
    // connect event, whether it succeeds or fails. Host and Origin both carry szHostHeader if
    // given, otherwise szHost. extraHeaders are added to the handshake by the append-header
    // callback.
    bool CWebConnection::StartClient(const char* szHost, uint16_t usPort, const char* szPath,
        const char* szSubprotocol, bool bTLS, const std::vector<std::string>& extraHeaders, const char* szHostHeader)
    {
        StopServer();
        if (m_pContext || !szHost || !szHost[0])
            return false;
        if (!CreateContext(false, nullptr, 0, szSubprotocol, bTLS))
            return false;
        m_ExtraHeaders = extraHeaders;
        // The library keeps pointers to these until the handshake has been written.
        m_strHostHeader = szHostHeader && szHostHeader[0] ? szHostHeader : szHost;

        lws_client_connect_info info;
        memset(&info, 0, sizeof(info));
        info.context = m_pContext;
        info.address = szHost;
        info.port = usPort;
        info.path = szPath && szPath[0] ? szPath : "/";
        info.host = m_strHostHeader.c_str();
        info.origin = m_strHostHeader.c_str();
        info.protocol = m_strSubprotocol.empty() ? nullptr : m_strSubprotocol.c_str();
        info.local_protocol_name = m_pProtocols[1].name;
        info.ssl_connection = bTLS ? LCCSCF_USE_SSL : 0;
        info.ietf_version_or_minus_one = -1;
        // A failure inside the call has already been reported as a failed connect.
        return lws_client_connect_via_info(&info) != nullptr;
    }

    // Services the library once; all callbacks run inside this call. Re-entry is ignored, and a
    // stop requested by a handler during the service is carried out after the library returns.
    void CWebConnection::Poll()
    {
        if (!m_pContext || m_bPolling)
            return;
        m_bPolling = true;
        lws_service(m_pContext, -1);
        m_bPolling = false;
        if (m_bStopRequested)
            StopServer();
    }

    // Does nothing without a context. During a poll it only records the request, and Poll acts on
    // it afterwards.
    void CWebConnection::StopServer()
    {
        if (!m_pContext)
            return;
        if (m_bPolling) {
            m_bStopRequested = true;
            return;
        }
        Destroy();
        m_bStopRequested = false;
    }

    void CWebConnection::Destroy()
    {
        if (!m_pContext)
            return;
        lws_context* pContext = m_pContext;
        // Closing raises the close events of every connection; a handler asking to stop
        // again during them finds the flag and waits.
        m_bPolling = true;
        lws_context_destroy(pContext);
        m_bPolling = false;
        m_pContext = nullptr;
        m_Peers.clear();
        m_pProtocols.reset();
    }

    // Queues a copy of the bytes behind LWS_PRE spare bytes, the room lws_write needs before the
    // payload, then asks for a writable callback. The message is refused, with nothing queued, if
    // the peer is missing, not a WebSocket, closed or closing. It is also refused if it is over
    // MAX_MESSAGE_SIZE or would push the queue past MAX_QUEUED_BYTES.
    bool CWebConnection::SendBinary(CWebPeer* pPeer, const void* pData, size_t length)
    {
        if (!pPeer || !pPeer->m_pWsi || !pPeer->m_bWebSocket || pPeer->m_bDisconnected || pPeer->m_bCloseRequested)
            return false;
        if (length > MAX_MESSAGE_SIZE || pPeer->m_uiQueuedBytes + length > MAX_QUEUED_BYTES)
            return false;
        std::vector<uint8_t> message(LWS_PRE + length);
        if (length)
            memcpy(message.data() + LWS_PRE, pData, length);
        pPeer->m_Outgoing.push_back(std::move(message));
        pPeer->m_uiQueuedBytes += length;
        lws_callback_on_writable(pPeer->m_pWsi);
        return true;
    }

    // Sends the packet's bytes as they are, adding no header.
    bool CWebConnection::Send(CWebPeer* pPeer, Packet* pPacket)
    {
        if (!pPacket)
            return false;
        return SendBinary(pPeer, pPacket->GetData(), pPacket->GetSize());
    }

    // Allows one response per HTTP connection; later calls, and calls on WebSocket peers, are
    // ignored. WriteResponse writes the body whole at the next writable callback.
    void CWebConnection::RespondHttp(CWebPeer* pPeer, unsigned int uiStatus, const char* szContentType, std::string body)
    {
        if (!pPeer || !pPeer->m_pWsi || pPeer->m_bWebSocket || pPeer->m_pResponse)
            return;
        pPeer->m_pResponse = std::make_unique<CWebPeer::tResponse>();
        pPeer->m_pResponse->m_uiStatus = uiStatus;
        pPeer->m_pResponse->m_strContentType = szContentType ? szContentType : "text/plain";
        pPeer->m_pResponse->m_strBody = std::move(body);
        lws_callback_on_writable(pPeer->m_pWsi);
    }

    // Only marks the peer. WriteNext returns -1, which makes the library close it, once the
    // outgoing queue is empty, so queued messages go out first.
    void CWebConnection::Close(CWebPeer* pPeer)
    {
        if (!pPeer || !pPeer->m_pWsi)
            return;
        pPeer->m_bCloseRequested = true;
        lws_callback_on_writable(pPeer->m_pWsi);
    }

    // A connect event carries an int status: nonzero means the attempt failed and is reported as a
    // disconnect, while zero leaves the arrival to the handshake event that follows. A frame is
    // passed on only if its header decodes, with the stream starting after the header. HTTP
    // requests go unanswered here, which HandleCallback turns into a 404.
    void CWebConnection::EventHandler(CWebPeer* pPeer, eWebEvent event, const void* pData, size_t length)
    {
        switch (event) {
        case WEB_EVENT_CONNECT:
            if (pData && *static_cast<const int*>(pData) != 0)
                OnPlayerDisconnect(pPeer);
            break;
        case WEB_EVENT_CLOSE:
            OnPlayerDisconnect(pPeer);
            break;
        case WEB_EVENT_HANDSHAKE_DONE:
            OnPlayerConnect(pPeer);
            break;
        case WEB_EVENT_FRAME: {
            const uint8_t* pBytes = static_cast<const uint8_t*>(pData);
            uint32_t uiIdentifier;
            if (!DecodeMessage(pBytes, length, uiIdentifier))
                break;
            CMemoryStream stream(pBytes + MESSAGE_HEADER_SIZE, length - MESSAGE_HEADER_SIZE);
            ProcessPacket(pPeer, uiIdentifier, &stream);
            break;
        }
        case WEB_EVENT_HTTP_REQUEST:
            break;
        }
    }

    // These are the hooks EventHandler calls; here they do nothing.
    void CWebConnection::ProcessPacket(CWebPeer*, unsigned int, Stream*) {}
    void CWebConnection::OnPlayerConnect(CWebPeer*) {}
    void CWebConnection::OnPlayerDisconnect(CWebPeer*) {}

    // Returns the record for a connection, creating it when bCreate is set. The peer address is
    // filled in if the library can give one, and stays empty otherwise. m_Peers owns the records
    // until LWS_CALLBACK_WSI_DESTROY or Destroy removes them.
    CWebPeer* CWebConnection::FindPeer(lws* pWsi, bool bCreate)
    {
        auto it = m_Peers.find(pWsi);
        if (it != m_Peers.end())
            return it->second.get();
        if (!bCreate)
            return nullptr;
        auto pPeer = std::make_unique<CWebPeer>();
        pPeer->m_pWsi = pWsi;
        char szAddress[64] = "";
        if (lws_get_peer_simple(pWsi, szAddress, sizeof(szAddress)))
            pPeer->m_strAddress = szAddress;
        CWebPeer* pResult = pPeer.get();
        m_Peers.emplace(pWsi, std::move(pPeer));
        return pResult;
    }

    // Each connection is told of its end once, however the library reports it: a failed
    // connect is followed by the socket's destruction, a close by the same.
    void CWebConnection::NotifyClose(CWebPeer* pPeer)
    {
        if (pPeer->m_bDisconnected)
            return;
        pPeer->m_bDisconnected = true;
        EventHandler(pPeer, WEB_EVENT_CLOSE, nullptr, 0);
    }

    // Appends one fragment to the peer's buffer and, once the message is complete, hands it to
    // EventHandler as a frame; the binary flag comes from the first fragment. A false return, when
    // the assembled message would exceed MAX_MESSAGE_SIZE, makes the callback return -1 and close
    // the connection.
    bool CWebConnection::Receive(CWebPeer* pPeer, const void* pIn, size_t length, bool bFinal, bool bBinary)
    {
        if (pPeer->m_Incoming.empty())
            pPeer->m_bIncomingBinary = bBinary;
        if (pPeer->m_Incoming.size() + length > MAX_MESSAGE_SIZE)
            return false;
        const uint8_t* pBytes = static_cast<const uint8_t*>(pIn);
        pPeer->m_Incoming.insert(pPeer->m_Incoming.end(), pBytes, pBytes + length);
        if (!bFinal)
            return true;
        // Swapping empties the peer's buffer before the handler runs, so the next message starts
        // fresh whatever the handler does.
        std::vector<uint8_t> message;
        message.swap(pPeer->m_Incoming);
        EventHandler(pPeer, WEB_EVENT_FRAME, message.data(), message.size());
        return true;
    }

    // Writes at most one queued message per writable callback, and asks for another callback while
    // messages remain or a close is pending. With an empty queue it returns -1 only if a close was
    // requested; a short write also returns -1, and either way the library closes the connection.
    int CWebConnection::WriteNext(CWebPeer* pPeer)
    {
        if (pPeer->m_Outgoing.empty())
            return pPeer->m_bCloseRequested ? -1 : 0;
        std::vector<uint8_t> message = std::move(pPeer->m_Outgoing.front());
        pPeer->m_Outgoing.pop_front();
        size_t length = message.size() - LWS_PRE;
        // The count drops before the write, because the message has left the queue whether or not
        // the write succeeds.
        pPeer->m_uiQueuedBytes -= length;
        if (lws_write(pPeer->m_pWsi, message.data() + LWS_PRE, length, LWS_WRITE_BINARY) < static_cast<int>(length))
            return -1;
        if (!pPeer->m_Outgoing.empty() || pPeer->m_bCloseRequested)
            lws_callback_on_writable(pPeer->m_pWsi);
        return 0;
    }

    // Builds the status line, content type and length, "Connection: close" and the body in one
    // buffer. The 1024 spare bytes must hold all the headers; otherwise the header calls fail and
    // the connection closes without an answer.
    int CWebConnection::WriteResponse(CWebPeer* pPeer)
    {
        if (!pPeer->m_pResponse)
            return -1;
        CWebPeer::tResponse& response = *pPeer->m_pResponse;
        std::vector<uint8_t> buffer(LWS_PRE + 1024 + response.m_strBody.size());
        uint8_t* pStart = buffer.data() + LWS_PRE;
        uint8_t* p = pStart;
        uint8_t* pEnd = buffer.data() + buffer.size();
        if (lws_add_http_common_headers(pPeer->m_pWsi, response.m_uiStatus, response.m_strContentType.c_str(),
                response.m_strBody.size(), &p, pEnd) ||
            lws_add_http_header_by_token(pPeer->m_pWsi, WSI_TOKEN_CONNECTION,
                reinterpret_cast<const unsigned char*>("close"), 5, &p, pEnd) ||
            lws_finalize_http_header(pPeer->m_pWsi, &p, pEnd))
            return -1;
        memcpy(p, response.m_strBody.data(), response.m_strBody.size());
        p += response.m_strBody.size();
        lws_write(pPeer->m_pWsi, pStart, static_cast<size_t>(p - pStart), LWS_WRITE_HTTP_FINAL);
        // The answer is written in one piece; the connection ends with it.
        return -1;
    }

    // The context's user pointer is the CWebConnection set in CreateContext. Callbacks without a
    // context or an owner return 0 and are otherwise ignored.
    static int WebConnectionCallback(lws* pWsi, lws_callback_reasons reason, void*, void* pIn, size_t length)
    {
        lws_context* pContext = lws_get_context(pWsi);
        CWebConnection* pThis = pContext ? static_cast<CWebConnection*>(lws_context_user(pContext)) : nullptr;
        if (!pThis)
            return 0;
        return pThis->HandleCallback(pWsi, static_cast<int>(reason), pIn, length);
    }

    int CWebConnection::HandleCallback(lws* pWsi, int reason, void* pIn, size_t length)
    {
        switch (reason) {
        // A server-side WebSocket handshake has completed; marking the peer announced makes its
        // destruction report a close.
        case LWS_CALLBACK_ESTABLISHED: {
            CWebPeer* pPeer = FindPeer(pWsi, true);
            pPeer->m_bWebSocket = true;
            pPeer->m_bAnnounced = true;
            EventHandler(pPeer, WEB_EVENT_HANDSHAKE_DONE, nullptr, 0);
            return 0;
        }
        // A client connection reports success first, then the handshake, unless the connect
        // handler has already disconnected it.
        case LWS_CALLBACK_CLIENT_ESTABLISHED: {
            CWebPeer* pPeer = FindPeer(pWsi, true);
            pPeer->m_bWebSocket = true;
            pPeer->m_bClient = true;
            pPeer->m_bAnnounced = true;
            int iStatus = 0;
            EventHandler(pPeer, WEB_EVENT_CONNECT, &iStatus, sizeof(iStatus));
            if (!pPeer->m_bDisconnected)
                EventHandler(pPeer, WEB_EVENT_HANDSHAKE_DONE, nullptr, 0);
            return 0;
        }
        // Setting m_bDisconnected here stops NotifyClose from reporting this connection again when
        // its socket is destroyed afterwards.
        case LWS_CALLBACK_CLIENT_CONNECTION_ERROR: {
            CWebPeer* pPeer = FindPeer(pWsi, true);
            pPeer->m_bClient = true;
            if (pPeer->m_bDisconnected)
                return 0;
            pPeer->m_bDisconnected = true;
            int iStatus = 1;
            EventHandler(pPeer, WEB_EVENT_CONNECT, &iStatus, sizeof(iStatus));
            return 0;
        }
        case LWS_CALLBACK_CLOSED:
        case LWS_CALLBACK_CLIENT_CLOSED:
            if (CWebPeer* pPeer = FindPeer(pWsi, false))
                NotifyClose(pPeer);
            return 0;
        case LWS_CALLBACK_WSI_DESTROY: {
            auto it = m_Peers.find(pWsi);
            if (it == m_Peers.end())
                return 0;
            // Keep the record until the handlers have run; they may still look at it.
            std::unique_ptr<CWebPeer> pPeer = std::move(it->second);
            m_Peers.erase(it);
            // Plain HTTP peers are never announced, so their end raises no close event. Clients
            // are reported even if they never connected, but NotifyClose skips any already told.
            if (pPeer->m_bAnnounced || pPeer->m_bClient)
                NotifyClose(pPeer.get());
            // Once the handlers are done, the record stops pointing at the destroyed connection;
            // it is freed when pPeer leaves scope.
            pPeer->m_pWsi = nullptr;
            return 0;
        }
        case LWS_CALLBACK_RECEIVE:
        case LWS_CALLBACK_CLIENT_RECEIVE: {
            CWebPeer* pPeer = FindPeer(pWsi, false);
            if (!pPeer || pPeer->m_bDisconnected)
                return -1;
            // The library may deliver one frame in several pieces, so a message is complete only
            // on the final fragment with none of its payload still to come.
            bool bFinal = lws_is_final_fragment(pWsi) && lws_remaining_packet_payload(pWsi) == 0;
            return Receive(pPeer, pIn, length, bFinal, lws_frame_is_binary(pWsi)) ? 0 : -1;
        }
        case LWS_CALLBACK_SERVER_WRITEABLE:
        case LWS_CALLBACK_CLIENT_WRITEABLE: {
            CWebPeer* pPeer = FindPeer(pWsi, false);
            return pPeer ? WriteNext(pPeer) : 0;
        }
        case LWS_CALLBACK_HTTP: {
            CWebPeer* pPeer = FindPeer(pWsi, true);
            // pIn holds the requested path; strnlen bounds the copy to length + 1 bytes and stops
            // at the terminator.
            std::string path(static_cast<const char*>(pIn), pIn ? strnlen(static_cast<const char*>(pIn), length + 1) : 0);
            EventHandler(pPeer, WEB_EVENT_HTTP_REQUEST, path.c_str(), path.size());
            // A request nobody answered must not hold the connection open.
            if (!pPeer->m_pResponse)
                RespondHttp(pPeer, 404, "text/plain", "Not Found");
            return 0;
        }
        case LWS_CALLBACK_HTTP_WRITEABLE: {
            CWebPeer* pPeer = FindPeer(pWsi, false);
            return pPeer ? WriteResponse(pPeer) : -1;
        }
        // pIn points at the library's write position, and length is the room left; each header is
        // copied with a CRLF after it. A header that would fill the room fails the handshake: with
        // 10 bytes left, an 8-byte header plus CRLF needs 10 and is refused, so one byte always
        // stays free.
        case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER: {
            char** pp = static_cast<char**>(pIn);
            char* pEnd = *pp + length;
            for (const std::string& header : m_ExtraHeaders) {
                if (header.size() + 2 >= static_cast<size_t>(pEnd - *pp))
                    return -1;
                memcpy(*pp, header.data(), header.size());
                *pp += header.size();
                *(*pp)++ = '\r';
                *(*pp)++ = '\n';
            }
            return 0;
        }
        default:
            // Every other reason goes to the library's default HTTP handler.
            return lws_callback_http_dummy(pWsi, static_cast<lws_callback_reasons>(reason), nullptr, pIn, length);
        }
    }
}
