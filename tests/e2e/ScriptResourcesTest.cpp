// Lua and JavaScript resources in the real server binary, driven by the test client: what a
// resource adds (event handlers, timers, commands, network handlers) works while it runs and
// is gone after stop; "OnResourceStop" prevention; script errors name resource and event;
// network events both ways; the watchdog; exports between the two languages.
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    const char* const HOST = "127.0.0.1";

    // The same resource in each language: every kind of handler prints a line tagged with the
    // resource's name; "OnResourceStop" is prevented until the release command has run.
    struct tLanguage
    {
        // Also fed to Prefix, which uses its first letter to pick the command prefix.
        const char* szName; // the resource's name and the meta.xml language
        const char* szLanguage;
        const char* szFile;
        const char* szScript;
    };

    // Two chat handlers are registered: the first throws, so the tests can check that the error
    // names the resource and that the second handler still prints. The 50 ms interval prints on
    // ticks 1, 11, 21 and so on, which is about every 500 ms. keep blocks "OnResourceStop" until
    // luarelease runs, luaspin never returns, and luax sends to a nil client.
    const tLanguage LUA = {"luares", "lua", "main.lua", R"(
local tag = "[" .. thisResource.name .. "] "
local keep = true
addEventHandler("OnPlayerChat", function(event, client, text) error("chat handler broke") end)
addEventHandler("OnPlayerChat", function(event, client, text) print(tag .. "event " .. text) end)
local ticks = 0
setInterval(function() ticks = ticks + 1; if ticks % 10 == 1 then print(tag .. "timer") end end, 50)
addCommandHandler("luacmd", function(command, arguments, client) print(tag .. "command " .. arguments) end)
addNetworkHandler("luanet", function(client, text, number)
    print(tag .. "network " .. tostring(client ~= nil) .. " " .. text .. " " .. number)
    triggerNetworkEvent("luareply", client, number + 1, text)
end)
bindEventHandler("OnResourceStop", thisResource, function(event, resource, restarting)
    if keep then event:preventDefault() end
end)
addCommandHandler("luarelease", function() keep = false end)
addCommandHandler("luaspin", function() while true do end end)
addCommandHandler("luax", function() triggerNetworkEvent("x", nil, 1, "a") end)
)"};

    // The same handlers as LUA, line for line, with the "js" prefix: jscmd, jsnet, jsrelease,
    // jsspin and jsx.
    const tLanguage JS = {"jsres", "javascript", "main.js", R"(
const tag = "[" + thisResource.name + "] ";
let keep = true;
addEventHandler("OnPlayerChat", function(event, client, text) { throw new Error("chat handler broke"); });
addEventHandler("OnPlayerChat", function(event, client, text) { console.log(tag + "event " + text); });
let ticks = 0;
setInterval(function() { ticks++; if (ticks % 10 == 1) console.log(tag + "timer"); }, 50);
addCommandHandler("jscmd", function(command, args, client) { console.log(tag + "command " + args); });
addNetworkHandler("jsnet", function(client, text, number) {
    console.log(tag + "network " + (client != null) + " " + text + " " + number);
    triggerNetworkEvent("jsreply", client, number + 1, text);
});
bindEventHandler("OnResourceStop", thisResource, function(event, resource, restarting) {
    if (keep) event.preventDefault();
});
addCommandHandler("jsrelease", function() { keep = false; });
addCommandHandler("jsspin", function() { while (true) {} });
addCommandHandler("jsx", function() { triggerNetworkEvent("x", null, 1, "a"); });
)"};

    // A network event payload: the name, then the argument array (a string and an int32).
    std::vector<uint8_t> NetworkEvent(const std::string& name, const std::string& text, int32_t number)
    {
        CPayloadWriter writer;
        // The 2 is the argument count. Each argument is then preceded by a one-byte marker: 0x02
        // before the string and 0x04 before the int32, the same markers as in the reply expected
        // in NetworkEventsTravelBothWaysWithTheClientFirst.
        writer.String(name).U8(2).U8(0x02).String(text).U8(0x04).I32(number);
        return writer.Data();
    }

    // The sanitizer run leaves SpiderMonkey out (its JIT and the sanitizers do not mix).
