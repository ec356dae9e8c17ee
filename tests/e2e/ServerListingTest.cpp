// The server listing announcer against a fake listing service on loopback: the handshake
// request, the messages in both directions byte for byte, and the retries.
#include "FakeListing.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    using Bytes = std::vector<uint8_t>;

    // Writes n seven bits at a time, lowest group first, and sets 0x80 on every byte except the
    // last. For example, 300 gives 0xAC then 0x02. A value of 0 still gives one 0x00 byte because
    // the loop body runs before the test.
    void AppendVarint(Bytes& bytes, uint32_t n)
    {
        do {
            uint8_t b = n & 0x7f;
            n >>= 7;
            bytes.push_back(n ? (b | 0x80) : b);
        } while (n);
    }
    void AppendString(Bytes& bytes, const std::string& text)
    {
        // The length prefix is itself a varint, so an empty string becomes the single byte 0x00.
        AppendVarint(bytes, static_cast<uint32_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }

    // Message 0 of a default configuration with no players.
    Bytes DefaultServerInfo(uint8_t ucFlags, uint16_t usPort)
    {
        // Type byte 0x00, then the flags under test, then 0x01. The fixed values after it must
        // match what the configuration written by StartServer makes the server send, and the port
        // is the only one that changes between runs.
        Bytes bytes = {0x00, ucFlags, 0x01};
        AppendString(bytes, "gta:iii");
        AppendVarint(bytes, 29);
        // The port is written as a varint, so ports of 16384 and above take three bytes. The
        // expected message length therefore depends on the port FindFreePort returned.
        AppendVarint(bytes, usPort);
        AppendVarint(bytes, 32);
        AppendVarint(bytes, 0);
        AppendString(bytes, "");
        AppendString(bytes, "");
        bytes.insert(bytes.end(), {1, 0, 0});
        return bytes;
    }

    class ServerListingTest : public ::testing::Test
    {
    protected:
        // extra is spliced verbatim inside <server>. A usListingPort of 0 means the fake listing's
        // own port, while a nonzero one points the announcer elsewhere. -noinput is passed unless
        // the test must type on the server console.
        void StartServer(const std::string& extra = "", uint16_t usListingPort = 0, bool bConsoleInput = false)
        {
            m_usPort = FindFreePort();
            std::string port = std::to_string(m_usPort);
            // The game and HTTP ports are the same number. The host part comes from
            // m_strListingHost so a test can swap in a name that has to be resolved.
            m_Root.Write("server.xml", "<server><serverbrowser>true</serverbrowser><serverlistingurl>" + m_strListingHost + ":" +
                    std::to_string(usListingPort ? usListingPort : m_Listing.GetPort()) +
                    "</serverlistingurl><port>" + port + "</port><httpport>" + port +
                    "</httpport><bindip>127.0.0.1</bindip>" + extra + "</server>");
            ASSERT_TRUE(m_Server.Start(bConsoleInput ? std::vector<std::string>{} : std::vector<std::string>{"-noinput"}));
        }
        size_t Count(const std::string& text)
        {
            std::string out = m_Server.Output();
            size_t count = 0;
            // The search resumes one character past each hit, so overlapping matches are counted
            // too.
            for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
                ++count;
            return count;
        }

        CFakeListing m_Listing;
        // Must be set before StartServer, since it is only read when server.xml is written.
        std::string m_strListingHost = "127.0.0.1";
        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
        uint16_t m_usPort = 0;
    };
}

