/*
 * Lets scripts exchange named network events with clients. ReadNetworkEvent reads a name and an
 * argument array from a client's packet and passes them either to Dispatch, which runs every
 * handler stored under the name's key in m_Handlers, or to an IServerEvents receiver. Handlers are
 * held as Strong references, and as with key binds, removal only flags them and Compact drops
 * flagged handlers once m_iDepth is zero. SendNetworkEvent checks every argument before writing
 * one PACKET_NETWORK_EVENT to a single client or to all of them. The natives register, remove and
 * trigger these events.
 */
#include <Scripting/NetworkHandlers.h>

#include <Engine/BinaryIO.h>
#include <Engine/Clock.h>
#include <Engine/Context.h>
#include <Engine/Scripting.h>
#include <Multiplayer/NetMachineLog.h>
#include <Multiplayer/NetMachines.h>
#include <Multiplayer/PacketIds.h>
#include <Multiplayer/ServerEvents.h>
#include <Network/Packet.h>
#include <Scripting/EventHandlers.h>
#include <Scripting/ScriptCall.h>

#include "HandlerNatives.h"

#include <algorithm>

namespace Torvane3D
{
    // ---- Lines a client's packets cause ----

    // szFormat has one %s: the name the client sent. The client's log budget decides whether
    // the line is written; the limiter escapes it.
    static void LogClientWarning(CNetMachine* pClient, const char* szFormat, const std::string& name)
    {
        // The name is passed as an argument, never as the format, so a client's name cannot inject
        // format directives.
        LogClientMessage(pClient, LOG_WARN, szFormat, name.c_str());
    }

    // ---- Handlers ----

    CScriptNetworkHandler::CScriptNetworkHandler(CFunction* pFunction, CResource* pResource)
        : CNetworkHandler(pResource), m_pFunction(pFunction)
    {
    }

    // The sender is prepended unless the owner disables it. A handler without an owner, because it
    // was removed or its registry is gone, always gets the sender. For example, with two arguments
    // and the sender passed, the script receives [sender, a, b].
    void CScriptNetworkHandler::Execute(CBaseObject* pSender, const char* szName, const CArgumentArray* pArguments)
    {
        CNetworkHandlers* pOwner = GetOwner();
        size_t count = pArguments ? pArguments->GetCount() : 0;
        auto pList = MakeStrong<CArgumentArray>(count + 1);
        if (!pOwner || pOwner->GetPassSender())
            pList->AddObject(pSender);
        for (size_t i = 0; i < count; ++i)
            pList->Add(pArguments->Get(i));
        CallScriptFunction(m_pFunction, pList, GetResource(), "network handler", szName);
    }

    // ---- The registry ----

    CNetworkHandlers::CNetworkHandlers() = default;

    // This clears the back pointers, so a handler held elsewhere after the registry is gone
    // reports no owner.
    CNetworkHandlers::~CNetworkHandlers()
    {
        for (auto& entry : m_Handlers)
            for (auto& pHandler : entry.second)
                pHandler->m_pOwner = nullptr;
    }

    // Adopt takes over the reference of the `new` handler without adding one, and null is ignored.
    // Handlers are keyed by GetEventKey(szName), so names that give the same key share one list.
    void CNetworkHandlers::AddHandler(const char* szName, CNetworkHandler* pHandler)
    {
        Strong<CNetworkHandler> pNew = Strong<CNetworkHandler>::Adopt(pHandler);
        if (!pNew)
            return;
        pNew->m_pOwner = this;
        pNew->m_bRemoved = false;
        m_Handlers[CEventHandlers::GetEventKey(szName)].push_back(std::move(pNew));
        ++m_LiveCount;
    }

    // Callers must check m_bRemoved first, because flagging the same handler twice would lower
    // m_LiveCount twice.
    void CNetworkHandlers::MarkRemoved(CNetworkHandler* pHandler)
    {
        pHandler->m_bRemoved = true;
        pHandler->m_pOwner = nullptr;
        --m_LiveCount;
        m_bHasRemoved = true;
    }

    void CNetworkHandlers::Compact()
    {
        // The same deferral as key binds applies: a depth above zero means Dispatch is walking a
        // list that erasing would invalidate.
        if (m_iDepth > 0 || !m_bHasRemoved)
            return;
        m_bHasRemoved = false;
        // Freed after the table is consistent again: a handler's release may reach back here.
        std::vector<Strong<CNetworkHandler>> removed;
        for (auto it = m_Handlers.begin(); it != m_Handlers.end();) {
            auto& list = it->second;
            // Live handlers keep their order, so the run order equals the order they were added.
            auto end = std::stable_partition(list.begin(), list.end(),
                [](const Strong<CNetworkHandler>& p) { return !p->m_bRemoved; });
            std::move(end, list.end(), std::back_inserter(removed));
            list.erase(end, list.end());
            it = list.empty() ? m_Handlers.erase(it) : std::next(it);
        }
    }

