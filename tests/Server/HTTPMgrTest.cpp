// Script HTTP requests against servers the test runs on loopback: a small HTTP server that
// echoes what it received, and openssl's test server with a self-signed certificate.
#include "HTTPMgr.h"
#include "ServerProcess.h"

#include <Engine/Context.h>
#include <Engine/Scripting.h>
#include <Engine/Stream.h>
#include <LuaScripting/LuaScripting.h>
#include <Engine/NativeState.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace Torvane3D;
using namespace std::chrono_literals;

namespace
{
    // Answers /hello, /echo (method, content type, user agent and body, '|' between them),
    // /redirect (to /hello) on loopback, one request per connection.
    class CLocalHttpServer
    {
    public:
        // Binds to port 0 on loopback, so the system picks a free port, which getsockname reads
        // back. The thread starts last, after m_iListen and m_usPort are set.
        CLocalHttpServer()
        {
            m_iListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(m_iListen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            listen(m_iListen, 64);
            socklen_t length = sizeof(address);
            getsockname(m_iListen, reinterpret_cast<sockaddr*>(&address), &length);
            m_usPort = ntohs(address.sin_port);
            m_Thread = std::thread([this] { Run(); });
        }
        // Run checks m_bStop between polls of 20 ms, so join waits at most about one poll plus the
        // request being served. The listening socket is closed only after the thread has stopped
        // using it.
        ~CLocalHttpServer()
        {
            m_bStop = true;
            m_Thread.join();
            close(m_iListen);
        }
        std::string Url(const std::string& path) const
        {
            return "http://127.0.0.1:" + std::to_string(m_usPort) + path;
        }

    private:
        // Polling with a timeout keeps the loop from blocking in accept, so the stop flag is still
        // seen. Connections are served one at a time on this thread.
        void Run()
        {
            while (!m_bStop) {
                pollfd fd = {m_iListen, POLLIN, 0};
                if (poll(&fd, 1, 20) <= 0)
                    continue;
                int iClient = accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (iClient >= 0) {
                    Serve(iClient);
                    close(iClient);
                }
            }
        }
        // Matches only a header preceded by CRLF, so the request line is never taken for a header.
        // The 4 skips the CRLF before the name and the ": " after it. For "\r\nUser-Agent: X\r\n",
        // at lands on X. A missing header gives "".
        static std::string Header(const std::string& head, const std::string& name)
        {
            size_t at = head.find("\r\n" + name + ": ");
            if (at == std::string::npos)
                return "";
            at += name.size() + 4;
            return head.substr(at, head.find("\r\n", at) - at);
        }
        void Serve(int iClient)
        {
            std::string data;
            char buffer[4096];
            size_t end;
            while ((end = data.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = recv(iClient, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    return;
                data.append(buffer, static_cast<size_t>(n));
            }
            // The head keeps the CRLF that ends the last header line, so Header can find where
            // that value ends.
            std::string head = data.substr(0, end + 2);
            // atol of "" gives 0, so a request without Content-Length is read with no body.
            size_t bodyLength = static_cast<size_t>(atol(Header(head, "Content-Length").c_str()));
            // Keeps reading until all bodyLength bytes after the blank line have arrived.
            while (data.size() < end + 4 + bodyLength) {
                ssize_t n = recv(iClient, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    return;
                data.append(buffer, static_cast<size_t>(n));
            }
            // The method runs up to the first space and the path up to the second. For "GET /echo
            // HTTP/1.1", method is "GET" and path is "/echo".
            std::string method = head.substr(0, head.find(' '));
            std::string path = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
            std::string answer;
            if (path == "/redirect")
                answer = "HTTP/1.1 302 Found\r\nLocation: /hello\r\nContent-Length: 0\r\n\r\n";
            else {
                // Empty fields leave bars next to each other: a GET with no content type and no
                // body echoes "GET||TestAgent/1.0 (x)|".
                std::string body = path == "/echo"
                    ? method + "|" + Header(head, "Content-Type") + "|" + Header(head, "User-Agent") + "|" +
                        data.substr(end + 4, bodyLength)
                    : "hello world";
                answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body;
            }
            // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
            // process.
            send(iClient, answer.data(), answer.size(), MSG_NOSIGNAL);
        }

        int m_iListen = -1;
        uint16_t m_usPort = 0;
        std::atomic<bool> m_bStop{false};
        std::thread m_Thread;
    };

    // Records what a request receives; its Write answer can be changed.
    class CRecordingRequest : public CHTTPRequest
    {
    public:
        // m_iResult and m_lCode stay -1 until OnCompleted runs, so a completion that never arrived
        // can be told apart.
        struct tRecord
        {
            std::string m_strBody;
            bool m_bCompleted = false;
            int m_iResult = -1;
            long m_lCode = -1;
        };
        explicit CRecordingRequest(tRecord& record, std::function<size_t(size_t)> answer = nullptr)
            : m_Record(record), m_Answer(std::move(answer))
        {
        }
        // The chunk is appended before m_Answer is asked, so even a chunk that is refused is
        // recorded. Returning a count other than size is how a test makes the transfer fail.
        size_t Write(const char* pData, size_t size) override
        {
            m_Record.m_strBody.append(pData, size);
            return m_Answer ? m_Answer(size) : size;
        }
        void OnCompleted(int iResult, long lCode) override
        {
            m_Record.m_bCompleted = true;
            m_Record.m_iResult = iResult;
            m_Record.m_lCode = lCode;
        }

    private:
        // Refers to a record owned by the caller, which must outlive this request.
        tRecord& m_Record;
        std::function<size_t(size_t)> m_Answer;
    };

    class HTTPMgrTest : public ::testing::Test
    {
    protected:
        // Every request in the fixture carries this user agent, which /echo sends back.
        HTTPMgrTest() { m_Manager.SetUserAgent("TestAgent/1.0 (x)"); }

        // Queues one request, pumps the manager until it completes, and returns a copy of the
        // record. The record lives on this frame, which stays valid because Drive returns only
        // after completion or its timeout.
        CRecordingRequest::tRecord Fetch(const std::string& url, const std::string& post = "",
            std::function<size_t(size_t)> answer = nullptr)
        {
            CRecordingRequest::tRecord record;
            EXPECT_TRUE(m_Manager.AddRequest(std::make_unique<CRecordingRequest>(record, answer), url, post));
            Drive([&] { return record.m_bCompleted; });
            return record;
        }
        // Calls Process every 2 ms until done or 60 s have passed. The final EXPECT turns a
        // timeout into a test failure instead of a hang.
        void Drive(const std::function<bool()>& done)
        {
            auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!done() && std::chrono::steady_clock::now() < deadline) {
                m_Manager.Process();
                std::this_thread::sleep_for(2ms);
            }
            EXPECT_TRUE(done());
        }

        // Members are destroyed in reverse order, so m_Manager goes before m_Http and the server
        // still runs while the manager shuts down.
        CLocalHttpServer m_Http;
        CHTTPMgr m_Manager;
    };
}

TEST_F(HTTPMgrTest, GetPostAndRedirect)
{
    auto get = Fetch(m_Http.Url("/echo"));
    EXPECT_EQ(get.m_iResult, CURLE_OK);
    EXPECT_EQ(get.m_lCode, 200);
    EXPECT_EQ(get.m_strBody, "GET||TestAgent/1.0 (x)|");

    // The body goes with its length: a zero byte in it is data.
    auto post = Fetch(m_Http.Url("/echo"), std::string("a=1\0b", 5));
    // The length 62 is 5 for "POST|", 33 for the content type, 1 for the bar, 17 for the agent, 1
    // for the bar and 5 for the body. The explicit length is needed because a plain literal would
    // stop at the zero byte.
    EXPECT_EQ(post.m_strBody, std::string("POST|application/x-www-form-urlencoded|TestAgent/1.0 (x)|a=1\0b", 62));

    // The redirect is followed to /hello, so the final code is 200 and the body is /hello's.
    auto redirected = Fetch(m_Http.Url("/redirect"));
    EXPECT_EQ(redirected.m_iResult, CURLE_OK);
    EXPECT_EQ(redirected.m_lCode, 200);
    EXPECT_EQ(redirected.m_strBody, "hello world");
    // The multi handle lives only while requests are pending.
    m_Manager.Process();
    EXPECT_FALSE(m_Manager.HasMultiHandle());
}

TEST_F(HTTPMgrTest, FailuresReachTheCompletionAsLibcurlCodes)
{
    // Taking less than the chunk (or libcurl's pause value) aborts; it never pauses.
    for (size_t taken : {size_t(0), size_t(CURL_WRITEFUNC_PAUSE)}) {
        // The lambda returns 0 or the pause value, and neither equals the chunk length.
        auto aborted = Fetch(m_Http.Url("/hello"), "", [&](size_t) { return taken == 0 ? 0 : taken; });
        EXPECT_EQ(aborted.m_iResult, CURLE_WRITE_ERROR) << taken;
    }
    // FindFreePort gives a port where nothing listens. Without any HTTP reply, the code stays 0.
    auto refused = Fetch("http://127.0.0.1:" + std::to_string(TestSupport::FindFreePort()) + "/");
    EXPECT_EQ(refused.m_iResult, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(refused.m_lCode, 0);
    // A label longer than 63 bytes cannot be put in a DNS query: the resolver fails without
    // sending anything off the machine.
    auto unresolvable = Fetch("http://" + std::string(70, 'a') + ".invalid/");
    EXPECT_EQ(unresolvable.m_iResult, CURLE_COULDNT_RESOLVE_HOST);
    auto file = Fetch("file:///etc/hostname");
    EXPECT_EQ(file.m_iResult, CURLE_UNSUPPORTED_PROTOCOL);
}

TEST_F(HTTPMgrTest, SlotsRunOutAndAreReused)
{
    // There is one record more than CAPACITY. The last record is used only for the request that
    // must be refused.
    std::vector<CRecordingRequest::tRecord> records(CHTTPMgr::CAPACITY + 1);
    // Every request goes to a port with no listener, so all of them end without a server.
    std::string url = "http://127.0.0.1:" + std::to_string(TestSupport::FindFreePort()) + "/";
    for (size_t i = 0; i < CHTTPMgr::CAPACITY; ++i)
        ASSERT_TRUE(m_Manager.AddRequest(std::make_unique<CRecordingRequest>(records[i]), url, ""));
    // With every slot busy, AddRequest refuses the next request, and that request's record never
    // completes.
    EXPECT_FALSE(m_Manager.AddRequest(std::make_unique<CRecordingRequest>(records.back()), url, ""));
    Drive([&] { return m_Manager.GetActiveCount() == 0; });
    EXPECT_TRUE(records[0].m_bCompleted);
    EXPECT_FALSE(records.back().m_bCompleted);
    // Once all transfers have ended, a new request gets a slot again.
    auto again = Fetch(m_Http.Url("/hello"));
    EXPECT_EQ(again.m_strBody, "hello world");
}

// A request made while libcurl drives the transfers is queued and then runs; shutting down
// with requests pending calls no handler.
TEST_F(HTTPMgrTest, RequestFromInsideATransferRunsAndShutdownCallsNothing)
{
    // inner is queued from inside the outer transfer's Write. It is queued only on the first
    // chunk, while inner's body is still empty.
    CRecordingRequest::tRecord inner;
    auto outer = Fetch(m_Http.Url("/hello"), "", [&](size_t size) {
        if (!inner.m_bCompleted && inner.m_strBody.empty())
            m_Manager.AddRequest(std::make_unique<CRecordingRequest>(inner), m_Http.Url("/echo"), "");
        return size;
    });
    EXPECT_EQ(outer.m_iResult, CURLE_OK);
    // The inner transfer runs after being queued; the manager is pumped until it completes.
    Drive([&] { return inner.m_bCompleted; });
    EXPECT_EQ(inner.m_strBody, "GET||TestAgent/1.0 (x)|");

    CRecordingRequest::tRecord pending;
    {
        // This manager is destroyed with its request still pending. The record stays incomplete,
        // which shows that no completion ran.
        CHTTPMgr manager;
        manager.AddRequest(std::make_unique<CRecordingRequest>(pending), m_Http.Url("/hello"), "");
    }
    EXPECT_FALSE(pending.m_bCompleted);
}

// A self-signed certificate is refused unless peer verification was switched off.
TEST_F(HTTPMgrTest, SelfSignedCertificateIsRefusedByDefault)
{
    // The key and certificate are written to a temporary directory. The test is skipped when
    // openssl cannot produce them.
    TestSupport::CTempDir dir;
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
        dir.File("key.pem") + "' -out '" + dir.File("cert.pem") + "' >/dev/null 2>&1";
    if (system(command.c_str()) != 0)
        GTEST_SKIP() << "openssl cannot make a certificate";
    uint16_t usPort = TestSupport::FindFreePort();
    // The child sends its stdio to /dev/null and replaces itself with openssl s_server. _exit(127)
    // runs only if exec fails, and it skips the test framework's teardown in the child.
    pid_t pid = fork();
    if (pid == 0) {
        int iNull = open("/dev/null", O_RDWR);
        dup2(iNull, 0);
        dup2(iNull, 1);
        dup2(iNull, 2);
        std::string accept = "127.0.0.1:" + std::to_string(usPort);
        execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", dir.File("cert.pem").c_str(),
            "-key", dir.File("key.pem").c_str(), "-www", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string url = "https://127.0.0.1:" + std::to_string(usPort) + "/";
    // The test server needs a moment to listen.
    CRecordingRequest::tRecord refused;
    // Retries while the connection is refused, up to 100 times with 100 ms between tries.
    for (int i = 0; i < 100; ++i) {
        refused = Fetch(url);
        if (refused.m_iResult != CURLE_COULDNT_CONNECT)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(refused.m_iResult, CURLE_PEER_FAILED_VERIFICATION);
    // With peer verification off, the same server answers 200.
    m_Manager.SetVerifyPeer(false);
    auto fetched = Fetch(url);
    EXPECT_EQ(fetched.m_iResult, CURLE_OK);
    EXPECT_EQ(fetched.m_lCode, 200);
    // Stops the openssl child and reaps it.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// httpGet from a Lua script: the handlers receive the bytes and the codes.
TEST_F(HTTPMgrTest, HttpGetFromLua)
{
    SetConsoleLogging(false);
    CScripting scripting;
    CHTTPMgr::RegisterFunctions(&scripting, &m_Manager);
    // Static because the lambda passed to RegisterFunction captures nothing.
    static std::vector<std::string> s_Reports;
    s_Reports.clear();
    scripting.GetGlobal()->RegisterFunction("report", "s", [](CNativeState* pState, int, void*) {
        size_t length = 0;
        // Reading with a length copies every byte of the Lua string, including any zero bytes.
        const char* sz = pState->CheckString(0, &length);
        s_Reports.emplace_back(sz, length);
        return true;
    }, nullptr);
    {
        // lua lives in this block so it is torn down before scripting.
        CLuaScripting lua(&scripting);
        scripting.AddVM(CScripting::GetVMKey("Lua"), &lua);
        CScriptEnvironment* pEnvironment = lua.CreateEnvironment("http");
        ASSERT_TRUE(pEnvironment);
        // The first httpGet posts x=1 to /echo, collects the chunks, and reports body#result#code.
        // The second aborts by returning 0 from its data handler. The third passes a number as the
        // URL inside pcall, so only "false" is reported.
        std::string source = "local body = ''\n"
            "assert(httpGet('" + m_Http.Url("/echo") + "', 'x=1', function(d) body = body .. d end,"
            " function(r, c) report(body .. '#' .. r .. '#' .. c) end))\n"
            "httpGet('" + m_Http.Url("/hello") + "', '', function(d) return 0 end,"
            " function(r, c) report('abort#' .. r) end)\n"
            "report(tostring(pcall(httpGet, 1, '', print, print)))\n";
        auto pStream = MakeStrong<CMemoryStream>(static_cast<const void*>(source.data()), source.size());
        ASSERT_TRUE(pEnvironment->DoFile(pStream, "http.lua"));
        // The pcall report is made while the script runs; the two transfer reports arrive through
        // Process.
        Drive([&] { return s_Reports.size() >= 3; });
        ASSERT_EQ(s_Reports.size(), 3u);
        // The two transfers may end in either order.
        std::sort(s_Reports.begin(), s_Reports.end());
        EXPECT_EQ(s_Reports[0], "POST|application/x-www-form-urlencoded|TestAgent/1.0 (x)|x=1#0#200");
        // 23 is CURLE_WRITE_ERROR; the first report's 0 is CURLE_OK.
        EXPECT_EQ(s_Reports[1], "abort#23");
        EXPECT_EQ(s_Reports[2], "false");
        // The environment is destroyed and the VMs are removed before lua leaves scope.
        pEnvironment->Destroy();
        scripting.RemoveVMs();
    }
    SetConsoleLogging(true);
}
