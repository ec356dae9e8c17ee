/*
 * Keeps the server listed: Process, run each main-loop step, moves a state machine from idle to
 * connecting to connected and, on failure, to lost and back to idle after a retry delay. An
 * attempt parses the configured address and resolves the name on a detached thread that shares a
 * tResolve with the announcer. Once Process sees the result, it opens the WebSocket. On the
 * handshake the full server description is sent; later joins, departures, names and game modes go
 * out as single messages built by CListingWriter. Log lines the listing sends back are
 * range-checked, stripped and written to the server log.
 */
#include "ServerListing.h"
#include "BaseServer.h"

#include <Engine/BinaryIO.h>
#include <Engine/Context.h>
#include <Engine/Stream.h>
#include <Multiplayer/PacketIds.h>

#include <netdb.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <thread>

using namespace Torvane3D;

namespace
{
    // Message identifiers and numbers on the listing link are base-128 varints.
    class CListingWriter
    {
    public:
        // Every message starts with its identifier, so EventHandler can take it off with
        // ReadCompactLength before passing on the rest.
        explicit CListingWriter(uint32_t uiId) : m_pStream(MakeStrong<CUnlimitedStream>()), m_Writer(m_pStream)
        {
            m_Writer.WriteCompactLength(uiId);
        }
        void Number(uint32_t uiValue) { m_Writer.WriteCompactLength(uiValue); }
        void Byte(uint8_t ucValue) { m_Writer.WriteUInt8(ucValue); }
        void Text(const char* szText, size_t length) { m_Writer.WriteString(szText, length); }
        void Text(const std::string& text) { m_Writer.WriteString(text); }
        // Copies out everything written so far, identifier included; the stream itself is left as
        // it is.
        std::string Take() const
        {
            return std::string(reinterpret_cast<const char*>(m_pStream->GetData()), m_pStream->GetSize());
        }

    private:
        Strong<CUnlimitedStream> m_pStream;
        CBinaryWriter m_Writer;
    };

    // The listing's text reaches the log without control characters.
    std::string StripControlCharacters(const std::string& text)
    {
        std::string result;
        result.reserve(text.size());
        // Bytes are compared unsigned, so bytes of 0x80 and above, such as UTF-8 sequences, pass;
        // only bytes below 0x20 and 0x7f are dropped, so "a\nb" becomes "ab".
        for (unsigned char c : text)
            if (c >= 0x20 && c != 0x7f)
                result += static_cast<char>(c);
        return result;
    }
}

CMasterlistAnnouncer::CMasterlistAnnouncer(CBaseServer* pServer) : m_pServer(pServer) {}

CMasterlistAnnouncer::~CMasterlistAnnouncer()
{
    StopServer();
}

bool CMasterlistAnnouncer::ParseListingAddress(const std::string& text, std::string& host, uint16_t& usPort)
{
    std::string rest = text;
    if (rest.rfind("ws://", 0) == 0)
        rest = rest.substr(5);
    rest = rest.substr(0, rest.find('/'));
    // Without a port part the port stays DEFAULT_PORT and the call succeeds once the host is
    // accepted.
    usPort = DEFAULT_PORT;
    std::string port;
    // A bracketed host keeps its colons: only a colon right after the closing bracket starts the
    // port, and any other character there rejects the text.
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos)
            return false;
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                return false;
            port = rest.substr(close + 2);
        }
    } else {
        // Unbracketed, the first colon splits host from port; with no colon the whole rest is the
        // host.
        size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos)
            port = rest.substr(colon + 1);
    }
    if (host.empty())
        return false;
    // Spaces and control bytes reject the host, since it goes both into the Host header and to the
    // resolver.
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7f)
            return false;
    if (port.empty())
        return true;
    char* pEnd = nullptr;
    unsigned long ulPort = strtoul(port.c_str(), &pEnd, 10);
    // The port must be all decimal digits in 1..65535; a leading sign is refused explicitly
    // because strtoul accepts one, and a minus would wrap to a large value.
    if (*pEnd || ulPort == 0 || ulPort > 65535 || port[0] == '-' || port[0] == '+')
        return false;
    usPort = static_cast<uint16_t>(ulPort);
    return true;
}

