// Script commands: the handler that calls a script function, and the natives that add,
// remove, test and run commands.
#include <Scripting/CommandHandlers.h>

#include <Engine/Scripting.h>
#include <Scripting/ScriptCall.h>

#include "HandlerNatives.h"

namespace Torvane3D
{
    CScriptCommandHandler::CScriptCommandHandler(CFunction* pFunction) : m_pFunction(pFunction)
    {
        // Script commands are open to every caller unless this is changed after construction.
        SetAdministratorOnly(false);
    }

    void CScriptCommandHandler::Execute(const char* szCommand, const char* szArguments, CBaseObject* pSource)
    {
        auto pArguments = MakeStrong<CArgumentArray>(3);
        pArguments->AddString(szCommand ? szCommand : "");
        pArguments->AddString(szArguments ? szArguments : "");
        CCommandHandlers* pOwner = GetOwner();
        // The source object is a third argument only when the registry passes sources to scripts,
        // or when the handler has no registry any more. Otherwise the script gets just the command
        // and its arguments.
        if (!pOwner || pOwner->GetPassSourceToScripts())
            pArguments->AddObject(pSource);
        CallScriptFunction(m_pFunction, pArguments, GetResource(), "command handler", GetName().c_str());
    }

    namespace CommandHandlers
    {
        // pUser is the registry given at RegisterFunctions, so every native here acts on that one
        // registry.
        static CCommandHandlers* Registry(void* pUser)
        {
            return static_cast<CCommandHandlers*>(pUser);
        }

        static bool FunctionAddCommandHandler(CNativeState* pState, int iArgumentCount, void* pUser)
        {
            const char* szName;
            CFunction* pFunction;
            if (!CheckNameAndFunction(pState, szName, pFunction))
                return false;
            bool bReplace = false;
            // The optional third argument is read only when given. If it cannot be read as a
            // boolean, the native fails instead of returning a value to the script.
            if (iArgumentCount > 2 && !pState->CheckBoolean(2, bReplace))
                return false;
            bool bAdded = Registry(pUser)->AddResourceCommandHandler(new CScriptCommandHandler(pFunction), szName,
                pState->m_pResource, bReplace);
            // A refused name is still a successful call; the script simply receives false.
            pState->m_RVal.AddBoolean(bAdded);
            return true;
        }

        static bool RemoveScriptCommandHandler(CNativeState* pState, void* pUser, const char* szName)
        {
            // Passing the calling resource limits removal to commands that resource added.
            return Registry(pUser)->RemoveCommandHandler(szName, pState->m_pResource);
        }

        static bool IsCommandHandled(CNativeState*, void* pUser, const char* szName)
        {
            return Registry(pUser)->HasCommandHandler(szName);
        }

        static bool RunConsoleCommand(CNativeState* pState, void* pUser, const char* szText)
        {
            // Runs with no source object; administrator rights follow from whether the calling
            // resource is privileged.
            return Registry(pUser)->ConsoleCommand(szText, nullptr, IsResourcePrivileged(pState->m_pResource));
        }
    }

    void CCommandHandlers::RegisterFunctions(CScripting* pScripting)
    {
        using namespace CommandHandlers;
        ReflectedNamespace* pGlobal = pScripting->GetGlobal();
        pGlobal->RegisterFunction("addCommandHandler", "sc|b", FunctionAddCommandHandler, this);
        pGlobal->RegisterFunction("removeCommandHandler", "s", NameToBoolean<RemoveScriptCommandHandler>, this);
        pGlobal->RegisterFunction("hasCommandHandler", "s", NameToBoolean<IsCommandHandled>, this);
        pGlobal->RegisterFunction("consoleCommand", "s", NameToBoolean<RunConsoleCommand>, this);
    }
}
