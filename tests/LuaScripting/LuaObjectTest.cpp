// Native objects in Lua: one userdata per object, weak registry references, release by the
// finaliser, forced destruction, and conversions that only Lua has.
#include "LuaTesting.h"

#include <malloc.h>

using namespace LuaTesting;
using ScriptCases::CProbe;

namespace
{
    // Holds one probe owned by native code. held() hands that probe to Lua, and destroyHeld()
    // destroys it regardless of its count.
    class LuaObjects : public LuaFixture
    {
    protected:
        LuaObjects()
        {
            m_pHeld = MakeStrong<CProbe>();
            // Ties the probe to the registry's Probe class, so the value held() returns passes
            // is_a(Probe).
            m_pHeld->SetReflectedClass(m_Scripting.m_Global.FindClass("Probe"));
            m_Scripting.m_Global.RegisterFunction("held", "", Held, this);
            m_Scripting.m_Global.RegisterFunction("destroyHeld", "", DestroyHeld, this);
        }
        static bool Held(CNativeState* pState, int, void* pUser)
        {
            // Every call pushes the same object, which lets a test compare the userdata Lua gets
            // each time.
            pState->m_RVal.AddObject(static_cast<LuaObjects*>(pUser)->m_pHeld);
            return true;
        }
        // Destroys the object whatever its count, as the element manager does.
        static bool DestroyHeld(CNativeState*, int, void* pUser)
        {
            // The pointer leaves m_pHeld before Obliterate, so the fixture's member no longer
            // holds the destroyed object.
            CProbe* pProbe = static_cast<LuaObjects*>(pUser)->m_pHeld.Detach();
            pProbe->Obliterate();
            return true;
        }
        Strong<CProbe> m_pHeld;
    };

    TEST_F(LuaObjects, OneUserdataPerObject)
    {
        // rawequal bypasses __eq, so true means the very same userdata came back twice, not two
        // equal ones.
        ASSERT_TRUE(Run("record(rawequal(held(), held()) and held():is_a(Probe))")) << m_Log.All();
        EXPECT_EQ(Recorded(), "1:true");
    }

    TEST_F(LuaObjects, LuaKeepsAnObjectOnlyWhileItIsReferenced)
    {
        int iBefore = CProbe::LiveCount();
        // keep is a global and survives the collection; lost is dropped and collected, so the net
        // change is one live probe.
        ASSERT_TRUE(Run("keep = Probe(1) local lost = Probe(2) lost = nil collectgarbage()")) << m_Log.All();
        EXPECT_EQ(CProbe::LiveCount(), iBefore + 1);
        ASSERT_TRUE(Run("keep = nil collectgarbage()"));
        EXPECT_EQ(CProbe::LiveCount(), iBefore);
        // Native code's own count survives the userdata.
        ASSERT_TRUE(Run("local h = held() h = nil collectgarbage()"));
        // Lua dropped and collected its userdata, and the count is back to the fixture's single
        // reference.
        EXPECT_EQ(m_pHeld->GetRefCount(), 1);
    }

    TEST_F(LuaObjects, AMillionObjectsKeepMemoryFlat)
    {
        // The loop takes seconds on a loaded machine; the watchdog is not what is tested.
        CScriptWatchdog::SetTimeout(0);
        int iBefore = CProbe::LiveCount();
        // uordblks is glibc's count of bytes in allocated blocks; its change over the run bounds
        // what the loop retained.
        size_t before = mallinfo2().uordblks;
        ASSERT_TRUE(Run("for i = 1, 1000000 do local v = Vec3(i, 2, 3) local p = Probe(i) end")) << m_Log.All();
        size_t after = mallinfo2().uordblks;
        // Kept alive, a million of each would take hundreds of MiB.
        EXPECT_LT(after > before ? after - before : 0, size_t(64) << 20);
        // Some probes may still await collection. Fewer than 200,000 of the million alive shows
        // the collector ran during the loop.
        EXPECT_LT(CProbe::LiveCount() - iBefore, 200000);
        m_pVM->CollectGarbage();
        // A full collection frees the rest and returns to the starting count.
        EXPECT_EQ(CProbe::LiveCount(), iBefore);
        CScriptWatchdog::SetTimeout(CScriptWatchdog::DEFAULT_TIMEOUT_MS);
    }

