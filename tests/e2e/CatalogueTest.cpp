// The script API of the real server binary: resources in JavaScript and Lua use the defines and
// the server natives, bans survive a restart through bans.xml, and dumpdoc writes its files.
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    const char* const HOST = "127.0.0.1";
    // The disconnect reason a banned client is expected to receive.
    constexpr uint32_t REASON_BANNED = 7;

    // Server JavaScript: logs five defines and the platform object, then adds console commands
    // ban, timedban and unban, whose log lines the test waits for.
    const char s_szJavaScript[] =
        "console.log('js defines ' + [GAME_GTA_IV_EFLC, GAME_GTA_IV, ELEMENT_TRAIN, KMOD_CTRL, SDL_SCANCODE_A].join(','));\n"
        "console.log('js platform ' + typeof platform + ' ' + platform.name);\n"
        "addCommandHandler('ban', function (command, address) {\n"
        "    server.banIP(address);\n"
        "    console.log('banned ' + address + ' ' + server.isIPBanned(address));\n"
        "});\n"
        "addCommandHandler('timedban', function (command, address) { server.banIP(address, 3600000); });\n"
        "addCommandHandler('unban', function (command, address) {\n"
        "    console.log('unbanned ' + address + ' ' + server.unbanIP(address));\n"
        "});\n";

    // Server Lua: the same define and platform checks, plus a greet command that renames the
    // server and sends the text as a chat message.
    const char s_szLua[] =
        "print('lua defines ' .. table.concat({GAME_GTA_IV_EFLC, GAME_GTA_IV, ELEMENT_TRAIN, KMOD_CTRL, SDL_SCANCODE_A}, ','))\n"
        "print('lua platform ' .. type(platform) .. ' ' .. platform.name)\n"
        "addCommandHandler('greet', function(command, text)\n"
        "    server.name = 'Greeted'\n"
        "    message('hello ' .. text)\n"
        "end)\n";

    class CatalogueTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Each test gets its own temporary root and a port chosen at run time, with a single
            // resource holding one JavaScript and one Lua script.
            m_usPort = FindFreePort();
            m_Root.Write("server.xml",
                LoopbackServerXml(m_usPort) +
                "  <resources><resource src=\"catalogue\"/></resources>\n"
                "</server>\n");
            m_Root.Write("resources/catalogue/meta.xml",
                "<meta>\n"
                "  <script src=\"main.js\" type=\"server\" language=\"javascript\"/>\n"
                "  <script src=\"main.lua\" type=\"server\" language=\"lua\"/>\n"
                "</meta>\n");
            m_Root.Write("resources/catalogue/main.js", s_szJavaScript);
            m_Root.Write("resources/catalogue/main.lua", s_szLua);
        }

        // A handshake's outcome: 0 when accepted, else the refusal's reason (-1: none came).
        long Outcome(const std::string& name)
        {
            // A new client for each call; -1 when the join fails without a disconnect that carries
            // a reason.
            CTestClient client;
            CJoinOptions options;
            options.strName = name;
            if (client.Join(HOST, m_usPort, options))
                return 0;
            return client.IsDisconnected() ? static_cast<long>(client.GetDisconnectReason()) : -1;
        }

        std::string ReadFile(const std::string& name)
        {
            // A missing file reads as an empty string.
            std::ifstream file(m_Root.File(name), std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            return text.str();
        }

        CTempDir m_Root;
        unsigned short m_usPort = 0;
    };
}

