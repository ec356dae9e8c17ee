/*
 * Gives end-to-end tests a temporary root folder, a free loopback port, the paths of the server
 * binary and source tree, and a child server process whose console can be written to and read.
 * CServerProcess places the binary in the root at construction, then Start forks and execs it with
 * stdin on one pipe and both stdout and stderr on a second, non-blocking pipe. Pump drains that
 * pipe into m_strOutput, and WaitForOutput, Wait and Output each call it, so output only
 * accumulates while one of them runs. Wait records the exit status once the child is reaped. The
 * destructor kills and reaps a child that has not been reaped yet.
 */
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace TestSupport
{
    CTempDir::CTempDir()
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable
        // array rather than a literal pointer; if it fails, the path falls back to /tmp itself.
        char szTemplate[] = "/tmp/osprel-test-XXXXXX";
        const char* p = mkdtemp(szTemplate);
        m_strPath = p ? p : "/tmp";
    }

    CTempDir::~CTempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        // When mkdtemp failed the path is the shared /tmp, and that folder is left alone.
        if (m_strPath != "/tmp")
            fs::remove_all(m_strPath, ec);
    }

    void CTempDir::Write(const std::string& name, const std::string& content) const
    {
        // name may contain subfolders, e.g. "resources/catalogue/meta.xml", which are created
        // before the file is opened.
        fs::path path = fs::path(m_strPath) / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << content;
    }

    std::string LoopbackServerXml(unsigned short usPort)
    {
        // The <server> element is left open on purpose; the caller appends its own keys and the
        // closing tag.
        return "<server>\n"
               "  <port>" + std::to_string(usPort) + "</port>\n"
               "  <bindip>127.0.0.1</bindip>\n"
               "  <httpserver>false</httpserver>\n";
    }

    unsigned short FindFreePort()
    {
        // Both a UDP and a TCP socket must be free on the port.
        for (int attempt = 0; attempt < 50; ++attempt) {
            int udp = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Port 0 asks the kernel for any free port; getsockname below reads back the port it
            // chose.
            addr.sin_port = 0;
            if (bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                close(udp);
                continue;
            }
            socklen_t len = sizeof(addr);
            getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len);
            int tcp = socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            // SO_REUSEADDR lets the TCP bind succeed even if an earlier connection on that port is
            // still in TIME_WAIT.
            setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
            bool ok = bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
            // Both sockets are closed before returning, so the port is only free at that moment,
            // and another process may take it before the server binds.
            close(tcp);
            close(udp);
            if (ok)
                return ntohs(addr.sin_port);
        }
        // 0 means no port passed both checks in 50 attempts.
        return 0;
    }

    std::string ServerBinaryPath()
    {
        // TORVANE_BUILD_DIR overrides the compiled-in path; the last fallback is a bare name,
        // which is resolved against the current directory.
        const char* szBuild = getenv("TORVANE_BUILD_DIR");
        if (szBuild)
            return std::string(szBuild) + "/Server/osprel-server";
#ifdef OSPREL_SERVER_PATH
        return OSPREL_SERVER_PATH;
#else
        return "osprel-server";
#endif
    }

    std::string SourceDirectory()
    {
        const char* szBuild = getenv("TORVANE_BUILD_DIR");
        // Without TORVANE_BUILD_DIR the cache is looked for in the current directory; a missing
        // file reads as empty, so the result is "". A line
        // "CMAKE_HOME_DIRECTORY:INTERNAL=/src/tree" yields "/src/tree".
        std::ifstream cache(std::string(szBuild ? szBuild : ".") + "/CMakeCache.txt");
        const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        for (std::string line; std::getline(cache, line);)
        {
            if (line.compare(0, key.size(), key) == 0)
                return line.substr(key.size());
        }
        return "";
    }

    CServerProcess::CServerProcess(const CTempDir& root) : m_strRoot(root.Path())
    {
        m_strBinary = m_strRoot + "/osprel-server";
        std::error_code ec;
        // A hard link is tried first, and a copy is made if it fails. Errors are not reported
        // here; a missing binary only shows up later, when execv fails and the child exits with
        // 127.
        fs::create_hard_link(ServerBinaryPath(), m_strBinary, ec);
        if (ec)
            fs::copy_file(ServerBinaryPath(), m_strBinary, fs::copy_options::overwrite_existing, ec);
    }

    CServerProcess::~CServerProcess()
    {
        // Only a started child that has not been reaped is killed; waitpid then reaps it so it
        // does not stay a zombie.
        if (m_Pid > 0 && !m_bExited) {
            kill(m_Pid, SIGKILL);
            int status;
            waitpid(m_Pid, &status, 0);
        }
        if (m_iStdin >= 0)
            close(m_iStdin);
        if (m_iStdout >= 0)
            close(m_iStdout);
    }

    bool CServerProcess::Start(const std::vector<std::string>& args, bool bCloseStdin)
    {
        int in[2], out[2];
        // in carries the parent's writes to the child's stdin; out carries the child's stdout and
        // stderr back to the parent.
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        m_Pid = fork();
        if (m_Pid < 0)
            return false;
        if (m_Pid == 0) {
            // The child runs in the root so that relative files such as server.xml and bans.xml
            // resolve there; 127 is the exit code for a failed chdir or exec.
            if (chdir(m_strRoot.c_str()) != 0)
                _exit(127);
            if (bCloseStdin) {
                int devnull = open("/dev/null", O_RDONLY);
                // With /dev/null as stdin the server reads end-of-file at once.
                dup2(devnull, 0);
            } else {
                dup2(in[0], 0);
            }
            dup2(out[1], 1);
            // stderr shares the stdout pipe, so Output shows both streams interleaved in the order
            // they were written.
            dup2(out[1], 2);
            // After dup2 the original pipe descriptors are closed, so only descriptors 0 to 2
            // refer to the pipes in the child.
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            // argv[0] is the binary path; the pointers refer to strings in args and m_strBinary,
            // which stay alive until execv replaces the process image; execv needs the trailing
            // null.
            argv.push_back(const_cast<char*>(m_strBinary.c_str()));
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(m_strBinary.c_str(), argv.data());
            _exit(127);
        }
        // The parent closes the child's ends; if out[1] stayed open here, the read end would never
        // report end-of-file.
        close(in[0]);
        close(out[1]);
        m_iStdin = in[1];
        m_iStdout = out[0];
        // A non-blocking read end lets Pump drain everything available and stop on EAGAIN instead
        // of blocking.
        fcntl(m_iStdout, F_SETFL, O_NONBLOCK);
        // SIGPIPE is ignored for the whole test process, so writing to a child that has exited
        // makes write return an error instead of killing the test.
        signal(SIGPIPE, SIG_IGN);
        // The stdin pipe is still created when bCloseStdin is set; its write end is closed right
        // away.
        if (bCloseStdin)
            CloseStdin();
        return true;
    }

    bool CServerProcess::WriteLine(const std::string& line)
    {
        if (m_iStdin < 0)
            return false;
        std::string data = line + "\n";
        // One write call; a short write counts as failure, and false is also returned once stdin
        // has been closed.
        return write(m_iStdin, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }

    void CServerProcess::CloseStdin()
    {
        if (m_iStdin >= 0)
            close(m_iStdin);
        m_iStdin = -1;
    }

    void CServerProcess::Signal(int sig)
    {
        // No signal is sent after the child has been reaped, because its pid may already belong to
        // another process.
        if (m_Pid > 0 && !m_bExited)
            kill(m_Pid, sig);
    }

    void CServerProcess::Pump(int timeoutMs)
    {
        if (m_iStdout < 0)
            return;
        // Waits up to timeoutMs for data; once there is some, reads until read returns 0
        // (end-of-file) or -1 (EAGAIN on the non-blocking pipe).
        pollfd pfd{m_iStdout, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0)
            return;
        char buf[4096];
        for (;;) {
            ssize_t n = read(m_iStdout, buf, sizeof(buf));
            if (n <= 0)
                break;
            m_strOutput.append(buf, static_cast<size_t>(n));
        }
    }

    int CServerProcess::Wait(std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_bExited) {
            // Pumping on each pass keeps the pipe from filling up, which would otherwise block a
            // child that is writing output.
            Pump(10);
            int status;
            pid_t r = waitpid(m_Pid, &status, WNOHANG);
            if (r == m_Pid) {
                m_bExited = true;
                // A normal exit gives its exit code; a death by signal gives 128 plus the signal
                // number, e.g. SIGKILL (9) gives 137.
                m_iExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
        }
        // A final drain picks up output written just before the exit; later calls return the
        // stored status without waiting.
        Pump(0);
        return m_iExitStatus;
    }

    bool CServerProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The whole cleaned output is searched again on each pass, so text split across two
            // reads still matches.
            if (Output().find(text) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Pump(20);
        }
    }

    std::string CServerProcess::Output()
    {
        Pump(0);
        std::string clean;
        clean.reserve(m_strOutput.size());
        for (size_t i = 0; i < m_strOutput.size(); ++i) {
            // An escape character starts a colour sequence that is skipped up to and including the
            // next 'm', e.g. "\033[32mOK\033[0m" becomes "OK"; an unterminated sequence drops the
            // rest of the output.
            if (m_strOutput[i] == '\033') {
                size_t m = m_strOutput.find('m', i);
                if (m == std::string::npos)
                    break;
                i = m;
                continue;
            }
            clean += m_strOutput[i];
        }
        return clean;
    }
}
