// The members of Client, Element and NetObjectFlags, and the class tree scripts see.
#include "ScriptElementNatives.h"

#include "GTAServer.h"

#include <Multiplayer/NetMachines.h>
#include <Scripting/Resource.h>

using namespace Torvane3D;

// Declares name as the Element that the native was called on and makes the enclosing native return
// false when ThisOf yields null. The use site supplies the final semicolon.
#define THIS_ELEMENT(name)                                                                  \
    CNetObject* name = ThisOf<CNetObject>(pState, Classes(pUser).m_pElement);               \
    if (!name)                                                                              \
        return false
// The same as THIS_ELEMENT, for natives called on a Client.
#define THIS_CLIENT(name)                                                                   \
    CNetMachine* name = ThisOf<CNetMachine>(pState, Classes(pUser).m_pClient);              \
    if (!name)                                                                              \
        return false

using tClientMembers = CMemberNatives<CNetMachine, &CGTAServerManager::tScriptClasses::m_pClient>;
using tElementMembers = CMemberNatives<CNetObject, &CGTAServerManager::tScriptClasses::m_pElement>;

// ---- Client ----

static bool FunctionNetMachineSetPlayer(CNativeState* pState, int, void* pUser)
{
    THIS_CLIENT(pClient);
    CNetObject* pPlayer;
    if (!pState->CheckClass(Classes(pUser).m_pElement, 0, true, &pPlayer))
        return false;
    // A null player is passed on with INVALID_NETWORK_ID, which clears the client's player.
    pClient->SetPlayer(pPlayer, pPlayer ? pPlayer->GetId() : INVALID_NETWORK_ID);
    return true;
}

static bool FunctionNetMachineSetAdministrator(CNativeState* pState, int, void* pUser)
{
    THIS_CLIENT(pClient);
    bool bAdministrator;
    if (!pState->CheckBoolean(0, bAdministrator))
        return false;
    // Only a real change is applied and sent to the client, so assigning the current value sends
    // nothing.
    if (bAdministrator != pClient->IsAdministrator()) {
        pClient->SetAdministrator(bAdministrator);
        pClient->SendUpdate();
    }
    return true;
}

static bool FunctionNetMachineGetIP(CNativeState* pState, int, void* pUser)
{
    THIS_CLIENT(pClient);
    char szAddress[64] = "";
    // If the conversion fails the buffer is reset, so the script gets an empty string rather than
    // partial text.
    if (!pClient->GetAddress().ToString(szAddress, sizeof(szAddress)))
        szAddress[0] = '\0';
    pState->m_RVal.AddString(szAddress);
    return true;
}

static bool FunctionNetMachineGetPing(CNativeState* pState, int, void* pUser)
{
    THIS_CLIENT(pClient);
    if (!GameManager(pUser)->IsServerMode())
        return pState->Error("Must be used serverside");
    // The ping stays -1 when the client has no machines or transport, has no peer, or is the
    // console.
    int32_t iPing = -1;
    CNetServer* pTransport = pClient->GetMachines() ? pClient->GetMachines()->GetNetServer() : nullptr;
    if (pTransport && pClient->GetPeer() && !pClient->IsConsole())
        iPing = static_cast<int32_t>(pTransport->GetLastPing(pClient->GetPeer()));
    pState->m_RVal.AddNumber(iPing);
    return true;
}

static bool FunctionNetMachineDespawnPlayer(CNativeState* pState, int, void* pUser)
{
    THIS_CLIENT(pClient);
    if (CNetObject* pPlayer = GameManager(pUser)->GetPlayerElement(pClient)) {
        // The strong reference keeps the player object alive while DestroyObject runs. The
        // client's player is cleared afterwards even when it had no player element.
        Strong<CNetObject> pKeep = pPlayer;
        GameManager(pUser)->DestroyObject(pPlayer, true, false);
    }
    pClient->SetPlayer(nullptr, INVALID_NETWORK_ID);
    return true;
}

