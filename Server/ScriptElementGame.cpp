// The members of the game classes: Entity, Physical, Vehicle, Train and Ped.
#include "ScriptElementNatives.h"

#include "Elements/Ped.h"
#include "Elements/Physical.h"
#include "Elements/Train.h"
#include "Elements/Vehicle.h"

using namespace Torvane3D;

#define THIS_OF(type, cls, name)                                                            \
    type* name = ThisOf<type>(pState, Classes(pUser).cls);                                  \
    if (!name)                                                                              \
        return false

using tEntityMembers = CMemberNatives<CServerEntity, &CGTAServerManager::tScriptClasses::m_pEntity>;
using tPhysicalMembers = CMemberNatives<CServerPhysical, &CGTAServerManager::tScriptClasses::m_pPhysical>;
using tVehicleMembers = CMemberNatives<CServerVehicle, &CGTAServerManager::tScriptClasses::m_pVehicle>;
// Train fields are stored only, no packet.
using tTrainMembers = CMemberNatives<CServerTrain, &CGTAServerManager::tScriptClasses::m_pTrain>;
using tPedMembers = CMemberNatives<CServerPed, &CGTAServerManager::tScriptClasses::m_pPed>;

// ---- Vehicle ----

static bool FunctionVehicleGetLocked(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    // Reports locked for any lock status above 1, so every status from 2 to 6 that the status
    // setter accepts reads as true. The boolean setter writes 2 or 1, which reads back as true or
    // false.
    pState->m_RVal.AddBoolean(pVehicle->m_iLockStatus > 1);
    return true;
}

// Backs the boolean "locked" property by mapping true to status 2 and false to status 1. Any other
// status value can only be written through "lockedStatus".
static bool FunctionVehicleSetLocked(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    bool bLocked;
    if (!pState->CheckBoolean(0, bLocked))
        return false;
    pVehicle->SetDoorsLocked(bLocked ? 2 : 1);
    return true;
}

static bool FunctionVehicleSetLockedStatus(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    uint32_t uiStatus;
    if (!pState->CheckNumber(0, uiStatus))
        return false;
    // Only statuses 0 to 6 reach SetDoorsLocked; for example, 7 returns a script error and leaves
    // the vehicle unchanged.
    if (uiStatus > 6)
        return pState->Error("invalid vehicle lock status");
    pVehicle->SetDoorsLocked(uiStatus);
    return true;
}

// Templating on the slot index lets the four "colour1" to "colour4" properties share one getter.
// Each instance reads one fixed element of m_ucColours, and Slot is 0 to 3 at registration.
template <int Slot>
static bool FunctionVehicleGetColour(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    // Widened to int32_t so the stored byte is pushed as a script integer.
    pState->m_RVal.AddNumber(static_cast<int32_t>(pVehicle->m_ucColours[Slot]));
    return true;
}

template <int Slot>
static bool FunctionVehicleSetColour(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    uint8_t ucColour;
    if (!pState->CheckNumber(0, ucColour))
        return false;
    // Skips ApplyColourChanges when the slot already holds the value, so repeating the same colour
    // does no work after the first call.
    if (pVehicle->m_ucColours[Slot] != ucColour) {
        pVehicle->m_ucColours[Slot] = ucColour;
        pVehicle->ApplyColourChanges();
    }
    return true;
}

// Registered as "setColours". The first two palette colours are required and the last two are
// optional, defaulting to 0 when omitted.
static bool FunctionVehicleSetColours(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    uint8_t rgucColours[4] = {};
    for (int i = 0; i < 4; ++i)
        if (i < 2 ? !pState->CheckNumber(i, rgucColours[i]) : !OptionalNumber(pState, i, rgucColours[i]))
            return false;
    // Returns early only when palette mode is already active and all four values match. A vehicle
    // in RGB mode given identical indices still switches back to palette mode and applies.
    if (!pVehicle->m_bRGBColours && std::equal(rgucColours, rgucColours + 4, pVehicle->m_ucColours))
        return true;
    std::copy(rgucColours, rgucColours + 4, pVehicle->m_ucColours);
    pVehicle->m_bRGBColours = false;
    pVehicle->ApplyColourChanges();
    return true;
}

