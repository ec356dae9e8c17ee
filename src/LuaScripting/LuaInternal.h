// Pieces of the Lua binding shared between its source files.
#pragma once

#include <LuaScripting/LuaScripting.h>

#include <lua.hpp>

#include <string>

namespace Torvane3D
{
    namespace LuaBinding
    {
        // Values nest at most this deep in either direction (tables that contain themselves).
        constexpr int MAX_DEPTH = 32;

        // Per-class data, stored with the registered class under the engine key.
        struct CLuaClass
        {
            ReflectedClass* m_pClass = nullptr; // null for the metatable of classless objects
            int m_iMetatableRef = LUA_NOREF;
            char m_szName[64] = {};
        };

        // The full userdata behind a native object: a weak pointer (null once the object has
        // been destroyed by force) plus one count, released by the finaliser.
        struct CLuaObjectBox
        {
            Weak<CBaseObject> m_pObject;
        };

        // Registry keys (their addresses).
        extern const char g_ObjectsKey;   // weak-valued table: object address -> userdata
        extern const char g_ClassKey;     // in a class metatable: light userdata CLuaClass*
        extern const char g_PropertiesKey; // in a class metatable: name -> ReflectedProperty*
        extern const char g_GenericClassKey; // registry: the metatable of classless objects

        // The class data of a userdata's metatable, or null when it is not one of ours.
        CLuaClass* GetObjectClass(lua_State* L, int iIndex);
        // The box when the value is a native object's userdata, else null.
        CLuaObjectBox* GetBox(lua_State* L, int iIndex);
        // Pushes the one userdata of the object (nil for null), made on first use.
        void PushObject(lua_State* L, CBaseObject* pObject);

        // Lua value to script value: a new value (count 1), or null with strError set.
        CArgument* CreateArgument(lua_State* L, int iIndex, std::string& strError, int iDepth = 0);
        // Script value to Lua: always pushes exactly one value.
        void PushArgument(lua_State* L, const CArgument* pArgument, int iDepth = 0);

        // Calls a native with the Lua arguments from iFirst on: the number of results, or -1
        // with the error message pushed (the caller raises it once its C++ frames are gone).
        int InvokeNative(lua_State* L, const ScriptFunction& function, void* pUser, int iFirst, CBaseObject* pThis);

        // C closures over a ReflectedFunction (upvalue 1, light userdata).
        int StaticNative(lua_State* L);
        int MethodNative(lua_State* L);
        // C closure over a CFunction's userdata (upvalue 1): calls it through the trampoline.
        int FunctionTrampoline(lua_State* L);

        // Projects a namespace into the table at iTable.
        void ProjectNamespace(lua_State* L, int iTable, ReflectedNamespace* pNamespace, bool bEnvironment);
        // Defines every class of the namespace (and its children) that has no Lua data yet.
        void DefineNamespaceClasses(lua_State* L, CLuaScripting* pVM, ReflectedNamespace* pNamespace);
        // The class table of a registered class, or nil.
        void PushClassTable(lua_State* L, CLuaScripting* pVM, ReflectedClass* pClass);
        void CreateGenericClass(lua_State* L);

        // The sandboxed replacements installed in each environment.
        void InstallEnvironmentLibraries(lua_State* L, int iTable);
        int Print(lua_State* L);
        int Load(lua_State* L);

        // Coroutine resume that the watchdog can reach.
        int CoroutineResume(lua_State* L);
        int CoroutineWrap(lua_State* L);
        // pcall and xpcall that let the watchdog's error through.
        int ProtectedCall(lua_State* L);
        int ProtectedCallWithHandler(lua_State* L);

        // The watchdog's count hook.
        void InterruptHook(lua_State* L, lua_Debug* pDebug);

        // Logs "SCRIPT ERROR: %s" with the error value on top of the stack (popped), and
        // stores the text as the last error.
        void ReportError(lua_State* L);
        // The text of the error value at the index.
        std::string ErrorText(lua_State* L, int iIndex);
    }
}
