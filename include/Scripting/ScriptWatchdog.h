// The runaway-script watchdog: a call from native code into a script that runs longer than
// the configured time (`scripttimeout`) is interrupted by its engine with a script error.
#pragma once

#include <cstdint>
#include <string>

namespace Torvane3D
{
    // Implemented by each script engine. RequestInterrupt is called from the watchdog
    // thread, so it may only do what the engine allows from another thread.
    class IScriptInterrupt
    {
    public:
        virtual void RequestInterrupt() = 0;

    protected:
        ~IScriptInterrupt() = default;
    };

    class CScriptWatchdog
    {
    public:
        static constexpr uint32_t DEFAULT_TIMEOUT_MS = 5000;

        static void SetTimeout(uint32_t uiMilliseconds); // 0 = off
        static uint32_t GetTimeout();

        // One entry from native code into a script; only the outermost entry is timed.
        // Scopes belong to the scripting thread and nest strictly.
        class CScope
        {
        public:
            CScope(IScriptInterrupt* pEngine, const char* szResource, const char* szFunction);
            ~CScope();
            CScope(const CScope&) = delete;
            CScope& operator=(const CScope&) = delete;
        };

        // True while the current outermost entry has been interrupted; engines check it
        // before raising, so a stale request never fails a later call.
        static bool HasTimedOut();

        // The script error text for the interrupted call (names resource and function).
        static std::string GetTimeoutMessage();
    };
}