static bool FunctionNetMachineDisconnect(CNativeState* pState, int, void* pUser)
{
    THIS_CLIENT(pClient);
    if (!GameManager(pUser)->IsServerMode())
        return pState->Error("Must be used serverside");
    if (pClient->IsConsole())
        return pState->Error("Cannot disconnect the console");
    GameManager(pUser)->GetServer()->DropClient(pClient, 13);
    return true;
}

// Reads the key from argument 0 and returns the stored value, or undefined when the key is absent;
// a missing key is not an error.
static bool PushData(CNativeState* pState, const CArgumentMap& data)
{
    size_t length;
    const char* szKey = pState->CheckString(0, &length);
    if (!szKey)
        return false;
    if (CArgument* pValue = data.Get(std::string_view(szKey, length)))
        pState->m_RVal.Add(pValue);
    else
        pState->m_RVal.AddUndefined();
    return true;
}

// Data clients cannot be sent is refused before anything is stored or sent.
static bool CheckStorable(CNativeState* pState, const CArgument* pValue)
{
    size_t size;
    // An absent or null value passes, as does any value GetSize can measure; a refusal is reported
    // before SetData is called.
    if (pValue && !pValue->IsNull() && !pValue->GetSize(size))
        return pState->Error("data is not storable");
    return true;
}

static bool FunctionNetMachineGetData(CNativeState* pState, int, void* pUser)
{
    THIS_CLIENT(pClient);
    return PushData(pState, pClient->GetData());
}

static bool FunctionNetMachineSetData(CNativeState* pState, int, void* pUser)
{
    THIS_CLIENT(pClient);
    size_t length;
    const char* szKey = pState->CheckString(0, &length);
    // Sync defaults to true when argument 2 is not given.
    bool bSync = true;
    if (!szKey || !OptionalBoolean(pState, 2, bSync))
        return false;
    CArgument* pValue = pState->GetArgument(1);
    if (!CheckStorable(pState, pValue))
        return false;
    // SetData can still refuse a value that passed CheckStorable, and that refusal is the same
    // script error.
    if (!pClient->SetData(std::string_view(szKey, length), pValue, bSync))
        return pState->Error("data is not storable");
    return true;
}

static bool FunctionNetMachineRemoveData(CNativeState* pState, int, void* pUser)
{
    THIS_CLIENT(pClient);
    size_t length;
    const char* szKey = pState->CheckString(0, &length);
    if (!szKey)
        return false;
    pClient->RemoveData(std::string_view(szKey, length));
    return true;
}

static bool FunctionNetMachineRemoveAllData(CNativeState* pState, int, void* pUser)
{
    THIS_CLIENT(pClient);
    pClient->ClearData();
    return true;
}

// ---- Element ----

static bool FunctionNetObjectIsType(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    int32_t iMask;
    if (!pState->CheckNumber(0, iMask))
        return false;
    // The script's number is passed to IsType as a mask.
    pState->m_RVal.AddBoolean(pElement->IsType(iMask));
    return true;
}

static bool FunctionNetObjectGetIsLocal(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    // An element without a network id counts as local.
    pState->m_RVal.AddBoolean(pElement->GetId() == INVALID_NETWORK_ID);
    return true;
}

// The server has no local client: it is the syncer and owner of everything it reads.
static bool FunctionNetObjectGetIsSyncer(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    pState->m_RVal.AddBoolean(true);
    return true;
}

static bool FunctionNetObjectSetSyncer(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    CArgument* pValue = pState->GetArgument(0);
    // A number assigned to syncer is taken as a client index and set through SetSyncerId, and it
    // is applied even when the element has a forced syncer. Anything else must pass the Client
    // check, and it is then ignored silently while NETOBJECT_FORCED_SYNCER is set; element.syncer
    // = 3 always applies, while element.syncer = someClient may not.
    if (pValue && (pValue->GetType() == ARGUMENT_INTEGER || pValue->GetType() == ARGUMENT_FLOAT ||
                      pValue->GetType() == ARGUMENT_DOUBLE || pValue->GetType() == ARGUMENT_LONGINTEGER)) {
        int32_t iIndex;
        if (!pState->CheckNumber(0, iIndex))
            return false;
        pElement->SetSyncerId(iIndex);
        return true;
    }
    CNetMachine* pClient;
    if (!pState->CheckClass(Classes(pUser).m_pClient, 0, true, &pClient))
        return false;
    if (!pElement->HasFlag(NETOBJECT_FORCED_SYNCER))
        pElement->SetSyncer(pClient, false);
    return true;
}

