/*
 * Each WebSocket connection gets a session with a fresh ticket when it connects. A password
 * attempt is handed, with that ticket, to a single background worker thread, and Process, on the
 * main loop, matches finished checks back to sessions by ticket before it polls the connections.
 * Refusals are counted per connection, which is closed after three, and failed checks are also
 * counted per address, which then has to wait a doubling delay. A logged-in connection runs
 * console lines and gets their replies. Plain HTTP requests get the page, the "/sig" marker or
 * files under the document root.
 */
#include "RConServer.h"

#include <Engine/BinaryIO.h>
#include <Engine/Context.h>
#include <Engine/Stream.h>
#include <Network/HttpFiles.h>
#include <Network/Packet.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <sstream>

using namespace Torvane3D;

void CRConLogger::Log(eLogType level, const char* szText)
{
    // A null text is passed on with length 0, and Log then sends an empty string.
    m_pServer->Log(m_pPeer, level, szText, szText ? strlen(szText) : 0);
}

// The stop flag is set under the lock so that Run's wait predicate sees it. Jobs still queued are
// abandoned, while a check already in progress finishes, pushes its result and only then sees the
// flag, so join can wait for one check.
CPasswordCheckWorker::~CPasswordCheckWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable())
        m_Thread.join();
}

// Queued jobs plus the one being checked count against MAX_PENDING, so at most 16 passwords are
// held at once; results not yet taken do not count. The thread is started on the first accepted
// job, and the verifier is copied into the job.
bool CPasswordCheckWorker::Submit(uint64_t ullTicket, std::string password, const CPasswordVerifier& verifier)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Jobs.size() + m_uiRunning >= MAX_PENDING)
        return false;
    if (!m_Thread.joinable())
        m_Thread = std::thread([this] { Run(); });
    m_Jobs.push_back(tJob{ullTicket, std::move(password), verifier});
    m_Wake.notify_one();
    return true;
}

std::deque<CPasswordCheckWorker::tResult> CPasswordCheckWorker::TakeResults()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::deque<tResult> results;
    results.swap(m_Results);
    return results;
}

size_t CPasswordCheckWorker::GetPending()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Jobs.size() + m_uiRunning + m_Results.size();
}

// The lock is held except while the password is verified, so Submit and TakeResults never wait for
// a slow check. m_uiRunning keeps the job counted while it is out of the queue and not yet in the
// results. An unset verifier is rejected without a check.
void CPasswordCheckWorker::Run()
{
    pthread_setname_np(pthread_self(), "RConAuth");
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_bStop || !m_Jobs.empty(); });
        if (m_bStop)
            return;
        tJob job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
        ++m_uiRunning;
        lock.unlock();
        bool bAccepted = job.m_Verifier.IsSet() && VerifyPassword(job.m_strPassword, job.m_Verifier);
        lock.lock();
        --m_uiRunning;
        m_Results.push_back(tResult{job.m_ullTicket, bAccepted});
    }
}

CRConServer::CRConServer(CCommandHandlers* pCommands, const CPasswordVerifier* pPassword, std::string documentRoot)
    : m_pCommands(pCommands), m_pPassword(pPassword), m_strDocumentRoot(std::move(documentRoot)),
      m_pWorker(std::make_unique<CPasswordCheckWorker>())
{
}

CRConServer::~CRConServer()
{
    // The connections close while this object's handlers can still hear of it.
    StopServer();
}

bool CRConServer::Start(const char* szBindAddress, uint16_t usPort)
{
    // Browsers connect without a subprotocol; the connection layer's first slot takes them.
    return StartServer(szBindAddress, usPort, "rcon");
}

// Tickets come from an increasing counter, so at most one session matches and the search stops
// there. A result whose session has disconnected matches nothing and is dropped, and a session
// must still be marked as checking to take its result.
void CRConServer::Process()
{
    for (const CPasswordCheckWorker::tResult& result : m_pWorker->TakeResults()) {
        for (auto& [pPeer, session] : m_Sessions) {
            if (session.m_ullTicket == result.m_ullTicket && session.m_bChecking) {
                FinishCheck(pPeer, session, result.m_bAccepted);
                break;
            }
        }
    }
    Poll();
}

void CRConServer::Auth(CWebPeer* pPeer, bool bAccepted)
{
    Packet packet(RCON_AUTH_RESULT);
    // One byte after the message id, 1 for accepted and 0 for refused; the page reads it at offset
    // 8.
    CBinaryWriter(&packet).WriteUInt8(bAccepted ? 1 : 0);
    Send(pPeer, &packet);
}

