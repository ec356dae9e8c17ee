// A WebSocket client for the tests that sends raw bytes and records every binary message the
// server sends, whole and unparsed, so tests can compare them byte for byte.
#pragma once

#include <Network/WebConnection.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport
{
    using Frame = std::vector<uint8_t>;

    // Each binary message arrives through EventHandler and is appended to m_Frames, and the
    // connect and disconnect callbacks track the single peer. WaitFor calls Poll between checks,
    // so tests trigger traffic and then read m_Frames or m_bClosed after one of the Wait helpers
    // returns.
    class CRawWebClient : public Torvane3D::CWebConnection
    {
    public:
        bool Open(uint16_t usPort, const char* szSubprotocol = nullptr)
        {
            // WaitFor returns true both when a peer connects and when the connection closes first,
            // so the trailing m_pPeer check is what turns an early close into a false result.
            return StartClient("127.0.0.1", usPort, "/", szSubprotocol) &&
                WaitFor([this] { return m_pPeer != nullptr || m_bClosed; }) && m_pPeer;
        }
        // Fails without sending once the peer is gone, for example after OnPlayerDisconnect has
        // cleared it.
        bool SendRaw(const Frame& bytes) { return m_pPeer && SendBinary(m_pPeer, bytes.data(), bytes.size()); }
        // Polls until the condition holds; false after the (generous) timeout.
        bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
        {
            // The condition is tested before the deadline, so a condition that already holds
            // returns true even with a zero timeout.
            auto deadline = std::chrono::steady_clock::now() + timeout;
            while (!condition()) {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
                Poll();
                // The short sleep keeps the loop from spinning at full speed between polls.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return true;
        }
        // Counts every frame since construction, not just new ones: with three frames already
        // stored, WaitForFrames(2) returns true at once.
        bool WaitForFrames(size_t count) { return WaitFor([&] { return m_Frames.size() >= count; }); }
        bool WaitForClose() { return WaitFor([&] { return m_bClosed; }); }

        std::vector<Frame> m_Frames;
        bool m_bClosed = false;

    protected:
        void EventHandler(Torvane3D::CWebPeer* pPeer, eWebEvent event, const void* pData, size_t length) override
        {
            // Only frame events are captured here; every other event goes on to the base class
            // handler.
            if (event == WEB_EVENT_FRAME) {
                const uint8_t* pBytes = static_cast<const uint8_t*>(pData);
                // Copies the bytes into a new Frame, unparsed, so a test can compare it whole
                // against RConReply or RConLogReply.
                m_Frames.emplace_back(pBytes, pBytes + length);
                return;
            }
            CWebConnection::EventHandler(pPeer, event, pData, length);
        }
        void OnPlayerConnect(Torvane3D::CWebPeer* pPeer) override { m_pPeer = pPeer; }
        void OnPlayerDisconnect(Torvane3D::CWebPeer*) override
        {
            // Clearing the peer makes SendRaw fail from now on; m_bClosed is never reset, so one
            // client object is good for a single connection.
            m_pPeer = nullptr;
            m_bClosed = true;
        }

    private:
        Torvane3D::CWebPeer* m_pPeer = nullptr;
    };

    // A remote-console message from a client: 0x86, the packet magic, the identifier, a string.
    inline Frame RConMessage(uint32_t uiId, const std::string& text)
    {
        Frame frame = {0x86, 0x02, 0x34, 0x52, 0x54};
        // The identifier goes out low byte first: 1 becomes 01 00 00 00.
        for (int i = 0; i < 4; ++i)
            frame.push_back(static_cast<uint8_t>(uiId >> (8 * i)));
        uint32_t n = static_cast<uint32_t>(text.size());
        // The text length is written in 7-bit groups, low group first, with the top bit marking
        // that more follow. For 300 bytes: 300 & 0x7f = 0x2C, n becomes 2, push 0xAC; then push
        // 0x02. An empty text still writes one 0x00 byte, because the loop body runs at least
        // once.
        do {
            uint8_t b = n & 0x7f;
            n >>= 7;
            frame.push_back(n ? (b | 0x80) : b);
        } while (n);
        frame.insert(frame.end(), text.begin(), text.end());
        return frame;
    }

    // What the server sends: the magic and identifier, then the payload.
    inline Frame RConReply(uint32_t uiId, const Frame& payload)
    {
        // Unlike RConMessage, there is no leading 0x86 byte and no length prefix; the payload
        // follows the identifier directly.
        Frame frame = {0x02, 0x34, 0x52, 0x54};
        for (int i = 0; i < 4; ++i)
            frame.push_back(static_cast<uint8_t>(uiId >> (8 * i)));
        frame.insert(frame.end(), payload.begin(), payload.end());
        return frame;
    }

    inline Frame RConLogReply(uint8_t ucType, const std::string& text)
    {
        // The text length is a single byte here, and log replies always carry identifier 1.
        Frame payload = {ucType, static_cast<uint8_t>(text.size())};
        payload.insert(payload.end(), text.begin(), text.end());
        return RConReply(1, payload);
    }
}
