// The members of the game classes: Entity, Physical, Vehicle, Train and Ped.
#include "ScriptElementNatives.h"

#include "Elements/Ped.h"
#include "Elements/Physical.h"
#include "Elements/Train.h"
#include "Elements/Vehicle.h"

using namespace Torvane3D;

static const CGTAServerManager::tScriptClasses& Classes(void* pUser)
{
    return GameManager(pUser)->GetScriptClasses();
}

#define THIS_OF(type, cls, name)                                                            \
    type* name = ThisOf<type>(pState, Classes(pUser).cls);                                  \
    if (!name)                                                                              \
        return false

// ---- Entity and Physical ----

static bool FunctionEntityGetModelIndex(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerEntity, m_pEntity, pEntity);
    pState->m_RVal.AddNumber(pEntity->GetModelIndex());
    return true;
}

static bool FunctionEntitySetModelIndex(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerEntity, m_pEntity, pEntity);
    int32_t iModel;
    if (!pState->CheckNumber(0, iModel))
        return false;
    pEntity->SetModelIndex(iModel);
    return true;
}

static bool FunctionEntityGetInterior(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerEntity, m_pEntity, pEntity);
    pState->m_RVal.AddNumber(static_cast<int32_t>(pEntity->GetInterior()));
    return true;
}

static bool FunctionEntitySetInterior(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerEntity, m_pEntity, pEntity);
    uint8_t ucInterior;
    if (!pState->CheckNumber(0, ucInterior))
        return false;
    pEntity->SetInterior(ucInterior);
    return true;
}

static bool FunctionEntityGetMatrix(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerEntity, m_pEntity, pEntity);
    pState->m_RVal.Push(new CArgumentMatrix4x4(pEntity->GetMatrix()));
    return true;
}

static bool FunctionEntitySetMatrix(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerEntity, m_pEntity, pEntity);
    CMatrix4x4 matrix;
    if (!pState->CheckMatrix4x4(0, matrix))
        return false;
    pEntity->SetMatrix(matrix);
    return true;
}

static bool FunctionEntityGetHeading(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerEntity, m_pEntity, pEntity);
    pState->m_RVal.AddNumber(pEntity->GetHeading());
    return true;
}

static bool FunctionEntitySetHeading(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerEntity, m_pEntity, pEntity);
    float fHeading;
    if (!pState->CheckNumber(0, fHeading))
        return false;
    pEntity->SetHeading(fHeading);
    return true;
}

static bool FunctionEntityGetVelocity(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerPhysical, m_pPhysical, pPhysical);
    pState->m_RVal.Push(new CArgumentVector3D(pPhysical->GetVelocity()));
    return true;
}

static bool FunctionEntitySetVelocity(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerPhysical, m_pPhysical, pPhysical);
    CVector3D vecVelocity;
    if (!pState->CheckVector3D(0, vecVelocity))
        return false;
    pPhysical->SetVelocity(vecVelocity);
    return true;
}

static bool FunctionEntityGetTurnVelocity(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerPhysical, m_pPhysical, pPhysical);
    pState->m_RVal.Push(new CArgumentVector3D(pPhysical->GetTurnVelocity()));
    return true;
}

static bool FunctionEntitySetTurnVelocity(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerPhysical, m_pPhysical, pPhysical);
    CVector3D vecVelocity;
    if (!pState->CheckVector3D(0, vecVelocity))
        return false;
    pPhysical->SetTurnVelocity(vecVelocity);
    return true;
}

// ---- Vehicle ----

static bool FunctionVehicleGetLocked(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    pState->m_RVal.AddBoolean(pVehicle->m_iLockStatus > 1);
    return true;
}

static bool FunctionVehicleSetLocked(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    bool bLocked;
    if (!pState->CheckBoolean(0, bLocked))
        return false;
    pVehicle->SetDoorsLocked(bLocked ? 2 : 1);
    return true;
}

static bool FunctionVehicleGetLockedStatus(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    pState->m_RVal.AddNumber(pVehicle->m_iLockStatus);
    return true;
}

static bool FunctionVehicleSetLockedStatus(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    uint32_t uiStatus;
    if (!pState->CheckNumber(0, uiStatus))
        return false;
    if (uiStatus > 6)
        return pState->Error("invalid vehicle lock status");
    pVehicle->SetDoorsLocked(uiStatus);
    return true;
}

static bool FunctionVehicleGetEngine(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    pState->m_RVal.AddBoolean(pVehicle->m_bEngine);
    return true;
}

