// The engine: context, callbacks (promise jobs, rejections, realm destruction, weak
// pointers, interrupts), error reports, entries into script and the engine's lifetime.
#include "JSInternal.h"

#include <cstdlib>
#include <mutex>

namespace Torvane3D
{
    // Passed to JS_NewContext in StartEngine as the context's heap limit; the nursery limit below
    // is applied with JS_SetGCParameter right after the context is made.
    static constexpr uint32_t HEAP_LIMIT_BYTES = 33554432;    // 32 MiB
    static constexpr uint32_t NURSERY_LIMIT_BYTES = 16777216; // 16 MiB

    // JS_Init once per process, JS_ShutDown once at the end, after the last context.
    static std::mutex g_EngineMutex;
    // Once g_bEngineEnded is set it never clears, so InitialiseEngineOnce refuses to start the
    // engine again for the rest of the process.
    static bool g_bEngineStarted = false;
    static bool g_bEngineEnded = false;
    // Live contexts, raised in StartEngine and lowered in DestroyEngine; ShutDownEngine does
    // nothing while it is above zero, so the exit handler skips shutdown if a context still
    // exists.
    static int g_iContextCount = 0;

    // True when the engine is running, starting it on the first call. A failed
    // JS_InitWithFailureDiagnostic is logged and leaves both flags clear, so a later call tries
    // again.
    static bool InitialiseEngineOnce()
    {
        std::lock_guard<std::mutex> lock(g_EngineMutex);
        if (g_bEngineEnded)
            return false;
        if (g_bEngineStarted)
            return true;
        if (const char* szFailure = JS_InitWithFailureDiagnostic()) {
            LogMessage(LOG_ERROR, "%s", szFailure);
            return false;
        }
        g_bEngineStarted = true;
        // Registered only once, on the first successful start, so shutdown is attempted at process
        // exit.
        atexit(CJSScripting::ShutDownEngine);
        return true;
    }

    // Ends the engine at most once. It is a no-op before a start, after an end, or while any
    // context is counted.
    void CJSScripting::ShutDownEngine()
    {
        std::lock_guard<std::mutex> lock(g_EngineMutex);
        if (!g_bEngineStarted || g_bEngineEnded || g_iContextCount > 0)
            return;
        JS_ShutDown();
        g_bEngineEnded = true;
    }

    // --- Errors ---------------------------------------------------------------------------

    static void LogPlace(const JSErrorReport* pReport)
    {
        if (pReport && pReport->filename) {
            LogMessage(LOG_ERROR, "File: %s Line: %u Column: %u", EscapeControlCharacters(pReport->filename).c_str(),
                pReport->lineno, pReport->column);
        }
    }

    // Builds a report from the value and an optional stack, letting the builder run script to turn
    // the value into text. It clears whatever exception that raised, logs the prefixed text and
    // then the place, and returns the prefixed text.
    static std::string ReportValue(JSContext* pContext, JS::HandleValue value, JS::HandleObject stack,
        const char* szPrefix)
    {
        JS::ExceptionStack exception(pContext, value, stack);
        JS::ErrorReportBuilder builder(pContext);
        std::string strText;
        if (builder.init(pContext, exception, JS::ErrorReportBuilder::WithSideEffects) && builder.toStringResult())
            strText = builder.toStringResult().c_str();
        else
            strText = "uncaught exception: unknown (can't convert to string)";
        // Converting the value can itself throw, and clearing here keeps that from reaching the
        // caller.
        JS_ClearPendingException(pContext);
        if (szPrefix)
            strText = szPrefix + strText;
        LogMessage(LOG_ERROR, "%s", EscapeControlCharacters(strText).c_str());
        LogPlace(builder.report());
        return strText;
    }

    // Returns empty both when nothing is pending and when the exception cannot be taken; in the
    // second case it is still cleared.
    std::string ReportPendingException(JSContext* pContext, const char* szPrefix)
    {
        if (!JS_IsExceptionPending(pContext))
            return {};
        JS::ExceptionStack exception(pContext);
        if (!JS::StealPendingExceptionStack(pContext, &exception)) {
            JS_ClearPendingException(pContext);
            return {};
        }
        JS::RootedObject stack(pContext, exception.stack());
        return ReportValue(pContext, exception.exception(), stack, szPrefix);
    }

