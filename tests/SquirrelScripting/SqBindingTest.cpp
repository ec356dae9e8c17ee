// What only the Squirrel binding does: the resource's root and constant tables, the error
// reports, the class rules, conversions, function values and object lifetimes.
#include "SqTesting.h"

#include <cstdio>
#include <map>
#include <unistd.h>

using namespace SqTesting;

namespace
{
    using SqBinding = SqFixture;

    TEST_F(SqBinding, RootTableHoldsTheCopiedSlotsOnly)
    {
        // Each name in present must be in the root table and each name in absent must be missing.
        // A single boolean carries the result.
        ASSERT_TRUE(Run("local r = getroottable();"
                        "local present = [\"print\", \"error\", \"blob\", \"regexp\", \"format\", \"sqrt\", \"stdout\","
                        " \"stdin\", \"stderr\", \"newthread\", \"suspend\", \"RAND_MAX\", \"PI\", \"thread\", \"record\", \"Vec3\"];"
                        "local absent = [\"getenv\", \"system\", \"file\", \"remove\", \"rename\", \"loadfile\", \"dofile\","
                        " \"writeclosuretofile\"];"
                        "local ok = true;"
                        "foreach (n in present) ok = ok && (n in r);"
                        "foreach (n in absent) ok = ok && !(n in r);"
                        "record(ok);"))
            << m_Log.All();
        EXPECT_EQ(Recorded(), "1:true");
    }

    TEST_F(SqBinding, CompileErrorReport)
    {
        // The script fails to compile, so the report gives the file, line and column, and there is
        // no stack dump because nothing ran.
        EXPECT_FALSE(Run("local x = ;", "x.nut"));
        EXPECT_TRUE(m_Log.Contains("sqvm: 'x.nut' (Ln:1 Col:", LOG_ERROR)) << m_Log.All();
        EXPECT_FALSE(m_Log.Contains("Stack Dump:")) << m_Log.All();
    }

    TEST_F(SqBinding, RuntimeErrorReportWalksTheStack)
    {
        EXPECT_FALSE(Run("function f() {\n  throw \"bad\";\n}\nf();\n", "x.nut"));
        EXPECT_TRUE(m_Log.HasLine("sqvm: bad.", LOG_ERROR)) << m_Log.All();
        EXPECT_TRUE(m_Log.HasLine("Stack Dump:", LOG_ERROR)) << m_Log.All();
        EXPECT_TRUE(m_Log.HasLine("[0]: function [f()] x.nut line [2]", LOG_ERROR)) << m_Log.All();
        EXPECT_TRUE(m_Log.Contains("[1]: function [", LOG_ERROR)) << m_Log.All();
        EXPECT_TRUE(m_Log.Contains("x.nut line [4]", LOG_ERROR)) << m_Log.All();
    }

    TEST_F(SqBinding, PrintAndErrorFunctionsLog)
    {
        // print writes to the info log and error writes to the error log. Neither stops the
        // script.
        ASSERT_TRUE(Run("print(\"hello \" + 5); error(\"trouble\");")) << m_Log.All();
        EXPECT_TRUE(m_Log.HasLine("hello 5", LOG_INFO)) << m_Log.All();
        EXPECT_TRUE(m_Log.HasLine("trouble", LOG_ERROR)) << m_Log.All();
    }

    // One script together with what it should record or the error it should log.
    struct CClassCase
    {
        const char* m_szScript;
        // A null value here means Run must fail. m_szError is checked on its own, so a case may
        // set both fields.
        const char* m_szRecorded; // null: the script fails with m_szError
        const char* m_szError;
    };