static bool FunctionNetObjectSetSyncer2(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    CNetMachine* pClient;
    bool bForced = false;
    if (!pState->CheckClass(Classes(pUser).m_pClient, 0, true, &pClient) || !OptionalBoolean(pState, 1, bForced))
        return false;
    // Unlike the syncer property, this function applies the syncer over a forced one and can set
    // the forced flag itself; forced defaults to false.
    pElement->SetSyncer(pClient, bForced);
    return true;
}

static bool FunctionNetObjectGetSyncerId(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    CNetMachine* pSyncer = pElement->GetSyncer();
    // -1 when the element has no syncer.
    pState->m_RVal.AddNumber(pSyncer ? pSyncer->GetIndex() : -1);
    return true;
}

static bool FunctionNetObjectSetParent(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    CNetObject* pParent;
    if (!pState->CheckClass(Classes(pUser).m_pElement, 0, true, &pParent))
        return false;
    // The script gets SetParent's own result, so a refused parent is a false return and not an
    // error.
    pState->m_RVal.AddBoolean(pElement->SetParent(pParent));
    return true;
}

static bool FunctionNetObjectGetChildren(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    auto* pArray = new CArgumentArray;
    // Every child slot is scanned and the empty ones are skipped, so the array lists the children
    // in slot order with no gaps.
    for (int i = 0; i < MAX_NET_OBJECT_CHILDREN; ++i)
        if (CNetObject* pChild = pElement->GetChild(i))
            pArray->AddObject(pChild);
    pState->m_RVal.Push(pArray);
    return true;
}

static bool FunctionNetObjectGetName(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    // An element without a name reads as an empty string.
    if (pElement->HasName())
        pState->m_RVal.AddString(pElement->GetName(), pElement->GetNameLength());
    else
        pState->m_RVal.AddString("");
    return true;
}

static bool FunctionNetObjectSetName(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    size_t length;
    const char* szName = pState->CheckString(0, &length);
    if (!szName)
        return false;
    pElement->SetName(szName, length);
    return true;
}

static bool FunctionNetObjectSetResource(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    CArgument* pValue = pState->GetArgument(0);
    // A missing or null argument clears the resource. Any other value must be a referenceable that
    // is a CResource, or the script gets an error.
    if (!pValue || pValue->IsNull()) {
        pElement->SetResource(nullptr);
        return true;
    }
    auto* pResource = dynamic_cast<CResource*>(pState->CheckReferenceable(0));
    if (!pResource)
        return pState->Error("Expected Resource for argument 1");
    pElement->SetResource(pResource);
    return true;
}

static bool FunctionNetObjectGetData(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    return PushData(pState, pElement->GetData());
}

static bool FunctionNetObjectSetData(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    // The key is taken without its length, so here it ends at its first NUL byte, unlike the
    // Client's data keys.
    const char* szKey = pState->CheckString(0);
    bool bSync = true;
    if (!szKey || !OptionalBoolean(pState, 2, bSync))
        return false;
    CArgument* pValue = pState->GetArgument(1);
    if (!CheckStorable(pState, pValue))
        return false;
    if (!pElement->SetData(szKey, pValue, bSync))
        return pState->Error("data is not storable");
    return true;
}

static bool FunctionNetObjectRemoveData(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    const char* szKey = pState->CheckString(0);
    if (!szKey)
        return false;
    pElement->RemoveData(szKey);
    return true;
}

static bool FunctionNetObjectRemoveAllData(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    pElement->ClearData();
    return true;
}

static bool ElementAndClient(CNativeState* pState, void* pUser, CNetObject*& pElement, CNetMachine*& pClient)
{
    // Both the Element this and the Client in argument 0 must pass for the native to go on.
    pElement = ThisOf<CNetObject>(pState, Classes(pUser).m_pElement);
    return pElement && pState->CheckClass(Classes(pUser).m_pClient, 0, false, &pClient);
}