    // Always returns false, the value a native returns to the engine while an exception is
    // pending.
    bool RaiseError(CJSScripting* pScripting, JSContext* pContext, const char* szText)
    {
        // The error object belongs to the calling script's realm, so `instanceof Error` holds there.
        CJSScriptEnvironment* pEnvironment = pScripting->GetCurrentEnvironment();
        // With no current entry, or an environment without a global, the error is made in whatever
        // realm is current.
        JSObject* pGlobal = pEnvironment ? pEnvironment->GetGlobal() : nullptr;
        if (pGlobal) {
            JSAutoRealm realm(pContext, pGlobal);
            JS_ReportErrorUTF8(pContext, "%s", szText);
        } else {
            JS_ReportErrorUTF8(pContext, "%s", szText);
        }
        return false;
    }

    // The watchdog's own text when it fired; an interrupt asked for by anyone else names the call.
    std::string GetTimeoutMessage(const char* szResource, const char* szFunction)
    {
        if (CScriptWatchdog::HasTimedOut())
            return CScriptWatchdog::GetTimeoutMessage();
        // For a plain interrupt with resource "ui" and function "onClick", the text is: Script
        // interrupted in resource 'ui', function 'onClick'.
        return std::string("Script interrupted in resource '") + szResource + "', function '" + szFunction + "'";
    }

    static void ReportWarning(JSContext*, JSErrorReport* pReport)
    {
        // Warnings without a message are dropped; those with a filename are logged with their
        // place.
        if (!pReport || !pReport->message())
            return;
        if (pReport->filename) {
            LogMessage(LOG_WARN, "%s (File: %s Line: %u Column: %u)", EscapeControlCharacters(pReport->message().c_str()).c_str(),
                EscapeControlCharacters(pReport->filename).c_str(), pReport->lineno, pReport->column);
        } else {
            LogMessage(LOG_WARN, "%s", EscapeControlCharacters(pReport->message().c_str()).c_str());
        }
    }

    // --- Entries --------------------------------------------------------------------------

    CJSEntry::CJSEntry(CJSScripting* pScripting, CJSScriptEnvironment* pEnvironment, const char* szFunction)
        : m_pEnvironment(pEnvironment), m_pPrevious(pScripting->GetState()->m_pTop), m_pScripting(pScripting)
    {
        // Pushes this entry onto the engine's stack; the destructor restores m_pPrevious, so
        // entries must end in the reverse order of their creation.
        pScripting->GetState()->m_pTop = this;
        if (IsOutermost()) {
            // A stop asked for an earlier call must not hit this one.
            pScripting->m_bInterruptRequested.store(false);
            pScripting->m_bTimedOut = false;
            // Copies the names so the watchdog and any later timeout message keep valid text after
            // the caller's strings are gone; a null name becomes empty.
            m_strResource = pEnvironment ? pEnvironment->GetName() : "";
            m_strFunction = szFunction ? szFunction : "";
            // Only the outermost entry starts a watchdog scope. Nested entries, including the
            // promise jobs drained from this entry's destructor, run under that same scope.
            m_Watchdog.emplace(pScripting, m_strResource.c_str(), m_strFunction.c_str());
        }
    }

    CJSEntry::~CJSEntry()
    {
        CJSEngineState* pState = m_pScripting->GetState();
        JSContext* pContext = m_pScripting->GetContext();
        // Drain runs before m_pTop is popped, so each job's entry is nested: it does not drain
        // again, and it runs while this entry's watchdog member still lives. After a timeout, jobs
        // and rejections are left for the next outermost entry.
        if (IsOutermost() && !m_pScripting->m_bTimedOut) {
            pState->m_JobQueue.Drain(m_pScripting, pContext);
            // Rejections still without a handler after the jobs ran are reported once.
            JS::RootedObject promise(pContext);
            JS::RootedValue result(pContext);
            // Each promise is removed before it is reported. The report can run script, and a
            // rejection added meanwhile is picked up by this same loop.
            while (!pState->m_Rejections.empty()) {
                promise = pState->m_Rejections[0];
                pState->m_Rejections.erase(pState->m_Rejections.begin());
                // The result belongs to the promise's realm, so it is read and reported there.
                JSAutoRealm realm(pContext, promise);
                result = JS::GetPromiseResult(promise);
                ReportValue(pContext, result, nullptr, "Unhandled promise rejection: ");
            }
        }
        // The timeout flag is cleared even when draining was skipped, so the next call starts
        // clean.
        if (IsOutermost())
            m_pScripting->m_bTimedOut = false;
        pState->m_pTop = m_pPrevious;
    }

