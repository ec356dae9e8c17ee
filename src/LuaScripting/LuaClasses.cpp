// Registered classes as Lua metatables, and native objects as full userdata.
//
// A class's metatable is also its class table: calling it constructs, `Vec3.normalise` is the
// method, and `is_a` compares metatables through the `_base` chain. The metatable keeps the
// class's properties (its own and its parents') in a table of its own, so that __index and
// __newindex find them without scanning the registry.
#include "LuaInternal.h"

#include <cstring>
#include <new>

namespace Torvane3D
{
    namespace LuaBinding
    {
        // Only the addresses of these four objects matter: each serves as a unique light-userdata
        // key for lua_rawgetp/lua_rawsetp, in the registry or inside an object metatable.
        const char g_ObjectsKey = 0;
        const char g_ClassKey = 0;
        const char g_PropertiesKey = 0;
        const char g_GenericClassKey = 0;

        // Objects whose class has no Lua data get this metatable.
        static CLuaClass s_GenericClass;

        // Walks from the object's class up through its parents and returns the first CLuaClass
        // attached under this VM's key. A subclass with no Lua data of its own therefore gets its
        // nearest registered ancestor's metatable; with none at all, the generic class is used.
        static CLuaClass* FindClassData(CLuaScripting* pVM, ReflectedClass* pClass)
        {
            for (; pClass; pClass = pClass->GetParent()) {
                if (void* pData = pClass->m_UserData.GetUserData(pVM->GetKey()))
                    return static_cast<CLuaClass*>(pData);
            }
            return &s_GenericClass;
        }

        static void PushMetatable(lua_State* L, CLuaClass* pData)
        {
            // The generic metatable lives in the registry under g_GenericClassKey (see
            // CreateGenericClass); every other class keeps a luaL_ref handle from DefineClass.
            if (pData == &s_GenericClass)
                lua_rawgetp(L, LUA_REGISTRYINDEX, &g_GenericClassKey);
            else
                lua_rawgeti(L, LUA_REGISTRYINDEX, pData->m_iMetatableRef);
        }

        CLuaClass* GetObjectClass(lua_State* L, int iIndex)
        {
            // Accepts only full userdata of exactly the box size that has a metatable. A metatable
            // without a g_ClassKey entry makes lua_touserdata return null, so foreign userdata are
            // rejected too.
            if (lua_type(L, iIndex) != LUA_TUSERDATA || lua_rawlen(L, iIndex) != sizeof(CLuaObjectBox) ||
                !lua_getmetatable(L, iIndex))
                return nullptr;
            // Stack is now value's metatable then its g_ClassKey entry; both are popped below,
            // leaving the stack as it was.
            lua_rawgetp(L, -1, &g_ClassKey);
            auto* pData = static_cast<CLuaClass*>(lua_touserdata(L, -1));
            lua_pop(L, 2);
            return pData;
        }

        CLuaObjectBox* GetBox(lua_State* L, int iIndex)
        {
            return GetObjectClass(L, iIndex) ? static_cast<CLuaObjectBox*>(lua_touserdata(L, iIndex)) : nullptr;
        }

        // Keeps one userdata per native object through a registry table keyed by the object's
        // address, so pushing the same object twice yields the same Lua value and equality works.
        void PushObject(lua_State* L, CBaseObject* pObject)
        {
            if (!pObject) {
                lua_pushnil(L);
                return;
            }
            // At most four slots are used at once: the cache table, the looked-up value, the new
            // userdata and its metatable.
            luaL_checkstack(L, 4, nullptr);
            lua_rawgetp(L, LUA_REGISTRYINDEX, &g_ObjectsKey);
            int iObjects = lua_gettop(L);
            // A non-userdata result (nil on a miss) falls through and is popped at the pop below,
            // as is a stale box whose object no longer matches.
            if (lua_rawgetp(L, iObjects, pObject) == LUA_TUSERDATA) {
                auto* pBox = static_cast<CLuaObjectBox*>(lua_touserdata(L, -1));
                // A forcibly destroyed object's address may have been reused.
                if (pBox->m_pObject.Get() == pObject) {
                    lua_remove(L, iObjects);
                    return;
                }
            }
            lua_pop(L, 1);
            void* pMemory = lua_newuserdata(L, sizeof(CLuaObjectBox));
            // The box is constructed before the metatable, and so __gc, is attached, so the
            // finaliser never sees raw memory.
            auto* pBox = new (pMemory) CLuaObjectBox();
            PushMetatable(L, FindClassData(CLuaScripting::FromState(L), pObject->GetReflectedClass()));
            lua_setmetatable(L, -2);
            // The box holds its own reference, taken here and dropped by ObjectFinalise when Lua
            // collects the userdata.
            pBox->m_pObject = pObject;
            pObject->AddRef();
            // A copy goes into the cache, overwriting any stale entry for the same address; the
            // original stays as the result.
            lua_pushvalue(L, -1);
            lua_rawsetp(L, iObjects, pObject);
            // Removing the cache table leaves exactly the one userdata pushed by this call.
            lua_remove(L, iObjects);
            // A rough size of a native object with its bookkeeping.
            CLuaScripting::FromState(L)->AddNativeMemory(L, 256);
        }

