/*
 * Serves HTTP over libwebsockets: GET and HEAD requests get a fixed in-memory response registered
 * by path, or else a file under a root directory, with conditional requests, byte ranges and a
 * precompressed ".gz" copy when the client takes gzip. Connections are counted per remote address
 * at admission, and the socket and address maps keep that count until the connection is destroyed.
 * Each request builds a tTransfer keyed by its connection, holding the header block plus a body or
 * a file span. WriteTransfer drains it on writable callbacks, headers first, then body chunks
 * through one shared buffer. Start must come before Service; Stop destroys the context and clears
 * every map.
 */
#include <Network/HttpFileServer.h>
#include <Network/HttpFiles.h>
#include <Network/WebLibrary.h>

#include <libwebsockets.h>

#include <arpa/inet.h>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Torvane3D
{
    // Declared ahead because Start puts it in the protocol table; it reaches the server through
    // the context's user pointer.
    static int HttpFileServerCallback(lws* pWsi, lws_callback_reasons reason, void* pUser, void* pIn, size_t length);

    // Upper bound on each file read; the shared m_Buffer holds LWS_PRE plus this many bytes.
    static constexpr size_t CHUNK_SIZE = 64 * 1024;
    // Caps the writes made by one writable callback, so one large download cannot hold the service
    // pass; the rest waits for the next callback.
    static constexpr int CHUNKS_PER_WRITE = 4;
    // Room for a header block after LWS_PRE; a header that does not fit makes the add fail and the
    // request returns -1.
    static constexpr size_t HEADER_SPACE = 2048;

    // One response: its header block, then a fixed body or a span of an open file.
    struct CHttpFileServer::tTransfer
    {
        // Closes the file when the transfer is erased: on completion, on connection release, or
        // when Stop clears the map.
        ~tTransfer()
        {
            if (m_iFile >= 0)
                close(m_iFile);
        }
        // Headers are written straight from here, so the LWS_PRE bytes in front must stay.
        std::vector<uint8_t> m_Headers; // LWS_PRE bytes of room, then the header block
        // Bytes of header block after LWS_PRE, measured when the block is finalised.
        size_t m_uiHeaderLength = 0;
        bool m_bHeadersSent = false;
        // Fixed or status body, sent whole in one write before any file data; empty for file
        // transfers.
        std::string m_strBody;
        // -1 means no file to read from.
        int m_iFile = -1;
        // Next file byte to read; advanced by each pread.
        uint64_t m_ullOffset = 0;
        // File bytes still owed; zero for HEAD, 304 and 416 answers.
        uint64_t m_ullRemaining = 0;
        // When set, the connection ends after the body instead of waiting for another request.
        bool m_bClose = false;
    };

    // Any status not listed reads as "Internal Server Error".
    static const char* StatusText(unsigned int uiStatus)
    {
        switch (uiStatus) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 416: return "Range Not Satisfiable";
        default: return "Internal Server Error";
        }
    }

    // Returns true on success; libwebsockets returns nonzero when the header does not fit before
    // pEnd.
    static bool AddHeader(lws* pWsi, const char* szName, const std::string& value, unsigned char** pp,
        unsigned char* pEnd)
    {
        return lws_add_http_header_by_name(pWsi, reinterpret_cast<const unsigned char*>(szName),
                   reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()), pp,
                   pEnd) == 0;
    }

    // Empty when the header is absent; one extra byte is given for the terminator lws_hdr_copy
    // writes, then the string is cut to the copied length.
    static std::string GetHeader(lws* pWsi, lws_token_indexes token)
    {
        int iLength = lws_hdr_total_length(pWsi, token);
        if (iLength <= 0)
            return std::string();
        std::string value(static_cast<size_t>(iLength) + 1, '\0');
        int iCopied = lws_hdr_copy(pWsi, value.data(), iLength + 1, token);
        value.resize(iCopied > 0 ? static_cast<size_t>(iCopied) : 0);
        return value;
    }

    CHttpFileServer::CHttpFileServer()
    {
        QuietWebLibraryLog();
    }

    CHttpFileServer::~CHttpFileServer()
    {
        Stop();
    }

    // Entries are compared with the request path case-insensitively in the order added, and the
    // first match wins before the file root is consulted.
    void CHttpFileServer::AddFixedResponse(const std::string& path, const std::string& contentType,
        const std::string& body)
    {
        m_Fixed.push_back({path, contentType, body});
    }

    bool CHttpFileServer::Start(const char* szBindAddress, uint16_t usPort, const std::string& root)
    {
        Stop();
        // A root that does not exist yet (staging creates it) answers 404 until it does.
        m_strRoot = root;
        // One buffer for every connection; lws_write needs LWS_PRE writable bytes before the
        // payload.
        m_Buffer.resize(LWS_PRE + CHUNK_SIZE);

        // The second, zeroed entry ends the protocol list.
        m_pProtocols = std::make_unique<lws_protocols[]>(2);
        memset(m_pProtocols.get(), 0, sizeof(lws_protocols) * 2);
        m_pProtocols[0].name = "http";
        m_pProtocols[0].callback = &HttpFileServerCallback;

        lws_context_creation_info info2;
        memset(&info2, 0, sizeof(info2));
        info2.port = usPort;
        std::string bind = szBindAddress ? szBindAddress : "";
        info2.iface = bind.empty() ? nullptr : bind.c_str();
        info2.protocols = m_pProtocols.get();
        // Lets HttpFileServerCallback find this server through lws_context_user.
        info2.user = this;
        info2.gid = -1;
        info2.uid = -1;
        // Creation fails outright when the port cannot be bound, rather than running without a
        // listener.
        info2.options = LWS_SERVER_OPTION_FAIL_UPON_UNABLE_TO_BIND | LWS_SERVER_OPTION_DISABLE_IPV6;
        info2.timeout_secs = m_Limits.m_uiTimeoutSeconds;
        info2.timeout_secs_ah_idle = m_Limits.m_uiTimeoutSeconds;
        info2.keepalive_timeout = static_cast<int>(m_Limits.m_uiTimeoutSeconds);
        info2.max_http_header_data = m_Limits.m_usMaxHeaderBytes;
        info2.max_http_header_pool = 256;
        m_pContext = CreateWebContext(info2);
        if (!m_pContext)
            return false;
        m_usPort = GetWebContextPort(m_pContext);
        return true;
    }

    // All the callbacks below run inside this call, on the calling thread; nothing happens before
    // Start.
    void CHttpFileServer::Service(int iTimeoutMs)
    {
        if (m_pContext)
            lws_service(m_pContext, iTimeoutMs);
    }

    // Makes a waiting lws_service return early.
    void CHttpFileServer::Cancel()
    {
        if (m_pContext)
            lws_cancel_service(m_pContext);
    }

    // The context is destroyed before the maps are cleared, so whatever its teardown leaves
    // counted is dropped here; the protocol table it referenced goes last.
    void CHttpFileServer::Stop()
    {
        if (!m_pContext)
            return;
        lws_context_destroy(m_pContext);
        m_pContext = nullptr;
        m_Transfers.clear();
        m_ConnectionsPerAddress.clear();
        m_CountedSockets.clear();
        m_SocketOf.clear();
        m_pProtocols.reset();
    }

    // Runs before a connection object exists and returns false to refuse it. Addresses are keyed
    // as text; a failed getpeername gives the empty string, so all such sockets share one count.
    // With a limit of 4, a fifth connection from one address is refused.
    bool CHttpFileServer::AdmitConnection(int iSocket)
    {
        // A socket number seen again belongs to a new connection; the old count is stale.
        auto stale = m_CountedSockets.find(iSocket);
        if (stale != m_CountedSockets.end()) {
            auto count = m_ConnectionsPerAddress.find(stale->second);
            if (count != m_ConnectionsPerAddress.end() && --count->second == 0)
                m_ConnectionsPerAddress.erase(count);
            m_CountedSockets.erase(stale);
        }
        sockaddr_storage address;
        socklen_t addressLength = sizeof(address);
        char szAddress[INET6_ADDRSTRLEN] = "";
        if (getpeername(iSocket, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0) {
            if (address.ss_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, szAddress, sizeof(szAddress));
            else if (address.ss_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, szAddress,
                    sizeof(szAddress));
        }
        // operator[] creates a zero entry for a new address; with a limit of zero the check below
        // erases it again, so a refused address leaves nothing behind.
        unsigned int& uiCount = m_ConnectionsPerAddress[szAddress];
        if (uiCount >= m_Limits.m_uiMaxConnectionsPerAddress) {
            if (uiCount == 0)
                m_ConnectionsPerAddress.erase(szAddress);
            return false;
        }
        ++uiCount;
        // Lets ReleaseConnection, or a later reuse of the socket number, find the address to
        // decrement.
        m_CountedSockets[iSocket] = szAddress;
        return true;
    }

    // A connection that was never instantiated has no socket entry; its admission count then stays
    // until AdmitConnection sees the socket number again.
    void CHttpFileServer::ReleaseConnection(lws* pWsi)
    {
        m_Transfers.erase(pWsi);
        auto socket = m_SocketOf.find(pWsi);
        if (socket == m_SocketOf.end())
            return;
        auto counted = m_CountedSockets.find(socket->second);
        if (counted != m_CountedSockets.end()) {
            auto count = m_ConnectionsPerAddress.find(counted->second);
            if (count != m_ConnectionsPerAddress.end() && --count->second == 0)
                m_ConnectionsPerAddress.erase(count);
            m_CountedSockets.erase(counted);
        }
        m_SocketOf.erase(socket);
    }

    static int HttpFileServerCallback(lws* pWsi, lws_callback_reasons reason, void*, void* pIn, size_t length)
    {
        lws_context* pContext = lws_get_context(pWsi);
        CHttpFileServer* pThis = pContext ? static_cast<CHttpFileServer*>(lws_context_user(pContext)) : nullptr;
        if (!pThis)
            return 0;
        return pThis->HandleCallback(pWsi, static_cast<int>(reason), pIn, length);
    }

    int CHttpFileServer::HandleCallback(lws* pWsi, int reason, void* pIn, size_t length)
    {
        switch (reason) {
        case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
            // For this reason pIn carries the socket descriptor; a nonzero return makes
            // libwebsockets drop the connection.
            return AdmitConnection(static_cast<int>(reinterpret_cast<intptr_t>(pIn))) ? 0 : 1;
        case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED:
            // Records the descriptor so WSI_DESTROY can reach the address count.
            m_SocketOf[pWsi] = lws_get_socket_fd(pWsi);
            return 0;
        case LWS_CALLBACK_WSI_DESTROY:
            ReleaseConnection(pWsi);
            return 0;
        case LWS_CALLBACK_HTTP:
            // pIn holds the request path.
            return BeginRequest(pWsi, pIn ? static_cast<const char*>(pIn) : "");
        case LWS_CALLBACK_HTTP_WRITEABLE:
            return WriteTransfer(pWsi);
        case LWS_CALLBACK_HTTP_BODY:
            // Nothing here takes a request body; it is read and dropped.
            return 0;
        case LWS_CALLBACK_HTTP_BODY_COMPLETION:
            // The refusal queued for the request goes out once its body has been read.
            lws_callback_on_writable(pWsi);
            return 0;
        case LWS_CALLBACK_ESTABLISHED:
            // No WebSockets on the file server.
            return -1;
        default:
            // Every other reason gets the library's default HTTP handling.
            return lws_callback_http_dummy(pWsi, static_cast<lws_callback_reasons>(reason), nullptr, pIn, length);
        }
    }

    // Answers with a plain-text body such as "404 Not Found\n" (14 bytes) and keeps the connection
    // for further requests; a header block that does not fit returns -1, which ends the
    // connection.
    int CHttpFileServer::AnswerStatus(lws* pWsi, unsigned int uiStatus)
    {
        auto pTransfer = std::make_unique<tTransfer>();
        char szBody[64];
        snprintf(szBody, sizeof(szBody), "%u %s\n", uiStatus, StatusText(uiStatus));
        pTransfer->m_strBody = szBody;
        pTransfer->m_Headers.resize(LWS_PRE + HEADER_SPACE);
        unsigned char* pStart = pTransfer->m_Headers.data() + LWS_PRE;
        unsigned char* p = pStart;
        unsigned char* pEnd = pTransfer->m_Headers.data() + pTransfer->m_Headers.size();
        if (lws_add_http_header_status(pWsi, uiStatus, &p, pEnd) ||
            !AddHeader(pWsi, "content-type:", "text/plain", &p, pEnd) ||
            !AddHeader(pWsi, "content-length:", std::to_string(pTransfer->m_strBody.size()), &p, pEnd) ||
            lws_finalize_http_header(pWsi, &p, pEnd))
            return -1;
        pTransfer->m_uiHeaderLength = static_cast<size_t>(p - pStart);
        m_Transfers[pWsi] = std::move(pTransfer);
        lws_callback_on_writable(pWsi);
        return 0;
    }

    int CHttpFileServer::BeginRequest(lws* pWsi, const char* szPath)
    {
        bool bHead = false;
        // Only GET and HEAD are served; a request with neither URI token gets 405.
        if (lws_hdr_total_length(pWsi, WSI_TOKEN_GET_URI) <= 0) {
            if (lws_hdr_total_length(pWsi, WSI_TOKEN_HEAD_URI) <= 0)
                return AnswerStatus(pWsi, 405);
            bHead = true;
        }

        for (const tFixed& fixed : m_Fixed) {
            if (strcasecmp(fixed.m_strPath.c_str(), szPath) != 0)
                continue;
            auto pTransfer = std::make_unique<tTransfer>();
            // HEAD keeps the full body's content-length but sends no body.
            pTransfer->m_strBody = bHead ? std::string() : fixed.m_strBody;
            // Fixed responses end the connection once sent.
            pTransfer->m_bClose = true;
            pTransfer->m_Headers.resize(LWS_PRE + HEADER_SPACE);
            unsigned char* pStart = pTransfer->m_Headers.data() + LWS_PRE;
            unsigned char* p = pStart;
            unsigned char* pEnd = pTransfer->m_Headers.data() + pTransfer->m_Headers.size();
            if (lws_add_http_header_status(pWsi, 200, &p, pEnd) ||
                !AddHeader(pWsi, "content-type:", fixed.m_strContentType, &p, pEnd) ||
                !AddHeader(pWsi, "content-length:", std::to_string(fixed.m_strBody.size()), &p, pEnd) ||
                !AddHeader(pWsi, "connection:", "close", &p, pEnd) || lws_finalize_http_header(pWsi, &p, pEnd))
                return -1;
            pTransfer->m_uiHeaderLength = static_cast<size_t>(p - pStart);
            m_Transfers[pWsi] = std::move(pTransfer);
            lws_callback_on_writable(pWsi);
            return 0;
        }

        // Resolved per request: the root may be created, replaced or moved while serving.
        char szRoot[PATH_MAX];
        struct stat rootInfo;
        // A missing root, or one that is not a directory, answers 404.
        if (!realpath(m_strRoot.c_str(), szRoot) || stat(szRoot, &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode))
            return AnswerStatus(pWsi, 404);
        std::string resolved;
        // Only a resolved regular file is served; not found answers 404 and every other outcome
        // 403.
        switch (ResolveHttpPath(szRoot, szPath, resolved)) {
        case HTTP_PATH_FILE:
            break;
        case HTTP_PATH_NOT_FOUND:
            return AnswerStatus(pWsi, 404);
        default:
            return AnswerStatus(pWsi, 403);
        }
        auto pTransfer = std::make_unique<tTransfer>();
        tTransfer& transfer = *pTransfer;
        m_Transfers[pWsi] = std::move(pTransfer);
        int iResult = StartFile(pWsi, transfer, resolved, szPath);
        if (iResult != 0)
            return iResult;
        // HEAD keeps the headers StartFile wrote, including the full content-length, but sends no
        // bytes.
        if (bHead) {
            transfer.m_ullRemaining = 0;
            transfer.m_strBody.clear();
        }
        lws_callback_on_writable(pWsi);
        return 0;
    }

    // Chooses the variant (the compressed copy when the client takes gzip and no range is
    // asked), answers conditional and range requests, and writes the header block.
    int CHttpFileServer::StartFile(lws* pWsi, tTransfer& transfer, const std::string& path, const std::string& mimePath)
    {
        // O_NOFOLLOW makes a symbolic link as the last path component fail to open.
        int iFile = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info;
        if (iFile < 0 || fstat(iFile, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (iFile >= 0)
                close(iFile);
            m_Transfers.erase(pWsi);
            return AnswerStatus(pWsi, errno == EACCES ? 403 : 404);
        }
        std::string range = GetHeader(pWsi, WSI_TOKEN_HTTP_RANGE);
        bool bCompressed = false;
        struct stat gzInfo;
        std::string gzPath = path + ".gz";
        // lstat means a linked ".gz" does not count; a copy older than the file is ignored as
        // stale.
        bool bHasCopy = lstat(gzPath.c_str(), &gzInfo) == 0 && S_ISREG(gzInfo.st_mode) &&
                        gzInfo.st_mtime >= info.st_mtime;
        // Ranges are always served from the uncompressed file, so byte offsets refer to it.
        if (bHasCopy && range.empty() && AcceptsGzip(GetHeader(pWsi, WSI_TOKEN_HTTP_ACCEPT_ENCODING))) {
            int iCopy = open(gzPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (iCopy >= 0) {
                close(iFile);
                iFile = iCopy;
                // Only the size comes from the copy; the modification time stays the original
                // file's for the tag and Last-Modified.
                info.st_size = gzInfo.st_size;
                bCompressed = true;
            }
        }
        transfer.m_iFile = iFile;
        uint64_t ullSize = static_cast<uint64_t>(info.st_size);

        // Tag is the size and the modification time in nanoseconds, both hex: 255 bytes at 1 s
        // gives "ff-3b9aca00". The "-gz" suffix keeps the two variants' tags apart.
        char szTag[80];
        snprintf(szTag, sizeof(szTag), "\"%" PRIx64 "-%llx%s\"", ullSize,
            static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(info.st_mtim.tv_nsec),
            bCompressed ? "-gz" : "");
        std::string lastModified = FormatHttpDate(info.st_mtime);

        unsigned int uiStatus = 200;
        std::string ifNoneMatch = GetHeader(pWsi, WSI_TOKEN_HTTP_IF_NONE_MATCH);
        std::string ifModifiedSince = GetHeader(pWsi, WSI_TOKEN_HTTP_IF_MODIFIED_SINCE);
        time_t since;
        // If-None-Match takes precedence over If-Modified-Since; the tag found anywhere in it, or
        // "*", gives 304.
        if (!ifNoneMatch.empty()) {
            if (ifNoneMatch.find(szTag) != std::string::npos || ifNoneMatch == "*")
                uiStatus = 304;
        } else if (!ifModifiedSince.empty() && ParseHttpDate(ifModifiedSince, since) && info.st_mtime <= since) {
            uiStatus = 304;
        }

        // Defaults to the whole file; an empty file gets a remaining count of zero below.
        uint64_t ullFirst = 0, ullLast = ullSize ? ullSize - 1 : 0;
        // A 304 outranks a range; a range that ParseRange does not recognise serves the whole
        // file.
        if (uiStatus == 200 && !range.empty()) {
            switch (ParseRange(range, ullSize, ullFirst, ullLast)) {
            case RANGE_PARTIAL:
                uiStatus = 206;
                break;
            case RANGE_UNSATISFIABLE:
                uiStatus = 416;
                break;
            case RANGE_NONE:
                break;
            }
        }

        transfer.m_Headers.resize(LWS_PRE + HEADER_SPACE);
        unsigned char* pStart = transfer.m_Headers.data() + LWS_PRE;
        unsigned char* p = pStart;
        unsigned char* pEnd = transfer.m_Headers.data() + transfer.m_Headers.size();
        bool bOk = lws_add_http_header_status(pWsi, uiStatus, &p, pEnd) == 0 &&
                   AddHeader(pWsi, "etag:", szTag, &p, pEnd) &&
                   AddHeader(pWsi, "last-modified:", lastModified, &p, pEnd) &&
                   AddHeader(pWsi, "accept-ranges:", "bytes", &p, pEnd);
        // Sent whenever a compressed copy exists, even if this response did not use it, so caches
        // keep the variants apart.
        if (bOk && bHasCopy)
            bOk = AddHeader(pWsi, "vary:", "Accept-Encoding", &p, pEnd);
        char szRange[96];
        // A 304 carries no body and no content length.
        if (uiStatus == 304) {
            transfer.m_ullRemaining = 0;
        } else if (uiStatus == 416) {
            snprintf(szRange, sizeof(szRange), "bytes */%" PRIu64, ullSize);
            transfer.m_ullRemaining = 0;
            bOk = bOk && AddHeader(pWsi, "content-range:", szRange, &p, pEnd) &&
                  AddHeader(pWsi, "content-length:", "0", &p, pEnd);
        } else {
            transfer.m_ullOffset = ullFirst;
            // For first 100 and last 199 of a 1000-byte file, 100 bytes go from offset 100 with
            // "bytes 100-199/1000".
            transfer.m_ullRemaining = ullSize ? ullLast - ullFirst + 1 : 0;
            bOk = bOk && AddHeader(pWsi, "content-type:", GetMimeType(mimePath), &p, pEnd) &&
                  AddHeader(pWsi, "content-length:", std::to_string(transfer.m_ullRemaining), &p, pEnd);
            if (bOk && bCompressed)
                bOk = AddHeader(pWsi, "content-encoding:", "gzip", &p, pEnd);
            if (bOk && uiStatus == 206) {
                snprintf(szRange, sizeof(szRange), "bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64, ullFirst, ullLast, ullSize);
                bOk = AddHeader(pWsi, "content-range:", szRange, &p, pEnd);
            }
        }
        if (!bOk || lws_finalize_http_header(pWsi, &p, pEnd))
            return -1;
        transfer.m_uiHeaderLength = static_cast<size_t>(p - pStart);
        return 0;
    }

    int CHttpFileServer::WriteTransfer(lws* pWsi)
    {
        auto it = m_Transfers.find(pWsi);
        if (it == m_Transfers.end())
            return 0;
        tTransfer& transfer = *it->second;
        if (!transfer.m_bHeadersSent) {
            if (lws_write(pWsi, transfer.m_Headers.data() + LWS_PRE, transfer.m_uiHeaderLength,
                    LWS_WRITE_HTTP_HEADERS) < static_cast<int>(transfer.m_uiHeaderLength))
                return -1;
            transfer.m_bHeadersSent = true;
            // The header block is freed once written; only body bytes are left to send.
            transfer.m_Headers = std::vector<uint8_t>();
        }
        // Stops early when libwebsockets reports the socket choked; the rest goes on a later
        // writable callback.
        for (int i = 0; i < CHUNKS_PER_WRITE && !lws_send_pipe_choked(pWsi); ++i) {
            size_t uiCount;
            if (!transfer.m_strBody.empty()) {
                uiCount = transfer.m_strBody.size();
                memcpy(m_Buffer.data() + LWS_PRE, transfer.m_strBody.data(), uiCount);
                transfer.m_strBody.clear();
            } else if (transfer.m_ullRemaining > 0) {
                uiCount = transfer.m_ullRemaining < CHUNK_SIZE ? static_cast<size_t>(transfer.m_ullRemaining) : CHUNK_SIZE;
                // pread reads at the transfer's offset without moving the descriptor's position.
                ssize_t iRead = pread(transfer.m_iFile, m_Buffer.data() + LWS_PRE, uiCount,
                    static_cast<off_t>(transfer.m_ullOffset));
                // A file that shrank under us cannot keep the announced length: end the connection.
                if (iRead <= 0)
                    return -1;
                uiCount = static_cast<size_t>(iRead);
                transfer.m_ullOffset += uiCount;
                transfer.m_ullRemaining -= uiCount;
            } else {
                break;
            }
            if (lws_write(pWsi, m_Buffer.data() + LWS_PRE, uiCount, LWS_WRITE_HTTP) < static_cast<int>(uiCount))
                return -1;
            // Each write renews the content timeout, so a slow download that keeps moving is not
            // cut off.
            lws_set_timeout(pWsi, PENDING_TIMEOUT_HTTP_CONTENT, static_cast<int>(m_Limits.m_uiTimeoutSeconds));
        }
        if (!transfer.m_strBody.empty() || transfer.m_ullRemaining > 0) {
            lws_callback_on_writable(pWsi);
            return 0;
        }
        bool bClose = transfer.m_bClose;
        m_Transfers.erase(it);
        // Returning -1 closes the connection.
        if (bClose)
            return -1;
        lws_set_timeout(pWsi, NO_PENDING_TIMEOUT, 0);
        // A nonzero result from lws_http_transaction_completed means the connection must close;
        // otherwise it waits for the next request.
        return lws_http_transaction_completed(pWsi) ? -1 : 0;
    }
}