std::string CMasterlistAnnouncer::HostHeader(const std::string& host, uint16_t usPort)
{
    // A host containing a colon can only be an IPv6 address here, so it is put back in brackets;
    // the port is appended only when it differs from DEFAULT_PORT.
    std::string header = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (usPort != DEFAULT_PORT)
        header += ":" + std::to_string(usPort);
    return header;
}

bool CMasterlistAnnouncer::StartMasterlist()
{
    LogMessage(LOG_INFO, "Connecting to the server listing...");
    std::string host;
    const char* szConfigured = m_pServer->m_szServerListingURL;
    // An empty configured address falls back to DEFAULT_HOST; on a parse failure the attempt ends
    // here and Process retries after FAILED_START_RETRY_SECONDS.
    if (!ParseListingAddress(szConfigured[0] ? szConfigured : DEFAULT_HOST, host, m_usListingPort)) {
        StopServer();
        LogMessage(LOG_ERROR, "Failed connecting to the server listing!");
        return false;
    }
    // The listing may serve several names from one address: it is told the configured one.
    m_strHostHeader = HostHeader(host, m_usListingPort);
    // The system resolver may wait for seconds: it runs on a thread of its own, which owns
    // its share of the result and may outlive this attempt.
    auto pResolve = std::make_shared<tResolve>();
    // Process finds the result through this reference. Stop drops it, but the thread's own copy
    // keeps the shared state alive until the thread writes, so a late answer lands in an object
    // that nobody reads any more.
    m_pResolve = pResolve;
    std::thread([pResolve, host] {
        pthread_setname_np(pthread_self(), "ListingLookup");
        addrinfo hints{};
        // Only IPv4 is requested and only the first result is used, converted to numeric text; any
        // failure leaves the address empty.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* pResult = nullptr;
        std::string address;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &pResult) == 0 && pResult) {
            char szAddress[INET_ADDRSTRLEN] = "";
            auto* pIn = reinterpret_cast<sockaddr_in*>(pResult->ai_addr);
            if (inet_ntop(AF_INET, &pIn->sin_addr, szAddress, sizeof(szAddress)))
                address = szAddress;
        }
        if (pResult)
            freeaddrinfo(pResult);
        // Address and done flag are set together under the mutex, which Connect takes before
        // reading them.
        std::lock_guard<std::mutex> lock(pResolve->m_Mutex);
        pResolve->m_strAddress = address;
        pResolve->m_bDone = true;
    }).detach();
    // The handshake timeout in Process counts from here, so the time the lookup takes is part of
    // it.
    m_AttemptStarted = std::chrono::steady_clock::now();
    return true;
}

// The resolver has answered: open the WebSocket to the address it gave.
void CMasterlistAnnouncer::Connect()
{
    std::string address;
    {
        // While the lookup is still running this returns at once, and Process calls again on its
        // next step.
        std::lock_guard<std::mutex> lock(m_pResolve->m_Mutex);
        if (!m_pResolve->m_bDone)
            return;
        address = m_pResolve->m_strAddress;
    }
    // Dropping the result stops Process from calling Connect again for this attempt.
    m_pResolve.reset();
    std::vector<std::string> headers;
    headers.push_back("User-Agent: " + (g_pContext ? g_pContext->GetUserAgent() : std::string("OsprelServer")));
    // A failed lookup and a client that does not start both go through OnPlayerDisconnect, which
    // turns connecting into lost, so Process reports a failed connection.
    if (address.empty() || !StartClient(address.c_str(), m_usListingPort, "/", SUBPROTOCOL, false, headers,
                                m_strHostHeader.c_str()))
        OnPlayerDisconnect(nullptr);
}

void CMasterlistAnnouncer::Stop()
{
    m_pResolve.reset();
    m_pPeer = nullptr;
    StopServer();
}