    void CJSEntry::ReportFailure()
    {
        JSContext* pContext = m_pScripting->GetContext();
        // A pending exception is reported ahead of a timeout.
        if (JS_IsExceptionPending(pContext)) {
            std::string strText = ReportPendingException(pContext);
            SetError("%s", strText.c_str());
            return;
        }
        if (m_pScripting->m_bTimedOut) {
            // Only the outermost entry stored the resource and function names, so the message
            // takes them from the bottom of the stack.
            CJSEntry* pOutermost = this;
            while (pOutermost->m_pPrevious)
                pOutermost = pOutermost->m_pPrevious;
            std::string strText = GetTimeoutMessage(pOutermost->m_strResource.c_str(), pOutermost->m_strFunction.c_str());
            // Only the outermost entry logs. A nested one sets the error and asks for another
            // interrupt; since m_bTimedOut stays set, HandleInterrupt stops the calling script as
            // well.
            if (IsOutermost())
                LogMessage(LOG_ERROR, "%s", EscapeControlCharacters(strText).c_str());
            else
                JS_RequestInterruptCallback(pContext); // the scripts below this call stop too
            SetError("%s", strText.c_str());
            return;
        }
        // The call failed with neither a pending exception nor a timeout.
        LogMessage(LOG_ERROR, "Script terminated");
        SetError("Script terminated");
    }

    // --- Promise jobs ---------------------------------------------------------------------

    JSObject* CJSJobQueue::getIncumbentGlobal(JSContext* pContext)
    {
        return JS::CurrentGlobalOrNull(pContext);
    }

    // Only the job object is kept. The promise, allocation site and incumbent global are ignored,
    // and Drain runs each job in the job's own realm.
    bool CJSJobQueue::enqueuePromiseJob(JSContext* pContext, JS::HandleObject, JS::HandleObject job,
        JS::HandleObject, JS::HandleObject)
    {
        if (!m_Jobs.append(job)) {
            JS_ReportOutOfMemory(pContext);
            return false;
        }
        return true;
    }

    void CJSJobQueue::runJobs(JSContext* pContext)
    {
        // Engine-initiated runs go through the same Drain and return at once if a drain is already
        // under way.
        Drain(GetJSScripting(pContext), pContext);
    }

    void CJSJobQueue::Drain(CJSScripting* pScripting, JSContext* pContext)
    {
        // A re-entrant call returns here. Jobs enqueued while the loop runs are appended to
        // m_Jobs, and the loop picks them up because it re-reads the length on each pass.
        if (m_bDraining)
            return;
        m_bDraining = true;
        JS::RootedObject job(pContext);
        JS::RootedValue result(pContext);
        // Finished jobs are erased by index only after the loop, so appends during the loop cannot
        // shift positions. With three jobs and a timeout in the second, next ends at 2 and the
        // third stays queued.
        size_t next = 0;
        while (next < m_Jobs.length() && !pScripting->m_bTimedOut) {
            job = m_Jobs[next++];
            JSAutoRealm realm(pContext, job);
            // The realm private is the environment set for that realm; DestroyRealm clears it, and
            // a null environment gives the entry an empty resource name.
            auto* pEnvironment = static_cast<CJSScriptEnvironment*>(
                JS::GetRealmPrivate(JS::GetObjectRealmOrNull(job)));
            CJSEntry entry(pScripting, pEnvironment, "promise job");
            // A failing job is reported and the loop goes on to the next, unless the failure set
            // the timeout.
            if (!JS::Call(pContext, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &result))
                entry.ReportFailure();
        }
        // Jobs left by a stopped script wait for the next entry.
        m_Jobs.erase(m_Jobs.begin(), m_Jobs.begin() + next);
        m_bDraining = false;
    }

