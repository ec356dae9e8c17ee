/*
 * Connects the resource lifecycle to the event system. The constructor registers or reuses two
 * events, OnResourceStart and OnResourceStop, and each trigger passes the resource as argument 0,
 * which is also the event's source. Each trigger returns true unless a handler prevented it.
 * Teardown removes everything a resource registered with the event, timer and network registries,
 * and with the key binds when they exist.
 */
#include <Scripting/ResourceHooks.h>

#include <Scripting/EventHandlers.h>
#include <Scripting/KeyBinds.h>
#include <Scripting/NetworkHandlers.h>
#include <Scripting/TimerHandlers.h>

namespace Torvane3D
{
    static CEventType* CreateResourceEvent(CEventHandlers* pEvents, const char* szName, int32_t iArguments,
        const char* szDescription)
    {
        // An existing event type with the same name is reused rather than recreated, so its
        // handlers keep working. A creation that returns null is returned as null.
        CEventType* pType = pEvents->GetEventType(szName);
        if (!pType)
            pType = pEvents->CreateEventType(szName, szDescription, iArguments, true);
        // Argument 0, the resource, is the event's source.
        if (pType)
            pType->SetSourceArgumentIndex(0);
        return pType;
    }

    CResourceHooks::CResourceHooks(CEventHandlers* pEvents, CTimerHandlers* pTimers,
        CNetworkHandlers* pNetworkHandlers, CKeyBinds* pKeyBinds)
        : m_pEvents(pEvents), m_pTimers(pTimers), m_pNetworkHandlers(pNetworkHandlers), m_pKeyBinds(pKeyBinds)
    {
        m_pResourceStart = CreateResourceEvent(pEvents, "OnResourceStart", 1, "Called when a resource starts");
        m_pResourceStop = CreateResourceEvent(pEvents, "OnResourceStop", 2, "Called when a resource stops");
    }

    bool CResourceHooks::OnResourceStart(CResource* pResource)
    {
        CArgumentArray arguments;
        arguments.AddObject(pResource);
        bool bPrevented = false;
        // Handlers signal a veto through bPrevented. The result is inverted so that true means the
        // start may continue.
        m_pResourceStart->Trigger(arguments, bPrevented);
        return !bPrevented;
    }

    bool CResourceHooks::OnResourceStop(CResource* pResource, bool bRestarting)
    {
        CArgumentArray arguments;
        arguments.AddObject(pResource);
        // The second argument tells handlers whether a restart follows this stop.
        arguments.AddBoolean(bRestarting);
        bool bPrevented = false;
        m_pResourceStop->Trigger(arguments, bPrevented);
        return !bPrevented;
    }

    void CResourceHooks::RemoveResourceHandlers(CResource* pResource)
    {
        // A null resource would mean "every resource" to the registries.
        if (!pResource)
            return;
        m_pEvents->RemoveHandlers(pResource);
        m_pTimers->RemoveTimers(pResource);
        m_pNetworkHandlers->RemoveHandlers(pResource);
        if (m_pKeyBinds)
            m_pKeyBinds->RemoveBinds(pResource);
    }

    void CResourceHooks::RemoveHandlersWithSource(CBaseObject* pObject)
    {
        // Only handlers whose source is this object are removed. The null second argument is
        // passed as is.
        if (pObject)
            m_pEvents->RemoveHandlersWithSource(pObject, nullptr);
    }
}
