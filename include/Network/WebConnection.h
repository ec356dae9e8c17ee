// The HTTP and WebSocket connection layer over libwebsockets: one context per role (the
// remote console's server, the listing client), polled from the main loop without waiting.
// Incoming binary messages carry the byte 0x86, the packet magic, an identifier and a
// payload; outgoing messages are packets sent as one binary frame each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct lws;
struct lws_context;
struct lws_protocols;

namespace Torvane3D
{
    class Packet;
    class Stream;

    // One connection of a CWebConnection. The pointer stays valid until the socket is gone;
    // an owner must forget it in OnPlayerDisconnect.
    class CWebPeer
    {
    public:
        bool IsWebSocket() const { return m_bWebSocket; }
        bool IsClient() const { return m_bClient; }
        // The peer's numeric address, or empty when unknown.
        const std::string& GetAddress() const { return m_strAddress; }
        size_t GetQueuedBytes() const { return m_uiQueuedBytes; }

    private:
        friend class CWebConnection;
        struct tResponse
        {
            unsigned int m_uiStatus = 0;
            std::string m_strContentType;
            std::string m_strBody;
        };

        lws* m_pWsi = nullptr;
        bool m_bWebSocket = false;
        bool m_bClient = false;
        bool m_bAnnounced = false;   // OnPlayerConnect has run
        bool m_bDisconnected = false; // OnPlayerDisconnect has run
        bool m_bCloseRequested = false;
        std::string m_strAddress;
        std::deque<std::vector<uint8_t>> m_Outgoing;
        size_t m_uiQueuedBytes = 0;
        std::vector<uint8_t> m_Incoming;
        bool m_bIncomingBinary = false;
        std::unique_ptr<tResponse> m_pResponse;
    };

    class CWebConnection
    {
    public:
        // What the library reports per connection, mapped onto the layer's events.
        enum eWebEvent
        {
            WEB_EVENT_CONNECT,        // outgoing connect finished; data: int status (0 success)
            WEB_EVENT_CLOSE,          // the connection closed
            WEB_EVENT_HANDSHAKE_DONE, // WebSocket handshake completed (either side)
            WEB_EVENT_FRAME,          // one whole binary message; data: its bytes
            WEB_EVENT_HTTP_REQUEST,   // plain HTTP request on the server; data: the decoded path
        };

        // A message or queue larger than this closes the connection or refuses the send.
        static constexpr size_t MAX_MESSAGE_SIZE = 1024 * 1024;
        static constexpr size_t MAX_QUEUED_BYTES = 4 * 1024 * 1024;
        static constexpr uint8_t MESSAGE_MARKER = 0x86;
        static constexpr size_t MESSAGE_HEADER_SIZE = 9;

        CWebConnection();
        virtual ~CWebConnection();
        CWebConnection(const CWebConnection&) = delete;
        CWebConnection& operator=(const CWebConnection&) = delete;

        // A listening server speaking HTTP and WebSocket with the given subprotocol. An empty
        // bind address listens on every interface; port 0 takes a free one (see GetPort).
        bool StartServer(const char* szBindAddress, uint16_t usPort, const char* szSubprotocol);
        // One outgoing WebSocket connection asking for the subprotocol. Extra header lines
        // ("Name: value") go into the handshake. The Host (and Origin) header carries
        // szHostHeader when given, else the address connected to.
        bool StartClient(const char* szHost, uint16_t usPort, const char* szPath, const char* szSubprotocol,
            bool bTLS = false, const std::vector<std::string>& extraHeaders = {}, const char* szHostHeader = nullptr);
        // Delivers every pending event without waiting.
        void Poll();
        // Frees the context (closing its connections); deferred until a running poll returns.
        void StopServer();

        bool IsRunning() const { return m_pContext != nullptr; }
        bool IsPolling() const { return m_bPolling; }
        uint16_t GetPort() const { return m_usPort; }
        size_t GetPeerCount() const { return m_Peers.size(); }

        // Queues the packet (magic, identifier, payload) as one binary frame.
        bool Send(CWebPeer* pPeer, Packet* pPacket);
        // Queues raw bytes as one binary frame (the listing uses its own layout).
        bool SendBinary(CWebPeer* pPeer, const void* pData, size_t length);
        // Answers a plain HTTP request; the connection closes after it.
        void RespondHttp(CWebPeer* pPeer, unsigned int uiStatus, const char* szContentType, std::string body);
        // Closes after what is queued has been written.
        void Close(CWebPeer* pPeer);

        // Reads the framing of one incoming message; false when it must be dropped.
        static bool DecodeMessage(const uint8_t* pData, size_t length, uint32_t& uiIdentifier);

        // The library's callback lands here (on the thread that services the context).
        int HandleCallback(lws* pWsi, int reason, void* pIn, size_t length);

    protected:
        virtual void EventHandler(CWebPeer* pPeer, eWebEvent event, const void* pData, size_t length);
        virtual void ProcessPacket(CWebPeer* pPeer, unsigned int uiIdentifier, Stream* pStream);
        virtual void OnPlayerConnect(CWebPeer* pPeer);
        virtual void OnPlayerDisconnect(CWebPeer* pPeer);

    private:
        CWebPeer* FindPeer(lws* pWsi, bool bCreate);
        void NotifyClose(CWebPeer* pPeer);
        bool Receive(CWebPeer* pPeer, const void* pIn, size_t length, bool bFinal, bool bBinary);
        int WriteNext(CWebPeer* pPeer);
        int WriteResponse(CWebPeer* pPeer);
        bool CreateContext(bool bServer, const char* szBindAddress, uint16_t usPort, const char* szSubprotocol,
            bool bTLS);
        void Destroy();

        lws_context* m_pContext = nullptr;
        bool m_bPolling = false;
        bool m_bStopRequested = false;
        uint16_t m_usPort = 0;
        std::string m_strSubprotocol;
        std::string m_strBindAddress;
        std::vector<std::string> m_ExtraHeaders;
        std::string m_strHostHeader;
        // The library keeps pointers to these for the context's lifetime.
        std::unique_ptr<::lws_protocols[]> m_pProtocols;
        std::unordered_map<lws*, std::unique_ptr<CWebPeer>> m_Peers;
    };
}