    // The debugger's own jobs run apart from the script's.
    class CJSJobQueue::CSavedJobs : public JS::JobQueue::SavedJobQueue
    {
        public:
            // Swaps the live queue with an empty one and clears the draining flag, so Drain can
            // run jobs queued while saved. The destructor swaps the saved jobs back and restores
            // the flag; jobs still queued at that point go away with m_Saved.
            CSavedJobs(JSContext* pContext, CJSJobQueue* pQueue) : m_pQueue(pQueue), m_Saved(pContext)
            {
                std::swap(m_Saved.get(), pQueue->m_Jobs.get());
                m_bDraining = pQueue->m_bDraining;
                pQueue->m_bDraining = false;
            }
            ~CSavedJobs() override
            {
                std::swap(m_Saved.get(), m_pQueue->m_Jobs.get());
                m_pQueue->m_bDraining = m_bDraining;
            }

        private:
            CJSJobQueue* m_pQueue;
            JS::PersistentRooted<JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>> m_Saved;
            bool m_bDraining;
    };

    js::UniquePtr<JS::JobQueue::SavedJobQueue> CJSJobQueue::saveJobQueue(JSContext* pContext)
    {
        auto pSaved = js::MakeUnique<CSavedJobs>(pContext, this);
        // On allocation failure, out of memory is reported and the null pointer is returned.
        if (!pSaved)
            JS_ReportOutOfMemory(pContext);
        return pSaved;
    }

    // --- Engine callbacks -----------------------------------------------------------------

    static void TrackRejection(JSContext* pContext, bool, JS::HandleObject promise,
        JS::PromiseRejectionHandlingState state, void*)
    {
        CJSScripting* pScripting = GetJSScripting(pContext);
        // Nothing is tracked before the engine state exists or after it is gone.
        if (!pScripting || !pScripting->GetState())
            return;
        auto& rejections = pScripting->GetState()->m_Rejections;
        // An unhandled rejection is appended. A later Handled call removes the first matching
        // entry, so a promise that gets a handler before the outermost entry ends is never
        // reported.
        if (state == JS::PromiseRejectionHandlingState::Unhandled) {
            if (!rejections.append(promise))
                JS_ReportOutOfMemory(pContext);
            return;
        }
        for (size_t i = 0; i < rejections.length(); ++i) {
            if (rejections[i] == promise) {
                rejections.erase(rejections.begin() + i);
                return;
            }
        }
    }

    static void DestroyRealm(JS::GCContext*, JS::Realm* pRealm)
    {
        // The realm's reference to its environment.
        if (auto* pEnvironment = static_cast<CJSScriptEnvironment*>(JS::GetRealmPrivate(pRealm))) {
            // The private is cleared before the release, so the realm no longer refers to an
            // environment that the release may free.
            JS::SetRealmPrivate(pRealm, nullptr);
            pEnvironment->Release();
        }
    }

    static void UpdateWeakPointers(JSTracer* pTracer, void* pData)
    {
        auto* pScripting = static_cast<CJSScripting*>(pData);
        // After each collection, every non-null wrapper pointer is updated in place; it becomes
        // null when the wrapper was collected.
        for (CJSReferenceable* pReferenceable : pScripting->GetState()->m_Referenceables) {
            if (pReferenceable->m_pWrapper)
                JS_UpdateWeakPointerAfterGCUnbarriered(pTracer, &pReferenceable->m_pWrapper);
        }
    }

    static bool HandleInterrupt(JSContext* pContext)
    {
        CJSScripting* pScripting = GetJSScripting(pContext);
        // The one-shot request is consumed here and becomes the lasting m_bTimedOut flag, which
        // Drain, ReportFailure and every later interrupt see until an outermost entry clears it.
        if (pScripting->m_bInterruptRequested.exchange(false))
            pScripting->m_bTimedOut = true;
        // Returning false stops the script; a script cannot catch it.
        return !pScripting->m_bTimedOut;
    }