// Mirrors setColours for 32-bit values kept in m_uiRGBColours and puts the vehicle into RGB mode.
// Here the two optional slots start at 0xFF000000 rather than 0.
static bool FunctionVehicleSetRGBColours(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    uint32_t rguiColours[4] = {0, 0, 0xFF000000, 0xFF000000};
    for (int i = 0; i < 4; ++i)
        if (i < 2 ? !pState->CheckNumber(i, rguiColours[i]) : !OptionalNumber(pState, i, rguiColours[i]))
            return false;
    // Same early-out rule as the palette path, with the mode flag reversed.
    if (pVehicle->m_bRGBColours && std::equal(rguiColours, rguiColours + 4, pVehicle->m_uiRGBColours))
        return true;
    std::copy(rguiColours, rguiColours + 4, pVehicle->m_uiRGBColours);
    pVehicle->m_bRGBColours = true;
    pVehicle->ApplyColourChanges();
    return true;
}

static bool FunctionVehicleRandomiseColours(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    // ApplyColourChanges is called explicitly after randomising, as in the other colour setters.
    pVehicle->RandomiseColours();
    pVehicle->ApplyColourChanges();
    return true;
}

static bool FunctionVehicleFix(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    pVehicle->Fix();
    return true;
}

static bool FunctionVehicleGetOccupant(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    int32_t iSeat;
    if (!pState->CheckNumber(0, iSeat))
        return false;
    // Negative seat numbers yield a null object without calling GetOccupant. Non-negative ones are
    // passed on as size_t; for example, seat 1 returns whatever GetOccupant(1) gives.
    pState->m_RVal.AddObject(iSeat >= 0 ? pVehicle->GetOccupant(static_cast<size_t>(iSeat)) : nullptr);
    return true;
}

static bool FunctionVehicleGetOccupants(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    // Builds a compact array that skips empty seats, so array positions do not match seat numbers.
    // With occupants only in seats 0 and 2, the result has two entries at indices 0 and 1.
    auto* pArray = new CArgumentArray;
    for (size_t seat = 0; seat < MAX_VEHICLE_SEATS; ++seat)
        if (CServerPed* pPed = pVehicle->GetOccupant(seat))
            pArray->AddObject(pPed);
    pState->m_RVal.Push(pArray);
    return true;
}

// ---- Ped ----

static bool FunctionPedGetOccupiedVehicle(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerPed, m_pPed, pPed);
    CNetObject* pVehicle = nullptr;
    // The vehicle is looked up by network id only while the ped is fully inside. In any other
    // entering state the property returns null.
    if (pPed->GetVehicleEnteringState() == VEHICLE_STATE_INSIDE)
        pVehicle = GameManager(pUser)->GetObjectFromId(pPed->GetVehicleId());
    pState->m_RVal.AddObject(pVehicle);
    return true;
}

static bool FunctionPedGetSeat(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerPed, m_pPed, pPed);
    // When the ped has no vehicle id or is not inside, nothing is added to the return value. The
    // script then receives no seat number rather than a sentinel.
    if (pPed->GetVehicleId() != INVALID_NETWORK_ID && pPed->GetVehicleEnteringState() == VEHICLE_STATE_INSIDE)
        pState->m_RVal.AddNumber(static_cast<int32_t>(pPed->GetSeat()));
    return true;
}

static bool FunctionPedWarpIntoVehicle(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerPed, m_pPed, pPed);
    CServerVehicle* pVehicle;
    uint8_t ucSeat;
    // Argument 0 must be an instance of the reflected vehicle class, and the seat is read into a
    // uint8_t. Either check failing returns false before the ped changes.
    if (!pState->CheckClass(Classes(pUser).m_pVehicle, 0, false, &pVehicle) || !pState->CheckNumber(1, ucSeat))
        return false;
    // Sets the entering state straight to inside, with no entering stage in between.
    pPed->SetVehicleEnteringState(pVehicle, ucSeat, VEHICLE_STATE_INSIDE);
    return true;
}

static bool FunctionPedGiveWeapon(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerPed, m_pPed, pPed);
    uint32_t uiWeapon, uiAmmunition;
    // Defaults to false so that omitting the optional third argument of "tii|b" gives the weapon
    // without making it current.
    bool bSetCurrent = false;
    if (!pState->CheckNumber(0, uiWeapon) || !pState->CheckNumber(1, uiAmmunition) ||
        !OptionalBoolean(pState, 2, bSetCurrent))
        return false;
    pPed->GiveWeapon(uiWeapon, uiAmmunition, bSetCurrent);
    return true;
}

