/*
 * Creates the server's scripting event types by name and turns engine happenings into triggers on
 * them. Each On... method skips all work when its type is null or has no handlers, builds a
 * CArgumentArray in the order handlers receive it, and then triggers. Cancellable ones return
 * false only when a handler prevented the default, so a missing or unhandled event counts as
 * allowed. The Create... methods fill the type pointers the triggers go through, so they must run
 * before those triggers can reach any handler. Network events are handed to a separate handler
 * table rather than to an event type.
 */
#include <Scripting/ServerEventTriggers.h>

#include <Multiplayer/NetMachine.h>
#include <Multiplayer/NetObject.h>
#include <Scripting/EventHandlers.h>
#include <Scripting/NetworkHandlers.h>

#include <initializer_list>

namespace Torvane3D
{
    namespace
    {
        bool HasHandlers(CEventType* pType)
        {
            // A null type, such as one whose creation and lookup both failed, counts as having no
            // handlers.
            return pType && pType->HasHandlers();
        }

        // A cancellable trigger; true unless a handler prevented the default.
        bool Allowed(CEventType* pType, const CArgumentArray& arguments)
        {
            bool bPrevented = false;
            // The out-flag starts false, so an event that no handler cancels is allowed.
            pType->Trigger(arguments, bPrevented);
            return !bPrevented;
        }

        // The events whose arguments are objects alone.
        void TriggerWith(CEventType* pType, CBaseObject* pObject)
        {
            if (!HasHandlers(pType))
                return;
            CArgumentArray arguments(1);
            arguments.AddObject(pObject);
            pType->Trigger(arguments);
        }

        // Returns true without building arguments when nothing listens. Objects go in list order,
        // so {element, client} makes the element argument 0 and the client argument 1.
        bool AllowedWith(CEventType* pType, std::initializer_list<CBaseObject*> objects)
        {
            if (!HasHandlers(pType))
                return true;
            CArgumentArray arguments(objects.size());
            for (CBaseObject* pObject : objects)
                arguments.AddObject(pObject);
            return Allowed(pType, arguments);
        }
    }

    CServerEventTriggers::CServerEventTriggers(CEventHandlers* pEvents, CNetworkHandlers* pNetworkHandlers)
        : m_pEvents(pEvents), m_pNetworkHandlers(pNetworkHandlers)
    {
    }

    CEventType* CServerEventTriggers::Create(const char* szName, int32_t iArguments, bool bCancellable,
        const char* szDescription)
    {
        // When creation gives null, the type already registered under that name is used instead,
        // if there is one.
        CEventType* pType = m_pEvents->CreateEventType(szName, szDescription, iArguments, bCancellable);
        return pType ? pType : m_pEvents->GetEventType(szName);
    }

    void CServerEventTriggers::CreateServerEvents()
    {
        // The counts match what the triggers below add: for example, OnPlayerQuit gets client and
        // reason, and OnPlayerCommand gets client, command and argument string.
        m_pPlayerConnect = Create("OnPlayerConnect", 1, true, "Called when a player is attempting to connect");
        m_pPlayerJoin = Create("OnPlayerJoin", 1, false, "Called when a player has connected and is joining");
        m_pPlayerJoined = Create("OnPlayerJoined", 1, false, "Called when the player has joined the game");
        m_pPlayerQuit = Create("OnPlayerQuit", 2, false, "Called when a player disconnects");
        m_pPlayerChat = Create("OnPlayerChat", 2, true, "Called when a player chats");
        m_pPlayerCommand = Create("OnPlayerCommand", 3, true, "Called when a player types a command");
        m_pProcess = Create("OnProcess", 1, false, "Called every process");
        m_pServerStart = Create("OnServerStart", 0, false, "Called when the server finished the start sequence");
    }

    void CServerEventTriggers::CreateElementEvents()
    {
        m_pElementStreamIn = Create(ELEMENT_EVENT_STREAM_IN, 2, true, ELEMENT_EVENT_STREAM_IN_TEXT);
        m_pElementStreamOut = Create(ELEMENT_EVENT_STREAM_OUT, 2, true, ELEMENT_EVENT_STREAM_OUT_TEXT);
        m_pElementDestroy = Create(ELEMENT_EVENT_DESTROY, 1, true, ELEMENT_EVENT_DESTROY_TEXT);
    }

    void CServerEventTriggers::CreateGameEvents()
    {
        // Of the game types, only OnPedSpawn is kept in a member and triggered here. The others
        // are created by name with their argument count and cancellable flag and no stored
        // pointer.
        Create("OnPedCrouch", 1, false, "Called when a ped starts crouching");
        Create("OnPedEnterVehicle", 3, true, "Called when a ped is entering a vehicle.");
        Create("OnPedExitVehicle", 2, true, "Called when a ped is exiting a vehicle.");
        Create("OnPedFall", 4, false, "Called when a ped starts falling to floor");
        Create("OnPedJump", 1, false, "Called when a ped starts jumping");
        m_pPedSpawn = Create("OnPedSpawn", 1, false, "Called when a ped is spawned.");
        Create("OnPedUncrouch", 1, false, "Called when a ped starts uncrouching");
        Create("OnPedWasted", 5, false, "Called when a ped is wasted.");
        Create("OnPickupCollected", 2, false, "Called when a pickup is collected");
        Create("OnRequestSession", 2, true, "Called when a session is requested")->SetSourceArgumentIndex(0);
        Create("OnAddIVNetworkEvent", 5, false, "Called when IV adds a network event")->SetSourceArgumentIndex(0);
    }