#ifdef __SANITIZE_ADDRESS__
    constexpr bool SANITIZED = true;
#else
    constexpr bool SANITIZED = false;
#endif
// Expands to an if without braces followed by GTEST_SKIP, which returns from the current function.
// Used in SetUp, it skips the test body.
#define SKIP_JAVASCRIPT_WHEN_SANITIZED()                                                                       \
    if (SANITIZED)                                                                                             \
    GTEST_SKIP() << "SpiderMonkey is not run under the sanitizers"

    // server.xml on loopback without the HTTP server; resources are <resource> lines.
    std::string ServerXml(unsigned short usPort, const std::string& resources, const std::string& extra = "")
    {
        // extra, such as a scripttimeout element, is placed before the resources block.
        return LoopbackServerXml(usPort) +
               "  <multithreaded>false</multithreaded>\n" + extra +
               "  <resources>\n" + resources + "  </resources>\n"
               "</server>\n";
    }

    // A resource of one server script.
    void WriteResource(const CTempDir& root, const std::string& name, const std::string& language,
        const std::string& file, const std::string& script)
    {
        // meta.xml declares the one file as a server script in the given language.
        root.Write("resources/" + name + "/meta.xml",
            "<meta><script src=\"" + file + "\" type=\"server\" language=\"" + language + "\"/></meta>");
        root.Write("resources/" + name + "/" + file, script);
    }

    class ScriptResourcesTest : public ::testing::TestWithParam<tLanguage>
    {
    protected:
        void SetUp() override
        {
            // Only the JavaScript instance is skipped; the Lua instance still runs under the
            // sanitizers.
            if (GetParam().szLanguage == std::string("javascript"))
                SKIP_JAVASCRIPT_WHEN_SANITIZED();
        }
        void StartServer(const std::vector<tLanguage>& languages, const std::string& extra = "")
        {
            // A fresh free port for each server, kept in m_usPort so Join can connect to it.
            m_usPort = FindFreePort();
            std::string resources;
            for (const tLanguage& language : languages) {
                resources += "    <resource src=\"" + std::string(language.szName) + "\"/>\n";
                WriteResource(m_Root, language.szName, language.szLanguage, language.szFile, language.szScript);
            }
            m_Root.Write("server.xml", ServerXml(m_usPort, resources, extra));
            ASSERT_TRUE(m_Server.Start({}));
            // For one language this waits for "1/1 Resources loaded"; a failed load would print a
            // different count and the wait would time out.
            std::string loaded = std::to_string(languages.size()) + "/" + std::to_string(languages.size()) +
                " Resources loaded";
            ASSERT_TRUE(m_Server.WaitForOutput(loaded, 60s)) << m_Server.Output();
        }
        void Join()
        {
            CJoinOptions options;
            options.strName = "Tester";
            ASSERT_TRUE(m_Client.Join(HOST, m_usPort, options, 20000)) << m_Server.Output();
            ASSERT_TRUE(m_Client.Ready(20000)) << m_Server.Output();
        }
        void TearDown() override
        {
            m_Client.Disconnect();
            // With no process (for example when SetUp skipped the test), no "quit" is sent. The
            // exit code of Wait is not checked here.
            if (m_Server.Pid() > 0) {
                m_Server.WriteLine("quit");
                m_Server.Wait(20s);
            }
        }

        // Waits for text to appear in the output after the offset, servicing the client meanwhile.
        bool WaitAfter(size_t offset, const std::string& text, std::chrono::milliseconds timeout = 20s)
        {
            // Searching only from offset keeps text printed by an earlier trigger from satisfying
            // a later wait.
            auto deadline = std::chrono::steady_clock::now() + timeout;
            while (std::chrono::steady_clock::now() < deadline) {
                if (m_Server.Output().find(text, offset) != std::string::npos)
                    return true;
                // Services the client while waiting, so its connection and packets keep moving as
                // the server works.
                m_Client.Service(20);
                // WaitForOutput searches the whole output, not just what follows offset, so its
                // result is ignored; it only serves as a short pause before the next check.
                m_Server.WaitForOutput(text, 20ms);
            }
            // One last check after the deadline, so text that arrived during the final pause still
            // counts.
            return m_Server.Output().find(text, offset) != std::string::npos;
        }
        bool HasAfter(size_t offset, const std::string& text) { return m_Server.Output().find(text, offset) != std::string::npos; }
        // The current output length, used as the offset for WaitAfter and HasAfter.
        size_t Mark() { return m_Server.Output().size(); }
        // Runs frames' worth of time with the client serviced.
        void Idle(std::chrono::milliseconds duration)
        {
            // Idle, unlike a plain sleep, keeps servicing the client for the whole duration.
            auto deadline = std::chrono::steady_clock::now() + duration;
            while (std::chrono::steady_clock::now() < deadline)
                m_Client.Service(20);
        }

        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
        CTestClient m_Client;
        unsigned short m_usPort = 0;
    };

    std::string Prefix(const tLanguage& language)
    {
        // "luares" starts with 'l' and gives "lua"; "jsres" gives "js". Commands are then named
        // like "luacmd" or "jsnet".
        return std::string(language.szName).substr(0, language.szName[0] == 'l' ? 3 : 2);
    }
}