// Whether the element is created for, or exists for, the client in argument 0.
template <bool (CNetObject::*Query)(const CNetMachine*) const>
static bool FunctionNetObjectClientQuery(CNativeState* pState, int, void* pUser)
{
    CNetObject* pElement;
    CNetMachine* pClient;
    if (!ElementAndClient(pState, pUser, pElement, pClient))
        return false;
    // The member function chosen by the template argument gives the boolean the script gets back.
    pState->m_RVal.AddBoolean((pElement->*Query)(pClient));
    return true;
}

static bool FunctionNetObjectSetExistsFor(CNativeState* pState, int, void* pUser)
{
    CNetObject* pElement;
    CNetMachine* pClient;
    bool bExists;
    if (!ElementAndClient(pState, pUser, pElement, pClient) || !pState->CheckBoolean(1, bExists))
        return false;
    pElement->SetExistsFor(pClient, bExists);
    return true;
}

static bool FunctionNetObjectClearExistsFor(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    CNetMachines* pMachines = GameManager(pUser)->GetMachines();
    // Every present client slot is set back to existing, and the machines pointer is tested on
    // each pass so that no machines means no loop.
    for (int i = 0; pMachines && i < MAX_NET_OBJECT_CLIENTS; ++i)
        if (CNetMachine* pClient = pMachines->Get(i))
            pElement->SetExistsFor(pClient, true);
    return true;
}

// Position and rotation: the element may refuse either, which is an error.
static constexpr char g_szNoPosition[] = "Unable to get position";
// The error texts are named arrays so that they can be template arguments of the natives below.
static constexpr char g_szPositionRefused[] = "Unable to set position";
static constexpr char g_szNoRotation[] = "Unable to get rotation";
static constexpr char g_szRotationRefused[] = "Unable to set the rotation";

// One native for each getter; a getter that returns false becomes a script error. The text is
// passed through "%s" so that it is never read as a format.
template <bool (CNetObject::*Get)(CVector3D&), const char* szError>
static bool FunctionNetObjectGetVector(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    CVector3D vecValue;
    if (!(pElement->*Get)(vecValue))
        return pState->Error("%s", szError);
    pState->m_RVal.Push(new CArgumentVector3D(vecValue));
    return true;
}

// The argument has to be a vector before the setter is tried, and a setter that refuses is a
// script error.
template <bool (CNetObject::*Set)(const CVector3D&), const char* szError>
static bool FunctionNetObjectSetVector(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    CVector3D vecValue;
    if (!pState->CheckVector3D(0, vecValue))
        return false;
    if (!(pElement->*Set)(vecValue))
        return pState->Error("%s", szError);
    return true;
}

// Named pointers to the instantiations, so that the registration below uses them like any other
// native.
static constexpr NativeCallback FunctionNetObjectGetPosition =
    FunctionNetObjectGetVector<&CNetObject::GetPosition, g_szNoPosition>;
static constexpr NativeCallback FunctionNetObjectSetPosition =
    FunctionNetObjectSetVector<&CNetObject::SetPosition, g_szPositionRefused>;
static constexpr NativeCallback FunctionNetObjectGetRotation =
    FunctionNetObjectGetVector<&CNetObject::GetRotation, g_szNoRotation>;
static constexpr NativeCallback FunctionNetObjectSetRotation =
    FunctionNetObjectSetVector<&CNetObject::SetRotation, g_szRotationRefused>;

// ---- NetObjectFlags: a view of one element's flag bits ----

class CNetObjectFlagsView : public CBaseObject
{
public:
    // The view holds only a weak reference, so a flags object a script keeps does not keep its
    // element alive. Once the element is gone, reads give false and writes do nothing.
    CNetObjectFlagsView(CNetObject* pElement, ReflectedClass* pClass) : m_pElement(pElement)
    {
        SetReflectedClass(pClass);
    }
    Weak<CNetObject> m_pElement;
};

