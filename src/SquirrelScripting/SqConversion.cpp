// Values between Squirrel and the engine, and the native call itself.
#include "SqInternal.h"

#include <Engine/Mathematics/Matrix.h>

#include <cstring>

namespace Torvane3D
{
    namespace SqBinding
    {
        // Converts the Squirrel array at iIndex one element at a time, reading each by pushing its
        // index and getting it from the array. An element that fails to convert becomes an
        // undefined value, so the result keeps the array's length. A generator element, or
        // reaching MAX_DEPTH, fails the whole call. Element errors go to strIgnored, so an array
        // nested past depth 32 shows up as an undefined element in its parent and not as an error.
        static CArgument* CreateArrayArgument(CSqVM* pVM, int iIndex, std::string& strError, int iDepth)
        {
            if (iDepth >= MAX_DEPTH) {
                strError = "Value nested too deeply";
                return nullptr;
            }
            SqInteger nSize = pVM->GetSize(iIndex);
            // The strong pointer owns the new array, so both early returns free it; Detach hands
            // the caller the single count.
            auto pArray = Strong<CArgumentArray>::Adopt(new CArgumentArray(static_cast<size_t>(nSize)));
            for (SqInteger i = 0; i < nSize; ++i) {
                pVM->PushInteger(i);
                // When the read fails a null is pushed, so a value sits at -1 for the type check
                // and for the Pop below.
                if (!pVM->Get(iIndex)) {
                    pVM->PushNull();
                }
                if (pVM->GetType(-1) == SQ_GENERATOR) {
                    pVM->Pop(1);
                    strError = "cannot iterate a generator";
                    return nullptr;
                }
                std::string strIgnored;
                CArgument* pElement = CreateArgument(pVM, -1, strIgnored, iDepth + 1);
                pVM->Pop(1);
                pArray->Push(pElement ? pElement : new CArgument(ARGUMENT_UNDEFINED));
            }
            return pArray.Detach();
        }

        // An instance of a projected class becomes its bound object, or nil when none is bound.
        // Any other instance is accepted only as a blob, whose bytes become a bytes value.
        static CArgument* CreateInstanceArgument(CSqVM* pVM, int iIndex, std::string& strError)
        {
            CSqScripting* pScripting = CSqScripting::FromVM(pVM);
            bool bOwn = false;
            CBaseObject* pObject = GetInstanceObject(pVM, iIndex, &bOwn);
            if (bOwn)
                return pObject ? Reflection::ToArgument(pObject, pScripting->m_pScripting) : new CArgument(ARGUMENT_NIL);
            void* pData = nullptr;
            SqInteger nSize = 0;
            if (GetBlob(pVM, iIndex, &pData, &nSize))
                return new CArgumentBytes(pData, static_cast<size_t>(nSize));
            strError = "the object is not a class instance";
            return nullptr;
        }

        CArgument* CreateArgument(CSqVM* pVM, int iIndex, std::string& strError, int iDepth)
        {
            // Made absolute because the array path pushes values, which would shift a relative
            // index such as -1.
            iIndex = pVM->ToAbsolute(iIndex);
            switch (pVM->GetType(iIndex)) {
            case SQ_NULL: return new CArgument(ARGUMENT_NIL);
            case SQ_BOOL: {
                bool b = false;
                pVM->GetBool(iIndex, &b);
                return new CArgumentBoolean(b);
            }
            case SQ_INTEGER: {
                SqInteger i = 0;
                pVM->GetInteger(iIndex, &i);
                // 2147483647 itself travels as a 64-bit integer.
                if (i >= INT32_MIN && i <= INT32_MAX - 1)
                    return CSqScripting::FromVM(pVM)->NewInteger(static_cast<int32_t>(i));
                return new CArgumentLongInteger(i);
            }
            case SQ_FLOAT: {
                SqFloat f = 0;
                pVM->GetFloat(iIndex, &f);
                return new CArgumentFloat(f);
            }
            case SQ_STRING: {
                const char* sz = nullptr;
                size_t length = 0;
                pVM->GetString(iIndex, &sz, &length);
                return new CArgumentString(sz, length);
            }
            case SQ_ARRAY: return CreateArrayArgument(pVM, iIndex, strError, iDepth);
            case SQ_INSTANCE: return CreateInstanceArgument(pVM, iIndex, strError);
            // A script closure becomes a callable function value only while some environment is
            // current. With none it is kept as a held value, as in the default case.
            case SQ_CLOSURE: {
                CSqScriptEnvironment* pEnvironment = CSqScripting::FromVM(pVM)->GetCurrentEnvironment();
                if (pEnvironment) {
                    auto pFunction = Strong<CSqFunction>::Adopt(new CSqFunction(pEnvironment, pVM, iIndex));
                    return new CArgumentFunction(pFunction);
                }
                [[fallthrough]];
            }
            // Tables, classes, threads and other types are held by reference on the VM link, and
            // can only be pushed back into that same VM.
            default: return new CArgumentSqValue(CSqScripting::FromVM(pVM)->GetLink(), pVM, iIndex);
            }
        }

