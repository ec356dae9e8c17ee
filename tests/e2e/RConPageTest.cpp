// The remote console's web page in a real headless Chromium, driven over its DevTools pipe:
// the page logs in, runs lines and shows the replies colour-coded by type.
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace
{
    // Chromium with --remote-debugging-pipe: commands go to its fd 3, answers come from its
    // fd 4, each a JSON text ended by a zero byte.
    class CChromium
    {
    public:
        // If a pipe cannot be made, the object stays with descriptors -1 and no child, so Call
        // reports it as gone.
        explicit CChromium(const std::string& profile)
        {
            int toBrowser[2];
            int fromBrowser[2];
            if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0)
                return;
            m_Pid = fork();
            if (m_Pid == 0) {
                // Moved out of the way first: a pipe may already sit on fd 3 or 4.
                int iIn = fcntl(toBrowser[0], F_DUPFD, 10);
                int iOut = fcntl(fromBrowser[1], F_DUPFD, 10);
                // Descriptors made by dup2 lack close-on-exec, so 3 and 4 survive execlp while the
                // O_CLOEXEC originals close.
                dup2(iIn, 3);
                dup2(iOut, 4);
                // The browser's standard streams are sent to /dev/null; only the pipes carry data.
                int iNull = open("/dev/null", O_RDWR);
                dup2(iNull, 0);
                dup2(iNull, 1);
                dup2(iNull, 2);
                std::string userData = "--user-data-dir=" + profile;
                // execlp looks "chromium" up on PATH. If it fails, the child exits 127, its pipe
                // ends close, and the parent's read sees end of file.
                execlp("chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--remote-debugging-pipe", userData.c_str(), "about:blank", static_cast<char*>(nullptr));
                _exit(127);
            }
            // The parent closes the child's pipe ends, so end of file arrives once the browser
            // exits.
            close(toBrowser[0]);
            close(fromBrowser[1]);
            m_iWrite = toBrowser[1];
            m_iRead = fromBrowser[0];
        }
        // The pipes are closed first; the child is then killed and reaped, so no zombie outlives
        // the test.
        ~CChromium()
        {
            if (m_iWrite >= 0)
                close(m_iWrite);
            if (m_iRead >= 0)
                close(m_iRead);
            if (m_Pid > 0) {
                kill(m_Pid, SIGKILL);
                waitpid(m_Pid, nullptr, 0);
            }
        }

        // Sends a command and returns its answer; empty when the browser went away or the
        // wait ran out (m_bGone tells which).
        std::string Call(const std::string& method, const std::string& params, const std::string& session = "")
        {
            // Ids start at 1 and rise by one per call; they are how an answer is matched to its
            // command.
            int iId = ++m_iNextId;
            std::string message = "{\"id\":" + std::to_string(iId) + ",\"method\":\"" + method + "\",\"params\":" +
                params + (session.empty() ? "" : ",\"sessionId\":\"" + session + "\"") + "}";
            message.push_back('\0');
            if (m_iWrite < 0 || write(m_iWrite, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
                m_bGone = true;
                return "";
            }
            // Only an answer that starts with its own id is returned; events and stray answers are
            // dropped. The trailing comma keeps id 1 ("{\"id\":1,") from matching id 12.
            std::string prefix = "{\"id\":" + std::to_string(iId) + ",";
            auto deadline = std::chrono::steady_clock::now() + 60s;
            while (std::chrono::steady_clock::now() < deadline) {
                size_t end;
                // Messages already buffered are searched before polling again, so none read
                // alongside an earlier answer is lost.
                while ((end = m_Buffer.find('\0')) != std::string::npos) {
                    std::string answer = m_Buffer.substr(0, end);
                    m_Buffer.erase(0, end + 1);
                    if (answer.rfind(prefix, 0) == 0)
                        return answer;
                }
                pollfd fd = {m_iRead, POLLIN, 0};
                // A 100 ms poll lets the 60 s deadline be rechecked; a poll error simply loops.
                if (poll(&fd, 1, 100) <= 0)
                    continue;
                char buffer[65536];
                ssize_t n = read(m_iRead, buffer, sizeof(buffer));
                // A read of zero or an error means the browser is gone.
                if (n <= 0) {
                    m_bGone = true;
                    return "";
                }
                m_Buffer.append(buffer, static_cast<size_t>(n));
            }
            return "";
        }

        bool m_bGone = false;

    private:
        pid_t m_Pid = -1;
        int m_iWrite = -1;
        int m_iRead = -1;
        int m_iNextId = 0;
        std::string m_Buffer;
    };

    // Returns the first string value stored under that key, up to the next quote, or "" if the key
    // is absent. For example, {"targetId":"AB"} gives "AB".
    std::string JsonField(const std::string& json, const std::string& name)
    {
        std::string key = "\"" + name + "\":\"";
        size_t at = json.find(key);
        if (at == std::string::npos)
            return "";
        at += key.size();
        return json.substr(at, json.find('"', at) - at);
    }
}

