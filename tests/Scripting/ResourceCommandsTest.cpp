#include "ResourceTesting.h"

#include <gtest/gtest.h>

using namespace ResourceTesting;

namespace
{
    class ResourceCommandsTest : public ::testing::Test, public CResourceFixture
    {
    protected:
        void SetUp() override
        {
            RegisterResourceCommands(&m_Commands, m_pManager.get());
            AddResource("alpha", "<meta/>");
            AddResource("beta", "<meta/>");
            AddResource("two words", "<meta/>");
            m_pManager->RefreshResources(false);
        }

        // The command's replies (error and information lines that are not lifecycle logs).
        std::vector<std::string> Run(const char* szLine)
        {
            CLogRecorder log;
            m_Commands.ConsoleCommand(szLine, nullptr, true);
            std::vector<std::string> replies;
            for (const auto& line : log.m_Lines) {
                const std::string& text = line.second;
                // rfind with position 0 returns 0 only when the text starts with the prefix. A
                // line is kept only when all three calls return nonzero, meaning it starts with
                // none of the prefixes.
                if (text.rfind("START:", 0) && text.rfind("STOP:", 0) && text.rfind("RESTART:", 0))
                    replies.push_back((line.first == LOG_ERROR ? "E " : "I ") + text);
            }
            return replies;
        }
    };

    using Replies = std::vector<std::string>;
}

TEST_F(ResourceCommandsTest, RepliesOfStartStopAndRestart)
{
    struct tCase
    {
        const char* m_szLine;
        Replies m_Replies;
    };
    // The rows run in order and share state. For example, the first "/stop alpha" fails because
    // alpha is not running, "/start ALPHA" starts it, and the next "/start alpha" fails. Likewise
    // "/stopall" counts three running resources and then zero.
    const tCase cases[] = {
        {"/start", {"E No resource specified!"}},
        {"/stop", {"E No resource specified!"}},
        {"/restart", {"E No resource specified!"}},
        {"/start nothing", {"E Unable to find the resource nothing!"}},
        {"/stop nothing", {"E Unable to find the resource nothing!"}},
        {"/restart nothing", {"E Unable to find the resource nothing!"}},
        {"/stop alpha", {"E Failed to stop resource alpha"}},
        {"/restart alpha", {"E Failed to restart resource alpha"}},
        {"/start ALPHA", {"I Started resource alpha"}},
        {"/start alpha", {"E Failed to start resource alpha"}},
        {"/restart alpha", {"I Restarted resource alpha"}},
        {"/stop alpha", {"I Stopped resource alpha"}},
        {"/start alpha nothing beta", {"E Unable to find the resource nothing!", "I Started resource alpha",
                                          "I Started resource beta"}},
        {"/start two words", {"I Started resource two words"}},
        {"/stopall", {"I Stopped 3 resources"}},
        {"/stopall", {"I Stopped 0 resources"}},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(Run(c.m_szLine), c.m_Replies) << c.m_szLine;
}

TEST_F(ResourceCommandsTest, StartWithoutAnAttemptOnARunningResource)
{
    // alpha is started directly first. The command then fails, but Start's own "already running"
    // warning never appears.
    ASSERT_TRUE(Find("alpha")->Start());
    CLogRecorder log;
    m_Commands.ConsoleCommand("/start alpha", nullptr, true);
    EXPECT_TRUE(log.Has("Failed to start resource alpha", LOG_ERROR));
    EXPECT_FALSE(log.Has("START: Resource alpha already running!"));
}

TEST_F(ResourceCommandsTest, PreventedStopIsReportedAndTheResourceKeepsRunning)
{
    ASSERT_TRUE(Find("alpha")->Start());
    m_Hooks.m_PreventStop = {"alpha"};
    EXPECT_EQ(Run("/stop alpha"), Replies{"E Failed to stop resource alpha"});
    EXPECT_TRUE(Find("alpha")->IsRunning());
    // stopall counts only the stops that succeeded, so the vetoed alpha is not counted.
    EXPECT_EQ(Run("/stopall"), Replies{"I Stopped 0 resources"});
}

TEST_F(ResourceCommandsTest, StartAndRestartReadMetaAgainButScriptMethodsDoNot)
{
    // The meta file changes after loading. A plain Start keeps the empty author from the first
    // read, and only the restart command reads the file again.
    AddResource("alpha", "<meta author=\"changed\"/>");
    ASSERT_TRUE(Find("alpha")->Start());
    EXPECT_EQ(Find("alpha")->GetAuthor(), "");
    Run("/restart alpha");
    EXPECT_EQ(Find("alpha")->GetAuthor(), "changed");
    // The command's reload does not leave the reload-on-start flag set on the resource.
    EXPECT_FALSE(Find("alpha")->GetReloadMetaOnStart());

    AddResource("beta", "<meta><dependency src=\"missing\"/></meta>");
    // The missing dependency is logged as an information line before the command's error.
    EXPECT_EQ(Run("/start beta"), (Replies{"I Unable to find dependency missing for resource beta!",
                                      "E Failed to start resource beta"}));
}

TEST_F(ResourceCommandsTest, RefreshHasNoReplyOfItsOwn)
{
    AddResource("gamma", "<meta/>");
    Replies replies = Run("/refresh");
    // The refresh messages pass through unchanged as information lines. The count of 4 includes
    // the newly found gamma.
    const Replies expected = {"I Scanning resources...", "I Found new resource gamma", "I Loading resources...",
        "I 4 resources in the resource cache"};
    EXPECT_EQ(replies, expected);
}

TEST_F(ResourceCommandsTest, ResourceCommandsNeedAdministratorRights)
{
    // With the administrator flag false, the command returns false and nothing starts.
    EXPECT_FALSE(m_Commands.ConsoleCommand("/start alpha", nullptr, false));
    EXPECT_FALSE(Find("alpha")->IsRunning());
}
