// The Client, Element and NetObjectFlags classes, the global element functions, spawnPlayer
// and the creation functions of the gta namespace.
#include "ScriptElementNatives.h"

#include "Elements/Blip.h"
#include "Elements/Building.h"
#include "Elements/Dummy.h"
#include "Elements/Marker.h"
#include "Elements/Object.h"
#include "Elements/Pickup.h"
#include "Elements/Player.h"
#include "Elements/Train.h"
#include "GTAServer.h"

#include <Multiplayer/NetMachines.h>
#include <Scripting/Resource.h>

using namespace Torvane3D;

// ---- Creation ----

// Registers a new element for the calling resource. A full pool releases it and fails
// with the class's error: an element that never reaches a client is of no use to a script.
static bool FinishCreation(CNativeState* pState, void* pUser, Strong<CNetObject>& pElement, const char* szError)
{
    // The calling resource is set on the element before RegisterNetObject sees it, so the element
    // carries its resource from the moment it enters the pool.
    pElement->SetResource(pState->m_pResource);
    // RegisterNetObject's false is the only failure here. Nothing is added to the return value,
    // and the element goes when the caller's Strong reference leaves scope.
    if (!GameManager(pUser)->RegisterNetObject(pElement))
        return pState->Error("%s", szError);
    // Only a registered element is handed back to the script, as the single return value.
    pState->m_RVal.AddObject(pElement);
    return true;
}

template <class T>
static Strong<T> CreateOf(void* pUser, int32_t iType)
{
    // Create's result for the type id is wrapped through Adopt after an unchecked static_cast, so
    // the caller must pass a type id whose element really is a T. A null from Create gives an
    // empty Strong, which every caller tests.
    return Strong<T>::Adopt(static_cast<T*>(GameManager(pUser)->Create(iType)));
}

static bool ModelAndPosition(CNativeState* pState, int32_t& iModel, CVector3D& vecPosition)
{
    // Argument 0, the model, is required. Argument 1, the position, is optional and keeps the
    // CVector3D's default-constructed value when it is missing, null or undefined.
    return pState->CheckNumber(0, iModel) && OptionalVector(pState, 1, vecPosition);
}

static bool FunctionCreateVehicle(CNativeState* pState, int, void* pUser)
{
    int32_t iModel;
    CVector3D vecPosition;
    if (!ModelAndPosition(pState, iModel, vecPosition))
        return false;
    // Model 124 is made as a train element only when the manager's GetGame returns 1. Every other
    // model, and the same model under another game, becomes a plain vehicle; both are held as a
    // CServerVehicle.
    bool bTrain = iModel == 124 && GameManager(pUser)->GetGame() == 1;
    Strong<CServerVehicle> pVehicle = CreateOf<CServerVehicle>(pUser, bTrain ? ELEMENT_TRAIN : ELEMENT_VEHICLE);
    if (!pVehicle)
        return pState->Error("Failed to create vehicle");
    pVehicle->SetModelIndex(iModel);
    pVehicle->SetPosition(vecPosition);
    // FinishCreation takes a non-const Strong<CNetObject> reference, which cannot bind to a
    // converted temporary, so the vehicle is first copied into a named base-class Strong. Each
    // creator below follows the same pattern.
    Strong<CNetObject> pElement = pVehicle.Get();
    return FinishCreation(pState, pUser, pElement, "Failed to create vehicle");
}

// Shared by createBuilding and createObject. It reads the model and position, creates the element
// of iType as a CServerEntity, sets both values and registers it. szError is reported for a failed
// create and for a failed registration alike.
static bool CreateEntity(CNativeState* pState, void* pUser, int32_t iType, const char* szError)
{
    int32_t iModel;
    CVector3D vecPosition;
    if (!ModelAndPosition(pState, iModel, vecPosition))
        return false;
    Strong<CServerEntity> pEntity = CreateOf<CServerEntity>(pUser, iType);
    if (!pEntity)
        return pState->Error("%s", szError);
    pEntity->SetModelIndex(iModel);
    pEntity->SetPosition(vecPosition);
    Strong<CNetObject> pElement = pEntity.Get();
    return FinishCreation(pState, pUser, pElement, szError);
}

static bool FunctionCreateBuilding(CNativeState* pState, int, void* pUser)
{
    return CreateEntity(pState, pUser, ELEMENT_BUILDING, "Failed to create building");
}

