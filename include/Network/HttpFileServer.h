// A static file server over libwebsockets: GET and HEAD of files under one document root,
// with ranges, conditional requests, pre-compressed copies, fixed answers for a few paths,
// no directory listing, and bounds on what one address or one slow client can hold.
// Service() runs on one thread; Cancel() may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct lws;
struct lws_context;
struct lws_protocols;

namespace Torvane3D
{
    struct CHttpServerLimits
    {
        unsigned int m_uiMaxConnectionsPerAddress = 32;
        // A request must arrive whole, and a response must keep moving, within this.
        unsigned int m_uiTimeoutSeconds = 10;
        unsigned short m_usMaxHeaderBytes = 4096;
    };

    class CHttpFileServer
    {
    public:
        CHttpFileServer();
        ~CHttpFileServer();
        CHttpFileServer(const CHttpFileServer&) = delete;
        CHttpFileServer& operator=(const CHttpFileServer&) = delete;

        void SetLimits(const CHttpServerLimits& limits) { m_Limits = limits; }
        // Answered instead of a file; the path is compared without regard to case.
        void AddFixedResponse(const std::string& path, const std::string& contentType, const std::string& body);

        // Listens (empty address: every interface; port 0: a free one). False when the port
        // cannot be bound. Until the root exists every file is missing.
        bool Start(const char* szBindAddress, uint16_t usPort, const std::string& root);
        // Serves until an event has been handled or the wait ends (0: until Cancel()).
        void Service(int iTimeoutMs);
        // Wakes a Service() in progress.
        void Cancel();
        // Not while Service() runs on another thread.
        void Stop();

        bool IsRunning() const { return m_pContext != nullptr; }
        uint16_t GetPort() const { return m_usPort; }
        const std::string& GetRoot() const { return m_strRoot; }

        // The library's callback lands here (on the thread that services the context).
        int HandleCallback(lws* pWsi, int reason, void* pIn, size_t length);

    private:
        struct tTransfer;
        struct tFixed
        {
            std::string m_strPath;
            std::string m_strContentType;
            std::string m_strBody;
        };

        int BeginRequest(lws* pWsi, const char* szPath);
        int AnswerStatus(lws* pWsi, unsigned int uiStatus);
        int StartFile(lws* pWsi, tTransfer& transfer, const std::string& path, const std::string& mimePath);
        int WriteTransfer(lws* pWsi);
        bool AdmitConnection(int iSocket);
        void ReleaseConnection(lws* pWsi);

        CHttpServerLimits m_Limits;
        std::vector<tFixed> m_Fixed;
        lws_context* m_pContext = nullptr;
        std::unique_ptr<::lws_protocols[]> m_pProtocols;
        std::string m_strRoot;
        uint16_t m_usPort = 0;
        std::unordered_map<lws*, std::unique_ptr<tTransfer>> m_Transfers;
        // Connections per address, and the address each socket was counted under.
        std::unordered_map<std::string, unsigned int> m_ConnectionsPerAddress;
        std::unordered_map<int, std::string> m_CountedSockets;
        std::unordered_map<lws*, int> m_SocketOf;
        std::vector<uint8_t> m_Buffer;
    };
}