TEST_P(ScriptResourcesTest, WhatAResourceAddsRunsAndGoesWhenItStops)
{
    const tLanguage& language = GetParam();
    const std::string tag = "[" + std::string(language.szName) + "] ";
    const std::string prefix = Prefix(language);
    ASSERT_NO_FATAL_FAILURE(StartServer({language}));
    ASSERT_NO_FATAL_FAILURE(Join());

    // Each kind: how to set it off, and the line its handler prints.
    struct tKind
    {
        const char* szKind;
        std::function<void(const std::string& word)> trigger;
        std::string strPrinted;
    };
    // Each kind pairs a trigger with the line its handler prints. The timer needs no trigger,
    // because it prints on its own.
    const std::vector<tKind> kinds = {
        {"event handler", [&](const std::string& word) { m_Client.SendChat(word); }, tag + "event "},
        {"timer", [](const std::string&) {}, tag + "timer"},
        {"console command", [&](const std::string& word) { m_Server.WriteLine(prefix + "cmd " + word); },
            tag + "command "},
        {"client command", [&](const std::string& word) { m_Client.SendCommand(prefix + "cmd", word); },
            tag + "command "},
        {"network handler", [&](const std::string& word) {
             // The number 41 comes after the text in the printed line, so matching "network true
             // before" does not depend on it.
             m_Client.SendPacket(ID_NETWORK_EVENT, NetworkEvent(prefix + "net", word, 41)); },
            tag + "network true "},
    };

    for (const tKind& kind : kinds) {
        SCOPED_TRACE(kind.szKind);
        size_t mark = Mark();
        kind.trigger("before");
        // A printed line ending in a space takes the trigger word: "[luares] event " becomes
        // "[luares] event before". "[luares] timer" has no trailing space and stays as it is.
        std::string expected = kind.strPrinted + (kind.strPrinted.back() == ' ' ? "before" : "");
        EXPECT_TRUE(WaitAfter(mark, expected)) << m_Server.Output().substr(mark);
    }
    // The failing chat handler is reported with its resource and event; the next one still ran.
    EXPECT_TRUE(HasAfter(0, "Error in event handler 'OnPlayerChat' (resource " + std::string(language.szName) + ")"))
        << m_Server.Output();
    EXPECT_TRUE(HasAfter(0, "chat handler broke")) << m_Server.Output();

    // "OnResourceStop" prevented: the resource keeps running and keeps its handlers.
    size_t mark = Mark();
    ASSERT_TRUE(m_Server.WriteLine(std::string("stop ") + language.szName));
    // keep is still true, so the "OnResourceStop" handler prevents the stop and the server reports
    // a failure.
    ASSERT_TRUE(WaitAfter(mark, std::string("Failed to stop resource ") + language.szName)) << m_Server.Output();
    // kinds[0] is the chat event handler. It must still answer, because the prevented stop left
    // the resource running.
    kinds[0].trigger("still");
    EXPECT_TRUE(WaitAfter(mark, tag + "event still")) << m_Server.Output().substr(mark);

    // The release command is written before the second stop, so keep is false when
    // "OnResourceStop" fires again and the stop goes through.
    ASSERT_TRUE(m_Server.WriteLine(prefix + "release"));
    ASSERT_TRUE(m_Server.WriteLine(std::string("stop ") + language.szName));
    ASSERT_TRUE(WaitAfter(mark, std::string("Stopped resource ") + language.szName)) << m_Server.Output();

    // After stop, nothing of it answers.
    mark = Mark();
    for (const tKind& kind : kinds)
        kind.trigger("after");
    // These two replies show that the network event and the console command both reached the
    // server and found nothing bound.
    ASSERT_TRUE(WaitAfter(mark, "Network event " + prefix + "net not bound serverside")) << m_Server.Output();
    ASSERT_TRUE(WaitAfter(mark, "'" + prefix + "cmd' is not recognized")) << m_Server.Output();
    // 1.5 s covers about three timer periods, enough for a surviving interval to print its tag.
    Idle(1500ms);
    std::string after = m_Server.Output().substr(mark);
    for (const tKind& kind : kinds) {
        SCOPED_TRACE(kind.szKind);
        // The output is searched for the resource's tag, which every handler prints, so one search
        // covers all kinds; the loop repeats it under each kind's trace.
        EXPECT_EQ(after.find(tag), std::string::npos) << after;
    }
}

