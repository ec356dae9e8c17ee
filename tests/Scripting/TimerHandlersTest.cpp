/*
 * Tests the timer natives setTimeout, setInterval, setImmediate and clearTimeout through
 * CTimerHandlers, with counting fake functions as callbacks. Set and Clear call the natives as a
 * fake resource would; Process(seconds) then advances all timers by one frame. Timers live in a
 * fixed table of slots, and each holds its slot until it is cleared, fires as a one-shot, or its
 * resource's timers are removed. The tests cover when timers fire, slot reuse, callbacks that
 * change the table while it is being processed, argument cloning, and argument errors.
 */
#include "ScriptTestSupport.h"

#include <Scripting/TimerHandlers.h>

using namespace ScriptTest;

namespace
{
    class TimerHandlersTest : public ::testing::Test
    {
    protected:
        // The natives must be registered with m_Scripting before any call can find them.
        TimerHandlersTest() { m_Timers.RegisterFunctions(&m_Scripting); }

        // setTimeout(f, ms, extra...) and friends; the Timer object, or none.
        CScriptTimer* Set(const char* szNative, CFunction* pFunction, int64_t iDelay, CResource* pResource = FakeResource(0))
        {
            CArgs args;
            args.F(pFunction);
            // NO_DELAY is INT64_MIN, below INT32_MIN, so no delay argument is passed at all, as
            // setImmediate expects.
            if (iDelay >= INT32_MIN)
                (*args).AddNumber(iDelay);
            tResult result = CallNative(m_Scripting, szNative, pResource, args);
            EXPECT_TRUE(result.m_bOk) << result.m_strError;
            // A null result means no timer was made, for example when the table is full.
            return result.IsNull() ? nullptr : static_cast<CScriptTimer*>(result.m_pValue->ToObject());
        }
        bool Clear(CScriptTimer* pTimer)
        {
            tResult result = CallNative(m_Scripting, "clearTimeout", FakeResource(0), CArgs().O(pTimer));
            EXPECT_TRUE(result.m_bOk) << result.m_strError;
            return result.Boolean();
        }

        static constexpr int64_t NO_DELAY = INT64_MIN;
        CScripting m_Scripting;
        CTimerHandlers m_Timers;
    };
}

TEST_F(TimerHandlersTest, TimersFireAtFrameGranularity)
{
    auto timeout = MakeFunction(), immediate = MakeFunction(), interval = MakeFunction();
    Strong<CScriptTimer> pTimeout = Set("setTimeout", timeout, 0);
    Strong<CScriptTimer> pImmediate = Set("setImmediate", immediate, NO_DELAY);
    Set("setInterval", interval, 10);
    EXPECT_EQ(m_Timers.GetCount(), 3);
    EXPECT_EQ(pTimeout->GetReflectedClass(), m_Timers.GetTimerClass());

    // Nothing runs before the next pass; then each fires once per pass at most.
    EXPECT_EQ(timeout->CallCount(), 0u);
    // Three 50 ms passes: the one-shots fire on the first pass and are removed. The 10 ms interval
    // fires once per pass, not five times, so it ends with 3 calls.
    for (int frame = 0; frame < 3; ++frame)
        m_Timers.Process(0.050);
    EXPECT_EQ(timeout->CallCount(), 1u);
    EXPECT_EQ(immediate->CallCount(), 1u);
    EXPECT_EQ(interval->CallCount(), 3u);
    EXPECT_EQ(m_Timers.GetCount(), 1);
    // Clearing a one-shot that has already fired returns false.
    EXPECT_FALSE(Clear(pTimeout));
    EXPECT_FALSE(Clear(pImmediate));
}

