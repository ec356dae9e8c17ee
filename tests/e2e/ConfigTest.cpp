// Start-up through server.xml: the bundled default file, fatal settings, files that do not load,
// and command-line switches applied over the file.
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace
{
    std::string ReadBundledConfiguration()
    {
        // __FILE__ may be relative (ccache), so the source folder comes from the build.
        std::string path = TestSupport::SourceDirectory() + "/config/server.xml";
        // Binary mode keeps the bytes exactly as they are in the file.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void ExpectFailedStart(CServerProcess& server, const std::string& message)
    {
        // Wait returns the exit code; a failed start must end with code 1 within 20 s.
        EXPECT_EQ(server.Wait(20s), 1) << server.Output();
        std::string out = server.Output();
        EXPECT_NE(out.find(message), std::string::npos) << out;
        EXPECT_NE(out.find("Press any key to continue ..."), std::string::npos) << out;
        // The message must come before start-up: the text that the server prints once it begins
        // starting may not appear.
        EXPECT_EQ(out.find("Server is starting..."), std::string::npos) << out;
    }
}

TEST(ConfigStartup, BundledConfigurationGetsPastConfiguration)
{
    std::string text = ReadBundledConfiguration();
    ASSERT_NE(text.find("<server>"), std::string::npos);
    CTempDir root;
    root.Write("server.xml", text);
    CServerProcess server(root);
    // Free ports, so that the test never meets another server on the defaults.
    const std::string port = std::to_string(FindFreePort());
    // One free port is used for both switches, and -noinput is given so that nothing reads the
    // console.
    ASSERT_TRUE(server.Start({"-port", port, "-httpport", port, "-bindip", "127.0.0.1", "-noinput"}));
    ASSERT_TRUE(server.WaitForOutput("Server is starting...", 20s)) << server.Output();
    // The bundled file turns multithreading on, and the start-up output must report it.
    EXPECT_TRUE(server.WaitForOutput("Multithreading: enabled", 5s)) << server.Output();
    std::string out = server.Output();
    // Neither a parse warning nor a range warning may come from the bundled settings.
    EXPECT_EQ(out.find("bad syntax"), std::string::npos) << out;
    EXPECT_EQ(out.find("does not fit"), std::string::npos) << out;
    server.Signal(SIGINT);
    // Wait returns a negative value if the process is still running after the time limit; SIGKILL
    // then makes sure no server outlives the test.
    if (server.Wait(20s) < 0)
        server.Signal(SIGKILL);
}

TEST(ConfigStartup, RejectedConfigurationsFailWithTheirMessage)
{
    const struct
    {
        const char* szFile;
        const char* szMessage;
    } cases[] = {
        {"<server><maxplayers>0</maxplayers></server>", "The max players should at least be 1!"},
        {"<server><streaminterval>66036</streaminterval></server>",
            "The streaminterval must be greater than or equal to 500 and less than or equal to 5000!"},
        {"<server><game>bully</game></server>", "Failed to load vehicle colours!"},
        {"<server><maxplayers>1</maxplayers>", "I can't start because server.xml failed to parse..."},
        {"", "I can't start because server.xml failed to parse..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szFile);
        // Each case gets a fresh folder, so no case sees another case's server.xml.
        CTempDir root;
        root.Write("server.xml", c.szFile);
        CServerProcess server(root);
        ASSERT_TRUE(server.Start({}, true));
        ExpectFailedStart(server, c.szMessage);
    }
}

TEST(ConfigStartup, SwitchesApplyOverTheFile)
{
    CTempDir root;
    const std::string port = std::to_string(FindFreePort());
    // Every value here is overridden below: port 1, an unreachable bindip, 5 players and
    // multithreading on. The listening line with the free port and 7 players, together with
    // "disabled", shows that the switches won. httpserver is off, so no HTTP port is needed.
    root.Write("other.xml", "<server><port>1</port><bindip>10.255.255.1</bindip><maxplayers>5</maxplayers>"
                            "<multithreaded>true</multithreaded><httpserver>false</httpserver></server>");
    CServerProcess server(root);
    ASSERT_TRUE(server.Start({"-config", "other.xml", "-port", port, "-bindip", "127.0.0.1", "-maxplayers", "7",
        "-disablemultithreaded", "-noinput"}));
    ASSERT_TRUE(server.WaitForOutput("Server is now listening on port " + port + " max players 7...", 20s))
        << server.Output();
    EXPECT_NE(server.Output().find("Multithreading: disabled"), std::string::npos);
    server.Signal(SIGINT);
    // SIGINT gives an orderly stop with exit code 0.
    EXPECT_EQ(server.Wait(20s), 0) << server.Output();
}

TEST(ConfigStartup, SwitchesThatBringRConOntoTheHTTPPortAreRefused)
{
    CTempDir root;
    // In the file the two ports differ; only the -rconport switch makes them equal, so the clash
    // check runs after the switches are applied.
    root.Write("server.xml", "<server><rcon>true</rcon><rconport>23001</rconport><httpport>22001</httpport></server>");
    CServerProcess server(root);
    ASSERT_TRUE(server.Start({"-rconport", "22001"}, true));
    ExpectFailedStart(server, "The rconport and httpport cannot match!");
}

// Pieces that are configured but not available yet are each named at warning level; modules
// that are not there are named as failures; an absolute logpath is used as written, not under
// the server's folder.
TEST(ConfigStartup, UnavailablePiecesAreNamedAndAnAbsoluteLogPathIsUsedAsWritten)
{
    CTempDir root;
    CTempDir logs;
    const std::string logPath = logs.Path();
    ASSERT_EQ(logPath[0], '/');
    const std::string port = std::to_string(FindFreePort());
    const std::string rconPort = std::to_string(FindFreePort());
    root.Write("server.xml", "<server><logpath>" + logPath + "</logpath><rcon>true</rcon><rconport>" + rconPort +
            "</rconport><modules><module src='modules/first'/><module src='second'/></modules></server>");
    CServerProcess server(root);
    // -dumpdoc writes the Documentation folder under the server root; the process keeps running
    // until SIGINT.
    ASSERT_TRUE(server.Start({"-port", port, "-httpport", port, "-bindip", "127.0.0.1", "-noinput", "-dumpdoc"}));
    ASSERT_TRUE(server.WaitForOutput("Documentation dumped", 20s)) << server.Output();
    for (const char* szFile : {"Defines.xml", "EventTypes.xml", "Commands.xml", "Documentation.xml", "index.html"})
        EXPECT_TRUE(std::ifstream(root.File(std::string("Documentation/") + szFile)).good()) << szFile;
    server.Signal(SIGINT);
    EXPECT_EQ(server.Wait(20s), 0) << server.Output();
    std::string out = server.Output();
    // A module is named by its last path part in the "failed to load" line and by its full src in
    // the error line; neither module exists, so both fail.
    for (const char* szLine : {"Module first failed to load!", "Error loading module modules/first!",
             "Module second failed to load!", "Error loading module second!", "0/2 Modules loaded, 2 failed"})
        EXPECT_NE(out.find(szLine), std::string::npos) << szLine << "\n" << out;
    // RCon is on a free port, so its start must not fail.
    EXPECT_EQ(out.find("Failed to start the RCon server!"), std::string::npos) << out;

    std::ifstream log(logPath + "/ServerLog.log", std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("Module second failed to load!"), std::string::npos) << text.str();
    // A log under root at the path without its leading slash would mean the path had been taken as
    // relative.
    EXPECT_FALSE(std::ifstream(root.File(logPath.substr(1) + "/ServerLog.log")).good());
}