static bool FunctionCreateObject(CNativeState* pState, int, void* pUser)
{
    return CreateEntity(pState, pUser, ELEMENT_OBJECT, "Failed to create object");
}

// Works like CreateEntity but for ped-like elements. The caller fixes the ped type, which is set
// before the model and position, and OnSpawned runs last.
static bool CreatePedOf(CNativeState* pState, void* pUser, int32_t iType, int32_t iPedType, const char* szError)
{
    int32_t iModel;
    CVector3D vecPosition;
    if (!ModelAndPosition(pState, iModel, vecPosition))
        return false;
    Strong<CServerPed> pPed = CreateOf<CServerPed>(pUser, iType);
    if (!pPed)
        return pState->Error("%s", szError);
    pPed->SetPedType(iPedType);
    pPed->SetModelIndex(iModel);
    pPed->SetPosition(vecPosition);
    Strong<CNetObject> pElement = pPed.Get();
    if (!FinishCreation(pState, pUser, pElement, szError))
        return false;
    // OnSpawned runs only after registration succeeds, so a ped that never entered the pool is
    // never spawned.
    pPed->OnSpawned();
    return true;
}

static bool FunctionCreatePed(CNativeState* pState, int, void* pUser)
{
    // Script peds get ped type 21. createPlayer below builds an ELEMENT_PLAYER with ped type 0
    // through the same path.
    return CreatePedOf(pState, pUser, ELEMENT_PED, 21, "Failed to create ped");
}

static bool FunctionCreatePlayer(CNativeState* pState, int, void* pUser)
{
    return CreatePedOf(pState, pUser, ELEMENT_PLAYER, 0, "Failed to create player");
}

// Icon and colour share m_uiValue. A non-zero icon sets BLIP_FLAG_ICON, stores the icon and drops
// the colour; icon 0 stores the colour and leaves the flags alone. For example, icon 0 with colour
// 5 gives m_uiValue 5 and no icon flag, while icon 3 with colour 5 gives m_uiValue 3 with the
// flag.
static void SetBlipLook(CServerBlip* pBlip, int32_t iIcon, int32_t iColour)
{
    if (iIcon != 0) {
        pBlip->m_ucFlags |= BLIP_FLAG_ICON;
        pBlip->m_uiValue = static_cast<uint32_t>(iIcon);
    } else {
        pBlip->m_uiValue = static_cast<uint32_t>(iColour);
    }
}

static bool FunctionCreateBlip(CNativeState* pState, int, void* pUser)
{
    // Size defaults to 2 and colour to 0 when those optional arguments are absent. Unlike the
    // model-based creators, both the icon and the position are required here.
    int32_t iIcon, iSize = 2, iColour = 0;
    CVector3D vecPosition;
    if (!pState->CheckNumber(0, iIcon) || !pState->CheckVector3D(1, vecPosition) ||
        !OptionalNumber(pState, 2, iSize) || !OptionalNumber(pState, 3, iColour))
        return false;
    Strong<CServerBlip> pBlip = CreateOf<CServerBlip>(pUser, ELEMENT_BLIP);
    if (!pBlip)
        return pState->Error("Failed to create blip");
    pBlip->SetPosition(vecPosition);
    SetBlipLook(pBlip, iIcon, iColour);
    // The size is narrowed to one byte, so only its low eight bits survive: a size of 258 is
    // stored as 2.
    pBlip->m_ucSize = static_cast<uint8_t>(iSize);
    Strong<CNetObject> pElement = pBlip.Get();
    return FinishCreation(pState, pUser, pElement, "Failed to create blip");
}

static bool FunctionCreateBlipAttachedTo(CNativeState* pState, int, void* pUser)
{
    CNetObject* pParent;
    int32_t iIcon, iSize = 2, iColour = 0;
    bool bDisplayA = true, bDisplayB = false;
    // The parent must be an instance of the script Element class. The two display flags default to
    // A on and B off.
    if (!pState->CheckClass(Classes(pUser).m_pElement, 0, false, &pParent) || !pState->CheckNumber(1, iIcon) ||
        !OptionalNumber(pState, 2, iSize) || !OptionalNumber(pState, 3, iColour) ||
        !OptionalBoolean(pState, 4, bDisplayA) || !OptionalBoolean(pState, 5, bDisplayB))
        return false;
    Strong<CServerBlip> pBlip = CreateOf<CServerBlip>(pUser, ELEMENT_BLIP);
    // If SetParent refuses the parent, the call fails like a failed create, and the unregistered
    // blip is released when pBlip leaves scope. No position is set on this path.
    if (!pBlip || !pBlip->SetParent(pParent))
        return pState->Error("Failed to create blip");
    // The flags are assigned whole here, before SetBlipLook, because SetBlipLook only ORs in the
    // icon flag. Swapping the two lines would wipe BLIP_FLAG_ICON.
    pBlip->m_ucFlags = static_cast<uint8_t>((bDisplayA ? BLIP_FLAG_DISPLAY_A : 0) | (bDisplayB ? BLIP_FLAG_DISPLAY_B : 0));
    SetBlipLook(pBlip, iIcon, iColour);
    pBlip->m_ucSize = static_cast<uint8_t>(iSize);
    Strong<CNetObject> pElement = pBlip.Get();
    return FinishCreation(pState, pUser, pElement, "Failed to create blip");
}