void CRConServer::Log(CWebPeer* pPeer, eLogType level, const char* szText, size_t length)
{
    Packet packet(RCON_LOG);
    CBinaryWriter writer(&packet);
    writer.WriteUInt8(static_cast<uint8_t>(level));
    writer.WriteString(szText ? szText : "", szText ? length : 0);
    Send(pPeer, &packet);
}

void CRConServer::EventHandler(CWebPeer* pPeer, eWebEvent event, const void* pData, size_t length)
{
    // For an HTTP request the data is the request path; every other event goes to the base class.
    if (event == WEB_EVENT_HTTP_REQUEST) {
        AnswerHttp(pPeer, std::string(static_cast<const char*>(pData), length));
        return;
    }
    CWebConnection::EventHandler(pPeer, event, pData, length);
}

void CRConServer::OnPlayerConnect(CWebPeer* pPeer)
{
    // operator[] creates the session. The counter starts at 1, so each connection gets its own
    // nonzero ticket.
    m_Sessions[pPeer].m_ullTicket = m_ullNextTicket++;
}

void CRConServer::OnPlayerDisconnect(CWebPeer* pPeer)
{
    // A check still running for it finds no session and is dropped.
    m_Sessions.erase(pPeer);
}

void CRConServer::ProcessPacket(CWebPeer* pPeer, unsigned int uiIdentifier, Stream* pStream)
{
    // Messages from a peer without a session, and identifiers other than the two below, are
    // ignored.
    auto it = m_Sessions.find(pPeer);
    if (it == m_Sessions.end())
        return;
    if (uiIdentifier == RCON_AUTHENTICATE)
        Authenticate(pPeer, it->second, pStream);
    else if (uiIdentifier == RCON_COMMAND) {
        if (!it->second.m_bAuthenticated) {
            static const char s_szRefusal[] = "Not authenticated";
            Log(pPeer, LOG_ERROR, s_szRefusal, sizeof(s_szRefusal) - 1);
            return;
        }
        RunCommand(pPeer, pStream);
    }
}

void CRConServer::Authenticate(CWebPeer* pPeer, tSession& session, Stream* pStream)
{
    std::string password;
    // A missing or truncated string counts as no password.
    if (!CBinaryReader(pStream).ReadString(password))
        password.clear();
    // A session that is already logged in is answered accepted again, without a check or any
    // counting.
    if (session.m_bAuthenticated) {
        Auth(pPeer, true);
        return;
    }
    Clock::time_point now = Clock::now();
    // Pruning has to come before operator[] below, which may add this address to the table.
    ForgetOldAddresses(now);
    tAddress& address = m_Addresses[pPeer->GetAddress()];
    // One check at a time per connection; an address that failed too often waits; with no
    // password configured nothing is checked at all.
    if (session.m_bChecking || now < address.m_WaitUntil || !m_pPassword || !m_pPassword->IsSet() ||
        !m_pWorker->Submit(session.m_ullTicket, std::move(password), *m_pPassword)) {
        // Refused unchecked: the connection's count goes up, the address's wait stays as it is,
        // so an administrator who waits it out gets in.
        Refuse(pPeer, session, false);
        return;
    }
    // Further attempts on this connection are refused unchecked until FinishCheck clears the flag.
    session.m_bChecking = true;
}

void CRConServer::FinishCheck(CWebPeer* pPeer, tSession& session, bool bAccepted)
{
    session.m_bChecking = false;
    if (!bAccepted) {
        Refuse(pPeer, session, true);
        return;
    }
    session.m_bAuthenticated = true;
    // A successful login drops the address's record, which resets its failures and any wait.
    m_Addresses.erase(pPeer->GetAddress());
    Auth(pPeer, true);
}

void CRConServer::Refuse(CWebPeer* pPeer, tSession& session, bool bChecked)
{
    Auth(pPeer, false);
    tAddress& address = m_Addresses[pPeer->GetAddress()];
    // Only checked failures raise the address's count. With three free failures: the third failure
    // gives shift 1 and 2 s, the fourth 4 s, the tenth 256 s, and from the eleventh the delay is
    // capped at 300 s. The shift cap of 16 keeps the 1u shift in range however many failures pile
    // up.
    if (bChecked && ++address.m_uiFailures >= FREE_FAILURES_PER_ADDRESS) {
        // 2 s after the third failed check, doubling with each further one.
        unsigned uiShift = std::min(address.m_uiFailures - FREE_FAILURES_PER_ADDRESS + 1, 16u);
        unsigned uiDelay = std::min(1u << uiShift, MAX_ADDRESS_DELAY_SECONDS);
        address.m_WaitUntil = Clock::now() + std::chrono::seconds(uiDelay);
    }
    // Unchecked refusals count here too, so three refused attempts of any kind close the
    // connection.
    if (++session.m_uiFailures >= MAX_FAILURES_PER_CONNECTION)
        Close(pPeer);
}

