/*
 * Bounds how long an outermost script call may run. Each CScope registers its engine with one
 * process-wide state on entry and unregisters it on exit, and a lazily started background thread
 * waits until the outermost scope's start plus the timeout, then asks the engines on the stack to
 * interrupt. Nested scopes share the outer scope's start time, so the limit covers the whole call
 * tree. The public CScriptWatchdog functions only forward to that state: HasTimedOut is a
 * lock-free flag read, and the message text is copied when the timer fires so it stays readable
 * after the scope ends. Scopes must end in reverse order of creation, because Leave pops the
 * latest engine whichever scope ends.
 */
#include <Scripting/ScriptWatchdog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace Torvane3D
{
    namespace
    {
        using Clock = std::chrono::steady_clock;

        // Shared between the scripting thread (scopes) and the watchdog thread. The thread
        // starts with the first timed scope and sleeps without a deadline while nothing runs,
        // so an idle server pays nothing and a busy one one wake-up per timeout period.
        class CWatchdogState
        {
        public:
            // Runs at static destruction. The stop flag is set under the lock so Run cannot miss
            // it between its check and its wait, and only then is the thread woken and joined.
            ~CWatchdogState()
            {
                {
                    std::lock_guard lock(m_Mutex);
                    m_bStop = true;
                }
                m_Wake.notify_all();
                if (m_Thread.joinable())
                    m_Thread.join();
            }

            void Enter(IScriptInterrupt* pEngine, const char* szResource, const char* szFunction)
            {
                std::lock_guard lock(m_Mutex);
                // Only the outermost scope resets the clock and names. An inner scope entered 3 s
                // into a 5 s limit therefore still leaves 2 s.
                if (m_Engines.empty()) {
                    // The names live as long as the scope; they are copied only when it fires.
                    m_Start = Clock::now();
                    m_szResource = szResource;
                    m_szFunction = szFunction;
                    m_bTimedOut.store(false, std::memory_order_relaxed);
                    // With a timeout of 0, no thread is started or woken.
                    if (m_uiTimeout.load(std::memory_order_relaxed) != 0)
                        WakeIdleThread();
                }
                m_Engines.push_back(pEngine);
            }

            void Leave()
            {
                std::lock_guard lock(m_Mutex);
                if (!m_Engines.empty())
                    m_Engines.pop_back();
                // Clearing the flag only when the stack empties means HasTimedOut stays true while
                // the interrupted call tree unwinds, and the next outermost scope starts clean.
                if (m_Engines.empty())
                    m_bTimedOut.store(false, std::memory_order_release);
            }

            void SetTimeout(uint32_t uiMilliseconds)
            {
                std::lock_guard lock(m_Mutex);
                m_uiTimeout.store(uiMilliseconds, std::memory_order_relaxed);
                m_Wake.notify_all();
            }

            uint32_t GetTimeout() const { return m_uiTimeout.load(std::memory_order_relaxed); }
            bool HasTimedOut() const { return m_bTimedOut.load(std::memory_order_acquire); }

            std::string GetMessage()
            {
                std::lock_guard lock(m_Mutex);
                char szText[64];
                snprintf(szText, sizeof(szText), "%u", m_uiFiredAfter);
                return "Script timed out after " + std::string(szText) + " ms in resource '" + m_strResource +
                    "', function '" + m_strFunction + "'";
            }

        private:
            // Called under the lock from Enter. The thread is created on first need; after that it
            // is only notified when it sleeps without a deadline, since a thread in wait_until
            // recomputes the deadline from m_Start when it wakes anyway.
            void WakeIdleThread()
            {
                if (!m_Thread.joinable())
                    m_Thread = std::thread([this] { Run(); });
                else if (m_bIdle)
                    m_Wake.notify_all();
            }

            void Run()
            {
                std::unique_lock lock(m_Mutex);
                while (!m_bStop) {
                    uint32_t uiTimeout = m_uiTimeout.load(std::memory_order_relaxed);
                    // Sleeps with no deadline when nothing runs, timeouts are off, or this scope
                    // already fired; Enter, SetTimeout or the destructor wake it. The m_bTimedOut
                    // check keeps the same scope from being interrupted twice.
                    if (m_Engines.empty() || uiTimeout == 0 || m_bTimedOut.load(std::memory_order_relaxed)) {
                        m_bIdle = true;
                        m_Wake.wait(lock);
                        m_bIdle = false;
                        continue;
                    }
                    Clock::time_point deadline = m_Start + std::chrono::milliseconds(uiTimeout);
                    if (Clock::now() < deadline) {
                        // Wakes at the deadline or on a notify and then re-checks everything, so a
                        // changed timeout or a new outermost scope takes effect on the next loop.
                        m_Wake.wait_until(lock, deadline);
                        continue;
                    }
                    Interrupt(uiTimeout);
                }
            }

            // Under the lock, so no scope can end (and its engine go away) meanwhile. Every
            // engine of the nested entries is asked, so a loop in an inner engine stops too.
            void Interrupt(uint32_t uiTimeout)
            {
                m_uiFiredAfter = uiTimeout;
                m_strResource = m_szResource ? m_szResource : "";
                m_strFunction = m_szFunction ? m_szFunction : "";
                m_bTimedOut.store(true, std::memory_order_release);
                // Nested entries may repeat an engine. For the stack [A, B, A], A and B are each
                // asked once.
                std::vector<IScriptInterrupt*> asked;
                for (IScriptInterrupt* pEngine : m_Engines) {
                    if (!pEngine || std::find(asked.begin(), asked.end(), pEngine) != asked.end())
                        continue;
                    asked.push_back(pEngine);
                    pEngine->RequestInterrupt();
                }
            }

            std::mutex m_Mutex;
            std::condition_variable m_Wake;
            std::thread m_Thread;
            bool m_bStop = false;
            bool m_bIdle = false;
            std::atomic<uint32_t> m_uiTimeout{CScriptWatchdog::DEFAULT_TIMEOUT_MS};
            std::atomic<bool> m_bTimedOut{false};
            uint32_t m_uiFiredAfter = 0;
            std::vector<IScriptInterrupt*> m_Engines;
            Clock::time_point m_Start;
            const char* m_szResource = nullptr;
            const char* m_szFunction = nullptr;
            std::string m_strResource;
            std::string m_strFunction;
        };

        CWatchdogState& State()
        {
            static CWatchdogState s_State;
            return s_State;
        }
    }

    void CScriptWatchdog::SetTimeout(uint32_t uiMilliseconds)
    {
        State().SetTimeout(uiMilliseconds);
    }

    uint32_t CScriptWatchdog::GetTimeout()
    {
        return State().GetTimeout();
    }

    bool CScriptWatchdog::HasTimedOut()
    {
        return State().HasTimedOut();
    }

    std::string CScriptWatchdog::GetTimeoutMessage()
    {
        return State().GetMessage();
    }

    CScriptWatchdog::CScope::CScope(IScriptInterrupt* pEngine, const char* szResource, const char* szFunction)
    {
        State().Enter(pEngine, szResource, szFunction);
    }

    CScriptWatchdog::CScope::~CScope()
    {
        State().Leave();
    }
}