TEST(RConPage, LogsInRunsLinesAndShowsColouredReplies)
{
    CTempDir root;
    uint16_t usRCon = FindFreePort();
    // A single port serves as both the game port and the HTTP port; the RCon port is separate.
    std::string port = std::to_string(FindFreePort());
    root.Write("server.xml", "<server><rcon>true</rcon><rconport>" + std::to_string(usRCon) +
            "</rconport><rconpassword>secret</rconpassword><httpport>" + port + "</httpport><port>" + port +
            "</port><bindip>127.0.0.1</bindip></server>");
    CServerProcess server(root);
    ASSERT_TRUE(server.Start({"-noinput"}));
    ASSERT_TRUE(server.WaitForOutput("Resources loaded", 20s)) << server.Output();

    CTempDir profile;
    CChromium browser(profile.Path());
    // The fragment holds the password and two lines to run, "say hi" and "/foo", with %20 and %2F
    // decoding to a space and a slash.
    std::string url = "http://127.0.0.1:" + std::to_string(usRCon) + "/#password=secret&run=say%20hi&run=%2Ffoo";
    std::string target = browser.Call("Target.createTarget", "{\"url\":\"" + url + "\"}");
    // An empty answer together with m_bGone means the browser never came up, so the test is
    // skipped rather than failed.
    if (target.empty() && browser.m_bGone)
        GTEST_SKIP() << "chromium cannot start (is it installed? scripts/install-deps installs it)";
    ASSERT_FALSE(JsonField(target, "targetId").empty()) << target;
    // With flatten set, the page is reached through its sessionId on the same pipe.
    std::string attached = browser.Call("Target.attachToTarget",
        "{\"targetId\":\"" + JsonField(target, "targetId") + "\",\"flatten\":true}");
    std::string session = JsonField(attached, "sessionId");
    ASSERT_FALSE(session.empty()) << attached;

    // Lists each #log entry as "class:text" joined by '|'. It uses only single quotes, so it sits
    // inside the JSON string without escaping.
    const std::string expression = "Array.from(document.querySelectorAll('#log div'))"
                                   ".map(d => d.className + ':' + d.textContent).join('|')";
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // The page is polled every 200 ms until the last expected reply, the log-4 line for '/foo',
    // shows up or 60 s pass.
    while (std::chrono::steady_clock::now() < deadline) {
        text = browser.Call("Runtime.evaluate", "{\"expression\":\"" + expression + "\"}", session);
        if (text.find("log-4:'/foo'") != std::string::npos)
            break;
        std::this_thread::sleep_for(200ms);
    }
    // "say hi" draws no reply. The registry's line about 'foo' (log-5) comes before the console's
    // own line about '/foo' (log-4).
    EXPECT_NE(text.find("status:Logged in.|status:> say hi|status:> /foo|log-5:'foo' is not recognized"),
        std::string::npos) << text;
    EXPECT_NE(text.find("|log-4:'/foo' is not recognized as an internal or external command"), std::string::npos)
        << text;
}
