// The server's events as scripts see them: sessions, the frame, elements, on a fake transport.
#include "Elements/Ped.h"
#include "GTAServerManager.h"
#include "SessionFixture.h"

#include <Multiplayer/PacketIds.h>
#include <ScriptTestSupport.h>

using namespace SessionTest;
using ScriptTest::CallNative;
using ScriptTest::CArgs;
using ScriptTest::CTestFunction;
using ScriptTest::FakeResource;
using ScriptTest::IntOf;
using ScriptTest::MakeFunction;
using ScriptTest::ObjectOf;
using ScriptTest::StringOf;

namespace
{
    // Helpers that drive the scripting layer as a script would, on top of the server and fake
    // transport from the session fixture.
    class CServerScriptEvents : public CSessionFixture
    {
    protected:
        // Runs a named native with the server's scripting and a fake resource, and returns the
        // result for the test to check.
        ScriptTest::tResult Call(const char* szName, CArgumentArray& arguments)
        {
            return CallNative(*m_Server.GetScripting(), szName, FakeResource(0), arguments);
        }
        // Registers a recording function for an event and returns it, so the test can read
        // CallCount and LastCall afterwards.
        Strong<CTestFunction> Handle(const char* szEvent, std::function<bool(const CArgumentArray*)> body = nullptr)
        {
            auto f = MakeFunction(std::move(body));
            // The event name is streamed on failure so the message tells which registration went
            // wrong.
            EXPECT_TRUE(Call("addEventHandler", CArgs().S(szEvent).F(f)).Boolean()) << szEvent;
            return f;
        }
        // A handler body that calls event.preventDefault().
        std::function<bool(const CArgumentArray*)> Prevent()
        {
            return [](const CArgumentArray* pArguments) {
                // Argument 0 of each handler call is the event object; the cast means Prevent fits
                // only events that raise a cancellable one.
                static_cast<CCancellableEvent*>(ObjectOf(*pArguments, 0))->PreventDefault();
                return true;
            };
        }
    };
}

TEST_F(CServerScriptEvents, SessionEventsCarryTheClientAndCancelWhatTheyGuard)
{
    // In the handler arguments index 0 is the event, and the event's own values start at index 1.
    auto connect = Handle("OnPlayerConnect");
    auto join = Handle("OnPlayerJoin");
    auto joined = Handle("OnPlayerJoined");
    auto quit = Handle("OnPlayerQuit");
    Peer_t pPeer = Join(1, "Scripted");
    CNetMachine* pClient = ClientOf(pPeer);
    ASSERT_NE(pClient, nullptr);
    // OnPlayerConnect gets the peer's address as text at index 1, while the join events below get
    // the client object there.
    EXPECT_EQ(StringOf(connect->LastCall(), 1), "127.0.0.1");
    EXPECT_EQ(ObjectOf(join->LastCall(), 1), pClient);
    EXPECT_EQ(ObjectOf(joined->LastCall(), 1), pClient);

    // A chat handler that prevents the default keeps the line from everyone.
    auto chat = Handle("OnPlayerChat", Prevent());
    size_t chatsBefore = m_Transport.Count(pPeer, PACKET_CHAT);
    // Chat payload: a 32-bit length followed by that many bytes of text.
    Deliver(pPeer, PACKET_CHAT, CBytes().U32(5).Text("hello").m_Data);
    ASSERT_EQ(chat->CallCount(), 1u);
    EXPECT_EQ(ObjectOf(chat->LastCall(), 1), pClient);
    EXPECT_EQ(StringOf(chat->LastCall(), 2), "hello");
    // The sender's chat count is unchanged, so no relayed line came back to it.
    EXPECT_EQ(m_Transport.Count(pPeer, PACKET_CHAT), chatsBefore);

    // The same for a command: the script command does not run.
    auto command = MakeFunction();
    Call("addCommandHandler", CArgs().S("jump").F(command));
    auto onCommand = Handle("OnPlayerCommand");
    // Command payload: length and name, then length and arguments. OnPlayerCommand sees the name
    // at index 2 and the arguments at index 3, while the script command gets the client at index
    // 2.
    Deliver(pPeer, PACKET_COMMAND, CBytes().U32(4).Text("jump").U32(4).Text("high").m_Data);
    EXPECT_EQ(StringOf(onCommand->LastCall(), 2), "jump");
    EXPECT_EQ(StringOf(onCommand->LastCall(), 3), "high");
    ASSERT_EQ(command->CallCount(), 1u);
    EXPECT_EQ(ObjectOf(command->LastCall(), 2), pClient);
    // Swapping the body of the function already registered makes the next OnPlayerCommand cancel.
    onCommand->m_Body = Prevent();
    // Zero-length arguments still form a valid command, so only the prevented default keeps the
    // script command from running again.
    Deliver(pPeer, PACKET_COMMAND, CBytes().U32(4).Text("jump").U32(0).m_Data);
    EXPECT_EQ(command->CallCount(), 1u);

    m_Server.OnDisconnect(pPeer, 0);
    ASSERT_EQ(quit->CallCount(), 1u);
    // The quit reason at index 2 is the value passed to OnDisconnect.
    EXPECT_EQ(IntOf(quit->LastCall(), 2), 0);
}