    const CClassCase g_rgClassCases[] = {
        {"class B extends Vec3 {}", nullptr, "this class cannot be inherited"},
        {"class B extends Probe {}", nullptr, "this class cannot be inherited"},
        {"local v = Vec3(1, 2, 3); local w = clone v; w.x = 5; record(v.x == 1 && w.x == 5 && typeof w == \"Vec3\");",
            "1:true", nullptr},
        {"local w = clone Probe(1);", nullptr, "instances of this class cannot be cloned"},
        {"record(typeof Vec3(1, 2, 3) == \"Vec3\" && typeof Probe() == \"Probe\");", "1:true", nullptr},
        {"record(Vec3(1, 2, 3).tostring().len() > 0);", "1:true", nullptr},
        {"local p = Probe(4); record(p.twice.call(p));", "4:8", nullptr},
        {"Probe.twice.call({});", nullptr, "the object is not a class instance"},
        {"record(Probe(1).nothing);", nullptr, "the index 'nothing' does not exist"},
        {"class C {} record(C());", nullptr, "the object is not a class instance"},
        {"function g() { yield 1; } record([g()]);", nullptr, "cannot iterate a generator"},
        {"local b = blob(0); b.writen(65, 'b'); b.writen(0, 'b'); record(b);", "21", nullptr},
        {"local t = {a = 1}; record(callBack(function(x) { return x == t; }, t));", "1:true", nullptr},
        {"record(callBack(function(f) { return f == null; }, function() {}));", "1:true", nullptr},
        {"record(callBack(function(v) { return typeof v == \"Vec3\" && v.y == 2; }, Vec3(1, 2, 3)));", "1:true", nullptr},
        {"local p = Probe(2); record(callBack(function(q) { return q == p; }, p));", "1:true", nullptr},
        {"record(TEST_CONSTANT);", "4:-7", nullptr},
        {"record(TEST_UNSIGNED);", "15:4000000000", nullptr},
        {"record(typeof thread.create == \"function\" && thread.wait == suspend);", "1:true", nullptr},
        {"thread.create(function() { record(7); });", "4:7", nullptr},
        {"record(thread.create(function() { throw \"in thread\"; }));", "2:in thread", nullptr},
    };

    // A template so that the same case runner works over different fixtures. this-> is needed
    // because the members come from a dependent base.
    template <class TFixture>
    class CCaseRunner : public TFixture, public ::testing::WithParamInterface<CClassCase>
    {
    protected:
        void RunCase()
        {
            const CClassCase& c = this->GetParam();
            bool bRan = this->Run(c.m_szScript);
            // Run must succeed exactly when a recorded value is expected.
            EXPECT_EQ(bRan, c.m_szRecorded != nullptr) << c.m_szScript << "\n" << this->m_Log.All();
            if (c.m_szRecorded) {
                EXPECT_EQ(this->Recorded(), c.m_szRecorded) << c.m_szScript;
            }
            if (c.m_szError) {
                EXPECT_TRUE(this->m_Log.Contains(c.m_szError, LOG_ERROR)) << c.m_szScript << "\n" << this->m_Log.All();
            }
        }
    };

    using SqClassRules = CCaseRunner<SqFixture>;

    TEST_P(SqClassRules, BehavesAsExpected)
    {
        RunCase();
    }

    INSTANTIATE_TEST_SUITE_P(Cases, SqClassRules, ::testing::ValuesIn(g_rgClassCases));

