/*
 * Tests for the key-bind registry. The fixture wires CKeyBinds into a CScripting instance so that
 * the natives bindKey, unbindKey and unbindAllKeys can be called as a numbered fake resource would
 * call them. Dispatch is driven in two ways: by events built directly with CreateEvent, or by raw
 * packet payloads fed to ProcessKeyEvent. The cases check which binds run for each combination of
 * state and repeat, that unbinding touches only the caller's binds, and that removal during a
 * dispatch is deferred. They also check that a stopping resource loses its binds and that one
 * failing bind does not stop the others.
 */
#include "ScriptTestSupport.h"

#include <Engine/DefineHandlers.h>
#include <Engine/Stream.h>
#include <Scripting/EventHandlers.h>
#include <Scripting/KeyBinds.h>
#include <Scripting/NetworkHandlers.h>
#include <Scripting/ResourceHooks.h>
#include <Scripting/TimerHandlers.h>

#include <map>

using namespace ScriptTest;

namespace
{
    class KeyBindsTest : public ::testing::Test
    {
    protected:
        KeyBindsTest()
        {
            // The defines handler is attached before RegisterFunctions, and the last test later
            // finds the KEYSTATE constants in m_Defines.
            m_Scripting.m_pDefineHandlers = &m_Defines;
            m_Binds.RegisterFunctions(&m_Scripting);
        }

        // Runs a registered native by name as though it were called from FakeResource(iResource).
        // The default index 0 means that binds made without an index belong to res0, the resource
        // named in the error line of the failing-bind test.
        tResult Call(const char* szName, CArgumentArray& arguments, int iResource = 0)
        {
            return CallNative(m_Scripting, szName, FakeResource(iResource), arguments);
        }
        // Builds the bindKey arguments in script order (key, state, function, repeat flag) and
        // returns the native's boolean result, so a refused call reads as false.
        bool Bind(int32_t iKey, int32_t iState, CFunction* pFunction, int iResource = 0, bool bRepeat = false)
        {
            CArgs arguments;
            arguments.I(iKey).I(iState).F(pFunction).B(bRepeat);
            return Call("bindKey", arguments, iResource).Boolean();
        }
        bool Press(int32_t iKey, bool bDown, int32_t iRepeat = 0, CBaseObject* pSender = nullptr)
        {
            // Builds an event with a fixed second argument and a modifier of 0. Only the key code,
            // the down flag and the repeat count vary. Dispatch's result is true exactly in the
            // rows where a bind ran, as the state table below checks against the call count.
            return m_Binds.Dispatch(pSender, m_Binds.CreateEvent(bDown, 4, iKey, 0, iRepeat));
        }
        // A property of a KeyEvent as a script reads it.
        tResult Property(CBaseObject* pEvent, const char* szName)
        {
            // Looks the getter up on the reflected KeyEvent class and invokes it with pEvent as
            // 'this'. An unknown property name returns the default-constructed tResult unchanged.
            ReflectedProperty* pProperty = m_Binds.GetKeyEventClass()->GetProperty(szName);
            tResult result;
            if (!pProperty)
                return result;
            CArgumentArray none;
            CNativeState state(&m_Scripting, FakeResource(0), &none);
            state.m_pThis = pEvent;
            result.m_bOk = state.Invoke(pProperty->m_Getter, pProperty->m_pUser);
            if (CArgument* pValue = state.m_RVal.GetReturnArgument())
                result.m_pValue = Strong<CArgument>::Adopt(pValue->Clone());
            return result;
        }

        CFakeResourceInfo m_Info;
        CDefineHandlers m_Defines;
        CScripting m_Scripting;
        CKeyBinds m_Binds;
    };