TEST_F(CServerScriptEvents, ANetworkEventReachesItsHandlerAndTheAnswerReachesTheClient)
{
    Peer_t pPeer = Join(1, "Networked");
    CNetMachine* pClient = ClientOf(pPeer);
    auto handler = MakeFunction([this](const CArgumentArray* pArguments) {
        // Answers the sender with its own argument.
        CArgs answer;
        answer.S("pong").O(ObjectOf(*pArguments, 0));
        (*answer).Add(pArguments->Get(1));
        // Arguments: the event name "pong", the client as target, then the integer that was
        // received.
        return Call("triggerNetworkEvent", answer).m_bOk;
    });
    // Registered as "Ping" while the packet below names "ping", so the lookup this relies on
    // ignores case.
    ASSERT_TRUE(Call("addNetworkHandler", CArgs().S("Ping").F(handler)).Boolean());
    // Network event payload: the name string, an argument count byte, then a type byte and the
    // value for each argument; here one integer, 42.
    Deliver(pPeer, PACKET_NETWORK_EVENT, CBytes().String("ping").U8(1).U8(ARGUMENT_INTEGER).U32(42).m_Data);
    ASSERT_EQ(handler->CallCount(), 1u);
    EXPECT_EQ(ObjectOf(handler->LastCall(), 0), pClient);
    EXPECT_EQ(IntOf(handler->LastCall(), 1), 42);
    // The answer is the last packet sent: it goes back to the same peer with the same layout,
    // named "pong" and carrying the echoed 42. The client given as target picks the peer and is
    // not among the arguments.
    const tSent& sent = m_Transport.m_Sent.back();
    EXPECT_EQ(sent.m_pPeer, pPeer);
    EXPECT_EQ(sent.m_uiId, static_cast<uint32_t>(PACKET_NETWORK_EVENT));
    EXPECT_EQ(sent.m_Payload, CBytes().String("pong").U8(1).U8(ARGUMENT_INTEGER).U32(42).m_Data);

    Deliver(pPeer, PACKET_NETWORK_EVENT, CBytes().String("unbound").U8(0).m_Data);
    // An event name with no network handler is logged as a warning instead of being dispatched.
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "Network event unbound not bound serverside"));
}

TEST_F(CServerScriptEvents, FramesRunTimersAndOnProcessAndStartUpRunsOnServerStart)
{
    auto process = Handle("OnProcess");
    auto start = Handle("OnServerStart");
    auto timer = MakeFunction();
    // A delay of 0 lets the timer fire in the very next frame.
    ASSERT_TRUE(Call("setTimeout", CArgs().F(timer).I(0)).m_bOk);
    EXPECT_TRUE(m_Server.Frame());
    EXPECT_EQ(timer->CallCount(), 1u);
    ASSERT_EQ(process->CallCount(), 1u);
    double dDelta = -1.0;
    // Argument 1 of OnProcess is the frame time; the 0.0625 upper bound is the test's tolerance
    // for one immediate frame.
    process->LastCall().Get(1)->ToNumber(dDelta);
    EXPECT_GE(dDelta, 0.0);
    EXPECT_LE(dDelta, 0.0625);
    // Frame did not raise OnServerStart; TriggerServerStart does, with only the event as its
    // argument.
    EXPECT_EQ(start->CallCount(), 0u);
    m_Server.TriggerServerStart();
    EXPECT_EQ(start->CallCount(), 1u);
    EXPECT_EQ(start->LastCall().GetCount(), 1u);
}

