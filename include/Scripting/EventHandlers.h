// Events: named, typed notifications that native code and scripts trigger and that handlers
// (global, or bound to one object) receive synchronously, in registration order.
#pragma once

#include <Engine/Arguments.h>
#include <Engine/RefCounted.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class ReflectedClass;

namespace Torvane3D
{
    class CResource;
    class CScripting;
    class CEventHandlers;
    class CEventType;

    // The object a handler receives first. It lives for one trigger (scripts may keep it).
    class CEvent : public CBaseObject
    {
    public:
        explicit CEvent(CEventType* pType);
        ~CEvent() override;

        CEventType* GetType() const { return m_pType; }

        // What script handlers are called with: this event, then clones of the trigger's
        // arguments. Made on first use and shared by the handlers of one trigger.
        const CArgumentArray* GetHandlerArguments(const CArgumentArray* pArguments);
        // Drops that list (it refers back to this event) at the end of the trigger.
        void ReleaseHandlerArguments();

    protected:
        CEvent(CEventType* pType, ReflectedClass* pClass);

    private:
        Strong<CEventType> m_pType;
        Strong<CArgumentArray> m_pHandlerArguments;
    };

    class CCancellableEvent : public CEvent
    {
    public:
        explicit CCancellableEvent(CEventType* pType);

        void PreventDefault() { m_bPrevented = true; }
        bool IsDefaultPrevented() const { return m_bPrevented; }
        void Reset() { m_bPrevented = false; }

    private:
        bool m_bPrevented = false;
    };

    // A handler of one event type. Counted, so a handler removed while it runs (it removes
    // itself, or its resource stops) lives until the trigger is done with it.
    class CEventHandler : public CRefCounted
    {
    public:
        // A source makes a bound handler: it runs only when that object is the trigger's source.
        explicit CEventHandler(CResource* pResource = nullptr, CBaseObject* pSource = nullptr);

        // szName: none from the triggers.
        virtual void Execute(CEvent* pEvent, const char* szName, const CArgumentArray* pArguments) = 0;

        CEventHandlers* GetOwner() const { return m_pOwner; }
        CResource* GetResource() const { return m_pResource; }
        bool IsBound() const { return m_bBound; }
        // The bound object, or none (a global handler, or one whose object has died).
        CBaseObject* GetSource() const { return m_pSource.Get(); }
        bool IsRemoved() const { return m_bRemoved; }

    private:
        friend class CEventType;

        CEventHandlers* m_pOwner = nullptr;
        Weak<CBaseObject> m_pSource;
        CResource* m_pResource;
        bool m_bBound;
        bool m_bRemoved = false;
    };

    // A handler that calls a script function with (event, arguments...).
    class CScriptEventHandler : public CEventHandler
    {
    public:
        CScriptEventHandler(CFunction* pFunction, CResource* pResource, CBaseObject* pSource = nullptr);

        void Execute(CEvent* pEvent, const char* szName, const CArgumentArray* pArguments) override;
        CFunction* GetFunction() const { return m_pFunction; }

    private:
        Strong<CFunction> m_pFunction;
    };

    class CEventType : public CRefCounted
    {
    public:
        CEventType(CEventHandlers* pOwner, uint32_t uiKey, const char* szName, const char* szDescription,
            int32_t iRequiredArguments, bool bCancellable);
        ~CEventType() override;

        // Triggers with a plain event; true when at least one handler ran.
        bool Trigger(const CArgumentArray& arguments);
        // Triggers with a cancellable event; bPrevented tells whether a handler prevented
        // the default. Returns whether at least one handler ran.
        bool Trigger(const CArgumentArray& arguments, bool& bPrevented);
        // Runs the live handlers that were there when it began, in order: global handlers,
        // and bound ones whose object is the source. Handlers added meanwhile wait for the
        // next trigger; handlers removed meanwhile are skipped.
        bool TriggerWithEvent(CEvent* pEvent, const CArgumentArray& arguments);

        // Appends a handler, taking over the creator's count.
        void AddHandler(CEventHandler* pHandler);
        // Every handler that resource added; with none, every handler. The number removed.
        size_t RemoveHandlers(CResource* pResource);
        // Handlers bound to the object, only those of the resource when one is given.
        size_t RemoveHandlersWithSource(CBaseObject* pSource, CResource* pResource);
        // The same with the resource matched exactly (none matches only native handlers):
        // what a script may remove is its own.
        size_t RemoveHandlersOf(CResource* pResource);
        size_t RemoveBoundHandlersOf(CBaseObject* pSource, CResource* pResource);
        bool RemoveHandler(CEventHandler* pHandler);

