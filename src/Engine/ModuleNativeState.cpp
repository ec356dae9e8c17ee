// INativeState: the frame of one call of a module native, on the caller's stack.
#include "ModuleInternal.h"

#include <Engine/Context.h>
#include <Engine/NativeState.h>
#include <Engine/Scripting.h>
#include <Engine/Stream.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Torvane3D
{
    namespace ModuleInterfaces
    {
        // Presents one engine call frame to a module as INativeState. Each query forwards to
        // CNativeState with the index narrowed to int. The Return methods append to the frame's
        // return value, at most once per call.
        class CNativeStateImpl final : public INativeState
        {
        public:
            explicit CNativeStateImpl(CNativeState* pState) : m_pState(pState) {}

            // Lives on the stack for one call: counted, never deleted.
            int AddRef() override { return ++m_iRefCount; }
            // Release never takes the count below 1 and never deletes. The object is a local in
            // CallModuleNative, so a module that releases more than it took only leaves the count
            // at 1. The object ends when the native returns, so the pointer must not be kept past
            // that point.
            int Release() override { return m_iRefCount > 1 ? --m_iRefCount : 1; }

            int GetInterface(const tUUID& id, void** ppOut) override
            {
                // *ppOut is nulled before the identifier test, so a failed lookup never leaves an
                // old pointer. The AddRef before Give supplies the reference the caller will
                // release.
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                if (!(id == ID_NativeState))
                    return MODULE_NOT_FOUND;
                AddRef();
                return Give<INativeState>(this, ppOut);
            }

            int SetError(const char* szFormat, ...) override
            {
                if (!szFormat)
                    return MODULE_NULL_POINTER;
                // The text is formatted here into a fixed 4096-byte buffer, and longer messages
                // are truncated. The result goes to Error as data through "%s", so a '%' inside
                // the message is not read as a format a second time.
                char szText[4096];
                va_list args;
                va_start(args, szFormat);
                vsnprintf(szText, sizeof(szText), szFormat, args);
                va_end(args);
                m_pState->Error("%s", szText);
                return MODULE_OK;
            }

            // Indices beyond int are beyond every argument list.
            static int Index(size_t index) { return index > size_t(INT_MAX) ? INT_MAX : int(index); }

            int GetArgument(size_t index, IArgument** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = ModuleInterfaces::GetArgument(m_pState->GetArgument(Index(index)));
                // A null from the engine (an index past the argument list) becomes
                // MODULE_OUT_OF_RANGE, with *ppOut left null.
                return *ppOut ? MODULE_OK : MODULE_OUT_OF_RANGE;
            }

            // Shared body of the numeric checks. CheckNumber converts into a local of the
            // requested type, and the caller's variable is written only on success, so it keeps
            // its old value when the argument does not match. pValue may be null to test the type
            // alone.
            template <class T>
            bool Check(size_t index, T* pValue)
            {
                T value{};
                if (!m_pState->CheckNumber(Index(index), value))
                    return false;
                if (pValue)
                    *pValue = value;
                return true;
            }

            bool CheckBoolean(size_t index, bool* pValue) override
            {
                bool b = false;
                if (!m_pState->CheckBoolean(Index(index), b))
                    return false;
                if (pValue)
                    *pValue = b;
                return true;
            }
            bool CheckInt32(size_t index, int32_t* p) override { return Check(index, p); }
            bool CheckUInt32(size_t index, uint32_t* p) override { return Check(index, p); }
            bool CheckInt64(size_t index, int64_t* p) override { return Check(index, p); }
            bool CheckUInt64(size_t index, uint64_t* p) override { return Check(index, p); }
            bool CheckSingle(size_t index, float* p) override { return Check(index, p); }
            bool CheckDouble(size_t index, double* p) override { return Check(index, p); }

            // Passes the engine's string pointer and length straight through; no copy is made
            // here.
            const char* CheckString(size_t index, size_t* pLength) override
            {
                return m_pState->CheckString(Index(index), pLength);
            }

            // pf needs room for two floats. They are written in x, y order and only when the check
            // succeeds.
            bool CheckVector2D(size_t index, float* pf) override
            {
                CVector2D v;
                if (!m_pState->CheckVector2D(Index(index), v))
                    return false;
                if (pf) {
                    pf[0] = v.x;
                    pf[1] = v.y;
                }
                return true;
            }

            // pf needs room for three floats. They are written as x, y, z and only when the check
            // succeeds.
            bool CheckVector3D(size_t index, float* pf) override
            {
                CVector3D v;
                if (!m_pState->CheckVector3D(Index(index), v))
                    return false;
                if (pf) {
                    pf[0] = v.x;
                    pf[1] = v.y;
                    pf[2] = v.z;
                }
                return true;
            }

            bool CheckVector4D(size_t, float*) override { return false; }

            bool CheckMatrix4x4(size_t index, float* pf) override
            {
                CMatrix4x4 m;
                if (!m_pState->CheckMatrix4x4(Index(index), m))
                    return false;
                // pf receives a raw copy of sizeof(m.m) bytes, in the element order of
                // CMatrix4x4::m, so the caller needs room for the whole matrix.
                if (pf)
                    memcpy(pf, m.m, sizeof(m.m));
                return true;
            }

            // Always returns true, so each Check method can end in one expression. The object is
            // wrapped only when the caller asked for it.
            static bool Out(IBaseObject** ppOut, CBaseObject* pObject)
            {
                if (ppOut)
                    *ppOut = GetObject(pObject);
                return true;
            }

            bool CheckClass(IReflectedClass* pClass, size_t index, bool bAllowNull, IBaseObject** ppOut) override
            {
                if (ppOut)
                    *ppOut = nullptr;
                CBaseObject* pObject = nullptr;
                // A null pClass, or one ClassOf does not recognise, passes a null class to the
                // engine check. bAllowNull is forwarded unchanged.
                if (!m_pState->CheckClass(pClass ? ClassOf(pClass) : nullptr, Index(index), bAllowNull, &pObject))
                    return false;
                return Out(ppOut, pObject);
            }

            bool CheckObject(size_t index, IBaseObject** ppOut) override
            {
                if (ppOut)
                    *ppOut = nullptr;
                // A null result fails before Out is reached, so *ppOut stays null.
                CBaseObject* pObject = m_pState->CheckReferenceable(Index(index));
                return pObject && Out(ppOut, pObject);
            }

            bool CheckFunction(size_t index, IFunction** ppOut) override
            {
                if (ppOut)
                    *ppOut = nullptr;
                CFunction* pFunction = m_pState->CheckFunction(Index(index));
                if (!pFunction)
                    return false;
                if (ppOut)
                    *ppOut = GetFunction(pFunction);
                return true;
            }

            bool CheckStream(size_t, IStream** ppOut) override
            {
                if (ppOut)
                    *ppOut = nullptr;
                return false;
            }

            bool CheckThis(IBaseObject** ppOut, IReflectedClass* pClass) override
            {
                if (ppOut)
                    *ppOut = nullptr;
                CBaseObject* pObject = nullptr;
                // The engine's GetThis both tests the class and reports any mismatch. GetThis
                // below does its own test and returns status codes instead of a bool.
                if (!m_pState->GetThis(pClass ? ClassOf(pClass) : nullptr, &pObject))
                    return false;
                return Out(ppOut, pObject);
            }

            int GetThis(IBaseObject** ppOut, IReflectedClass* pClass) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                // A missing 'this' is MODULE_NOT_FOUND with no error text. A class mismatch sets
                // the error and returns MODULE_FAILED. For example, a method of class B called on
                // an object of an unrelated class A fails with "B expected for 'this'". A pClass
                // that ClassOf cannot map also fails, with an empty name in the message.
                CBaseObject* pThis = m_pState->m_pThis.Get();
                if (!pThis)
                    return MODULE_NOT_FOUND;
                if (pClass) {
                    ReflectedClass* pWanted = ClassOf(pClass);
                    ReflectedClass* pOwn = pThis->GetReflectedClass();
                    if (!pWanted || !pOwn || !pOwn->IsA(pWanted)) {
                        Torvane3D::SetError("%s expected for 'this'", pWanted ? pWanted->GetName() : "");
                        return MODULE_FAILED;
                    }
                }
                *ppOut = GetObject(pThis);
                return MODULE_OK;
            }

            // --- Return values: at most one per call ---

            bool Returned() const { return m_pState->m_RVal.GetCount() > 0; }

            // Every Return method ends here. The value is added only while the return list is
            // empty, so a second return gets MODULE_WRONG_STATE and the first value stands. The
            // lambda runs only on the success path.
            template <class TAdd>
            int Returning(TAdd add)
            {
                if (Returned())
                    return MODULE_WRONG_STATE;
                add(m_pState->m_RVal);
                return MODULE_OK;
            }

            int Return(IArgument* pValue) override
            {
                // A value with no engine argument behind it is refused as a null pointer before
                // the one-return rule is checked.
                CArgument* pArgument = ArgumentOf(pValue);
                if (!pArgument)
                    return MODULE_NULL_POINTER;
                return Returning([pArgument](CReturnValue& r) { r.Add(pArgument); });
            }
            int ReturnNull() override { return Returning([](CReturnValue& r) { r.AddNull(); }); }
            int ReturnUndefined() override { return Returning([](CReturnValue& r) { r.AddUndefined(); }); }
            int ReturnBoolean(bool b) override { return Returning([b](CReturnValue& r) { r.AddBoolean(b); }); }
            int ReturnString(const char* sz, size_t length) override
            {
                // A null string with length 0 returns the empty string. A null string with a
                // nonzero length is refused.
                if (!sz && length)
                    return MODULE_NULL_POINTER;
                return Returning([sz, length](CReturnValue& r) { r.AddString(sz ? sz : "", length); });
            }
            int ReturnStringZ(const char* sz) override
            {
                if (!sz)
                    return MODULE_NULL_POINTER;
                return Returning([sz](CReturnValue& r) { r.AddString(sz); });
            }
            int ReturnInt32(int32_t i) override { return Returning([i](CReturnValue& r) { r.AddNumber(i); }); }
            // The value is widened to int64 so anything above INT32_MAX keeps its value; for
            // example, 4000000000 stays positive.
            int ReturnUInt32(uint32_t u) override { return Returning([u](CReturnValue& r) { r.AddNumber(int64_t(u)); }); }
            int ReturnInt64(int64_t i) override { return Returning([i](CReturnValue& r) { r.AddNumber(i); }); }
            int ReturnUInt64(uint64_t u) override
            {
                return Returning([u](CReturnValue& r) { r.AddNumber(static_cast<int64_t>(u)); });
            }
            int ReturnSingle(float f) override { return Returning([f](CReturnValue& r) { r.AddNumber(f); }); }
            int ReturnDouble(double d) override { return Returning([d](CReturnValue& r) { r.AddNumber(d); }); }
            int ReturnVector2D(float x, float y) override
            {
                return Returning([x, y](CReturnValue& r) { r.AddVector2D(CVector2D(x, y)); });
            }
            int ReturnVector3D(float x, float y, float z) override
            {
                return Returning([x, y, z](CReturnValue& r) { r.AddVector3D(CVector3D(x, y, z)); });
            }
            int ReturnVector4D(float, float, float, float) override
            {
                // Never adds a value. It reports MODULE_WRONG_STATE when a value was already
                // returned, and MODULE_NOT_AVAILABLE otherwise.
                return Returned() ? MODULE_WRONG_STATE : MODULE_NOT_AVAILABLE;
            }
            int ReturnMatrix4x4(const float* pf) override
            {
                if (!pf)
                    return MODULE_NULL_POINTER;
                CMatrix4x4 m;
                // The floats are copied into a local matrix. The lambda captures that matrix by
                // reference, and Returning calls it before this method returns.
                memcpy(m.m, pf, sizeof(m.m));
                return Returning([&m](CReturnValue& r) { r.AddMatrix4x4(m); });
            }
            int ReturnObject(IBaseObject* pObject) override
            {
                CBaseObject* p = ObjectOf(pObject);
                if (!p)
                    return MODULE_NULL_POINTER;
                return Returning([p](CReturnValue& r) { r.AddObject(p); });
            }
            int ReturnStream(IStream* pStream) override
            {
                Stream* p = StreamOf(pStream);
                if (!p)
                    return MODULE_NULL_POINTER;
                // The stream is added through AddObject like any object. A null from StreamOf is
                // refused first.
                return Returning([p](CReturnValue& r) { r.AddObject(p); });
            }

        private:
            CNativeState* m_pState;
            int m_iRefCount = 1;
        };

        // Builds the frame on this stack and runs the native. Any exception becomes a script
        // error, and Error's return value becomes the call's result. The frame ends when this
        // function returns.
        bool CallModuleNative(CNativeState* pState, tModuleNative pfnNative, int iArgumentCount, void* pUser)
        {
            CNativeStateImpl state(pState);
            bool bResult;
            try {
                bResult = pfnNative(&state, iArgumentCount, pUser);
            } catch (...) {
                return pState->Error("A module function raised an exception");
            }
            // A failure always carries a message for the script error.
            if (!bResult && !pState->m_bHasError)
                return pState->Error("A module function failed without a message");
            return bResult;
        }

        void Install()
        {
            // CModuleLoader's constructor calls this, so every module native registered afterwards
            // runs through CallModuleNative.
            ScriptFunction::SetModuleCaller(CallModuleNative);
        }
    }
}
