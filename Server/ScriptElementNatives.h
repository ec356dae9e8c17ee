// Helpers shared by the element and world natives: the manager behind the user pointer,
// typed 'this' and optional arguments.
#pragma once

#include "GTAServerManager.h"

#include <Engine/NativeState.h>

#include <functional>
#include <string>
#include <type_traits>

inline CGTAServerManager* GameManager(void* pUser)
{
    return static_cast<CGTAServerManager*>(pUser);
}

inline const CGTAServerManager::tScriptClasses& Classes(void* pUser)
{
    return GameManager(pUser)->GetScriptClasses();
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

// ---- Plain members: one getter and one setter native per member ----

using tScriptClassSlot = ReflectedClass* CGTAServerManager::tScriptClasses::*;

// Pushes a member value as the script type of its C++ type.
inline void PushMember(Torvane3D::CNativeState* pState, bool bValue)
{
    pState->m_RVal.AddBoolean(bValue);
}

inline void PushMember(Torvane3D::CNativeState* pState, Torvane3D::CBaseObject* pObject)
{
    pState->m_RVal.AddObject(pObject);
}

inline void PushMember(Torvane3D::CNativeState* pState, const std::string& strValue)
{
    pState->m_RVal.AddString(strValue.data(), strValue.size());
}

inline void PushMember(Torvane3D::CNativeState* pState, const Torvane3D::CVector3D& vecValue)
{
    pState->m_RVal.Push(new Torvane3D::CArgumentVector3D(vecValue));
}

inline void PushMember(Torvane3D::CNativeState* pState, const Torvane3D::CMatrix4x4& matValue)
{
    pState->m_RVal.Push(new Torvane3D::CArgumentMatrix4x4(matValue));
}

// Narrow integers are widened to a script integer.
template <class T>
    requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>)
void PushMember(Torvane3D::CNativeState* pState, T value)
{
    if constexpr (std::is_integral_v<T> && sizeof(T) < sizeof(int32_t))
        pState->m_RVal.AddNumber(static_cast<int32_t>(value));
    else
        pState->m_RVal.AddNumber(value);
}

// Reads argument 0 as the C++ type of a member.
inline bool CheckMember(Torvane3D::CNativeState* pState, bool& bValue)
{
    return pState->CheckBoolean(0, bValue);
}

inline bool CheckMember(Torvane3D::CNativeState* pState, Torvane3D::CVector3D& vecValue)
{
    return pState->CheckVector3D(0, vecValue);
}

inline bool CheckMember(Torvane3D::CNativeState* pState, Torvane3D::CMatrix4x4& matValue)
{
    return pState->CheckMatrix4x4(0, matValue);
}

template <class T>
    requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>)
bool CheckMember(Torvane3D::CNativeState* pState, T& value)
{
    return pState->CheckNumber(0, value);
}

// Get: a member function, a data member or a function of 'this'.
template <class T, tScriptClassSlot Class, auto Get>
bool MemberGetter(Torvane3D::CNativeState* pState, int, void* pUser)
{
    T* pObject = ThisOf<T>(pState, Classes(pUser).*Class);
    if (!pObject)
        return false;
    PushMember(pState, std::invoke(Get, pObject));
    return true;
}

// Set: a member function or a data member, given argument 0 read as a V.
template <class T, tScriptClassSlot Class, class V, auto Set>
bool MemberSetter(Torvane3D::CNativeState* pState, int, void* pUser)
{
    T* pObject = ThisOf<T>(pState, Classes(pUser).*Class);
    V value;
    if (!pObject || !CheckMember(pState, value))
        return false;
    if constexpr (std::is_member_object_pointer_v<decltype(Set)>)
        pObject->*Set = value;
    else
        std::invoke(Set, pObject, value);
    return true;
}

// The getter and setter natives of one script class's members.
template <class T, tScriptClassSlot Class>
struct CMemberNatives
{
    template <auto Get>
    static constexpr NativeCallback Getter = MemberGetter<T, Class, Get>;
    template <class V, auto Set>
    static constexpr NativeCallback Setter = MemberSetter<T, Class, V, Set>;
};