        // The text for "%s expected, got %s": the value's __name, else its type name.
        static const char* DescribeValue(lua_State* L, int iIndex)
        {
            // luaL_getmetafield pushes nothing when the field is absent, so only a non-nil result
            // needs popping. A string result is left on the stack so the returned pointer stays
            // valid until the error is raised.
            int iType = luaL_getmetafield(L, iIndex, "__name");
            if (iType == LUA_TSTRING)
                return lua_tostring(L, -1);
            if (iType != LUA_TNIL)
                lua_pop(L, 1);
            return luaL_typename(L, iIndex);
        }

        static int ExpectedError(lua_State* L, int iIndex, const char* szExpected)
        {
            // luaL_error does not return; the int return only lets callers write "return
            // ExpectedError(...)".
            return luaL_error(L, "%s expected, got %s", szExpected, DescribeValue(L, iIndex));
        }

        // The object at the index when it is an instance of the class (any object for the
        // generic class); raises "%s expected, got %s" otherwise.
        static CLuaObjectBox* CheckInstance(lua_State* L, int iIndex, CLuaClass* pExpected)
        {
            CLuaClass* pData = GetObjectClass(L, iIndex);
            // An expected class with no m_pClass accepts any object box. A typed check needs a
            // reflected class that IsA the expected one, so a generic object fails it.
            bool bMatch = pData && (!pExpected->m_pClass || (pData->m_pClass && pData->m_pClass->IsA(pExpected->m_pClass)));
            if (!bMatch)
                ExpectedError(L, iIndex, pExpected->m_pClass ? pExpected->m_szName : "Object");
            // Reached only on a match, because ExpectedError raises and never returns.
            return static_cast<CLuaObjectBox*>(lua_touserdata(L, iIndex));
        }

        // Expects the error message on top of the stack and prefixes it with the calling script's
        // position from luaL_where(L, 1), producing "chunk:line: message" before raising.
        static int RaiseNativeError(lua_State* L)
        {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
            return lua_error(L);
        }

        static int ObjectFinalise(lua_State* L)
        {
            auto* pExpected = static_cast<CLuaClass*>(lua_touserdata(L, lua_upvalueindex(1)));
            CLuaObjectBox* pBox = CheckInstance(L, 1, pExpected);
            CBaseObject* pObject = pBox->m_pObject;
            // The box is cleared before Release so that nothing reached from Release, or a later
            // finalise of the same box, can see the pointer again; an already empty box is
            // skipped.
            pBox->m_pObject = nullptr;
            if (pObject)
                pObject->Release();
            return 0;
        }

        // Compares argument 2 by raw identity against the object's metatable, then each _base in
        // turn. For a Derived object and is_a(Base), Derived's metatable differs, its _base is
        // Base's metatable, and the result is true.
        static int ObjectIsA(lua_State* L)
        {
            bool bResult = false;
            if (lua_type(L, 2) == LUA_TTABLE && lua_getmetatable(L, 1)) {
                // The chain is followed at most 64 levels and stops at the first non-table, which
                // is the missing _base at the root class.
                for (int i = 0; i < 64 && lua_type(L, -1) == LUA_TTABLE; ++i) {
                    if (lua_rawequal(L, -1, 2)) {
                        bResult = true;
                        break;
                    }
                    // Replaces the current table on the stack with its _base, so the stack does
                    // not grow while walking.
                    lua_pushliteral(L, "_base");
                    lua_rawget(L, -2);
                    lua_remove(L, -2);
                }
            }
            lua_pushboolean(L, bResult);
            return 1;
        }

