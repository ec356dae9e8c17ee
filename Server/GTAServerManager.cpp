/*
 * Creates the game's elements by type mask and answers the per-game settings that element code
 * reads from the server. The constructor makes the world the manager holds. The factory gives each
 * new element its reflected class and the server's stream distances as they stand at creation
 * time, with pickups taking their own pair. The getters read the server's fields on each call, so
 * they always reflect its current configuration.
 */
#include "GTAServerManager.h"

#include "Elements/Blip.h"
#include "Elements/Building.h"
#include "Elements/Dummy.h"
#include "Elements/Marker.h"
#include "Elements/Object.h"
#include "Elements/Pickup.h"
#include "Elements/Player.h"
#include "Elements/Train.h"
#include "GTAServer.h"
#include "World.h"

using namespace Torvane3D;

CGTAServerManager::CGTAServerManager(CNetMachines* pMachines, CGTAServer* pServer, size_t capacity)
    : CNetObjectMgr(pMachines, capacity), m_pServer(pServer), m_Peer2Peer(this)
{
    m_pWorld = Strong<CWorld>::Adopt(new CWorld(pServer));
}

CGTAServerManager::~CGTAServerManager() = default;

ReflectedClass* CGTAServerManager::GetClassOfType(int32_t iType) const
{
    switch (iType) {
    case ELEMENT_PED: return m_Classes.m_pPed;
    case ELEMENT_PLAYER: return m_Classes.m_pPlayer;
    case ELEMENT_VEHICLE: return m_Classes.m_pVehicle;
    case ELEMENT_TRAIN: return m_Classes.m_pTrain;
    case ELEMENT_BLIP: return m_Classes.m_pBlip;
    case ELEMENT_OBJECT: return m_Classes.m_pObject;
    case ELEMENT_BUILDING: return m_Classes.m_pBuilding;
    case ELEMENT_PICKUP: return m_Classes.m_pPickup;
    case ELEMENT_MARKER: return m_Classes.m_pMarker;
    case ELEMENT_DUMMY: return m_Classes.m_pDummy;
    // Any other value, including a mask that combines several types, gets the generic element
    // class. Any of these entries can still be null before the script API has been registered.
    default: return m_Classes.m_pElement;
    }
}

int32_t CGTAServerManager::GetGame() const
{
    return m_pServer->m_iGame;
}

CVehicleColours& CGTAServerManager::GetVehicleColours() const
{
    return m_pServer->m_VehicleColours;
}

bool CGTAServerManager::IsSyncingLocalEntities() const
{
    return m_pServer->m_bSyncLocalEntities;
}

CNetObject* CGTAServerManager::Create(int32_t iType)
{
    CNetObject* pElement = nullptr;
    switch (iType) {
    case ELEMENT_PED: pElement = new CServerPed(this); break;
    case ELEMENT_PLAYER: pElement = new CServerPlayer(this); break;
    case ELEMENT_VEHICLE: pElement = new CServerVehicle(this); break;
    case ELEMENT_TRAIN: pElement = new CServerTrain(this); break;
    case ELEMENT_BLIP: pElement = new CServerBlip(this); break;
    case ELEMENT_OBJECT: pElement = new CServerObject(this); break;
    case ELEMENT_BUILDING: pElement = new CServerBuilding(this); break;
    case ELEMENT_PICKUP: pElement = new CServerPickup(this); break;
    case ELEMENT_MARKER: pElement = new CServerMarker(this); break;
    case ELEMENT_DUMMY: pElement = new CServerDummy(this); break;
    // An unknown type returns before anything is allocated or configured.
    default: return nullptr;
    }
    // The class can be null here when elements are created before RegisterFunctions has filled the
    // table.
    pElement->SetReflectedClass(GetClassOfType(iType));
    // The server's distances as they are now: a later change affects only newer elements.
    bool bPickup = iType == ELEMENT_PICKUP;
    pElement->SetStreamInDistance(bPickup ? m_pServer->m_fPickupStreamInDistance : m_pServer->m_fStreamInDistance);
    // The out distance comes from the same pair as the in distance, so a pickup never mixes its
    // own in distance with the general out distance.
    pElement->SetStreamOutDistance(bPickup ? m_pServer->m_fPickupStreamOutDistance : m_pServer->m_fStreamOutDistance);
    return pElement;
}
