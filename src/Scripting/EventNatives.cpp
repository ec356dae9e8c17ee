// The script functions of events and the Event and CancellableEvent classes.
#include <Scripting/EventHandlers.h>

#include "HandlerNatives.h"

#include <Engine/Context.h>
#include <Engine/Scripting.h>

namespace Torvane3D
{
    namespace EventHandlers
    {
        // Each native here receives as pUser the CEventHandlers registry that RegisterFunctions
        // passes as `this`, and the cast relies on that pairing.
        static CEventHandlers* Registry(void* pUser)
        {
            return static_cast<CEventHandlers*>(pUser);
        }

        // The named type; none sets the error "Event '%s' doesn't exist".
        static CEventType* CheckEventType(CNativeState* pState, void* pUser, const char* szName)
        {
            CEventType* pType = Registry(pUser)->GetEventType(szName);
            if (!pType)
                pState->Error("Event '%s' doesn't exist", szName);
            // On a miss the error has already been set, so each caller just returns false.
            return pType;
        }

        // This native takes a name and an optional number. An existing type is never replaced, so
        // calling addEvent twice with one name answers true both times and creates the type once.
        static bool FunctionAddEvent(CNativeState* pState, int iArgumentCount, void* pUser)
        {
            const char* szName = pState->CheckString(0);
            if (!szName)
                return false;
            // When argument 1 is absent, CreateEventType receives -1.
            int32_t iRequired = -1;
            if (iArgumentCount > 1 && !pState->CheckNumber(1, iRequired))
                return false;
            // For a type that already exists, iRequired is ignored.
            if (!Registry(pUser)->GetEventType(szName))
                Registry(pUser)->CreateEventType(szName, nullptr, iRequired, true);
            // A second lookup gives the answer, so it is true whenever the type exists after this
            // call, whether it was created here or earlier.
            pState->m_RVal.AddBoolean(Registry(pUser)->GetEventType(szName) != nullptr);
            return true;
        }

        // An unknown name here only logs a warning and answers false. In contrast,
        // bindEventHandler raises a script error for it. The name comes from script, so it is
        // escaped before it is logged.
        static bool FunctionAddEventHandler(CNativeState* pState, int, void* pUser)
        {
            const char* szName;
            CFunction* pFunction;
            if (!CheckNameAndFunction(pState, szName, pFunction))
                return false;
            CEventType* pType = Registry(pUser)->GetEventType(szName);
            if (!pType) {
                LogMessage(LOG_WARN, "AddEventHandler: Event '%s' doesn't exist", EscapeControlCharacters(szName).c_str());
                pState->m_RVal.AddBoolean(false);
                return true;
            }
            // The handler has no source and is tagged with the calling resource, which is what
            // RemoveHandlersOf matches in removeEventHandler.
            pType->AddHandler(new CScriptEventHandler(pFunction, pState->m_pResource));
            pState->m_RVal.AddBoolean(true);
            return true;
        }

        // This is the answer behind removeEventHandler. It is true only if at least one handler of
        // the calling resource was removed, and an unknown name gives false without an error.
        static bool RemoveEventHandlers(CNativeState* pState, void* pUser, const char* szName)
        {
            CEventType* pType = Registry(pUser)->GetEventType(szName);
            return pType && pType->RemoveHandlersOf(pState->m_pResource) != 0;
        }

        static bool FunctionBindEventHandler(CNativeState* pState, int, void* pUser)
        {
            const char* szName;
            CBaseObject* pSource;
            if (!CheckNameAndSource(pState, szName, pSource))
                return false;
            CFunction* pFunction = pState->CheckFunction(2);
            if (!pFunction)
                return false;
            // Unlike addEventHandler, an unknown name here is a script error.
            CEventType* pType = CheckEventType(pState, pUser, szName);
            if (!pType)
                return false;
            // A negative source-argument index marks a type that cannot be bound, which is
            // reported as an error rather than a false answer.
            if (pType->GetSourceArgumentIndex() < 0)
                return pState->Error("Event '%s' is not bindable", szName);
            pType->AddHandler(new CScriptEventHandler(pFunction, pState->m_pResource, pSource));
            pState->m_RVal.AddBoolean(true);
            return true;
        }

        static bool FunctionUnbindEventHandler(CNativeState* pState, int, void* pUser)
        {
            const char* szName;
            CBaseObject* pSource;
            if (!CheckNameAndSource(pState, szName, pSource))
                return false;
            CEventType* pType = Registry(pUser)->GetEventType(szName);
            // Only handlers bound to pSource and owned by the calling resource are removed. An
            // unknown name answers false without an error.
            pState->m_RVal.AddBoolean(pType && pType->RemoveBoundHandlersOf(pSource, pState->m_pResource) != 0);
            return true;
        }

