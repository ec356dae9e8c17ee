// Key binds and XML documents in the real server: a Lua resource binds keys, the test client
// presses them over ENet, and the binds' prints show which ran. The same script reads an XML
// file of its resource through XmlDocument.
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    const char* const SCRIPT = R"lua(
bindKey(97, KEYSTATE_DOWN, function(event, client)
    print("KEYBIND down " .. event.keyCode .. " scan " .. event.scanCode .. " mod " .. event.mod ..
        " repeat " .. event["repeat"] .. " " .. tostring(event.down) .. " client " .. tostring(client ~= nil))
end)
bindKey(97, KEYSTATE_UP, function(event)
    print("KEYBIND up " .. event.keyCode)
    unbindKey(97)
end)
bindKey(98, KEYSTATE_BOTH, function(event)
    print("KEYBIND marker " .. tostring(event.down))
end, true)

local document = XmlDocument()
print("XML empty " .. tostring(document.rootElement == nil))
if document:load(openFile("doc.xml")) then
    local root = document.rootElement
    print("XML " .. root.name .. " " .. root.childrenCount .. " " .. root.children[2].text .. " " ..
        root:getIntegerAttribute("x"))
    local ok, message = pcall(function() return root:getStringAttribute("X") end)
    print("XML lookup " .. tostring(ok) .. " " .. tostring(message))
end
)lua";

    class KeyBindsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_usPort = FindFreePort();
            WriteConfig("");
            m_Root.Write("resources/keys/meta.xml",
                "<meta><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>");
            m_Root.Write("resources/keys/server.lua", SCRIPT);
            m_Root.Write("resources/keys/doc.xml", "<a x=\"1\"><b/><c>hi</c></a>");
        }

        void WriteConfig(const std::string& extra)
        {
            m_Root.Write("server.xml",
                LoopbackServerXml(m_usPort) +
                "  <resources><resource src=\"keys\"/></resources>\n" + extra +
                "</server>\n");
        }

        size_t Count(const std::string& text)
        {
            std::string out = m_Server.Output();
            size_t n = 0;
            for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
                ++n;
            return n;
        }
        // Keeps the client serviced while the server's output is awaited.
        bool WaitForCount(CTestClient& client, const std::string& text, size_t count)
        {
            return client.WaitFor([&] { return Count(text) >= count; }, 20000);
        }

        unsigned short m_usPort = 0;
        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
    };
}