    // ---- Sessions ----

    bool CServerEventTriggers::OnPlayerConnect(const char* szAddress)
    {
        if (!HasHandlers(m_pPlayerConnect))
            return true;
        CArgumentArray arguments(1);
        // A null address becomes an empty string, so handlers always get a string argument.
        arguments.AddString(szAddress ? szAddress : "");
        return Allowed(m_pPlayerConnect, arguments);
    }

    void CServerEventTriggers::OnPlayerJoin(CNetMachine* pClient)
    {
        TriggerWith(m_pPlayerJoin, pClient);
    }

    void CServerEventTriggers::OnPlayerJoined(CNetMachine* pClient)
    {
        TriggerWith(m_pPlayerJoined, pClient);
    }

    void CServerEventTriggers::OnPlayerQuit(CNetMachine* pClient, uint32_t uiReason)
    {
        if (!HasHandlers(m_pPlayerQuit))
            return;
        CArgumentArray arguments(2);
        arguments.AddObject(pClient);
        // Passed as a signed 32-bit number, so a reason above INT32_MAX wraps: 4294967295 arrives
        // as -1 on two's-complement targets.
        arguments.AddNumber(static_cast<int32_t>(uiReason));
        m_pPlayerQuit->Trigger(arguments);
    }

    bool CServerEventTriggers::OnPlayerChat(CNetMachine* pClient, const char* pText, size_t length)
    {
        if (!HasHandlers(m_pPlayerChat))
            return true;
        CArgumentArray arguments(2);
        arguments.AddObject(pClient);
        // The string is bounded by length, so the chat text need not be null-terminated. A null
        // pointer gives an empty string of length 0, whatever length says.
        arguments.AddString(pText ? pText : "", pText ? length : 0);
        return Allowed(m_pPlayerChat, arguments);
    }

    bool CServerEventTriggers::OnPlayerCommand(CNetMachine* pClient, const char* szCommand, const char* szArguments)
    {
        if (!HasHandlers(m_pPlayerCommand))
            return true;
        CArgumentArray arguments(3);
        arguments.AddObject(pClient);
        arguments.AddString(szCommand ? szCommand : "");
        arguments.AddString(szArguments ? szArguments : "");
        return Allowed(m_pPlayerCommand, arguments);
    }

    bool CServerEventTriggers::OnNetworkEvent(CNetMachine* pClient, const char* szName, CArgumentArray* pArguments)
    {
        // Returns false both when no network handler table was given and when Dispatch itself
        // reports false.
        return m_pNetworkHandlers && m_pNetworkHandlers->Dispatch(pClient, szName, pArguments);
    }

    // ---- Elements ----

    bool CServerEventTriggers::OnElementStreamIn(CNetObject* pElement, CNetMachine* pClient)
    {
        // The element is argument 0 and the client argument 1. False means a handler prevented the
        // default.
        return AllowedWith(m_pElementStreamIn, {pElement, pClient});
    }

    bool CServerEventTriggers::OnElementStreamOut(CNetObject* pElement, CNetMachine* pClient)
    {
        return AllowedWith(m_pElementStreamOut, {pElement, pClient});
    }

    bool CServerEventTriggers::OnElementDestroy(CNetObject* pElement)
    {
        return AllowedWith(m_pElementDestroy, {pElement});
    }

    void CServerEventTriggers::RemoveHandlersOfSource(CNetObject* pElement)
    {
        // Asks the whole event table, not one type, to drop handlers whose source is this element.
        m_pEvents->RemoveHandlersWithSource(pElement, nullptr);
    }

    void CServerEventTriggers::RemoveElementEventHandlers()
    {
        // Touches only the three element types; a type that was never created is skipped.
        for (CEventType* pType : {m_pElementStreamIn, m_pElementStreamOut, m_pElementDestroy})
            if (pType)
                pType->RemoveHandlers(nullptr);
    }

    // ---- Main loop and elements of the game ----

    void CServerEventTriggers::OnProcess(double dDeltaSeconds)
    {
        if (!HasHandlers(m_pProcess))
            return;
        CArgumentArray arguments(1);
        // The delta in seconds is the only argument, matching the count of 1 given at creation.
        arguments.AddNumber(dDeltaSeconds);
        m_pProcess->Trigger(arguments);
    }

    void CServerEventTriggers::OnServerStart()
    {
        if (!HasHandlers(m_pServerStart))
            return;
        // An empty argument array, matching the count of 0 given at creation.
        CArgumentArray arguments;
        m_pServerStart->Trigger(arguments);
    }

    void CServerEventTriggers::OnPedSpawn(CBaseObject* pPed)
    {
        TriggerWith(m_pPedSpawn, pPed);
    }
}