    TEST_F(SqBinding, BlobArrivesAsItsBytes)
    {
        // The recorded blob holds 65, 0 and 66, so it arrives as the three bytes "A\0B", with the
        // zero byte kept.
        ASSERT_TRUE(Run("local b = blob(0); b.writen(65, 'b'); b.writen(0, 'b'); b.writen(66, 'b'); record(b);"));
        ASSERT_TRUE(m_Recorder.m_pLast && m_Recorder.m_pLast->IsBytes());
        size_t length = 0;
        const unsigned char* p = m_Recorder.m_pLast->ToBytes(&length);
        ASSERT_EQ(length, 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 3), std::string("A\0B", 3));
    }

    TEST_F(SqBinding, ExportedFunctionReturnsItsValue)
    {
        // A recorded Squirrel function can be called from C++. With 4 and 2 it returns 4*10+2,
        // which is 42.
        ASSERT_TRUE(Run("record(function(a, b) { return a * 10 + b; });")) << m_Log.All();
        Strong<CFunction> pFunction = RecordedFunction();
        ASSERT_TRUE(pFunction);
        auto pArguments = MakeStrong<CArgumentArray>();
        pArguments->AddNumber(int32_t(4));
        pArguments->AddNumber(int32_t(2));
        auto pReturn = MakeStrong<CReturnValue>();
        ASSERT_TRUE(pFunction->Call(pArguments, pReturn)) << GetLastError();
        EXPECT_EQ(ScriptCases::Describe(pReturn->GetReturnArgument()), "4:42");
    }

    TEST_F(SqBinding, FunctionOfAStoppedResourceFailsCleanly)
    {
        EnvironmentPtr pOther = NewEnvironment("other");
        ASSERT_TRUE(Run(pOther.get(), "record(function() { return 1; });")) << m_Log.All();
        Strong<CFunction> pFunction = RecordedFunction();
        ASSERT_TRUE(pFunction);
        // Once the owning environment is released and collected, a call must fail with a "has
        // stopped" message and leave no return values.
        pOther.reset();
        m_pVM->CollectGarbage();
        auto pArguments = MakeStrong<CArgumentArray>();
        auto pReturn = MakeStrong<CReturnValue>();
        EXPECT_FALSE(pFunction->Call(pArguments, pReturn));
        EXPECT_NE(std::string(GetLastError()).find("has stopped"), std::string::npos) << GetLastError();
        EXPECT_EQ(pReturn->GetCount(), 0u);
    }

    TEST_F(SqBinding, ResourceThatStopsItselfWhileRunningIsFreedAfterwards)
    {
        EnvironmentPtr pOther;
        // The native destroys the environment in the middle of its own call.
        m_Scripting.m_Global.RegisterFunction("stopNow", "", [](CNativeState*, int, void* p) {
            static_cast<EnvironmentPtr*>(p)->reset();
            return true;
        }, &pOther);
        pOther = NewEnvironment("other");
        ASSERT_TRUE(Run(pOther.get(), "local t = {a = 5}; record(function() { stopNow(); collectgarbage(); return t.a; });"));
        Strong<CFunction> pFunction = RecordedFunction();
        auto pArguments = MakeStrong<CArgumentArray>();
        auto pReturn = MakeStrong<CReturnValue>();
        // The running call still finishes, and t.a is 5 even after the collection inside it. Only
        // later calls fail.
        EXPECT_TRUE(pFunction->Call(pArguments, pReturn)) << GetLastError();
        EXPECT_EQ(ScriptCases::Describe(pReturn->GetReturnArgument()), "4:5");
        EXPECT_FALSE(pOther);
        EXPECT_FALSE(pFunction->Call(pArguments, pReturn));
        EXPECT_NE(std::string(GetLastError()).find("has stopped"), std::string::npos) << GetLastError();
    }

    TEST_F(SqBinding, ObjectsAndInstancesDoNotKeepEachOtherAlive)
    {
        int iBefore = ScriptCases::CProbe::LiveCount();
        // Each of the 50 Probes becomes unreachable after its iteration, so one collection must
        // bring the live count back.
        ASSERT_TRUE(Run("for (local i = 0; i < 50; ++i) { local p = Probe(i); p.value = i + 1; }"));
        m_pVM->CollectGarbage();
        EXPECT_EQ(ScriptCases::CProbe::LiveCount(), iBefore);

        // The object outlives its first instance and gets a fresh one later.
        ASSERT_TRUE(Run("record(Probe(5));"));
        // C++ keeps the recorded object alive after the script has dropped its instance. Passing
        // it back gives a working instance, and value 5 gives 10.
        Strong<CArgument> pObject = m_Recorder.m_pLast;
        m_pVM->CollectGarbage();
        EXPECT_EQ(ScriptCases::CProbe::LiveCount(), iBefore + 1);
        ASSERT_TRUE(Run("record(function(p) { return p.value * 2; });"));
        Strong<CFunction> pFunction = RecordedFunction();
        auto pArguments = MakeStrong<CArgumentArray>();
        pArguments->Add(pObject);
        auto pReturn = MakeStrong<CReturnValue>();
        ASSERT_TRUE(pFunction->Call(pArguments, pReturn)) << GetLastError();
        EXPECT_EQ(ScriptCases::Describe(pReturn->GetReturnArgument()), "4:10");
        // Every C++ reference is dropped before the collection, so the Probe must be gone
        // afterwards.
        pArguments = nullptr;
        pObject = nullptr;
        m_Recorder.m_pLast = nullptr;
        m_pVM->CollectGarbage();
        EXPECT_EQ(ScriptCases::CProbe::LiveCount(), iBefore);
    }

    TEST_F(SqBinding, ObjectDestroyedByForceLeavesAnEmptyInstance)
    {
        int iBefore = ScriptCases::CProbe::LiveCount();
        ASSERT_TRUE(Run("keep <- Probe(3); record(keep);"));
        CBaseObject* pObject = m_Recorder.m_pLast->ToObject();
        m_Recorder.m_pLast = nullptr;
        // The object is destroyed while the global keep still holds its instance. Calling a method
        // on it then fails, and clearing and collecting it afterwards still works.
        pObject->Obliterate();
        EXPECT_EQ(ScriptCases::CProbe::LiveCount(), iBefore);
        EXPECT_FALSE(Run("keep.twice();"));
        ASSERT_TRUE(Run("keep = null; collectgarbage(); record(1);")) << m_Log.All();
    }

    TEST_F(SqBinding, SameObjectIsTheSameInstanceWhileItLives)
    {
        ASSERT_TRUE(Run("local p = Probe(1); record(callBack(function(q) { return q == p; }, p));"));
        EXPECT_EQ(Recorded(), "1:true");
    }

    TEST_F(SqBinding, StandardStreamsOpenNoFiles)
    {
        // mkstemp followed by unlink gives a path that does not exist. Each of the three
        // constructor routes must fail without creating the file.
        char szPath[] = "/tmp/sqbind-XXXXXX";
        int fd = mkstemp(szPath);
        ASSERT_GE(fd, 0);
        close(fd);
        unlink(szPath);
        std::string strPath = szPath;
        EXPECT_FALSE(Run("stdout.getclass()(\"" + strPath + "\", \"w\");"));
        EXPECT_FALSE(Run("stdout.constructor(\"" + strPath + "\", \"w\");"));
        EXPECT_FALSE(Run("stderr.getclass().constructor.call(stderr, \"" + strPath + "\", \"w\");"));
        EXPECT_NE(access(strPath.c_str(), F_OK), 0) << "a script created " << strPath;
        EXPECT_TRUE(m_Log.Contains("cannot open file", LOG_ERROR)) << m_Log.All();
    }

    TEST_F(SqBinding, StdinReadsDoNotWait)
    {
        // The read may throw; what matters is that it returns without waiting and that eos then
        // reports the end.
        ASSERT_TRUE(Run("try { stdin.readblob(16); } catch (e) {} record(stdin.eos() ? \"end\" : \"more\");"))
            << m_Log.All();
        EXPECT_EQ(Recorded(), "2:end");
    }

    TEST_F(SqBinding, ConstantsStayWithTheirResource)
    {
        EnvironmentPtr pOther = NewEnvironment("other");
        // OWN goes into this resource's constant table only: the other resource cannot see it, and
        // here OWN + TEST_CONSTANT is 5 + -7, which is -2.
        ASSERT_TRUE(Run("const OWN = 5; record(OWN);")) << m_Log.All();
        EXPECT_EQ(Recorded(), "4:5");
        ASSERT_TRUE(Run(pOther.get(), "record(\"OWN\" in getconsttable());")) << m_Log.All();
        EXPECT_EQ(Recorded(), "1:false");
        ASSERT_TRUE(Run("record(OWN + TEST_CONSTANT);")) << m_Log.All();
        EXPECT_EQ(Recorded(), "4:-2");
    }

    TEST_F(SqBinding, ResourcesHaveTheirOwnRootTables)
    {
        EnvironmentPtr pOther = NewEnvironment("other");
        // A slot made with <- in one resource is missing from another resource's root table.
        ASSERT_TRUE(Run("shared <- 1;"));
        ASSERT_TRUE(Run(pOther.get(), "record(\"shared\" in getroottable());"));
        EXPECT_EQ(Recorded(), "1:false");
    }

    TEST_F(SqBinding, NamespaceTablesReachProperties)
    {
        // game.version plus gta.weather, which is 2, gives 4. Plain = to a name that does not
        // exist fails, because only <- creates a slot.
        ASSERT_TRUE(Run("gta.weather = 2; record(game.version + gta.weather);")) << m_Log.All();
        EXPECT_EQ(Recorded(), "4:4");
        EXPECT_FALSE(Run("undefinedGlobal = 1;"));
        EXPECT_TRUE(m_Log.Contains("the index 'undefinedGlobal' does not exist", LOG_ERROR)) << m_Log.All();
    }
}