        // Quick test before building arguments nobody would receive.
        bool HasHandlers() const { return m_LiveCount != 0; }
        size_t GetHandlerCount() const { return m_LiveCount; }

        CEventHandlers* GetOwner() const { return m_pOwner; }
        uint32_t GetKey() const { return m_uiKey; }
        const std::string& GetName() const { return m_strName; }
        const std::string& GetDescription() const { return m_strDescription; }
        int32_t GetRequiredArgumentCount() const { return m_iRequiredArguments; }
        bool IsCancellable() const { return m_bCancellable; }
        // The argument that bound handlers are matched against; -1: not bindable.
        int32_t GetSourceArgumentIndex() const { return m_iSourceArgument; }
        void SetSourceArgumentIndex(int32_t iIndex) { m_iSourceArgument = iIndex; }

    private:
        friend class CEventHandlers;

        void CheckArgumentCount(const CArgumentArray& arguments) const;
        // The event object of a new trigger: the spare one when nobody else holds it.
        template <class T>
        Strong<T> TakeEvent(Strong<T>& pSpare);
        bool RunHandlers(CEvent* pEvent, const CArgumentArray& arguments);
        template <class Pred>
        size_t RemoveWhere(Pred pred);
        void MarkRemoved(CEventHandler* pHandler);
        // Frees the handlers marked removed once no trigger walks the list.
        void Compact();

        CEventHandlers* m_pOwner;
        std::vector<Strong<CEventHandler>> m_Handlers;
        uint32_t m_uiKey;
        std::string m_strName;
        std::string m_strDescription;
        int32_t m_iRequiredArguments;
        bool m_bCancellable;
        int32_t m_iSourceArgument = -1;
        size_t m_LiveCount = 0;
        int32_t m_iDepth = 0;
        bool m_bHasRemoved = false;
        // Kept from the last trigger, so that a trigger nobody keeps the event of needs no
        // allocation. They refer back to this type: the registry drops them at its end.
        Strong<CEvent> m_pSpareEvent;
        Strong<CCancellableEvent> m_pSpareCancellableEvent;
    };

    class CEventHandlers
    {
    public:
        CEventHandlers();
        ~CEventHandlers();
        CEventHandlers(const CEventHandlers&) = delete;
        CEventHandlers& operator=(const CEventHandlers&) = delete;

        // The complemented CRC-32 of the name (up to its first NUL) with ASCII letters
        // lowered: event names are case-insensitive.
        static uint32_t GetEventKey(const char* szName);

        // Creates and registers a type; none when the name's key is taken. A description
        // of none is empty; a required count of -1 takes any count.
        CEventType* CreateEventType(const char* szName, const char* szDescription, int32_t iRequiredArguments,
            bool bCancellable);
        CEventType* GetEventType(const char* szName) const;
        size_t GetEventTypeCount() const { return m_Types.size(); }
        // Every type by key (the documentation dump walks them).
        const std::unordered_map<uint32_t, Strong<CEventType>>& GetEventTypes() const { return m_Types; }

        // On every type: the handlers of a resource (none: every handler), and the handlers
        // bound to an object (only the resource's when one is given).
        size_t RemoveHandlers(CResource* pResource);
        size_t RemoveHandlersWithSource(CBaseObject* pSource, CResource* pResource = nullptr);

        // Deferred triggers: the arguments are cloned now, and the event runs at the next
        // ProcessDeferredEvents (the main loop runs it once per frame). Events queued while
        // the queue runs wait for the next frame.
        void QueueEvent(CEventType* pType, const CArgumentArray& arguments);
        void ProcessDeferredEvents();
        size_t GetDeferredCount() const { return m_Deferred.size(); }

        // The script functions and the classes Event and CancellableEvent.
        void RegisterFunctions(CScripting* pScripting);
        ReflectedClass* GetEventClass() const { return m_pEventClass; }
        ReflectedClass* GetCancellableEventClass() const { return m_pCancellableEventClass; }

    private:
        std::unordered_map<uint32_t, Strong<CEventType>> m_Types;
        struct tDeferred
        {
            Strong<CEventType> m_pType;
            Strong<CArgumentArray> m_pArguments;
        };
        std::vector<tDeferred> m_Deferred;
        ReflectedClass* m_pEventClass = nullptr;
        ReflectedClass* m_pCancellableEventClass = nullptr;
    };
}