static bool FunctionCreatePickup(CNativeState* pState, int, void* pUser)
{
    // The pickup type defaults to 2. An explicit 0 is rejected before any element exists, so
    // nothing has to be released on that path.
    int32_t iModel, iType = 2;
    CVector3D vecPosition;
    if (!ModelAndPosition(pState, iModel, vecPosition) || !OptionalNumber(pState, 2, iType))
        return false;
    if (iType == 0)
        return pState->Error("Pickup type 0 is invalid");
    Strong<CServerPickup> pPickup = CreateOf<CServerPickup>(pUser, ELEMENT_PICKUP);
    if (!pPickup)
        return pState->Error("Failed to create pickup");
    pPickup->m_iModel = iModel;
    pPickup->m_ucPickupType = static_cast<uint8_t>(iType);
    pPickup->SetPosition(vecPosition);
    Strong<CNetObject> pElement = pPickup.Get();
    return FinishCreation(pState, pUser, pElement, "Failed to create pickup");
}

static bool FunctionCreateSphere(CNativeState* pState, int, void* pUser)
{
    CVector3D vecPosition;
    float fSize = 1.0f;
    if (!pState->CheckVector3D(0, vecPosition) || !OptionalNumber(pState, 1, fSize))
        return false;
    // createSphere builds a marker element, whose size defaults to 1.0 when argument 1 is absent.
    Strong<CServerMarker> pMarker = CreateOf<CServerMarker>(pUser, ELEMENT_MARKER);
    if (!pMarker)
        return pState->Error("Failed to create marker");
    pMarker->SetPosition(vecPosition);
    pMarker->m_fSize = fSize;
    Strong<CNetObject> pElement = pMarker.Get();
    return FinishCreation(pState, pUser, pElement, "Failed to create marker");
}

static bool FunctionCreateDummyElement(CNativeState* pState, int, void* pUser)
{
    CVector3D vecPosition;
    if (!pState->CheckVector3D(0, vecPosition))
        return false;
    // A dummy is created as a bare CNetObject with only a position, so it already is the
    // Strong<CNetObject> that FinishCreation needs.
    Strong<CNetObject> pDummy = CreateOf<CNetObject>(pUser, ELEMENT_DUMMY);
    if (!pDummy)
        return pState->Error("Failed to create dummy");
    pDummy->SetPosition(vecPosition);
    return FinishCreation(pState, pUser, pDummy, "Failed to create dummy");
}

// ---- spawnPlayer ----

