// HTTP and HTTPS requests made by scripts (httpGet): libcurl's multi interface, driven without
// waiting once per main-loop pass. Each request holds one of a fixed number of slots.
#pragma once

#include <Engine/Function.h>
#include <Engine/RefCounted.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef void CURLM;
typedef void CURL;

namespace Torvane3D
{
    class CResource;
    class CScripting;
}

class CHTTPMgr;

class CHTTPRequest
{
public:
    virtual ~CHTTPRequest();
    // The bytes taken; anything but size aborts the transfer.
    virtual size_t Write(const char* pData, size_t size) = 0;
    // Once, when the transfer has ended: libcurl's result and the last HTTP status (0: none).
    virtual void OnCompleted(int iResult, long lResponseCode) = 0;

private:
    friend class CHTTPMgr;
    CHTTPMgr* m_pManager = nullptr;
    CURL* m_pEasy = nullptr;
    size_t m_uiSlot = 0;
    std::string m_strPostData;
};

// A script's request: its data handler sees each chunk, its completion handler the end.
class CHTTPRequestScript : public CHTTPRequest
{
public:
    CHTTPRequestScript(Torvane3D::CFunction* pData, Torvane3D::CFunction* pCompleted, Torvane3D::CResource* pResource);
    size_t Write(const char* pData, size_t size) override;
    void OnCompleted(int iResult, long lResponseCode) override;

private:
    Torvane3D::Strong<Torvane3D::CFunction> m_pDataHandler;
    Torvane3D::Strong<Torvane3D::CFunction> m_pCompletionHandler;
    // A request outlives a stopped resource; a destroyed one hears nothing more.
    Torvane3D::Weak<Torvane3D::CResource> m_pResource;
    bool m_bHadResource = false;
};

class CHTTPMgr
{
public:
    static constexpr size_t CAPACITY = 1024;
    static constexpr long CONNECT_TIMEOUT_SECONDS = 30;
    // A transfer slower than 1 byte a second for this long is abandoned.
    static constexpr long LOW_SPEED_SECONDS = 60;
    static constexpr long MAX_REDIRECTS = 10;

    CHTTPMgr();
    // Pending requests are destroyed without calling their handlers.
    ~CHTTPMgr();
    CHTTPMgr(const CHTTPMgr&) = delete;
    CHTTPMgr& operator=(const CHTTPMgr&) = delete;

    void SetUserAgent(const std::string& userAgent) { m_strUserAgent = userAgent; }
    // Off only for test networks with certificates nobody can verify (`httpverifypeer`).
    void SetVerifyPeer(bool bVerify) { m_bVerifyPeer = bVerify; }

    // Takes the request into the lowest free slot and starts it: a GET, or a POST of the data
    // when it is not empty. False (the request destroyed) when every slot is in use.
    bool AddRequest(std::unique_ptr<CHTTPRequest> pRequest, const std::string& url, const std::string& postData);
    // Drives the transfers without waiting and completes the finished ones.
    void Process();

    size_t GetActiveCount() const { return m_uiActiveCount; }
    bool HasMultiHandle() const { return m_pMulti != nullptr; }

    // httpGet.
    static void RegisterFunctions(Torvane3D::CScripting* pScripting, CHTTPMgr* pManager);

private:
    friend class CHTTPRequest;
    bool StartTransfer(CHTTPRequest* pRequest, const std::string& url);
    void Complete(CURL* pEasy, int iResult);
    void FreeSlot(size_t uiSlot);
    void AddQueued();

    CURLM* m_pMulti = nullptr;
    std::string m_strUserAgent = "OsprelServer";
    bool m_bVerifyPeer = true;
    size_t m_uiActiveCount = 0;
    std::vector<std::unique_ptr<CHTTPRequest>> m_Requests;
    // Requests made while libcurl is driving its transfers: added once it has returned.
    struct tQueued
    {
        CHTTPRequest* m_pRequest;
        std::string m_strURL;
    };
    std::vector<tQueued> m_Queued;
    bool m_bDriving = false;
};