TEST_P(ScriptResourcesTest, NetworkEventsTravelBothWaysWithTheClientFirst)
{
    const tLanguage& language = GetParam();
    const std::string prefix = Prefix(language);
    ASSERT_NO_FATAL_FAILURE(StartServer({language}));
    ASSERT_NO_FATAL_FAILURE(Join());
    // Counting the packets first makes WaitForPacket look only at packets that arrive after the
    // send.
    size_t from = m_Client.GetPackets().size();
    ASSERT_TRUE(m_Client.SendPacket(ID_NETWORK_EVENT, NetworkEvent(prefix + "net", "a", 7)));
    ASSERT_TRUE(m_Client.WaitForPacket(ID_NETWORK_EVENT, 20000, from)) << m_Server.Output();
    // reply(number + 1, text): 8 as a 32-bit integer, then "a".
    CPayloadWriter expected;
    // The handler replies triggerNetworkEvent(name, client, number + 1, text), so the int32 comes
    // first in the reply even though it came second in the request.
    expected.String(prefix + "reply").U8(2).U8(0x04).I32(8).U8(0x02).String("a");
    EXPECT_EQ(m_Client.FindLast(ID_NETWORK_EVENT)->payload, expected.Data());
    // "true" shows that the handler received a non-nil client.
    EXPECT_TRUE(HasAfter(0, "[" + std::string(language.szName) + "] network true a 7")) << m_Server.Output();

    // To every client: triggerNetworkEvent("x", null, 1, "a").
    from = m_Client.GetPackets().size();
    // The x command sends with a nil or null client; the client still receives the event.
    ASSERT_TRUE(m_Client.SendCommand(prefix + "x", ""));
    ASSERT_TRUE(m_Client.WaitForPacket(ID_NETWORK_EVENT, 20000, from)) << m_Server.Output();
    EXPECT_EQ(m_Client.FindLast(ID_NETWORK_EVENT)->payload,
        std::vector<uint8_t>({0x01, 0x78, 0x02, 0x04, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x61}));
}

