// Values between Lua and the engine, and the native call itself.
#include "LuaInternal.h"

#include <Engine/Mathematics/Matrix.h>

#include <cstdint>

namespace Torvane3D
{
    namespace LuaBinding
    {
        // Converts the table at iIndex into an array or a map. Each nested table adds one to
        // iDepth, so a cycle such as t.self = t ends in an error at MAX_DEPTH instead of recursing
        // forever. On failure it returns null with strError set, and the Strong holder releases
        // the partial array or map.
        static CArgument* CreateTableArgument(lua_State* L, int iIndex, std::string& strError, int iDepth)
        {
            if (iDepth >= MAX_DEPTH) {
                strError = "Table nested too deeply";
                return nullptr;
            }
            // Checked without raising: a Lua error here would skip the caller's clean-up.
            if (!lua_checkstack(L, 4)) {
                strError = "stack overflow";
                return nullptr;
            }
            // The border decides the shape. A table with a positive border becomes an array of
            // slots 1..border, and its other keys are not read. Only a table with border 0 is
            // walked as a map.
            lua_Unsigned border = lua_rawlen(L, iIndex);
            if (border > 0) {
                auto pArray = Strong<CArgumentArray>::Adopt(new CArgumentArray(static_cast<size_t>(border)));
                for (lua_Unsigned i = 1; i <= border; ++i) {
                    lua_rawgeti(L, iIndex, static_cast<lua_Integer>(i));
                    // A hole inside the border becomes ARGUMENT_UNDEFINED, not a gap. If
                    // lua_rawlen reports 3 for {1, nil, 3}, slot 2 becomes undefined and 3 stays
                    // third.
                    CArgument* pElement = lua_isnil(L, -1) ? new CArgument(ARGUMENT_UNDEFINED)
                                                           : CreateArgument(L, -1, strError, iDepth + 1);
                    // The element is popped before the failure check, so both paths leave the
                    // stack balanced.
                    lua_pop(L, 1);
                    if (!pElement)
                        return nullptr;
                    pArray->Push(pElement);
                }
                return pArray.Detach();
            }
            auto pMap = Strong<CArgumentMap>::Adopt(new CArgumentMap());
            // lua_next starts from a nil key; each step leaves the key at -2 and the value at -1.
            lua_pushnil(L);
            while (lua_next(L, iIndex)) {
                int iKeyType = lua_type(L, -2);
                // Keys that are neither strings nor numbers have no text form: they are left out.
                if (iKeyType != LUA_TSTRING && iKeyType != LUA_TNUMBER) {
                    // Only the value is popped, because the key must stay for the next lua_next
                    // call.
                    lua_pop(L, 1);
                    continue;
                }
                // Converted on a copy: lua_tolstring on the key itself would confuse lua_next.
                lua_pushvalue(L, -2);
                size_t length;
                const char* szKey = lua_tolstring(L, -1, &length);
                // With the key copy on top, the value now sits at -2.
                CArgument* pValue = CreateArgument(L, -2, strError, iDepth + 1);
                if (!pValue) {
                    // Pops the key copy, the value and the key, so a failure leaves the stack as
                    // it was before lua_pushnil.
                    lua_pop(L, 3);
                    return nullptr;
                }
                // A numeric key arrives as its text from lua_tolstring, so the key 1.5 is stored
                // as "1.5".
                pMap->Set(std::string_view(szKey, length), pValue);
                // Drops the key copy and the value, leaving the original key for lua_next.
                lua_pop(L, 2);
            }
            return pMap.Detach();
        }

