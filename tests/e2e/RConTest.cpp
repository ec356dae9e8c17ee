// The remote console against the real server: its messages byte for byte, password checks and
// their limits, plain HTTP on the RCon port, and start-up when the port cannot be had.
#include "HttpTestClient.h"
#include "RawWebClient.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace
{
    const Frame ACCEPTED = RConReply(2, {1});
    const Frame REFUSED = RConReply(2, {0});
    const char* const NOT_RECOGNIZED =
        "' is not recognized as an internal or external command, operable program or batch file.";

    class RConTest : public ::testing::Test
    {
    protected:
        void StartServer(const std::string& password = "secret")
        {
            m_usRConPort = FindFreePort();
            std::string port = std::to_string(FindFreePort());
            m_Root.Write("server.xml", "<server><rcon>true</rcon><rconport>" + std::to_string(m_usRConPort) +
                    "</rconport><rconpassword>" + password + "</rconpassword><httpport>" + port +
                    "</httpport><port>" + port + "</port><bindip>127.0.0.1</bindip></server>");
            m_Root.Write("htdocs/readme.txt", "served from htdocs");
            ASSERT_TRUE(m_Server.Start({}));
            ASSERT_TRUE(m_Server.WaitForOutput("Resources loaded", 20s)) << m_Server.Output();
        }
        void Login(CRawWebClient& client)
        {
            ASSERT_TRUE(client.Open(m_usRConPort));
            size_t before = client.m_Frames.size();
            client.SendRaw(RConMessage(2, "secret"));
            ASSERT_TRUE(client.WaitForFrames(before + 1));
            ASSERT_EQ(client.m_Frames.back(), ACCEPTED);
        }

        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
        uint16_t m_usRConPort = 0;
    };
}

TEST_F(RConTest, MessagesByteForByte)
{
    StartServer();
    CRawWebClient client;
    ASSERT_TRUE(client.Open(m_usRConPort));

    // Before logging in a command runs nothing and is answered once.
    client.SendRaw(RConMessage(1, "/stopall"));
    ASSERT_TRUE(client.WaitForFrames(1));
    EXPECT_EQ(client.m_Frames[0], RConLogReply(5, "Not authenticated"));

    client.SendRaw(RConMessage(2, "wrong"));
    ASSERT_TRUE(client.WaitForFrames(2));
    EXPECT_EQ(client.m_Frames[1], REFUSED);
    client.SendRaw(RConMessage(2, "secret"));
    ASSERT_TRUE(client.WaitForFrames(3));
    EXPECT_EQ(client.m_Frames[2], ACCEPTED);

    // An unknown command: the registry's line, then the console's own.
    client.SendRaw(RConMessage(1, "/foo bar"));
    ASSERT_TRUE(client.WaitForFrames(5));
    EXPECT_EQ(client.m_Frames[3], RConLogReply(5, std::string("'foo") + NOT_RECOGNIZED));
    EXPECT_EQ(client.m_Frames[4], RConLogReply(4, std::string("'/foo") + NOT_RECOGNIZED));

    // A known command's replies, in order.
    client.SendRaw(RConMessage(1, "/start"));
    client.SendRaw(RConMessage(1, "/stopall"));
    ASSERT_TRUE(client.WaitForFrames(7));
    EXPECT_EQ(client.m_Frames[5], RConLogReply(5, "No resource specified!"));
    EXPECT_EQ(client.m_Frames[6], RConLogReply(3, "Stopped 0 resources"));

    // A chat line has no source to speak for: nothing runs and nothing is answered.
    client.SendRaw(RConMessage(1, "say hi"));
    client.SendRaw(RConMessage(1, "/stopall"));
    ASSERT_TRUE(client.WaitForFrames(8));
    EXPECT_EQ(client.m_Frames[7], RConLogReply(3, "Stopped 0 resources"));

    // Replies went to the client only, not to the server's console.
    EXPECT_EQ(m_Server.Output().find("Stopped 0 resources"), std::string::npos) << m_Server.Output();
}

// A command whose line cannot be read leaves the replies where they were: the next typed
// command's answer reaches the server's console, not the remote client.
TEST_F(RConTest, MalformedCommandKeepsTheReplyLogger)
{
    StartServer();
    CRawWebClient client;
    Login(client);
    Frame truncated = RConMessage(1, "/stopall");
    truncated.resize(truncated.size() - 3);
    client.SendRaw(truncated);
    client.SendRaw(RConMessage(2, "secret"));
    ASSERT_TRUE(client.WaitForFrames(2));
    client.StopServer();
    m_Server.WriteLine("start");
    EXPECT_TRUE(m_Server.WaitForOutput("No resource specified!", 20s)) << m_Server.Output();
}

