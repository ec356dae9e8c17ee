/*
 * Keeps named event types, each with an ordered list of handlers, and runs those handlers when an
 * event of that type is triggered. A trigger takes a reusable plain or cancellable event object,
 * builds one argument array with the event placed first, and walks the list. Handlers bound to a
 * source object run only when the trigger's source argument is that same object. Removal during a
 * run only marks handlers, and the list is compacted once the outermost run of that type ends.
 * Queued events are copied and triggered later by ProcessDeferredEvents.
 */
#include <Scripting/EventHandlers.h>

#include <Engine/Context.h>
#include <Engine/Hash.h>
#include <Scripting/ScriptCall.h>

#include <algorithm>

namespace Torvane3D
{
    // ---- Event objects ----

    static ReflectedClass* EventClassOf(CEventType* pType, bool bCancellable)
    {
        // A type whose registry is gone yields no reflected class.
        CEventHandlers* pOwner = pType ? pType->GetOwner() : nullptr;
        if (!pOwner)
            return nullptr;
        return bCancellable ? pOwner->GetCancellableEventClass() : pOwner->GetEventClass();
    }

    CEvent::CEvent(CEventType* pType) : CEvent(pType, EventClassOf(pType, false))
    {
    }

    CEvent::CEvent(CEventType* pType, ReflectedClass* pClass) : m_pType(pType)
    {
        SetReflectedClass(pClass);
    }

    CEvent::~CEvent() = default;

    const CArgumentArray* CEvent::GetHandlerArguments(const CArgumentArray* pArguments)
    {
        // Built once per run and shared by every handler: the event object first, then the
        // trigger's arguments. Two trigger arguments therefore give a three-entry array.
        // RunHandlers releases it at the end, so the next run builds it anew.
        if (!m_pHandlerArguments) {
            size_t count = pArguments ? pArguments->GetCount() : 0;
            m_pHandlerArguments = MakeStrong<CArgumentArray>(count + 1);
            m_pHandlerArguments->Push(new CArgumentObject(this));
            for (size_t i = 0; i < count; ++i)
                m_pHandlerArguments->Add(pArguments->Get(i));
        }
        return m_pHandlerArguments;
    }

    void CEvent::ReleaseHandlerArguments()
    {
        m_pHandlerArguments = nullptr;
    }

    CCancellableEvent::CCancellableEvent(CEventType* pType) : CEvent(pType, EventClassOf(pType, true))
    {
    }

    // ---- Handlers ----

    CEventHandler::CEventHandler(CResource* pResource, CBaseObject* pSource)
        : m_pSource(pSource), m_pResource(pResource), m_bBound(pSource != nullptr)
    {
    }

    CScriptEventHandler::CScriptEventHandler(CFunction* pFunction, CResource* pResource, CBaseObject* pSource)
        : CEventHandler(pResource, pSource), m_pFunction(pFunction)
    {
    }

    void CScriptEventHandler::Execute(CEvent* pEvent, const char*, const CArgumentArray* pArguments)
    {
        CEventType* pType = pEvent->GetType();
        CallScriptFunction(m_pFunction, pEvent->GetHandlerArguments(pArguments), GetResource(), "event handler",
            pType ? pType->GetName().c_str() : "");
    }

    // ---- Event types ----

    CEventType::CEventType(CEventHandlers* pOwner, uint32_t uiKey, const char* szName, const char* szDescription,
        int32_t iRequiredArguments, bool bCancellable)
        : m_pOwner(pOwner), m_uiKey(uiKey), m_strName(szName ? szName : ""),
          m_strDescription(szDescription ? szDescription : ""), m_iRequiredArguments(iRequiredArguments),
          m_bCancellable(bCancellable)
    {
    }

    CEventType::~CEventType()
    {
        // Handlers still held elsewhere stop pointing at a registry once their type is destroyed.
        for (auto& pHandler : m_Handlers)
            pHandler->m_pOwner = nullptr;
    }

    void CEventType::CheckArgumentCount(const CArgumentArray& arguments) const
    {
        size_t given = arguments.GetCount();
        // A negative requirement turns the check off. Too few arguments only logs a warning and
        // the trigger still runs; for example, 2 given against 3 required warns.
        if (m_iRequiredArguments >= 0 && given < static_cast<size_t>(m_iRequiredArguments))
            LogMessage(LOG_WARN, "TriggerWithEvent: Event '%s' triggered with %d arguments but requires %d arguments",
                EscapeControlCharacters(m_strName).c_str(), static_cast<int>(given), m_iRequiredArguments);
    }

    template <class T>
    Strong<T> CEventType::TakeEvent(Strong<T>& pSpare)
    {
        // A handler, a script or an outer trigger of this type still holding the spare
        // gets to keep it as it is; one a script engine has seen is never handed out again,
        // so each trigger shows scripts a new event object.
        if (!pSpare || pSpare->GetRefCount() != 1 || pSpare->GetScriptReference() ||
            pSpare->GetJSScriptReference() || pSpare->GetSqScriptReference())
            pSpare = MakeStrong<T>(this);
        // A fresh object becomes the new spare, and the old one stays only with whoever still
        // holds it.
        return pSpare;
    }