    // Only the calling resource's handlers under this name's key are flagged.
    size_t CNetworkHandlers::RemoveHandlers(const char* szName, CResource* pResource)
    {
        auto it = m_Handlers.find(CEventHandlers::GetEventKey(szName));
        if (it == m_Handlers.end())
            return 0;
        size_t removed = 0;
        for (auto& pHandler : it->second) {
            if (!pHandler->m_bRemoved && pHandler->m_pResource == pResource) {
                MarkRemoved(pHandler);
                ++removed;
            }
        }
        Compact();
        return removed;
    }

    // A null pResource matches every handler, so passing null removes all of them.
    size_t CNetworkHandlers::RemoveHandlers(CResource* pResource)
    {
        size_t removed = 0;
        for (auto& entry : m_Handlers) {
            for (auto& pHandler : entry.second) {
                if (!pHandler->m_bRemoved && (!pResource || pHandler->m_pResource == pResource)) {
                    MarkRemoved(pHandler);
                    ++removed;
                }
            }
        }
        Compact();
        return removed;
    }

    // Every unflagged handler in the list runs, with no filtering, and the result is true if at
    // least one ran. A handler that removes itself stays referenced by the list until Compact.
    bool CNetworkHandlers::Dispatch(CBaseObject* pSender, const char* szName, const CArgumentArray* pArguments)
    {
        auto it = m_Handlers.find(CEventHandlers::GetEventKey(szName));
        if (it == m_Handlers.end())
            return false;
        // The list is not erased before the dispatch ends, and its node never moves.
        std::vector<Strong<CNetworkHandler>>& list = it->second;
        ++m_iDepth;
        bool bRan = false;
        // Handlers added during the loop wait for the next event.
        const size_t end = list.size();
        for (size_t i = 0; i < end; ++i) {
            CNetworkHandler* pHandler = list[i];
            if (pHandler->m_bRemoved)
                continue;
            pHandler->Execute(pSender, szName, pArguments);
            bRan = true;
        }
        --m_iDepth;
        Compact();
        return bRan;
    }

    // Reads the packet and hands the event to `dispatch`; logs what the client caused.
    template <class F>
    static void ReadNetworkEvent(CNetMachine* pSender, Stream* pStream, INetObjectResolver* pResolver, F dispatch)
    {
        // A packet without a readable name is dropped without a log line.
        std::string name;
        if (!CBinaryReader(pStream).ReadString(name))
            return;
        auto pArguments = MakeStrong<CArgumentArray>();
        pArguments->SetNetObjectResolver(pResolver);
        bool bRead;
        {
            // The readers would write a line per nesting level; the one line below stands for them all.
            CSilentLogger silent;
            CScopedLogRedirect redirect(&silent);
            // The arguments resolve network objects through pResolver.
            bRead = pArguments->Read(pStream);
        }
        if (!bRead) {
            // A failed read stops here, so no handler sees partial arguments.
            LogClientWarning(pSender, "Failed to read network arguments for network event %s.", name);
            return;
        }
        // A handler may drop the client.
        Strong<CNetMachine> pKeep(pSender);
        // A false result means no handler ran, or the receiver declined the event, and both cases
        // get the same warning.
        if (!dispatch(name, pArguments.Get()))
            LogClientWarning(pSender, "Network event %s not bound serverside", name);
    }

    void CNetworkHandlers::ReceiveNetworkEvent(CNetMachine* pSender, Stream* pStream, INetObjectResolver* pResolver)
    {
        ReadNetworkEvent(pSender, pStream, pResolver, [this, pSender](const std::string& name, CArgumentArray* pArguments) {
            return Dispatch(pSender, name.c_str(), pArguments);
        });
    }

    // A null pEvents counts as not bound and produces the warning.
    void CNetworkHandlers::ReceiveNetworkEvent(IServerEvents* pEvents, CNetMachine* pSender, Stream* pStream,
        INetObjectResolver* pResolver)
    {
        ReadNetworkEvent(pSender, pStream, pResolver, [pEvents, pSender](const std::string& name, CArgumentArray* pArguments) {
            return pEvents && pEvents->OnNetworkEvent(pSender, name.c_str(), pArguments);
        });
    }

