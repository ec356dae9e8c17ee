// Script timers: deferred and repeating calls in a fixed table of 4096 slots, advanced once
// per main-loop frame by the frame's elapsed time.
#pragma once

#include <Engine/Arguments.h>
#include <Engine/RefCounted.h>

#include <cstdint>

class ReflectedClass;

namespace Torvane3D
{
    class CResource;
    class CScripting;
    class CTimerHandlers;

    // One timer. The table holds a count while it is scheduled; the script holds another
    // through the Timer object, which may outlive the schedule.
    class CScriptTimer : public CBaseObject
    {
    public:
        CScriptTimer(CTimerHandlers* pOwner, CResource* pResource, CFunction* pFunction, double dInterval,
            int32_t iRemaining);

        CTimerHandlers* GetOwner() const { return m_pOwner; }
        CResource* GetResource() const { return m_pResource; }
        // -1 when not in the table.
        int32_t GetSlot() const { return m_iSlot; }
        double GetInterval() const { return m_dInterval; }
        double GetAccumulated() const { return m_dAccumulated; }
        // 0: repeats until cleared.
        int32_t GetRemaining() const { return m_iRemaining; }
        CFunction* GetFunction() const { return m_pFunction; }
        // The stored call arguments (clones).
        CArgumentArray& GetArguments() { return *m_pArguments; }

    private:
        friend class CTimerHandlers;

        CTimerHandlers* m_pOwner;
        CResource* m_pResource;
        int32_t m_iSlot = -1;
        double m_dInterval;
        double m_dAccumulated = 0.0;
        int32_t m_iRemaining;
        Strong<CArgumentArray> m_pArguments;
        Strong<CFunction> m_pFunction;
        // The pass it was made in: a timer made by a callback waits for the next pass.
        uint64_t m_ullCreatedPass = 0;
    };

    class CTimerHandlers
    {
    public:
        static constexpr int32_t MAX_TIMERS = 4096;

        CTimerHandlers();
        ~CTimerHandlers();
        CTimerHandlers(const CTimerHandlers&) = delete;
        CTimerHandlers& operator=(const CTimerHandlers&) = delete;

        // Schedules a timer in the first free slot with clones of the arguments from index
        // `first` on; none when the table is full. The table keeps its own count: the result
        // is not counted for the caller.
        CScriptTimer* AddTimer(CResource* pResource, CFunction* pFunction, double dInterval, int32_t iRemaining,
            const CArgumentArray* pArguments = nullptr, size_t first = 0);
        // True when the timer was scheduled (in its slot) and now is not. A stale timer never
        // clears another that took over its slot.
        bool RemoveTimer(CScriptTimer* pTimer);
        // Every timer of the resource; with none, every timer. The number removed.
        size_t RemoveTimers(CResource* pResource);
        size_t RemoveTimers() { return RemoveTimers(nullptr); }

        // One pass: every scheduled timer gains the elapsed seconds, and each one due fires
        // once, in slot order. Timers made during the pass start at the next one.
        void Process(double dDeltaSeconds);

        int32_t GetCount() const { return m_iUsed; }
        CScriptTimer* GetTimer(int32_t iSlot) const;

        // setTimeout, setInterval, setImmediate, the clear functions and the Timer class.
        void RegisterFunctions(CScripting* pScripting);
        ReflectedClass* GetTimerClass() const { return m_pTimerClass; }

    private:
        int32_t m_iUsed = 0;
        // One past the highest slot ever used since the table was last empty: passes stop there.
        int32_t m_iEnd = 0;
        uint64_t m_ullPass = 0;
        bool m_bProcessing = false;
        Strong<CScriptTimer> m_rgpTimers[MAX_TIMERS];
        ReflectedClass* m_pTimerClass = nullptr;
    };
}
