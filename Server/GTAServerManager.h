// The game server's element manager: the element factory over CNetObjectMgr, the settings
// the element classes read from the server, and the peer-to-peer element requests.
#pragma once

#include "Peer2PeerSystem.h"

#include <Multiplayer/NetObjectMgr.h>

#include <Engine/Reflection.h>

#include <cstdint>
#include <memory>
#include <vector>

class CGTAServer;
class CWorld;
namespace Torvane3D
{
    class CElementChunk;
    class CResource;
}
class CVehicleColours;

// Game numbers the element payloads depend on.
constexpr int32_t GAME_GTA_IV = 5;

class CGTAServerManager : public Torvane3D::CNetObjectMgr
{
public:
    // The server supplies the stream distances, the game, the colour table and the
    // peer-to-peer switch; it must outlive the manager.
    CGTAServerManager(Torvane3D::CNetMachines* pMachines, CGTAServer* pServer,
        size_t capacity = DEFAULT_POOL_CAPACITY);
    ~CGTAServerManager() override;

    // A new, unregistered element of the class for the type mask, with its flags and stream
    // distances; null for a mask no class has.
    Torvane3D::CNetObject* Create(int32_t iType) override;

    CGTAServer* GetServer() const { return m_pServer; }
    int32_t GetGame() const;
    bool IsGameIV() const { return GetGame() == GAME_GTA_IV; }
    CVehicleColours& GetVehicleColours() const;
    bool IsSyncingLocalEntities() const;
    CPeer2PeerSystem& GetPeer2PeerSystem() { return m_Peer2Peer; }
    CWorld* GetWorld() const { return m_pWorld.Get(); }

    // Registers the vehicle and pickup entries of a map for the resource; false (with what it
    // placed removed again) when they cannot all be registered.
    bool LoadMap(const Torvane3D::CElementChunk* pMap, Torvane3D::CResource* pResource);

    // The script API of clients, elements, the game classes, the world and the server
    // values (ScriptElement*.cpp, ScriptWorld*.cpp).
    void RegisterFunctions(ReflectedNamespace* pGlobal);

    // The reflected classes scripts see; elements get theirs when the factory makes them.
    struct tScriptClasses
    {
        ReflectedClass* m_pClient = nullptr;
        ReflectedClass* m_pElement = nullptr;
        ReflectedClass* m_pNetObjectFlags = nullptr;
        ReflectedClass* m_pWorld = nullptr;
        ReflectedClass* m_pEntity = nullptr;
        ReflectedClass* m_pPhysical = nullptr;
        ReflectedClass* m_pPed = nullptr;
        ReflectedClass* m_pPlayer = nullptr;
        ReflectedClass* m_pVehicle = nullptr;
        ReflectedClass* m_pTrain = nullptr;
        ReflectedClass* m_pBlip = nullptr;
        ReflectedClass* m_pObject = nullptr;
        ReflectedClass* m_pBuilding = nullptr;
        ReflectedClass* m_pPickup = nullptr;
        ReflectedClass* m_pMarker = nullptr;
        ReflectedClass* m_pDummy = nullptr;
        ReflectedClass* m_pCarGenerator = nullptr;
    };
    const tScriptClasses& GetScriptClasses() const { return m_Classes; }
    // The class of an element type mask; null before the API is registered.
    ReflectedClass* GetClassOfType(int32_t iType) const;

private:
    void RegisterElementClasses(ReflectedNamespace* pGlobal, ReflectedNamespace* pGame);
    void RegisterElementFunctions(ReflectedNamespace* pGlobal, ReflectedNamespace* pGame);
    void RegisterGameClassMembers();
    void RegisterWorldFunctions(ReflectedNamespace* pGlobal, ReflectedNamespace* pGame);

    tScriptClasses m_Classes;
public:
    // The fixed masks of getVehicles, getVehicleCount and their family.
    struct tTypeQuery
    {
        CGTAServerManager* m_pManager;
        int32_t m_iMask;
    };

private:
    std::vector<std::unique_ptr<tTypeQuery>> m_TypeQueries;
    Torvane3D::Strong<CWorld> m_pWorld;
    CGTAServer* m_pServer;
    CPeer2PeerSystem m_Peer2Peer;
};
