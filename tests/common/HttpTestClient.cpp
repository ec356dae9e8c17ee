#include "HttpTestClient.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport
{
    std::string MakeHttpRequest(const std::string& path, const std::string& extraHeaders, const std::string& method)
    {
        return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    }

    int ConnectLoopback(unsigned short usPort, uint32_t uiSourceAddress)
    {
        // SOCK_CLOEXEC keeps the descriptor from passing into programs started with exec.
        int iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (iSocket < 0)
            return -1;
        // Binding before connect chooses which 127.x.y.z address the server sees. The address is
        // taken in host order and converted with htonl. A failed bind closes the socket and
        // returns -1, like a failed connect.
        if (uiSourceAddress) {
            sockaddr_in source = {};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = htonl(uiSourceAddress);
            if (bind(iSocket, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
                close(iSocket);
                return -1;
            }
        }
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(usPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(iSocket);
            return -1;
        }
        return iSocket;
    }

    // Received data is read and thrown away. Both an orderly close (recv returns 0) and a receive
    // error count as closed. A zero timeout returns false without reading.
    bool WaitForClose(int iSocket, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd = {iSocket, POLLIN, 0};
            // The 100 ms poll slice means the deadline is checked again at least that often, even
            // while the peer sends nothing.
            if (poll(&fd, 1, 100) <= 0)
                continue;
            ssize_t n = recv(iSocket, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return true;
        }
        return false;
    }

    static bool ParseHead(const std::string& head, CHttpReply& reply)
    {
        size_t lineEnd = head.find("\r\n");
        std::string status = head.substr(0, lineEnd);
        // At least 12 characters are required because the code is read from offset 9. With
        // "HTTP/1.1 200 OK", atoi reads "200 OK" and gives 200.
        if (status.compare(0, 5, "HTTP/") != 0 || status.size() < 12)
            return false;
        reply.m_iStatus = atoi(status.c_str() + 9);
        size_t position = lineEnd + 2;
        while (position < head.size()) {
            size_t end = head.find("\r\n", position);
            if (end == std::string::npos)
                end = head.size();
            std::string line = head.substr(position, end - position);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& c : name)
                    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                size_t valueStart = line.find_first_not_of(' ', colon + 1);
                // Names are lower-cased and leading spaces are skipped in values. A repeated
                // header keeps its last value, and a line without a colon is ignored.
                reply.m_Headers[name] = valueStart == std::string::npos ? "" : line.substr(valueStart);
            }
            position = end + 2;
        }
        return true;
    }

    // The loop ends once the head is in and bHead is set, once the body reaches Content-Length,
    // when the peer closes, or at the deadline. Without Content-Length, llLength stays -1 and the
    // body is read until the close.
    CHttpReply HttpExchange(unsigned short usPort, const std::string& request, bool bHead,
        std::chrono::milliseconds timeout)
    {
        CHttpReply reply;
        int iSocket = ConnectLoopback(usPort);
        if (iSocket < 0)
            return reply;
        send(iSocket, request.data(), request.size(), MSG_NOSIGNAL);
        std::string data;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        size_t headEnd = std::string::npos;
        long long llLength = -1;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            if (headEnd != std::string::npos) {
                // headEnd points at the "\r\n\r\n", so 4 is skipped. With headEnd 100, 110 bytes
                // read and Content-Length 10, bodySize is 6 and reading goes on.
                size_t bodySize = data.size() - headEnd - 4;
                if (bHead || (llLength >= 0 && bodySize >= static_cast<size_t>(llLength)))
                    break;
            }
            pollfd fd = {iSocket, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            ssize_t n = recv(iSocket, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                // recv returns 0 on an orderly close and a negative value on error; both are
                // treated as the server closing.
                reply.m_bClosed = true;
                break;
            }
            data.append(buffer, static_cast<size_t>(n));
            if (headEnd == std::string::npos) {
                headEnd = data.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    reply.m_bReceived = ParseHead(data.substr(0, headEnd), reply);
                    std::string length = reply.Header("content-length");
                    if (!length.empty())
                        llLength = atoll(length.c_str());
                    // A 304 reply carries no body, whatever its Content-Length says.
                    if (reply.m_iStatus == 304)
                        llLength = 0;
                }
            }
        }
        close(iSocket);
        // The body is everything after the blank line, including any bytes beyond Content-Length
        // that arrived in the same read. It stays empty if no complete head was seen.
        if (headEnd != std::string::npos)
            reply.m_strBody = data.substr(headEnd + 4);
        return reply;
    }
}