static bool FunctionVehicleSetEngine(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    bool bOn;
    if (!pState->CheckBoolean(0, bOn))
        return false;
    pVehicle->SetEngine(bOn);
    return true;
}

static bool FunctionVehicleGetStrongGrip(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    pState->m_RVal.AddBoolean(pVehicle->m_bStrongGrip);
    return true;
}

static bool FunctionVehicleSetStrongGrip(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    bool bOn;
    if (!pState->CheckBoolean(0, bOn))
        return false;
    pVehicle->m_bStrongGrip = bOn;
    return true;
}

template <int Slot>
static bool FunctionVehicleGetColour(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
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
    if (pVehicle->m_ucColours[Slot] != ucColour) {
        pVehicle->m_ucColours[Slot] = ucColour;
        pVehicle->ApplyColourChanges();
    }
    return true;
}

static bool FunctionVehicleSetColours(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    uint8_t rgucColours[4] = {};
    for (int i = 0; i < 4; ++i)
        if (i < 2 ? !pState->CheckNumber(i, rgucColours[i]) : !OptionalNumber(pState, i, rgucColours[i]))
            return false;
    if (!pVehicle->m_bRGBColours && std::equal(rgucColours, rgucColours + 4, pVehicle->m_ucColours))
        return true;
    std::copy(rgucColours, rgucColours + 4, pVehicle->m_ucColours);
    pVehicle->m_bRGBColours = false;
    pVehicle->ApplyColourChanges();
    return true;
}

static bool FunctionVehicleSetRGBColours(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    uint32_t rguiColours[4] = {0, 0, 0xFF000000, 0xFF000000};
    for (int i = 0; i < 4; ++i)
        if (i < 2 ? !pState->CheckNumber(i, rguiColours[i]) : !OptionalNumber(pState, i, rguiColours[i]))
            return false;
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
    pState->m_RVal.AddObject(iSeat >= 0 ? pVehicle->GetOccupant(static_cast<size_t>(iSeat)) : nullptr);
    return true;
}

static bool FunctionVehicleGetOccupants(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerVehicle, m_pVehicle, pVehicle);
    auto* pArray = new CArgumentArray;
    for (size_t seat = 0; seat < MAX_VEHICLE_SEATS; ++seat)
        if (CServerPed* pPed = pVehicle->GetOccupant(seat))
            pArray->AddObject(pPed);
    pState->m_RVal.Push(pArray);
    return true;
}

// ---- Train: stored fields, no packet ----

#define TRAIN_FIELD(getter, setter, field, type, add)                                       \
    static bool getter(CNativeState* pState, int, void* pUser)                              \
    {                                                                                       \
        THIS_OF(CServerTrain, m_pTrain, pTrain);                                            \
        pState->m_RVal.add(pTrain->field);                                                  \
        return true;                                                                        \
    }                                                                                       \
    static bool setter(CNativeState* pState, int, void* pUser)                              \
    {                                                                                       \
        THIS_OF(CServerTrain, m_pTrain, pTrain);                                            \
        type value;                                                                         \
        if (!Check(pState, value))                                                          \
            return false;                                                                   \
        pTrain->field = value;                                                              \
        return true;                                                                        \
    }

static bool Check(CNativeState* pState, bool& bValue)
{
    return pState->CheckBoolean(0, bValue);
}

template <class T>
static bool Check(CNativeState* pState, T& value)
{
    return pState->CheckNumber(0, value);
}

#define AddTrackNumber(value) AddNumber(static_cast<int32_t>(value))

TRAIN_FIELD(FunctionTrainGetTrack, FunctionTrainSetTrack, m_ucTrack, uint8_t, AddTrackNumber)
TRAIN_FIELD(FunctionTrainGetTrackPosition, FunctionTrainSetTrackPosition, m_fTrackPosition, float, AddNumber)
TRAIN_FIELD(FunctionTrainGetSpeed, FunctionTrainSetSpeed, m_fSpeed, float, AddNumber)
TRAIN_FIELD(FunctionTrainIsDerailed, FunctionTrainSetDerailed, m_bDerailed, bool, AddBoolean)
TRAIN_FIELD(FunctionTrainGetHeadlights, FunctionTrainSetHeadlights, m_bHeadlights, bool, AddBoolean)
TRAIN_FIELD(FunctionTrainGetTaillights, FunctionTrainSetTaillights, m_bTaillights, bool, AddBoolean)

// ---- Ped ----