TEST_F(CServerScriptEvents, ElementEventsAndHandlersBoundToAnElement)
{
    CNetObjectMgr* pManager = m_Server.GetNetObjectMgr();
    Strong<CNetObject> pPed = Strong<CNetObject>::Adopt(pManager->Create(ELEMENT_PED));
    ASSERT_TRUE(pManager->RegisterNetObject(pPed));
    auto spawn = Handle("OnPedSpawn");
    // Calling OnSpawned directly raises OnPedSpawn with the ped at index 1.
    static_cast<CServerPed*>(pPed.Get())->OnSpawned();
    ASSERT_EQ(spawn->CallCount(), 1u);
    EXPECT_EQ(ObjectOf(spawn->LastCall(), 1), pPed.Get());

    // A handler bound to the element goes with it.
    auto bound = MakeFunction();
    // bindEventHandler ties the handler to the ped, and the event type's handler count becomes 1.
    ASSERT_TRUE(Call("bindEventHandler", CArgs().S("OnRequestSession").O(pPed).F(bound)).Boolean());
    CEventType* pSession = m_Server.GetEventHandlers()->GetEventType("OnRequestSession");
    EXPECT_EQ(pSession->GetHandlerCount(), 1u);
    CBaseObject* pDestroyed = nullptr;
    Handle("OnElementDestroy", [&](const CArgumentArray* pArguments) {
        pDestroyed = ObjectOf(*pArguments, 1);
        return true;
    });
    // Destroying the ped raises OnElementDestroy with the ped at index 1, and removes the handlers
    // bound to it, so the count falls back to 0.
    EXPECT_TRUE(pManager->DestroyObject(pPed, true, false));
    EXPECT_EQ(pDestroyed, pPed.Get());
    EXPECT_EQ(pSession->GetHandlerCount(), 0u);
}

TEST_F(CServerScriptEvents, AStreamInHandlerThatPreventsTheDefaultKeepsTheElementOffTheClient)
{
    Peer_t pPeer = Join(1, "Streamed");
    CNetMachine* pClient = ClientOf(pPeer);
    CNetObjectMgr* pManager = m_Server.GetNetObjectMgr();
    Strong<CNetObject> pPed = Strong<CNetObject>::Adopt(pManager->Create(ELEMENT_PED));
    pPed->SetFlag(NETOBJECT_ON_ALL_DIMENSIONS, true);
    pPed->SetFlag(NETOBJECT_DISTANCE_STREAMING, false);
    ASSERT_TRUE(pManager->RegisterNetObject(pPed));

    CBaseObject* pSeenElement = nullptr;
    CBaseObject* pSeenClient = nullptr;
    bool bPrevent = true;
    Handle("OnElementStreamIn", [&](const CArgumentArray* pArguments) {
        pSeenElement = ObjectOf(*pArguments, 1);
        pSeenClient = ObjectOf(*pArguments, 2);
        if (bPrevent)
            static_cast<CCancellableEvent*>(ObjectOf(*pArguments, 0))->PreventDefault();
        return true;
    });
    // With the default prevented, the manager reports false; the handler saw the element at index
    // 1 and the client at index 2.
    EXPECT_FALSE(pManager->OnStreamObjectInForClient(pPed, pClient));
    EXPECT_EQ(pSeenElement, pPed.Get());
    EXPECT_EQ(pSeenClient, pClient);
    bPrevent = false;
    // The same handler without prevention lets the stream-in go ahead and return true.
    EXPECT_TRUE(pManager->OnStreamObjectInForClient(pPed, pClient));
    pManager->DestroyObject(pPed, true, false);
}
