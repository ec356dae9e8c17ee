// Captures logged lines for tests that check what was reported.
#pragma once

#include <Engine/Context.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport
{
    using Torvane3D::AddLogListener;
    using Torvane3D::eLogType;
    using Torvane3D::ILogListener;
    using Torvane3D::RemoveLogListener;

    // Every logged line while it lives.
    class CLogRecorder : public ILogListener
    {
    public:
        // Registration in the constructor and removal in the destructor make the recording span
        // exactly the object's lifetime.
        CLogRecorder() { AddLogListener(this); }
        ~CLogRecorder() override { RemoveLogListener(this); }
        // The lock lets lines arrive on any thread while a test reads them with Has or Count.
        void OnLogMessage(eLogType level, const char* szText) override
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Lines.emplace_back(level, szText);
        }
        // Both the level and the whole text must match exactly.
        bool Has(eLogType level, const std::string& text) const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (auto& line : m_Lines)
                if (line.first == level && line.second == text)
                    return true;
            return false;
        }
        // A line counts once however often part appears in it. Levels are ignored, and an empty
        // part counts every line.
        size_t Count(const std::string& part) const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            size_t n = 0;
            for (auto& line : m_Lines)
                n += line.second.find(part) != std::string::npos;
            return n;
        }
        void Clear()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Lines.clear();
        }

    private:
        // It is mutable so the const readers can lock it.
        mutable std::mutex m_Mutex;
        std::vector<std::pair<eLogType, std::string>> m_Lines;
    };
}
