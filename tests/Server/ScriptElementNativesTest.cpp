// The element natives as scripts call them: creation rules and errors, lookups, spawnPlayer,
// element data refusal and the vehicle members.
#include "Elements/Pickup.h"
#include "GTAServerManager.h"
#include "Elements/Player.h"
#include "Elements/Train.h"
#include "ScriptApiSupport.h"
#include "SessionFixture.h"

using namespace SessionTest;
using namespace ScriptApi;

namespace
{
    // Fixture over a joined-session server: Game calls natives of the "gta" namespace, Global
    // those of the global one, and Created expects success and downcasts the returned object.
    class ScriptElementNativesTest : public CSessionFixture
    {
    protected:
        CScripting& Scripting() { return *m_Server.GetScripting(); }
        CGTAServerManager& Manager() { return *m_Server.GetGameManager(); }
        tResult Game(const char* szName, CArgumentArray& arguments) { return Call(Scripting(), "gta", szName, arguments); }
        tResult Global(const char* szName, CArgumentArray& arguments) { return Call(Scripting(), "", szName, arguments); }
        // dynamic_cast gives null when the value is not an object or is of another class, so
        // callers ASSERT on the pointer before use.
        template <class T>
        T* Created(const tResult& result)
        {
            EXPECT_TRUE(result.m_bOk) << result.m_strError;
            return dynamic_cast<T*>(ObjectIn(result));
        }
    };
}

TEST_F(ScriptElementNativesTest, CreationGivesRegisteredElementsOfTheirClass)
{
    auto* pVehicle = Created<CServerVehicle>(Game("createVehicle", CArgs().I(90)));
    ASSERT_TRUE(pVehicle);
    EXPECT_TRUE(pVehicle->IsRegistered());
    EXPECT_EQ(pVehicle->GetType(), ELEMENT_VEHICLE);
    EXPECT_STREQ(pVehicle->GetReflectedClass()->GetName(), "Vehicle");
    EXPECT_EQ(pVehicle->GetResource(), nullptr); // FakeResource is no object; see the map test for owners
    // Model 124 on GTA III is a train; elsewhere a vehicle.
    auto* pTrain = Created<CServerTrain>(Game("createVehicle", CArgs().I(124)));
    ASSERT_TRUE(pTrain);
    // The train's script class derives from the vehicle class, so vehicle members apply to trains.
    EXPECT_TRUE(pTrain->GetReflectedClass()->IsA(Manager().GetScriptClasses().m_pVehicle));
    // Changing the game on the running server is enough; the next creation reads the new value and
    // gives a plain vehicle for the same model.
    m_Server.m_iGame = 2;
    EXPECT_EQ(Created<CServerVehicle>(Game("createVehicle", CArgs().I(124)))->GetType(), ELEMENT_VEHICLE);

    // A pickup type of 0 is refused with an error and nothing is registered: the count stays at
    // the three vehicles made above.
    tResult zero = Game("createPickup", CArgs().I(1240).A(new CArgumentVector3D({1, 2, 3})).I(0));
    EXPECT_FALSE(zero.m_bOk);
    EXPECT_EQ(zero.m_strError, "Pickup type 0 is invalid");
    EXPECT_EQ(Manager().GetCount(), 3u);
    // With the type argument left out the pickup gets type 2.
    auto* pPickup = Created<CServerPickup>(Game("createPickup", CArgs().I(1240).A(new CArgumentVector3D({1, 2, 3}))));
    ASSERT_TRUE(pPickup);
    EXPECT_EQ(pPickup->m_ucPickupType, 2);
    EXPECT_EQ(pPickup->m_iModel, 1240);
    // The vehicle count of 3 includes the train; the element count of 4 adds the pickup.
    EXPECT_EQ(NumberOf(Global("getVehicleCount", CArgs())), 3);
    EXPECT_EQ(NumberOf(Global("getElementCount", CArgs())), 4);
}