static bool FunctionPedGetOccupiedVehicle(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerPed, m_pPed, pPed);
    CNetObject* pVehicle = nullptr;
    if (pPed->GetVehicleEnteringState() == VEHICLE_STATE_INSIDE)
        pVehicle = GameManager(pUser)->GetObjectFromId(pPed->GetVehicleId());
    pState->m_RVal.AddObject(pVehicle);
    return true;
}

static bool FunctionPedGetSeat(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerPed, m_pPed, pPed);
    if (pPed->GetVehicleId() != INVALID_NETWORK_ID && pPed->GetVehicleEnteringState() == VEHICLE_STATE_INSIDE)
        pState->m_RVal.AddNumber(static_cast<int32_t>(pPed->GetSeat()));
    return true;
}

#define PED_GETTER(name, expression, add)                                                   \
    static bool name(CNativeState* pState, int, void* pUser)                                \
    {                                                                                       \
        THIS_OF(CServerPed, m_pPed, pPed);                                                  \
        pState->m_RVal.add(expression);                                                     \
        return true;                                                                        \
    }

PED_GETTER(FunctionPedGetHealth, pPed->GetHealth(), AddNumber)
PED_GETTER(FunctionPedGetArmour, pPed->GetArmour(), AddNumber)
PED_GETTER(FunctionPedGetWeapon, static_cast<int32_t>(pPed->GetWeapon()), AddNumber)
PED_GETTER(FunctionPedGetWeaponAmmunition, static_cast<int32_t>(pPed->GetAmmunition()), AddNumber)
PED_GETTER(FunctionPedGetWeaponClipAmmunition, static_cast<int32_t>(pPed->GetClipAmmunition()), AddNumber)
PED_GETTER(FunctionPedGetWeaponState, static_cast<int32_t>(pPed->GetWeaponState()), AddNumber)
PED_GETTER(FunctionPedIsEnteringVehicle, pPed->IsEnteringVehicle(), AddBoolean)
PED_GETTER(FunctionPedIsExitingVehicle, pPed->IsExitingVehicle(), AddBoolean)

static bool FunctionPedWarpIntoVehicle(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerPed, m_pPed, pPed);
    CServerVehicle* pVehicle;
    uint8_t ucSeat;
    if (!pState->CheckClass(Classes(pUser).m_pVehicle, 0, false, &pVehicle) || !pState->CheckNumber(1, ucSeat))
        return false;
    pPed->SetVehicleEnteringState(pVehicle, ucSeat, VEHICLE_STATE_INSIDE);
    return true;
}

static bool FunctionPedGiveWeapon(CNativeState* pState, int, void* pUser)
{
    THIS_OF(CServerPed, m_pPed, pPed);
    uint32_t uiWeapon, uiAmmunition;
    bool bSetCurrent = false;
    if (!pState->CheckNumber(0, uiWeapon) || !pState->CheckNumber(1, uiAmmunition) ||
        !OptionalBoolean(pState, 2, bSetCurrent))
        return false;
    pPed->GiveWeapon(uiWeapon, uiAmmunition, bSetCurrent);
    return true;
}

