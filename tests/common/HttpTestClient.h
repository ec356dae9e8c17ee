// A plain HTTP/1.1 client over loopback TCP for the tests: sends the request bytes exactly
// as given (no normalisation of the path) and parses one response.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace TestSupport
{
    struct CHttpReply
    {
        bool m_bReceived = false; // a status line arrived
        int m_iStatus = 0;
        std::map<std::string, std::string> m_Headers; // names lowered
        std::string m_strBody;
        bool m_bClosed = false; // the server closed the connection

        std::string Header(const std::string& name) const
        {
            auto it = m_Headers.find(name);
            return it == m_Headers.end() ? std::string() : it->second;
        }
    };

    // "GET <path> HTTP/1.1" with Host and "Connection: close", then the extra lines.
    std::string MakeHttpRequest(const std::string& path, const std::string& extraHeaders = "",
        const std::string& method = "GET");
    // Connects, sends, reads one response (the body by its length, or to the close).
    CHttpReply HttpExchange(unsigned short usPort, const std::string& request, bool bHead = false,
        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // A connected TCP socket to 127.0.0.1, or -1; from the given loopback source address
    // (host order, 127.x.y.z) when not 0.
    int ConnectLoopback(unsigned short usPort, uint32_t uiSourceAddress = 0);
    // True when the peer closes the socket within the timeout (reading and dropping data).
    bool WaitForClose(int iSocket, std::chrono::milliseconds timeout);
}
