// Script network events: named argument lists between server scripts and client scripts.
// Server scripts add handlers by name; a client's network-event packet calls each handler of
// that name with the sending client first; triggerNetworkEvent sends the other way.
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
    class CNetMachine;
    class CNetMachines;
    class CNetworkHandlers;
    class INetObjectResolver;
    class IServerEvents;
    class Stream;

    // Counted, so a handler removed while it runs lives until the dispatch ends.
    class CNetworkHandler : public CRefCounted
    {
    public:
        explicit CNetworkHandler(CResource* pResource = nullptr) : m_pResource(pResource) {}

        // pSender: the sending client, or none.
        virtual void Execute(CBaseObject* pSender, const char* szName, const CArgumentArray* pArguments) = 0;

        CNetworkHandlers* GetOwner() const { return m_pOwner; }
        CResource* GetResource() const { return m_pResource; }
        bool IsRemoved() const { return m_bRemoved; }

    private:
        friend class CNetworkHandlers;

        bool m_bRemoved = false;
        CNetworkHandlers* m_pOwner = nullptr;
        CResource* m_pResource;
    };

    // Calls a script function with (sender, arguments...).
    class CScriptNetworkHandler : public CNetworkHandler
    {
    public:
        CScriptNetworkHandler(CFunction* pFunction, CResource* pResource);

        void Execute(CBaseObject* pSender, const char* szName, const CArgumentArray* pArguments) override;
        CFunction* GetFunction() const { return m_pFunction; }

    private:
        Strong<CFunction> m_pFunction;
    };

    class CNetworkHandlers
    {
    public:
        CNetworkHandlers();
        ~CNetworkHandlers();
        CNetworkHandlers(const CNetworkHandlers&) = delete;
        CNetworkHandlers& operator=(const CNetworkHandlers&) = delete;

        // Adds a handler under the name (case-insensitive), taking over the creator's count.
        void AddHandler(const char* szName, CNetworkHandler* pHandler);
        // The handlers of that name the resource added (matched exactly); the number removed.
        size_t RemoveHandlers(const char* szName, CResource* pResource);
        // Every handler of the resource; with none, every handler.
        size_t RemoveHandlers(CResource* pResource);
        size_t GetHandlerCount() const { return m_LiveCount; }

        // Calls every live handler of the name; true when at least one ran. Handlers added
        // meanwhile wait for the next dispatch; handlers removed meanwhile are skipped and
        // freed when the dispatch ends.
        bool Dispatch(CBaseObject* pSender, const char* szName, const CArgumentArray* pArguments);

        // The network-event packet of a client (after its header): reads the name and the
        // arguments, element ids resolved against pResolver, and dispatches them here.
        void ReceiveNetworkEvent(CNetMachine* pSender, Stream* pStream, INetObjectResolver* pResolver);
        // The same, dispatched through the server's event interface.
        static void ReceiveNetworkEvent(IServerEvents* pEvents, CNetMachine* pSender, Stream* pStream,
            INetObjectResolver* pResolver);

        // Writes the network-event packet to one client, or to every accepted client when
        // pTarget is none. False (with the reason in szError) when the name or an argument
        // has no encoding: then nothing is sent.
        bool SendNetworkEvent(const char* szName, size_t nameLength, CNetMachine* pTarget,
            const CArgumentArray& arguments, bool bReliable, std::string& strError);

        // Handlers receive the sending client first (on by default: the server's way).
        bool GetPassSender() const { return m_bPassSender; }
        void SetPassSender(bool bPass) { m_bPassSender = bPass; }
        // Where triggerNetworkEvent sends; none sends nothing.
        void SetMachines(CNetMachines* pMachines) { m_pMachines = pMachines; }
        CNetMachines* GetMachines() const { return m_pMachines; }
        // The Client class that triggerNetworkEvent checks its target against; without one
        // any client object is taken.
        void SetClientClass(ReflectedClass* pClass) { m_pClientClass = pClass; }
        ReflectedClass* GetClientClass() const { return m_pClientClass; }

        // addNetworkHandler, removeNetworkHandler, triggerNetworkEvent and
        // triggerNetworkEventUnreliable.
        void RegisterFunctions(CScripting* pScripting);

    private:
        void MarkRemoved(CNetworkHandler* pHandler);
        void Compact();

        bool m_bPassSender = true;
        int32_t m_iDepth = 0;
        bool m_bHasRemoved = false;
        size_t m_LiveCount = 0;
        // Several handlers per key, in the order they were added. Map nodes stay in place
        // when the table grows, so a dispatch keeps its list while handlers add new names.
        std::unordered_map<uint32_t, std::vector<Strong<CNetworkHandler>>> m_Handlers;
        CNetMachines* m_pMachines = nullptr;
        ReflectedClass* m_pClientClass = nullptr;
    };
}