TEST_P(ScriptResourcesTest, TheWatchdogStopsARunawayHandlerAndTheServerGoesOn)
{
    const tLanguage& language = GetParam();
    const std::string prefix = Prefix(language);
    // Sets a 1000 ms script timeout; the expected message below quotes that same value.
    ASSERT_NO_FATAL_FAILURE(StartServer({language}, "  <scripttimeout>1000</scripttimeout>\n"));
    ASSERT_NO_FATAL_FAILURE(Join());
    size_t mark = Mark();
    ASSERT_TRUE(m_Client.SendCommand(prefix + "spin", ""));
    // While the handler spins and after it is stopped, the client's network events are answered.
    size_t from = m_Client.GetPackets().size();
    // Sent while the spin handler is running; the reply must still arrive, within 30 s.
    ASSERT_TRUE(m_Client.SendPacket(ID_NETWORK_EVENT, NetworkEvent(prefix + "net", "b", 1)));
    ASSERT_TRUE(m_Client.WaitForPacket(ID_NETWORK_EVENT, 30000, from)) << m_Server.Output();
    ASSERT_TRUE(WaitAfter(mark, "Script timed out after 1000 ms in resource '" + std::string(language.szName) + "'"))
        << m_Server.Output();
    // The stopped loop is reported as an ordinary error in the "spin" command handler.
    EXPECT_TRUE(HasAfter(mark, "Error in command handler '" + prefix + "spin' (resource " +
        std::string(language.szName) + ")")) << m_Server.Output();
    // The resource keeps its other handlers.
    mark = Mark();
    // The chat handler and the timer must both work again, so the watchdog stopped only the one
    // call and not the resource.
    m_Client.SendChat("again");
    EXPECT_TRUE(WaitAfter(mark, "[" + std::string(language.szName) + "] event again")) << m_Server.Output();
    EXPECT_TRUE(WaitAfter(mark, "[" + std::string(language.szName) + "] timer")) << m_Server.Output();
}

// Test names end in "lua" or "javascript", taken from szLanguage.
INSTANTIATE_TEST_SUITE_P(Languages, ScriptResourcesTest, ::testing::Values(LUA, JS),
    [](const ::testing::TestParamInfo<tLanguage>& info) { return std::string(info.param.szLanguage); });

// Exports cross engines: a JS resource calls a Lua export and the other way round.
TEST(ScriptResourcesJoinTest, ExportsAreCalledAcrossLanguages)
{
    // The whole test is skipped under the sanitizers, because one of its two resources is
    // JavaScript.
    SKIP_JAVASCRIPT_WHEN_SANITIZED();
    CTempDir root;
    CServerProcess server(root);
    // luaexp is listed before jsexp, whose top-level code fetches luaexp's "add" export as it
    // loads and keeps it in held.
    root.Write("server.xml", ServerXml(FindFreePort(), "<resource src=\"luaexp\"/><resource src=\"jsexp\"/>"));
    WriteResource(root, "luaexp", "lua", "a.lua",
        "exportFunction('add', function(a, b) return a + b end)\n"
        "addCommandHandler('uselua', function()\n"
        "  local r = findResourceByName('jsexp')\n"
        "  print('lua got ' .. tostring(r:getExport('greet')('lua')))\n"
        "end)\n");
    WriteResource(root, "jsexp", "javascript", "b.js",
        "exportFunction('greet', function(who) { return 'hello ' + who; });\n"
        "const held = findResourceByName('luaexp').getExport('add');\n"
        "addCommandHandler('useheld', function() { console.log('held gives ' + held(1, 1)); });\n"
        "addCommandHandler('usejs', function() {\n"
        "  const add = findResourceByName('luaexp').getExport('add');\n"
        "  console.log('js got ' + add(2, 3));\n"
        "});\n");
    ASSERT_TRUE(server.Start({}));
    ASSERT_TRUE(server.WaitForOutput("2/2 Resources loaded", 60s)) << server.Output();
    server.WriteLine("usejs");
    server.WriteLine("uselua");
    // usejs calls add(2, 3) and gets 5; uselua calls greet("lua") and gets "hello lua".
    EXPECT_TRUE(server.WaitForOutput("js got 5", 20s)) << server.Output();
    EXPECT_TRUE(server.WaitForOutput("lua got hello lua", 20s)) << server.Output();
    server.WriteLine("useheld");
    // held was fetched at load time and still works while luaexp runs: held(1, 1) gives 2.
    EXPECT_TRUE(server.WaitForOutput("held gives 2", 20s)) << server.Output();
    // A function held after its resource stopped fails as a script error, nothing worse.
    server.WriteLine("stop luaexp");
    server.WriteLine("useheld");
    // Once luaexp is stopped, calling held fails inside jsexp's handler and is reported as that
    // handler's error. The exit code 0 below shows the server carried on.
    EXPECT_TRUE(server.WaitForOutput("Error in command handler 'useheld' (resource jsexp)", 20s)) << server.Output();
    server.WriteLine("quit");
    EXPECT_EQ(server.Wait(20s), 0) << server.Output();
}