    // A key-event packet payload: down, scancode, key code, modifiers, repeat count.
    std::vector<uint8_t> KeyPayload(bool bDown, int32_t iScan, int32_t iKey, uint16_t usMod, int32_t iRepeat)
    {
        // The first byte holds the down flag. Each field after it is appended as its raw bytes in
        // host order, giving 1 + 4 + 4 + 2 + 4 = 15 bytes, which the packet test checks against
        // CKeyEvent::PAYLOAD_SIZE.
        std::vector<uint8_t> bytes(1, bDown ? 1 : 0);
        auto put = [&bytes](const void* p, size_t n) {
            bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        };
        put(&iScan, 4);
        put(&iKey, 4);
        put(&usMod, 2);
        put(&iRepeat, 4);
        return bytes;
    }
}

TEST_F(KeyBindsTest, StateAndRepeatDecideWhichBindsRun)
{
    // Each row gives the bind's state and repeat flag, then the event's down flag and repeat
    // count, and finally whether the bind should run.
    struct tCase
    {
        int32_t m_iState;
        bool m_bRepeatFlag;
        bool m_bDown;
        int32_t m_iRepeat;
        bool m_bRuns;
    } cases[] = {
        {KEYSTATE_DOWN, false, true, 0, true},
        {KEYSTATE_DOWN, false, false, 0, false}, // a press bind ignores the release
        {KEYSTATE_UP, false, false, 0, true},
        {KEYSTATE_UP, false, true, 0, false},
        {KEYSTATE_BOTH, false, true, 0, true},
        {KEYSTATE_BOTH, false, false, 0, true},
        {KEYSTATE_DOWN, false, true, 1, false},  // auto-repeat needs the repeat flag
        {KEYSTATE_DOWN, true, true, 1, true},
        {KEYSTATE_BOTH, false, true, 7, false},
        {KEYSTATE_BOTH, true, true, 7, true},
        {KEYSTATE_DOWN, true, true, 0, true},    // the flag does not stop plain presses
        {5, false, true, 0, false},              // a state that is none of the three never runs
    };
    for (const tCase& c : cases) {
        // A fresh registry per row, so binds from earlier rows can never match.
        CKeyBinds binds;
        auto pFunction = MakeFunction();
        // Registered through AddBind instead of bindKey, so even the out-of-range state 5 gets a
        // bind that can be dispatched to.
        binds.AddBind(new CScriptKeyBind(pFunction, FakeResource(0), 97, c.m_iState, c.m_bRepeatFlag));
        bool bRan = binds.Dispatch(nullptr, binds.CreateEvent(c.m_bDown, 4, 97, 0, c.m_iRepeat));
        EXPECT_EQ(bRan, c.m_bRuns) << "state " << c.m_iState << " repeat flag " << c.m_bRepeatFlag << " down "
                                   << c.m_bDown << " repeat " << c.m_iRepeat;
        // A run means exactly one call: Dispatch's answer and the function's call count must
        // agree.
        EXPECT_EQ(pFunction->CallCount(), c.m_bRuns ? 1u : 0u);
        // Another key code never reaches it.
        EXPECT_FALSE(binds.Dispatch(nullptr, binds.CreateEvent(c.m_bDown, 4, 98, 0, c.m_iRepeat)));
    }
}

