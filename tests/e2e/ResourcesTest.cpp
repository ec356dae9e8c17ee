// Resources in the real server: the configured resources at start-up, staged client files,
// the command file, and the resource commands typed on the console.
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace
{
    // The fixture's server.xml lists "Hello", whose folder is "hello" inside the bracketed
    // "[demo]" group, and "missing", which has no folder at all. The tests expect one resource to
    // start as "hello" and the other to fail.
    class ResourcesTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A fresh free port for each test, and the HTTP server turned off.
            m_Root.Write("server.xml",
                "<server>\n"
                "  <port>" + std::to_string(FindFreePort()) + "</port>\n"
                "  <bindip>127.0.0.1</bindip>\n"
                "  <httpserver>false</httpserver>\n"
                "  <resources>\n"
                "    <resource src=\"Hello\" privileged=\"true\"/>\n"
                "    <resource src=\"missing\"/>\n"
                "  </resources>\n"
                "</server>\n");
            // logo.txt is declared as a client file; its four bytes ("logo") are what the staging
            // check below looks for.
            m_Root.Write("resources/[demo]/hello/meta.xml",
                "<meta author=\"tests\"><file src=\"logo.txt\" type=\"client\"/></meta>");
            m_Root.Write("resources/[demo]/hello/logo.txt", "logo");
        }

        bool Has(const std::string& text) { return m_Server.Output().find(text) != std::string::npos; }

        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
    };
}

TEST_F(ResourcesTest, StartUpStartsConfiguredResourcesThenRunsTheCommandFile)
{
    // "/exit" stops the server, so "/never run" must not run. The file also mixes "\r\n" and "\n"
    // line endings.
    m_Root.Write("commandline.txt", "/stop hello\r\n/exit\n/never run\n");
    ASSERT_TRUE(m_Server.Start({"-noinput"}, true));
    ASSERT_EQ(m_Server.Wait(30s), 0) << m_Server.Output();
    std::string out = m_Server.Output();
    // The three positions in the output are compared below: resources are loaded before the
    // command file runs its "/stop hello".
    size_t uiStarting = out.find("Starting resources...");
    size_t uiCount = out.find("1/2 Resources loaded, 1 failed");
    size_t uiStopped = out.find("Stopped resource hello");
    ASSERT_NE(uiStarting, std::string::npos) << out;
    EXPECT_NE(out.find("START: Resource hello started."), std::string::npos) << out;
    EXPECT_NE(out.find("Error loading resource missing: resource not found!"), std::string::npos) << out;
    ASSERT_NE(uiCount, std::string::npos) << out;
    ASSERT_NE(uiStopped, std::string::npos) << out;
    EXPECT_LT(uiStarting, uiCount);
    EXPECT_LT(uiCount, uiStopped);
    EXPECT_NE(out.find("Server shutting down..."), std::string::npos) << out;

    // Staged beside the executable, under the hash name of "logo.txt".
    bool bStaged = false;
    // A staged file counts if its name is 64 characters long (the hash name) and its size is 4,
    // the length of "logo".
    for (const auto& entry : std::filesystem::directory_iterator(m_Root.Path() + "/htdocs/resources/hello"))
        bStaged = bStaged || (entry.path().filename().string().size() == 64 && std::filesystem::file_size(entry) == 4);
    EXPECT_TRUE(bStaged);
}

TEST_F(ResourcesTest, TypedResourceCommandsReply)
{
    ASSERT_TRUE(m_Server.Start({}));
    ASSERT_TRUE(m_Server.WaitForOutput("1/2 Resources loaded, 1 failed", 30s)) << m_Server.Output();
    ASSERT_TRUE(m_Server.WriteLine("start hello"));
    // hello is already running, so starting it again is expected to fail.
    ASSERT_TRUE(m_Server.WaitForOutput("Failed to start resource hello", 20s)) << m_Server.Output();
    // The name is typed in upper case, yet the reply names "hello", so the lookup ignores case.
    ASSERT_TRUE(m_Server.WriteLine("restart HELLO"));
    ASSERT_TRUE(m_Server.WaitForOutput("Restarted resource hello", 20s)) << m_Server.Output();
    ASSERT_TRUE(m_Server.WriteLine("stop nothing"));
    ASSERT_TRUE(m_Server.WaitForOutput("Unable to find the resource nothing!", 20s)) << m_Server.Output();
    ASSERT_TRUE(m_Server.WriteLine("stopall"));
    // Only hello is running, because "missing" never loaded; so stopall reports 1.
    ASSERT_TRUE(m_Server.WaitForOutput("Stopped 1 resources", 20s)) << m_Server.Output();
    ASSERT_TRUE(m_Server.WriteLine("quit"));
    // The server is expected to exit with code 0 after "quit".
    EXPECT_EQ(m_Server.Wait(20s), 0) << m_Server.Output();
}
