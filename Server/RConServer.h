// The remote console: a WebSocket server on the RCon port where an administrator logs in with
// the configured password and runs console commands, reading their replies. The same port
// answers plain HTTP like the file server, and GET / serves the console's web page.
#pragma once

#include <Engine/Password.h>
#include <Network/WebConnection.h>
#include <Scripting/CommandHandlers.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

class CRConServer;

// While a remote command runs, its replies go to the connection that sent it.
class CRConLogger : public Torvane3D::CCommandReplyLogger
{
public:
    CRConLogger(CRConServer* pServer, Torvane3D::CWebPeer* pPeer) : m_pServer(pServer), m_pPeer(pPeer) {}
    void Log(Torvane3D::eLogType level, const char* szText) override;

private:
    CRConServer* m_pServer;
    Torvane3D::CWebPeer* m_pPeer;
};

// bcrypt checks take tens of milliseconds: they run here, one at a time, off the main thread.
class CPasswordCheckWorker
{
public:
    struct tResult
    {
        uint64_t m_ullTicket = 0;
        bool m_bAccepted = false;
    };

    ~CPasswordCheckWorker();
    // False when too many checks are waiting already.
    bool Submit(uint64_t ullTicket, std::string password, const Torvane3D::CPasswordVerifier& verifier);
    // The checks finished since the last call.
    std::deque<tResult> TakeResults();
    size_t GetPending();

    static constexpr size_t MAX_PENDING = 16;

private:
    struct tJob
    {
        uint64_t m_ullTicket;
        std::string m_strPassword;
        Torvane3D::CPasswordVerifier m_Verifier;
    };
    void Run();

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<tJob> m_Jobs;
    std::deque<tResult> m_Results;
    size_t m_uiRunning = 0;
    bool m_bStop = false;
    std::thread m_Thread;
};

class CRConServer : public Torvane3D::CWebConnection
{
public:
    enum eMessage : uint32_t
    {
        RCON_COMMAND = 1,
        RCON_AUTHENTICATE = 2,
        RCON_LOG = 1,
        RCON_AUTH_RESULT = 2,
    };
    // Failures a connection may make before it is closed, and an address before it must wait.
    static constexpr unsigned MAX_FAILURES_PER_CONNECTION = 3;
    static constexpr unsigned FREE_FAILURES_PER_ADDRESS = 3;
    static constexpr unsigned MAX_ADDRESS_DELAY_SECONDS = 300;
    static constexpr size_t MAX_TRACKED_ADDRESSES = 4096;
    static constexpr size_t MAX_FILE_BYTES = 16 * 1024 * 1024;

    using Clock = std::chrono::steady_clock;

    // The password and the commands stay the caller's; documentRoot is served to plain HTTP.
    CRConServer(Torvane3D::CCommandHandlers* pCommands, const Torvane3D::CPasswordVerifier* pPassword,
        std::string documentRoot);
    ~CRConServer() override;

    // Listens on the address (empty: every interface) and port. False when it cannot bind.
    bool Start(const char* szBindAddress, uint16_t usPort);
    // Once per main-loop pass: finished password checks, then the connections' events.
    void Process();

    void Auth(Torvane3D::CWebPeer* pPeer, bool bAccepted);
    void Log(Torvane3D::CWebPeer* pPeer, Torvane3D::eLogType level, const char* szText, size_t length);

    // The console's web page (GET /).
    static const char* GetPageHtml();

protected:
    void EventHandler(Torvane3D::CWebPeer* pPeer, eWebEvent event, const void* pData, size_t length) override;
    void ProcessPacket(Torvane3D::CWebPeer* pPeer, unsigned int uiIdentifier, Torvane3D::Stream* pStream) override;
    void OnPlayerConnect(Torvane3D::CWebPeer* pPeer) override;
    void OnPlayerDisconnect(Torvane3D::CWebPeer* pPeer) override;

private:
    struct tSession
    {
        uint64_t m_ullTicket = 0;       // names the connection to the password worker
        bool m_bAuthenticated = false;
        bool m_bChecking = false;
        unsigned m_uiFailures = 0;
    };
    struct tAddress
    {
        unsigned m_uiFailures = 0;
        Clock::time_point m_WaitUntil;
    };

    void Authenticate(Torvane3D::CWebPeer* pPeer, tSession& session, Torvane3D::Stream* pStream);
    void RunCommand(Torvane3D::CWebPeer* pPeer, Torvane3D::Stream* pStream);
    void FinishCheck(Torvane3D::CWebPeer* pPeer, tSession& session, bool bAccepted);
    void Refuse(Torvane3D::CWebPeer* pPeer, tSession& session, bool bChecked);
    void AnswerHttp(Torvane3D::CWebPeer* pPeer, const std::string& path);
    void ForgetOldAddresses(Clock::time_point now);

    Torvane3D::CCommandHandlers* m_pCommands;
    const Torvane3D::CPasswordVerifier* m_pPassword;
    std::string m_strDocumentRoot;
    std::unordered_map<Torvane3D::CWebPeer*, tSession> m_Sessions;
    std::unordered_map<std::string, tAddress> m_Addresses;
    uint64_t m_ullNextTicket = 1;
    std::unique_ptr<CPasswordCheckWorker> m_pWorker;
};