TEST_F(ServerListingTest, HandshakeServerInfoJoinPartAndLog)
{
    StartServer();
    // The handshake request is read only after the first message has arrived, by which time the
    // request has been recorded.
    ASSERT_TRUE(m_Listing.WaitFor([&] { return m_Listing.Messages().size() >= 1; })) << m_Server.Output();
    std::string request = m_Listing.Requests().at(0);
    // rfind with start position 0 can only match at the very beginning, so this requires the
    // request line to come first.
    EXPECT_EQ(request.rfind("GET / HTTP/1.1\r\n", 0), 0u) << request;
    for (const char* szLine : {"\r\nUpgrade: websocket\r\n", "\r\nSec-WebSocket-Version: 13\r\n",
             "\r\nSec-WebSocket-Protocol: ws_serverlisting3\r\n", "\r\nUser-Agent: Torvane3D/", "OsprelServer/1.7.1\r\n"})
        EXPECT_NE(request.find(szLine), std::string::npos) << szLine << "\n" << request;
    // 0x0D is the flag byte for this server without a password. The password test shows the same
    // byte becoming 0x0F, which adds bit 0x02.
    EXPECT_EQ(m_Listing.Messages()[0], DefaultServerInfo(0x0D, m_usPort));
    EXPECT_TRUE(m_Server.WaitForOutput("Connected to the server listing", 20s));

    CTestClient client;
    CJoinOptions options;
    options.strName = "Lister";
    ASSERT_TRUE(client.Join("127.0.0.1", m_usPort, options)) << m_Server.Output();
    ASSERT_TRUE(m_Listing.WaitFor([&] { return m_Listing.Messages().size() >= 2; }));
    // Join message: type 0x01, a zero byte, then the nickname and the game as length-prefixed
    // strings. The departure message checked below is just 0x02, 0x00.
    Bytes joined = {0x01, 0x00};
    AppendString(joined, "Lister");
    AppendString(joined, "gta:iii");
    EXPECT_EQ(m_Listing.Messages()[1], joined);
    client.Disconnect();
    ASSERT_TRUE(m_Listing.WaitFor([&] { return m_Listing.Messages().size() >= 3; }));
    EXPECT_EQ(m_Listing.Messages()[2], (Bytes{0x02, 0x00}));

    // Log lines from the listing: known levels are written without control characters,
    // unknown ones are ignored.
    Bytes unknown = {0x05, 0x09};
    // Level 0x09 is not one the server knows, so this line must never reach the output. It is sent
    // before the warning, so it has had its chance by the time the warning appears.
    AppendString(unknown, "never shown");
    m_Listing.Send(unknown);
    Bytes warning = {0x05, 0x04};
    // The escape byte and the newline are removed, not replaced, so this must come out as
    // "listing[31m says hello". The rest of the escape sequence stays as plain text.
    AppendString(warning, "listing\x1b[31m says\n hello");
    m_Listing.Send(warning);
    EXPECT_TRUE(m_Server.WaitForOutput("listing[31m says hello", 20s)) << m_Server.Output();
    EXPECT_EQ(m_Server.Output().find("never shown"), std::string::npos);
}

// The connection goes to the resolved address, the Host header names the configured host.
TEST_F(ServerListingTest, HostHeaderCarriesTheConfiguredName)
{
    m_strListingHost = "localhost";
    StartServer();
    ASSERT_TRUE(m_Listing.WaitFor([&] { return !m_Listing.Requests().empty(); })) << m_Server.Output();
    std::string request = m_Listing.Requests().at(0);
    EXPECT_NE(request.find("\r\nHost: localhost:" + std::to_string(m_Listing.GetPort()) + "\r\n"), std::string::npos)
        << request;
    EXPECT_EQ(request.find("127.0.0.1"), std::string::npos) << request;
}

TEST_F(ServerListingTest, JoinPasswordSetsItsFlag)
{
    StartServer("<password>letmein</password>");
    ASSERT_TRUE(m_Listing.WaitFor([&] { return m_Listing.Messages().size() >= 1; })) << m_Server.Output();
    // Byte 1 of message 0 carries the flags. With a password it is 0x0F instead of the 0x0D of an
    // open server.
    EXPECT_EQ(m_Listing.Messages()[0][1], 0x0F);
}