TEST_F(KeyBindsTest, BindKeyChecksItsArgumentsAndUnbindKeyOnlyTouchesTheCallersBinds)
{
    auto pFunction = MakeFunction();
    CArgs bad;
    bad.S("x").I(1).F(pFunction);
    // A string where the key belongs fails the call.
    EXPECT_FALSE(Call("bindKey", bad).m_bOk);
    CArgs noFunction;
    noFunction.I(97).I(1).I(3);
    // A number where the function belongs fails the call.
    EXPECT_FALSE(Call("bindKey", noFunction).m_bOk);
    CArgs badRepeat;
    badRepeat.I(97).I(1).F(pFunction).S("yes");
    // A string as the repeat flag fails as well. None of these three refused calls leaves a bind
    // behind, as the count check that follows shows.
    EXPECT_FALSE(Call("bindKey", badRepeat).m_bOk);
    EXPECT_EQ(m_Binds.GetBindCount(), 0u);

    // Without the fourth argument, repeat is off.
    CArgs three;
    three.I(97).I(KEYSTATE_DOWN).F(pFunction);
    // This bind belongs to res1. The helper bind on the next line belongs to res0, on the same
    // key.
    EXPECT_TRUE(Call("bindKey", three, 1).Boolean());
    ASSERT_TRUE(Bind(97, KEYSTATE_DOWN, pFunction, 0));
    // A repeat count of 1 runs neither bind, because both were made without the repeat flag.
    EXPECT_FALSE(Press(97, true, 1));

    CArgs key;
    key.I(97);
    // Removes only the res0 bind on key 97. The res1 bind stays, as the count of 1 below confirms.
    EXPECT_TRUE(Call("unbindKey", key, 0).Boolean());
    EXPECT_FALSE(Call("unbindKey", key, 0).Boolean()); // nothing of res0 left on the key
    // res1 has no bind on key 98, so nothing is removed and the call returns false.
    EXPECT_FALSE(Call("unbindKey", *CArgs().I(98), 1).Boolean());
    EXPECT_EQ(m_Binds.GetBindCount(), 1u);
    EXPECT_TRUE(Press(97, true));
    EXPECT_EQ(pFunction->CallCount(), 1u);

    ASSERT_TRUE(Bind(98, KEYSTATE_DOWN, pFunction, 0));
    ASSERT_TRUE(Bind(99, KEYSTATE_DOWN, pFunction, 1));
    // Three binds exist at this point: res1 on 97, res0 on 98 and res1 on 99. unbindAllKeys from
    // res1 removes both of its binds, leaving only res0's bind on 98.
    EXPECT_TRUE(Call("unbindAllKeys", *CArgs(), 1).m_bOk);
    EXPECT_EQ(m_Binds.GetBindCount(), 1u);
    EXPECT_FALSE(Press(97, true));
    EXPECT_TRUE(Press(98, true));
}

TEST_F(KeyBindsTest, ABindThatRemovesItselfDuringDispatchRunsOnceAndTheOthersStillRun)
{
    std::vector<std::string> order;
    auto pFirst = MakeFunction([&](const CArgumentArray*) {
        order.push_back("first");
        // Unbinds every bind of res0 on the key: itself and the one after it.
        return Call("unbindKey", *CArgs().I(97), 0).Boolean();
    });
    auto pSecond = MakeFunction([&](const CArgumentArray*) {
        order.push_back("second");
        return true;
    });
    auto pOther = MakeFunction([&](const CArgumentArray*) {
        order.push_back("other");
        // A bind added while the key dispatches waits for the next event.
        return Bind(97, KEYSTATE_DOWN, pSecond, 2);
    });
    ASSERT_TRUE(Bind(97, KEYSTATE_DOWN, pFirst, 0));
    ASSERT_TRUE(Bind(97, KEYSTATE_DOWN, pOther, 1));
    ASSERT_TRUE(Bind(97, KEYSTATE_DOWN, pSecond, 0));
    // The order of binding is pFirst (res0), pOther (res1), pSecond (res0). pFirst's count is
    // recorded now so that the single reference its bind holds can be seen to go.
    int iFirstCount = pFirst->GetRefCount();

    EXPECT_TRUE(Press(97, true));
    // pSecond was unbound by pFirst before its turn came. The res2 bind that pOther added is not
    // visited in this dispatch.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "other"}));
    // Freed once the dispatch ended: the bind's count on the function is gone.
    EXPECT_EQ(pFirst->GetRefCount(), iFirstCount - 1);
    // What remains is pOther's res1 bind and the res2 bind for pSecond.
    EXPECT_EQ(m_Binds.GetBindCount(), 2u);

    order.clear();
    EXPECT_TRUE(Press(97, true));
    // The res2 bind now runs after pOther. pOther adds yet another res2 bind, and that one is
    // again held back until a later event.
    EXPECT_EQ(order, (std::vector<std::string>{"other", "second"}));
}