    bool CEventType::Trigger(const CArgumentArray& arguments)
    {
        CheckArgumentCount(arguments);
        if (!HasHandlers())
            return false;
        Strong<CEvent> pEvent = TakeEvent(m_pSpareEvent);
        return RunHandlers(pEvent, arguments);
    }

    bool CEventType::Trigger(const CArgumentArray& arguments, bool& bPrevented)
    {
        // Set before any early return, so the no-handler path reports false.
        bPrevented = false;
        // Only a warning: a type registered as not cancellable still runs its handlers through
        // this path.
        if (!m_bCancellable)
            LogMessage(LOG_WARN, "Trigger: Event '%s' used with 'preventDefault' but not registered that way",
                EscapeControlCharacters(m_strName).c_str());
        CheckArgumentCount(arguments);
        if (!HasHandlers())
            return false;
        Strong<CCancellableEvent> pEvent = TakeEvent(m_pSpareCancellableEvent);
        // Called on every event taken here, new or reused, before any handler sees it.
        pEvent->Reset();
        bool bRan = RunHandlers(pEvent, arguments);
        bPrevented = pEvent->IsDefaultPrevented();
        return bRan;
    }

    bool CEventType::TriggerWithEvent(CEvent* pEvent, const CArgumentArray& arguments)
    {
        CheckArgumentCount(arguments);
        // Unlike Trigger, there is no early exit when the list is empty, and the caller's own
        // event object is used.
        return RunHandlers(pEvent, arguments);
    }

    bool CEventType::RunHandlers(CEvent* pEvent, const CArgumentArray& arguments)
    {
        // Anything but an object where the source belongs means no source.
        CBaseObject* pSource = nullptr;
        // A negative index means the type has no source argument. pSource then stays null, and a
        // bound handler, whose object is never null here, never matches.
        if (m_iSourceArgument >= 0) {
            CArgument* pArgument = arguments.Get(static_cast<size_t>(m_iSourceArgument));
            if (pArgument && pArgument->IsObject())
                pSource = pArgument->ToObject();
        }

        // The event holds this type, so it stays while its handlers run.
        ++m_iDepth;
        bool bRan = false;
        // Handlers added during this run are not called until the next trigger. Indexing rather
        // than iterators keeps working if push_back reallocates.
        const size_t end = m_Handlers.size();
        for (size_t i = 0; i < end; ++i) {
            CEventHandler* pHandler = m_Handlers[i];
            if (pHandler->m_bRemoved)
                continue;
            if (pHandler->m_bBound) {
                CBaseObject* pBound = pHandler->m_pSource.Get();
                // Its object died without the handler being removed: it never runs as a
                // global handler; it goes.
                if (!pBound) {
                    MarkRemoved(pHandler);
                    continue;
                }
                if (pBound != pSource)
                    continue;
            }
            pHandler->Execute(pEvent, nullptr, &arguments);
            bRan = true;
        }
        pEvent->ReleaseHandlerArguments();
        // Only the outermost run compacts. A nested trigger of this type from inside a handler
        // leaves the list in place for the outer loop.
        if (--m_iDepth == 0 && m_bHasRemoved)
            Compact();
        return bRan;
    }

    void CEventType::AddHandler(CEventHandler* pHandler)
    {
        // The handler is adopted, so a null pointer adds nothing and changes no count.
        Strong<CEventHandler> pNew = Strong<CEventHandler>::Adopt(pHandler);
        if (!pNew)
            return;
        pNew->m_pOwner = m_pOwner;
        pNew->m_bRemoved = false;
        m_Handlers.push_back(std::move(pNew));
        // m_LiveCount counts the handlers not marked removed.
        ++m_LiveCount;
    }

    void CEventType::MarkRemoved(CEventHandler* pHandler)
    {
        // Marking twice would decrement the live count twice, so an already-marked handler is left
        // alone.
        if (pHandler->m_bRemoved)
            return;
        pHandler->m_bRemoved = true;
        pHandler->m_pOwner = nullptr;
        --m_LiveCount;
        m_bHasRemoved = true;
    }

    void CEventType::Compact()
    {
        m_bHasRemoved = false;
        // Moved out first: freeing a handler may release script objects whose release
        // reaches back into this list.
        std::vector<Strong<CEventHandler>> removed;
        // stable_partition keeps live handlers in the order they were added, which is the order
        // they run in.
        auto it = std::stable_partition(m_Handlers.begin(), m_Handlers.end(),
            [](const Strong<CEventHandler>& p) { return !p->m_bRemoved; });
        // The removed handlers are freed only when this vector goes out of scope, after m_Handlers
        // is already consistent.
        std::move(it, m_Handlers.end(), std::back_inserter(removed));
        m_Handlers.erase(it, m_Handlers.end());
    }

    template <class Pred>
    size_t CEventType::RemoveWhere(Pred pred)
    {
        size_t removed = 0;
        for (auto& pHandler : m_Handlers) {
            if (!pHandler->m_bRemoved && pred(pHandler.Get())) {
                MarkRemoved(pHandler);
                ++removed;
            }
        }
        // While a run of this type is in progress, compaction waits for RunHandlers to do it at
        // depth zero.
        if (removed && m_iDepth == 0)
            Compact();
        return removed;
    }

