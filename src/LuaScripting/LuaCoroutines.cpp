// coroutine.resume and coroutine.wrap for the environments: the same behaviour as the
// library's, but each running coroutine is known to the binding, so that the watchdog can
// hook it (hooks belong to each coroutine, not to the state).
#include "LuaInternal.h"

namespace Torvane3D
{
    namespace LuaBinding
    {
        // The number of results moved to L, or -1 with the error value on top of L.
        static int Resume(lua_State* L, lua_State* pThread, int iArgumentCount)
        {
            if (!lua_checkstack(pThread, iArgumentCount)) {
                lua_pushliteral(L, "too many arguments to resume");
                return -1;
            }
            if (lua_status(pThread) == LUA_OK && lua_gettop(pThread) == 0) {
                lua_pushliteral(L, "cannot resume dead coroutine");
                return -1;
            }
            lua_xmove(L, pThread, iArgumentCount);
            CLuaScripting* pVM = CLuaScripting::FromState(L);
            pVM->EnterThread(pThread);
            int iStatus = lua_resume(pThread, L, iArgumentCount);
            pVM->LeaveThread();
            if (iStatus != LUA_OK && iStatus != LUA_YIELD) {
                lua_xmove(pThread, L, 1);
                return -1;
            }
            int iResults = lua_gettop(pThread);
            if (!lua_checkstack(L, iResults + 1)) {
                lua_pop(pThread, iResults);
                lua_pushliteral(L, "too many results to resume");
                return -1;
            }
            lua_xmove(pThread, L, iResults);
            return iResults;
        }

        int CoroutineResume(lua_State* L)
        {
            luaL_checktype(L, 1, LUA_TTHREAD);
            lua_State* pThread = lua_tothread(L, 1);
            int iResults = Resume(L, pThread, lua_gettop(L) - 1);
            if (iResults < 0) {
                if (CScriptWatchdog::HasTimedOut())
                    return lua_error(L);
                lua_pushboolean(L, 0);
                lua_insert(L, -2);
                return 2;
            }
            lua_pushboolean(L, 1);
            lua_insert(L, -(iResults + 1));
            return iResults + 1;
        }

        static int ResumeWrapped(lua_State* L)
        {
            lua_State* pThread = lua_tothread(L, lua_upvalueindex(1));
            int iResults = Resume(L, pThread, lua_gettop(L));
            if (iResults < 0) {
                if (lua_type(L, -1) == LUA_TSTRING) {
                    luaL_where(L, 1);
                    lua_insert(L, -2);
                    lua_concat(L, 2);
                }
                return lua_error(L);
            }
            return iResults;
        }

        // pcall and xpcall: as the library's, except that the watchdog's error is not theirs
        // to catch, so a script cannot loop on past its time by catching it.
        static int FinishProtectedCall(lua_State* L, int iStatus, lua_KContext extra)
        {
            if (iStatus != LUA_OK && iStatus != LUA_YIELD) {
                if (CScriptWatchdog::HasTimedOut())
                    return lua_error(L);
                lua_pushboolean(L, 0);
                lua_pushvalue(L, -2);
                return 2;
            }
            return lua_gettop(L) - static_cast<int>(extra);
        }

        int ProtectedCall(lua_State* L)
        {
            luaL_checkany(L, 1);
            lua_pushboolean(L, 1);
            lua_insert(L, 1);
            int iStatus = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, FinishProtectedCall);
            return FinishProtectedCall(L, iStatus, 0);
        }

        int ProtectedCallWithHandler(lua_State* L)
        {
            int iCount = lua_gettop(L);
            luaL_checktype(L, 2, LUA_TFUNCTION);
            lua_pushboolean(L, 1);
            lua_pushvalue(L, 1);
            lua_rotate(L, 3, 2); // f, handler, true, f, arguments...
            int iStatus = lua_pcallk(L, iCount - 2, LUA_MULTRET, 2, 2, FinishProtectedCall);
            return FinishProtectedCall(L, iStatus, 2);
        }

        int CoroutineWrap(lua_State* L)
        {
            luaL_checktype(L, 1, LUA_TFUNCTION);
            lua_State* pThread = lua_newthread(L);
            lua_pushvalue(L, 1);
            lua_xmove(L, pThread, 1);
            lua_pushcclosure(L, ResumeWrapped, 1);
            return 1;
        }
    }
}