// The table is scanned only once it is full. Entries whose wait ended at least 300 s ago go first,
// and those that never had a wait always qualify because their time point is the clock's epoch.
void CRConServer::ForgetOldAddresses(Clock::time_point now)
{
    if (m_Addresses.size() < MAX_TRACKED_ADDRESSES)
        return;
    for (auto it = m_Addresses.begin(); it != m_Addresses.end();) {
        if (now >= it->second.m_WaitUntil + std::chrono::seconds(MAX_ADDRESS_DELAY_SECONDS))
            it = m_Addresses.erase(it);
        else
            ++it;
    }
    // Under a flood of addresses the oldest knowledge goes rather than the memory.
    if (m_Addresses.size() >= MAX_TRACKED_ADDRESSES)
        m_Addresses.clear();
}

void CRConServer::RunCommand(CWebPeer* pPeer, Stream* pStream)
{
    // The line is read before the replies are redirected: a malformed message leaves the
    // reply logger untouched.
    std::string line;
    if (!CBinaryReader(pStream).ReadString(line))
        return;
    // The string is cut at its first NUL byte, so the command handlers see the same text that
    // c_str() shows.
    line.resize(strnlen(line.c_str(), line.size()));

    CRConLogger logger(this, pPeer);
    // The previous reply logger must be restored before returning because this logger lives on the
    // stack. The replies of an unrecognized line go to the same peer and quote only its first
    // word.
    CCommandReplyLogger* pPrevious = m_pCommands->SetReplyLogger(&logger);
    bool bHandled = m_pCommands->ConsoleCommand(line.c_str(), nullptr, true);
    if (!bHandled) {
        std::string word = line.substr(0, line.find(' '));
        std::string text = "'" + word +
            "' is not recognized as an internal or external command, operable program or batch file.";
        logger.Log(LOG_WARN, text.c_str());
    }
    m_pCommands->SetReplyLogger(pPrevious);
}

void CRConServer::AnswerHttp(CWebPeer* pPeer, const std::string& path)
{
    std::string lowered = path;
    // The lowercase copy is used only for the "/sig" match; the page path "/" and the file lookup
    // use the path as sent.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lowered == "/sig") {
        // Game clients check that the port is ours, as on the HTTP port.
        RespondHttp(pPeer, 200, "text/html", "ZERI");
        return;
    }
    if (path == "/" || path.empty()) {
        RespondHttp(pPeer, 200, "text/html; charset=utf-8", GetPageHtml());
        return;
    }
    char szRoot[PATH_MAX];
    std::string resolved;
    // An unsafe path gets 403. A document root that realpath cannot resolve gets 404, and the root
    // is resolved again on each request.
    if (!IsSafeRequestPath(path) || !realpath(m_strDocumentRoot.c_str(), szRoot)) {
        RespondHttp(pPeer, IsSafeRequestPath(path) ? 404 : 403, "text/plain", "");
        return;
    }
    switch (ResolveHttpPath(szRoot, path, resolved)) {
    case HTTP_PATH_FILE: {
        // The file is opened at its end so that tellg gives its size. A file that cannot be opened
        // gets 404, and one larger than 16 MiB gets 403.
        std::ifstream file(resolved, std::ios::binary | std::ios::ate);
        std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
        if (size < 0 || static_cast<uint64_t>(size) > MAX_FILE_BYTES) {
            RespondHttp(pPeer, size < 0 ? 404 : 403, "text/plain", "");
            return;
        }
        std::string body(static_cast<size_t>(size), '\0');
        file.seekg(0);
        file.read(body.data(), size);
        RespondHttp(pPeer, 200, GetMimeType(resolved), std::move(body));
        return;
    }
    case HTTP_PATH_NOT_FOUND:
        RespondHttp(pPeer, 404, "text/plain", "");
        return;
    default:
        RespondHttp(pPeer, 403, "text/plain", "");
        return;
    }
}