        // Copies the value into a new object of the given reflected class and pushes its instance;
        // the vector and matrix cases use this.
        template <class T>
        static void PushNewValue(CSqVM* pVM, const T& value, ReflectedClass* pClass)
        {
            auto pObject = MakeStrong<CObjectValue<T>>(value);
            pObject->SetReflectedClass(pClass);
            PushObject(pVM, pObject);
        }

        // When the blob cannot be made a null is pushed instead, so the caller still gets its one
        // value.
        static void PushBlob(CSqVM* pVM, const CArgument* pArgument)
        {
            size_t length = 0;
            const unsigned char* p = pArgument->ToBytes(&length);
            void* pData = nullptr;
            if (!CreateBlob(pVM, static_cast<SqInteger>(length), &pData)) {
                pVM->PushNull();
                return;
            }
            // An empty byte value skips the copy, so its data pointer is never read.
            if (length)
                memcpy(pData, p, length);
        }

        // Past MAX_DEPTH a null is pushed in place of the container, so levels nested deeper than
        // 32 arrive in Squirrel as null. An array is filled by pushing each element and appending
        // it to the array under it. A map becomes a table: each string key and its value go in
        // through NewSlot on the table three slots down.
        static void PushContainer(CSqVM* pVM, const CArgument* pArgument, int iDepth)
        {
            if (iDepth >= MAX_DEPTH) {
                pVM->PushNull();
                return;
            }
            if (pArgument->GetType() == ARGUMENT_ARRAY) {
                auto* pArray = static_cast<const CArgumentArray*>(pArgument);
                pVM->NewArray(0);
                for (size_t i = 0; i < pArray->GetCount(); ++i) {
                    PushArgument(pVM, pArray->Get(i), iDepth + 1);
                    pVM->ArrayAppend(-2);
                }
                return;
            }
            auto* pMap = static_cast<const CArgumentMap*>(pArgument);
            pVM->NewTable(static_cast<int>(pMap->GetCount()));
            for (const auto& entry : pMap->GetEntries()) {
                pVM->PushString(entry.first.data(), entry.first.size());
                PushArgument(pVM, entry.second, iDepth + 1);
                pVM->NewSlot(-3, false);
            }
        }

        // Every branch pushes exactly one value, including a null for a null argument or for a
        // type with no Squirrel form, so callers can count on the stack growing by one.
        void PushArgument(CSqVM* pVM, const CArgument* pArgument, int iDepth)
        {
            if (!pArgument) {
                pVM->PushNull();
                return;
            }
            ReflectedNamespace& global = CSqScripting::FromVM(pVM)->m_pScripting->m_Global;
            switch (pArgument->GetType()) {
            case ARGUMENT_BOOLEAN: pVM->PushBool(pArgument->ToBoolean()); return;
            case ARGUMENT_STRING: {
                size_t length = 0;
                const char* sz = pArgument->ToString(&length);
                pVM->PushString(sz, length);
                return;
            }
            // Both integer widths go through int64_t, so 32-bit and 64-bit values arrive as the
            // same Squirrel integer type.
            case ARGUMENT_INTEGER:
            case ARGUMENT_LONGINTEGER: {
                int64_t i = 0;
                pArgument->ToNumber(i);
                pVM->PushInteger(i);
                return;
            }
            case ARGUMENT_FLOAT:
            // Doubles are narrowed to SqFloat, which loses precision in a build where SqFloat is a
            // 32-bit float.
            case ARGUMENT_DOUBLE: {
                double d = 0;
                pArgument->ToNumber(d);
                pVM->PushFloat(static_cast<SqFloat>(d));
                return;
            }
            case ARGUMENT_NETOBJECT:
            case ARGUMENT_OBJECT: PushObject(pVM, pArgument->ToObject()); return;
            case ARGUMENT_VECTOR2D: {
                CVector2D v;
                pArgument->ToVector2D(v);
                PushNewValue(pVM, v, global.m_pVector2Class);
                return;
            }
            case ARGUMENT_VECTOR3D: {
                CVector3D v;
                pArgument->ToVector3D(v);
                PushNewValue(pVM, v, global.m_pVector3Class);
                return;
            }
            case ARGUMENT_MATRIX4X4: {
                CMatrix4x4 m;
                pArgument->ToMatrix4x4(m);
                PushNewValue(pVM, m, global.m_pMatrixClass);
                return;
            }
            case ARGUMENT_ARRAY:
            case ARGUMENT_MAP: PushContainer(pVM, pArgument, iDepth); return;
            case ARGUMENT_BYTES: PushBlob(pVM, pArgument); return;
            // A held Squirrel value is pushed only into the VM it came from. A value from another
            // link, or one whose push fails, becomes null.
            case ARGUMENT_SQREF: {
                auto* pValue = dynamic_cast<const CArgumentSqValue*>(pArgument);
                if (!pValue || pValue->GetLink() != CSqScripting::FromVM(pVM)->GetLink() || !pValue->Push(pVM))
                    pVM->PushNull();
                return;
            }
            // Function values of any engine (there is no trampoline) and everything else.
            default: pVM->PushNull(); return;
            }
        }