        // Converts the Lua value at iIndex into a new argument handed to the caller. Null with
        // strError set comes back when a table cannot be converted.
        CArgument* CreateArgument(lua_State* L, int iIndex, std::string& strError, int iDepth)
        {
            // Made absolute first, because table conversion pushes keys and values while lua_next
            // still needs the table's position; a relative -1 would then point at the pushed key.
            iIndex = lua_absindex(L, iIndex);
            switch (lua_type(L, iIndex)) {
            case LUA_TNONE:
            // LUA_TNONE, an index past the top, converts like nil.
            case LUA_TNIL: return new CArgument(ARGUMENT_NIL);
            case LUA_TBOOLEAN: return new CArgumentBoolean(lua_toboolean(L, iIndex) != 0);
            // Light userdata has no engine form and becomes ARGUMENT_UNDEFINED.
            case LUA_TLIGHTUSERDATA: return new CArgument(ARGUMENT_UNDEFINED);
            case LUA_TNUMBER:
                if (lua_isinteger(L, iIndex)) {
                    lua_Integer i = lua_tointeger(L, iIndex);
                    // 2147483647 itself travels as a 64-bit integer.
                    if (i >= INT32_MIN && i <= INT32_MAX - 1)
                        return new CArgumentInteger(static_cast<int32_t>(i));
                    // For example, 2147483647 and -2147483649 arrive here as CArgumentLongInteger,
                    // while -2147483648 took the 32-bit branch.
                    return new CArgumentLongInteger(static_cast<int64_t>(i));
                }
                // Floats stay doubles even when integral, so 2.0 arrives as a double and 2 as an
                // integer.
                return new CArgumentDouble(static_cast<double>(lua_tonumber(L, iIndex)));
            case LUA_TSTRING: {
                size_t length;
                const char* sz = lua_tolstring(L, iIndex, &length);
                return new CArgumentString(sz, length);
            }
            case LUA_TTABLE: return CreateTableArgument(L, iIndex, strError, iDepth);
            case LUA_TFUNCTION: {
                CLuaScripting* pVM = CLuaScripting::FromState(L);
                // The function is held through a registry reference inside CLuaFunction and tied
                // to the environment running now; CLuaFunction::Call later refuses to run once
                // that environment is destroyed.
                auto pFunction = Strong<CLuaFunction>::Adopt(new CLuaFunction(pVM->GetCurrentEnvironment(), L, iIndex));
                return new CArgumentFunction(pFunction);
            }
            case LUA_TUSERDATA:
                if (CLuaObjectBox* pBox = GetBox(L, iIndex))
                    return Reflection::ToArgument(pBox->m_pObject, CLuaScripting::FromState(L)->m_pScripting);
                [[fallthrough]];
            // Everything else stays in Lua and travels as a reference to the value: threads, other
            // userdata and, by fall-through, userdata that GetBox does not recognise.
            default: return new CLuaValueReference(CLuaScripting::FromState(L)->GetLink(), L, iIndex);
            }
        }

        // Pushes a copy of a math value as a new engine object. The object is tagged with the
        // reflected class passed in, for example the Vector3 class for a CVector3D.
        template <class T>
        static void PushNewValue(lua_State* L, const T& value, ReflectedClass* pClass)
        {
            auto pObject = MakeStrong<CObjectValue<T>>(value);
            pObject->SetReflectedClass(pClass);
            PushObject(L, pObject);
        }