        // Only string keys are looked up. A miss leaves nil, which lua_touserdata turns into null.
        static ReflectedProperty* FindProperty(lua_State* L, int iProperties, int iKey)
        {
            if (lua_type(L, iKey) != LUA_TSTRING)
                return nullptr;
            lua_pushvalue(L, iKey);
            lua_rawget(L, iProperties);
            auto* pProperty = static_cast<ReflectedProperty*>(lua_touserdata(L, -1));
            lua_pop(L, 1);
            return pProperty;
        }

        static const char* KeyText(lua_State* L, int iKey)
        {
            return lua_type(L, iKey) == LUA_TSTRING ? lua_tostring(L, iKey) : luaL_typename(L, iKey);
        }

        // upvalues: the properties table, the metatable.
        static int ObjectIndex(lua_State* L)
        {
            // Properties win over anything in the metatable; all other keys fall back to a raw
            // lookup in the metatable, which finds methods, is_a, _base and __name.
            if (ReflectedProperty* pProperty = FindProperty(L, lua_upvalueindex(1), 2)) {
                CLuaObjectBox* pBox = GetBox(L, 1);
                CBaseObject* pThis = pBox ? pBox->m_pObject.Get() : nullptr;
                // The getter's results start at the first free slot. A negative count reports an
                // error message for RaiseNativeError, and only the first result is returned, with
                // nil when there is none.
                int iResults = InvokeNative(L, pProperty->m_Getter, pProperty->m_pUser, lua_gettop(L) + 1, pThis);
                if (iResults < 0)
                    return RaiseNativeError(L);
                if (iResults == 0)
                    lua_pushnil(L);
                return 1;
            }
            lua_pushvalue(L, 2);
            lua_rawget(L, lua_upvalueindex(2));
            return 1;
        }

        // upvalue: the properties table.
        static int ObjectNewIndex(lua_State* L)
        {
            // Objects accept writes only to reflected properties, so scripts cannot add fields of
            // their own to a native object.
            ReflectedProperty* pProperty = FindProperty(L, lua_upvalueindex(1), 2);
            if (!pProperty)
                return luaL_error(L, "property '%s' not found", KeyText(L, 2));
            if (pProperty->IsReadOnly())
                return luaL_error(L, "property '%s' readonly", KeyText(L, 2));
            CLuaObjectBox* pBox = GetBox(L, 1);
            // Trims the stack to object, key and value so that the value is the setter's only
            // argument, at index 3.
            lua_settop(L, 3);
            if (InvokeNative(L, pProperty->m_Setter, pProperty->m_pUser, 3, pBox ? pBox->m_pObject.Get() : nullptr) < 0)
                return RaiseNativeError(L);
            return 0;
        }

        // upvalue: the ReflectedFunction of the toString special function.
        static int ObjectToString(lua_State* L)
        {
            auto* pFunction = static_cast<ReflectedFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
            CLuaObjectBox* pBox = GetBox(L, 1);
            int iResults = InvokeNative(L, pFunction->m_Function, pFunction->m_pUser, lua_gettop(L) + 1,
                pBox ? pBox->m_pObject.Get() : nullptr);
            if (iResults < 0)
                return RaiseNativeError(L);
            // __tostring must yield a string, so an empty string stands in when the native
            // function returns nothing.
            if (iResults == 0)
                lua_pushliteral(L, "");
            return 1;
        }

        // upvalue: the constructor's ReflectedFunction. Argument 1 is the class table.
        static int ObjectConstruct(lua_State* L)
        {
            auto* pFunction = static_cast<ReflectedFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
            // Arguments start at 2 because Lua passes the class table as argument 1 to __call.
            // Every result is returned, not just the first.
            int iResults = InvokeNative(L, pFunction->m_Function, pFunction->m_pUser, 2, nullptr);
            if (iResults < 0)
                return RaiseNativeError(L);
            return iResults;
        }

        int StaticNative(lua_State* L)
        {
            auto* pFunction = static_cast<ReflectedFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
            // Static functions have no self, so their arguments start at index 1.
            int iResults = InvokeNative(L, pFunction->m_Function, pFunction->m_pUser, 1, nullptr);
            if (iResults < 0)
                return RaiseNativeError(L);
            return iResults;
        }

        // upvalues: the ReflectedFunction, the CLuaClass of the class that registered it.
        int MethodNative(lua_State* L)
        {
            auto* pFunction = static_cast<ReflectedFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
            auto* pClass = static_cast<CLuaClass*>(lua_touserdata(L, lua_upvalueindex(2)));
            // The check is against the class that registered the method, not the caller's class. A
            // method copied into a subclass by InheritFrom thus still accepts subclass instances
            // and rejects unrelated objects; self is at 1 and arguments start at 2.
            CLuaObjectBox* pBox = CheckInstance(L, 1, pClass);
            int iResults = InvokeNative(L, pFunction->m_Function, pFunction->m_pUser, 2, pBox->m_pObject.Get());
            if (iResults < 0)
                return RaiseNativeError(L);
            return iResults;
        }