TEST_F(KeyBindsTest, AResourceThatStopsLosesItsBindsEvenDuringDispatch)
{
    CEventHandlers events;
    CTimerHandlers timers;
    CNetworkHandlers network;
    // The hooks are given the key binds, so RemoveResourceHandlers clears binds along with event,
    // timer and network handlers.
    CResourceHooks hooks(&events, &timers, &network, &m_Binds);
    auto pKept = MakeFunction();
    bool bStopped = false;
    // A bind of res1 whose call stops its own resource.
    auto pStopper = MakeFunction([&](const CArgumentArray*) {
        hooks.RemoveResourceHandlers(FakeResource(1));
        bStopped = true;
        return true;
    });
    auto pLater = MakeFunction();
    ASSERT_TRUE(Bind(97, KEYSTATE_BOTH, pStopper, 1));
    ASSERT_TRUE(Bind(97, KEYSTATE_BOTH, pLater, 1));
    ASSERT_TRUE(Bind(97, KEYSTATE_BOTH, pKept, 0));
    ASSERT_TRUE(Bind(120, KEYSTATE_BOTH, pLater, 1));

    // pStopper runs first and removes every bind of res1. pLater, bound after it on the same key,
    // is therefore skipped, while res0's pKept still runs.
    EXPECT_TRUE(Press(97, true));
    EXPECT_TRUE(bStopped);
    EXPECT_EQ(pLater->CallCount(), 0u);
    EXPECT_EQ(pKept->CallCount(), 1u);
    // Only pKept's bind survives. res1's bind on key 120 was removed as well, so the release of
    // 120 below finds nothing.
    EXPECT_EQ(m_Binds.GetBindCount(), 1u);
    EXPECT_FALSE(Press(120, false));
    // pKept's bind uses KEYSTATE_BOTH, so the release runs it a second time.
    EXPECT_TRUE(Press(97, false));
    EXPECT_EQ(pKept->CallCount(), 2u);

    // Outside any dispatch; a null resource is never taken for "everyone".
    hooks.RemoveResourceHandlers(nullptr);
    EXPECT_EQ(m_Binds.GetBindCount(), 1u);
    hooks.RemoveResourceHandlers(FakeResource(0));
    EXPECT_EQ(m_Binds.GetBindCount(), 0u);
}