        // Pushes exactly one Lua value for the argument, and nil for a null argument. Nested
        // arrays and maps add one to iDepth, and anything at MAX_DEPTH or deeper is pushed as nil
        // instead of being converted.
        void PushArgument(lua_State* L, const CArgument* pArgument, int iDepth)
        {
            // The common result first, without the general path's checks.
            if (pArgument && pArgument->GetType() == ARGUMENT_INTEGER && iDepth == 0) {
                lua_pushinteger(L, static_cast<const CArgumentInteger*>(pArgument)->m_Value);
                return;
            }
            // Each level checks again for four free slots, since a map entry keeps the table, key
            // and value on the stack at once. luaL_checkstack raises a Lua error when the stack
            // cannot grow.
            luaL_checkstack(L, 4, nullptr);
            if (!pArgument) {
                lua_pushnil(L);
                return;
            }
            ReflectedNamespace& global = CLuaScripting::FromState(L)->m_pScripting->m_Global;
            switch (pArgument->GetType()) {
            case ARGUMENT_BOOLEAN: lua_pushboolean(L, pArgument->ToBoolean()); return;
            case ARGUMENT_STRING: {
                size_t length = 0;
                const char* sz = pArgument->ToString(&length);
                lua_pushlstring(L, sz, length);
                return;
            }
            case ARGUMENT_INTEGER:
            case ARGUMENT_LONGINTEGER: {
                int64_t i = 0;
                // Both integer widths are widened to int64_t, so a 32-bit 5 and a 64-bit 5 arrive
                // in Lua as the same integer.
                pArgument->ToNumber(i);
                lua_pushinteger(L, static_cast<lua_Integer>(i));
                return;
            }
            case ARGUMENT_FLOAT:
            case ARGUMENT_DOUBLE: {
                double d = 0;
                pArgument->ToNumber(d);
                lua_pushnumber(L, static_cast<lua_Number>(d));
                return;
            }
            case ARGUMENT_NETOBJECT:
            case ARGUMENT_OBJECT: PushObject(L, pArgument->ToObject()); return;
            case ARGUMENT_VECTOR2D: {
                CVector2D v;
                pArgument->ToVector2D(v);
                PushNewValue(L, v, global.m_pVector2Class);
                return;
            }
            case ARGUMENT_VECTOR3D: {
                CVector3D v;
                pArgument->ToVector3D(v);
                PushNewValue(L, v, global.m_pVector3Class);
                return;
            }
            case ARGUMENT_MATRIX4X4: {
                CMatrix4x4 m;
                pArgument->ToMatrix4x4(m);
                PushNewValue(L, m, global.m_pMatrixClass);
                return;
            }
            case ARGUMENT_LUAREF: {
                // A reference is pushed only into the Lua state it came from. A foreign or closed
                // reference, or one whose push fails, becomes nil.
                auto* pReference = dynamic_cast<const CLuaValueReference*>(pArgument);
                if (!pReference || pReference->GetState() != CLuaScripting::FromState(L)->GetState() ||
                    !pReference->Push(L))
                    lua_pushnil(L);
                return;
            }
            case ARGUMENT_ARRAY: {
                auto* pArray = static_cast<const CArgumentArray*>(pArgument);
                if (iDepth >= MAX_DEPTH) {
                    lua_pushnil(L);
                    return;
                }
                // The count is only a size hint; elements land at keys 1..n, shifted by one from
                // the zero-based list.
                lua_createtable(L, static_cast<int>(pArray->GetCount()), 0);
                for (size_t i = 0; i < pArray->GetCount(); ++i) {
                    PushArgument(L, pArray->Get(i), iDepth + 1);
                    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
                }
                return;
            }
            case ARGUMENT_MAP: {
                auto* pMap = static_cast<const CArgumentMap*>(pArgument);
                if (iDepth >= MAX_DEPTH) {
                    lua_pushnil(L);
                    return;
                }
                lua_createtable(L, 0, static_cast<int>(pMap->GetCount()));
                for (const auto& entry : pMap->GetEntries()) {
                    lua_pushlstring(L, entry.first.data(), entry.first.size());
                    PushArgument(L, entry.second, iDepth + 1);
                    // After the key and value are pushed, the table sits at -3; lua_rawset pops
                    // both and bypasses any metatable.
                    lua_rawset(L, -3);
                }
                return;
            }
            case ARGUMENT_FUNCTION: {
                CFunction* pFunction = pArgument->ToFunction();
                if (!pFunction) {
                    lua_pushnil(L);
                    return;
                }
                // The CFunction object becomes upvalue 1 of a FunctionTrampoline closure, which is
                // what Lua calls.
                PushObject(L, pFunction);
                lua_pushcclosure(L, FunctionTrampoline, 1);
                return;
            }
            case ARGUMENT_BYTES: {
                size_t length = 0;
                const unsigned char* p = pArgument->ToBytes(&length);
                // Bytes travel as a Lua string, which may hold any byte, including zero.
                lua_pushlstring(L, reinterpret_cast<const char*>(p), length);
                return;
            }
            // An unknown type becomes nil, so one value is still pushed.
            default: lua_pushnil(L); return;
            }
        }