        int FunctionTrampoline(lua_State* L)
        {
            CLuaObjectBox* pBox = static_cast<CLuaObjectBox*>(lua_touserdata(L, lua_upvalueindex(1)));
            CLuaScripting* pVM = CLuaScripting::FromState(L);
            // Uses the VM's shared trampoline with the upvalue box's object as its user pointer.
            // Arguments start at index 1 and no self is passed.
            int iResults = InvokeNative(L, pVM->m_Trampoline, pBox->m_pObject.Get(), 1, nullptr);
            if (iResults < 0)
                return RaiseNativeError(L);
            return iResults;
        }

        // Pops iUpvalues values as the closure's upvalues; iTable must be an absolute index,
        // because the push shifts negative indices.
        static void SetClosure(lua_State* L, int iTable, const char* szName, lua_CFunction pfn, int iUpvalues)
        {
            lua_pushcclosure(L, pfn, iUpvalues);
            lua_setfield(L, iTable, szName);
        }

        // The metamethods every object metatable has; the properties table is at iProperties.
        static void SetObjectMetamethods(lua_State* L, int iMetatable, int iProperties, CLuaClass* pData)
        {
            // __gc gets the class data as its upvalue so ObjectFinalise can check its argument.
            // The closures store raw pointers, so these reflected objects must outlive them.
            lua_pushlightuserdata(L, pData);
            SetClosure(L, iMetatable, "__gc", ObjectFinalise, 1);
            lua_pushcfunction(L, ObjectIsA);
            lua_setfield(L, iMetatable, "is_a");
            // __index gets the properties table and the metatable; __newindex gets only the
            // properties table.
            lua_pushvalue(L, iProperties);
            lua_pushvalue(L, iMetatable);
            SetClosure(L, iMetatable, "__index", ObjectIndex, 2);
            lua_pushvalue(L, iProperties);
            SetClosure(L, iMetatable, "__newindex", ObjectNewIndex, 1);
            lua_pushvalue(L, iProperties);
            // The properties table is also kept under a hidden key so that InheritFrom can copy a
            // parent's properties, and the class data under another so that GetObjectClass can
            // identify boxes.
            lua_rawsetp(L, iMetatable, &g_PropertiesKey);
            lua_pushlightuserdata(L, pData);
            lua_rawsetp(L, iMetatable, &g_ClassKey);
        }

        void CreateGenericClass(lua_State* L)
        {
            lua_newtable(L);
            int iMetatable = lua_gettop(L);
            lua_pushliteral(L, "Object");
            lua_setfield(L, iMetatable, "__name");
            lua_newtable(L);
            // The new empty table at iMetatable + 1 becomes the generic class's properties table,
            // so generic objects expose no properties.
            SetObjectMetamethods(L, iMetatable, iMetatable + 1, &s_GenericClass);
            // Drops the properties table so the metatable is on top for storing in the registry.
            lua_settop(L, iMetatable);
            lua_rawsetp(L, LUA_REGISTRYINDEX, &g_GenericClassKey);
        }

        // Destruction callback for m_UserData; it frees the CLuaClass and clears the slot.
        static void DestroyClassData(void** ppData)
        {
            delete static_cast<CLuaClass*>(*ppData);
            *ppData = nullptr;
        }

        // Copies the parent's methods and properties into the new class's tables.
        static void InheritFrom(lua_State* L, int iMetatable, int iProperties, int iParent)
        {
            // Copies only string-keyed functions whose names do not start with "__". Metamethods
            // are set separately with the new class's own upvalues, and _base, being a table, is
            // never copied.
            lua_pushnil(L);
            while (lua_next(L, iParent)) {
                bool bMethod = lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION &&
                    strncmp(lua_tostring(L, -2), "__", 2) != 0;
                if (bMethod) {
                    // Turns key, value into key, key, value so rawset consumes one key copy and
                    // the value, leaving the key for lua_next.
                    lua_pushvalue(L, -2);
                    lua_insert(L, -2);
                    lua_rawset(L, iMetatable);
                } else {
                    lua_pop(L, 1);
                }
            }
            // The parent's properties are copied before the class's own are set in DefineClass, so
            // a redefined name overrides the inherited one.
            lua_rawgetp(L, iParent, &g_PropertiesKey);
            int iParentProperties = lua_gettop(L);
            lua_pushnil(L);
            while (lua_next(L, iParentProperties)) {
                lua_pushvalue(L, -2);
                lua_insert(L, -2);
                lua_rawset(L, iProperties);
            }
            lua_pop(L, 1);
        }

