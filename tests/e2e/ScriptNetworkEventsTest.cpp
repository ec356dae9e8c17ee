// Script network events end to end: the project's test client over real ENet on loopback
// against a server in this process. No script engine exists yet and the shipped binary has
// no test hooks, so the server runs in-process with C++ functions standing in for the
// script's handlers, registered through the script natives as a script would.
#include "GTAServer.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <Multiplayer/NetMachine.h>
#include <ScriptTestSupport.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace TestClient;
using namespace ScriptTest;

namespace
{
    const char* const HOST = "127.0.0.1";

    class ScriptNetworkEventsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Server.m_usPort = TestSupport::FindFreePort();
            m_Server.m_bMultithreaded = false;
            ASSERT_TRUE(m_Server.StartNetwork());
            m_Server.CreateConsoleMachine();
        }
        void TearDown() override { StopFrames(); }

        // The main loop on its own thread; everything the server does happens there from now on.
        void StartFrames()
        {
            m_Thread = std::thread([this] {
                while (!m_bStop) {
                    m_Server.Frame();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        }
        void StopFrames()
        {
            m_bStop = true;
            if (m_Thread.joinable())
                m_Thread.join();
        }
        tResult Call(const char* szName, CArgumentArray& arguments)
        {
            return CallNative(*m_Server.GetScripting(), szName, FakeResource(0), arguments);
        }

        CGTAServer m_Server;
        std::atomic<bool> m_bStop{false};
        std::thread m_Thread;
    };

    // A network-event payload: the name, then the argument array.
    std::vector<uint8_t> NetworkEvent(const std::string& name, const std::vector<uint8_t>& arguments)
    {
        CPayloadWriter writer;
        writer.String(name).Bytes(arguments.data(), arguments.size());
        return writer.Data();
    }
}

TEST_F(ScriptNetworkEventsTest, AClientEventReachesItsHandlerAndScriptTriggersReachTheClient)
{
    std::mutex mutex;
    std::string strSender;
    int32_t iValue = 0;
    std::string strText;
    // A script's "OnPlayerJoined" handler greets the client.
    auto greet = MakeFunction([this](const CArgumentArray* pArguments) {
        return Call("triggerNetworkEvent", CArgs().S("welcome").O(ObjectOf(*pArguments, 1)).S("hi")).m_bOk;
    });
    ASSERT_TRUE(Call("addEventHandler", CArgs().S("OnPlayerJoined").F(greet)).Boolean());
    // Its network handler records the sender and answers it.
    auto ping = MakeFunction([&](const CArgumentArray* pArguments) {
        std::lock_guard<std::mutex> lock(mutex);
        auto* pClient = dynamic_cast<CNetMachine*>(ObjectOf(*pArguments, 0));
        strSender = pClient ? pClient->GetName() : "<not a client>";
        iValue = IntOf(*pArguments, 1);
        strText = StringOf(*pArguments, 2);
        return Call("triggerNetworkEvent", CArgs().S("pong").O(pClient).I(iValue + 1)).m_bOk;
    });
    ASSERT_TRUE(Call("addNetworkHandler", CArgs().S("Ping").F(ping)).Boolean());
    StartFrames();

    CTestClient client;
    CJoinOptions options;
    options.strName = "E2EBot";
    ASSERT_TRUE(client.Join(HOST, m_Server.m_usPort, options));
    ASSERT_TRUE(client.Ready());
    ASSERT_TRUE(client.WaitForPacket(ID_NETWORK_EVENT, 10000));
    EXPECT_EQ(client.FindLast(ID_NETWORK_EVENT)->payload,
        NetworkEvent("welcome", {0x01, 0x02, 0x02, 'h', 'i'}));

    size_t from = client.GetPackets().size();
    // "ping" with the integer 7 and the string "text".
    ASSERT_TRUE(client.SendPacket(ID_NETWORK_EVENT,
        NetworkEvent("ping", {0x02, 0x04, 0x07, 0x00, 0x00, 0x00, 0x02, 0x04, 't', 'e', 'x', 't'})));
    ASSERT_TRUE(client.WaitForPacket(ID_NETWORK_EVENT, 10000, from));
    EXPECT_EQ(client.FindLast(ID_NETWORK_EVENT)->payload, NetworkEvent("pong", {0x01, 0x04, 0x08, 0x00, 0x00, 0x00}));

    client.Disconnect();
    StopFrames();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(strSender, "E2EBot");
    EXPECT_EQ(iValue, 7);
    EXPECT_EQ(strText, "text");
}