static bool FunctionNetObjectGetNetFlags(CNativeState* pState, int, void* pUser)
{
    THIS_ELEMENT(pElement);
    // Each read of netFlags creates a new view of the same element.
    Strong<CNetObjectFlagsView> pView =
        Strong<CNetObjectFlagsView>::Adopt(new CNetObjectFlagsView(pElement, Classes(pUser).m_pNetObjectFlags));
    pState->m_RVal.AddObject(pView);
    return true;
}

template <eNetObjectFlag Flag>
static bool FunctionNetObjectFlagsGet(CNativeState* pState, int, void* pUser)
{
    CNetObjectFlagsView* pView;
    if (!pState->GetThis(Classes(pUser).m_pNetObjectFlags, &pView))
        return false;
    CNetObject* pElement = pView->m_pElement.Get();
    pState->m_RVal.AddBoolean(pElement && pElement->HasFlag(Flag));
    return true;
}

template <eNetObjectFlag Flag>
static bool FunctionNetObjectFlagsSet(CNativeState* pState, int, void* pUser)
{
    CNetObjectFlagsView* pView;
    bool bSet;
    if (!pState->GetThis(Classes(pUser).m_pNetObjectFlags, &pView) || !pState->CheckBoolean(0, bSet))
        return false;
    if (CNetObject* pElement = pView->m_pElement.Get())
        pElement->SetFlag(Flag, bSet);
    return true;
}

// A read-only flag is registered with a null setter.
template <eNetObjectFlag Flag>
static void AddFlag(ReflectedClass* pClass, void* pUser, const char* szName, bool bWritable)
{
    pClass->AddProperty(pUser, szName, ARGUMENT_BOOLEAN, FunctionNetObjectFlagsGet<Flag>,
        bWritable ? FunctionNetObjectFlagsSet<Flag> : nullptr);
}

