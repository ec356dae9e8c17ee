/*
 * Runs scripts' HTTP requests on libcurl's multi interface. AddRequest puts each request in the
 * lowest empty slot of a fixed table and starts its transfer, or queues it when called while
 * Process is driving transfers. Process performs without waiting and hands each finished transfer
 * to Complete, which calls OnCompleted and then frees the slot; the queued requests start
 * afterwards. The multi handle is created by the first request and freed by the first Process that
 * finds none active.
 */
#include "HTTPMgr.h"

#include <Engine/Arguments.h>
#include <Engine/NativeState.h>
#include <Engine/Reflection.h>
#include <Engine/Scripting.h>
#include <Scripting/Resource.h>
#include <Scripting/ScriptCall.h>

#include <curl/curl.h>

#include <cstring>

using namespace Torvane3D;

CHTTPRequest::~CHTTPRequest()
{
    if (m_pEasy) {
        if (m_pManager && m_pManager->HasMultiHandle())
            curl_multi_remove_handle(m_pManager->m_pMulti, m_pEasy);
        curl_easy_cleanup(m_pEasy);
    }
}

// m_bHadResource tells a destroyed resource, where the weak pointer reads null, from a request
// made without one, whose handlers keep being called.
CHTTPRequestScript::CHTTPRequestScript(CFunction* pData, CFunction* pCompleted, CResource* pResource)
    : m_pDataHandler(pData), m_pCompletionHandler(pCompleted), m_pResource(pResource),
      m_bHadResource(pResource != nullptr)
{
}

size_t CHTTPRequestScript::Write(const char* pData, size_t size)
{
    // With the resource gone, the chunk is still claimed in full, so the transfer runs on unheard.
    if (m_bHadResource && !m_pResource)
        return size;
    CArgumentArray args;
    args.AddBytes(pData, size);
    CReturnValue result;
    // A failed script call returns 0, which aborts the transfer.
    if (!CallScriptFunction(m_pDataHandler, &args, m_pResource, "HTTP data handler", "httpGet", &result))
        return 0;
    CArgument* pReturn = result.GetReturnArgument();
    if (!pReturn || !pReturn->IsNumber())
        return size;
    double dTaken;
    pReturn->ToNumber(dTaken);
    // A number takes the chunk only when it equals its size: for a 1024-byte chunk, 1024 continues
    // and 512 ends the transfer; a non-number takes it all.
    return dTaken == static_cast<double>(size) ? size : 0;
}

void CHTTPRequestScript::OnCompleted(int iResult, long lResponseCode)
{
    if (m_bHadResource && !m_pResource)
        return;
    CArgumentArray args;
    args.AddNumber(static_cast<int32_t>(iResult));
    args.AddNumber(static_cast<int32_t>(lResponseCode));
    CallScriptFunction(m_pCompletionHandler, &args, m_pResource, "HTTP completion handler", "httpGet");
}

// A null entry marks a free slot; m_uiActiveCount counts the others.
CHTTPMgr::CHTTPMgr() : m_Requests(CAPACITY) {}

CHTTPMgr::~CHTTPMgr()
{
    // Requests are destroyed while m_pMulti still exists, so each destructor can remove its handle
    // before the multi handle is freed.
    m_Queued.clear();
    for (auto& pRequest : m_Requests)
        pRequest.reset();
    m_uiActiveCount = 0;
    if (m_pMulti)
        curl_multi_cleanup(m_pMulti);
    m_pMulti = nullptr;
}

static size_t WriteCallback(char* pData, size_t size, size_t count, void* pUser)
{
    // Anything but the whole chunk ends the transfer; libcurl's pause value is never passed on.
    size_t total = size * count;
    return static_cast<CHTTPRequest*>(pUser)->Write(pData, total) == total ? total : 0;
}

bool CHTTPMgr::AddRequest(std::unique_ptr<CHTTPRequest> pRequest, const std::string& url, const std::string& postData)
{
    if (!pRequest || m_uiActiveCount >= CAPACITY)
        return false;
    size_t uiSlot = 0;
    // Cannot run off the end: fewer than CAPACITY active requests leaves an empty slot.
    while (m_Requests[uiSlot])
        ++uiSlot;
    CHTTPRequest* pPlain = pRequest.get();
    pPlain->m_pManager = this;
    pPlain->m_uiSlot = uiSlot;
    // Kept in the request because CURLOPT_POSTFIELDS points at the data without copying it.
    pPlain->m_strPostData = postData;
    m_Requests[uiSlot] = std::move(pRequest);
    ++m_uiActiveCount;
    if (!m_pMulti)
        m_pMulti = curl_multi_init();
    // Script handlers run while Process drives libcurl and may call httpGet; such requests wait in
    // m_Queued and report true, a later start failure arriving through OnCompleted.
    if (m_bDriving) {
        m_Queued.push_back(tQueued{pPlain, url});
        return true;
    }
    // A failed immediate start destroys the request without calling its handlers.
    if (!StartTransfer(pPlain, url)) {
        FreeSlot(uiSlot);
        return false;
    }
    return true;
}

