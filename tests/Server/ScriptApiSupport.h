// Calls into the registered script API as a script would: namespace functions, class
// methods and properties by name, with an optional 'this'.
#pragma once

#include <ScriptTestSupport.h>
#include <Scripting/EventHandlers.h>

#include <sstream>

namespace ScriptApi
{
    using namespace ScriptTest;

    // "gta.time" and the like, from the global namespace.
    inline ReflectedNamespace* FindNamespacePath(CScripting& scripting, const std::string& path)
    {
        // Starts at the global namespace and descends one dot-separated part at a time; empty
        // parts are skipped, so "" returns the global namespace and "gta..time" resolves like
        // "gta.time", while an unknown part makes pSpace null, which ends the loop and returns
        // null.
        ReflectedNamespace* pSpace = scripting.GetGlobal();
        std::stringstream parts(path);
        std::string part;
        while (pSpace && std::getline(parts, part, '.'))
            if (!part.empty())
                pSpace = pSpace->FindNamespace(part.c_str());
        return pSpace;
    }

    // Runs a native the way the engine would, with pThis as the call's 'this'; a failed call takes
    // the engine's last error text, and any return value is cloned and adopted so the result owns
    // a copy after the local state is gone.
    inline tResult Invoke(CScripting& scripting, const ScriptFunction& function, void* pUser, CArgumentArray& arguments,
        CBaseObject* pThis)
    {
        CNativeState state(&scripting, nullptr, &arguments);
        state.m_pThis = pThis;
        tResult result;
        result.m_bOk = state.Invoke(function, pUser);
        if (!result.m_bOk)
            result.m_strError = GetLastError();
        // The return value is taken whether or not the call succeeded, so a result can carry both
        // an error and a value.
        if (CArgument* pValue = state.m_RVal.GetReturnArgument())
            result.m_pValue = Strong<CArgument>::Adopt(pValue->Clone());
        return result;
    }

    // A function of a namespace ("" for the global one).
    inline tResult Call(CScripting& scripting, const std::string& space, const char* szName, CArgumentArray& arguments)
    {
        ReflectedNamespace* pSpace = FindNamespacePath(scripting, space);
        // An unknown namespace and an unknown function give the same "no native" error, with no
        // crash.
        ReflectedFunction* pFunction = pSpace ? pSpace->FindFunction(szName) : nullptr;
        if (!pFunction)
            return {false, std::string("no native ") + szName, nullptr};
        return Invoke(scripting, pFunction->m_Function, pFunction->m_pUser, arguments, nullptr);
    }

    // A method of the object's class or one of its bases.
    inline tResult Method(CScripting& scripting, CBaseObject* pThis, const char* szName, CArgumentArray& arguments)
    {
        // Searches the object's class first and then each parent in turn, so the most derived
        // function of that name is the one called; pThis must not be null because it is
        // dereferenced here.
        for (ReflectedClass* pClass = pThis->GetReflectedClass(); pClass; pClass = pClass->GetParent())
            if (ReflectedFunction* pFunction = pClass->FindFunction(szName))
                return Invoke(scripting, pFunction->m_Function, pFunction->m_pUser, arguments, pThis);
        return {false, std::string("no method ") + szName, nullptr};
    }

    // With an object, only its own reflected class is searched, not its parents as Method does,
    // and space is ignored; without one, the namespace path is used.
    inline ReflectedProperty* FindProperty(CScripting& scripting, CBaseObject* pThis, const std::string& space,
        const char* szName)
    {
        if (pThis)
            return pThis->GetReflectedClass() ? pThis->GetReflectedClass()->GetProperty(szName) : nullptr;
        ReflectedNamespace* pSpace = FindNamespacePath(scripting, space);
        return pSpace ? pSpace->FindProperty(szName) : nullptr;
    }

    // Reads a property of an object, or of a namespace when pThis is null.
    inline tResult Get(CScripting& scripting, CBaseObject* pThis, const char* szName, const std::string& space = "")
    {
        ReflectedProperty* pProperty = FindProperty(scripting, pThis, space, szName);
        if (!pProperty)
            return {false, std::string("no property ") + szName, nullptr};
        // Getters take no arguments, so an empty argument list is passed.
        CArgs none;
        return Invoke(scripting, pProperty->m_Getter, pProperty->m_pUser, none, pThis);
    }

    inline tResult Set(CScripting& scripting, CBaseObject* pThis, const char* szName, CArgumentArray& value,
        const std::string& space = "")
    {
        ReflectedProperty* pProperty = FindProperty(scripting, pThis, space, szName);
        // A read-only property is refused with the same message as a missing one, so a write test
        // cannot tell them apart by the error.
        if (!pProperty || pProperty->IsReadOnly())
            return {false, std::string("no writable property ") + szName, nullptr};
        return Invoke(scripting, pProperty->m_Setter, pProperty->m_pUser, value, pThis);
    }

    // The starting value is returned unchanged when the result holds no number, so a missing or
    // non-numeric value fails any comparison with an expected number.
    inline double NumberOf(const tResult& result)
    {
        double d = -12345.0;
        if (result.m_pValue && result.m_pValue->IsNumber())
            result.m_pValue->ToNumber(d);
        return d;
    }

    inline CBaseObject* ObjectIn(const tResult& result)
    {
        // Gives null for a missing value or one that is not an object.
        return result.m_pValue && result.m_pValue->IsObject() ? result.m_pValue->ToObject() : nullptr;
    }

    // A handler of the event added as a script adds one; with bPrevent it cancels the event.
    inline Strong<CTestFunction> AddPreventingHandler(CScripting& scripting, const char* szEvent, bool bPrevent)
    {
        // The handler always reports success and cancels only when bPrevent is set and its first
        // argument is a cancellable event; bPrevent is captured by value.
        auto pFunction = MakeFunction([bPrevent](const CArgumentArray* pArguments) {
            if (bPrevent)
                if (auto* pEvent = dynamic_cast<CCancellableEvent*>(ObjectOf(*pArguments, 0)))
                    pEvent->PreventDefault();
            return true;
        });
        // The handler is added through the global addEventHandler native, as a script adds one,
        // and returned as a strong reference so the caller can keep it.
        EXPECT_TRUE(Call(scripting, "", "addEventHandler", CArgs().S(szEvent).F(pFunction)).m_bOk);
        return pFunction;
    }
}