        static CLuaClass* DefineClass(lua_State* L, CLuaScripting* pVM, ReflectedClass* pClass)
        {
            // Memoised per VM through m_UserData, so each class is built once and repeated or
            // recursive calls return the same data.
            if (void* pExisting = pClass->m_UserData.GetUserData(pVM->GetKey()))
                return static_cast<CLuaClass*>(pExisting);
            // Parents are defined first, recursively, so the parent's m_iMetatableRef exists
            // before it is read below.
            CLuaClass* pParent = pClass->GetParent() ? DefineClass(L, pVM, pClass->GetParent()) : nullptr;
            luaL_checkstack(L, 10, nullptr);
            int iTop = lua_gettop(L);

            auto* pData = new CLuaClass();
            pData->m_pClass = pClass;
            snprintf(pData->m_szName, sizeof(pData->m_szName), "%s", pClass->GetName());
            // On failure the data is freed before raising, since nothing else owns it yet.
            if (!pClass->m_UserData.AddUserData(pVM->GetKey(), DestroyClassData, pData)) {
                delete pData;
                luaL_error(L, "Unable to attach the Lua data of class %s", pClass->GetName());
            }

            lua_newtable(L);
            int iMetatable = lua_gettop(L);
            lua_newtable(L);
            int iProperties = lua_gettop(L);
            if (pParent) {
                lua_rawgeti(L, LUA_REGISTRYINDEX, pParent->m_iMetatableRef);
                // The parent metatable sits just above the properties table; InheritFrom leaves it
                // there, and the next setfield pops it into _base.
                InheritFrom(L, iMetatable, iProperties, iProperties + 1);
                lua_setfield(L, iMetatable, "_base");
            }
            lua_pushstring(L, pData->m_szName);
            lua_setfield(L, iMetatable, "__name");
            SetObjectMetamethods(L, iMetatable, iProperties, pData);
            // __tostring comes from the nearest class in the chain that has a ToString function.
            for (ReflectedClass* p = pClass; p; p = p->GetParent()) {
                if (!p->m_ToString.IsEmpty()) {
                    lua_pushlightuserdata(L, &p->m_ToString);
                    SetClosure(L, iMetatable, "__tostring", ObjectToString, 1);
                    break;
                }
            }
            // Only this class's own properties are added here; inherited ones were already copied
            // from the parent, and own names replace them.
            for (const auto& pProperty : pClass->m_Properties) {
                lua_pushlightuserdata(L, pProperty.get());
                lua_setfield(L, iProperties, pProperty->GetName());
            }
            // Own methods are set after inheriting, so they override same-named parent methods and
            // bind this class's data for the self check.
            for (const auto& pFunction : pClass->m_Functions) {
                lua_pushlightuserdata(L, pFunction.get());
                lua_pushlightuserdata(L, pData);
                SetClosure(L, iMetatable, pFunction->GetName(), MethodNative, 2);
            }
            // The class table is the metatable; calling it constructs.
            lua_newtable(L);
            int iClassMeta = lua_gettop(L);
            // __call is set only when this class itself has a constructor; a parent's constructor
            // is not inherited.
            if (!pClass->m_Constructor.IsEmpty()) {
                lua_pushlightuserdata(L, &pClass->m_Constructor);
                SetClosure(L, iClassMeta, "__call", ObjectConstruct, 1);
            }
            // Pops the class meta-metatable; the registry reference below keeps a copy of the
            // class table and the original is removed by settop.
            lua_setmetatable(L, iMetatable);
            lua_pushvalue(L, iMetatable);
            pData->m_iMetatableRef = luaL_ref(L, LUA_REGISTRYINDEX);
            lua_settop(L, iTop);
            return pData;
        }

        // Classes must be defined before ProjectNamespace, since PushClassTable pushes nil for
        // classes without Lua data in this VM.
        void DefineNamespaceClasses(lua_State* L, CLuaScripting* pVM, ReflectedNamespace* pNamespace)
        {
            for (const auto& pClass : pNamespace->m_Classes)
                DefineClass(L, pVM, pClass.get());
            for (const auto& pChild : pNamespace->m_Namespaces)
                DefineNamespaceClasses(L, pVM, pChild.get());
        }