void CGTAServerManager::RegisterGameClassMembers()
{
    ReflectedClass* pEntity = m_Classes.m_pEntity;
    pEntity->AddProperty(this, "modelIndex", ARGUMENT_INTEGER, FunctionEntityGetModelIndex,
        FunctionEntitySetModelIndex);
    pEntity->AddProperty(this, "interior", ARGUMENT_INTEGER, FunctionEntityGetInterior, FunctionEntitySetInterior);
    pEntity->AddProperty(this, "matrix", ARGUMENT_MATRIX4X4, FunctionEntityGetMatrix, FunctionEntitySetMatrix);
    pEntity->AddProperty(this, "heading", ARGUMENT_FLOAT, FunctionEntityGetHeading, FunctionEntitySetHeading);

    ReflectedClass* pPhysical = m_Classes.m_pPhysical;
    pPhysical->AddProperty(this, "velocity", ARGUMENT_VECTOR3D, FunctionEntityGetVelocity, FunctionEntitySetVelocity);
    pPhysical->AddProperty(this, "turnVelocity", ARGUMENT_VECTOR3D, FunctionEntityGetTurnVelocity,
        FunctionEntitySetTurnVelocity);

    ReflectedClass* pVehicle = m_Classes.m_pVehicle;
    pVehicle->AddProperty(this, "locked", ARGUMENT_BOOLEAN, FunctionVehicleGetLocked, FunctionVehicleSetLocked);
    pVehicle->AddProperty(this, "lockedStatus", ARGUMENT_INTEGER, FunctionVehicleGetLockedStatus,
        FunctionVehicleSetLockedStatus);
    pVehicle->AddProperty(this, "engine", ARGUMENT_BOOLEAN, FunctionVehicleGetEngine, FunctionVehicleSetEngine);
    pVehicle->AddProperty(this, "colour1", ARGUMENT_INTEGER, FunctionVehicleGetColour<0>, FunctionVehicleSetColour<0>);
    pVehicle->AddProperty(this, "colour2", ARGUMENT_INTEGER, FunctionVehicleGetColour<1>, FunctionVehicleSetColour<1>);
    pVehicle->AddProperty(this, "colour3", ARGUMENT_INTEGER, FunctionVehicleGetColour<2>, FunctionVehicleSetColour<2>);
    pVehicle->AddProperty(this, "colour4", ARGUMENT_INTEGER, FunctionVehicleGetColour<3>, FunctionVehicleSetColour<3>);
    pVehicle->RegisterFunction("setColours", "tii", FunctionVehicleSetColours, this);
    pVehicle->RegisterFunction("setRGBColours", "tii", FunctionVehicleSetRGBColours, this);
    pVehicle->RegisterFunction("randomiseColours", "t", FunctionVehicleRandomiseColours, this);
    pVehicle->RegisterFunction("fix", "t", FunctionVehicleFix, this);
    pVehicle->AddProperty(this, "strongGrip", ARGUMENT_BOOLEAN, FunctionVehicleGetStrongGrip,
        FunctionVehicleSetStrongGrip);
    pVehicle->RegisterFunction("getOccupant", "ti", FunctionVehicleGetOccupant, this);
    pVehicle->RegisterFunction("getOccupants", "t", FunctionVehicleGetOccupants, this);

    ReflectedClass* pTrain = m_Classes.m_pTrain;
    pTrain->AddProperty(this, "track", ARGUMENT_INTEGER, FunctionTrainGetTrack, FunctionTrainSetTrack);
    pTrain->AddProperty(this, "trackPosition", ARGUMENT_FLOAT, FunctionTrainGetTrackPosition,
        FunctionTrainSetTrackPosition);
    pTrain->AddProperty(this, "speed", ARGUMENT_FLOAT, FunctionTrainGetSpeed, FunctionTrainSetSpeed);
    pTrain->AddProperty(this, "derailed", ARGUMENT_BOOLEAN, FunctionTrainIsDerailed, FunctionTrainSetDerailed);
    pTrain->AddProperty(this, "headlights", ARGUMENT_BOOLEAN, FunctionTrainGetHeadlights, FunctionTrainSetHeadlights);
    pTrain->AddProperty(this, "taillights", ARGUMENT_BOOLEAN, FunctionTrainGetTaillights, FunctionTrainSetTaillights);

    ReflectedClass* pPed = m_Classes.m_pPed;
    pPed->AddProperty(this, "skin", ARGUMENT_INTEGER, FunctionEntityGetModelIndex, FunctionEntitySetModelIndex);
    pPed->AddProperty(this, "vehicle", ARGUMENT_OBJECT, FunctionPedGetOccupiedVehicle);
    pPed->AddProperty(this, "seat", ARGUMENT_INTEGER, FunctionPedGetSeat);
    pPed->AddProperty(this, "weapon", ARGUMENT_INTEGER, FunctionPedGetWeapon);
    pPed->AddProperty(this, "weaponAmmunition", ARGUMENT_INTEGER, FunctionPedGetWeaponAmmunition);
    pPed->AddProperty(this, "weaponClipAmmunition", ARGUMENT_INTEGER, FunctionPedGetWeaponClipAmmunition);
    pPed->AddProperty(this, "weaponState", ARGUMENT_INTEGER, FunctionPedGetWeaponState);
    pPed->AddProperty(this, "health", ARGUMENT_FLOAT, FunctionPedGetHealth);
    pPed->AddProperty(this, "armour", ARGUMENT_FLOAT, FunctionPedGetArmour);
    pPed->AddProperty(this, "isEnteringVehicle", ARGUMENT_BOOLEAN, FunctionPedIsEnteringVehicle);
    pPed->AddProperty(this, "isExitingVehicle", ARGUMENT_BOOLEAN, FunctionPedIsExitingVehicle);
    pPed->RegisterFunction("warpIntoVehicle", "txi", FunctionPedWarpIntoVehicle, this);
    pPed->RegisterFunction("giveWeapon", "tii|b", FunctionPedGiveWeapon, this);
}
