/*
 * Serves files from a document root on a worker thread. StartServer stops any earlier run, creates
 * the root, binds, then services in 500 ms waits until StopServer raises the flag, cancels the
 * wait and joins before freeing the server.
 */
#include "HttpServer.h"

#include <Engine/Thread.h>

#include <sys/stat.h>

using namespace Torvane3D;

CHttpServer::CHttpServer()
{
    // Game clients check that the port is ours before downloading.
    m_Server.AddFixedResponse("/sig", "text/html", "ZERI");
}

CHttpServer::~CHttpServer()
{
    StopServer();
}

std::string CHttpServer::GetDocumentRoot(const std::string& serverRoot)
{
    // "/srv/" and "/srv" both give "/srv/htdocs"; an empty root gives "htdocs".
    if (serverRoot.empty())
        return "htdocs";
    return serverRoot + (serverRoot.back() == '/' ? "htdocs" : "/htdocs");
}

bool CHttpServer::StartServer(const char* szBindAddress, uint16_t usPort, const std::string& documentRoot)
{
    StopServer();
    mkdir(documentRoot.c_str(), 0755);
    if (!m_Server.Start(szBindAddress, usPort, documentRoot))
        return false;
    m_bInitialised = true;
    m_bStop = false;
    m_pThread = std::make_unique<Thread>("HttpMgr");
    bool bStarted = m_pThread->Start([this] {
        // The service call waits for traffic; StopServer wakes it.
        while (!m_bStop.load())
            m_Server.Service(500);
    });
    if (!bStarted) {
        m_pThread.reset();
        StopServer();
        return false;
    }
    return true;
}

void CHttpServer::StopServer()
{
    if (m_pThread) {
        m_bStop = true;
        m_Server.Cancel();
        m_pThread->Join();
        m_pThread.reset();
    }
    m_Server.Stop();
    m_bInitialised = false;
}