    // --- CJSScripting ---------------------------------------------------------------------

    CJSScripting::CJSScripting(CScripting* pScripting)
        : CScriptingVM(pScripting), m_uiKey(CScripting::GetVMKey(ENGINE_NAME))
    {
    }

    CJSScripting::~CJSScripting()
    {
        DestroyEngine();
    }

    CJSScriptEnvironment* CJSScripting::GetCurrentEnvironment() const
    {
        // Null without engine state or outside any entry; otherwise the innermost entry's
        // environment.
        return m_pState && m_pState->m_pTop ? m_pState->m_pTop->m_pEnvironment : nullptr;
    }

    // The flag and the context pointer are atomic, so this may be called from a thread other than
    // the script's. HandleInterrupt runs at the engine's next interrupt check.
    void CJSScripting::RequestInterrupt()
    {
        m_bInterruptRequested.store(true);
        if (JSContext* pContext = m_pInterruptContext.load())
            JS_RequestInterruptCallback(pContext);
    }

    bool CJSScripting::StartEngine()
    {
        if (!InitialiseEngineOnce())
            return false;
        JSContext* pContext = JS_NewContext(HEAP_LIMIT_BYTES);
        if (!pContext) {
            LogMessage(LOG_ERROR, "Unable to create the JavaScript context");
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(g_EngineMutex);
            // Counted only once the context exists, so ShutDownEngine waits for it; DestroyEngine
            // does the matching decrement.
            ++g_iContextCount;
        }
        m_pContext = pContext;
        // Set first, so every callback that looks up the engine through GetJSScripting finds this
        // object.
        JS_SetContextPrivate(pContext, this);
        JS_SetGCParameter(pContext, JSGC_MAX_NURSERY_BYTES, NURSERY_LIMIT_BYTES);
        JS::ContextOptionsRef(pContext).setStrictMode(true);
        JS::SetWarningReporter(pContext, ReportWarning);
        if (!JS::InitSelfHostedCode(pContext)) {
            ReportPendingException(pContext);
            LogMessage(LOG_ERROR, "Unable to initialise the JavaScript engine's self-hosted code");
            DestroyEngine();
            return false;
        }
        // The state exists only after the self-hosted code is ready, and DestroyEngine copes with
        // a null m_pState.
        m_pState = std::make_unique<CJSEngineState>(pContext, m_pScripting);
        JS::SetJobQueue(pContext, &m_pState->m_JobQueue);
        JS::SetPromiseRejectionTrackerCallback(pContext, TrackRejection, this);
        JS::SetDestroyRealmCallback(pContext, DestroyRealm);
        JS_AddWeakPointerZonesCallback(pContext, UpdateWeakPointers, this);
        JS_AddInterruptCallback(pContext, HandleInterrupt);
        // Published last, after the interrupt callback is installed, so RequestInterrupt never
        // signals a context that lacks it.
        m_pInterruptContext.store(pContext);

        // The scratch global holds the standard classes, the root class and every class made by
        // DefineAllClasses, and m_ScratchGlobal keeps it rooted.
        static const JSClass s_ScratchGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};
        JS::RealmOptions options;
        JSObject* pGlobal = JS_NewGlobalObject(pContext, &s_ScratchGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
        bool bOk = pGlobal != nullptr;
        if (bOk) {
            m_pState->m_ScratchGlobal = pGlobal;
            JSAutoRealm realm(pContext, pGlobal);
            bOk = JS::InitRealmStandardClasses(pContext) && DefineRootClass(this, pContext);
        }
        // Classes asked for through DefineClasses before the engine existed are defined now.
        if (bOk && m_bClassesRequested)
            bOk = DefineAllClasses();
        if (!bOk) {
            ReportPendingException(pContext);
            LogMessage(LOG_ERROR, "Unable to start the JavaScript engine");
            DestroyEngine();
            return false;
        }
        return true;
    }

