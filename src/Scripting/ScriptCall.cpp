/*
 * Runs script functions on behalf of resources and names those resources in error logs, through a
 * single IResourceInfo installed by SetResourceInfo. CallScriptFunction clears the last error and
 * brackets the call with EnterScriptCall and LeaveScriptCall when both a resource and the info
 * exist. A failed call is logged with its kind, name and resource.
 */
#include <Scripting/ScriptCall.h>

#include <Engine/Context.h>
#include <Engine/NativeState.h>

namespace Torvane3D
{
    static IResourceInfo* g_pResourceInfo = nullptr;

    void SetResourceInfo(IResourceInfo* pInfo)
    {
        g_pResourceInfo = pInfo;
    }

    const char* GetResourceName(CResource* pResource)
    {
        if (!pResource)
            return "(none)";
        // '(unknown)' covers both a missing IResourceInfo and a pointer it does not recognize.
        const char* szName = g_pResourceInfo ? g_pResourceInfo->GetResourceName(pResource) : nullptr;
        return szName ? szName : "(unknown)";
    }

    bool IsResourcePrivileged(CResource* pResource)
    {
        return pResource && g_pResourceInfo && g_pResourceInfo->IsResourcePrivileged(pResource);
    }

    bool CallScriptFunction(CFunction* pFunction, const CArgumentArray* pArguments, CResource* pResource,
        const char* szKind, const char* szName, CReturnValue* pResult)
    {
        if (!pFunction)
            return false;
        CReturnValue local;
        // Without pResult, the return value goes to a local and is dropped.
        CReturnValue& result = pResult ? *pResult : local;
        ClearError();
        IResourceInfo* pInfo = pResource ? g_pResourceInfo : nullptr;
        if (pInfo)
            pInfo->EnterScriptCall(pResource);
        bool bCalled = pFunction->Call(pArguments, &result);
        if (pInfo)
            pInfo->LeaveScriptCall(pResource);
        if (bCalled)
            return true;
        std::string strWhat = szKind;
        if (szName && *szName)
            strWhat += " '" + EscapeControlCharacters(szName) + "'";
        LogMessage(LOG_ERROR, "Error in %s (resource %s): %s", strWhat.c_str(),
            EscapeControlCharacters(GetResourceName(pResource)).c_str(),
            EscapeControlCharacters(GetLastError()).c_str());
        return false;
    }
}