namespace
{
    // Objects none of whose classes has a Squirrel class: one without a class, one of a class
    // registered after the classes were projected (under Probe), and one of a late class
    // of its own. They arrive as instances of the nearest projected class, else of the root.
    class SqUnprojected : public SqFixture
    {
    protected:
        SqUnprojected()
        {
            // giveLate is registered before the environment is made so the script can see it. The
            // two classes are registered after it, so they have no Squirrel class.
            m_Scripting.m_Global.RegisterFunction("giveLate", "s", GiveLate, this);
            m_pEnvironment = NewEnvironment();
            ReflectedNamespace& global = m_Scripting.m_Global;
            m_pUnder = global.NewClass("LateProbe", global.FindClass("Probe"));
            m_pOwn = global.NewClass("Loose");
            m_pOwn->AddProperty(nullptr, "value", ARGUMENT_INTEGER, ScriptCases::Natives::ProbeGetValue,
                ScriptCases::Natives::ProbeSetValue);
            m_pOwn->RegisterFunction("twice", "t", ScriptCases::Natives::ProbeTwice);
            m_pOwn->SetToString(ScriptCases::Natives::ProbeToString);
        }

        // Looks up or creates one Probe for each kind, so repeated calls with the same kind return
        // the same object. "under" gets LateProbe, "own" gets Loose, and any other kind gets no
        // class. The value starts at 4.
        static bool GiveLate(CNativeState* pState, int, void* pUser)
        {
            auto* pThis = static_cast<SqUnprojected*>(pUser);
            const char* szKind = pState->CheckString(0);
            if (!szKind)
                return false;
            std::string strKind = szKind;
            Strong<ScriptCases::CProbe>& pObject = pThis->m_Objects[strKind];
            if (!pObject) {
                pObject = MakeStrong<ScriptCases::CProbe>();
                pObject->m_iValue = 4;
                pObject->SetReflectedClass(strKind == "under" ? pThis->m_pUnder : strKind == "own" ? pThis->m_pOwn : nullptr);
            }
            pState->m_RVal.AddObject(pObject);
            return true;
        }