// consoleCommand runs built-in commands only for a resource configured as privileged.
TEST(ScriptResourcesJoinTest, ConsoleCommandRunsBuiltInCommandsOnlyForPrivilegedResources)
{
    // Skipped under the sanitizers, because victim and guest are JavaScript resources.
    SKIP_JAVASCRIPT_WHEN_SANITIZED();
    CTempDir root;
    CServerProcess server(root);
    // Only admin is marked privileged.
    root.Write("server.xml", ServerXml(FindFreePort(),
        "<resource src=\"victim\"/><resource src=\"admin\" privileged=\"true\"/><resource src=\"guest\"/>"));
    WriteResource(root, "victim", "javascript", "v.js", "addCommandHandler('ping', function() { console.log('victim pinged'); });\n");
    WriteResource(root, "admin", "lua", "a.lua",
        "addCommandHandler('adminstop', function() print('admin stop ' .. tostring(consoleCommand('/stop victim'))) end)\n"
        "addCommandHandler('adminping', function() print('admin pinged') end)\n");
    WriteResource(root, "guest", "javascript", "g.js",
        "addCommandHandler('gueststart', function() {\n"
        "  console.log('guest start ' + consoleCommand('/start victim'));\n"
        "  console.log('guest ping ' + consoleCommand('/adminping'));\n"
        "});\n");
    ASSERT_TRUE(server.Start({}));
    ASSERT_TRUE(server.WaitForOutput("3/3 Resources loaded", 60s)) << server.Output();
    server.WriteLine("adminstop");
    // consoleCommand returned true, and the stop really happened, as the next check confirms.
    ASSERT_TRUE(server.WaitForOutput("admin stop true", 20s)) << server.Output();
    EXPECT_NE(server.Output().find("Stopped resource victim"), std::string::npos) << server.Output();
    server.WriteLine("gueststart");
    // A script command needs no privilege; a built-in one is refused.
    ASSERT_TRUE(server.WaitForOutput("guest ping", 20s)) << server.Output();
    std::string out = server.Output();
    EXPECT_NE(out.find("guest start false"), std::string::npos) << out;
    EXPECT_NE(out.find("admin pinged"), std::string::npos) << out;
    EXPECT_NE(out.find("guest ping true"), std::string::npos) << out;
    // The refused "/start victim" must not have started victim.
    EXPECT_EQ(out.find("Started resource victim"), std::string::npos) << out;
    server.WriteLine("quit");
    EXPECT_EQ(server.Wait(20s), 0) << server.Output();
}