        // Overwrites a kept list of integers in place when the arguments have its shape.
        static bool RefillIntegers(CSqVM* pVM, int iFirst, int iTop, CArgumentArray* pArguments)
        {
            // For iFirst 2 and iTop 4 the count is 3; a call with no arguments never takes this
            // path.
            int iCount = iTop >= iFirst ? iTop - iFirst + 1 : 0;
            if (iCount == 0 || pArguments->GetCount() != static_cast<size_t>(iCount))
                return false;
            for (int i = 0; i < iCount; ++i) {
                SqInteger iValue = 0;
                CArgument* pValue = pArguments->Get(static_cast<size_t>(i));
                // Every slot must hold an integer in the same range CreateArgument sends to
                // NewInteger, on both the stack and the kept list. On a mismatch, slots already
                // written are thrown away because the caller then clears the list.
                if (pVM->GetType(iFirst + i) != SQ_INTEGER || pValue->GetType() != ARGUMENT_INTEGER ||
                    !pVM->GetInteger(iFirst + i, &iValue) || iValue < INT32_MIN || iValue > INT32_MAX - 1)
                    return false;
                // Writing into the kept integer objects means repeated all-integer calls allocate
                // no new arguments.
                static_cast<CArgumentInteger*>(pValue)->m_Value = static_cast<int32_t>(iValue);
            }
            return true;
        }

        // Fills the argument list the scripting object keeps for reuse from stack slots iFirst to
        // the top, then runs the native in a CNativeState. The list is handed back with
        // GiveArguments on every path, and the return argument is stored only when the native
        // succeeds.
        bool CallNative(CSqVM* pVM, const ScriptFunction& function, void* pUser, int iFirst, CBaseObject* pThis,
            Strong<CArgument>* pResult)
        {
            CSqScripting* pScripting = CSqScripting::FromVM(pVM);
            int iTop = pVM->GetTop();
            CArgumentArray* pArguments = pScripting->TakeArguments();
            bool bRefilled = RefillIntegers(pVM, iFirst, iTop, pArguments);
            if (!bRefilled)
                pArguments->Clear();
            // After a refill the loop starts past the top and converts nothing.
            for (int i = bRefilled ? iTop + 1 : iFirst; i <= iTop; ++i) {
                std::string strError;
                CArgument* pArgument = CreateArgument(pVM, i, strError);
                if (!pArgument) {
                    pScripting->GiveArguments(pArguments);
                    pVM->ThrowError("%s", strError.c_str());
                    return false;
                }
                pArguments->Push(pArgument);
            }
            CSqScriptEnvironment* pEnvironment = pScripting->GetCurrentEnvironment();
            bool bOk;
            {
                // The state lives in its own scope, so it is destroyed before the argument list is
                // given back. The resource is null when no environment is current.
                CNativeState state(pScripting->m_pScripting, pEnvironment ? pEnvironment->m_pResource : nullptr, pArguments);
                state.m_pThis = pThis;
                bOk = state.Invoke(function, pUser);
                if (bOk)
                    *pResult = state.m_RVal.GetReturnArgument();
            }
            pScripting->GiveArguments(pArguments);
            if (!bOk)
                pVM->ThrowError("%s", GetLastError());
            return bOk;
        }

        // Returns what a Squirrel native returns: 0 with nothing pushed, 1 with the result pushed,
        // or SQ_ERROR after the error has been raised.
        int InvokeNative(CSqVM* pVM, const ScriptFunction& function, void* pUser, int iFirst, CBaseObject* pThis)
        {
            Strong<CArgument> pResult;
            if (!CallNative(pVM, function, pUser, iFirst, pThis, &pResult))
                return SQ_ERROR;
            if (!pResult)
                return 0;
            PushArgument(pVM, pResult);
            return 1;
        }
    }
}