    TEST_F(LuaObjects, ForcedDestructionLeavesADeadUserdata)
    {
        // The global h keeps the userdata while destroyHeld destroys the object under it.
        ASSERT_TRUE(Run("h = held() destroyHeld()")) << m_Log.All();
        EXPECT_FALSE(Run("h:twice()"));
        EXPECT_TRUE(m_Log.Contains("'this' is null", LOG_ERROR)) << m_Log.All();
        // A dead userdata still passes to a native, and collecting it afterwards does not fail the
        // run.
        ASSERT_TRUE(Run("record(h) h = nil collectgarbage()")) << m_Log.All();
        EXPECT_EQ(Recorded(), "0");
    }

    TEST_F(LuaObjects, MetamethodsCheckTheirObject)
    {
        // __gc checks its argument: given a number, it raises an error naming the expected class
        // and the actual type.
        EXPECT_FALSE(Run("getmetatable(Probe()).__gc(5)"));
        EXPECT_TRUE(m_Log.Contains("Probe expected, got number", LOG_ERROR)) << m_Log.All();
        EXPECT_FALSE(Run("Probe.twice(Vec3())"));
        EXPECT_TRUE(m_Log.Contains("Probe expected, got Vec3", LOG_ERROR)) << m_Log.All();
        // A finaliser called early releases once; the object then reads as gone.
        ASSERT_TRUE(Run("collectgarbage()"));
        int iBefore = CProbe::LiveCount();
        // The second __gc call must not release again, and the method call then fails on the null
        // object. Back at iBefore after collection means exactly one release.
        EXPECT_FALSE(Run("local p = Probe() getmetatable(p).__gc(p) getmetatable(p).__gc(p) p:twice()"));
        EXPECT_TRUE(m_Log.Contains("'this' is null", LOG_ERROR)) << m_Log.All();
        ASSERT_TRUE(Run("collectgarbage()"));
        EXPECT_EQ(CProbe::LiveCount(), iBefore);
    }

    TEST_F(LuaObjects, ClassTablesAreCallableAndSubclassesSeeParentProperties)
    {
        // value is set through the subclass and read back by an inherited method and property, all
        // summed into one recorded number.
        ASSERT_TRUE(Run("local s = SubProbe(4) s.value = 6 record(s.value + s:twice() + #s.name)")) << m_Log.All();
        EXPECT_EQ(Recorded(), "4:23");
        EXPECT_FALSE(Run("Probe.twice = nil Probe(1):twice()"));
    }

    TEST_F(LuaFixture, TableKeysConvertOnACopy)
    {
        // Numeric keys turned into strings in place would make lua_next fail.
        ASSERT_TRUE(Run("record({[10] = 1, [1.5] = 2, [-3] = 3, name = 4, [true] = 5})")) << m_Log.All();
        // The boolean key is left out. The other keys come out as strings in byte order: "-3"
        // before "1.5" before "10" before "name", because '-' < '1' and '.' < '0'.
        EXPECT_EQ(Recorded(), "18:{-3=4:3,1.5=4:2,10=4:1,name=4:4}");
    }

    TEST_F(LuaFixture, OtherValuesTravelAsReferences)
    {
        ASSERT_TRUE(Run("local co = coroutine.create(function() end) record(co)")) << m_Log.All();
        // A coroutine has no native counterpart, so it travels as a Lua reference.
        EXPECT_EQ(m_Recorder.m_pLast->GetType(), ARGUMENT_LUAREF);
        ASSERT_TRUE(Run("local co = coroutine.create(function() end) "
                        "record(callBack(function(x) return x end, co) == co)"))
            << m_Log.All();
        EXPECT_EQ(Recorded(), "1:true");
        // A reference outliving the state reads as nothing.
        Strong<CArgument> pReference = m_Recorder.m_pLast;
        ASSERT_TRUE(Run("record(io.stdout)"));
        pReference = m_Recorder.m_pLast;
        // Destroying the environment and then the VM leaves the reference pointing at a state that
        // no longer exists.
        m_pEnvironment.reset();
        m_pVM.reset();
        // Clone on such a reference yields nullptr.
        EXPECT_EQ(pReference->Clone(), nullptr);
    }

