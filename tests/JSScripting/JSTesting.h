// A registry with test natives, one JavaScript engine on it and one environment, plus the
// log lines written while a test runs.
#pragma once

#include <JSScripting/JSScripting.h>

#include <Engine/Context.h>
#include <Engine/Stream.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace JSTesting
{
    using namespace Torvane3D;
    using Value = Strong<CArgument>;

    // Counts its live instances, so that tests see when the binding releases one.
    class CThing : public CBaseObject
    {
    public:
        static inline int s_iLive = 0;
        CThing() { ++s_iLive; }
        ~CThing() override { --s_iLive; }
        int m_iValue = 0;
    };

    class CLogCapture : public ILogListener
    {
    public:
        void OnLogMessage(eLogType level, const char* szText) override
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Lines.push_back({level, szText});
        }
        std::vector<std::pair<eLogType, std::string>> Lines()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Lines;
        }
        // Lines of that level containing the text.
        int Count(eLogType level, const std::string& strText)
        {
            int iCount = 0;
            for (const auto& line : Lines()) {
                if (line.first == level && line.second.find(strText) != std::string::npos)
                    ++iCount;
            }
            return iCount;
        }
        bool Has(eLogType level, const std::string& strText) { return Count(level, strText) > 0; }

    private:
        std::mutex m_Mutex;
        std::vector<std::pair<eLogType, std::string>> m_Lines;
    };

    // The last setTimeout call of a script: the callback, the delay and the extra arguments.
    struct TimeoutCall
    {
        Strong<CFunction> m_pFunction;
        Value m_pDelay;
        std::vector<Value> m_Arguments;
    };

    class JSTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        // Evaluates the text; the completion value, or null when the script failed.
        Value Eval(const std::string& strCode, const char* szName = "test.js");
        bool Run(const std::string& strCode, const char* szName = "test.js");
        std::string EvalString(const std::string& strCode);
        double EvalNumber(const std::string& strCode);
        CJSScriptEnvironment* NewEnvironment(const char* szName);

    public:
        std::unique_ptr<CScripting> m_pScripting;
        std::unique_ptr<CJSScripting> m_pVM;
        CJSScriptEnvironment* m_pEnvironment = nullptr;
        CLogCapture m_Log;
        ReflectedClass* m_pThingClass = nullptr;

        // What the natives saw and what they give back.
        std::vector<Value> m_Received;
        CResource* m_pReceivedResource = nullptr;
        Value m_pGive;
        std::vector<TimeoutCall> m_Timeouts;
        Strong<CThing> m_pKept;
    };

    double EvalNumberOf(const Value& pValue);

    inline const CResource* FakeResource()
    {
        return reinterpret_cast<const CResource*>(static_cast<uintptr_t>(0x1000));
    }
}