static bool FunctionSpawnPlayer(CNativeState* pState, int, void* pUser)
{
    CGTAServerManager* pManager = GameManager(pUser);
    CNetMachine* pClient;
    CVector3D vecPosition;
    float fHeading = 0.0f;
    int32_t iModel = 0, iInterior = 0, iDimension = 0;
    // Arguments run client, position, then the optional heading, model, interior and dimension.
    // The heading defaults to 0.0 and the three integers to 0.
    if (!pState->CheckClass(Classes(pUser).m_pClient, 0, false, &pClient) || !pState->CheckVector3D(1, vecPosition) ||
        !OptionalNumber(pState, 2, fHeading) || !OptionalNumber(pState, 3, iModel) ||
        !OptionalNumber(pState, 4, iInterior) || !OptionalNumber(pState, 5, iDimension))
        return false;
    // A script may still hold a client that has gone (a respawn timer, say): its player would
    // stay registered with nobody to sync it or take it away.
    if (pClient->GetIndex() < 0 || pClient->IsDeparting())
        return pState->Error("The client has left the server");
    // Any earlier player element of this client is destroyed before the new one is made. pKeep
    // holds a reference so the old object stays alive through DestroyObject and the SetPlayer
    // reset that follows.
    if (CNetObject* pOld = pManager->GetPlayerElement(pClient)) {
        Strong<CNetObject> pKeep = pOld;
        pManager->DestroyObject(pOld, true, false);
        // The client's link is cleared with INVALID_NETWORK_ID, so it does not point at the
        // destroyed player if creation or registration below fails.
        pClient->SetPlayer(nullptr, INVALID_NETWORK_ID);
    }
    Strong<CServerPlayer> pPlayer = CreateOf<CServerPlayer>(pUser, ELEMENT_PLAYER);
    if (!pPlayer)
        return pState->Error("Failed to create player");
    // Model and interior go through StoreModelIndex and StoreInterior. The interior is narrowed to
    // one byte, so 300 would be stored as 44.
    pPlayer->StoreModelIndex(iModel);
    // The spawning client is made the player's syncer before registration, so the element is
    // registered already bound to it.
    pPlayer->SetSyncer(pClient, true);
    pPlayer->SetHeading(fHeading);
    pPlayer->SetPosition(vecPosition);
    pPlayer->StoreInterior(static_cast<uint8_t>(iInterior));
    pPlayer->SetDimension(iDimension);
    // Registration must come before SetPlayer, because GetId is read there. On failure the client
    // keeps no player, since its link was cleared above.
    if (!pManager->RegisterNetObject(pPlayer))
        return pState->Error("Failed to spawn the player: no free element slot");
    // The client's dimension is its player's: the create goes out once it has this one.
    pClient->SetPlayer(pPlayer, pPlayer->GetId());
    // The create packet goes straight to the owning client, and OnSpawned runs only after it has
    // been sent.
    pManager->SendCreatePacket(pClient, pPlayer);
    pPlayer->OnSpawned();
    return true;
}

// ---- Lookups and global element functions ----

static void PushElements(CNativeState* pState, void* pUser, int32_t iMask)
{
    // Fills a fresh array with every element that GetObjectsOfType matches for iMask and pushes it
    // as the single return value. No match gives an empty array, not null.
    std::vector<CNetObject*> elements;
    GameManager(pUser)->GetObjectsOfType(iMask, elements);
    auto* pArray = new CArgumentArray;
    for (CNetObject* pElement : elements)
        pArray->AddObject(pElement);
    pState->m_RVal.Push(pArray);
}

static bool FunctionGetObjectsByType(CNativeState* pState, int, void* pUser)
{
    int32_t iMask;
    if (!pState->CheckNumber(0, iMask))
        return false;
    PushElements(pState, pUser, iMask);
    return true;
}

// The fixed-mask family (getVehicles, getVehicleCount, ...) carries its mask in the user
// pointer's table entry.
using tTypeQuery = CGTAServerManager::tTypeQuery;

static bool FunctionGetElements(CNativeState* pState, int, void* pUser)
{
    // Here pUser is one of the tTypeQuery entries built in RegisterElementFunctions, not the
    // manager. Its m_pManager is passed on as the user pointer that PushElements expects.
    auto* pQuery = static_cast<tTypeQuery*>(pUser);
    PushElements(pState, pQuery->m_pManager, pQuery->m_iMask);
    return true;
}

static bool FunctionGetElementCount(CNativeState* pState, int, void* pUser)
{
    auto* pQuery = static_cast<tTypeQuery*>(pUser);
    std::vector<CNetObject*> elements;
    pQuery->m_pManager->GetObjectsOfType(pQuery->m_iMask, elements);
    // The count comes from collecting the same list getElements would return and reading its size,
    // narrowed to int32_t.
    pState->m_RVal.AddNumber(static_cast<int32_t>(elements.size()));
    return true;
}

static bool FunctionGetObjectFromId(CNativeState* pState, int, void* pUser)
{
    int32_t iId;
    if (!pState->CheckNumber(0, iId))
        return false;
    pState->m_RVal.AddObject(GameManager(pUser)->GetObjectFromId(iId));
    return true;
}

static bool FunctionGetObjectFromName(CNativeState* pState, int, void* pUser)
{
    size_t length;
    // The length is kept so the name is looked up as a string_view of exactly that many
    // characters, embedded NULs included.
    const char* szName = pState->CheckString(0, &length);
    if (!szName)
        return false;
    pState->m_RVal.AddObject(GameManager(pUser)->GetObjectFromName(std::string_view(szName, length)));
    return true;
}

