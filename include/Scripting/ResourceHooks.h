// The resource lifecycle connected to the script registries: "OnResourceStart" and
// "OnResourceStop" as cancellable events bound to their resource, and the removal of the
// handlers, timers and key binds a resource added when it stops.
#pragma once

#include <Scripting/ResourceMgr.h>

namespace Torvane3D
{
    class CEventHandlers;
    class CEventType;
    class CKeyBinds;
    class CNetworkHandlers;
    class CTimerHandlers;

    class CResourceHooks : public IResourceHooks
    {
    public:
        // Creates the two event types (handlers may be bound to one resource). Without key
        // binds there are none to remove.
        CResourceHooks(CEventHandlers* pEvents, CTimerHandlers* pTimers, CNetworkHandlers* pNetworkHandlers,
            CKeyBinds* pKeyBinds = nullptr);

        bool OnResourceStart(CResource* pResource) override;
        bool OnResourceStop(CResource* pResource, bool bRestarting) override;
        void RemoveResourceHandlers(CResource* pResource) override;
        void RemoveHandlersWithSource(CBaseObject* pObject) override;

    private:
        CEventHandlers* m_pEvents;
        CTimerHandlers* m_pTimers;
        CNetworkHandlers* m_pNetworkHandlers;
        CKeyBinds* m_pKeyBinds;
        CEventType* m_pResourceStart;
        CEventType* m_pResourceStop;
    };
}
