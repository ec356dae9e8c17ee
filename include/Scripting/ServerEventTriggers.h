// The server's own events as script events: the session and element code raise them
// through IServerEvents and IElementEvents, and this turns each into a trigger with the
// argument list scripts expect. Nothing is built for an event without handlers.
#pragma once

#include <Multiplayer/ElementEvents.h>
#include <Multiplayer/ServerEvents.h>

#include <cstdint>

namespace Torvane3D
{
    class CBaseObject;
    class CEventHandlers;
    class CEventType;
    class CNetworkHandlers;

    class CServerEventTriggers : public IServerEvents, public IElementEvents
    {
    public:
        CServerEventTriggers(CEventHandlers* pEvents, CNetworkHandlers* pNetworkHandlers);

        // Create the event types, each group once; a name that exists already is kept.
        // The session and main-loop events: "OnPlayerConnect" ... "OnServerStart".
        void CreateServerEvents();
        // "OnElementStreamIn", "OnElementStreamOut", "OnElementDestroy".
        void CreateElementEvents();
        // The game events ("OnPedSpawn", "OnPedWasted", ...); "OnRequestSession" and
        // "OnAddIVNetworkEvent" can be bound to their first argument.
        void CreateGameEvents();

        // IServerEvents
        bool OnPlayerConnect(const char* szAddress) override;
        void OnPlayerJoin(CNetMachine* pClient) override;
        void OnPlayerJoined(CNetMachine* pClient) override;
        void OnPlayerQuit(CNetMachine* pClient, uint32_t uiReason) override;
        bool OnPlayerChat(CNetMachine* pClient, const char* pText, size_t length) override;
        bool OnPlayerCommand(CNetMachine* pClient, const char* szCommand, const char* szArguments) override;
        bool OnNetworkEvent(CNetMachine* pClient, const char* szName, CArgumentArray* pArguments) override;

        // IElementEvents
        bool OnElementStreamIn(CNetObject* pElement, CNetMachine* pClient) override;
        bool OnElementStreamOut(CNetObject* pElement, CNetMachine* pClient) override;
        bool OnElementDestroy(CNetObject* pElement) override;
        void RemoveHandlersOfSource(CNetObject* pElement) override;
        void RemoveElementEventHandlers() override;

        // "OnProcess" with the frame's delta in seconds.
        void OnProcess(double dDeltaSeconds);
        // "OnServerStart", once the configured resources have started.
        void OnServerStart();
        // "OnPedSpawn" with the ped (or player) element.
        void OnPedSpawn(CBaseObject* pPed);

        CEventHandlers* GetEventHandlers() const { return m_pEvents; }

    private:
        CEventType* Create(const char* szName, int32_t iArguments, bool bCancellable, const char* szDescription);

        CEventHandlers* m_pEvents;
        CNetworkHandlers* m_pNetworkHandlers;
        CEventType* m_pPlayerConnect = nullptr;
        CEventType* m_pPlayerJoin = nullptr;
        CEventType* m_pPlayerJoined = nullptr;
        CEventType* m_pPlayerQuit = nullptr;
        CEventType* m_pPlayerChat = nullptr;
        CEventType* m_pPlayerCommand = nullptr;
        CEventType* m_pProcess = nullptr;
        CEventType* m_pServerStart = nullptr;
        CEventType* m_pElementStreamIn = nullptr;
        CEventType* m_pElementStreamOut = nullptr;
        CEventType* m_pElementDestroy = nullptr;
        CEventType* m_pPedSpawn = nullptr;
    };
}