bool CHTTPMgr::StartTransfer(CHTTPRequest* pRequest, const std::string& url)
{
    CURL* pEasy = m_pMulti ? curl_easy_init() : nullptr;
    if (!pEasy)
        return false;
    pRequest->m_pEasy = pEasy;
    curl_easy_setopt(pEasy, CURLOPT_URL, url.c_str());
    if (!pRequest->m_strPostData.empty()) {
        // The length goes with the body: zero bytes in it are data.
        curl_easy_setopt(pEasy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(pRequest->m_strPostData.size()));
        curl_easy_setopt(pEasy, CURLOPT_POSTFIELDS, pRequest->m_strPostData.data());
    }
    curl_easy_setopt(pEasy, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(pEasy, CURLOPT_WRITEDATA, pRequest);
    curl_easy_setopt(pEasy, CURLOPT_USERAGENT, m_strUserAgent.c_str());
    curl_easy_setopt(pEasy, CURLOPT_SSL_VERIFYPEER, m_bVerifyPeer ? 1L : 0L);
    curl_easy_setopt(pEasy, CURLOPT_SSL_VERIFYHOST, m_bVerifyPeer ? 2L : 0L);
    curl_easy_setopt(pEasy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(pEasy, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(pEasy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(pEasy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(pEasy, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
    curl_easy_setopt(pEasy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(pEasy, CURLOPT_LOW_SPEED_TIME, LOW_SPEED_SECONDS);
    curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L);
    // Lets Complete find the request from the finished easy handle.
    curl_easy_setopt(pEasy, CURLOPT_PRIVATE, pRequest);
    if (curl_multi_add_handle(m_pMulti, pEasy) != CURLM_OK) {
        curl_easy_cleanup(pEasy);
        // Cleared so the request's destructor does not touch the freed handle.
        pRequest->m_pEasy = nullptr;
        return false;
    }
    return true;
}

void CHTTPMgr::FreeSlot(size_t uiSlot)
{
    if (uiSlot >= CAPACITY || !m_Requests[uiSlot])
        return;
    // The slot is emptied and the count lowered before the request's destructor runs.
    std::unique_ptr<CHTTPRequest> pRequest = std::move(m_Requests[uiSlot]);
    --m_uiActiveCount;
    pRequest.reset();
}

void CHTTPMgr::Complete(CURL* pEasy, int iResult)
{
    CHTTPRequest* pRequest = nullptr;
    curl_easy_getinfo(pEasy, CURLINFO_PRIVATE, &pRequest);
    long lResponseCode = 0;
    curl_easy_getinfo(pEasy, CURLINFO_RESPONSE_CODE, &lResponseCode);
    curl_multi_remove_handle(m_pMulti, pEasy);
    curl_easy_cleanup(pEasy);
    if (!pRequest)
        return;
    // Cleared so the destructor run by FreeSlot frees nothing twice; the handler runs while the
    // request still exists.
    pRequest->m_pEasy = nullptr;
    pRequest->OnCompleted(iResult, lResponseCode);
    FreeSlot(pRequest->m_uiSlot);
}

void CHTTPMgr::AddQueued()
{
    std::vector<tQueued> queued;
    queued.swap(m_Queued);
    for (tQueued& item : queued) {
        // A request that cannot start still completes once, with libcurl's failure.
        if (!StartTransfer(item.m_pRequest, item.m_strURL)) {
            item.m_pRequest->OnCompleted(CURLE_FAILED_INIT, 0);
            FreeSlot(item.m_pRequest->m_uiSlot);
        }
    }
}

void CHTTPMgr::Process()
{
    if (!m_pMulti)
        return;
    // With no request left the multi handle is freed here and recreated by the next AddRequest.
    if (m_uiActiveCount == 0) {
        curl_multi_cleanup(m_pMulti);
        m_pMulti = nullptr;
        return;
    }
    int iRunning = 0;
    // Set across both steps because Write runs inside the perform call and OnCompleted inside
    // Complete.
    m_bDriving = true;
    curl_multi_perform(m_pMulti, &iRunning);
    for (;;) {
        int iQueued = 0;
        CURLMsg* pMessage = curl_multi_info_read(m_pMulti, &iQueued);
        if (!pMessage)
            break;
        if (pMessage->msg == CURLMSG_DONE)
            Complete(pMessage->easy_handle, pMessage->data.result);
    }
    m_bDriving = false;
    // Runs after m_bDriving is cleared, so requests made by failure handlers start at once.
    AddQueued();
}

namespace
{
    bool FunctionHttpGet(CNativeState* pState, int, void* pUser)
    {
        size_t urlLength = 0;
        size_t postLength = 0;
        const char* szURL = pState->CheckString(0, &urlLength);
        // Each argument is checked only after the previous one succeeded; the first failure
        // returns false.
        const char* szPost = szURL ? pState->CheckString(1, &postLength) : nullptr;
        CFunction* pData = szPost ? pState->CheckFunction(2) : nullptr;
        CFunction* pCompleted = pData ? pState->CheckFunction(3) : nullptr;
        if (!pCompleted)
            return false;
        // libcurl takes the URL as a C string, so a URL of length 3 whose strlen is 1 is refused.
        if (strlen(szURL) != urlLength) {
            SetError("The URL holds a zero byte");
            return false;
        }
        auto pRequest = std::make_unique<CHTTPRequestScript>(pData, pCompleted, pState->m_pResource);
        bool bQueued = static_cast<CHTTPMgr*>(pUser)->AddRequest(std::move(pRequest), std::string(szURL, urlLength),
            std::string(szPost, postLength));
        // False when every slot is in use or the transfer could not start.
        pState->m_RVal.AddBoolean(bQueued);
        return true;
    }
}

void CHTTPMgr::RegisterFunctions(CScripting* pScripting, CHTTPMgr* pManager)
{
    pScripting->GetGlobal()->RegisterFunction("httpGet", "sscc", FunctionHttpGet, pManager);
}
