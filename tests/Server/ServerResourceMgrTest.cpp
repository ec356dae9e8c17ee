// The server's resource manager: configuration marks resources privileged, and the
// configured resources start in order with their messages.
#include "ConfigTestFileSystem.h"
#include "ConfigXmlTree.h"
#include "GTAServer.h"
#include "ServerResourceMgr.h"

#include <gtest/gtest.h>

using namespace Torvane3D;
using namespace TestSupport;

namespace
{
    // Collects every log line with its level while an instance exists: the constructor adds it as
    // a listener and the destructor removes it, so an instance created later holds only the lines
    // written after its creation.
    class CLines : public ILogListener
    {
    public:
        CLines() { AddLogListener(this); }
        ~CLines() override { RemoveLogListener(this); }
        void OnLogMessage(eLogType level, const char* szText) override { m_Lines.emplace_back(level, szText); }
        std::vector<std::pair<eLogType, std::string>> m_Lines;
    };
}

TEST(ServerResourceMgr, ConfigurationRefreshesQuietlyAndSetsPrivilegedFlags)
{
    CConfigTestFileSystem files;
    // Each of the four names gets a folder with a meta file; "none" appears in the configuration
    // but has no folder, so it cannot be found.
    for (const char* szName : {"a", "b", "c", "d"})
        files.Folder().Write(std::string("resources/") + szName + "/meta.xml", "<meta/>");
    auto pRoot = LoadConfigXml("<config><resources>"
                               "<resource src='a' privileged='true'/><resource src='b' privileged='yes'/>"
                               "<resource src='c' privileged='0'/><resource src='d'/><resource src='none' privileged='1'/>"
                               "</resources></config>");
    ASSERT_NE(pRoot, nullptr);
    CGTAServer server;
    CLines log;
    // The qualified call runs the CBaseServer version of ParseConfig directly, without virtual
    // dispatch to any override in CGTAServer.
    ASSERT_TRUE(server.CBaseServer::ParseConfig(CServerConfiguration(*pRoot)));
    CServerResourceMgr* pManager = server.GetResourceMgr();
    // Four, not five: only the names with a folder become resources, while the start list below
    // keeps all five names in configuration order.
    EXPECT_EQ(pManager->GetResourceCount(), 4u);
    // Of the attribute values used here, only 'true' marks a resource privileged; 'yes', '0' and a
    // missing attribute all leave it unprivileged.
    EXPECT_TRUE(pManager->FindResourceByName("a")->IsPrivileged());
    EXPECT_FALSE(pManager->FindResourceByName("b")->IsPrivileged());
    EXPECT_FALSE(pManager->FindResourceByName("c")->IsPrivileged());
    EXPECT_FALSE(pManager->FindResourceByName("d")->IsPrivileged());
    EXPECT_EQ(server.m_StartResources, (std::vector<std::string>{"a", "b", "c", "d", "none"}));
    // Reading the configuration must not log the discovery of each resource.
    for (const auto& line : log.m_Lines)
        EXPECT_EQ(line.second.find("Found new resource"), std::string::npos) << line.second;

    CLines start;
    // The expected 1 matches the single failure, "none", reported in the summary below, and the
    // start list is emptied afterwards.
    EXPECT_EQ(server.StartResources(), 1);
    EXPECT_TRUE(server.m_StartResources.empty());
    std::vector<std::pair<eLogType, std::string>> summary;
    // rfind at position 0 only tests the prefix, so lines beginning with "START:" are dropped and
    // only the framing lines are compared.
    for (const auto& line : start.m_Lines) {
        if (line.second.rfind("START:", 0) != 0)
            summary.push_back(line);
    }
    const std::vector<std::pair<eLogType, std::string>> expected = {{LOG_INFO, "Starting resources..."},
        {LOG_ERROR, "Error loading resource none: resource not found!"},
        {LOG_WARN, "4/5 Resources loaded, 1 failed"}};
    EXPECT_EQ(summary, expected);
    // The last resource that exists still ends up running, even though the start run reported a
    // failure.
    EXPECT_TRUE(pManager->FindResourceByName("d")->IsRunning());
}

TEST(ServerResourceMgr, CommandFileRunsCompleteSlashLinesWithAdministratorRights)
{
    CConfigTestFileSystem files;
    // The file holds a CRLF line, a line with no leading slash, a line with a two-byte UTF-8
    // sequence, an empty line and a last line with no line feed.
    files.Folder().Write("commandline.txt", "/probe one\r\nnot a command\n/probe \xC3\xA9\n\n/probe last");
    CGTAServer server;
    struct CProbe : CCommandHandler
    {
        // Records each argument string, and checks that commands from the file carry no source
        // object.
        void Execute(const char*, const char* szArguments, CBaseObject* pSource) override
        {
            m_Calls.push_back(szArguments);
            EXPECT_EQ(pSource, nullptr);
        }
        std::vector<std::string> m_Calls;
    };
    auto* pProbe = new CProbe;
    ASSERT_TRUE(server.GetCommandHandlers()->AddCommandHandler(pProbe, "probe"));
    // The result is true once the file is read, even though only some of its lines run.
    EXPECT_TRUE(server.RunCommandFile("/commandline.txt"));
    // Characters above 255 become '?', the last line without a line feed does not run.
    EXPECT_EQ(pProbe->m_Calls, (std::vector<std::string>{"one", "\xE9"}));
    // A file that does not exist makes RunCommandFile return false.
    EXPECT_FALSE(server.RunCommandFile("/none.txt"));
}
