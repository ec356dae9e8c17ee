// The Lua engine in the scripting benchmark, with the plain lua_pushcfunction comparison.
#include "ScriptingBench.h"

#include <Engine/Stream.h>
#include <LuaScripting/LuaScripting.h>

#include <lua.hpp>

#include <cstring>

using namespace ScriptingBench;

namespace
{
    // The same work as the registered native, as a plain Lua C function.
    int PlainAdd3(lua_State* L)
    {
        // luaL_checkinteger raises a Lua error on a missing or non-integer argument instead of
        // returning, so there is no failure branch; the sum is pushed as the one result, and 1
        // tells Lua how many results there are.
        lua_Integer a = luaL_checkinteger(L, 1), b = luaL_checkinteger(L, 2), c = luaL_checkinteger(L, 3);
        lua_pushinteger(L, a + b + c);
        return 1;
    }

    // The three loops differ only in the callee: the native add3, a local Lua function, and the
    // plain C function set in Prepare; each returns the last sum, so loop(1000) returns 1000 + 2 +
    // 3 = 1005.
    const char s_szLoops[] = R"(
        local function scriptAdd3(a, b, c) return a + b + c end
        function nativeLoop(n) local s = 0 for i = 1, n do s = add3(i, 2, 3) end return s end
        function scriptLoop(n) local s = 0 for i = 1, n do s = scriptAdd3(i, 2, 3) end return s end
        function plainLoop(n) local s = 0 for i = 1, n do s = plainAdd3(i, 2, 3) end return s end
    )";

    class CLuaBenchEngine : public CBenchEngine
    {
    public:
        explicit CLuaBenchEngine(CScripting* pScripting) : m_VM(pScripting) {}
        ~CLuaBenchEngine() override
        {
            // Null when Prepare failed before creating the environment.
            if (m_pEnvironment)
                m_pEnvironment->Destroy();
        }

        bool Prepare() override
        {
            if (!m_VM.DefineClasses())
                return false;
            m_pEnvironment = static_cast<CLuaScriptEnvironment*>(m_VM.CreateEnvironment("bench"));
            if (!m_pEnvironment)
                return false;
            lua_State* L = m_VM.GetState();
            // Stack: environment table, then the C function; lua_setfield at -2 stores it as
            // plainAdd3 and pops it, and the lua_pop removes the table, leaving the stack as it
            // was.
            m_pEnvironment->PushTable(L);
            lua_pushcfunction(L, PlainAdd3);
            lua_setfield(L, -2, "plainAdd3");
            lua_pop(L, 1);
            // strlen leaves out the terminating zero, so the stream holds only the script text.
            auto pStream = Strong<CMemoryStream>::Adopt(new CMemoryStream(s_szLoops, strlen(s_szLoops)));
            return m_pEnvironment->DoFile(pStream, "bench.lua");
        }

        bool RunLoop(const char* szLoop, int64_t iCalls) override
        {
            lua_State* L = m_VM.GetState();
            // Stack trace: table, loop function, count; lua_pcall replaces the function and the
            // count with one value (the result, or the error message on failure), so popping two
            // empties the stack in both cases; a missing loop name pushes nil, which makes the
            // call fail.
            m_pEnvironment->PushTable(L);
            lua_getfield(L, -1, szLoop);
            lua_pushinteger(L, iCalls);
            bool bOk = lua_pcall(L, 1, 1, 0) == LUA_OK;
            lua_pop(L, 2);
            return bOk;
        }

        std::vector<std::string> ExtraLoops() override { return {"plainLoop"}; }
        CScriptEnvironment* CreateEnvironment(const char* szName) override { return m_VM.CreateEnvironment(szName); }
        void CollectGarbage() override { m_VM.CollectGarbage(); }

    private:
        CLuaScripting m_VM;
        CLuaScriptEnvironment* m_pEnvironment = nullptr;
    };

    // Constructed during static initialization, so the engine is already in Engines() when the
    // driver's main starts.
    CRegisterEngine s_Lua("Lua", [](CScripting* pScripting) { return std::make_unique<CLuaBenchEngine>(pScripting); });
}
