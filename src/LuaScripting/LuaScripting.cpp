/*
 * Owns one Lua state per CLuaScripting: the constructor creates it with a realloc/free allocator,
 * stores the owning object in the state's extra space so FromState can find it again, and opens a
 * trimmed set of standard libraries. Every entry into Lua goes through Protected, which runs a
 * plain C function under lua_pcall by way of RunProtected and turns a failure into text. Class
 * definition, environment building and garbage collection are each wrapped this way. Environments
 * are only built once the classes have been defined. A watchdog thread stops running code by
 * setting a count hook on the main state and on each coroutine recorded by EnterThread; the hook
 * keeps raising the timeout error for as long as HasTimedOut holds.
 */
#include "LuaInternal.h"

#include <Engine/Context.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Torvane3D
{
    using namespace LuaBinding;

    // Lua's allocator contract: a new size of zero frees the block and must return null; otherwise
    // realloc allocates when pBlock is null and grows or shrinks it otherwise. A null result from
    // realloc is reported by Lua as out of memory.
    static void* Allocate(void*, void* pBlock, size_t, size_t newSize)
    {
        if (newSize == 0) {
            free(pBlock);
            return nullptr;
        }
        return realloc(pBlock, newSize);
    }

    // Every entry runs protected, so this only reports; Lua aborts after it returns.
    static int Panic(lua_State* L)
    {
        // lua_tostring gives null when the error value is neither a string nor a number, hence the
        // "?" fallback.
        const char* szMessage = lua_tostring(L, -1);
        fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", szMessage ? szMessage : "?");
        return 0;
    }

    // The shared libraries; the sandbox only copies selected entries into each environment.
    static int OpenLibraries(lua_State* L)
    {
        // The base library is opened as the global _G, then dofile, loadfile, load and print are
        // removed from it; each environment gets its own Load and Print instead.
        luaL_requiref(L, "_G", luaopen_base, 1);
        for (const char* szName : {"dofile", "loadfile", "load", "print"}) {
            lua_pushnil(L);
            lua_setfield(L, -2, szName);
        }
        lua_pop(L, 1);
        static const luaL_Reg s_rgLibraries[] = {{LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},
            {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_MATHLIBNAME, luaopen_math}, {LUA_COLIBNAME, luaopen_coroutine},
            {LUA_DBLIBNAME, luaopen_debug}, {LUA_OSLIBNAME, luaopen_os}, {LUA_IOLIBNAME, luaopen_io}};
        for (const luaL_Reg& library : s_rgLibraries) {
            // The final 1 also sets each library as a global; the copy left on the stack is popped
            // at once.
            luaL_requiref(L, library.name, library.func, 1);
            lua_pop(L, 1);
        }
        // These os and io entries reach the process and the file system: command execution,
        // environment variables, removing or renaming files, temporary files and opening files.
        // Both tables stay on the stack until the pop of two below.
        lua_getglobal(L, LUA_OSLIBNAME);
        for (const char* szName : {"execute", "getenv", "remove", "rename", "tmpname"}) {
            lua_pushnil(L);
            lua_setfield(L, -2, szName);
        }
        lua_getglobal(L, LUA_IOLIBNAME);
        for (const char* szName : {"lines", "open", "popen", "tmpfile"}) {
            lua_pushnil(L);
            lua_setfield(L, -2, szName);
        }
        lua_pop(L, 2);

        // Native objects are found again through this table; its values are weak so that a
        // userdata nobody references can be collected and release its object.
        lua_newtable(L);
        lua_newtable(L);
        lua_pushstring(L, "v");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        // Keyed by the address of g_ObjectsKey, a light userdata that no string key in the
        // registry can clash with.
        lua_rawsetp(L, LUA_REGISTRYINDEX, &g_ObjectsKey);
        CreateGenericClass(L);
        lua_gc(L, LUA_GCCOLLECT, 0);
        return 0;
    }

    CLuaScripting::CLuaScripting(CScripting* pScripting)
        : CScriptingVM(pScripting), m_pLink(MakeStrong<CLuaStateLink>()), m_uiKey(CScripting::GetVMKey("Lua")),
          m_Frames(pScripting)
    {
        // lua_newstate returns null when the allocator fails; the constructor then leaves m_pState
        // null, which the destructor checks before closing.
        m_pState = lua_newstate(Allocate, nullptr);
        if (!m_pState) {
            LogMessage(LOG_ERROR, "Unable to create the Lua state");
            return;
        }
        lua_atpanic(m_pState, Panic);
        *static_cast<CLuaScripting**>(lua_getextraspace(m_pState)) = this;
        m_pLink->m_pState = m_pState;
        std::string strError;
        // A failure to open the libraries is only logged; the object is still constructed.
        if (!Protected(OpenLibraries, nullptr, &strError))
            LogMessage(LOG_ERROR, "SCRIPT ERROR: %s", strError.c_str());
    }

    CLuaScripting::~CLuaScripting()
    {
        if (m_pState) {
            // Finalisers release the native objects their userdata still hold.
            lua_close(m_pState);
            m_pState = nullptr;
        }
        // Cleared only after lua_close, so while finalisers run during the close the link still
        // names the state.
        m_pLink->m_pState = nullptr;
    }

    CLuaScripting* CLuaScripting::FromState(lua_State* L)
    {
        return *static_cast<CLuaScripting**>(lua_getextraspace(L));
    }

    // Carries the function and its optional context into lua_pcall as a light userdata pointing at
    // a stack variable of Protected, so it is valid only for that one call.
    struct CProtectedCall
    {
        int (*m_pfnCall)(lua_State*);
        void* m_pContext;
    };

    static int RunProtected(lua_State* L)
    {
        auto* pCall = static_cast<CProtectedCall*>(lua_touserdata(L, 1));
        // Empties the stack so the called function sees only its context at index 1, or nothing
        // when there is none.
        lua_settop(L, 0);
        if (pCall->m_pContext)
            lua_pushlightuserdata(L, pCall->m_pContext);
        return pCall->m_pfnCall(L);
    }

    bool CLuaScripting::Protected(int (*pfnCall)(lua_State*), void* pContext, std::string* pstrError)
    {
        lua_State* L = GetRunningState();
        // Room for three slots: the function, its argument, and the error value left by a failure.
        if (!L || !lua_checkstack(L, 3)) {
            if (pstrError)
                *pstrError = "The Lua state is not available";
            return false;
        }
        int iTop = lua_gettop(L);
        CProtectedCall call{pfnCall, pContext};
        lua_pushcfunction(L, RunProtected);
        lua_pushlightuserdata(L, &call);
        // No message handler, so the error value stays as raised, with no traceback added.
        bool bOk = lua_pcall(L, 1, 0, 0) == LUA_OK;
        if (!bOk && pstrError)
            *pstrError = ErrorText(L, -1);
        // Drops the error value or any leftovers, so the caller's stack is the same after success
        // or failure.
        lua_settop(L, iTop);
        return bOk;
    }

    static int DefineAllClasses(lua_State* L)
    {
        CLuaScripting* pVM = CLuaScripting::FromState(L);
        DefineNamespaceClasses(L, pVM, &pVM->m_pScripting->m_Global);
        return 0;
    }

    bool CLuaScripting::DefineClasses()
    {
        std::string strError;
        if (!Protected(DefineAllClasses, nullptr, &strError)) {
            LogMessage(LOG_ERROR, "SCRIPT ERROR: %s", strError.c_str());
            return false;
        }
        // Set only on success, so CreateEnvironment tries the definition again on its next call.
        m_bClassesDefined = true;
        return true;
    }

    static int CollectProtected(lua_State* L)
    {
        lua_gc(L, LUA_GCCOLLECT, 0);
        return 0;
    }

    void CLuaScripting::CollectGarbage()
    {
        std::string strError;
        if (!Protected(CollectProtected, nullptr, &strError))
            LogMessage(LOG_ERROR, "SCRIPT ERROR: %s", strError.c_str());
    }

    static int BuildEnvironment(lua_State* L)
    {
        static_cast<CLuaScriptEnvironment*>(lua_touserdata(L, 1))->Build();
        return 0;
    }

    CScriptEnvironment* CLuaScripting::CreateEnvironment(const char* szName)
    {
        if (!m_bClassesDefined && !DefineClasses())
            return nullptr;
        auto* pEnvironment = new CLuaScriptEnvironment(this, szName);
        std::string strError;
        if (!Protected(BuildEnvironment, pEnvironment, &strError)) {
            LogMessage(LOG_ERROR, "SCRIPT ERROR: %s", strError.c_str());
            // The half-built environment is disposed of through Destroy rather than delete.
            pEnvironment->Destroy();
            return nullptr;
        }
        return pEnvironment;
    }

    // m_Executing is a stack of the environments currently running; null is pushed as is, and each
    // non-null entry holds one reference that PopEnvironment releases.
    void CLuaScripting::PushEnvironment(CLuaScriptEnvironment* pEnvironment)
    {
        if (pEnvironment)
            pEnvironment->AddRef();
        m_Executing.push_back(pEnvironment);
    }

    void CLuaScripting::PopEnvironment()
    {
        // back() on an empty vector is undefined, so every call must pair with an earlier
        // PushEnvironment.
        CLuaScriptEnvironment* pEnvironment = m_Executing.back();
        m_Executing.pop_back();
        if (pEnvironment)
            pEnvironment->Release();
    }

    void CLuaScripting::AddNativeMemory(lua_State* L, size_t bytes)
    {
        // Native allocations are counted, and each 64 KiB runs one incremental step of that size.
        // Example: 100000 bytes reaches the 65536 threshold, one step runs, and 34464 bytes carry
        // over; only one step runs per call, however large bytes is.
        constexpr size_t STEP_BYTES = 64 * 1024;
        m_NativeBytes += bytes;
        if (m_NativeBytes >= STEP_BYTES) {
            m_NativeBytes -= STEP_BYTES;
            lua_gc(L, LUA_GCSTEP, static_cast<int>(STEP_BYTES / 1024));
        }
    }

    // Watchdog thread: lua_sethook is the one call Lua allows from another thread. Hooks
    // belong to each coroutine, so the running ones are hooked as well.
    void CLuaScripting::RequestInterrupt()
    {
        // The mutex guards m_RunningThreads against EnterThread and LeaveThread running on the
        // script thread.
        std::lock_guard lock(m_ThreadsMutex);
        if (m_pState)
            lua_sethook(m_pState, InterruptHook, LUA_MASKCOUNT, 1);
        for (lua_State* pThread : m_RunningThreads)
            lua_sethook(pThread, InterruptHook, LUA_MASKCOUNT, 1);
    }

    void CLuaScripting::EnterThread(lua_State* pThread)
    {
        {
            std::lock_guard lock(m_ThreadsMutex);
            // LeaveThread pops the last entry, so Enter and Leave calls must nest like a stack.
            m_RunningThreads.push_back(pThread);
        }
        // Interrupted already: the coroutine stops at once, too.
        if (CScriptWatchdog::HasTimedOut())
            lua_sethook(pThread, InterruptHook, LUA_MASKCOUNT, 1);
    }

    void CLuaScripting::LeaveThread()
    {
        std::lock_guard lock(m_ThreadsMutex);
        if (!m_RunningThreads.empty())
            m_RunningThreads.pop_back();
    }

    namespace LuaBinding
    {
        // Pushes the message apart from raising it, so that no C++ object is alive when
        // the hook jumps out.
        static void PushTimeoutMessage(lua_State* L)
        {
            std::string strMessage = CScriptWatchdog::GetTimeoutMessage();
            lua_pushlstring(L, strMessage.data(), strMessage.size());
        }

        void InterruptHook(lua_State* L, lua_Debug*)
        {
            // A hook with count 1 fires on the very next instruction, so this check is what
            // removes a hook that is no longer wanted.
            if (!CScriptWatchdog::HasTimedOut()) {
                // A request that arrived as the timed call ended.
                lua_sethook(L, nullptr, 0, 0);
                return;
            }
            // Keep raising while the call lasts, so a script that catches the error with
            // pcall cannot go on looping.
            lua_sethook(L, InterruptHook, LUA_MASKCOUNT, 1000);
            PushTimeoutMessage(L);
            // lua_error does not return; it unwinds to the nearest protected call.
            lua_error(L);
        }

        std::string ErrorText(lua_State* L, int iIndex)
        {
            size_t length = 0;
            // Only strings and numbers have text; lua_tolstring turns a number at the index into a
            // string in place. Example: error(42) gives "42", and error({}) gives "(error object
            // is a table value)".
            if (lua_type(L, iIndex) == LUA_TSTRING || lua_type(L, iIndex) == LUA_TNUMBER) {
                const char* sz = lua_tolstring(L, iIndex, &length);
                return std::string(sz, length);
            }
            return std::string("(error object is a ") + luaL_typename(L, iIndex) + " value)";
        }

        void ReportError(lua_State* L)
        {
            // The text is copied before the pop, since the Lua string may be collected once it is
            // off the stack. The log gets the escaped text, and SetError gets the raw text.
            std::string strText = ErrorText(L, -1);
            lua_pop(L, 1);
            LogMessage(LOG_ERROR, "SCRIPT ERROR: %s", EscapeControlCharacters(strText).c_str());
            SetError("%s", strText.c_str());
        }
    }
}