    TEST_F(LuaFixture, SelfContainingTablesFailCleanly)
    {
        // t.t = t would make conversion recurse forever; the depth limit turns it into a script
        // error.
        EXPECT_FALSE(Run("local t = {} t.t = t record(t)"));
        EXPECT_TRUE(m_Log.Contains("Table nested too deeply", LOG_ERROR)) << m_Log.All();
    }

    TEST_F(LuaFixture, NilInsideAnArrayIsUndefined)
    {
        ASSERT_TRUE(Run("record({1, nil, 3})")) << m_Log.All();
        // The array keeps three slots with the hole as its own middle entry, rather than stopping
        // at the nil.
        EXPECT_EQ(Recorded(), "17:[4:1,12,4:3]");
    }
}

namespace
{
    // Argument lists and values are reused between calls only when no native kept them.
    class LuaArgumentReuse : public LuaFixture
    {
    protected:
        LuaArgumentReuse()
        {
            m_Scripting.m_Global.RegisterFunction("keepValue", ".", KeepValue, this);
            m_Scripting.m_Global.RegisterFunction("keepList", "*", KeepList, this);
        }
        static bool KeepValue(CNativeState* pState, int, void* pUser)
        {
            // Storing the argument keeps it alive past the call. The binding must then give later
            // calls a new value instead of reusing this one.
            static_cast<LuaArgumentReuse*>(pUser)->m_pValue = pState->GetArgument(0);
            return true;
        }
        static bool KeepList(CNativeState* pState, int, void* pUser)
        {
            // Keeps the whole argument array; reuse of this list has to stop in the same way.
            static_cast<LuaArgumentReuse*>(pUser)->m_pList = pState->m_pArguments;
            return true;
        }
        Strong<CArgument> m_pValue;
        Strong<CArgumentArray> m_pList;
    };

    TEST_F(LuaArgumentReuse, KeptValuesAndListsAreNeverOverwritten)
    {
        // Many native calls follow keepValue(5). Had its storage been reused, m_pValue would show
        // a later number.
        ASSERT_TRUE(Run("keepValue(5) for i = 1, 10 do add3(i, 2, 3) keepValue2 = add3(7, 8, 9) end")) << m_Log.All();
        EXPECT_EQ(ScriptCases::Describe(m_pValue), "4:5");
        // record(i, 0.5, 'y') has the same count and types as the kept list, so writing into it in
        // place would show 10, 0.5 and y instead of 1, 2.5 and x.
        ASSERT_TRUE(Run("keepList(1, 2.5, 'x') for i = 1, 10 do add3(i, 2, 3) record(i, 0.5, 'y') end")) << m_Log.All();
        ASSERT_EQ(m_pList->GetCount(), 3u);
        EXPECT_EQ(ScriptCases::Describe(m_pList->Get(0)), "4:1");
        EXPECT_EQ(ScriptCases::Describe(m_pList->Get(1)), "16:2.5");
        EXPECT_EQ(ScriptCases::Describe(m_pList->Get(2)), "2:x");
        // Reused lists carry exactly the new call's arguments.
        ASSERT_TRUE(Run("add3(1, 2, 3) record('a') record(1, 2) record() record(-4)")) << m_Log.All();
        EXPECT_EQ(Recorded(), "4:-4");
        // A list reused from the three-argument call must not keep its old third value. add3 then
        // sees only two arguments and fails.
        EXPECT_FALSE(Run("add3(1, 2, 3) add3(1, 2)"));
        EXPECT_TRUE(m_Log.Contains("Expected integer for argument 3", LOG_ERROR)) << m_Log.All();
    }
}