    // The error text is 1-based. For example, if the third argument has no size, strError becomes
    // "Network event argument 3 (type) cannot be sent" and nothing is written.
    bool CNetworkHandlers::SendNetworkEvent(const char* szName, size_t nameLength, CNetMachine* pTarget,
        const CArgumentArray& arguments, bool bReliable, std::string& strError)
    {
        // Sized first: a value without an encoding must fail the whole event, never leave a
        // truncated packet.
        if (arguments.GetCount() > 255) {
            strError = "Too many arguments for a network event";
            return false;
        }
        for (size_t i = 0; i < arguments.GetCount(); ++i) {
            size_t size;
            if (!arguments.Get(i)->GetSize(size)) {
                strError = "Network event argument " + std::to_string(i + 1) + " (" + arguments.Get(i)->GetTypeName() +
                    ") cannot be sent";
                return false;
            }
        }
        Packet packet(PACKET_NETWORK_EVENT);
        if (!CBinaryWriter(&packet).WriteString(szName, nameLength) || !arguments.Write(&packet)) {
            strError = "The network event cannot be written";
            return false;
        }
        ePacketFlags flags = bReliable ? PACKET_FLAG_RELIABLE : PACKET_FLAG_NONE;
        // A null target broadcasts through m_pMachines. With neither a target nor m_pMachines
        // nothing is sent, yet the result is still true.
        if (pTarget)
            pTarget->SendPacket(&packet, PACKET_PRIORITY_LOW, flags, 0);
        else if (m_pMachines)
            m_pMachines->SendToAll(&packet, nullptr, PACKET_PRIORITY_LOW, flags, 0);
        return true;
    }

    // ---- Script functions ----

    namespace NetworkHandlers
    {
        static CNetworkHandlers* Registry(void* pUser)
        {
            return static_cast<CNetworkHandlers*>(pUser);
        }

        static bool FunctionAddNetworkHandler(CNativeState* pState, int, void* pUser)
        {
            const char* szName;
            CFunction* pFunction;
            if (!CheckNameAndFunction(pState, szName, pFunction))
                return false;
            // Any number of handlers may share a name, and adding one always answers true.
            Registry(pUser)->AddHandler(szName, new CScriptNetworkHandler(pFunction, pState->m_pResource));
            pState->m_RVal.AddBoolean(true);
            return true;
        }

        static bool RemoveNetworkHandlers(CNativeState* pState, void* pUser, const char* szName)
        {
            // The answer is true only if at least one of the calling resource's handlers under
            // this name was flagged.
            return Registry(pUser)->RemoveHandlers(szName, pState->m_pResource) != 0;
        }

        // Argument 1: a Client, or null for every client.
        static bool CheckTarget(CNativeState* pState, CNetworkHandlers* pRegistry, CNetMachine** ppTarget)
        {
            // When a Client class is registered, the check is left to CheckClass. Without one,
            // null means every client, an object must cast to CNetMachine, and anything else is an
            // error.
            if (pRegistry->GetClientClass())
                return pState->CheckClass(pRegistry->GetClientClass(), 1, true, ppTarget);
            CArgument* pArgument = pState->GetArgument(1);
            if (pArgument && pArgument->IsNull()) {
                *ppTarget = nullptr;
                return true;
            }
            *ppTarget = pArgument && pArgument->IsObject() ? dynamic_cast<CNetMachine*>(pArgument->ToObject()) : nullptr;
            // Error's return value becomes this function's result.
            return *ppTarget ? true : pState->Error("Expected Client for argument 2");
        }

        static bool TriggerNetworkEvent(CNativeState* pState, int iArgumentCount, void* pUser, bool bReliable)
        {
            size_t nameLength;
            // The length obtained with the name is passed unchanged to WriteString.
            const char* szName = pState->CheckString(0, &nameLength);
            if (!szName)
                return false;
            CNetMachine* pTarget;
            if (!CheckTarget(pState, Registry(pUser), &pTarget))
                return false;
            // Handlers on the client receive only the arguments from index 2 on.
            Strong<CArgumentArray> pArguments = ArgumentsFrom(pState, 2, iArgumentCount);
            std::string strError;
            if (!Registry(pUser)->SendNetworkEvent(szName, nameLength, pTarget, *pArguments, bReliable, strError))
                return pState->Error("%s", strError.c_str());
            return true;
        }

        static bool FunctionTriggerNetworkEvent(CNativeState* pState, int iArgumentCount, void* pUser)
        {
            return TriggerNetworkEvent(pState, iArgumentCount, pUser, true);
        }

        static bool FunctionTriggerNetworkEventUnreliable(CNativeState* pState, int iArgumentCount, void* pUser)
        {
            return TriggerNetworkEvent(pState, iArgumentCount, pUser, false);
        }
    }

    // Both trigger natives share TriggerNetworkEvent and differ only in the reliable flag.
    void CNetworkHandlers::RegisterFunctions(CScripting* pScripting)
    {
        using namespace NetworkHandlers;
        ReflectedNamespace* pGlobal = pScripting->GetGlobal();
        pGlobal->RegisterFunction("addNetworkHandler", "sc", FunctionAddNetworkHandler, this);
        pGlobal->RegisterFunction("removeNetworkHandler", "s", NameToBoolean<RemoveNetworkHandlers>, this);
        pGlobal->RegisterFunction("triggerNetworkEvent", "sx*", FunctionTriggerNetworkEvent, this);
        pGlobal->RegisterFunction("triggerNetworkEventUnreliable", "sx*", FunctionTriggerNetworkEventUnreliable, this);
    }
}
