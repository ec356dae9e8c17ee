/*
 * Tests for script network events. The fixture registers the network natives on a CScripting and
 * points them at a CNetMachines set of two fake clients with peers 100 and 101. The machines send
 * through CRecordingTransport, which keeps each packet's peer, id, body after the header,
 * priority, flags and channel. Outbound tests call triggerNetworkEvent and inspect what was
 * recorded. Inbound tests build a body of a length-prefixed name followed by argument bytes and
 * hand it to ReceiveNetworkEvent. They then check which handlers ran, what arguments they got and
 * what was logged.
 */
#include "ScriptTestSupport.h"

#include <Engine/Stream.h>
#include <Multiplayer/NetMachines.h>
#include <Multiplayer/ServerEvents.h>
#include <Network/Packet.h>
#include <Multiplayer/NetMachineLog.h>
#include <Engine/Clock.h>
#include <Scripting/NetworkHandlers.h>

#include <chrono>
#include <thread>

using namespace ScriptTest;

namespace
{
    // One recorded send. m_Payload excludes the packet header, so tests compare only the event
    // body.
    struct tSent
    {
        Peer_t m_pPeer;
        uint32_t m_uiId;
        std::vector<uint8_t> m_Payload;
        ePacketPriority m_Priority;
        ePacketFlags m_Flags;
        unsigned char m_ucChannel;
    };

    class CRecordingTransport : public CNetServer
    {
    public:
        bool Initialise(unsigned short, const char*, bool) override { return true; }
        void Disconnect(Peer_t, unsigned int) override {}
        void Update() override {}
        bool SendPacket(Peer_t pPeer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
            unsigned char ucChannel) override
        {
            const uint8_t* p = pPacket->GetData();
            // Slices from PACKET_HEADER_SIZE up to the packet's size, so the header is dropped
            // from the recorded payload.
            m_Sent.push_back({pPeer, pPacket->GetId(), std::vector<uint8_t>(p + PACKET_HEADER_SIZE, p + pPacket->GetSize()),
                priority, flags, ucChannel});
            return true;
        }
        bool SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, unsigned char ucChannel) override
        {
            // A broadcast is recorded as a single entry with a null peer.
            return SendPacket(nullptr, pPacket, priority, flags, ucChannel);
        }
        bool GetIPAddress(Peer_t, CIPAddress&) override { return false; }
        unsigned int GetLastPing(Peer_t) override { return 0; }

        std::vector<tSent> m_Sent;
    };

    // An array holding an object value deep down.
    CArgument* Nested(CBaseObject* pObject)
    {
        // Returns an array whose only element is an inner array holding a number and pObject. The
        // object therefore sits one level down, which triggerNetworkEvent still refuses for the
        // whole array argument.
        auto* pOuter = new CArgumentArray();
        auto pInner = MakeStrong<CArgumentArray>();
        pInner->AddNumber(1);
        pInner->AddObject(pObject);
        pOuter->Add(pInner);
        return pOuter;
    }

    Peer_t PeerOf(intptr_t i)
    {
        // Turns a small integer into a distinct Peer_t, so tests can compare which peer a packet
        // went to.
        return reinterpret_cast<Peer_t>(i);
    }

    class NetworkHandlersTest : public ::testing::Test
    {
    protected:
        // m_Transport is declared before m_Machines, so the recording transport exists before the
        // machines that send through it.
        NetworkHandlersTest() : m_Machines(&m_Transport)
        {
            m_Handlers.RegisterFunctions(&m_Scripting);
            m_Handlers.SetMachines(&m_Machines);
            // Two clients, in slots 0 and 1, with peers 100 and 101. A send to every client
            // follows this slot order, as the first test checks.
            for (int i = 0; i < 2; ++i) {
                m_pClients[i] = MakeStrong<CNetMachine>(nullptr, &m_Machines);
                m_pClients[i]->SetPeer(PeerOf(100 + i));
                m_Machines.Set(i, m_pClients[i]);
            }
        }

        tResult Call(const char* szName, CArgumentArray& arguments, CResource* pResource = FakeResource(0))
        {
            return CallNative(m_Scripting, szName, pResource, arguments);
        }
        bool Add(const char* szName, CFunction* pFunction, CResource* pResource = FakeResource(0))
        {
            return Call("addNetworkHandler", CArgs().S(szName).F(pFunction), pResource).Boolean();
        }
        // A client's packet body: the name, then the argument bytes as given.
        void Receive(CNetMachine* pClient, const std::string& name, std::vector<uint8_t> argumentBytes)
        {
            std::vector<uint8_t> body;
            // The name's length is written as a single byte, so a name longer than 255 characters
            // would be framed wrongly by this helper.
            body.push_back(static_cast<uint8_t>(name.size()));
            body.insert(body.end(), name.begin(), name.end());
            body.insert(body.end(), argumentBytes.begin(), argumentBytes.end());
            auto pStream = MakeStrong<CMemoryStream>(body.data(), body.size());
            m_Handlers.ReceiveNetworkEvent(pClient, pStream, nullptr);
        }

        CLogRecorder m_Log;
        CFakeResourceInfo m_Resources;
        CScripting m_Scripting;
        CRecordingTransport m_Transport;
        CNetMachines m_Machines;
        CNetworkHandlers m_Handlers;
        Strong<CNetMachine> m_pClients[2];
    };
}

