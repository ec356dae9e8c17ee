// Loading native modules: open, register, and at shut-down unregister and close.
#include "ModuleInternal.h"

#include <Engine/Context.h>
#include <Engine/NativeState.h>
#include <Engine/Scripting.h>

#include <cstring>

#include <dlfcn.h>

namespace Torvane3D
{
    // The name shown in warnings: src after its last '/' or '\'.
    static const char* DisplayName(const char* szSrc)
    {
        // Starts at the whole string, so a src with no separator is shown unchanged. For
        // "mods/net\http.so" the last separator is the '\', so szName ends at "http.so".
        const char* szName = szSrc;
        for (const char* p = szSrc; *p; ++p) {
            if (*p == '/' || *p == '\\')
                szName = p + 1;
        }
        return szName;
    }

    CModuleLoader::CModuleLoader(CScripting* pScripting) : m_pScripting(pScripting)
    {
        // Makes CallModuleNative the ScriptFunction caller for module natives. It runs before Load
        // can hand any module the registry.
        ModuleInterfaces::Install();
    }

    CModuleLoader::~CModuleLoader()
    {
        // The order matters. First each module unregisters while its namespace and library still
        // exist. Then the registry wrappers are detached, so any a module still holds report a
        // missing target. Only after that are the libraries unmapped, including those kept after a
        // failed registration.
        UnregisterModules();
        ModuleInterfaces::ForgetRegistry();
        for (Module& module : m_Modules)
            dlclose(module.m_pLibrary);
        for (void* pLibrary : m_KeptLibraries)
            dlclose(pLibrary);
    }

    // Runs RegisterModule; false when it flagged an error (or threw).
    static bool Register(tRegisterModule pfnRegister, Interfaces::IReflectedNamespace* pNamespace,
        Interfaces::IModuleInterface* pInterface, void*& pRegistered)
    {
        // The registry takes changes only while this flag is set. The flag is cleared on both the
        // normal path and the exception path, so nothing can register outside RegisterModule.
        ModuleInterfaces::SetRegistrationOpen(true);
        bool bThrew = false;
        try {
            pRegistered = pfnRegister(pNamespace, pInterface);
        } catch (...) {
            bThrew = true;
        }
        ModuleInterfaces::SetRegistrationOpen(false);
        if (bThrew)
            SetError("RegisterModule raised an exception");
        // A module that flagged an error through the interface's SetError fails even when
        // RegisterModule returned normally, because HasError reads that flag.
        return !bThrew && !ModuleInterfaces::HasError(pInterface);
    }

    bool CModuleLoader::Load(const char* szSrc, const char* szPath)
    {
        const char* szName = DisplayName(szSrc);
        // RTLD_NOW resolves every symbol at open, so an unresolved symbol fails here rather than
        // during a later call. RTLD_LOCAL keeps each module's symbols out of the other modules'
        // lookups.
        void* pLibrary = dlopen(szPath, RTLD_NOW | RTLD_LOCAL);
        if (!pLibrary) {
            // dlerror is read right after the failure, before another dl call can replace its
            // message. It may return null.
            const char* szReason = dlerror();
            LogMessage(LOG_WARN, "Module %s failed to load!", szName);
            if (szReason)
                LogMessage(LOG_INFO, "%s", szReason);
            LogMessage(LOG_ERROR, "Error loading module %s!", szSrc);
            return false;
        }
        auto pfnRegister = reinterpret_cast<tRegisterModule>(dlsym(pLibrary, "RegisterModule"));
        if (!pfnRegister) {
            LogMessage(LOG_WARN, "'RegisterModule' undefined in module %s!", szName);
            LogMessage(LOG_ERROR, "Error loading module %s!", szSrc);
            dlclose(pLibrary);
            return false;
        }

        Interfaces::IReflectedNamespace* pNamespace = nullptr;
        // MODULE_NAME is read as a pointer to a string pointer. Only a non-null, non-empty name
        // gets a namespace under the scripting module namespace, and registration is opened around
        // that call.
        auto* ppszModuleName = static_cast<const char* const*>(dlsym(pLibrary, "MODULE_NAME"));
        if (ppszModuleName && *ppszModuleName && **ppszModuleName) {
            ModuleInterfaces::SetRegistrationOpen(true);
            pNamespace = ModuleInterfaces::GetNamespace(m_pScripting->m_pModule->AddNamespace(*ppszModuleName));
            ModuleInterfaces::SetRegistrationOpen(false);
        }

        // The callback count taken before registering shows afterwards whether the module
        // installed any callback, even if it then failed.
        unsigned uiCallbacks = ModuleInterfaces::GetCallbackCount();
        Interfaces::IModuleInterface* pInterface = ModuleInterfaces::CreateModuleInterface(m_pScripting);
        void* pRegistered = nullptr;
        // Clears the old error text, so a failure message comes from this registration.
        ClearError();
        bool bRegistered = Register(pfnRegister, pNamespace, pInterface, pRegistered);
        // The loader's reference is dropped right after registering. The interface stays alive
        // only if the module took a reference of its own.
        pInterface->Release();
        if (!bRegistered) {
            LogMessage(LOG_WARN, "Module %s failed to register: %s", szName, GetLastError());
            LogMessage(LOG_ERROR, "Error loading module %s!", szSrc);
            if (pNamespace)
                pNamespace->Release();
            // What it registered before failing stays callable, so its code stays mapped.
            if (ModuleInterfaces::GetCallbackCount() != uiCallbacks)
                m_KeptLibraries.push_back(pLibrary);
            else
                dlclose(pLibrary);
            return false;
        }
        // The library, namespace and RegisterModule's return value are kept together, so
        // UnregisterModule later receives that same value.
        m_Modules.push_back({szSrc, pLibrary, pNamespace, pRegistered});
        LogMessage(LOG_INFO, "Loaded module %s", szSrc);
        return true;
    }

    void CModuleLoader::UnregisterModules()
    {
        // The flag keeps a second call, such as the destructor's after an explicit shut-down, from
        // running each module's UnregisterModule again.
        if (m_bUnregistered)
            return;
        m_bUnregistered = true;
        for (Module& module : m_Modules) {
            // UnregisterModule is optional. A module without it only has its namespace reference
            // released.
            auto pfnUnregister = reinterpret_cast<tUnregisterModule>(dlsym(module.m_pLibrary, "UnregisterModule"));
            if (pfnUnregister) {
                try {
                    pfnUnregister(module.m_pRegistered);
                } catch (...) {
                    LogMessage(LOG_ERROR, "UnregisterModule of module %s raised an exception", module.m_strSrc.c_str());
                }
            }
            if (module.m_pNamespace)
                module.m_pNamespace->Release();
            module.m_pNamespace = nullptr;
        }
    }
}