// Each step handles at most one state change and then polls the connection; the disabled and lost
// cases return before polling.
void CMasterlistAnnouncer::Process(float fDelta)
{
    switch (m_State) {
    case STATE_DISABLED:
        return;
    case STATE_LOST:
        Stop();
        // m_PreviousState tells a failed attempt from a dropped connection, since
        // OnPlayerDisconnect records the state it left.
        if (m_PreviousState == STATE_CONNECTING)
            LogMessage(LOG_ERROR, "Failed to connect to the server listing");
        else
            LogMessage(LOG_INFO, "Disconnected from server listing");
        m_PreviousState = STATE_LOST;
        m_State = STATE_IDLE;
        return;
    case STATE_IDLE:
        // Counts down by frame time without going below zero: 5 s at 0.016 s per frame leaves
        // 4.984. The timer starts at 0, so the first attempt is made at once.
        if (m_fRetryTimer > 0.0f) {
            m_fRetryTimer = fDelta >= m_fRetryTimer ? 0.0f : m_fRetryTimer - fDelta;
            return;
        }
        // The timer is set before the attempt and is not counted down outside idle, so after a
        // lost connection the next attempt waits the full RETRY_SECONDS.
        m_fRetryTimer = RETRY_SECONDS;
        Stop();
        if (StartMasterlist()) {
            m_PreviousState = STATE_IDLE;
            m_State = STATE_CONNECTING;
        } else
            m_fRetryTimer = FAILED_START_RETRY_SECONDS;
        break;
    default:
        break;
    }
    // Also reached in the step that started the attempt, so a lookup that has already finished can
    // connect without waiting a step.
    if (m_State == STATE_CONNECTING) {
        if (m_pResolve)
            Connect();
        // The state is checked again because Connect may already have moved it to lost.
        if (m_State == STATE_CONNECTING && std::chrono::steady_clock::now() - m_AttemptStarted >= HANDSHAKE_TIMEOUT)
            OnPlayerDisconnect(nullptr);
    }
    Poll();
}

std::string CMasterlistAnnouncer::BuildServerInfo() const
{
    CBaseServer& server = *m_pServer;
    uint8_t ucFlags = 0x01 | 0x08;
    if (server.m_Password.IsSet())
        ucFlags |= 0x02;
    if (server.GetConsoleMachine())
        ucFlags |= 0x04;
    // Field order is the wire format: flags, a byte, game, protocol version, game port, max
    // players, player count, one entry per occupied slot with index, name and game name, then
    // server name, game mode and minimum client version.
    CListingWriter writer(LISTING_SERVER_INFO);
    writer.Byte(ucFlags);
    writer.Byte(1);
    writer.Text(server.m_strGame);
    writer.Number(NETWORK_PROTOCOL_VERSION);
    writer.Number(server.m_usPort);
    writer.Number(static_cast<uint32_t>(server.m_iMaxPlayers));
    writer.Number(static_cast<uint32_t>(server.GetPlayerCount()));
    // Players only: the console's slot is no player.
    for (int32_t iSlot = 0; iSlot < 255; ++iSlot) {
        CNetMachine* pClient = server.GetMachines().Get(iSlot);
        if (!pClient)
            continue;
        writer.Number(static_cast<uint32_t>(iSlot));
        writer.Text(pClient->GetName());
        writer.Text(pClient->GetGameName());
    }
    // strnlen, bounded by the array size, keeps the read inside the fixed buffer even when it
    // holds no terminator.
    writer.Text(server.m_szServerName, strnlen(server.m_szServerName, sizeof(server.m_szServerName)));
    writer.Text(server.m_szGameMode, strnlen(server.m_szGameMode, sizeof(server.m_szGameMode)));
    // Only the first three parts of the minimum version are sent.
    for (int i = 0; i < 3; ++i)
        writer.Number(server.m_uiMinClientVersion[i]);
    return writer.Take();
}

void CMasterlistAnnouncer::SendToListing(const std::string& message)
{
    // Only over a connection whose handshake has completed; nothing is queued for later.
    if (m_State == STATE_CONNECTED && m_pPeer)
        SendBinary(m_pPeer, message.data(), message.size());
}

