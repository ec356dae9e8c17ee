// Script commands: the handler that calls a script function, and the natives that add,
// remove, test and run commands.
#include <Scripting/CommandHandlers.h>

#include <Engine/Scripting.h>
#include <Scripting/ScriptCall.h>

namespace Torvane3D
{
    CScriptCommandHandler::CScriptCommandHandler(CFunction* pFunction) : m_pFunction(pFunction)
    {
        SetAdministratorOnly(false);
    }

    void CScriptCommandHandler::Execute(const char* szCommand, const char* szArguments, CBaseObject* pSource)
    {
        auto pArguments = MakeStrong<CArgumentArray>(3);
        pArguments->AddString(szCommand ? szCommand : "");
        pArguments->AddString(szArguments ? szArguments : "");
        CCommandHandlers* pOwner = GetOwner();
        if (!pOwner || pOwner->GetPassSourceToScripts())
            pArguments->AddObject(pSource);
        CallScriptFunction(m_pFunction, pArguments, GetResource(), "command handler", GetName().c_str());
    }

    namespace CommandHandlers
    {
        static CCommandHandlers* Registry(void* pUser)
        {
            return static_cast<CCommandHandlers*>(pUser);
        }

        static bool FunctionAddCommandHandler(CNativeState* pState, int iArgumentCount, void* pUser)
        {
            const char* szName = pState->CheckString(0);
            if (!szName)
                return false;
            CFunction* pFunction = pState->CheckFunction(1);
            if (!pFunction)
                return false;
            bool bReplace = false;
            if (iArgumentCount > 2 && !pState->CheckBoolean(2, bReplace))
                return false;
            bool bAdded = Registry(pUser)->AddResourceCommandHandler(new CScriptCommandHandler(pFunction), szName,
                pState->m_pResource, bReplace);
            pState->m_RVal.AddBoolean(bAdded);
            return true;
        }

        static bool FunctionRemoveCommandHandler(CNativeState* pState, int, void* pUser)
        {
            const char* szName = pState->CheckString(0);
            if (!szName)
                return false;
            pState->m_RVal.AddBoolean(Registry(pUser)->RemoveCommandHandler(szName, pState->m_pResource));
            return true;
        }

        static bool FunctionHasCommandHandler(CNativeState* pState, int, void* pUser)
        {
            const char* szName = pState->CheckString(0);
            if (!szName)
                return false;
            pState->m_RVal.AddBoolean(Registry(pUser)->HasCommandHandler(szName));
            return true;
        }

        static bool FunctionConsoleCommand(CNativeState* pState, int, void* pUser)
        {
            const char* szText = pState->CheckString(0);
            if (!szText)
                return false;
            bool bResult = Registry(pUser)->ConsoleCommand(szText, nullptr, IsResourcePrivileged(pState->m_pResource));
            pState->m_RVal.AddBoolean(bResult);
            return true;
        }
    }

    void CCommandHandlers::RegisterFunctions(CScripting* pScripting)
    {
        using namespace CommandHandlers;
        ReflectedNamespace* pGlobal = pScripting->GetGlobal();
        pGlobal->RegisterFunction("addCommandHandler", "sc|b", FunctionAddCommandHandler, this);
        pGlobal->RegisterFunction("removeCommandHandler", "s", FunctionRemoveCommandHandler, this);
        pGlobal->RegisterFunction("hasCommandHandler", "s", FunctionHasCommandHandler, this);
        pGlobal->RegisterFunction("consoleCommand", "s", FunctionConsoleCommand, this);
    }
}
