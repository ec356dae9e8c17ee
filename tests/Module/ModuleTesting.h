// A registry with one script engine and a module loader over it, a record() native that
// collects what scripts give it, and access to the test modules' exported variables.
#pragma once

#include "ScriptCases.h"
#include "ScriptTestSupport.h"

#include <Engine/DefineHandlers.h>
#include <Engine/Stream.h>
#include <Module/ModuleLoader.h>

#include <dlfcn.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ModuleTesting
{
    using namespace Torvane3D;

    inline std::string ModuleSrc(const char* szName)
    {
        return std::string(TEST_MODULE_DIR) + "/" + szName;
    }
    inline std::string ModulePath(const char* szName)
    {
        return ModuleSrc(szName) + ".so";
    }

    // An exported variable of a loaded test module (null when the module is not mapped).
    template <class T>
    T* ModuleVariable(const char* szModule, const char* szSymbol)
    {
        void* pLibrary = dlopen(ModulePath(szModule).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!pLibrary)
            return nullptr;
        void* pSymbol = dlsym(pLibrary, szSymbol);
        dlclose(pLibrary);
        return static_cast<T*>(pSymbol);
    }

    inline bool Record(CNativeState* pState, int, void* pUser)
    {
        CArgument* pValue = pState->GetArgument(0);
        static_cast<std::vector<std::string>*>(pUser)->push_back(
            pValue ? ScriptCases::Describe(pValue) : std::string("none"));
        return true;
    }

    struct EnvironmentDeleter
    {
        void operator()(CScriptEnvironment* p) const
        {
            if (p)
                p->Destroy();
        }
    };

    // The loader is declared first: its libraries close after the engine and the registry.
    class CModuleFixture
    {
    public:
        explicit CModuleFixture(std::function<CScriptingVM*(CScripting*)> makeEngine, const char* szEngine)
            : m_Loader(&m_Scripting)
        {
            m_Scripting.m_pDefineHandlers = &m_Defines;
            m_Scripting.GetGlobal()->RegisterFunction("record", ".", Record, &m_Recorded);
            m_pVM.reset(makeEngine(&m_Scripting));
            m_Scripting.AddVM(CScripting::GetVMKey(szEngine), m_pVM.get());
        }
        ~CModuleFixture()
        {
            m_pEnvironment.reset();
            m_Loader.UnregisterModules();
            m_Scripting.RemoveVMs();
            m_pVM.reset();
        }

        bool Load(const char* szName) { return m_Loader.Load(ModuleSrc(szName).c_str(), ModulePath(szName).c_str()); }

        // Defines the classes and makes the environment on first use.
        bool RunScript(const std::string& source, const char* szFile)
        {
            if (!m_pEnvironment) {
                if (!m_Scripting.DefineClasses())
                    return false;
                m_pEnvironment.reset(m_pVM->CreateEnvironment("modules"));
            }
            auto pStream = MakeStrong<CMemoryStream>(static_cast<const void*>(source.data()), source.size());
            return m_pEnvironment && m_pEnvironment->DoFile(pStream, szFile);
        }

        ScriptTest::CLogRecorder m_Log;
        CModuleLoader m_Loader;
        CScripting m_Scripting;
        CDefineHandlers m_Defines;
        std::unique_ptr<CScriptingVM> m_pVM;
        std::unique_ptr<CScriptEnvironment, EnvironmentDeleter> m_pEnvironment;
        std::vector<std::string> m_Recorded;
    };
}