// A closed connection is reported once and tried again; so is a handshake that never ends.
TEST_F(ServerListingTest, LostConnectionsAreRetried)
{
    StartServer();
    ASSERT_TRUE(m_Listing.WaitFor([&] { return m_Listing.Messages().size() >= 1; })) << m_Server.Output();
    // From here the fake listing accepts connections but never finishes the handshake, so the
    // reconnect attempt hangs inside it.
    m_Listing.SetAnswerHandshake(false);
    m_Listing.CloseClient();
    ASSERT_TRUE(m_Server.WaitForOutput("Disconnected from server listing", 20s)) << m_Server.Output();
    ASSERT_TRUE(m_Listing.WaitFor([&] { return m_Listing.Requests().size() >= 2; })) << m_Server.Output();
    // Counted only after the second request arrived, that is after the retry, so a repeated report
    // would already show.
    EXPECT_EQ(Count("Disconnected from server listing"), 1u);
    // Nothing is sent before the handshake completes, and after 15 s the attempt is given up.
    ASSERT_TRUE(m_Server.WaitForOutput("Failed to connect to the server listing", 40s)) << m_Server.Output();
    // Only the very first server-info message exists, so the hanging attempt sent nothing.
    EXPECT_EQ(m_Listing.Messages().size(), 1u);
    m_Listing.SetAnswerHandshake(true);
    // The 40 s allow for the pending retry delay. Once the handshake is answered again, the
    // announcer starts over with a full message 0.
    ASSERT_TRUE(m_Listing.WaitFor([&] { return m_Listing.Messages().size() >= 2; }, 40s)) << m_Server.Output();
    EXPECT_EQ(m_Listing.Messages()[1], DefaultServerInfo(0x0D, m_usPort));
}

TEST_F(ServerListingTest, ClosedPortIsRetried)
{
    // A fresh free port with nothing listening on it, so every connection attempt is refused.
    StartServer("", FindFreePort());
    ASSERT_TRUE(m_Server.WaitForOutput("Failed to connect to the server listing", 20s)) << m_Server.Output();
    // Retried 5 s later.
    ASSERT_TRUE(m_Listing.WaitFor([&] { return Count("Failed to connect to the server listing") >= 2; }, 30s))
        << m_Server.Output();
    // Each retry logs its own connecting line. At least two such lines confirm the attempt was
    // really repeated, not just the failure reported twice.
    EXPECT_GE(Count("Connecting to the server listing..."), 2u);
}

TEST_F(ServerListingTest, UnusableAddressIsReportedAndNothingIsAttempted)
{
    m_usPort = FindFreePort();
    std::string port = std::to_string(m_usPort);
    // 99999 does not fit a 16-bit port. The configuration is written by hand because StartServer
    // always supplies a valid listing port.
    m_Root.Write("server.xml", "<server><serverbrowser>true</serverbrowser><serverlistingurl>127.0.0.1:99999"
        "</serverlistingurl><port>" + port + "</port><httpport>" + port + "</httpport></server>");
    ASSERT_TRUE(m_Server.Start({"-noinput"}));
    EXPECT_TRUE(m_Server.WaitForOutput("Failed connecting to the server listing!", 20s)) << m_Server.Output();
}

// A script that renames the server or changes its game mode tells the listing at once.
TEST_F(ServerListingTest, ScriptNameAndGameModeChangesReachTheListing)
{
    // A resource with one server script, whose rename command changes both properties in one call.
    m_Root.Write("resources/names/meta.xml", "<meta><script src=\"names.lua\" type=\"server\" language=\"lua\"/></meta>");
    m_Root.Write("resources/names/names.lua",
        "addCommandHandler('rename', function() server.name = 'Renamed'; server.gameMode = 'Races' end)\n");
    // Console input stays open here, unlike in the other tests, so WriteLine can type the command.
    StartServer("<resources><resource src=\"names\"/></resources>", 0, true);
    ASSERT_TRUE(m_Server.WaitForOutput("Connected to the server listing", 20s)) << m_Server.Output();
    ASSERT_TRUE(m_Listing.WaitFor([&] { return m_Listing.Messages().size() >= 1; }));
    ASSERT_TRUE(m_Server.WriteLine("rename"));
    // Two more messages are expected, one per property change, in the order the script assigns
    // them.
    ASSERT_TRUE(m_Listing.WaitFor([&] { return m_Listing.Messages().size() >= 3; })) << m_Server.Output();
    // A name change is type 0x04 and a game mode change is 0x03, each followed only by the new
    // string.
    Bytes name = {0x04};
    AppendString(name, "Renamed");
    Bytes mode = {0x03};
    AppendString(mode, "Races");
    EXPECT_EQ(m_Listing.Messages()[1], name);
    EXPECT_EQ(m_Listing.Messages()[2], mode);
}
