// A stand-in for the server listing service on loopback, on plain sockets so the tests see the
// handshake request as sent: it answers the WebSocket handshake (or, when told, never does),
// records every message the server sends, and can send messages or close the connection.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport
{
    class CFakeListing
    {
    public:
        CFakeListing()
        {
            m_iListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int iOne = 1;
            setsockopt(m_iListen, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof(iOne));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(m_iListen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            listen(m_iListen, 8);
            socklen_t length = sizeof(address);
            getsockname(m_iListen, reinterpret_cast<sockaddr*>(&address), &length);
            m_usPort = ntohs(address.sin_port);
            m_Thread = std::thread([this] { Run(); });
        }
        ~CFakeListing()
        {
            m_bStop = true;
            m_Thread.join();
            CloseClient();
            close(m_iListen);
        }

        uint16_t GetPort() const { return m_usPort; }
        void SetAnswerHandshake(bool bAnswer) { m_bAnswer = bAnswer; }

        // Handshake requests received, each whole; connections accepted; messages' payloads.
        std::vector<std::string> Requests()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Requests;
        }
        std::vector<std::vector<uint8_t>> Messages()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Messages;
        }
        int Connections() const { return m_iConnections; }

        // One binary message to the server.
        void Send(const std::vector<uint8_t>& payload)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            std::vector<uint8_t> frame = {0x82};
            if (payload.size() < 126)
                frame.push_back(static_cast<uint8_t>(payload.size()));
            else {
                frame.push_back(126);
                frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
                frame.push_back(static_cast<uint8_t>(payload.size()));
            }
            frame.insert(frame.end(), payload.begin(), payload.end());
            if (m_iClient >= 0)
                send(m_iClient, frame.data(), frame.size(), MSG_NOSIGNAL);
        }
        void CloseClient()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_iClient >= 0)
                close(m_iClient);
            m_iClient = -1;
            m_Buffer.clear();
            m_bUpgraded = false;
        }

        template <typename Condition>
        bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30))
        {
            auto deadline = std::chrono::steady_clock::now() + timeout;
            while (!condition()) {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return true;
        }

    private:
        void Run()
        {
            while (!m_bStop) {
                int iClient;
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    iClient = m_iClient;
                }
                pollfd fds[2] = {{m_iListen, POLLIN, 0}, {iClient, POLLIN, 0}};
                if (poll(fds, iClient >= 0 ? 2 : 1, 20) <= 0)
                    continue;
                if (fds[0].revents & POLLIN) {
                    int iNew = accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
                    CloseClient();
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_iClient = iNew;
                    ++m_iConnections;
                    continue;
                }
                if (iClient >= 0 && fds[1].revents) {
                    uint8_t buffer[4096];
                    ssize_t n = recv(iClient, buffer, sizeof(buffer), 0);
                    if (n <= 0) {
                        CloseClient();
                        continue;
                    }
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_Buffer.insert(m_Buffer.end(), buffer, buffer + n);
                    Consume();
                }
            }
        }

        // Called with the lock held.
        void Consume()
        {
            if (!m_bUpgraded) {
                std::string text(m_Buffer.begin(), m_Buffer.end());
                size_t end = text.find("\r\n\r\n");
                if (end == std::string::npos)
                    return;
                std::string request = text.substr(0, end + 4);
                m_Requests.push_back(request);
                m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<long>(end + 4));
                if (!m_bAnswer)
                    return;
                AnswerHandshake(request);
                m_bUpgraded = true;
            }
            for (;;) {
                if (m_Buffer.size() < 2)
                    return;
                size_t length = m_Buffer[1] & 0x7f;
                size_t header = 2;
                if (length == 126) {
                    if (m_Buffer.size() < 4)
                        return;
                    length = static_cast<size_t>(m_Buffer[2]) << 8 | m_Buffer[3];
                    header = 4;
                } else if (length == 127)
                    return;
                bool bMasked = m_Buffer[1] & 0x80;
                size_t total = header + (bMasked ? 4 : 0) + length;
                if (m_Buffer.size() < total)
                    return;
                std::vector<uint8_t> payload(m_Buffer.begin() + static_cast<long>(total - length),
                    m_Buffer.begin() + static_cast<long>(total));
                if (bMasked)
                    for (size_t i = 0; i < length; ++i)
                        payload[i] ^= m_Buffer[header + i % 4];
                if ((m_Buffer[0] & 0x0f) == 2)
                    m_Messages.push_back(payload);
                m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<long>(total));
            }
        }

        void AnswerHandshake(const std::string& request)
        {
            std::string key;
            size_t at = request.find("Sec-WebSocket-Key: ");
            if (at != std::string::npos)
                key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
            std::string accept = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
            unsigned char digest[SHA_DIGEST_LENGTH];
            SHA1(reinterpret_cast<const unsigned char*>(accept.data()), accept.size(), digest);
            unsigned char encoded[64] = {};
            EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
            std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: " + std::string(reinterpret_cast<char*>(encoded)) +
                "\r\nSec-WebSocket-Protocol: ws_serverlisting3\r\n\r\n";
            send(m_iClient, answer.data(), answer.size(), MSG_NOSIGNAL);
        }

        int m_iListen = -1;
        int m_iClient = -1;
        uint16_t m_usPort = 0;
        std::atomic<bool> m_bStop{false};
        std::atomic<bool> m_bAnswer{true};
        std::atomic<int> m_iConnections{0};
        bool m_bUpgraded = false;
        std::mutex m_Mutex;
        std::vector<uint8_t> m_Buffer;
        std::vector<std::string> m_Requests;
        std::vector<std::vector<uint8_t>> m_Messages;
        std::thread m_Thread;
    };
}