// Binds the script-visible properties and functions of the entity, physical, vehicle, train and
// ped reflected classes. They go either to the natives above or to CMemberNatives getter and
// setter instances. Each registration passes this as user data, which the natives reach through
// pUser via Classes and GameManager.
void CGTAServerManager::RegisterGameClassMembers()
{
    ReflectedClass* pEntity = m_Classes.m_pEntity;
    pEntity->AddProperty(this, "modelIndex", ARGUMENT_INTEGER, tEntityMembers::Getter<&CServerEntity::GetModelIndex>,
        tEntityMembers::Setter<int32_t, &CServerEntity::SetModelIndex>);
    pEntity->AddProperty(this, "interior", ARGUMENT_INTEGER, tEntityMembers::Getter<&CServerEntity::GetInterior>,
        tEntityMembers::Setter<uint8_t, &CServerEntity::SetInterior>);
    pEntity->AddProperty(this, "matrix", ARGUMENT_MATRIX4X4, tEntityMembers::Getter<&CServerEntity::GetMatrix>,
        tEntityMembers::Setter<CMatrix4x4, &CServerEntity::SetMatrix>);
    pEntity->AddProperty(this, "heading", ARGUMENT_FLOAT, tEntityMembers::Getter<&CServerEntity::GetHeading>,
        tEntityMembers::Setter<float, &CServerEntity::SetHeading>);

    ReflectedClass* pPhysical = m_Classes.m_pPhysical;
    pPhysical->AddProperty(this, "velocity", ARGUMENT_VECTOR3D, tPhysicalMembers::Getter<&CServerPhysical::GetVelocity>,
        tPhysicalMembers::Setter<CVector3D, &CServerPhysical::SetVelocity>);
    pPhysical->AddProperty(this, "turnVelocity", ARGUMENT_VECTOR3D,
        tPhysicalMembers::Getter<&CServerPhysical::GetTurnVelocity>,
        tPhysicalMembers::Setter<CVector3D, &CServerPhysical::SetTurnVelocity>);

    ReflectedClass* pVehicle = m_Classes.m_pVehicle;
    pVehicle->AddProperty(this, "locked", ARGUMENT_BOOLEAN, FunctionVehicleGetLocked, FunctionVehicleSetLocked);
    // Reads m_iLockStatus directly but writes through FunctionVehicleSetLockedStatus, so the 0 to
    // 6 range check applies only to writes.
    pVehicle->AddProperty(this, "lockedStatus", ARGUMENT_INTEGER,
        tVehicleMembers::Getter<&CServerVehicle::m_iLockStatus>, FunctionVehicleSetLockedStatus);
    pVehicle->AddProperty(this, "engine", ARGUMENT_BOOLEAN, tVehicleMembers::Getter<&CServerVehicle::m_bEngine>,
        tVehicleMembers::Setter<bool, &CServerVehicle::SetEngine>);
    pVehicle->AddProperty(this, "colour1", ARGUMENT_INTEGER, FunctionVehicleGetColour<0>, FunctionVehicleSetColour<0>);
    pVehicle->AddProperty(this, "colour2", ARGUMENT_INTEGER, FunctionVehicleGetColour<1>, FunctionVehicleSetColour<1>);
    pVehicle->AddProperty(this, "colour3", ARGUMENT_INTEGER, FunctionVehicleGetColour<2>, FunctionVehicleSetColour<2>);
    pVehicle->AddProperty(this, "colour4", ARGUMENT_INTEGER, FunctionVehicleGetColour<3>, FunctionVehicleSetColour<3>);
    pVehicle->RegisterFunction("setColours", "tii", FunctionVehicleSetColours, this);
    pVehicle->RegisterFunction("setRGBColours", "tii", FunctionVehicleSetRGBColours, this);
    pVehicle->RegisterFunction("randomiseColours", "t", FunctionVehicleRandomiseColours, this);
    pVehicle->RegisterFunction("fix", "t", FunctionVehicleFix, this);
    // Both getter and setter bind the field itself rather than a method, so writing strongGrip
    // changes only the stored flag.
    pVehicle->AddProperty(this, "strongGrip", ARGUMENT_BOOLEAN, tVehicleMembers::Getter<&CServerVehicle::m_bStrongGrip>,
        tVehicleMembers::Setter<bool, &CServerVehicle::m_bStrongGrip>);
    pVehicle->RegisterFunction("getOccupant", "ti", FunctionVehicleGetOccupant, this);
    pVehicle->RegisterFunction("getOccupants", "t", FunctionVehicleGetOccupants, this);

    ReflectedClass* pTrain = m_Classes.m_pTrain;
    // Each of the six train properties reads and writes a CServerTrain field directly, with no
    // method call on either side.
    pTrain->AddProperty(this, "track", ARGUMENT_INTEGER, tTrainMembers::Getter<&CServerTrain::m_ucTrack>,
        tTrainMembers::Setter<uint8_t, &CServerTrain::m_ucTrack>);
    pTrain->AddProperty(this, "trackPosition", ARGUMENT_FLOAT, tTrainMembers::Getter<&CServerTrain::m_fTrackPosition>,
        tTrainMembers::Setter<float, &CServerTrain::m_fTrackPosition>);
    pTrain->AddProperty(this, "speed", ARGUMENT_FLOAT, tTrainMembers::Getter<&CServerTrain::m_fSpeed>,
        tTrainMembers::Setter<float, &CServerTrain::m_fSpeed>);
    pTrain->AddProperty(this, "derailed", ARGUMENT_BOOLEAN, tTrainMembers::Getter<&CServerTrain::m_bDerailed>,
        tTrainMembers::Setter<bool, &CServerTrain::m_bDerailed>);
    pTrain->AddProperty(this, "headlights", ARGUMENT_BOOLEAN, tTrainMembers::Getter<&CServerTrain::m_bHeadlights>,
        tTrainMembers::Setter<bool, &CServerTrain::m_bHeadlights>);
    pTrain->AddProperty(this, "taillights", ARGUMENT_BOOLEAN, tTrainMembers::Getter<&CServerTrain::m_bTaillights>,
        tTrainMembers::Setter<bool, &CServerTrain::m_bTaillights>);

    ReflectedClass* pPed = m_Classes.m_pPed;
    // "skin" reuses the entity model index getter and setter, so on a ped it reads and writes the
    // same value as "modelIndex".
    pPed->AddProperty(this, "skin", ARGUMENT_INTEGER, tEntityMembers::Getter<&CServerEntity::GetModelIndex>,
        tEntityMembers::Setter<int32_t, &CServerEntity::SetModelIndex>);
    // From here on, each ped property is registered with only a getter and no setter.
    pPed->AddProperty(this, "vehicle", ARGUMENT_OBJECT, FunctionPedGetOccupiedVehicle);
    pPed->AddProperty(this, "seat", ARGUMENT_INTEGER, FunctionPedGetSeat);
    pPed->AddProperty(this, "weapon", ARGUMENT_INTEGER, tPedMembers::Getter<&CServerPed::GetWeapon>);
    pPed->AddProperty(this, "weaponAmmunition", ARGUMENT_INTEGER, tPedMembers::Getter<&CServerPed::GetAmmunition>);
    pPed->AddProperty(this, "weaponClipAmmunition", ARGUMENT_INTEGER,
        tPedMembers::Getter<&CServerPed::GetClipAmmunition>);
    pPed->AddProperty(this, "weaponState", ARGUMENT_INTEGER, tPedMembers::Getter<&CServerPed::GetWeaponState>);
    pPed->AddProperty(this, "health", ARGUMENT_FLOAT, tPedMembers::Getter<&CServerPed::GetHealth>);
    pPed->AddProperty(this, "armour", ARGUMENT_FLOAT, tPedMembers::Getter<&CServerPed::GetArmour>);
    pPed->AddProperty(this, "isEnteringVehicle", ARGUMENT_BOOLEAN, tPedMembers::Getter<&CServerPed::IsEnteringVehicle>);
    pPed->AddProperty(this, "isExitingVehicle", ARGUMENT_BOOLEAN, tPedMembers::Getter<&CServerPed::IsExitingVehicle>);
    pPed->RegisterFunction("warpIntoVehicle", "txi", FunctionPedWarpIntoVehicle, this);
    pPed->RegisterFunction("giveWeapon", "tii|b", FunctionPedGiveWeapon, this);
}