        static bool FunctionTriggerEvent(CNativeState* pState, int iArgumentCount, void* pUser)
        {
            const char* szName = pState->CheckString(0);
            if (!szName)
                return false;
            // The source position takes null, undefined or an object; it is not passed on.
            if (iArgumentCount > 1 && !pState->GetArgument(1)->IsNull() && !pState->CheckReferenceable(1))
                return false;
            // The type is checked only after the source position, so a bad source is reported
            // first.
            CEventType* pType = CheckEventType(pState, pUser, szName);
            if (!pType)
                return false;
            // Only arguments from index 2 on reach the handlers. For example, triggerEvent("x",
            // null, 5, "a") has 4 arguments, which gives handlers [5, "a"]; with one or two
            // arguments the array is empty.
            Strong<CArgumentArray> pArguments = ArgumentsFrom(pState, 2, iArgumentCount);
            bool bPrevented = false;
            // The script receives whatever Trigger leaves in bPrevented, which starts as false.
            pType->Trigger(*pArguments, bPrevented);
            pState->m_RVal.AddBoolean(bPrevented);
            return true;
        }

        // ---- Event and CancellableEvent ----

        // The name or the description of the event's type.
        template <const std::string& (CEventType::*Get)() const>
        static bool FunctionEventGetText(CNativeState* pState, int, void* pUser)
        {
            CEvent* pEvent;
            // When `this` is not an instance of the Event class, the false from GetThis is
            // returned as it is.
            if (!pState->GetThis(Registry(pUser)->GetEventClass(), &pEvent))
                return false;
            // An event without a type yields an empty string instead of failing.
            const std::string& text = pEvent->GetType() ? (pEvent->GetType()->*Get)() : std::string();
            pState->m_RVal.AddString(text.data(), text.size());
            return true;
        }

        static bool FunctionEventPreventDefault(CNativeState* pState, int, void* pUser)
        {
            CCancellableEvent* pEvent;
            // Only CancellableEvent instances pass, so calling this on a plain Event fails here.
            if (!pState->GetThis(Registry(pUser)->GetCancellableEventClass(), &pEvent))
                return false;
            // Nothing is pushed as a return value.
            pEvent->PreventDefault();
            return true;
        }

        static bool FunctionEventIsDefaultPrevented(CNativeState* pState, int, void* pUser)
        {
            CCancellableEvent* pEvent;
            if (!pState->GetThis(Registry(pUser)->GetCancellableEventClass(), &pEvent))
                return false;
            pState->m_RVal.AddBoolean(pEvent->IsDefaultPrevented());
            return true;
        }
    }

    // This is the only place m_pEventClass and m_pCancellableEventClass are set, so the Event
    // classes exist only after this call. Every native is registered with this registry as its
    // pUser.
    void CEventHandlers::RegisterFunctions(CScripting* pScripting)
    {
        using namespace EventHandlers;
        ReflectedNamespace* pGlobal = pScripting->GetGlobal();
        pGlobal->RegisterFunction("addEvent", "s|i", FunctionAddEvent, this);
        pGlobal->RegisterFunction("addEventHandler", "sf", FunctionAddEventHandler, this);
        pGlobal->RegisterFunction("removeEventHandler", "s", NameToBoolean<RemoveEventHandlers>, this);
        pGlobal->RegisterFunction("bindEventHandler", "sxf", FunctionBindEventHandler, this);
        pGlobal->RegisterFunction("unbindEventHandler", "sx", FunctionUnbindEventHandler, this);
        pGlobal->RegisterFunction("triggerEvent", "s|x*", FunctionTriggerEvent, this);

        m_pEventClass = pGlobal->NewClass("Event");
        m_pEventClass->AddProperty(this, "name", ARGUMENT_STRING, FunctionEventGetText<&CEventType::GetName>);
        m_pEventClass->AddProperty(this, "description", ARGUMENT_STRING, FunctionEventGetText<&CEventType::GetDescription>);
        // CancellableEvent derives from Event, so it also has the name and description properties.
        m_pCancellableEventClass = pGlobal->NewClass("CancellableEvent", m_pEventClass);
        m_pCancellableEventClass->RegisterFunction("preventDefault", "t", FunctionEventPreventDefault, this);
        m_pCancellableEventClass->RegisterFunction("isDefaultPrevented", "t", FunctionEventIsDefaultPrevented, this);
    }
}
