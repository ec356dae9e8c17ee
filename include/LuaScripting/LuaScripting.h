// The Lua 5.3 binding: one Lua state for the server, one sandboxed environment table per
// resource (the _ENV of its scripts), and the projection of the reflection registry.
#pragma once

#include <Engine/Function.h>
#include <Engine/NativeState.h>
#include <Engine/Scripting.h>
#include <Scripting/ScriptWatchdog.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

struct lua_State;

namespace Torvane3D
{
    class CLuaScriptEnvironment;

    // The state as seen by everything that may outlive the binding (references held by
    // values and functions); emptied when the state closes.
    class CLuaStateLink : public CRefCounted
    {
    public:
        lua_State* m_pState = nullptr;
    };

    // A strong registry reference to one Lua value.
    class CLuaStrongReference
    {
    public:
        CLuaStrongReference() = default;
        // References the value at the index of L, the state or one of its coroutines (the
        // stack is left as it was).
        CLuaStrongReference(CLuaStateLink* pLink, lua_State* L, int iIndex);
        CLuaStrongReference(const CLuaStrongReference&) = delete;
        CLuaStrongReference& operator=(const CLuaStrongReference&) = delete;
        ~CLuaStrongReference();

        // Pushes the value; false (nothing pushed) once the state is gone.
        bool Push(lua_State* L) const;
        lua_State* GetState() const { return m_pLink ? m_pLink->m_pState : nullptr; }
        CLuaStateLink* GetLink() const { return m_pLink; }

    private:
        Strong<CLuaStateLink> m_pLink;
        int m_iRef = -1;
    };

    class CLuaScripting : public CScriptingVM, public IScriptInterrupt
    {
    public:
        // Creates the state with the shared libraries; the registry is projected later by
        // DefineClasses. Every entry into Lua runs protected: a Lua error never ends the process.
        explicit CLuaScripting(CScripting* pScripting);
        ~CLuaScripting() override;

        bool DefineClasses() override;
        void CollectGarbage() override;
        // The new environment (count 1, given to the caller); Destroy gives that count back.
        CScriptEnvironment* CreateEnvironment(const char* szName) override;
        void RequestInterrupt() override;

        lua_State* GetState() const { return m_pState; }
        // The coroutine that runs now, else the state: where native code calls back into Lua.
        lua_State* GetRunningState() const { return m_RunningThreads.empty() ? m_pState : m_RunningThreads.back(); }
        CLuaStateLink* GetLink() const { return m_pLink; }
        uint32_t GetKey() const { return m_uiKey; }
        // The environment whose code is running (natives take the calling resource from it).
        CLuaScriptEnvironment* GetCurrentEnvironment() const
        {
            return m_Executing.empty() ? nullptr : m_Executing.back();
        }
        void PushEnvironment(CLuaScriptEnvironment* pEnvironment);
        void PopEnvironment();

        static CLuaScripting* FromState(lua_State* L);

        // Runs fn(L, pContext) under lua_pcall; false with the error text in strError.
        bool Protected(int (*pfnCall)(lua_State*), void* pContext, std::string* pstrError = nullptr);

        // Frames of native calls, reused so that plain arguments and results allocate nothing.
        CNativeFramePool& GetFramePool() { return m_Frames; }
        // Lua sees only the small userdata of a native object; the collector is told about
        // the native memory behind it too, so that it keeps pace with objects made in loops.
        void AddNativeMemory(lua_State* L, size_t bytes);

        // Coroutines that are running now, innermost last: the watchdog hooks them too.
        void EnterThread(lua_State* pThread);
        void LeaveThread();

    private:
        Strong<CLuaStateLink> m_pLink;
        lua_State* m_pState = nullptr;
        uint32_t m_uiKey;
        bool m_bClassesDefined = false;
        std::vector<CLuaScriptEnvironment*> m_Executing;
        CNativeFramePool m_Frames;
        size_t m_NativeBytes = 0;
        std::mutex m_ThreadsMutex;
        std::vector<lua_State*> m_RunningThreads;
    };

    class CLuaScriptEnvironment : public CBaseObject, public CScriptEnvironment
    {
    public:
        CLuaScriptEnvironment(CLuaScripting* pVM, const char* szName);
        ~CLuaScriptEnvironment() override;

        // Tears the environment down and releases the count CreateEnvironment gave; its
        // functions held elsewhere fail from then on.
        void Destroy() override;
        bool DoFile(Stream* pStream, const char* szName) override;

        const char* GetName() const { return m_strName.c_str(); }
        bool IsDestroyed() const { return m_bDestroyed; }
        CLuaScripting* GetVM() const { return m_pVM; }
        // Pushes the environment table (nil once destroyed).
        void PushTable(lua_State* L) const;
        // Built under CLuaScripting::Protected by CreateEnvironment.
        bool Build();

    private:
        CLuaScripting* m_pVM;
        std::string m_strName;
        CLuaStrongReference* m_pTable = nullptr;
        bool m_bDestroyed = false;
    };

    // A Lua function held by native code (timers, events, other engines).
    class CLuaFunction : public CFunction
    {
    public:
        // The function at the index, run in the environment when called.
        CLuaFunction(CLuaScriptEnvironment* pEnvironment, lua_State* L, int iIndex);

        bool Call(const CArgumentArray* pArguments, CReturnValue* pReturn) override;
        const char* GetDescription() const { return m_strDescription.c_str(); }
        bool Push(lua_State* L) const { return m_Function.Push(L); }

    private:
        Strong<CLuaScriptEnvironment> m_pEnvironment;
        CLuaStrongReference m_Function;
        std::string m_strDescription; // "source:line", named by the watchdog
    };

    // Any other Lua value (threads, foreign userdata) held as a value.
    class CLuaValueReference : public CArgumentLuaRef
    {
    public:
        CLuaValueReference(CLuaStateLink* pLink, lua_State* L, int iIndex) : m_Reference(pLink, L, iIndex) {}

        CArgument* Clone() const override;
        bool Push(lua_State* L) const { return m_Reference.Push(L); }
        lua_State* GetState() const { return m_Reference.GetState(); }

    private:
        CLuaStrongReference m_Reference;
    };
}
