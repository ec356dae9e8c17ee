// A Squirrel resource in the real server: its script runs, its threads are woken by timers,
// its exports answer another resource with their value, and it stops cleanly.
#include "ServerProcess.h"

#include <gtest/gtest.h>

using namespace TestSupport;
using namespace std::chrono_literals;

TEST(SquirrelResourceTest, ScriptRunsExportsAnswerAndThreadsWake)
{
    // Temporary server root; every file below is written into it before the server process starts
    // from it.
    CTempDir root;
    // The game port comes from FindFreePort and the HTTP server is turned off in this
    // configuration; sqres is listed before luares.
    root.Write("server.xml",
        "<server>\n"
        "  <port>" + std::to_string(FindFreePort()) + "</port>\n"
        "  <bindip>127.0.0.1</bindip>\n"
        "  <httpserver>false</httpserver>\n"
        "  <resources>\n"
        "    <resource src=\"sqres\"/>\n"
        "    <resource src=\"luares\"/>\n"
        "  </resources>\n"
        "</server>\n");
    root.Write("resources/sqres/meta.xml",
        "<meta><script src=\"main.nut\" type=\"server\" language=\"squirrel\"/></meta>");
    // The script prints the typeof of a Vec3, exports twice, and starts a thread that calls
    // thread.wait(20) before printing; all three effects are checked below.
    root.Write("resources/sqres/main.nut",
        "print(\"sq typeof \" + typeof Vec3(1, 2, 3));\n"
        "exportFunction(\"twice\", function(x) { return x * 2; });\n"
        "thread.create(function() { thread.wait(20); print(\"sq thread woke\"); });\n");
    root.Write("resources/luares/meta.xml",
        "<meta><script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>");
    // luares calls the export as soon as it loads: twice(21) gives 21 * 2 = 42, which is looked
    // for as lua got 42.
    root.Write("resources/luares/main.lua",
        "print('lua got ' .. tostring(findResourceByName('sqres'):getExport('twice')(21)))\n");
    CServerProcess server{root};
    ASSERT_TRUE(server.Start({}));
    // The thread's line is awaited first; the two other lines are then looked for in one snapshot
    // of the output.
    ASSERT_TRUE(server.WaitForOutput("sq thread woke", 30s)) << server.Output();
    std::string out = server.Output();
    EXPECT_NE(out.find("sq typeof Vec3"), std::string::npos) << out;
    EXPECT_NE(out.find("lua got 42"), std::string::npos) << out;
    // Only the resource is stopped first, while the server keeps running, and its stop line is
    // awaited before exit.
    server.WriteLine("stop sqres");
    ASSERT_TRUE(server.WaitForOutput("Stopped resource sqres", 30s)) << server.Output();
    server.WriteLine("exit");
    EXPECT_EQ(server.Wait(30s), 0) << server.Output();
    // The whole output, through stop and exit, must contain no sqvm: text.
    EXPECT_EQ(server.Output().find("sqvm:"), std::string::npos) << server.Output();
}
