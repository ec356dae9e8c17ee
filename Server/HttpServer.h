// The HTTP file server on the HTTP port: the staged client files and everything else under
// the server root's htdocs folder, served by its own thread "HttpMgr".
#pragma once

#include <Network/HttpFileServer.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Torvane3D
{
    class Thread;
}

class CHttpServer
{
public:
    CHttpServer();
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // The document root beside the executable (never the working directory's).
    static std::string GetDocumentRoot(const std::string& serverRoot);

    // Creates the root when missing, binds "address:port" and starts the thread.
    bool StartServer(const char* szBindAddress, uint16_t usPort, const std::string& documentRoot);
    // Signals the thread, joins it and frees the server.
    void StopServer();

    bool IsRunning() const { return m_bInitialised; }
    uint16_t GetPort() const { return m_Server.GetPort(); }
    void SetLimits(const Torvane3D::CHttpServerLimits& limits) { m_Server.SetLimits(limits); }

private:
    std::atomic<bool> m_bStop{false};
    Torvane3D::CHttpFileServer m_Server;
    bool m_bInitialised = false;
    std::unique_ptr<Torvane3D::Thread> m_pThread;
};