TEST_F(ScriptElementNativesTest, AFullPoolFailsTheCreationAndLeavesNothingBehind)
{
    // Dummies are registered until the pool refuses one; each accepted one is kept in filler so it
    // stays alive, and the refused one is released when p goes out of scope.
    std::vector<Strong<CNetObject>> filler;
    while (true) {
        Strong<CNetObject> p = Strong<CNetObject>::Adopt(Manager().Create(ELEMENT_DUMMY));
        if (!Manager().RegisterNetObject(p))
            break;
        filler.push_back(p);
    }
    // Recorded so the failed creations below can be shown to leave no element registered.
    size_t count = Manager().GetCount();
    const std::pair<const char*, const char*> cases[] = {
        {"createVehicle", "Failed to create vehicle"},
        {"createObject", "Failed to create object"},
        {"createPed", "Failed to create ped"},
    };
    for (auto& [szName, szError] : cases) {
        tResult result = Game(szName, CArgs().I(90));
        EXPECT_FALSE(result.m_bOk) << szName;
        EXPECT_EQ(result.m_strError, szError);
    }
    // Spheres are markers, and fail with a message of the same form.
    EXPECT_EQ(Game("createSphere", CArgs().A(new CArgumentVector3D({0, 0, 0}))).m_strError, "Failed to create marker");
    EXPECT_EQ(Manager().GetCount(), count);
    // The client still joins with the pool full; spawnPlayer fails because no player element can
    // be registered, and the client is left without one.
    Peer_t pPeer = Join(0, "Alpha");
    tResult spawn = Global("spawnPlayer", CArgs().O(ClientOf(pPeer)).A(new CArgumentVector3D({0, 0, 0})));
    EXPECT_FALSE(spawn.m_bOk);
    EXPECT_EQ(ClientOf(pPeer)->GetPlayer(), nullptr);
}

TEST_F(ScriptElementNativesTest, ClientLookups)
{
    Peer_t pPeer = Join(3, "Alpha");
    CNetMachine* pClient = ClientOf(pPeer);
    // Both 300 and -1 are outside the client range and give an error, while a valid but unused
    // index succeeds with no value.
    EXPECT_EQ(Global("getClient", CArgs().I(300)).m_strError, "index out of bounds");
    EXPECT_EQ(Global("getClient", CArgs().I(-1)).m_strError, "index out of bounds");
    tResult free = Global("getClient", CArgs().I(5));
    EXPECT_TRUE(free.m_bOk);
    EXPECT_FALSE(free.m_pValue);
    EXPECT_EQ(ObjectIn(Global("getClient", CArgs().I(pClient->GetIndex()))), pClient);
    // The console machine can be looked up like a client, yet the disconnect method refuses it.
    EXPECT_EQ(ObjectIn(Global("getConsole", CArgs())), m_Server.GetConsoleMachine());
    EXPECT_EQ(Method(Scripting(), m_Server.GetConsoleMachine(), "disconnect", CArgs()).m_strError,
        "Cannot disconnect the console");
}

TEST_F(ScriptElementNativesTest, SpawnPlayerReplacesThePlayerAndForcesTheSyncer)
{
    Peer_t pPeer = Join(0, "Alpha");
    CNetMachine* pClient = ClientOf(pPeer);
    // Arguments are the client, a position, a number and the model, which reads back as 7 below.
    ASSERT_TRUE(Global("spawnPlayer", CArgs().O(pClient).A(new CArgumentVector3D({1, 2, 3})).D(1.5).I(7)).m_bOk);
    // The strong reference keeps the first player alive after it is replaced, so IsRegistered can
    // still be asked later.
    Strong<CNetObject> pFirst = static_cast<CNetObject*>(pClient->GetPlayer());
    ASSERT_TRUE(pFirst);
    EXPECT_EQ(static_cast<CServerPlayer*>(pFirst.Get())->GetModelIndex(), 7);
    // The new player is created for its own client, and that client is forced as its syncer.
    EXPECT_TRUE(pFirst->IsCreatedFor(pClient));
    EXPECT_TRUE(pFirst->HasFlag(NETOBJECT_FORCED_SYNCER));
    EXPECT_EQ(ObjectIn(Global("getClientFromPlayerElement", CArgs().O(pFirst))), pClient);
    // A script's syncer write is ignored while the syncer is forced.
    ASSERT_TRUE(Set(Scripting(), pFirst, "syncer", CArgs().Null()).m_bOk);
    EXPECT_EQ(pFirst->GetSyncer(), pClient);

    // A second spawn replaces the player: the first is unregistered and only one player is
    // counted.
    ASSERT_TRUE(Global("spawnPlayer", CArgs().O(pClient).A(new CArgumentVector3D({1, 2, 3}))).m_bOk);
    EXPECT_FALSE(pFirst->IsRegistered());
    EXPECT_NE(pClient->GetPlayer(), pFirst.Get());
    EXPECT_EQ(NumberOf(Global("getPlayerCount", CArgs())), 1);
}