        // Appends the Lua value; plain values go through the list's Add operations, which
        // reuse the values a recycled list kept. False with strError set when it cannot.
        static bool AppendArgument(lua_State* L, int iIndex, CArgumentArray* pArguments, std::string& strError)
        {
            switch (lua_type(L, iIndex)) {
            case LUA_TNIL: pArguments->AddNull(); return true;
            case LUA_TBOOLEAN: pArguments->AddBoolean(lua_toboolean(L, iIndex) != 0); return true;
            case LUA_TNUMBER: {
                if (!lua_isinteger(L, iIndex)) {
                    pArguments->AddNumber(static_cast<double>(lua_tonumber(L, iIndex)));
                    return true;
                }
                lua_Integer i = lua_tointeger(L, iIndex);
                if (i >= INT32_MIN && i <= INT32_MAX - 1) // 2147483647 itself travels as 64 bits
                    pArguments->AddNumber(static_cast<int32_t>(i));
                else
                    pArguments->AddNumber(static_cast<int64_t>(i));
                return true;
            }
            case LUA_TSTRING: {
                size_t length;
                const char* sz = lua_tolstring(L, iIndex, &length);
                pArguments->AddString(sz, length);
                return true;
            }
            // Tables, functions, userdata and other values go through the full conversion and are
            // pushed as new objects; only this branch can fail.
            default: {
                CArgument* pArgument = CreateArgument(L, iIndex, strError);
                if (!pArgument)
                    return false;
                pArguments->Push(pArgument);
                return true;
            }
            }
        }

        // Pushes a result that needs no allocation in Lua beyond a string; false for the rest.
        static bool PushPlainResult(lua_State* L, const CArgument* pResult)
        {
            // Numbers and booleans are pushed here; any other type returns false, and the caller
            // takes the PushArgument way.
            switch (pResult->GetType()) {
            case ARGUMENT_INTEGER: lua_pushinteger(L, static_cast<const CArgumentInteger*>(pResult)->m_Value); return true;
            case ARGUMENT_LONGINTEGER:
                lua_pushinteger(L, static_cast<const CArgumentLongInteger*>(pResult)->m_Value);
                return true;
            case ARGUMENT_FLOAT: lua_pushnumber(L, static_cast<const CArgumentFloat*>(pResult)->m_Value); return true;
            case ARGUMENT_DOUBLE: lua_pushnumber(L, static_cast<const CArgumentDouble*>(pResult)->m_Value); return true;
            case ARGUMENT_BOOLEAN: lua_pushboolean(L, pResult->ToBoolean()); return true;
            default: return false;
            }
        }

        // Calls a native from Lua. Arguments from iFirst to the top go into a pooled frame, the
        // call runs, and at most one result is pushed. Returns 0 or 1 results, or -1 with an error
        // string on top.
        int InvokeNative(lua_State* L, const ScriptFunction& function, void* pUser, int iFirst, CBaseObject* pThis)
        {
            CLuaScripting* pVM = CLuaScripting::FromState(L);
            // Taken before anything is pushed, so the loop below sees only the call's own
            // arguments.
            int iTop = lua_gettop(L);
            // Room for the result, so that pushing it cannot raise while the frame is taken.
            if (!lua_checkstack(L, 2)) {
                lua_pushliteral(L, "stack overflow");
                return -1;
            }
            CLuaScriptEnvironment* pEnvironment = pVM->GetCurrentEnvironment();
            Strong<CArgument> pOtherResult;
            std::string strError;
            bool bOk = true, bResult = false;
            {
                // A Lua error must not cross this block: the frame would never be given back.
                CPooledNativeState state(pVM->GetFramePool(), pEnvironment ? pEnvironment->m_pResource : nullptr);
                // Stops at the first value that cannot be converted, keeping its strError.
                for (int i = iFirst; i <= iTop && bOk; ++i)
                    bOk = AppendArgument(L, i, state->m_pArguments, strError);
                if (bOk) {
                    if (pThis)
                        state->m_pThis = pThis;
                    bOk = state->Invoke(function, pUser);
                    if (!bOk)
                        strError = GetLastError();
                    else if (CArgument* pResult = state->m_RVal.GetReturnArgument()) {
                        bResult = true;
                        // Numbers and booleans are pushed here, while the frame is still held.
                        // Other results go to pOtherResult so they outlive the frame.
                        if (!PushPlainResult(L, pResult))
                            pOtherResult = pResult;
                    }
                }
            }
            // The frame is back in the pool by now, so the pushes below may raise without losing
            // it.
            if (!bOk) {
                lua_pushlstring(L, strError.data(), strError.size());
                return -1;
            }
            if (pOtherResult)
                PushArgument(L, pOtherResult);
            // bResult records whether the native returned a value; with none, nothing is pushed
            // and Lua sees no results.
            return bResult ? 1 : 0;
        }
    }
}