TEST_F(NetworkHandlersTest, TheEventPayloadIsTheNameThenTheArgumentArray)
{
    // Event "x" is sent with a null target and the event arguments 1 and "a". The null target
    // means every client, so two packets are recorded.
    tResult result = Call("triggerNetworkEvent", CArgs().S("x").Null().I(1).S("a"));
    ASSERT_TRUE(result.m_bOk) << result.m_strError;
    ASSERT_EQ(m_Transport.m_Sent.size(), 2u); // every accepted client
    const std::vector<uint8_t> expected = {0x01, 0x78, 0x02, 0x04, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x61};
    for (const tSent& sent : m_Transport.m_Sent) {
        // Every send uses packet id 10, low priority and channel 0. Only the reliability flag
        // differs between the two natives.
        EXPECT_EQ(sent.m_uiId, 10u);
        EXPECT_EQ(sent.m_Payload, expected);
        EXPECT_EQ(sent.m_Flags, PACKET_FLAG_RELIABLE);
        EXPECT_EQ(sent.m_Priority, PACKET_PRIORITY_LOW);
        EXPECT_EQ(sent.m_ucChannel, 0);
    }
    EXPECT_EQ(m_Transport.m_Sent[0].m_pPeer, PeerOf(100));
    EXPECT_EQ(m_Transport.m_Sent[1].m_pPeer, PeerOf(101));

    // To one client, unreliably, and with no arguments: the single count byte 0.
    m_Transport.m_Sent.clear();
    // A client object as the second argument narrows the send to that client alone.
    result = Call("triggerNetworkEventUnreliable", CArgs().S("Hi").O(m_pClients[1]));
    ASSERT_TRUE(result.m_bOk) << result.m_strError;
    ASSERT_EQ(m_Transport.m_Sent.size(), 1u);
    EXPECT_EQ(m_Transport.m_Sent[0].m_pPeer, PeerOf(101));
    EXPECT_EQ(m_Transport.m_Sent[0].m_Flags, PACKET_FLAG_NONE);
    EXPECT_EQ(m_Transport.m_Sent[0].m_Payload, (std::vector<uint8_t>{0x02, 'H', 'i', 0x00}));
}