        ReflectedClass* m_pUnder = nullptr;
        ReflectedClass* m_pOwn = nullptr;
        std::map<std::string, Strong<ScriptCases::CProbe>> m_Objects;
    };

    // "under" arrives as a Probe, "own" as Loose with its own property, method and tostring, and
    // "none" as the root class Referenceable, which has no value or twice.
    const CClassCase g_rgUnprojectedCases[] = {
        {"local x = giveLate(\"under\"); record([typeof x, x instanceof Probe, x.value, x.twice(), x.tostring()]);",
            "17:[2:Probe,1:true,4:4,4:8,2:Probe 4]", nullptr},
        {"local x = giveLate(\"own\"); x.value = 6; record([typeof x, x.value, x.twice(), x.tostring()]);",
            "17:[2:Loose,4:6,4:12,2:Probe 6]", nullptr},
        {"local x = giveLate(\"none\"); record([typeof x, x.tostring(), giveLate(\"none\") == x]);",
            "17:[2:Referenceable,2:Referenceable,1:true]", nullptr},
        {"record(giveLate(\"none\"));", "7:?", nullptr},
        {"record(giveLate(\"own\"));", "7:Loose", nullptr},
        {"giveLate(\"own\").missing;", nullptr, "the index 'missing' does not exist"},
        {"giveLate(\"none\").twice();", nullptr, "the index 'twice' does not exist"},
        {"giveLate(\"own\").twice.call({});", nullptr, "the object is not a class instance"},
        {"local w = clone giveLate(\"none\");", nullptr, "instances of this class cannot be cloned"},
        {"local C = giveLate(\"none\").getclass(); class D extends C {}", nullptr, "this class cannot be inherited"},
        {"local e = giveLate(\"none\").getclass()(); record([typeof e, e.tostring(), e.value]);", nullptr,
            "the index 'value' does not exist"},
        {"local e = giveLate(\"none\").getclass()(); record([typeof e, e.tostring(), callBack(@(x) x, e)]);",
            "17:[2:Referenceable,2:Referenceable,0]", nullptr},
    };

