// The JavaScript binding (SpiderMonkey 102): one context for the server, one global per
// resource, the registry projected into every global. This header keeps SpiderMonkey's own
// headers out of the files that include it.
#pragma once

#include <Engine/Scripting.h>
#include <Scripting/ScriptWatchdog.h>

#include <atomic>
#include <memory>
#include <string>

struct JSContext;
class JSObject;
namespace JS
{
    template <typename T>
    class PersistentRooted;
}

namespace Torvane3D
{
    class CArgumentArray;
    class CJSScriptEnvironment;
    struct CJSEngineState;

    class CJSScripting : public CScriptingVM, public IScriptInterrupt
    {
    public:
        static constexpr const char* ENGINE_NAME = "SpiderMonkey";

        explicit CJSScripting(CScripting* pScripting);
        CJSScripting(const CJSScripting&) = delete;
        CJSScripting& operator=(const CJSScripting&) = delete;
        // Lets go of every root and destroys the context.
        ~CJSScripting() override;

        // Without a context this only records the request; the first environment defines them.
        bool DefineClasses() override;
        // A full collection, then frees the class records nothing uses any more.
        void CollectGarbage() override;
        // Starts the engine on first use. The caller tears the environment down with Destroy.
        CScriptEnvironment* CreateEnvironment(const char* szName) override;

        // Thread-safe: stops the running script at its next interrupt check with a script
        // error. The runaway-script watchdog calls this from its own thread.
        void RequestInterrupt() override;

        // Ends the engine for the process (JS_ShutDown) once no context is left. Also runs at
        // exit when the engine was started; calling it again does nothing.
        static void ShutDownEngine();
        // Live native-object bindings of the process (wrappers and prototypes).
        static size_t GetLiveReferenceableCount();

        uint32_t GetKey() const { return m_uiKey; }

        // For the binding's own files.
        JSContext* GetContext() const { return m_pContext; }
        CJSEngineState* GetState() const { return m_pState.get(); }
        // The environment whose code is running, or null.
        CJSScriptEnvironment* GetCurrentEnvironment() const;

        // Interrupt bookkeeping (main thread, except the requested flag).
        std::atomic<bool> m_bInterruptRequested{false};
        bool m_bTimedOut = false;

    private:
        bool StartEngine();
        bool DefineAllClasses();
        void DestroyEngine();

        uint32_t m_uiKey;
        JSContext* m_pContext = nullptr;
        std::atomic<JSContext*> m_pInterruptContext{nullptr};
        std::unique_ptr<CJSEngineState> m_pState;
        bool m_bClassesRequested = false;
    };

    // One resource's global object.
    class CJSScriptEnvironment : public CBaseObject, public CScriptEnvironment
    {
    public:
        CJSScriptEnvironment(CJSScripting* pScripting, const char* szName);
        ~CJSScriptEnvironment() override;

        // Clears the global's root and gives up the environment's own reference.
        void Destroy() override;
        bool DoFile(Stream* pStream, const char* szName) override;
        // Evaluates UTF-8 source in the global; with pResult, appends the completion value.
        bool DoText(const char* szText, size_t length, const char* szName, CArgumentArray* pResult = nullptr);

        CJSScripting* GetScripting() const { return m_pScripting; }
        const char* GetName() const { return m_strName.c_str(); }
        // Null once destroyed (or once the engine went away).
        JSObject* GetGlobal() const;
        bool IsDestroyed() const { return m_bDestroyed; }

        // For the binding's own files.
        void SetGlobal(JSContext* pContext, JSObject* pGlobal);
        void ReleaseGlobal();
        // The engine is going away: the environment no longer refers to it.
        void Orphan();

    private:
        CJSScripting* m_pScripting;
        std::string m_strName;
        std::unique_ptr<JS::PersistentRooted<JSObject*>> m_pGlobal;
        bool m_bDestroyed = false;
    };
}