TEST_F(CatalogueTest, ScriptsUseTheNativesAndBansSurviveARestart)
{
    {
        // The first server lives in an inner scope, so its process is reaped before bans.xml is
        // read and before a second server starts on the same port.
        CServerProcess server(m_Root);
        ASSERT_TRUE(server.Start({}));
        ASSERT_TRUE(server.WaitForOutput("1/1 Resources loaded, 0 failed", 30s)) << server.Output();
        // Both languages must print the same define values and a platform whose name is Linux.
        for (const char* szLine : {"js defines 5,5,2190,192,4", "js platform object Linux", "lua defines 5,5,2190,192,4",
                 "lua platform table Linux"})
            EXPECT_TRUE(server.WaitForOutput(szLine, 5s)) << szLine << "\n" << server.Output();

        CTestClient client;
        CJoinOptions options;
        options.strName = "Listener";
        ASSERT_TRUE(client.Join(HOST, m_usPort, options)) << server.Output();
        ASSERT_TRUE(client.Ready()) << server.Output();
        ASSERT_TRUE(server.WriteLine("greet everyone"));
        auto greeted = [&] {
            // The greeting must arrive with exactly the expected text and colour value.
            for (const CChatLine& line : client.GetChatLines())
                if (line.strText == "hello everyone")
                    return line.uiColour == 0xFF00FF00;
            return false;
        };
        EXPECT_TRUE(client.WaitFor(greeted, 10000)) << server.Output();

        ASSERT_TRUE(server.WriteLine("ban 127.0.0.1"));
        ASSERT_TRUE(server.WaitForOutput("banned 127.0.0.1 true", 10s)) << server.Output();
        // The timed ban is not waited on; it is only checked later, in bans.xml.
        ASSERT_TRUE(server.WriteLine("timedban 192.0.2.7"));
        EXPECT_EQ(Outcome("Refused"), long(REASON_BANNED)) << server.Output();

        ASSERT_TRUE(server.WriteLine("dumpdoc"));
        EXPECT_TRUE(server.WaitForOutput("Documentation dumped", 10s)) << server.Output();
        ASSERT_TRUE(server.WriteLine("quit"));
        EXPECT_EQ(server.Wait(30s), 0) << server.Output();
    }
    std::string bans = ReadFile("bans.xml");
    // The permanent ban is stored with expires="0"; the timed ban only has to appear.
    EXPECT_NE(bans.find("address=\"127.0.0.1\" expires=\"0\""), std::string::npos) << bans;
    EXPECT_NE(bans.find("address=\"192.0.2.7\""), std::string::npos) << bans;
    // dumpdoc must have written banIP with this mask and required-argument count.
    EXPECT_NE(ReadFile("Documentation/Documentation.xml").find("<Function Name=\"banIP\" Mask=\"s|i\" RequiredArguments=\"1\""),
        std::string::npos);

    CServerProcess server(m_Root);
    ASSERT_TRUE(server.Start({}));
    ASSERT_TRUE(server.WaitForOutput("1/1 Resources loaded, 0 failed", 30s)) << server.Output();
    // The ban was read back from bans.xml by the new process, so the client is still refused.
    EXPECT_EQ(Outcome("StillRefused"), long(REASON_BANNED)) << server.Output();
    ASSERT_TRUE(server.WriteLine("unban 127.0.0.1"));
    ASSERT_TRUE(server.WaitForOutput("unbanned 127.0.0.1 true", 10s)) << server.Output();
    EXPECT_EQ(Outcome("Welcome"), 0) << server.Output();
    ASSERT_TRUE(server.WriteLine("quit"));
    EXPECT_EQ(server.Wait(30s), 0) << server.Output();
    bans = ReadFile("bans.xml");
    EXPECT_EQ(bans.find("127.0.0.1"), std::string::npos) << bans;
    EXPECT_NE(bans.find("192.0.2.7"), std::string::npos) << bans;
}

TEST_F(CatalogueTest, ACorruptBanListIsSetAsideAndTheServerStarts)
{
    // A truncated XML document that cannot be parsed.
    m_Root.Write("bans.xml", "<bans><ban address=\"127.0.0.1\"");
    CServerProcess server(m_Root);
    ASSERT_TRUE(server.Start({}));
    ASSERT_TRUE(server.WaitForOutput("1/1 Resources loaded, 0 failed", 30s)) << server.Output();
    // The server reports the corrupt file, keeps its exact bytes in bans.xml.corrupt, and starts
    // with no bans, so the loopback client is admitted.
    EXPECT_NE(server.Output().find("bans.xml is corrupt"), std::string::npos) << server.Output();
    EXPECT_EQ(ReadFile("bans.xml.corrupt"), "<bans><ban address=\"127.0.0.1\"");
    EXPECT_EQ(Outcome("Allowed"), 0) << server.Output();
    ASSERT_TRUE(server.WriteLine("quit"));
    EXPECT_EQ(server.Wait(30s), 0) << server.Output();
}
