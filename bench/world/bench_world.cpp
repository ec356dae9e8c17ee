// Creation and destruction rates per element class (elements per second through the script
// natives, against the element manager directly), and one world resend to 127 clients.
#include "GTAServer.h"
#include "GTAServerManager.h"
#include "World.h"

#include <Engine/NativeState.h>
#include <Engine/Scripting.h>
#include <Multiplayer/NetMachines.h>
#include <Network/Packet.h>

#include <benchmark/benchmark.h>

using namespace Torvane3D;

namespace
{
    // Counts what would go out, sends nothing.
    class CCountingTransport : public CNetServer
    {
    public:
        bool Initialise(unsigned short, const char*, bool) override { return true; }
        void Disconnect(Peer_t, unsigned int) override {}
        void Update() override {}
        // Counts the packet and its byte size without sending anything, and reports success so the
        // server carries on as if the send worked.
        bool SendPacket(Peer_t, Packet* pPacket, ePacketPriority, ePacketFlags, unsigned char) override
        {
            ++m_ullPackets;
            m_ullBytes += pPacket->GetSize();
            return true;
        }
        // A broadcast is counted once, as a single packet with no peer, not once per client.
        bool SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, unsigned char ucChannel) override
        {
            return SendPacket(nullptr, pPacket, priority, flags, ucChannel);
        }
        bool GetIPAddress(Peer_t, CIPAddress&) override { return false; }
        unsigned int GetLastPing(Peer_t) override { return 0; }
        uint64_t m_ullPackets = 0, m_ullBytes = 0;
    };

    // Each row pairs a script function with its element type code, and main registers two
    // benchmarks per row, so the seven rows give fourteen create/destroy runs.
    const struct
    {
        const char* m_szFunction;
        int32_t m_iType;
    } g_Classes[] = {
        {"createVehicle", ELEMENT_VEHICLE}, {"createObject", ELEMENT_OBJECT}, {"createBuilding", ELEMENT_BUILDING},
        {"createPed", ELEMENT_PED}, {"createPickup", ELEMENT_PICKUP}, {"createSphere", ELEMENT_MARKER},
        {"createDummyElement", ELEMENT_DUMMY},
    };

    void BM_CreateThroughScriptApi(benchmark::State& state, const char* szFunction)
    {
        CGTAServer server;
        CGTAServerManager* pManager = server.GetGameManager();
        ReflectedFunction* pFunction = server.GetScripting()->GetGlobal()->FindNamespace("gta")->FindFunction(szFunction);
        // These two functions take the position first, while the others get the number 90 ahead of
        // it.
        bool bPositionFirst = szFunction == std::string("createSphere") || szFunction == std::string("createDummyElement");
        // The argument list is built once and reused by every call in the loop.
        Strong<CArgumentArray> pArguments = MakeStrong<CArgumentArray>();
        if (!bPositionFirst)
            pArguments->AddNumber(90);
        pArguments->AddVector3D({1.0f, 2.0f, 3.0f});
        for (auto _ : state) {
            CNativeState call(server.GetScripting(), nullptr, pArguments);
            if (!call.Invoke(*pFunction))
                state.SkipWithError(GetLastError());
            auto* pElement = static_cast<CNetObject*>(call.m_RVal.GetReturnArgument()->ToObject());
            // Destroying each element right away keeps the element count flat, so every iteration
            // measures one create plus one destroy.
            pManager->DestroyObject(pElement, true, false);
        }
        // With one element per iteration, the items-per-second figure is the element rate.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    }

    void BM_CreateThroughManager(benchmark::State& state, int32_t iType)
    {
        CGTAServer server;
        CGTAServerManager* pManager = server.GetGameManager();
        for (auto _ : state) {
            // Adopt takes over the count that Create returns.
            Strong<CNetObject> pElement = Strong<CNetObject>::Adopt(pManager->Create(iType));
            pElement->SetPosition({1.0f, 2.0f, 3.0f});
            pManager->RegisterNetObject(pElement);
            pManager->DestroyObject(pElement, true, false);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    }

    // The periodic resend (timer, clock, weather) to 127 clients of the server's game.
    void BM_WorldResend127(benchmark::State& state)
    {
        // The transport is declared before the server, so it is destroyed after it and stays valid
        // for anything the server sends while shutting down.
        CCountingTransport transport;
        CGTAServer server;
        // This matches the 127 client slots filled below.
        server.m_iMaxPlayers = 127;
        // The transport is installed before any client exists, so every packet the world sends
        // reaches the counter.
        server.GetMachines().SetNetServer(&transport);
        for (int i = 0; i < 127; ++i) {
            Strong<CNetMachine> pClient = Strong<CNetMachine>::Adopt(server.NewMachine(server.GetGameManager()));
            pClient->SetGame(server.m_iGame);
            // The counting transport ignores the peer, so these made-up handles only need to be
            // distinct.
            pClient->SetPeer(reinterpret_cast<Peer_t>(static_cast<uintptr_t>(0x1000 + i)));
            server.GetMachines().Set(i, pClient);
        }
        CWorld* pWorld = server.GetWorld();
        for (auto _ : state)
            pWorld->Process(CWorld::RESEND_INTERVAL + 0.001, 0);
        // This is the number of packets per iteration: for example, 381 packets over 3 iterations
        // shows 127.
        state.counters["packets"] = static_cast<double>(transport.m_ullPackets) / static_cast<double>(state.iterations());
        // The clients are released while the server and transport still exist.
        server.GetMachines().ClearAll();
    }
}

int main(int argc, char** argv)
{
    for (const auto& c : g_Classes) {
        benchmark::RegisterBenchmark((std::string("CreateDestroy/script/") + c.m_szFunction).c_str(),
            BM_CreateThroughScriptApi, c.m_szFunction);
        benchmark::RegisterBenchmark((std::string("CreateDestroy/manager/") + c.m_szFunction).c_str(),
            BM_CreateThroughManager, c.m_iType);
    }
    benchmark::RegisterBenchmark("WorldResend/127clients", BM_WorldResend127);
    // Initialize is called after registration and reads the benchmark flags from the command line.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