TEST_F(KeyBindsTest, APacketPayloadBecomesAKeyEventAndATruncatedOneRunsNothing)
{
    auto pSender = MakeStrong<CBaseObject>();
    Strong<CArgumentArray> pSeen;
    auto pFunction = MakeFunction([&](const CArgumentArray* pArguments) {
        pSeen = Strong<CArgumentArray>::Adopt(static_cast<CArgumentArray*>(pArguments->Clone()));
        return true;
    });
    // The bind is on key -5 with the repeat flag set, so the repeat count of 3 in the payload does
    // not filter it out.
    ASSERT_TRUE(Bind(-5, KEYSTATE_BOTH, pFunction, 0, true));

    std::vector<uint8_t> payload = KeyPayload(true, 22, -5, 0x0041, 3);
    ASSERT_EQ(payload.size(), CKeyEvent::PAYLOAD_SIZE);
    // Every prefix shorter than the full payload, including the empty one, is refused and runs
    // nothing.
    for (size_t length = 0; length < payload.size(); ++length) {
        EXPECT_FALSE(m_Binds.ProcessKeyEvent(pSender, MakeStrong<CMemoryStream>(payload.data(), length))) << length;
    }
    EXPECT_EQ(pFunction->CallCount(), 0u);

    // Only bit 0 of the first byte tells the state.
    payload[0] = 0xFF;
    // The bind receives two arguments: the KeyEvent object first and the sending client second.
    ASSERT_TRUE(m_Binds.ProcessKeyEvent(pSender, MakeStrong<CMemoryStream>(payload.data(), payload.size())));
    ASSERT_EQ(pFunction->CallCount(), 1u);
    ASSERT_EQ(pSeen->GetCount(), 2u);
    CBaseObject* pEvent = ObjectOf(*pSeen, 0);
    ASSERT_NE(pEvent, nullptr);
    EXPECT_EQ(ObjectOf(*pSeen, 1), pSender.Get());
    EXPECT_EQ(pEvent->GetReflectedClass(), m_Binds.GetKeyEventClass());

    struct
    {
        const char* m_szName;
        int32_t m_iValue;
    } numbers[] = {{"keyCode", -5}, {"scanCode", 22}, {"mod", 0x41}, {"repeat", 3}};
    for (const auto& n : numbers) {
        tResult value = Property(pEvent, n.m_szName);
        ASSERT_TRUE(value.m_bOk && value.m_pValue && value.m_pValue->IsNumber()) << n.m_szName;
        int32_t i;
        value.m_pValue->ToNumber(i);
        EXPECT_EQ(i, n.m_iValue) << n.m_szName;
    }
    EXPECT_TRUE(Property(pEvent, "down").Boolean());
    ReflectedClass* pClass = m_Binds.GetKeyEventClass();
    // Prevention belongs to the event object: isDefaultPrevented starts false and turns true after
    // preventDefault is called on the same event.
    EXPECT_FALSE(CallNative(m_Scripting, "isDefaultPrevented", FakeResource(0), *CArgs(), pEvent, pClass).Boolean());
    EXPECT_TRUE(CallNative(m_Scripting, "preventDefault", FakeResource(0), *CArgs(), pEvent, pClass).m_bOk);
    EXPECT_TRUE(CallNative(m_Scripting, "isDefaultPrevented", FakeResource(0), *CArgs(), pEvent, pClass).Boolean());
    // Another object as 'this' is refused.
    EXPECT_FALSE(CallNative(m_Scripting, "preventDefault", FakeResource(0), *CArgs(), pSender, pClass).m_bOk);

    // A release without a sender reaches the bind with null for the client.
    payload[0] = 0;
    // With the first byte set to 0, the event reads as a release. KEYSTATE_BOTH lets it reach the
    // bind.
    ASSERT_TRUE(m_Binds.ProcessKeyEvent(nullptr, MakeStrong<CMemoryStream>(payload.data(), payload.size())));
    ASSERT_EQ(pFunction->CallCount(), 2u);
    EXPECT_FALSE(Property(ObjectOf(*pSeen, 0), "down").Boolean());
    EXPECT_TRUE(pSeen->Get(1)->IsNull());
}

TEST_F(KeyBindsTest, AFailingBindIsReportedAndTheOthersRun)
{
    CLogRecorder log;
    auto pFailing = MakeFunction([](const CArgumentArray*) {
        SetError("boom");
        return false;
    });
    auto pFine = MakeFunction();
    ASSERT_TRUE(Bind(97, KEYSTATE_DOWN, pFailing, 3));
    ASSERT_TRUE(Bind(97, KEYSTATE_DOWN, pFine, 0));
    // The failure does not end the dispatch. pFine, bound after the failing bind, still runs, and
    // the logged error names the failing bind's resource, res3.
    EXPECT_TRUE(Press(97, true));
    EXPECT_EQ(pFine->CallCount(), 1u);
    EXPECT_TRUE(log.Has(LOG_ERROR, "Error in key bind (resource res3): boom"));
}

TEST_F(KeyBindsTest, KeyStateConstantsAreDefined)
{
    std::map<std::string, int64_t> found;
    // Collects every registered integer define by name. The values 0, 1 and 2 are the states that
    // the rows of the first test refer to.
    for (const IntDefine& define : m_Defines)
        found[define.m_strName] = define.GetValue();
    EXPECT_EQ(found["KEYSTATE_UP"], 0);
    EXPECT_EQ(found["KEYSTATE_DOWN"], 1);
    EXPECT_EQ(found["KEYSTATE_BOTH"], 2);
}