    void CJSScripting::DestroyEngine()
    {
        if (!m_pContext) {
            // Class records outlive nothing here: the registry frees them.
            return;
        }
        // Cleared first, so an interrupt request stops reaching a context that is about to be
        // destroyed.
        m_pInterruptContext.store(nullptr);
        JSContext* pContext = m_pContext;
        std::vector<CJSScriptingClass*> classes;
        if (m_pState) {
            CJSEngineState* pState = m_pState.get();
            // Every persistent root must go before JS_DestroyContext: class roots, strong wrapper
            // roots, roots held by natives and environments, and then the state's own roots.
            classes = pState->m_Classes;
            for (CJSScriptingClass* pClass : classes)
                pClass->ReleaseRoots();
            for (CJSReferenceable* pReferenceable : pState->m_Referenceables)
                pReferenceable->m_Strong.reset();
            // Iterates a copy, because a release may change the set.
            for (CJSRootOwner* pOwner : std::unordered_set<CJSRootOwner*>(pState->m_RootOwners))
                pOwner->ReleaseRoots();
            pState->m_RootOwners.clear();
            for (CJSScriptEnvironment* pEnvironment : std::unordered_set<CJSScriptEnvironment*>(pState->m_Environments))
                pEnvironment->Orphan();
            pState->m_ScratchGlobal.reset();
            pState->m_JobQueue.m_Jobs.reset();
            pState->m_Rejections.reset();
            JS_RemoveWeakPointerZonesCallback(pContext, UpdateWeakPointers);
        }
        // Finalises every object: parked native objects are obliterated, others let go.
        JS_DestroyContext(pContext);
        m_pContext = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_EngineMutex);
            --g_iContextCount;
        }
        if (m_pState) {
            // Iterates a copy, because Orphan may change the set it walks.
            for (CJSReferenceable* pReferenceable : std::unordered_set<CJSReferenceable*>(m_pState->m_Referenceables))
                pReferenceable->Orphan();
            for (CJSScriptingClass* pClass : classes) {
                // Records kept by the registry lose their engine pointer and object count, so
                // nothing refers to the destroyed engine.
                pClass->m_pScripting = nullptr;
                pClass->m_ObjectCount = 0;
            }
            // The root class and queued records are ours; the registry frees the others.
            for (CJSScriptingClass* pClass : m_pState->m_ClassesToFree)
                delete pClass;
            delete m_pState->m_pReferenceable;
            m_pState.reset();
        }
    }

    // Walks depth-first, defining a namespace's classes before those of its children. It stops at
    // the first failure, with the exception still pending.
    static bool DefineNamespaceClasses(CJSScripting* pScripting, JSContext* pContext, ReflectedNamespace* pNamespace)
    {
        for (const auto& pClass : pNamespace->m_Classes) {
            if (!DefineClass(pScripting, pContext, pClass.get()))
                return false;
        }
        for (const auto& pChild : pNamespace->m_Namespaces) {
            if (!DefineNamespaceClasses(pScripting, pContext, pChild.get()))
                return false;
        }
        return true;
    }

    bool CJSScripting::DefineAllClasses()
    {
        // Definitions are made in the scratch global's realm; on failure the pending exception is
        // logged.
        JSAutoRealm realm(m_pContext, m_pState->m_ScratchGlobal);
        if (DefineNamespaceClasses(this, m_pContext, &m_pScripting->m_Global))
            return true;
        ReportPendingException(m_pContext);
        return false;
    }

    bool CJSScripting::DefineClasses()
    {
        // The request is remembered so StartEngine can act on it later. With no engine there is
        // nothing to fail, so it returns true.
        m_bClassesRequested = true;
        if (!m_pContext)
            return true;
        return DefineAllClasses();
    }

    void CJSScripting::CollectGarbage()
    {
        if (!m_pContext)
            return;
        // A full collection finalises unreachable wrappers, which lowers the records'
        // m_ObjectCount.
        JS_GC(m_pContext, JS::GCReason::API);
        auto& toFree = m_pState->m_ClassesToFree;
        // Queued records with no objects left are deleted, and the rest wait for a later
        // collection. For example, [A:0, B:2, C:0] becomes [B], because i only advances past a
        // record that is kept.
        for (size_t i = 0; i < toFree.size();) {
            if (toFree[i]->m_ObjectCount == 0) {
                delete toFree[i];
                toFree.erase(toFree.begin() + static_cast<ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
}
