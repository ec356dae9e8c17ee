/*
 * Keeps script timers in a fixed table of MAX_TIMERS slots and fires them from Process. AddTimer
 * takes the lowest free slot, and m_iEnd tracks one past the highest used slot so each pass walks
 * only that prefix; RemoveTimer empties a slot and shrinks m_iEnd. A timer fires once its
 * accumulated time reaches its interval. A remaining count of 0 repeats forever, while a positive
 * count is decremented on each firing and removes the timer when it reaches zero. setTimeout,
 * setInterval and setImmediate map onto AddTimer with counts 1, 0 and 1, and the three clear
 * functions share one RemoveTimer call.
 */
#include <Scripting/TimerHandlers.h>

#include <Engine/Scripting.h>
#include <Scripting/ScriptCall.h>

namespace Torvane3D
{
    CScriptTimer::CScriptTimer(CTimerHandlers* pOwner, CResource* pResource, CFunction* pFunction, double dInterval,
        int32_t iRemaining)
        : m_pOwner(pOwner), m_pResource(pResource), m_dInterval(dInterval), m_iRemaining(iRemaining),
          m_pArguments(MakeStrong<CArgumentArray>()), m_pFunction(pFunction)
    {
        // Without an owner the timer gets no reflected class.
        if (pOwner)
            SetReflectedClass(pOwner->GetTimerClass());
    }

    CTimerHandlers::CTimerHandlers() = default;

    CTimerHandlers::~CTimerHandlers()
    {
        RemoveTimers();
    }

    CScriptTimer* CTimerHandlers::GetTimer(int32_t iSlot) const
    {
        // Any slot outside 0..MAX_TIMERS-1 gives null instead of indexing the table.
        return iSlot >= 0 && iSlot < MAX_TIMERS ? m_rgpTimers[iSlot].Get() : nullptr;
    }

    CScriptTimer* CTimerHandlers::AddTimer(CResource* pResource, CFunction* pFunction, double dInterval,
        int32_t iRemaining, const CArgumentArray* pArguments, size_t first)
    {
        // A full table gives null. Below the limit, the scan that follows meets an empty slot
        // before running off the table.
        if (m_iUsed >= MAX_TIMERS)
            return nullptr;
        int32_t iSlot = 0;
        while (m_rgpTimers[iSlot])
            ++iSlot;
        auto pTimer = MakeStrong<CScriptTimer>(this, pResource, pFunction, dInterval, iRemaining);
        if (pArguments) {
            // Arguments before `first` are skipped, so setTimeout(f, 100, a, b) with first 2
            // stores only a and b.
            for (size_t i = first; i < pArguments->GetCount(); ++i)
                pTimer->m_pArguments->Add(pArguments->Get(i));
        }
        pTimer->m_iSlot = iSlot;
        // A timer made during a pass records that pass, and Process skips it until the next one. A
        // callback that calls setImmediate therefore does not see it fire in the same walk.
        pTimer->m_ullCreatedPass = m_bProcessing ? m_ullPass : 0;
        m_rgpTimers[iSlot] = pTimer;
        ++m_iUsed;
        if (iSlot >= m_iEnd)
            m_iEnd = iSlot + 1;
        return pTimer;
    }

    bool CTimerHandlers::RemoveTimer(CScriptTimer* pTimer)
    {
        if (!pTimer || pTimer->m_pOwner != this)
            return false;
        int32_t iSlot = pTimer->m_iSlot;
        // A timer already removed has m_iSlot -1 and fails here, so clearing it twice returns
        // false the second time.
        if (iSlot < 0 || iSlot >= MAX_TIMERS || m_rgpTimers[iSlot] != pTimer)
            return false;
        pTimer->m_iSlot = -1;
        --m_iUsed;
        // Example: with slots 0, 1 and 3 used and m_iEnd 4, removing slot 3 steps m_iEnd past slot
        // 3 and empty slot 2, stopping at 2 because slot 1 is occupied.
        while (m_iEnd > 0 && (m_iEnd - 1 == iSlot || !m_rgpTimers[m_iEnd - 1]))
            --m_iEnd;
        // Last: this may free the timer.
        m_rgpTimers[iSlot] = nullptr;
        return true;
    }

    size_t CTimerHandlers::RemoveTimers(CResource* pResource)
    {
        size_t removed = 0;
        // Walking down from the end keeps m_iEnd shrinking behind the loop, so no slot is missed.
        // A null resource removes every timer.
        for (int32_t i = m_iEnd - 1; i >= 0; --i) {
            CScriptTimer* pTimer = m_rgpTimers[i];
            if (pTimer && (!pResource || pTimer->m_pResource == pResource))
                removed += RemoveTimer(pTimer);
        }
        return removed;
    }

