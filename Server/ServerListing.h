// The server listing announcer: keeps a WebSocket connection to the listing service and tells
// it about this server (message 0), joins and departures (1, 2), game mode and name changes
// (3, 4). The listing may send log lines back (5). Driven from the main loop.
#pragma once

#include <Network/WebConnection.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CBaseServer;

namespace Torvane3D
{
    class CNetMachine;
}

class CMasterlistAnnouncer : public Torvane3D::CWebConnection
{
public:
    enum eState : uint32_t
    {
        STATE_IDLE = 0,
        STATE_CONNECTING = 1,
        STATE_CONNECTED = 2,
        STATE_LOST = 3,
        STATE_DISABLED = 4,
    };
    enum eMessage : uint32_t
    {
        LISTING_SERVER_INFO = 0,
        LISTING_PLAYER_JOINED = 1,
        LISTING_PLAYER_LEFT = 2,
        LISTING_GAME_MODE = 3,
        LISTING_SERVER_NAME = 4,
        LISTING_LOG = 5,
    };
    static constexpr const char* SUBPROTOCOL = "ws_serverlisting3";
    static constexpr const char* DEFAULT_HOST = "serverlist.osprel.net";
    static constexpr uint16_t DEFAULT_PORT = 80;
    static constexpr float RETRY_SECONDS = 5.0f;
    static constexpr float FAILED_START_RETRY_SECONDS = 30.0f;
    // A handshake that has not completed by then counts as a failed connection.
    static constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{15};

    explicit CMasterlistAnnouncer(CBaseServer* pServer);
    ~CMasterlistAnnouncer() override;

    // One connection attempt: the listing's name is resolved off the main thread, then the
    // WebSocket opened. False when the configured address cannot be used at all.
    bool StartMasterlist();
    // The main-loop step; fDelta is the last frame's duration in seconds.
    void Process(float fDelta);

    // Notifications; sent only over an established connection.
    void OnPlayerJoined(Torvane3D::CNetMachine* pClient);
    void OnPlayerLeft(int32_t iSlot);
    void SetName(const char* szText, size_t length);
    void SetGameMode(const char* szText, size_t length);

    eState GetState() const { return m_State; }
    // Message 0 as sent on the handshake.
    std::string BuildServerInfo() const;

    // "host" or "host:port" (an IPv6 address in brackets); false when it cannot be used.
    static bool ParseListingAddress(const std::string& text, std::string& host, uint16_t& usPort);
    // The Host header for the configured name: "name", or "name:port" when the port is not 80.
    static std::string HostHeader(const std::string& host, uint16_t usPort);

protected:
    void EventHandler(Torvane3D::CWebPeer* pPeer, eWebEvent event, const void* pData, size_t length) override;
    void ProcessPacket(Torvane3D::CWebPeer* pPeer, unsigned int uiIdentifier, Torvane3D::Stream* pStream) override;
    void OnPlayerConnect(Torvane3D::CWebPeer* pPeer) override;
    void OnPlayerDisconnect(Torvane3D::CWebPeer* pPeer) override;

private:
    struct tResolve
    {
        std::mutex m_Mutex;
        bool m_bDone = false;
        std::string m_strAddress; // numeric; empty when the name did not resolve
    };

    void Connect();
    void SendToListing(const std::string& message);
    void Stop();

    CBaseServer* m_pServer;
    eState m_State = STATE_IDLE;
    eState m_PreviousState = STATE_IDLE;
    float m_fRetryTimer = 0.0f;
    Torvane3D::CWebPeer* m_pPeer = nullptr;
    std::shared_ptr<tResolve> m_pResolve;
    uint16_t m_usListingPort = DEFAULT_PORT;
    std::string m_strHostHeader;
    std::chrono::steady_clock::time_point m_AttemptStarted;
};
