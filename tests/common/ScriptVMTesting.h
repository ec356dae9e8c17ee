// One script VM over the shared test registry, with captured log lines: the base of the
// per-language fixtures.
#pragma once

#include "ScriptCases.h"

#include <Engine/Context.h>
#include <Engine/DefineHandlers.h>
#include <Engine/Stream.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ScriptVMTesting
{
    using namespace Torvane3D;

    class CLogCapture : public ILogListener
    {
    public:
        CLogCapture() { AddLogListener(this); }
        ~CLogCapture() override { RemoveLogListener(this); }
        void OnLogMessage(eLogType level, const char* szText) override
        {
            // The mutex guards m_Lines, so OnLogMessage calls and the readers below cannot
            // interleave.
            std::lock_guard lock(m_Mutex);
            m_Lines.push_back({level, szText});
        }
        bool Contains(const std::string& text, eLogType level = LOG_NONE)
        {
            std::lock_guard lock(m_Mutex);
            for (const auto& line : m_Lines) {
                if ((level == LOG_NONE || line.first == level) && line.second.find(text) != std::string::npos)
                    return true;
            }
            return false;
        }
        bool HasLine(const std::string& text, eLogType level)
        {
            std::lock_guard lock(m_Mutex);
            for (const auto& line : m_Lines) {
                if (line.first == level && line.second == text)
                    return true;
            }
            return false;
        }
        std::string All()
        {
            std::lock_guard lock(m_Mutex);
            std::string strAll;
            for (const auto& line : m_Lines)
                strAll += line.second + "\n";
            return strAll;
        }
        void Clear()
        {
            std::lock_guard lock(m_Mutex);
            m_Lines.clear();
        }

    private:
        std::mutex m_Mutex;
        std::vector<std::pair<eLogType, std::string>> m_Lines;
    };

    // Environments are released through Destroy, as the resource manager does.
    struct EnvironmentDeleter
    {
        void operator()(CScriptEnvironment* p) const
        {
            // Null is skipped, and a non-null environment goes through Destroy instead of delete.
            if (p)
                p->Destroy();
        }
    };
    using EnvironmentPtr = std::unique_ptr<CScriptEnvironment, EnvironmentDeleter>;

    // TVM is the language's VM class; szLanguage its VM key name, szDefaultFile the name scripts run under.
    template <class TVM>
    class CVMFixture : public ::testing::Test
    {
    protected:
        CVMFixture(const char* szLanguage, const char* szDefaultFile) : m_szDefaultFile(szDefaultFile)
        {
            // Console logging is off while the fixture lives; the destructor turns it back on.
            SetConsoleLogging(false);
            // Natives, the recorder and the defines are set up before the VM is created and added,
            // so the VM starts with them already in place.
            ScriptCases::RegisterTestNatives(&m_Scripting, &m_Recorder);
            m_Scripting.m_pDefineHandlers = &m_Defines;
            m_Defines.Define("TEST_CONSTANT", int32_t(-7));
            // 4000000000 is above INT32_MAX, so this value fits only in an unsigned 32-bit type.
            m_Defines.Define("TEST_UNSIGNED", uint32_t(4000000000u));
            m_pVM = std::make_unique<TVM>(&m_Scripting);
            m_Scripting.AddVM(CScripting::GetVMKey(szLanguage), m_pVM.get());
        }
        ~CVMFixture() override
        {
            // Script values go before the VM that owns them.
            m_pEnvironment.reset();
            m_Recorder.m_pLast = nullptr;
            m_pVM.reset();
            SetConsoleLogging(true);
        }

        // A fake resource pointer: natives only pass it around.
        EnvironmentPtr NewEnvironment(const char* szName = "testres")
        {
            EnvironmentPtr pEnvironment(m_pVM->CreateEnvironment(szName));
            // CreateEnvironment may return null; that null is passed back to the caller unchanged.
            if (pEnvironment)
                pEnvironment->m_pResource = reinterpret_cast<CResource*>(&m_FakeResource);
            return pEnvironment;
        }

        bool Run(CScriptEnvironment* pEnvironment, const std::string& source, const char* szName = nullptr)
        {
            auto pStream = MakeStrong<CMemoryStream>(static_cast<const void*>(source.data()), source.size());
            // Without szName the script runs under the fixture's default file name.
            return pEnvironment->DoFile(pStream, szName ? szName : m_szDefaultFile);
        }

        bool Run(const std::string& source, const char* szName = nullptr)
        {
            // The shared environment is created on first use, and every Run call without an
            // environment reuses it.
            if (!m_pEnvironment)
                m_pEnvironment = NewEnvironment();
            return Run(m_pEnvironment.get(), source, szName);
        }

        std::string Recorded() { return ScriptCases::Describe(m_Recorder.m_pLast); }

        // The pointer is stored without copying, so the string must outlive the fixture.
        const char* m_szDefaultFile;
        CLogCapture m_Log;
        CScripting m_Scripting;
        CDefineHandlers m_Defines;
        ScriptCases::CRecorder m_Recorder;
        std::unique_ptr<TVM> m_pVM;
        EnvironmentPtr m_pEnvironment;
        int m_FakeResource = 0;
    };
}
