// Calling script functions on behalf of the server (event, network, command and timer
// handlers), and what the scripting core needs to know of resources to do it.
#pragma once

#include <Engine/Arguments.h>

namespace Torvane3D
{
    class CResource;

    // The resource manager tells the scripting core how to name a resource and whether it is
    // privileged. Until one is installed, resources have no name and no privilege.
    class IResourceInfo
    {
    public:
        virtual ~IResourceInfo() = default;
        virtual const char* GetResourceName(CResource* pResource) = 0;
        virtual bool IsResourcePrivileged(CResource* pResource) = 0;
        // Around every call into a resource's script: a resource stopped by its own script
        // keeps its environments (and lives) until the outermost call returns.
        virtual void EnterScriptCall(CResource* pResource) { (void)pResource; }
        virtual void LeaveScriptCall(CResource* pResource) { (void)pResource; }
    };

    // None puts back the plain answers.
    void SetResourceInfo(IResourceInfo* pInfo);
    // "(none)" without a resource, "(unknown)" when no manager has said.
    const char* GetResourceName(CResource* pResource);
    bool IsResourcePrivileged(CResource* pResource);

    // Calls the function and discards its result. A failure is logged as
    // "Error in <kind> '<name>' (resource <resource>): <error>" (no name part for an empty
    // name), all of it escaped, and the caller carries on with its other handlers. False when
    // the call failed. The caller keeps the function alive across the call (its handler
    // stays counted until it returns). The function's result goes to pResult when given.
    bool CallScriptFunction(CFunction* pFunction, const CArgumentArray* pArguments, CResource* pResource,
        const char* szKind, const char* szName, CReturnValue* pResult = nullptr);
}
