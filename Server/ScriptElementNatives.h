// Helpers shared by the element and world natives: the manager behind the user pointer,
// typed 'this' and optional arguments.
#pragma once

#include "GTAServerManager.h"

#include <Engine/NativeState.h>

inline CGTAServerManager* GameManager(void* pUser)
{
    return static_cast<CGTAServerManager*>(pUser);
}

// A missing, null or undefined optional argument keeps the default.
inline bool HasOptional(Torvane3D::CNativeState* pState, int iIndex)
{
    Torvane3D::CArgument* pArgument = pState->GetArgument(iIndex);
    return pArgument && !pArgument->IsNull();
}

template <class T>
bool OptionalNumber(Torvane3D::CNativeState* pState, int iIndex, T& value)
{
    return !HasOptional(pState, iIndex) || pState->CheckNumber(iIndex, value);
}

inline bool OptionalBoolean(Torvane3D::CNativeState* pState, int iIndex, bool& bValue)
{
    return !HasOptional(pState, iIndex) || pState->CheckBoolean(iIndex, bValue);
}

inline bool OptionalVector(Torvane3D::CNativeState* pState, int iIndex, Torvane3D::CVector3D& vecValue)
{
    return !HasOptional(pState, iIndex) || pState->CheckVector3D(iIndex, vecValue);
}

// 'this' as the element class of the member.
template <class T>
T* ThisOf(Torvane3D::CNativeState* pState, ReflectedClass* pClass)
{
    T* pObject = nullptr;
    if (!pState->GetThis(pClass, &pObject))
        return nullptr;
    return pObject;
}
