// The server side of native modules: loading, registration and shut-down, and the wrappers
// that hand engine objects to modules through ModuleInterface.h.
#pragma once

#include <Module/ModuleInterface.h>

#include <string>
#include <vector>

class ReflectedClass;
class ReflectedNamespace;

namespace Torvane3D
{
    class CArgument;
    class CBaseObject;
    class CFunction;
    class CScripting;

    class CModuleLoader
    {
    public:
        explicit CModuleLoader(CScripting* pScripting);
        CModuleLoader(const CModuleLoader&) = delete;
        CModuleLoader& operator=(const CModuleLoader&) = delete;
        // Unregisters what is still registered and closes every library. Destroy the loader
        // only once nothing can call into a module any more (engines and registry gone).
        ~CModuleLoader();

        // Opens the library at szPath (immediate binding) and registers it; szSrc names it in
        // the log. Logs every outcome; false when the module failed.
        bool Load(const char* szSrc, const char* szPath);
        // Calls each module's UnregisterModule in load order (once) and lets go of the
        // namespaces they were given. Call it while the registry still exists.
        void UnregisterModules();

        size_t GetCount() const { return m_Modules.size(); }

    private:
        struct Module
        {
            std::string m_strSrc;
            void* m_pLibrary = nullptr;
            Interfaces::IReflectedNamespace* m_pNamespace = nullptr;
            void* m_pRegistered = nullptr;
        };

        CScripting* m_pScripting;
        std::vector<Module> m_Modules;
        // Failed registrations that handed callbacks to the server stay mapped until the end.
        std::vector<void*> m_KeptLibraries;
        bool m_bUnregistered = false;
    };

    namespace ModuleInterfaces
    {
        // The cached wrapper of an engine object, with a new reference (null for null).
        Interfaces::IArgument* GetArgument(CArgument* pArgument);
        Interfaces::IBaseObject* GetObject(CBaseObject* pObject);
        Interfaces::IFunction* GetFunction(CFunction* pFunction);
        Interfaces::IReflectedNamespace* GetNamespace(ReflectedNamespace* pNamespace);
        Interfaces::IReflectedClass* GetClass(ReflectedClass* pClass);
        // The engine objects behind wrappers (null when the wrapper is not one of ours or its
        // object is gone).
        CArgument* ArgumentOf(Interfaces::IArgument* pArgument);
        CBaseObject* ObjectOf(Interfaces::IBaseObject* pObject);
        ReflectedClass* ClassOf(Interfaces::IReflectedClass* pClass);

        // A module interface over the registry (count 1); its error flag says whether SetError ran.
        Interfaces::IModuleInterface* CreateModuleInterface(CScripting* pScripting);
        bool HasError(Interfaces::IModuleInterface* pInterface);

        // Structural changes to the registry are accepted only while this is open.
        void SetRegistrationOpen(bool bOpen);
        // How many module callbacks the server has taken so far (natives, destructors, functions).
        unsigned GetCallbackCount();
        // Installs the caller that runs module natives (idempotent).
        void Install();
    }
}
