// References into the Lua registry held by native code: script functions and other values.
#include "LuaInternal.h"

#include <Engine/Context.h>

namespace Torvane3D
{
    using namespace LuaBinding;

    // Stores a copy of the value at iIndex in the registry. luaL_ref pops only that copy, so the
    // caller's stack is unchanged.
    CLuaStrongReference::CLuaStrongReference(CLuaStateLink* pLink, lua_State* L, int iIndex) : m_pLink(pLink)
    {
        lua_pushvalue(L, iIndex);
        m_iRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    CLuaStrongReference::~CLuaStrongReference()
    {
        // Unreferenced only while the link still has a state; once the state is closed, the
        // registry is gone with it.
        if (lua_State* L = GetState())
            luaL_unref(L, LUA_REGISTRYINDEX, m_iRef);
    }

    bool CLuaStrongReference::Push(lua_State* L) const
    {
        // False when the state is closed, the reference is empty or the stack cannot grow; the
        // caller decides what to push instead.
        if (!GetState() || m_iRef == LUA_NOREF || !lua_checkstack(L, 1))
            return false;
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_iRef);
        return true;
    }

    CLuaFunction::CLuaFunction(CLuaScriptEnvironment* pEnvironment, lua_State* L, int iIndex)
        : m_pEnvironment(pEnvironment), m_Function(CLuaScripting::FromState(L)->GetLink(), L, iIndex)
    {
        SetReflectedClass(CLuaScripting::FromState(L)->m_pScripting->m_pFunctionClass);
        lua_Debug debug;
        lua_pushvalue(L, iIndex);
        // ">" makes lua_getinfo take and pop the pushed function, so the stack stays balanced. The
        // description reads like "main.lua:12": source name, then the line where the function
        // starts.
        if (lua_getinfo(L, ">S", &debug))
            m_strDescription = std::string(debug.short_src) + ":" + std::to_string(debug.linedefined);
    }

    // CallProtected reaches this through the userdata at stack slot 1.
    struct CCallContext
    {
        CLuaFunction* m_pFunction;
        const CArgumentArray* m_pArguments;
        CReturnValue* m_pReturn;
    };

    static int CallProtected(lua_State* L)
    {
        auto* pContext = static_cast<CCallContext*>(lua_touserdata(L, 1));
        int iCount = pContext->m_pArguments ? static_cast<int>(pContext->m_pArguments->GetCount()) : 0;
        luaL_checkstack(L, iCount + 2, "too many arguments");
        if (!pContext->m_pFunction->Push(L))
            return luaL_error(L, "The function's Lua state is gone");
        for (int i = 0; i < iCount; ++i)
            PushArgument(L, pContext->m_pArguments->Get(static_cast<size_t>(i)));
        // One result is asked for, so only the function's first return value reaches pReturn, and
        // a missing one becomes nil.
        lua_call(L, iCount, 1);
        if (pContext->m_pReturn && !lua_isnone(L, -1)) {
            std::string strError;
            // A result that fails to convert is dropped, and pReturn stays empty.
            CArgument* pResult = CreateArgument(L, -1, strError);
            if (pResult)
                pContext->m_pReturn->Push(pResult);
        }
        return 0;
    }

    bool CLuaFunction::Call(const CArgumentArray* pArguments, CReturnValue* pReturn)
    {
        lua_State* L = m_Function.GetState();
        if (!L) {
            SetError("The Lua state of this function is closed");
            return false;
        }
        if (m_pEnvironment && m_pEnvironment->IsDestroyed()) {
            SetError("The resource of this function has stopped");
            return false;
        }
        CLuaScripting* pVM = CLuaScripting::FromState(L);
        // Keeps this object alive if the called script drops the last reference to it.
        Strong<CLuaFunction> pHold(this);
        CScriptWatchdog::CScope scope(pVM, m_pEnvironment ? m_pEnvironment->GetName() : "", m_strDescription.c_str());
        CCallContext context{this, pArguments, pReturn};
        std::string strError;
        // The function's environment is current during the call, so natives reached from it see
        // its resource.
        pVM->PushEnvironment(m_pEnvironment);
        bool bOk = pVM->Protected(CallProtected, &context, &strError);
        pVM->PopEnvironment();
        if (!bOk) {
            // Control characters are escaped before the message reaches the log.
            LogMessage(LOG_ERROR, "SCRIPT ERROR: %s", EscapeControlCharacters(strError).c_str());
            SetError("%s", strError.c_str());
        }
        return bOk;
    }

    struct CCloneContext
    {
        const CLuaValueReference* m_pSource;
        CArgument* m_pCopy;
    };

    static int CloneProtected(lua_State* L)
    {
        auto* pContext = static_cast<CCloneContext*>(lua_touserdata(L, 1));
        // Runs inside Protected, so a Lua error while pushing or taking the new reference is
        // caught; m_pCopy stays null when the push fails.
        if (pContext->m_pSource->Push(L))
            pContext->m_pCopy = new CLuaValueReference(CLuaScripting::FromState(L)->GetLink(), L, -1);
        return 0;
    }

    CArgument* CLuaValueReference::Clone() const
    {
        lua_State* L = GetState();
        if (!L)
            return nullptr;
        CCloneContext context{this, nullptr};
        CLuaScripting::FromState(L)->Protected(CloneProtected, &context);
        // Null when the state is closed or the push did not succeed.
        return context.m_pCopy;
    }
}
