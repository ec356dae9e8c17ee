// Resource globals: creation (standard classes, console, constants, the registry, the
// prelude), evaluation of script files, and JavaScript functions called from native code.
#include "JSInternal.h"

#include <Engine/DefineHandlers.h>
#include <Engine/TextReader.h>

#include <cstring>

namespace Torvane3D
{
    // Class of every resource global: the standard global flags and default global hooks, with no
    // finalizer or other class hooks of its own.
    static const JSClass s_GlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

    // Runs in every environment, in strict mode, under the name "builtin".
    static const char s_szPrelude[] = R"js(
(function (global) {
    "use strict";
    function step(generator) {
        const next = generator.next();
        if (!next.done)
            setTimeout(step, next.value, generator);
    }
    global.thread = {
        create(generatorFunction) {
            step(generatorFunction());
        },
        wait(ms) {
            return [ms];
        },
    };
})(global);
)js";

    // --- Globals of every environment -------------------------------------------------------

    static bool FunctionCollectGarbage(JSContext* pContext, unsigned argc, JS::Value* vp)
    {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        // Runs a collection through the owning scripting object and gives the script undefined.
        GetJSScripting(pContext)->CollectGarbage();
        args.rval().setUndefined();
        return true;
    }

    // Logs argument `index` converted to a string.
    static bool LogArgument(JSContext* pContext, const JS::CallArgs& args, unsigned index, eLogType level)
    {
        // A missing argument reads as undefined, so console.log() logs "undefined". ToString can
        // run a script toString method and fail; it then returns null with an exception pending,
        // and returning false passes that exception back to the caller.
        JS::RootedString string(pContext, JS::ToString(pContext, args.get(index)));
        std::string strText;
        if (!string || !GetUTF8(pContext, string, strText))
            return false;
        // The script text goes in as a "%s" argument so that a '%' in it is not read as a format
        // directive.
        LogMessage(level, "%s", EscapeControlCharacters(strText).c_str());
        args.rval().setUndefined();
        return true;
    }

    // One native for each log level, fixed at compile time. Only the first argument is logged and
    // any others are ignored, so console.log("a", "b") logs just "a".
    template <eLogType LEVEL>
    static bool FunctionConsoleLog(JSContext* pContext, unsigned argc, JS::Value* vp)
    {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        return LogArgument(pContext, args, 0, LEVEL);
    }

    // A truthy first argument logs nothing. Otherwise the second argument is logged at error
    // level, so console.assert(false) logs "undefined".
    static bool FunctionConsoleAssert(JSContext* pContext, unsigned argc, JS::Value* vp)
    {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        args.rval().setUndefined();
        if (JS::ToBoolean(args.get(0)))
            return true;
        return LogArgument(pContext, args, 1, LOG_ERROR);
    }

    // The middle number of each entry becomes the function's length property.
    static const JSFunctionSpec s_rgConsoleFunctions[] = {
        JS_FN("assert", FunctionConsoleAssert, 2, 0),
        JS_FN("log", FunctionConsoleLog<LOG_INFO>, 1, 0),
        JS_FN("info", FunctionConsoleLog<LOG_INFO>, 1, 0),
        JS_FN("warn", FunctionConsoleLog<LOG_WARN>, 1, 0),
        JS_FN("error", FunctionConsoleLog<LOG_ERROR>, 1, 0),
        JS_FS_END,
    };

    // Copies each integer define onto the global as a read-only, enumerable property. With no
    // define handlers there are no constants, and that still counts as success.
    static bool DefineConstants(CJSScripting* pScripting, JSContext* pContext, JS::HandleObject global)
    {
        CDefineHandlers* pDefines = pScripting->m_pScripting->m_pDefineHandlers;
        if (!pDefines)
            return true;
        JS::RootedValue value(pContext);
        for (const IntDefine& define : *pDefines) {
            // Unsigned values go through setNumber because values above INT32_MAX do not fit in an
            // int32; 0xFFFFFFFF becomes the double 4294967295.
            if (define.m_bUnsigned)
                value.setNumber(define.GetUnsigned());
            else
                value.setInt32(define.GetSigned());
            if (!JS_DefineProperty(pContext, global, define.m_strName.c_str(), value, JSPROP_READONLY | JSPROP_ENUMERATE))
                return false;
        }
        return true;
    }

    // Builds the global in a fixed order: a non-enumerable "global" self-reference that the
    // prelude relies on, the standard classes, Reflect.parse, collectGarbage, console, the
    // constants, and then the registry namespace. The first step that fails stops the rest and
    // returns false.
    static bool PopulateGlobal(CJSScripting* pScripting, JSContext* pContext, JS::HandleObject global)
    {
        JS::RootedValue globalValue(pContext, JS::ObjectValue(*global));
        if (!JS_DefineProperty(pContext, global, "global", globalValue, 0) || !JS::InitRealmStandardClasses(pContext) ||
            !JS_InitReflectParse(pContext, global))
            return false;
        if (!JS_DefineFunction(pContext, global, "collectGarbage", FunctionCollectGarbage, 0, 0))
            return false;
        JS::RootedObject console(pContext, JS_DefineObject(pContext, global, "console", nullptr, 0));
        if (!console || !JS_DefineFunctions(pContext, console, s_rgConsoleFunctions))
            return false;
        return DefineConstants(pScripting, pContext, global) &&
            DefineNamespace(pScripting, pContext, &pScripting->m_pScripting->m_Global, global);
    }

    // Starts the engine on first use. The new global's realm then points back at the environment,
    // the global is filled in, and the prelude runs. Returns null on any failure, after the
    // environment is destroyed.
    CScriptEnvironment* CJSScripting::CreateEnvironment(const char* szName)
    {
        if (!m_pContext && !StartEngine())
            return nullptr;
        JSContext* pContext = m_pContext;
        auto* pEnvironment = new CJSScriptEnvironment(this, szName ? szName : "");
        JS::RealmOptions options;
        // One compartment for every global: wrappers and values pass between resources as they are.
        options.creationOptions().setExistingCompartment(m_pState->m_ScratchGlobal);
        JS::RootedObject global(pContext,
            JS_NewGlobalObject(pContext, &s_GlobalClass, nullptr, JS::DontFireOnNewGlobalHook, options));
        if (!global) {
            ReportPendingException(pContext);
            pEnvironment->Destroy();
            return nullptr;
        }
        // The global is held by a persistent root, so it outlives this stack frame.
        pEnvironment->SetGlobal(pContext, global);
        // The realm holds a reference until the collector destroys it.
        JS::SetRealmPrivate(JS::GetObjectRealmOrNull(global), pEnvironment);
        // This failure path calls Destroy before the realm takes its reference; later failure
        // paths call Destroy after it.
        pEnvironment->AddRef();

        bool bOk;
        {
            JSAutoRealm realm(pContext, global);
            // Failures while the global is being built are reported through this entry under the
            // name "builtin".
            CJSEntry entry(this, pEnvironment, "builtin");
            bOk = PopulateGlobal(this, pContext, global);
            if (bOk) {
                JS_FireOnNewGlobalObject(pContext, global);
                JS::CompileOptions compile(pContext);
                compile.setFileAndLine("builtin", 1).setForceStrictMode();
                JS::SourceText<mozilla::Utf8Unit> source;
                JS::RootedValue result(pContext);
                // sizeof minus one drops the terminating NUL. Borrowed ownership is possible
                // because the static array outlives the evaluation.
                bOk = source.init(pContext, s_szPrelude, sizeof(s_szPrelude) - 1, JS::SourceOwnership::Borrowed) &&
                    JS::Evaluate(pContext, compile, source, &result);
            }
            // The failure is reported while the realm and entry are still in scope, before they
            // are destroyed.
            if (!bOk)
                entry.ReportFailure();
        }
        if (!bOk) {
            pEnvironment->Destroy();
            return nullptr;
        }
        return pEnvironment;
    }

    // --- CJSScriptEnvironment ---------------------------------------------------------------

    CJSScriptEnvironment::CJSScriptEnvironment(CJSScripting* pScripting, const char* szName)
        : m_pScripting(pScripting), m_strName(szName)
    {
        // The environment registers itself with the shared state here. The destructor unregisters
        // it only if Orphan has not cleared m_pScripting.
        pScripting->GetState()->m_Environments.insert(this);
    }

    CJSScriptEnvironment::~CJSScriptEnvironment()
    {
        ReleaseGlobal();
        if (m_pScripting)
            m_pScripting->GetState()->m_Environments.erase(this);
    }

    JSObject* CJSScriptEnvironment::GetGlobal() const
    {
        // Returns null before SetGlobal is called and after ReleaseGlobal, because reset leaves
        // the root allocated but uninitialized.
        return m_pGlobal && m_pGlobal->initialized() ? m_pGlobal->get() : nullptr;
    }

    void CJSScriptEnvironment::SetGlobal(JSContext* pContext, JSObject* pGlobal)
    {
        // Replacing the pointer destroys the old root, which unroots any earlier global.
        m_pGlobal = std::make_unique<JS::PersistentRootedObject>(pContext, pGlobal);
    }

    void CJSScriptEnvironment::ReleaseGlobal()
    {
        if (m_pGlobal)
            m_pGlobal->reset();
    }

    void CJSScriptEnvironment::Orphan()
    {
        ReleaseGlobal();
        // Once the scripting pointer is cleared, DoText refuses to run and the destructor skips
        // the state set.
        m_pScripting = nullptr;
    }

    void CJSScriptEnvironment::Destroy()
    {
        // Destroy can be called more than once; later calls do nothing, so Release runs only once.
        if (m_bDestroyed)
            return;
        m_bDestroyed = true;
        ReleaseGlobal();
        // Natives called later (functions kept by others) no longer see the resource.
        m_pResource = nullptr;
        Release();
    }

    bool CJSScriptEnvironment::DoFile(Stream* pStream, const char* szName)
    {
        // The whole stream is read as text. An unreadable stream is logged and reported as failure
        // without touching the engine.
        auto pReader = MakeStrong<CTextReader>(pStream);
        const std::string* pText = pReader->GetText();
        if (!pText) {
            LogMessage(LOG_ERROR, "Unable to read the script %s", EscapeControlCharacters(szName ? szName : "").c_str());
            return false;
        }
        // The reader owns the text, so the borrowed source stays valid through DoText. A null
        // result pointer discards the completion value.
        return DoText(pText->data(), pText->size(), szName, nullptr);
    }

    bool CJSScriptEnvironment::DoText(const char* szText, size_t length, const char* szName, CArgumentArray* pResult)
    {
        JSObject* pGlobal = GetGlobal();
        // Nothing runs for a destroyed, orphaned or global-less environment.
        if (!pGlobal || m_bDestroyed || !m_pScripting)
            return false;
        JSContext* pContext = m_pScripting->GetContext();
        // GetGlobal returns a raw pointer, so the global is rooted before the realm is entered and
        // before anything that might collect.
        JS::RootedObject global(pContext, pGlobal);
        JSAutoRealm realm(pContext, global);
        CJSEntry entry(m_pScripting, this, szName);
        JS::CompileOptions compile(pContext);
        compile.setFileAndLine(szName ? szName : "", 1);
        JS::SourceText<mozilla::Utf8Unit> source;
        JS::RootedValue result(pContext);
        if (!source.init(pContext, szText, length, JS::SourceOwnership::Borrowed) ||
            !JS::Evaluate(pContext, compile, source, &result)) {
            entry.ReportFailure();
            return false;
        }
        // When asked for, the script's completion value is converted into pResult. A failed
        // conversion is reported like a script error.
        if (pResult && !AddJSValue(m_pScripting, pContext, pResult, this, result)) {
            entry.ReportFailure();
            return false;
        }
        return true;
    }

    // --- CJSFunction --------------------------------------------------------------------------

    CJSFunction::CJSFunction(CJSScripting* pScripting, CJSScriptEnvironment* pEnvironment, JSObject* pFunction)
        : m_pScripting(pScripting), m_pEnvironment(pEnvironment), m_Function(pScripting->GetContext(), pFunction)
    {
        // Registration as a root owner lets the shared state call ReleaseRoots. The destructor
        // unregisters only if m_pScripting is still set.
        SetReflectedClass(pScripting->m_pScripting->m_pFunctionClass);
        pScripting->GetState()->m_RootOwners.insert(this);
    }

    CJSFunction::~CJSFunction()
    {
        if (m_pScripting)
            m_pScripting->GetState()->m_RootOwners.erase(this);
    }

    void CJSFunction::ReleaseRoots()
    {
        m_Function.reset();
        // After this, Call fails with the shut-down error instead of touching the engine.
        m_pScripting = nullptr;
    }

    bool CJSFunction::Call(const CArgumentArray* pArguments, CReturnValue* pReturn)
    {
        if (!m_pScripting || !m_Function.initialized()) {
            SetError("The JavaScript engine has shut down");
            return false;
        }
        // A function kept by native code after its resource stopped is refused rather than run in
        // a dead global.
        if (m_pEnvironment && m_pEnvironment->IsDestroyed()) {
            SetError("The function's resource has stopped");
            return false;
        }
        CJSScripting* pScripting = m_pScripting;
        JSContext* pContext = pScripting->GetContext();
        // Whatever the call frees, this function and its environment outlive it.
        Strong<CJSFunction> pHold(this);
        JS::RootedObject function(pContext, m_Function);
        JSObject* pGlobal = m_pEnvironment ? m_pEnvironment->GetGlobal() : nullptr;
        // The call enters the environment's realm, or the function's own realm when there is no
        // environment or its global has been released.
        JS::RootedObject target(pContext, pGlobal ? pGlobal : function.get());
        JSAutoRealm realm(pContext, target);

        JS::RootedValueVector argv(pContext);
        size_t count = pArguments ? pArguments->GetCount() : 0;
        // resize fails only when memory runs out.
        if (!argv.resize(count)) {
            SetError("Out of memory.");
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            if (!GetJSValue(pScripting, pContext, pArguments->Get(i), argv[i], false)) {
                ReportPendingException(pContext);
                SetError("Unable to pass the arguments");
                return false;
            }
        }
        // The entry is named after the function's id, for example "update", or "function" when the
        // function is anonymous. strName is declared before the entry so that the name outlives
        // it.
        const char* szName = "function";
        std::string strName;
        if (JSString* pId = JS_GetFunctionId(JS_GetObjectFunction(function))) {
            JS::RootedString id(pContext, pId);
            if (GetUTF8(pContext, id, strName) && !strName.empty())
                szName = strName.c_str();
        }
        CJSEntry entry(pScripting, m_pEnvironment, szName);
        JS::RootedValue functionValue(pContext, JS::ObjectValue(*function));
        JS::RootedValue result(pContext);
        // The function is called with null as its this value and the converted arguments.
        if (!JS::Call(pContext, JS::NullHandleValue, functionValue, argv, &result)) {
            entry.ReportFailure();
            return false;
        }
        // A failure to convert the return value is reported through the same entry as a thrown
        // exception.
        if (pReturn && !AddJSValue(pScripting, pContext, pReturn, m_pEnvironment, result)) {
            entry.ReportFailure();
            return false;
        }
        return true;
    }
}
