/*
 * Checks that the document root is always htdocs beside the given directory, with or without a
 * trailing slash. StartServer creates a missing root, serves on one extra thread named HttpMgr,
 * and lets a second server fail on a port already taken. StopServer ends that thread and the
 * listening, and calling it again is allowed.
 */
#include "HttpServer.h"

#include "HttpTestClient.h"
#include "ServerProcess.h"
#include "ThreadNames.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

using namespace TestSupport;

TEST(HttpServer, DocumentRootIsBesideTheExecutable)
{
    EXPECT_EQ(CHttpServer::GetDocumentRoot("/srv/game"), "/srv/game/htdocs");
    EXPECT_EQ(CHttpServer::GetDocumentRoot("/srv/game/"), "/srv/game/htdocs");
}

TEST(HttpServer, OwnThreadFromStartToStop)
{
    CTempDir dir;
    unsigned short usPort = FindFreePort();
    CHttpServer server;
    // Threads are counted relative to the count before start, so only the server's own thread is
    // measured.
    int iBefore = CountThreadsNamed("HttpMgr");
    // A missing root is created.
    ASSERT_TRUE(server.StartServer("127.0.0.1", usPort, dir.File("htdocs")));
    struct stat info;
    EXPECT_EQ(stat(dir.File("htdocs").c_str(), &info), 0);
    EXPECT_EQ(CountThreadsNamed("HttpMgr"), iBefore + 1);
    EXPECT_EQ(HttpExchange(usPort, MakeHttpRequest("/Sig")).m_strBody, "ZERI");

    // A second server cannot take the same port.
    CHttpServer second;
    EXPECT_FALSE(second.StartServer("127.0.0.1", usPort, dir.File("htdocs")));
    EXPECT_FALSE(second.IsRunning());

    server.StopServer();
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(CountThreadsNamed("HttpMgr"), iBefore);
    EXPECT_FALSE(HttpExchange(usPort, MakeHttpRequest("/sig"), false, std::chrono::seconds(2)).m_bReceived);
    // A second StopServer after the server has stopped must be harmless.
    server.StopServer();
}