void CGTAServerManager::RegisterElementClasses(ReflectedNamespace* pGlobal, ReflectedNamespace* pGame)
{
    // Client and Element are created in the global namespace, and their ReflectedClass pointers
    // are stored in m_Classes, where the THIS_ macros and the class checks look them up.
    ReflectedClass* pClient = m_Classes.m_pClient = pGlobal->NewClass("Client");
    pClient->AddProperty(this, "index", ARGUMENT_INTEGER, tClientMembers::Getter<&CNetMachine::GetIndex>);
    pClient->AddProperty(this, "name", ARGUMENT_STRING, tClientMembers::Getter<&CNetMachine::GetName>);
    pClient->AddProperty(this, "game", ARGUMENT_INTEGER, tClientMembers::Getter<&CNetMachine::GetGame>);
    pClient->AddProperty(this, "player", ARGUMENT_OBJECT, tClientMembers::Getter<&CNetMachine::GetPlayer>,
        FunctionNetMachineSetPlayer);
    // Reads go through the member getter; writes go through FunctionNetMachineSetAdministrator,
    // which sends an update only when the value changes.
    pClient->AddProperty(this, "administrator", ARGUMENT_BOOLEAN, tClientMembers::Getter<&CNetMachine::IsAdministrator>,
        FunctionNetMachineSetAdministrator);
    pClient->AddProperty(this, "console", ARGUMENT_BOOLEAN, tClientMembers::Getter<&CNetMachine::IsConsole>);
    pClient->AddProperty(this, "ip", ARGUMENT_STRING, FunctionNetMachineGetIP);
    pClient->AddProperty(this, "ping", ARGUMENT_INTEGER, FunctionNetMachineGetPing);
    pClient->RegisterFunction("despawnPlayer", "t", FunctionNetMachineDespawnPlayer, this);
    pClient->RegisterFunction("disconnect", "t", FunctionNetMachineDisconnect, this);
    pClient->RegisterFunction("getData", "ts", FunctionNetMachineGetData, this);
    pClient->RegisterFunction("setData", "ts.|b", FunctionNetMachineSetData, this);
    pClient->RegisterFunction("removeData", "ts", FunctionNetMachineRemoveData, this);
    pClient->RegisterFunction("removeAllData", "t", FunctionNetMachineRemoveAllData, this);

    ReflectedClass* pElement = m_Classes.m_pElement = pGlobal->NewClass("Element");
    pElement->AddProperty(this, "id", ARGUMENT_INTEGER, tElementMembers::Getter<&CNetObject::GetId>);
    pElement->AddProperty(this, "type", ARGUMENT_INTEGER, tElementMembers::Getter<&CNetObject::GetType>);
    pElement->RegisterFunction("isType", "ti", FunctionNetObjectIsType, this);
    pElement->AddProperty(this, "netFlags", ARGUMENT_OBJECT, FunctionNetObjectGetNetFlags);
    pElement->AddProperty(this, "isLocal", ARGUMENT_BOOLEAN, FunctionNetObjectGetIsLocal);
    pElement->AddProperty(this, "isSyncer", ARGUMENT_BOOLEAN, FunctionNetObjectGetIsSyncer);
    // isOwner shares the isSyncer native, so both always read true on the server.
    pElement->AddProperty(this, "isOwner", ARGUMENT_BOOLEAN, FunctionNetObjectGetIsSyncer);
    pElement->AddProperty(this, "syncer", ARGUMENT_OBJECT, tElementMembers::Getter<&CNetObject::GetSyncer>,
        FunctionNetObjectSetSyncer);
    // Writing syncerId calls SetSyncerId directly, without the forced-syncer test that the syncer
    // property makes.
    pElement->AddProperty(this, "syncerId", ARGUMENT_INTEGER, FunctionNetObjectGetSyncerId,
        tElementMembers::Setter<int32_t, &CNetObject::SetSyncerId>);
    pElement->AddProperty(this, "dimension", ARGUMENT_INTEGER, tElementMembers::Getter<&CNetObject::GetDimension>,
        tElementMembers::Setter<int32_t, &CNetObject::SetDimension>);
    pElement->AddProperty(this, "parent", ARGUMENT_OBJECT, tElementMembers::Getter<&CNetObject::GetParent>,
        FunctionNetObjectSetParent);
    pElement->AddProperty(this, "children", ARGUMENT_ARRAY, FunctionNetObjectGetChildren);
    pElement->AddProperty(this, "name", ARGUMENT_STRING, FunctionNetObjectGetName, FunctionNetObjectSetName);
    pElement->AddProperty(this, "resource", ARGUMENT_OBJECT, tElementMembers::Getter<&CNetObject::GetResource>,
        FunctionNetObjectSetResource);
    pElement->AddProperty(this, "streamInDistance", ARGUMENT_FLOAT,
        tElementMembers::Getter<&CNetObject::GetStreamInDistance>,
        tElementMembers::Setter<float, &CNetObject::SetStreamInDistance>);
    pElement->AddProperty(this, "streamOutDistance", ARGUMENT_FLOAT,
        tElementMembers::Getter<&CNetObject::GetStreamOutDistance>,
        tElementMembers::Setter<float, &CNetObject::SetStreamOutDistance>);
    pElement->RegisterFunction("getData", "ts", FunctionNetObjectGetData, this);
    pElement->RegisterFunction("setData", "ts.|b", FunctionNetObjectSetData, this);
    pElement->RegisterFunction("removeData", "ts", FunctionNetObjectRemoveData, this);
    pElement->RegisterFunction("removeAllData", "t", FunctionNetObjectRemoveAllData, this);
    pElement->RegisterFunction("setSyncer", "tx|b", FunctionNetObjectSetSyncer2, this);
    pElement->RegisterFunction("isCreatedFor", "tx", FunctionNetObjectClientQuery<&CNetObject::IsCreatedFor>, this);
    pElement->RegisterFunction("clearExistsFor", "t", FunctionNetObjectClearExistsFor, this);
    pElement->RegisterFunction("setExistsFor", "txb", FunctionNetObjectSetExistsFor, this);
    pElement->RegisterFunction("existsFor", "tx", FunctionNetObjectClientQuery<&CNetObject::ExistsFor>, this);
    pElement->AddProperty(this, "position", ARGUMENT_VECTOR3D, FunctionNetObjectGetPosition,
        FunctionNetObjectSetPosition);
    pElement->AddProperty(this, "rotation", ARGUMENT_VECTOR3D, FunctionNetObjectGetRotation,
        FunctionNetObjectSetRotation);
    // Rotation can also be read and set through functions, which use the same natives as the
    // rotation property.
    pElement->RegisterFunction("getRotation", "t", FunctionNetObjectGetRotation, this, true);
    pElement->RegisterFunction("setRotation", "tv", FunctionNetObjectSetRotation, this, true);

    // Of the flags, registered and deleting are read-only, and every other flag can be written.
    ReflectedClass* pFlags = m_Classes.m_pNetObjectFlags = pGlobal->NewClass("NetObjectFlags");
    AddFlag<NETOBJECT_REGISTERED>(pFlags, this, "registered", false);
    AddFlag<NETOBJECT_DELETING>(pFlags, this, "deleting", false);
    AddFlag<NETOBJECT_ON_ALL_DIMENSIONS>(pFlags, this, "onAllDimensions", true);
    AddFlag<NETOBJECT_FORCED_SYNCER>(pFlags, this, "forcedSyncer", true);
    AddFlag<NETOBJECT_FIND_SYNCER>(pFlags, this, "findSyncer", true);
    AddFlag<NETOBJECT_SEND_SYNC>(pFlags, this, "sendSync", true);
    AddFlag<NETOBJECT_DISTANCE_STREAMING>(pFlags, this, "distanceStreaming", true);
    AddFlag<NETOBJECT_ALWAYS_EXIST_FOR_SYNCER>(pFlags, this, "alwaysExistForSyncer", true);
    AddFlag<NETOBJECT_DEFAULT_EXISTANCE>(pFlags, this, "defaultExistance", true);
    AddFlag<NETOBJECT_TRANSIENT>(pFlags, this, "transient", true);
    AddFlag<NETOBJECT_ONLY_SYNC_IF_DETACHED>(pFlags, this, "onlySyncIfDetached", true);
    AddFlag<NETOBJECT_NETWORKED>(pFlags, this, "networked", true);

    // The game classes live in the game namespace and form a tree. Entity, Blip, Pickup, Marker,
    // Dummy and CarGenerator derive from Element; Physical and Building derive from Entity; Ped,
    // Vehicle and Object derive from Physical; Player derives from Ped, Train from Vehicle, and
    // World has no parent.
    m_Classes.m_pWorld = pGame->NewClass("World");
    m_Classes.m_pEntity = pGame->NewClass("Entity", pElement);
    m_Classes.m_pPhysical = pGame->NewClass("Physical", m_Classes.m_pEntity);
    m_Classes.m_pPed = pGame->NewClass("Ped", m_Classes.m_pPhysical);
    m_Classes.m_pPlayer = pGame->NewClass("Player", m_Classes.m_pPed);
    m_Classes.m_pVehicle = pGame->NewClass("Vehicle", m_Classes.m_pPhysical);
    m_Classes.m_pTrain = pGame->NewClass("Train", m_Classes.m_pVehicle);
    m_Classes.m_pBlip = pGame->NewClass("Blip", pElement);
    m_Classes.m_pObject = pGame->NewClass("Object", m_Classes.m_pPhysical);
    m_Classes.m_pBuilding = pGame->NewClass("Building", m_Classes.m_pEntity);
    m_Classes.m_pPickup = pGame->NewClass("Pickup", pElement);
    m_Classes.m_pMarker = pGame->NewClass("Marker", pElement);
    m_Classes.m_pDummy = pGame->NewClass("Dummy", pElement);
    m_Classes.m_pCarGenerator = pGame->NewClass("CarGenerator", pElement);
}

void CGTAServerManager::RegisterFunctions(ReflectedNamespace* pGlobal)
{
    // The namespace is named gta and can also be reached through the alias game.
    ReflectedNamespace* pGame = pGlobal->AddNamespace("gta");
    pGame->SetAlias("game");
    // The classes are created first, so the registration calls after it run with m_Classes already
    // filled.
    RegisterElementClasses(pGlobal, pGame);
    RegisterElementFunctions(pGlobal, pGame);
    RegisterGameClassMembers();
    RegisterWorldFunctions(pGlobal, pGame);
}