static bool FunctionDestroyObject(CNativeState* pState, int, void* pUser)
{
    CNetObject* pElement;
    if (!pState->CheckClass(Classes(pUser).m_pElement, 0, false, &pElement))
        return false;
    // pKeep holds a reference across DestroyObject, so pElement stays valid for the call even if
    // the destroy drops every other reference. The script receives DestroyObject's own result.
    Strong<CNetObject> pKeep = pElement;
    pState->m_RVal.AddBoolean(GameManager(pUser)->DestroyObject(pElement, true, false));
    return true;
}

static bool FunctionRegisterNetObject(CNativeState* pState, int, void* pUser)
{
    CNetObject* pElement;
    if (!pState->CheckClass(Classes(pUser).m_pElement, 0, false, &pElement))
        return false;
    // Returns RegisterNetObject's result, so this fails for the same reasons registration fails in
    // FinishCreation. addToWorld is bound to this same native.
    pState->m_RVal.AddBoolean(GameManager(pUser)->RegisterNetObject(pElement));
    return true;
}

static bool IsScriptClient(CNetMachine* pClient)
{
    // A machine counts as a script client only when it exists, has joined and is not the console.
    return pClient && pClient->IsJoined() && !pClient->IsConsole();
}

static bool FunctionGetMachines(CNativeState* pState, int, void* pUser)
{
    CNetMachines* pMachines = GameManager(pUser)->GetMachines();
    // Without a machine table, getClients returns null rather than an empty array.
    if (!pMachines) {
        pState->m_RVal.AddNull();
        return true;
    }
    auto* pArray = new CArgumentArray;
    // Only slots below CONSOLE_SLOT are scanned, so the console slot is never listed, and machines
    // that have not joined are skipped.
    for (int i = 0; i < CNetMachines::CONSOLE_SLOT; ++i)
        if (CNetMachine* pClient = pMachines->Get(i); IsScriptClient(pClient))
            pArray->AddObject(pClient);
    pState->m_RVal.Push(pArray);
    return true;
}

static bool FunctionGetMachine(CNativeState* pState, int, void* pUser)
{
    int32_t iIndex;
    if (!pState->CheckNumber(0, iIndex))
        return false;
    // An index equal to CONSOLE_SLOT passes this bound check, but IsScriptClient still drops the
    // console. A negative index or one past CONSOLE_SLOT raises an error, while an empty or
    // unjoined slot returns nothing.
    if (iIndex < 0 || iIndex > CNetMachines::CONSOLE_SLOT)
        return pState->Error("index out of bounds");
    CNetMachines* pMachines = GameManager(pUser)->GetMachines();
    if (CNetMachine* pClient = pMachines ? pMachines->Get(iIndex) : nullptr; IsScriptClient(pClient))
        pState->m_RVal.AddObject(pClient);
    return true;
}

static bool FunctionGetConsole(CNativeState* pState, int, void* pUser)
{
    CNetMachines* pMachines = GameManager(pUser)->GetMachines();
    CNetMachine* pConsole = nullptr;
    // Unlike getClients, this scan includes CONSOLE_SLOT and stops at the first machine reporting
    // IsConsole. With no machine table or no console, nullptr is what gets added.
    for (int i = 0; pMachines && i <= CNetMachines::CONSOLE_SLOT && !pConsole; ++i)
        if (CNetMachine* pClient = pMachines->Get(i); pClient && pClient->IsConsole())
            pConsole = pClient;
    pState->m_RVal.AddObject(pConsole);
    return true;
}

static bool FunctionGetMachineFromPlayerObject(CNativeState* pState, int, void* pUser)
{
    CNetObject* pPlayer;
    if (!pState->CheckClass(Classes(pUser).m_pElement, 0, false, &pPlayer))
        return false;
    CNetMachines* pMachines = GameManager(pUser)->GetMachines();
    // Each client's GetPlayer is compared with the element, stopping at the first hit. The console
    // slot is not searched, and no match returns nothing.
    for (int i = 0; pMachines && i < CNetMachines::CONSOLE_SLOT; ++i) {
        if (CNetMachine* pClient = pMachines->Get(i); pClient && pClient->GetPlayer() == pPlayer) {
            pState->m_RVal.AddObject(pClient);
            break;
        }
    }
    return true;
}

static bool FunctionGetNull(CNativeState* pState, int, void*)
{
    // Backs localClient and localPlayer, which read as null here.
    pState->m_RVal.AddNull();
    return true;
}

