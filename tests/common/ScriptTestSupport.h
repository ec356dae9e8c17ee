// Stand-ins for what the script engines and resources will be: a C++ function that records
// its calls, fake resources, a way to call registered natives, and a log recorder.
#pragma once

#include <Engine/Context.h>
#include <Engine/Scripting.h>
#include <Scripting/ScriptCall.h>

#include "LogRecorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ScriptTest
{
    using namespace Torvane3D;

    inline CResource* FakeResource(int i)
    {
        // Eight distinct bytes give eight distinct pointers that are only ever compared, never
        // dereferenced; i must be in 0..7.
        static char s_Storage[8];
        return reinterpret_cast<CResource*>(&s_Storage[i]);
    }

    // Names fake resources "res0", "res1", ...; FakeResource(7) is privileged.
    class CFakeResourceInfo : public IResourceInfo
    {
    public:
        // Registration lasts for this object's lifetime: the constructor passes this to
        // SetResourceInfo and the destructor passes null.
        CFakeResourceInfo() { SetResourceInfo(this); }
        ~CFakeResourceInfo() override { SetResourceInfo(nullptr); }
        const char* GetResourceName(CResource* pResource) override
        {
            // Linear search over the eight fake pointers, e.g. FakeResource(3) yields "res3"; any
            // other pointer, including null, gets nullptr.
            for (int i = 0; i < 8; ++i)
                if (pResource == FakeResource(i))
                    return s_rgszNames[i];
            return nullptr;
        }
        // Only index 7 is privileged, so tests can contrast FakeResource(7) with any other index.
        bool IsResourcePrivileged(CResource* pResource) override { return pResource == FakeResource(7); }

    private:
        static constexpr const char* s_rgszNames[8] = {"res0", "res1", "res2", "res3", "res4", "res5", "res6", "res7"};
    };

    // A script function double: records a clone of every argument list, then runs its body.
    class CTestFunction : public CFunction
    {
    public:
        // With no body, every Call reports success.
        explicit CTestFunction(std::function<bool(const CArgumentArray*)> body = nullptr) : m_Body(std::move(body)) {}

        // The return-value argument is not touched. A clone is stored so later assertions see the
        // arguments as they were at the call, whatever happens to the caller's array afterwards.
        bool Call(const CArgumentArray* pArguments, CReturnValue*) override
        {
            m_Calls.push_back(Strong<CArgumentArray>::Adopt(static_cast<CArgumentArray*>(pArguments->Clone())));
            return m_Body ? m_Body(pArguments) : true;
        }
        size_t CallCount() const { return m_Calls.size(); }
        // Requires at least one recorded call; back() on an empty vector is undefined.
        const CArgumentArray& LastCall() const { return *m_Calls.back(); }

        std::function<bool(const CArgumentArray*)> m_Body;
        std::vector<Strong<CArgumentArray>> m_Calls;
    };

    inline Strong<CTestFunction> MakeFunction(std::function<bool(const CArgumentArray*)> body = nullptr)
    {
        return MakeStrong<CTestFunction>(std::move(body));
    }

    // The outcome of one native call.
    struct tResult
    {
        bool m_bOk = false;
        std::string m_strError;
        Strong<CArgument> m_pValue; // none when the native returned nothing
        // True only when a value exists, is a boolean and is true, so a missing value or a number
        // reads as false.
        bool Boolean() const { return m_pValue && m_pValue->IsBoolean() && m_pValue->ToBoolean(); }
        // A native that returned nothing counts as null here too.
        bool IsNull() const { return !m_pValue || m_pValue->IsNull(); }
    };

    // Calls a function of the global namespace as a script of pResource would.
    inline tResult CallNative(CScripting& scripting, const char* szName, CResource* pResource, CArgumentArray& arguments,
        CBaseObject* pThis = nullptr, ReflectedClass* pClass = nullptr)
    {
        // With pClass the name is looked up among that class's functions rather than the global
        // namespace; either way an unknown name produces an error result without invoking
        // anything.
        const ReflectedFunction* pFunction =
            pClass ? pClass->FindFunction(szName) : scripting.GetGlobal()->FindFunction(szName);
        tResult result;
        if (!pFunction) {
            result.m_strError = std::string("no native ") + szName;
            return result;
        }
        CNativeState state(&scripting, pResource, &arguments);
        // m_pThis is set before Invoke so that methods called through a class receive their
        // object.
        state.m_pThis = pThis;
        result.m_bOk = state.Invoke(*pFunction);
        if (!result.m_bOk)
            result.m_strError = GetLastError();
        // The state is local to this call, so the returned value is cloned and adopted to outlive
        // it.
        if (CArgument* pValue = state.m_RVal.GetReturnArgument())
            result.m_pValue = Strong<CArgument>::Adopt(pValue->Clone());
        return result;
    }

    // Argument lists in one expression.
    class CArgs
    {
    public:
        // Each appender returns *this for chaining, e.g. CArgs().S("a").I(3) builds the list ["a",
        // 3].
        CArgs& S(const char* sz) { m_pList->AddString(sz); return *this; }
        CArgs& I(int32_t i) { m_pList->AddNumber(i); return *this; }
        CArgs& D(double d) { m_pList->AddNumber(d); return *this; }
        CArgs& B(bool b) { m_pList->AddBoolean(b); return *this; }
        CArgs& Null() { m_pList->AddNull(); return *this; }
        CArgs& F(CFunction* p) { m_pList->AddFunction(p); return *this; }
        CArgs& O(CBaseObject* p) { m_pList->AddObject(p); return *this; }
        CArgs& A(CArgument* p) { m_pList->Push(p); return *this; }
        CArgumentArray& operator*() { return *m_pList; }
        // The conversion returns an lvalue reference even from a temporary CArgs, so
        // CArgs().S("x") can be passed directly to CallNative; the list lives until the end of the
        // full expression.
        operator CArgumentArray&() { return *m_pList; }

    private:
        Strong<CArgumentArray> m_pList = MakeStrong<CArgumentArray>();
    };

    inline int32_t IntOf(const CArgumentArray& list, size_t i)
    {
        // -12345 is returned when the entry is missing or not a number.
        int32_t v = -12345;
        if (list.Get(i) && list.Get(i)->IsNumber())
            list.Get(i)->ToNumber(v);
        return v;
    }
    inline std::string StringOf(const CArgumentArray& list, size_t i)
    {
        // A missing or non-string entry yields the placeholder text, which makes string
        // comparisons fail instead of crashing.
        return list.Get(i) && list.Get(i)->IsString() ? list.Get(i)->ToString() : "<not a string>";
    }
    inline CBaseObject* ObjectOf(const CArgumentArray& list, size_t i)
    {
        // A missing or non-object entry yields null.
        return list.Get(i) && list.Get(i)->IsObject() ? list.Get(i)->ToObject() : nullptr;
    }

    using TestSupport::CLogRecorder;
}