    size_t CEventType::RemoveHandlers(CResource* pResource)
    {
        // A null resource matches every handler; RemoveHandlersOf with null matches only handlers
        // that have no resource.
        return RemoveWhere([pResource](CEventHandler* p) { return !pResource || p->m_pResource == pResource; });
    }

    size_t CEventType::RemoveHandlersOf(CResource* pResource)
    {
        return RemoveWhere([pResource](CEventHandler* p) { return p->m_pResource == pResource; });
    }

    size_t CEventType::RemoveHandlersWithSource(CBaseObject* pSource, CResource* pResource)
    {
        if (!pSource)
            return 0;
        return RemoveWhere([pSource, pResource](CEventHandler* p) {
            // Only bound handlers match; a null resource allows any resource.
            return p->m_bBound && p->m_pSource.Get() == pSource && (!pResource || p->m_pResource == pResource);
        });
    }

    size_t CEventType::RemoveBoundHandlersOf(CBaseObject* pSource, CResource* pResource)
    {
        if (!pSource)
            return 0;
        return RemoveWhere([pSource, pResource](CEventHandler* p) {
            // The resource must match exactly, null included.
            return p->m_bBound && p->m_pSource.Get() == pSource && p->m_pResource == pResource;
        });
    }

    bool CEventType::RemoveHandler(CEventHandler* pHandler)
    {
        return RemoveWhere([pHandler](CEventHandler* p) { return p == pHandler; }) != 0;
    }

    // ---- The registry ----

    CEventHandlers::CEventHandlers() = default;

    CEventHandlers::~CEventHandlers()
    {
        // Queued events are dropped first, so no deferred trigger can run against types that are
        // being detached below.
        m_Deferred.clear();
        // Event objects that scripts still hold may keep a type; it forgets its owner.
        for (auto& entry : m_Types) {
            // A null resource removes every handler of the type.
            entry.second->RemoveHandlers(nullptr);
            entry.second->m_pOwner = nullptr;
            entry.second->m_pSpareEvent = nullptr;
            entry.second->m_pSpareCancellableEvent = nullptr;
        }
    }

    uint32_t CEventHandlers::GetEventKey(const char* szName)
    {
        CRC32Hash hash;
        hash.AddString(szName, true);
        return ~hash.GetHash();
    }

    CEventType* CEventHandlers::CreateEventType(const char* szName, const char* szDescription,
        int32_t iRequiredArguments, bool bCancellable)
    {
        uint32_t uiKey = GetEventKey(szName);
        // A name whose key is already taken gets null, not the existing type.
        if (m_Types.count(uiKey))
            return nullptr;
        auto pType = MakeStrong<CEventType>(this, uiKey, szName, szDescription, iRequiredArguments, bCancellable);
        // The raw pointer stays valid for as long as the map holds the type.
        CEventType* pResult = pType;
        m_Types.emplace(uiKey, std::move(pType));
        return pResult;
    }

    CEventType* CEventHandlers::GetEventType(const char* szName) const
    {
        auto it = m_Types.find(GetEventKey(szName));
        return it == m_Types.end() ? nullptr : it->second.Get();
    }

    size_t CEventHandlers::RemoveHandlers(CResource* pResource)
    {
        size_t removed = 0;
        for (auto& entry : m_Types)
            removed += entry.second->RemoveHandlers(pResource);
        return removed;
    }

    size_t CEventHandlers::RemoveHandlersWithSource(CBaseObject* pSource, CResource* pResource)
    {
        size_t removed = 0;
        if (!pSource)
            return 0;
        for (auto& entry : m_Types)
            removed += entry.second->RemoveHandlersWithSource(pSource, pResource);
        return removed;
    }

    void CEventHandlers::QueueEvent(CEventType* pType, const CArgumentArray& arguments)
    {
        if (!pType)
            return;
        // The argument array is copied, so the caller's array may change or go away before the
        // event is processed. A failed clone still queues the event, with no arguments.
        Strong<CArgumentArray> pCopy = Strong<CArgumentArray>::Adopt(static_cast<CArgumentArray*>(arguments.Clone()));
        if (!pCopy)
            pCopy = MakeStrong<CArgumentArray>();
        m_Deferred.push_back({pType, std::move(pCopy)});
    }

    void CEventHandlers::ProcessDeferredEvents()
    {
        if (m_Deferred.empty())
            return;
        std::vector<tDeferred> batch;
        // Swapping out the queue means events queued by handlers during this batch wait for the
        // next call, and the loop never walks a growing vector.
        batch.swap(m_Deferred);
        for (tDeferred& item : batch) {
            // Cancellable types go through the preventDefault overload, so no warning is logged;
            // the prevented result is not used.
            if (item.m_pType->IsCancellable()) {
                bool bPrevented;
                item.m_pType->Trigger(*item.m_pArguments, bPrevented);
            } else {
                item.m_pType->Trigger(*item.m_pArguments);
            }
        }
    }
}