    void CTimerHandlers::Process(double dDeltaSeconds)
    {
        // A callback that runs another pass (it cannot, but a native might) must not
        // restart the walk.
        if (m_bProcessing)
            return;
        m_bProcessing = true;
        ++m_ullPass;
        // m_iEnd is read on every iteration, so a timer a callback places beyond the old end is
        // still visited, then skipped by its pass stamp.
        for (int32_t i = 0; i < m_iEnd; ++i) {
            CScriptTimer* pTimer = m_rgpTimers[i];
            if (!pTimer || pTimer->m_ullCreatedPass == m_ullPass)
                continue;
            pTimer->m_dAccumulated += dDeltaSeconds;
            // With an interval of 0.25 s and steps of 0.1 s, the sums are 0.1, 0.2 and 0.3, so the
            // timer fires on the third pass. The reset to 0 below drops the 0.05 excess, so timing
            // error accumulates across firings rather than being corrected.
            if (pTimer->m_dInterval > pTimer->m_dAccumulated)
                continue;
            // Alive until the callback returns, whatever it clears or stops.
            Strong<CScriptTimer> pKeep(pTimer);
            CallScriptFunction(pTimer->m_pFunction, pTimer->m_pArguments, pTimer->m_pResource, "timer", "");
            pTimer->m_dAccumulated = 0.0;
            // The callback may have cleared it, and a new timer may hold its slot.
            if (m_rgpTimers[i] != pTimer)
                continue;
            // Only positive counts go down; setTimeout's count of 1 fires once and then removes
            // the timer.
            if (pTimer->m_iRemaining > 0 && --pTimer->m_iRemaining == 0)
                RemoveTimer(pTimer);
        }
        m_bProcessing = false;
    }

    // ---- Script functions ----

    namespace TimerHandlers
    {
        static CTimerHandlers* Registry(void* pUser)
        {
            return static_cast<CTimerHandlers*>(pUser);
        }

        // The shared part of the three setters: the function, the interval (seconds) and the
        // further arguments from `first` on. A full table gives null, without an error.
        static bool AddScriptTimer(CNativeState* pState, void* pUser, double dInterval, int32_t iRemaining,
            size_t first)
        {
            CFunction* pFunction = pState->CheckFunction(0);
            if (!pFunction)
                return false;
            CScriptTimer* pTimer =
                Registry(pUser)->AddTimer(pState->m_pResource, pFunction, dInterval, iRemaining, pState->m_pArguments, first);
            if (pTimer)
                pState->m_RVal.AddObject(pTimer);
            else
                pState->m_RVal.AddNull();
            return true;
        }

        // The delay: a number of milliseconds taken as unsigned 32-bit (-1 is 4294967295).
        static bool CheckDelay(CNativeState* pState, double& dSeconds)
        {
            int64_t iDelay;
            if (!pState->CheckNumber(1, iDelay))
                return false;
            // The value wraps modulo 2^32 before scaling: 1500 becomes 1.5 s, and 4294967296
            // becomes 0 s.
            dSeconds = static_cast<uint32_t>(iDelay) / 1000.0;
            return true;
        }

        static bool FunctionSetTimeout(CNativeState* pState, int, void* pUser)
        {
            double dInterval;
            // Argument 0 is checked first, so a bad function is reported before a bad delay.
            if (!pState->CheckFunction(0) || !CheckDelay(pState, dInterval))
                return false;
            return AddScriptTimer(pState, pUser, dInterval, 1, 2);
        }

        static bool FunctionSetInterval(CNativeState* pState, int, void* pUser)
        {
            double dInterval;
            if (!pState->CheckFunction(0) || !CheckDelay(pState, dInterval))
                return false;
            return AddScriptTimer(pState, pUser, dInterval, 0, 2);
        }

        static bool FunctionSetImmediate(CNativeState* pState, int, void* pUser)
        {
            return AddScriptTimer(pState, pUser, 0.0, 1, 1);
        }

        static bool FunctionClearTimer(CNativeState* pState, int, void* pUser)
        {
            CScriptTimer* pTimer;
            if (!pState->CheckClass(Registry(pUser)->GetTimerClass(), 0, false, &pTimer))
                return false;
            // Returns false for a timer already cleared, or for one held by another registry.
            pState->m_RVal.AddBoolean(Registry(pUser)->RemoveTimer(pTimer));
            return true;
        }
    }

    void CTimerHandlers::RegisterFunctions(CScripting* pScripting)
    {
        using namespace TimerHandlers;
        ReflectedNamespace* pGlobal = pScripting->GetGlobal();
        // The class must exist before AddTimer runs, because each new timer takes its reflected
        // class from GetTimerClass.
        m_pTimerClass = pGlobal->NewClass("Timer");
        pGlobal->RegisterFunction("setTimeout", "ci*", FunctionSetTimeout, this);
        pGlobal->RegisterFunction("setInterval", "ci*", FunctionSetInterval, this);
        pGlobal->RegisterFunction("setImmediate", "c*", FunctionSetImmediate, this);
        // All three clear names share one function, so any of them clears any kind of timer.
        pGlobal->RegisterFunction("clearTimeout", "x", FunctionClearTimer, this);
        pGlobal->RegisterFunction("clearInterval", "x", FunctionClearTimer, this);
        pGlobal->RegisterFunction("clearImmediate", "x", FunctionClearTimer, this);
    }
}
