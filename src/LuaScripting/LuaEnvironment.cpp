// A resource's environment table: the sandboxed library selection, the global constants,
// the registry's projection and the thread prelude.
#include "LuaInternal.h"

#include <Engine/Context.h>
#include <Engine/DefineHandlers.h>
#include <Engine/Stream.h>

#include <vector>

namespace Torvane3D
{
    using namespace LuaBinding;

    // Defines thread.create, which runs f as a coroutine. Whenever f yields, the next resume is
    // scheduled through setTimeout, with the yielded value as the delay: thread.wait(100) passes
    // 100, thread.wait() passes 0. An error in f is raised again at level 2. Once f returns, the
    // status is "dead" and no further step is scheduled.
    static const char s_szPrelude[] = R"(
thread = {}
function thread.create(f)
    local co = coroutine.create(f)
    local function step(...)
        local ok, delay = coroutine.resume(co, ...)
        if not ok then
            error(delay, 2)
        end
        if coroutine.status(co) == "suspended" then
            setTimeout(step, delay or 0)
        end
    end
    step()
end
thread.wait = coroutine.yield
)";

    // One entry per library: the functions named in m_Names are copied from the global library
    // into a table of the environment.
    struct CLibrarySelection
    {
        const char* m_szLibrary; // null: the base library (the shared globals)
        std::vector<const char*> m_Names;
    };

    // What scripts may reach. Left out on purpose: dofile, loadfile, require; io.open and
    // every other way to name a file or read standard input (io.input, io.read, io.stdin);
    // os.exit, os.execute and friends (a script asks for a shut-down through the server's
    // own native); the debug functions that reach the registry, other closures' upvalues or
    // locals, hooks and metatables of other types, and debug.debug (it reads standard input).
    static const CLibrarySelection s_rgSelection[] = {
        {nullptr, {"assert", "collectgarbage", "error", "getmetatable", "ipairs", "next", "pairs", "pcall", "rawequal",
                      "rawlen", "rawget", "rawset", "select", "setmetatable", "tonumber", "tostring", "xpcall", "type",
                      "_VERSION"}},
        {"string", {"byte", "char", "dump", "find", "format", "gmatch", "gsub", "len", "lower", "match", "rep",
                       "reverse", "sub", "upper", "pack", "packsize", "unpack"}},
        {"table", {"concat", "insert", "pack", "unpack", "remove", "move", "sort"}},
        {"math", {"abs", "acos", "asin", "atan", "ceil", "cos", "deg", "exp", "tointeger", "floor", "fmod", "ult", "log",
                     "max", "min", "modf", "random", "randomseed", "rad", "sin", "sqrt", "tan", "type", "pi", "huge",
                     "maxinteger", "mininteger"}},
        {"os", {"clock", "date", "difftime", "setlocale", "time"}},
        {"debug", {"getuservalue", "gethook", "getinfo", "getlocal", "getmetatable", "upvalueid", "traceback"}},
        {"utf8", {"char", "charpattern", "codepoint", "codes", "len", "offset"}},
        {"coroutine", {"create", "running", "status", "yield", "isyieldable"}},
        {"io", {"close", "flush", "type", "write", "stdout", "stderr"}},
    };

    // io.output with a file handle (the standard ones are all a script can have); a file
    // name would open a file.
    static int IoOutput(lua_State* L)
    {
        // A string argument is refused before the original io.output, kept as upvalue 1, ever sees
        // it; a handle or no argument passes through.
        if (lua_type(L, 1) == LUA_TSTRING)
            return luaL_argerror(L, 1, "file names are not allowed");
        int iCount = lua_gettop(L);
        // The original goes under the arguments at slot 1 and is called with all of them; all its
        // results are returned.
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, iCount, LUA_MULTRET);
        return lua_gettop(L);
    }

    // For each selection, the source sits at -2 and the destination at -1, so each name is read
    // from one and written to the other. For the base library, the destination is the environment
    // table itself, so those functions land in it directly.
    static void CopyLibraries(lua_State* L, int iTable)
    {
        for (const CLibrarySelection& selection : s_rgSelection) {
            if (selection.m_szLibrary) {
                lua_getglobal(L, selection.m_szLibrary);
                lua_createtable(L, 0, static_cast<int>(selection.m_Names.size()));
            } else {
                lua_pushglobaltable(L);
                lua_pushvalue(L, iTable);
            }
            for (const char* szName : selection.m_Names) {
                lua_getfield(L, -2, szName);
                lua_setfield(L, -2, szName);
            }
            // Library tables get their replacements before being stored under their name in the
            // environment; the base entry only pops its extra copy of the environment.
            if (selection.m_szLibrary) {
                if (strcmp(selection.m_szLibrary, "io") == 0) {
                    // At -2 is the global io table, so the global io.output becomes the upvalue of
                    // IoOutput.
                    lua_getfield(L, -2, "output");
                    lua_pushcclosure(L, IoOutput, 1);
                    lua_setfield(L, -2, "output");
                } else if (strcmp(selection.m_szLibrary, "coroutine") == 0) {
                    // Replaced by the binding's versions, so each resumed coroutine is entered
                    // through CLuaScripting::EnterThread.
                    lua_pushcfunction(L, CoroutineResume);
                    lua_setfield(L, -2, "resume");
                    lua_pushcfunction(L, CoroutineWrap);
                    lua_setfield(L, -2, "wrap");
                }
                lua_setfield(L, iTable, selection.m_szLibrary);
            } else {
                lua_pop(L, 1);
            }
            // Pops the source: the global library table or the global table.
            lua_pop(L, 1);
        }
        // Set after the base library is copied, so these replace the pcall and xpcall taken from
        // the globals.
        lua_pushcfunction(L, ProtectedCall);
        lua_setfield(L, iTable, "pcall");
        lua_pushcfunction(L, ProtectedCallWithHandler);
        lua_setfield(L, iTable, "xpcall");
    }

    // A null name is stored as an empty string.
    CLuaScriptEnvironment::CLuaScriptEnvironment(CLuaScripting* pVM, const char* szName)
        : m_pVM(pVM), m_strName(szName ? szName : "")
    {
    }

    CLuaScriptEnvironment::~CLuaScriptEnvironment()
    {
        // m_pTable is null after Destroy, so this delete then does nothing.
        delete m_pTable;
    }

    // Builds the environment table on the running state and runs the prelude in it. Returns false
    // if the prelude fails to load or run.
    bool CLuaScriptEnvironment::Build()
    {
        lua_State* L = m_pVM->GetRunningState();
        lua_newtable(L);
        int iTable = lua_gettop(L);
        CopyLibraries(L, iTable);
        lua_pushvalue(L, iTable);
        // _G points at the environment itself, so scripts that index _G stay inside it.
        lua_setfield(L, iTable, "_G");
        lua_pushvalue(L, iTable);
        // print and load both get the environment as upvalue 1: print looks up tostring there, and
        // load binds new chunks to it.
        lua_pushcclosure(L, Print, 1);
        lua_setfield(L, iTable, "print");
        lua_pushvalue(L, iTable);
        lua_pushcclosure(L, Load, 1);
        lua_setfield(L, iTable, "load");

        if (CDefineHandlers* pDefines = m_pVM->m_pScripting->m_pDefineHandlers) {
            // Each integer define becomes a constant in the environment table.
            for (const IntDefine& define : *pDefines) {
                lua_pushinteger(L, define.GetValue());
                lua_setfield(L, iTable, define.m_strName.c_str());
            }
        }
        ProjectNamespace(L, iTable, &m_pVM->m_pScripting->m_Global, true);
        // The registry reference keeps the table alive while native code may still push it.
        m_pTable = new CLuaStrongReference(m_pVM->GetLink(), L, iTable);

        if (luaL_loadbufferx(L, s_szPrelude, sizeof(s_szPrelude) - 1, "=builtin", "t") != LUA_OK) {
            ReportError(L);
            return false;
        }
        lua_pushvalue(L, iTable);
        // Upvalue 1 of a loaded main chunk is its _ENV. The prelude's globals, such as thread, are
        // therefore created in this table and not in the state's global table.
        lua_setupvalue(L, -2, 1);
        // Made current for the call, so natives reached from the prelude see this environment.
        m_pVM->PushEnvironment(this);
        int iStatus = lua_pcall(L, 0, 0, 0);
        m_pVM->PopEnvironment();
        if (iStatus != LUA_OK)
            ReportError(L);
        // Drops the table and any error value, back to the top before lua_newtable.
        lua_settop(L, iTable - 1);
        return iStatus == LUA_OK;
    }

    void CLuaScriptEnvironment::PushTable(lua_State* L) const
    {
        // Once the environment is destroyed, or its reference cannot be pushed, callers get nil
        // instead of the table.
        if (m_bDestroyed || !m_pTable || !m_pTable->Push(L))
            lua_pushnil(L);
    }

    void CLuaScriptEnvironment::Destroy()
    {
        // A second Destroy does nothing, so Release runs only once.
        if (m_bDestroyed)
            return;
        m_bDestroyed = true;
        // The table goes with the last Lua reference to it (closures of the resource).
        delete m_pTable;
        m_pTable = nullptr;
        // Release is the last step, since it may drop the last reference to this object.
        Release();
    }

    bool CLuaScriptEnvironment::DoFile(Stream* pStream, const char* szName)
    {
        lua_State* L = m_pVM->GetRunningState();
        // Returns false without loading anything when the environment is destroyed, no state is
        // running, there is no stream or the stack cannot grow.
        if (m_bDestroyed || !L || !pStream || !lua_checkstack(L, 4))
            return false;
        std::string strSource;
        char buffer[4096];
        // Reads the whole stream in 4096-byte pieces until Read returns 0; a 10000-byte file takes
        // 4096, 4096 and 1808.
        for (size_t read; (read = pStream->Read(buffer, sizeof(buffer))) > 0;)
            strSource.append(buffer, read);
        // The "@" prefix makes Lua show the name as a file name in messages; with no name it is
        // "@?".
        std::string strChunkName = std::string("@") + (szName ? szName : "?");

        // Holds a reference so that a script stopping its own resource cannot free this object
        // during the run.
        Strong<CLuaScriptEnvironment> pHold(this);
        // The watchdog scope covers both compiling and running, and names the resource and the
        // file.
        CScriptWatchdog::CScope scope(m_pVM, m_strName.c_str(), szName);
        // Every exit below restores this top, dropping the chunk or its error value.
        int iTop = lua_gettop(L);
        // Text only: a precompiled chunk could break the VM.
        if (luaL_loadbufferx(L, strSource.data(), strSource.size(), strChunkName.c_str(), "t") != LUA_OK) {
            ReportError(L);
            lua_settop(L, iTop);
            return false;
        }
        PushTable(L);
        // Binds the chunk's _ENV to this environment's table.
        lua_setupvalue(L, -2, 1);
        m_pVM->PushEnvironment(this);
        int iStatus = lua_pcall(L, 0, 0, 0);
        m_pVM->PopEnvironment();
        if (iStatus != LUA_OK)
            ReportError(L);
        lua_settop(L, iTop);
        return iStatus == LUA_OK;
    }

    namespace LuaBinding
    {
        // Raises nothing: builds the line from the strings at iFirst.. and logs it.
        static void LogPrintLine(lua_State* L, int iFirst, int iCount)
        {
            std::string strLine;
            for (int i = 0; i < iCount; ++i) {
                size_t length;
                // These are tostring results that Print has already turned into strings, so
                // lua_tolstring only reads them here.
                const char* sz = lua_tolstring(L, iFirst + i, &length);
                // Values are separated by tabs, as in Lua's own print.
                if (i > 0)
                    strLine += '\t';
                // Printed text often comes from players: no control characters reach the log.
                strLine += EscapeControlCharacters(std::string_view(sz, length));
            }
            LogText(LOG_INFO, strLine.c_str());
        }

        // Works like Lua's print but writes one log line. tostring is taken from the environment
        // (upvalue 1), so a script that redefines tostring there changes what print shows.
        int Print(lua_State* L)
        {
            int iCount = lua_gettop(L);
            // Arguments stay at 1..n, tostring goes to n+1 and results pile up above it. The last
            // call needs two more slots, so 3 arguments peak at 8 slots: 3 present plus 5
            // requested.
            luaL_checkstack(L, iCount + 2, "too many arguments to print");
            lua_getfield(L, lua_upvalueindex(1), "tostring");
            int iToString = iCount + 1;
            for (int i = 1; i <= iCount; ++i) {
                lua_pushvalue(L, iToString);
                lua_pushvalue(L, i);
                lua_call(L, 1, 1);
                if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER)
                    return luaL_error(L, "'tostring' must return a string to 'print'");
                // A number result is converted to a string in place, so LogPrintLine only reads
                // strings.
                lua_tolstring(L, -1, nullptr);
            }
            LogPrintLine(L, iToString + 1, iCount);
            return 0;
        }

        // load for scripts, from a source string or a reader function, accepting text chunks only.
        // The new chunk is bound to this environment. Failures return nil and the message, like
        // the library's load; a mode or environment argument is never read.
        int Load(lua_State* L)
        {
            int iType = lua_type(L, 1);
            // luaL_checktype raises for anything that is neither a string nor a function.
            if (iType != LUA_TSTRING)
                luaL_checktype(L, 1, LUA_TFUNCTION);
            const char* szChunkName = luaL_optstring(L, 2, "=(load)");
            int iStatus;
            if (iType == LUA_TSTRING) {
                size_t length;
                const char* szSource = lua_tolstring(L, 1, &length);
                iStatus = luaL_loadbufferx(L, szSource, length, szChunkName, "t");
            } else {
                // Slot 3 keeps the latest piece alive while Lua reads it.
                lua_settop(L, 3);
                iStatus = lua_load(L, [](lua_State* L, void*, size_t* pSize) -> const char* {
                    // The reader calls the function in slot 1 once per piece. nil ends the chunk;
                    // a value that is neither a string nor a number raises.
                    lua_pushvalue(L, 1);
                    lua_call(L, 0, 1);
                    if (lua_isnil(L, -1)) {
                        lua_pop(L, 1);
                        *pSize = 0;
                        return nullptr;
                    }
                    if (!lua_isstring(L, -1))
                        luaL_error(L, "reader function must return a string");
                    // An empty string gives size 0, which lua_load also takes as the end of the
                    // chunk.
                    lua_replace(L, 3);
                    return lua_tolstring(L, 3, pSize);
                }, nullptr, szChunkName, "t");
            }
            if (iStatus != LUA_OK) {
                lua_pushnil(L);
                // nil goes under the error message, so the script receives nil and then the
                // message.
                lua_insert(L, -2);
                return 2;
            }
            lua_pushvalue(L, lua_upvalueindex(1));
            // Upvalue 1 of the new main chunk is its _ENV; it is set to the environment from
            // load's own upvalue.
            lua_setupvalue(L, -2, 1);
            return 1;
        }
    }
}