TEST_F(TimerHandlersTest, DelaysAccumulateAndRestartAtEachFiring)
{
    auto f = MakeFunction();
    CScriptTimer* pTimer = Set("setInterval", f, 100);
    EXPECT_DOUBLE_EQ(pTimer->GetInterval(), 0.1);
    // 30 ms frames: due at the 4th (120 ms), and the 20 ms surplus is not carried over.
    std::vector<size_t> counts;
    for (int frame = 0; frame < 8; ++frame) {
        // Due at 30, 60, 90 and 120 ms, so the 4th pass fires; the count restarts at 0, so the 8th
        // pass fires again. This gives 0,0,0,1,1,1,1,2.
        m_Timers.Process(0.030);
        counts.push_back(f->CallCount());
    }
    EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 0, 1, 1, 1, 1, 2}));

    // A negative delay is a very long one.
    CScriptTimer* pLong = Set("setTimeout", f, -1);
    // -1 taken as an unsigned 32-bit millisecond count is 4294967295 ms, which is 4294967.295 s.
    EXPECT_DOUBLE_EQ(pLong->GetInterval(), 4294967.295);
}

TEST_F(TimerHandlersTest, TheTableHas4096SlotsAndAStaleTimerNeverClearsItsSuccessor)
{
    auto f = MakeFunction();
    std::vector<Strong<CScriptTimer>> timers;
    for (int i = 0; i < CTimerHandlers::MAX_TIMERS; ++i)
        timers.push_back(Set("setInterval", f, 1000));
    // Slots are given out in order, so the 4096th timer holds slot 4095 and a further timer is
    // refused.
    EXPECT_EQ(m_Timers.GetCount(), 4096);
    EXPECT_EQ(timers.back()->GetSlot(), 4095);
    EXPECT_EQ(Set("setTimeout", f, 0), nullptr);

    // Slot 10 is freed, and a one-shot takes it.
    EXPECT_TRUE(Clear(timers[10]));
    EXPECT_EQ(timers[10]->GetSlot(), -1);
    Strong<CScriptTimer> pOneShot = Set("setTimeout", f, 0);
    ASSERT_TRUE(pOneShot);
    EXPECT_EQ(pOneShot->GetSlot(), 10);
    // The old handle of slot 10 refers to another timer: clearing it changes nothing.
    EXPECT_FALSE(Clear(timers[10]));
    EXPECT_EQ(m_Timers.GetTimer(10), pOneShot.Get());

    // Only the resource that made the timers matters: resource 1 owns none, resource 0 owns all
    // 4096.
    EXPECT_EQ(m_Timers.RemoveTimers(FakeResource(1)), 0u);
    EXPECT_EQ(m_Timers.RemoveTimers(FakeResource(0)), 4096u);
    EXPECT_EQ(m_Timers.GetCount(), 0);
}

TEST_F(TimerHandlersTest, CallbacksThatClearTimersOrStopTheirResource)
{
    Strong<CScriptTimer> pSelf, pLater, pOther;
    auto later = MakeFunction();
    // Clears itself, then a later timer of the same pass, then stops its own resource.
    auto clearer = MakeFunction([&](const CArgumentArray*) {
        EXPECT_TRUE(Clear(pSelf));
        EXPECT_TRUE(Clear(pLater));
        m_Timers.RemoveTimers(FakeResource(1));
        // Still alive: the pass holds it.
        EXPECT_EQ(pSelf->GetSlot(), -1);
        return true;
    });
    pSelf = Set("setInterval", clearer, 0, FakeResource(1));
    pLater = Set("setInterval", later, 0, FakeResource(2));
    auto survivor = MakeFunction();
    pOther = Set("setInterval", survivor, 0, FakeResource(2));
    CScriptTimer* pRaw = pSelf;
    pSelf = nullptr; // the table and the pass are the only holders now
    pSelf = pRaw;
    m_Timers.Process(0.016);
    EXPECT_EQ(clearer->CallCount(), 1u);
    // Clearing the later timer before its turn stops it from running in this pass; the other timer
    // of resource 2 still runs. That leaves one timer.
    EXPECT_EQ(later->CallCount(), 0u);
    EXPECT_EQ(survivor->CallCount(), 1u);
    EXPECT_EQ(m_Timers.GetCount(), 1);

    // A one-shot that clears itself while firing: the pass does not remove it twice.
    auto once = MakeFunction();
    Strong<CScriptTimer> pOnce = Set("setTimeout", once, 0);
    // The callback's success is the result of clearing itself, which returns true while it is
    // firing.
    once->m_Body = [&](const CArgumentArray*) { return Clear(pOnce); };
    m_Timers.Process(0.016);
    EXPECT_EQ(once->CallCount(), 1u);
    // Back to one timer, so the one-shot was removed exactly once.
    EXPECT_EQ(m_Timers.GetCount(), 1);
}