void CGTAServerManager::RegisterElementFunctions(ReflectedNamespace* pGlobal, ReflectedNamespace* pGame)
{
    pGlobal->AddProperty(this, "localClient", ARGUMENT_OBJECT, FunctionGetNull);
    pGlobal->AddProperty(this, "localPlayer", ARGUMENT_OBJECT, FunctionGetNull);
    pGlobal->RegisterFunction("getConsole", "", FunctionGetConsole, this);
    pGlobal->RegisterFunction("getClients", "", FunctionGetMachines, this);
    pGlobal->RegisterFunction("getClient", "i", FunctionGetMachine, this);
    pGlobal->RegisterFunction("destroyElement", "x", FunctionDestroyObject, this);
    pGlobal->RegisterFunction("getClientFromPlayerElement", "x", FunctionGetMachineFromPlayerObject, this);
    pGlobal->RegisterFunction("getElementsByType", "i", FunctionGetObjectsByType, this);
    pGlobal->RegisterFunction("getElementFromId", "i", FunctionGetObjectFromId, this);
    pGlobal->RegisterFunction("getElementFromName", "s", FunctionGetObjectFromName, this);
    pGlobal->RegisterFunction("registerNetObject", "x", FunctionRegisterNetObject, this);
    pGlobal->RegisterFunction("addToWorld", "x", FunctionRegisterNetObject, this, true);
    // The letters after the bar are the optional arguments, which the native reads with
    // OptionalNumber.
    pGlobal->RegisterFunction("spawnPlayer", "xv|fiii", FunctionSpawnPlayer, this);

    static const struct
    {
        const char* m_szList;
        const char* m_szCount;
        int32_t m_iMask;
    } s_rgTypeQueries[] = {
        {"getBlips", "getBlipCount", ELEMENT_BLIP},
        {"getBuildings", "getBuildingCount", ELEMENT_BUILDING},
        {"getElements", "getElementCount", ELEMENT_ELEMENT},
        {"getMarkers", "getMarkerCount", ELEMENT_MARKER},
        {"getObjects", "getObjectCount", ELEMENT_OBJECT},
        {"getPeds", "getPedCount", ELEMENT_PED},
        {"getPhysicals", "getPhysicalCount", ELEMENT_PHYSICAL},
        {"getPickups", "getPickupCount", ELEMENT_PICKUP},
        {"getPlayers", "getPlayerCount", ELEMENT_PLAYER},
        {"getTrains", "getTrainCount", ELEMENT_TRAIN},
        {"getVehicles", "getVehicleCount", ELEMENT_VEHICLE},
    };
    // The list is cleared before refilling, so registering again does not grow it. Each entry is
    // held by a unique_ptr, so its address, handed to the natives as the user pointer, does not
    // move as the vector grows.
    m_TypeQueries.clear();
    m_TypeQueries.reserve(std::size(s_rgTypeQueries));
    for (const auto& query : s_rgTypeQueries) {
        m_TypeQueries.push_back(std::make_unique<tTypeQuery>(tTypeQuery{this, query.m_iMask}));
        // The list and count natives of one row share the same tTypeQuery. That entry must live as
        // long as either native can be called.
        pGlobal->RegisterFunction(query.m_szList, "", FunctionGetElements, m_TypeQueries.back().get());
        pGlobal->RegisterFunction(query.m_szCount, "", FunctionGetElementCount, m_TypeQueries.back().get());
    }

    // The creation natives sit in the game namespace, while the lookups above are global.
    pGame->RegisterFunction("createVehicle", "i|v", FunctionCreateVehicle, this);
    pGame->RegisterFunction("createBlipAttachedTo", "xi|iibb", FunctionCreateBlipAttachedTo, this);
    pGame->RegisterFunction("createBuilding", "i|v", FunctionCreateBuilding, this);
    pGame->RegisterFunction("createObject", "i|v", FunctionCreateObject, this);
    pGame->RegisterFunction("createBlip", "iv|ii", FunctionCreateBlip, this);
    pGame->RegisterFunction("createPickup", "i|vi", FunctionCreatePickup, this);
    pGame->RegisterFunction("createSphere", "v|f", FunctionCreateSphere, this);
    pGame->RegisterFunction("createPlayer", "i|v", FunctionCreatePlayer, this);
    pGame->RegisterFunction("createPed", "i|v", FunctionCreatePed, this);
    pGame->RegisterFunction("createDummyElement", "v", FunctionCreateDummyElement, this);
}