TEST_F(NetworkHandlersTest, UnwritableArgumentsFailTheCallAndSendNothing)
{
    auto f = MakeFunction();
    struct tCase
    {
        std::function<void(CArgs&)> fill;
        const char* szError;
    };
    // Two kinds of index appear in the expected errors. Target errors count native arguments from
    // 1, so the target is argument 2. Payload errors count event arguments from 1: in "x", null,
    // 1, f, the object f is event argument 2.
    const tCase cases[] = {
        {[&](CArgs& a) { a.S("x").Null().I(1).O(f); }, "Network event argument 2 (instance) cannot be sent"},
        {[&](CArgs& a) { a.S("x").Null().A(Nested(f)); }, "Network event argument 1 (array) cannot be sent"},
        {[&](CArgs& a) { a.S("x").I(3); }, "Expected Client for argument 2"},
        {[&](CArgs& a) { a.S("x").O(f); }, "Expected Client for argument 2"},
        {[&](CArgs& a) { a.I(1).Null(); }, "Expected string for argument 1"},
    };
    for (const tCase& c : cases) {
        CArgs args;
        c.fill(args);
        tResult result = Call("triggerNetworkEvent", args);
        EXPECT_FALSE(result.m_bOk) << c.szError;
        EXPECT_EQ(result.m_strError, c.szError);
    }
    // No case sent anything, because each refused call fails before any packet goes out.
    EXPECT_TRUE(m_Transport.m_Sent.empty());
}

TEST_F(NetworkHandlersTest, ClientEventsReachEveryHandlerOfTheNameWithTheSenderFirst)
{
    auto first = MakeFunction(), second = MakeFunction(), other = MakeFunction();
    // The three spellings "chat", "CHAT" and "Chat" below reach the same handlers, which shows
    // that names match regardless of case and across resources.
    ASSERT_TRUE(Add("chat", first));
    ASSERT_TRUE(Add("CHAT", second, FakeResource(1)));
    ASSERT_TRUE(Add("other", other));
    // "Chat" with the integer 5 and the string "x".
    Receive(m_pClients[1], "Chat", {0x02, 0x04, 0x05, 0x00, 0x00, 0x00, 0x02, 0x01, 'x'});
    for (CTestFunction* f : {first.Get(), second.Get()}) {
        ASSERT_EQ(f->CallCount(), 1u);
        const CArgumentArray& call = f->LastCall();
        ASSERT_EQ(call.GetCount(), 3u);
        // By default the sending client comes first, followed by the decoded arguments.
        EXPECT_EQ(ObjectOf(call, 0), m_pClients[1].Get());
        EXPECT_EQ(IntOf(call, 1), 5);
        EXPECT_EQ(StringOf(call, 2), "x");
    }
    EXPECT_EQ(other->CallCount(), 0u);

    // Without the pass-the-sender switch, the arguments alone.
    m_Handlers.SetPassSender(false);
    Receive(m_pClients[0], "chat", {0x01, 0x04, 0x07, 0x00, 0x00, 0x00});
    // Without the sender, only the single decoded argument is passed.
    EXPECT_EQ(first->LastCall().GetCount(), 1u);

    // removeNetworkHandler takes only the caller's handlers.
    EXPECT_TRUE(Call("removeNetworkHandler", CArgs().S("Chat")).Boolean());
    EXPECT_FALSE(Call("removeNetworkHandler", CArgs().S("Chat")).Boolean());
    // The two handlers left are res1's "CHAT" and res0's "other".
    EXPECT_EQ(m_Handlers.GetHandlerCount(), 2u);
    EXPECT_EQ(m_Handlers.RemoveHandlers(FakeResource(1)), 1u);
    EXPECT_EQ(m_Handlers.RemoveHandlers(nullptr), 1u);
    EXPECT_EQ(m_Handlers.GetHandlerCount(), 0u);
}

TEST_F(NetworkHandlersTest, AHandlerThatRemovesItselfIsNotCalledAgainInThatDispatch)
{
    int nested = 0;
    auto self = MakeFunction();
    auto later = MakeFunction();
    // The body is assigned after MakeFunction, so the lambda can refer to self.
    self->m_Body = [&](const CArgumentArray*) {
        EXPECT_TRUE(Call("removeNetworkHandler", CArgs().S("ping"), FakeResource(1)).Boolean());
        // The handler is still counted by the dispatch: its function is alive.
        EXPECT_GT(self->GetRefCount(), 1);
        // Only the first call nests. Inside the nested dispatch, self is already removed and only
        // the res3 handler runs.
        if (nested++ == 0)
            m_Handlers.Dispatch(m_pClients[0], "ping", &*CArgs());
        // Added while the outer dispatch is still running. Neither that dispatch nor the nested
        // one reaches it; only the final dispatch below does.
        Add("ping", later, FakeResource(2));
        return true;
    };
    Add("ping", self, FakeResource(1));
    auto after = MakeFunction();
    Add("ping", after, FakeResource(3));
    EXPECT_TRUE(m_Handlers.Dispatch(m_pClients[0], "PING", &*CArgs()));
    EXPECT_EQ(self->CallCount(), 1u);
    EXPECT_EQ(after->CallCount(), 2u); // the nested dispatch and the outer one
    EXPECT_EQ(later->CallCount(), 0u);
    EXPECT_EQ(self->GetRefCount(), 1); // freed once the dispatch ended
    EXPECT_TRUE(m_Handlers.Dispatch(m_pClients[0], "ping", &*CArgs()));
    EXPECT_EQ(later->CallCount(), 1u);
}