TEST_F(KeyBindsTest, AClientsKeyPacketsRunTheScriptsBinds)
{
    ASSERT_TRUE(m_Server.Start({}));
    ASSERT_TRUE(m_Server.WaitForOutput("XML lookup", 30s)) << m_Server.Output();
    EXPECT_EQ(Count("XML empty true"), 1u) << m_Server.Output();
    EXPECT_EQ(Count("XML a 2 hi 1"), 1u) << m_Server.Output();
    EXPECT_EQ(Count("XML lookup false"), 1u) << m_Server.Output();
    EXPECT_EQ(Count("attribute X doesn't exist"), 1u) << m_Server.Output();

    CTestClient client;
    CJoinOptions options;
    options.strName = "Keys";
    ASSERT_TRUE(client.Join("127.0.0.1", m_usPort, options)) << m_Server.Output();
    ASSERT_TRUE(client.Ready()) << m_Server.Output();

    ASSERT_TRUE(client.SendKeyEvent(true, 4, 97, 1, 0));
    ASSERT_TRUE(WaitForCount(client, "KEYBIND down 97 scan 4 mod 1 repeat 0 true client true", 1)) << m_Server.Output();

    // An auto-repeat (the bind did not ask for them) and a truncated packet run nothing; the
    // marker key, sent after them on the same reliable channel, shows they were handled.
    ASSERT_TRUE(client.SendKeyEvent(true, 4, 97, 0, 1));
    CPayloadWriter truncated;
    truncated.U8(1).I32(4).I32(97).U16(0).U8(0);
    ASSERT_TRUE(client.SendPacket(ID_KEY_EVENT, truncated.Data()));
    ASSERT_TRUE(client.SendKeyEvent(true, 5, 98, 0, 2));
    ASSERT_TRUE(WaitForCount(client, "KEYBIND marker true", 1)) << m_Server.Output();
    EXPECT_EQ(Count("KEYBIND down"), 1u) << m_Server.Output();

    // The release bind unbinds the key: the next press runs nothing.
    ASSERT_TRUE(client.SendKeyEvent(false, 4, 97));
    ASSERT_TRUE(WaitForCount(client, "KEYBIND up 97", 1)) << m_Server.Output();
    ASSERT_TRUE(client.SendKeyEvent(true, 4, 97));
    ASSERT_TRUE(client.SendKeyEvent(false, 5, 98));
    ASSERT_TRUE(WaitForCount(client, "KEYBIND marker false", 1)) << m_Server.Output();
    EXPECT_EQ(Count("KEYBIND down"), 1u) << m_Server.Output();
    EXPECT_EQ(Count("KEYBIND up"), 1u) << m_Server.Output();

    // Stopped, the resource's binds are gone; started again, they are back.
    ASSERT_TRUE(m_Server.WriteLine("stop keys"));
    ASSERT_TRUE(client.WaitFor([&] { return Count("Stopped resource keys") == 1; }, 20000)) << m_Server.Output();
    ASSERT_TRUE(client.SendKeyEvent(true, 5, 98));
    // The chat line comes back after the key packet before it was handled.
    size_t chats = client.GetChatLines().size();
    ASSERT_TRUE(client.SendChat("after stop"));
    ASSERT_TRUE(client.WaitFor([&] { return client.GetChatLines().size() > chats; }, 20000)) << m_Server.Output();
    ASSERT_TRUE(m_Server.WriteLine("start keys"));
    ASSERT_TRUE(WaitForCount(client, "XML lookup", 2)) << m_Server.Output();
    ASSERT_TRUE(client.SendKeyEvent(true, 4, 97));
    ASSERT_TRUE(WaitForCount(client, "KEYBIND down", 2)) << m_Server.Output();
    EXPECT_EQ(Count("KEYBIND marker true"), 1u) << m_Server.Output();

    client.Disconnect();
    ASSERT_TRUE(m_Server.WriteLine("quit"));
    EXPECT_EQ(m_Server.Wait(20s), 0) << m_Server.Output();
    EXPECT_EQ(Count("SCRIPT ERROR"), 0u) << m_Server.Output();
}

// Key events over the client's limit are dropped before any bind runs and reported; the
// client stays connected, and its other packets still get through.
TEST_F(KeyBindsTest, AKeyFloodIsDroppedAndReported)
{
    WriteConfig("<keyrate>1</keyrate><keyburst>5</keyburst><floodkick>0</floodkick>");
    ASSERT_TRUE(m_Server.Start({}));
    ASSERT_TRUE(m_Server.WaitForOutput("XML lookup", 30s)) << m_Server.Output();

    CTestClient client;
    CJoinOptions options;
    options.strName = "Flood";
    ASSERT_TRUE(client.Join("127.0.0.1", m_usPort, options)) << m_Server.Output();
    ASSERT_TRUE(client.Ready()) << m_Server.Output();

    constexpr int PRESSES = 60;
    for (int i = 0; i < PRESSES; ++i)
        ASSERT_TRUE(client.SendKeyEvent(true, 5, 98, 0, i + 1));
    ASSERT_TRUE(client.WaitFor([&] { return Count("key events from client Flood dropped: over its key event limit") >= 1; },
        20000)) << m_Server.Output();
    // The burst went through; far from all the rest did (one token a second refills).
    EXPECT_GE(Count("KEYBIND marker true"), 5u) << m_Server.Output();
    EXPECT_LT(Count("KEYBIND marker true"), static_cast<size_t>(PRESSES / 2)) << m_Server.Output();

    size_t chats = client.GetChatLines().size();
    ASSERT_TRUE(client.SendChat("still here"));
    ASSERT_TRUE(client.WaitFor([&] { return client.GetChatLines().size() > chats; }, 20000)) << m_Server.Output();

    client.Disconnect();
    ASSERT_TRUE(m_Server.WriteLine("quit"));
    EXPECT_EQ(m_Server.Wait(20s), 0) << m_Server.Output();
}