TEST_F(ScriptElementNativesTest, SpawnPlayerRefusesAClientThatHasLeft)
{
    Peer_t pPeer = Join(0, "Alpha");
    // The strong reference keeps the machine alive after the disconnect removes it from its peer.
    Strong<CNetMachine> pClient = ClientOf(pPeer);
    ASSERT_TRUE(pClient);
    m_Server.OnPlayerDisconnect(pPeer, 0);
    ASSERT_EQ(ClientOf(pPeer), nullptr);
    // Recorded so the refused spawn can be shown to register nothing.
    size_t count = Manager().GetCount();
    tResult spawn = Global("spawnPlayer", CArgs().O(pClient).A(new CArgumentVector3D({0, 0, 0})));
    EXPECT_FALSE(spawn.m_bOk);
    EXPECT_EQ(spawn.m_strError, "The client has left the server");
    EXPECT_EQ(Manager().GetCount(), count);
    EXPECT_EQ(pClient->GetPlayer(), nullptr);
}

TEST_F(ScriptElementNativesTest, ElementDataWithoutAWireEncodingIsRefusedBeforeAnythingIsSent)
{
    Peer_t pPeer = Join(0, "Alpha");
    auto* pVehicle = Created<CServerVehicle>(Game("createVehicle", CArgs().I(90)));
    ASSERT_TRUE(pVehicle);
    size_t sent = m_Transport.m_Sent.size();
    // More entries than an array's one-byte count can carry.
    Strong<CArgumentArray> pTooLong = Strong<CArgumentArray>::Adopt(new CArgumentArray);
    for (int i = 0; i < 300; ++i)
        pTooLong->AddNumber(i);
    // The refusal happens before anything is stored or sent, which the unchanged data value and
    // sent count confirm; a fresh clone is passed on each call.
    tResult result = Method(Scripting(), pVehicle, "setData", CArgs().S("f").A(pTooLong->Clone()));
    EXPECT_FALSE(result.m_bOk);
    EXPECT_EQ(result.m_strError, "data is not storable");
    EXPECT_EQ(pVehicle->GetDataValue("f"), nullptr);
    EXPECT_EQ(m_Transport.m_Sent.size(), sent);
    // Client machines refuse the same data with the same error.
    result = Method(Scripting(), ClientOf(pPeer), "setData", CArgs().S("f").A(pTooLong->Clone()));
    EXPECT_EQ(result.m_strError, "data is not storable");

    ASSERT_TRUE(Method(Scripting(), pVehicle, "setData", CArgs().S("n").I(5)).m_bOk);
    EXPECT_EQ(NumberOf(Method(Scripting(), pVehicle, "getData", CArgs().S("n"))), 5);
    // A missing key gives a value of undefined type, not a null value; m_pValue is dereferenced,
    // so it must be present.
    EXPECT_TRUE(Method(Scripting(), pVehicle, "getData", CArgs().S("missing")).m_pValue->GetType() == ARGUMENT_UNDEFINED);
}

TEST_F(ScriptElementNativesTest, VehicleLockAndColourRules)
{
    auto* pVehicle = Created<CServerVehicle>(Game("createVehicle", CArgs().I(90)));
    ASSERT_TRUE(pVehicle);
    // Status 7 is refused while 6 is accepted and reads as locked; setting locked to false then
    // reads back status 1.
    EXPECT_EQ(Set(Scripting(), pVehicle, "lockedStatus", CArgs().I(7)).m_strError, "invalid vehicle lock status");
    ASSERT_TRUE(Set(Scripting(), pVehicle, "lockedStatus", CArgs().I(6)).m_bOk);
    EXPECT_TRUE(Get(Scripting(), pVehicle, "locked").Boolean());
    ASSERT_TRUE(Set(Scripting(), pVehicle, "locked", CArgs().B(false)).m_bOk);
    EXPECT_EQ(NumberOf(Get(Scripting(), pVehicle, "lockedStatus")), 1);

    ASSERT_TRUE(Method(Scripting(), pVehicle, "setColours", CArgs().I(3).I(4)).m_bOk);
    ASSERT_TRUE(Method(Scripting(), pVehicle, "setRGBColours", CArgs().I(0xFFFF0000).I(0xFF00FF00)).m_bOk);
    // Palette and RGB colours are kept apart.
    EXPECT_EQ(NumberOf(Get(Scripting(), pVehicle, "colour1")), 3);
    EXPECT_TRUE(pVehicle->m_bRGBColours);
    EXPECT_EQ(pVehicle->m_uiRGBColours[2], 0xFF000000u);
}