void CMasterlistAnnouncer::OnPlayerJoined(CNetMachine* pClient)
{
    // Indices outside 0..254 are not announced, matching the slots BuildServerInfo lists.
    if (!pClient || pClient->GetIndex() < 0 || pClient->GetIndex() >= 255)
        return;
    CListingWriter writer(LISTING_PLAYER_JOINED);
    writer.Number(static_cast<uint32_t>(pClient->GetIndex()));
    writer.Text(pClient->GetName());
    writer.Text(pClient->GetGameName());
    SendToListing(writer.Take());
}

void CMasterlistAnnouncer::OnPlayerLeft(int32_t iSlot)
{
    if (iSlot < 0 || iSlot >= 255)
        return;
    CListingWriter writer(LISTING_PLAYER_LEFT);
    writer.Number(static_cast<uint32_t>(iSlot));
    SendToListing(writer.Take());
}

void CMasterlistAnnouncer::SetGameMode(const char* szText, size_t length)
{
    CListingWriter writer(LISTING_GAME_MODE);
    // A null text is sent as an empty string, and its length is then ignored.
    writer.Text(szText ? szText : "", szText ? length : 0);
    SendToListing(writer.Take());
}

void CMasterlistAnnouncer::SetName(const char* szText, size_t length)
{
    CListingWriter writer(LISTING_SERVER_NAME);
    writer.Text(szText ? szText : "", szText ? length : 0);
    SendToListing(writer.Take());
}

void CMasterlistAnnouncer::OnPlayerConnect(CWebPeer* pPeer)
{
    // The peer and the connected state are set before sending, because SendToListing sends only
    // when both are present; the full description goes out on every connect.
    m_pPeer = pPeer;
    if (m_State != STATE_CONNECTED) {
        m_PreviousState = m_State;
        m_State = STATE_CONNECTED;
    }
    SendToListing(BuildServerInfo());
    LogMessage(LOG_INFO, "Connected to the server listing");
}

void CMasterlistAnnouncer::OnPlayerDisconnect(CWebPeer* pPeer)
{
    // A disconnect from a peer other than the current one is ignored; nullptr, as used by Connect
    // and the timeout, always counts.
    if (pPeer && m_pPeer && pPeer != m_pPeer)
        return;
    m_pPeer = nullptr;
    // Only connecting or connected move to lost, so repeated disconnects leave a single report for
    // Process.
    if (m_State != STATE_IDLE && m_State != STATE_LOST && m_State != STATE_DISABLED) {
        m_PreviousState = m_State;
        m_State = STATE_LOST;
    }
}

void CMasterlistAnnouncer::EventHandler(CWebPeer* pPeer, eWebEvent event, const void* pData, size_t length)
{
    if (event != WEB_EVENT_FRAME) {
        CWebConnection::EventHandler(pPeer, event, pData, length);
        return;
    }
    // The reader below consumes the identifier from this stream, and ProcessPacket reads on from
    // the same position.
    Strong<CMemoryStream> pStream = MakeStrong<CMemoryStream>(static_cast<const uint8_t*>(pData), length);
    int32_t iId;
    // A frame without a readable identifier is dropped.
    if (!CBinaryReader(pStream).ReadCompactLength(iId))
        return;
    ProcessPacket(pPeer, static_cast<uint32_t>(iId), pStream);
}

void CMasterlistAnnouncer::ProcessPacket(CWebPeer*, unsigned int uiIdentifier, Stream* pStream)
{
    // Every message except a log line is ignored.
    if (uiIdentifier != LISTING_LOG)
        return;
    CBinaryReader reader(pStream);
    int32_t iType;
    std::string text;
    if (!reader.ReadCompactLength(iType) || !reader.ReadString(text))
        return;
    // Only the levels the log knows; anything else is not a log line.
    if (iType < LOG_DEBUG || iType > LOG_CRITICAL)
        return;
    // The level has passed the range check, so the cast yields a known log type.
    LogText(static_cast<eLogType>(iType), StripControlCharacters(text).c_str());
}