TEST_F(NetworkHandlersTest, ClientCausedLinesAreEscapedAndLimitedPerClient)
{
    auto f = MakeFunction();
    Add("bound", f);
    // A value code no reader accepts: the read warning, no handler.
    Receive(m_pClients[0], "bound", {0x01, 0x07});
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "Failed to read network arguments for network event bound."));
    EXPECT_EQ(f->CallCount(), 0u);
    // The escape byte in the client's name is logged as the text \x1b, so client bytes cannot act
    // as terminal control sequences.
    Receive(m_pClients[0], "no\x1b[2Jbody", {0x00});
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "Network event no\\x1b[2Jbody not bound serverside"));
    // A name that ends early drops the packet without a word.
    m_Log.Clear();
    // The length byte promises 5 name bytes, but only two follow.
    auto pShort = MakeStrong<CMemoryStream>(reinterpret_cast<const uint8_t*>("\x05" "ab"), 3);
    m_Handlers.ReceiveNetworkEvent(m_pClients[0], pShort, nullptr);
    EXPECT_EQ(m_Log.Count("network event"), 0u);

    // A flood from client 1: a few lines, then silence; client 0 still gets its lines.
    for (int i = 0; i < 50; ++i)
        Receive(m_pClients[1], "flood", {0x00});
    size_t logged = m_Log.Count("Network event flood not bound serverside");
    // The client's log budget: its burst, and at most a few refilled lines on a slow machine.
    const size_t burst = static_cast<size_t>(CFloodLimits::DEFAULT_LOG_BURST);
    EXPECT_GE(logged, burst);
    EXPECT_LE(logged, burst + 5);
    // Client 0's budget is separate, so its warning still appears after client 1 has been
    // silenced.
    Receive(m_pClients[0], "mine", {0x00});
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "Network event mine not bound serverside"));
    // The summary says how many were held back.
    m_pClients[1]->GetFloodGuard().Report("client 1", CFloodLimits(), GetTickCount64(), true);
    EXPECT_EQ(m_Log.Count("further lines from client 1 suppressed"), 1u);
}

TEST_F(NetworkHandlersTest, TheServerEventInterfaceReceivesTheEventAsRead)
{
    class CEvents : public IServerEvents
    {
    public:
        bool OnNetworkEvent(CNetMachine* pClient, const char* szName, CArgumentArray* pArguments) override
        {
            m_strName = szName;
            m_pClient = pClient;
            m_Count = pArguments->GetCount();
            return true;
        }
        std::string m_strName;
        CNetMachine* m_pClient = nullptr;
        size_t m_Count = 0;
    } events;
    std::vector<uint8_t> body = {0x03, 'a', 'b', 'c', 0x01, 0x00};
    auto pStream = MakeStrong<CMemoryStream>(body.data(), body.size());
    // The static overload hands the parsed name, client and arguments to the IServerEvents object
    // instead of looking up script handlers, so no "not bound" line is logged.
    CNetworkHandlers::ReceiveNetworkEvent(&events, m_pClients[0], pStream, nullptr);
    EXPECT_EQ(events.m_strName, "abc");
    EXPECT_EQ(events.m_pClient, m_pClients[0].Get());
    EXPECT_EQ(events.m_Count, 1u);
    EXPECT_EQ(m_Log.Count("not bound"), 0u);
}