// Three wrong passwords close the connection; the address must then wait before it may try
// again, and even the right password is refused until it has. Refusals during the wait do not
// make it longer: an administrator who keeps trying gets in.
TEST_F(RConTest, FailedLoginsCloseTheConnectionAndMakeTheAddressWait)
{
    StartServer();
    CRawWebClient first;
    ASSERT_TRUE(first.Open(m_usRConPort));
    for (size_t i = 0; i < 3; ++i) {
        first.SendRaw(RConMessage(2, "wrong"));
        ASSERT_TRUE(first.WaitForFrames(i + 1));
    }
    EXPECT_TRUE(first.WaitForClose());
    EXPECT_EQ(first.m_Frames, std::vector<Frame>(3, REFUSED));

    CRawWebClient second;
    ASSERT_TRUE(second.Open(m_usRConPort));
    second.SendRaw(RConMessage(2, "secret"));
    ASSERT_TRUE(second.WaitForFrames(1));
    EXPECT_EQ(second.m_Frames[0], REFUSED);

    bool bAccepted = false;
    for (int i = 0; i < 60 && !bAccepted; ++i) {
        std::this_thread::sleep_for(1s);
        CRawWebClient next;
        ASSERT_TRUE(next.Open(m_usRConPort));
        next.SendRaw(RConMessage(2, "secret"));
        ASSERT_TRUE(next.WaitForFrames(1));
        bAccepted = next.m_Frames[0] == ACCEPTED;
    }
    EXPECT_TRUE(bAccepted);
}

TEST_F(RConTest, EmptyPasswordRefusesEveryone)
{
    StartServer("");
    CRawWebClient client;
    ASSERT_TRUE(client.Open(m_usRConPort));
    client.SendRaw(RConMessage(2, ""));
    ASSERT_TRUE(client.WaitForFrames(1));
    EXPECT_EQ(client.m_Frames[0], REFUSED);
}

TEST_F(RConTest, PlainHttpIsAnsweredLikeTheFileServer)
{
    StartServer();
    CHttpReply sig = HttpExchange(m_usRConPort, MakeHttpRequest("/sig"));
    EXPECT_EQ(sig.m_iStatus, 200);
    EXPECT_EQ(sig.m_strBody, "ZERI");
    CHttpReply file = HttpExchange(m_usRConPort, MakeHttpRequest("/readme.txt"));
    EXPECT_EQ(file.m_iStatus, 200);
    EXPECT_EQ(file.m_strBody, "served from htdocs");
    EXPECT_EQ(HttpExchange(m_usRConPort, MakeHttpRequest("/missing.txt")).m_iStatus, 404);
    EXPECT_EQ(HttpExchange(m_usRConPort, MakeHttpRequest("/../server.xml")).m_iStatus / 100, 4);
    CHttpReply page = HttpExchange(m_usRConPort, MakeHttpRequest("/"));
    EXPECT_EQ(page.m_iStatus, 200);
    EXPECT_NE(page.m_strBody.find("<title>Remote console</title>"), std::string::npos);
}

// A port already taken ends start-up; the console listens on bindip only.
TEST(RConStartup, TakenPortFailsStartUpAndBindIpIsHonoured)
{
    int iSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(iSocket, 1), 0);
    socklen_t length = sizeof(address);
    getsockname(iSocket, reinterpret_cast<sockaddr*>(&address), &length);
    std::string takenPort = std::to_string(ntohs(address.sin_port));

    CTempDir root;
    std::string port = std::to_string(FindFreePort());
    root.Write("server.xml", "<server><rcon>true</rcon><rconport>" + takenPort + "</rconport><httpport>" + port +
            "</httpport><port>" + port + "</port><bindip>127.0.0.1</bindip></server>");
    CServerProcess server(root);
    ASSERT_TRUE(server.Start({}, true));
    EXPECT_EQ(server.Wait(20s), 1) << server.Output();
    EXPECT_NE(server.Output().find("Failed to start the RCon server!"), std::string::npos) << server.Output();
    close(iSocket);

    // Bound to 127.0.0.2, nothing answers on 127.0.0.1.
    CTempDir bound;
    uint16_t usRCon = FindFreePort();
    bound.Write("server.xml", "<server><rcon>true</rcon><rconport>" + std::to_string(usRCon) + "</rconport><httpport>" +
            port + "</httpport><port>" + port + "</port><bindip>127.0.0.2</bindip></server>");
    CServerProcess other(bound);
    ASSERT_TRUE(other.Start({"-noinput"}));
    ASSERT_TRUE(other.WaitForOutput("Resources loaded", 20s)) << other.Output();
    EXPECT_EQ(ConnectLoopback(usRCon), -1);
}