TEST_F(TimerHandlersTest, TimersMadeDuringAPassStartAtTheNextOne)
{
    auto inner = MakeFunction();
    // The outer timer sits in slot 0, so the new one lands in a later slot.
    auto outer = MakeFunction([&](const CArgumentArray*) {
        Set("setTimeout", inner, 0);
        return true;
    });
    // The outer timer fires in the first pass, but the timer it creates waits until the second.
    Set("setTimeout", outer, 0);
    m_Timers.Process(0.016);
    EXPECT_EQ(outer->CallCount(), 1u);
    EXPECT_EQ(inner->CallCount(), 0u);
    m_Timers.Process(0.016);
    EXPECT_EQ(inner->CallCount(), 1u);
}

TEST_F(TimerHandlersTest, ExtraArgumentsArriveAsClonesAndFailuresKeepTheSchedule)
{
    auto f = MakeFunction([](const CArgumentArray*) {
        SetError("boom");
        return false;
    });
    auto pArray = MakeStrong<CArgumentArray>();
    pArray->AddNumber(1);
    CArgs args;
    args.F(f).I(0).S("text");
    (*args).Add(pArray);
    tResult result = CallNative(m_Scripting, "setInterval", FakeResource(0), args);
    ASSERT_TRUE(result.m_bOk);
    // Added after the call: the callback still sees one element, because the array was cloned when
    // the timer was set.
    pArray->AddNumber(2);
    m_Timers.Process(0.016);
    // The callback fails both times, yet the interval keeps firing.
    m_Timers.Process(0.016);
    ASSERT_EQ(f->CallCount(), 2u);
    const CArgumentArray& call = f->LastCall();
    // Only the extra arguments are passed on; the function and the delay are not.
    ASSERT_EQ(call.GetCount(), 2u);
    EXPECT_EQ(StringOf(call, 0), "text");
    ASSERT_TRUE(call.Get(1)->IsArray());
    EXPECT_EQ(static_cast<CArgumentArray*>(call.Get(1))->GetCount(), 1u);
}

TEST_F(TimerHandlersTest, ArgumentErrors)
{
    struct tCase
    {
        const char* szNative;
        std::function<void(CArgs&)> fill;
        const char* szError;
    };
    auto f = MakeFunction();
    const tCase cases[] = {
        {"setTimeout", [](CArgs& a) { a.I(1).I(1); }, "Expected Function for argument 1"},
        {"setInterval", [&](CArgs& a) { a.F(f).S("10"); }, "Expected integer for argument 2"},
        {"setInterval", [&](CArgs& a) { a.F(f); }, "Expected integer for argument 2"},
        {"setImmediate", [](CArgs& a) { a.Null(); }, "Expected Function for argument 1"},
        {"clearTimeout", [&](CArgs& a) { a.O(f); }, "Expected Timer for argument 1"},
    };
    for (const tCase& c : cases) {
        CArgs args;
        c.fill(args);
        tResult result = CallNative(m_Scripting, c.szNative, FakeResource(0), args);
        EXPECT_FALSE(result.m_bOk) << c.szNative;
        EXPECT_EQ(result.m_strError, c.szError) << c.szNative;
    }
    // None of the failing calls left a timer behind.
    EXPECT_EQ(m_Timers.GetCount(), 0);
}
