// Private to the JavaScript binding. SpiderMonkey's config header refuses a DEBUG define:
// never define it in files that include this one.
#pragma once

#include <JSScripting/JSScripting.h>

#include <Engine/Context.h>
#include <Engine/NativeState.h>

#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCVector.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryFunctions.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <js/Warnings.h>
#include <js/Wrapper.h>

#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Torvane3D
{
    class CJSScriptingClass;
    class CJSEntry;

    // Holders of persistent roots that may outlive the context (values held by natives,
    // function objects): they let go when the engine goes away.
    class CJSRootOwner
    {
    public:
        virtual void ReleaseRoots() = 0;

    protected:
        ~CJSRootOwner() = default;
    };

    // A JSClass that knows its record.
    struct CJSClassDescription : JSClass
    {
        CJSClassDescription() : JSClass{} {}
        CJSScriptingClass* m_pOwner = nullptr;
    };

    // The JavaScript binding data of one native object (or of a prototype, without object).
    class CJSReferenceable : public IUserData
    {
    public:
        CJSReferenceable(CJSScripting* pScripting, CJSScriptingClass* pClass, CBaseObject* pObject);
        ~CJSReferenceable() override;

        // The native count reached zero: drop the strong root; park while the wrapper lives.
        bool Destruct() override;
        // Makes pWrapper this object's wrapper, rooted strongly.
        void Bind(JSContext* pContext, JSObject* pWrapper, bool bSealed);
        // The engine is going away.
        void Orphan();

        CJSScripting* m_pScripting;
        CJSScriptingClass* m_pClass;
        CBaseObject* m_pObject;
        JS::PersistentRootedObject m_Strong;
        JSObject* m_pWrapper = nullptr; // weak: updated after every collection
        bool m_bSealed = true;
    };

    // One native entry as a function object sees it.
    struct CJSNative
    {
        const ScriptFunction* m_pFunction;
        void* m_pUser;
        ReflectedClass* m_pClass; // the class of a method or accessor; null for a static one
    };

    // One registered class.
    class CJSScriptingClass
    {
    public:
        CJSScriptingClass(CJSScripting* pScripting, ReflectedClass* pClass, const char* szName);
        ~CJSScriptingClass();

        const CJSNative* AddNative(const ScriptFunction* pFunction, void* pUser);
        bool HasConstructor() const { return m_pReflectedClass && !m_pReflectedClass->m_Constructor.IsEmpty(); }
        const char* GetName() const { return m_szName; }
        // Drops the prototype and constructor roots.
        void ReleaseRoots();

        CJSScripting* m_pScripting;
        ReflectedClass* m_pReflectedClass; // null for the root class "Referenceable"
        char m_szName[64];
        CJSClassDescription m_Class;
        CJSReferenceable* m_pPrototype = nullptr;
        JS::PersistentRootedObject m_Constructor;
        bool m_bInheritable = true;
        // JavaScript objects of this class not yet finalised: the record lives while any do.
        size_t m_ObjectCount = 0;
        std::deque<CJSNative> m_Natives;
    };

    // Promise jobs, run after the current top-level script.
    class CJSJobQueue : public JS::JobQueue
    {
    public:
        explicit CJSJobQueue(JSContext* pContext) : m_Jobs(pContext) {}

        JSObject* getIncumbentGlobal(JSContext* pContext) override;
        bool enqueuePromiseJob(JSContext* pContext, JS::HandleObject promise, JS::HandleObject job,
            JS::HandleObject allocationSite, JS::HandleObject incumbentGlobal) override;
        void runJobs(JSContext* pContext) override;
        bool empty() const override { return m_Jobs.empty(); }
        js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* pContext) override;

        // Runs jobs until none is left (or the watchdog stopped the script).
        void Drain(CJSScripting* pScripting, JSContext* pContext);

        JS::PersistentRooted<JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>> m_Jobs;
        bool m_bDraining = false;

    private:
        class CSavedJobs;
    };

    struct CJSEngineState
    {
        CJSEngineState(JSContext* pContext, CScripting* pScripting)
            : m_ScratchGlobal(pContext), m_JobQueue(pContext), m_Rejections(pContext), m_Frames(pScripting)
        {
        }

        JS::PersistentRootedObject m_ScratchGlobal;
        CJSJobQueue m_JobQueue;
        // Rejected promises without handler, reported after the jobs of a top-level entry.
        JS::PersistentRooted<JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>> m_Rejections;
        CJSScriptingClass* m_pReferenceable = nullptr;
        std::vector<CJSScriptingClass*> m_Classes;
        std::vector<CJSScriptingClass*> m_ClassesToFree;
        std::unordered_set<CJSReferenceable*> m_Referenceables;
        std::unordered_set<CJSRootOwner*> m_RootOwners;
        std::unordered_set<CJSScriptEnvironment*> m_Environments;
        // Records of namespace functions and properties, shared by every environment.
        std::unordered_map<const ScriptFunction*, CJSNative> m_StaticNatives;
        CJSEntry* m_pTop = nullptr;
        // Frames of native calls, reused so that plain arguments and results allocate nothing.
        CNativeFramePool m_Frames;
    };

    // One entry into JavaScript: pushes the environment as current for natives; the
    // outermost entry also runs the promise jobs and reports unhandled rejections when it ends.
    class CJSEntry
    {
    public:
        CJSEntry(CJSScripting* pScripting, CJSScriptEnvironment* pEnvironment, const char* szFunction);
        ~CJSEntry();
        CJSEntry(const CJSEntry&) = delete;
        CJSEntry& operator=(const CJSEntry&) = delete;

        bool IsOutermost() const { return m_pPrevious == nullptr; }
        // Reports why the call made in this entry failed (the pending exception, or the
        // watchdog's stop) and sets the last error to it.
        void ReportFailure();

        CJSScriptEnvironment* m_pEnvironment;
        CJSEntry* m_pPrevious;

    private:
        CJSScripting* m_pScripting;
        std::string m_strResource;
        std::string m_strFunction;
        // Times the outermost entry into JavaScript.
        std::optional<CScriptWatchdog::CScope> m_Watchdog;
    };

    // A JavaScript function as a callable of the registry.
    class CJSFunction : public CFunction, public CJSRootOwner
    {
    public:
        CJSFunction(CJSScripting* pScripting, CJSScriptEnvironment* pEnvironment, JSObject* pFunction);
        ~CJSFunction() override;

        bool Call(const CArgumentArray* pArguments, CReturnValue* pReturn) override;
        void ReleaseRoots() override;
        JSObject* GetFunctionObject() const { return m_Function.initialized() ? m_Function.get() : nullptr; }
        CJSScripting* GetScripting() const { return m_pScripting; }

    private:
        CJSScripting* m_pScripting;
        Strong<CJSScriptEnvironment> m_pEnvironment;
        JS::PersistentRootedObject m_Function;
    };

    // Code 14: a JavaScript value that stays in this engine.
    class CJSValueArgument : public CArgumentJSValue, public CJSRootOwner
    {
    public:
        CJSValueArgument(CJSScripting* pScripting, JSContext* pContext, JS::HandleValue value);
        ~CJSValueArgument() override;

        CArgument* Clone() const override;
        void ReleaseRoots() override;
        // False once the engine went away.
        bool GetValue(CJSScripting* pScripting, JS::MutableHandleValue value) const;

    private:
        CJSScripting* m_pScripting;
        JS::PersistentRootedValue m_Value;
    };

    // The engine behind a context.
    inline CJSScripting* GetJSScripting(JSContext* pContext)
    {
        return static_cast<CJSScripting*>(JS_GetContextPrivate(pContext));
    }

    // --- Conversions (JSValues.cpp) -------------------------------------------------------
    // Appends the value; false with an exception pending when it cannot be converted.
    bool AddJSValue(CJSScripting* pScripting, JSContext* pContext, CArgumentArray* pList,
        CJSScriptEnvironment* pEnvironment, JS::HandleValue value, int iDepth = 1);
    // The value in the current realm. Arguments into script (bReturn false) give undefined
    // where return values give null. False only with an exception pending.
    bool GetJSValue(CJSScripting* pScripting, JSContext* pContext, const CArgument* pArgument,
        JS::MutableHandleValue value, bool bReturn, int iDepth = 1);
    // Strings with their byte length, both ways.
    JSString* NewJSString(JSContext* pContext, const char* szText, size_t length);
    bool GetUTF8(JSContext* pContext, JS::HandleString string, std::string& strOut);

    // --- Classes and objects (JSClasses.cpp) ----------------------------------------------
    // The one wrapper of a native object (made on first use); null value for an object without
    // a projected class. False only with an exception pending.
    bool WrapObject(CJSScripting* pScripting, JSContext* pContext, CBaseObject* pObject, JS::MutableHandleValue value);
    // The binding data behind an object of a registered class, or null for any other object.
    CJSReferenceable* GetReferenceable(JSObject* pObject);
    bool IsRegisteredClassObject(JSObject* pObject);
    // The record of the root class, created on the scratch global.
    bool DefineRootClass(CJSScripting* pScripting, JSContext* pContext);
    // Defines a registered class (its parents first); true when it already is.
    bool DefineClass(CJSScripting* pScripting, JSContext* pContext, ReflectedClass* pClass);
    // Projects a namespace onto an object of the current realm.
    bool DefineNamespace(CJSScripting* pScripting, JSContext* pContext, ReflectedNamespace* pNamespace,
        JS::HandleObject object);
    // A function object calling a registered native (static, or a method taking 'this').
    JSObject* NewNativeFunction(JSContext* pContext, const char* szName, const CJSNative* pNative, unsigned nargs,
        bool bMethod);
    // A function object that calls a CFunction of any engine, holding a count on it.
    JSObject* NewForeignFunction(CJSScripting* pScripting, JSContext* pContext, CFunction* pFunction);
    // The CFunction behind such a function object, or null.
    CFunction* GetForeignFunction(JSObject* pObject);
    void DestroyClassData(void** ppData);

    // --- Errors (JSScripting.cpp) ---------------------------------------------------------
    // Takes the pending exception and logs it with its place; returns its text (empty when
    // none was pending).
    std::string ReportPendingException(JSContext* pContext, const char* szPrefix = nullptr);
    // Raises a script error whose message is the text, created in the caller's realm.
    bool RaiseError(CJSScripting* pScripting, JSContext* pContext, const char* szText);
    // The message of a script stopped by the runaway-script watchdog.
    std::string GetTimeoutMessage(const char* szResource, const char* szFunction);
}