        void PushClassTable(lua_State* L, CLuaScripting* pVM, ReflectedClass* pClass)
        {
            void* pData = pClass->m_UserData.GetUserData(pVM->GetKey());
            if (pData)
                lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<CLuaClass*>(pData)->m_iMetatableRef);
            else
                lua_pushnil(L);
        }

        // Namespace tables. upvalues: the ReflectedNamespace, whether it is an environment.
        static int NamespaceIndex(lua_State* L)
        {
            auto* pNamespace = static_cast<ReflectedNamespace*>(lua_touserdata(L, lua_upvalueindex(1)));
            // Namespace properties are found by name through the namespace; any other key gets a
            // raw lookup on the table itself.
            ReflectedProperty* pProperty =
                lua_type(L, 2) == LUA_TSTRING ? pNamespace->FindProperty(lua_tostring(L, 2)) : nullptr;
            if (!pProperty) {
                lua_settop(L, 2);
                lua_rawget(L, 1);
                return 1;
            }
            int iResults = InvokeNative(L, pProperty->m_Getter, pProperty->m_pUser, lua_gettop(L) + 1, nullptr);
            if (iResults < 0)
                return RaiseNativeError(L);
            if (iResults == 0)
                lua_pushnil(L);
            return 1;
        }

        static int NamespaceNewIndex(lua_State* L)
        {
            auto* pNamespace = static_cast<ReflectedNamespace*>(lua_touserdata(L, lua_upvalueindex(1)));
            ReflectedProperty* pProperty =
                lua_type(L, 2) == LUA_TSTRING ? pNamespace->FindProperty(lua_tostring(L, 2)) : nullptr;
            // Only an environment table takes new keys, stored raw; a non-environment namespace
            // raises on any unknown key.
            if (!pProperty) {
                // A new global of the resource; other namespaces are closed.
                if (!lua_toboolean(L, lua_upvalueindex(2)))
                    return luaL_error(L, "property '%s' not found", KeyText(L, 2));
                lua_settop(L, 3);
                lua_rawset(L, 1);
                return 0;
            }
            if (pProperty->IsReadOnly())
                return luaL_error(L, "property '%s' readonly", KeyText(L, 2));
            lua_settop(L, 3);
            if (InvokeNative(L, pProperty->m_Setter, pProperty->m_pUser, 3, nullptr) < 0)
                return RaiseNativeError(L);
            return 0;
        }

        void ProjectNamespace(lua_State* L, int iTable, ReflectedNamespace* pNamespace, bool bEnvironment)
        {
            luaL_checkstack(L, 6, nullptr);
            // Made absolute because the pushes below would shift a relative index.
            iTable = lua_absindex(L, iTable);
            CLuaScripting* pVM = CLuaScripting::FromState(L);
            for (const auto& pFunction : pNamespace->m_Functions) {
                lua_pushlightuserdata(L, pFunction.get());
                SetClosure(L, iTable, pFunction->GetName(), StaticNative, 1);
            }
            for (const auto& pClass : pNamespace->m_Classes) {
                PushClassTable(L, pVM, pClass.get());
                lua_setfield(L, iTable, pClass->GetName());
            }
            for (const auto& pChild : pNamespace->m_Namespaces) {
                lua_newtable(L);
                // Child namespaces are never environments, so they reject unknown keys. Each child
                // fills the fresh table on top of the stack.
                ProjectNamespace(L, -1, pChild.get(), false);
                // An alias names the same table: a copy is stored under the alias, and the
                // original is then stored under the child's name.
                if (const char* szAlias = pChild->GetAlias()) {
                    lua_pushvalue(L, -1);
                    lua_setfield(L, iTable, szAlias);
                }
                lua_setfield(L, iTable, pChild->GetName());
            }
            // Fields are set before this metatable is attached, so on a table with no metatable
            // yet the setfield calls above do not go through NamespaceNewIndex. Both metamethods
            // get the namespace and the environment flag as upvalues.
            lua_createtable(L, 0, 2);
            int iMetatable = lua_gettop(L);
            lua_pushlightuserdata(L, pNamespace);
            lua_pushboolean(L, bEnvironment);
            SetClosure(L, iMetatable, "__index", NamespaceIndex, 2);
            lua_pushlightuserdata(L, pNamespace);
            lua_pushboolean(L, bEnvironment);
            SetClosure(L, iMetatable, "__newindex", NamespaceNewIndex, 2);
            lua_setmetatable(L, iTable);
        }
    }
}