    using SqUnprojectedCases = CCaseRunner<SqUnprojected>;

    TEST_P(SqUnprojectedCases, ArriveAsInstances)
    {
        RunCase();
    }
    INSTANTIATE_TEST_SUITE_P(Cases, SqUnprojectedCases, ::testing::ValuesIn(g_rgUnprojectedCases));

    TEST_F(SqUnprojected, InstancesDoNotKeepTheirObjectsAlive)
    {
        int iBefore = ScriptCases::CProbe::LiveCount();
        ASSERT_TRUE(Run("keep <- giveLate(\"none\");")) << m_Log.All();
        // After the map is cleared, only the script's keep still refers to the object. The count
        // stays one up until keep is dropped and collected.
        m_Objects.clear();
        m_pVM->CollectGarbage();
        EXPECT_EQ(ScriptCases::CProbe::LiveCount(), iBefore + 1);
        ASSERT_TRUE(Run("keep = null; collectgarbage();")) << m_Log.All();
        EXPECT_EQ(ScriptCases::CProbe::LiveCount(), iBefore);
    }

    // Nothing wakes a resource's own thread up: suspending it is an error, and the resource
    // keeps working afterwards. Threads it makes may suspend.
    TEST_F(SqBinding, ResourceThreadCannotBeSuspended)
    {
        const char* szRefused = "cannot suspend the resource's own thread; use thread.create";
        // suspend on the resource's thread makes Run fail before record is reached, so the
        // recorder sees no calls.
        EXPECT_FALSE(Run("suspend(5); record(\"went on\");"));
        EXPECT_TRUE(m_Log.Contains(szRefused, LOG_ERROR)) << m_Log.All();
        EXPECT_EQ(m_Recorder.m_iCalls, 0);
        // thread.wait fails in the same way, and the error can be caught as a string.
        ASSERT_TRUE(Run("try { thread.wait(10); } catch (e) { record(e); }")) << m_Log.All();
        EXPECT_EQ(Recorded(), std::string("2:") + szRefused);
        // On a thread made with newthread, suspend(3) returns 3 to the caller of call, and the "+
        // 1" does not run yet.
        ASSERT_TRUE(Run("record(newthread(function() { return suspend(3) + 1; }).call());")) << m_Log.All();
        EXPECT_EQ(Recorded(), "4:3");

        ASSERT_TRUE(Run("record(function() { suspend(); return 1; });"));
        Strong<CFunction> pFunction = RecordedFunction();
        auto pReturn = MakeStrong<CReturnValue>();
        // The same refusal applies when the host calls the function directly.
        EXPECT_FALSE(pFunction->Call(MakeStrong<CArgumentArray>(), pReturn));
        EXPECT_NE(std::string(GetLastError()).find(szRefused), std::string::npos) << GetLastError();
        // After the refused suspends, the resource still runs scripts.
        ASSERT_TRUE(Run("record(\"still running\");")) << m_Log.All();
        EXPECT_EQ(Recorded(), "2:still running");
    }
}
