// What only the Squirrel binding does: the resource's root and constant tables, the error
// reports, the class rules, conversions, function values and object lifetimes.
#include "SqTesting.h"

#include <cstdio>
#include <unistd.h>

using namespace SqTesting;

namespace
{
    using SqBinding = SqFixture;

    TEST_F(SqBinding, RootTableHoldsTheCopiedSlotsOnly)
    {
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
        ASSERT_TRUE(Run("print(\"hello \" + 5); error(\"trouble\");")) << m_Log.All();
        EXPECT_TRUE(m_Log.HasLine("hello 5", LOG_INFO)) << m_Log.All();
        EXPECT_TRUE(m_Log.HasLine("trouble", LOG_ERROR)) << m_Log.All();
    }

    struct CClassCase
    {
        const char* m_szScript;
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

    class SqClassRules : public SqFixture, public ::testing::WithParamInterface<CClassCase>
    {
    };

    TEST_P(SqClassRules, BehavesAsExpected)
    {
        const CClassCase& c = GetParam();
        bool bRan = Run(c.m_szScript);
        EXPECT_EQ(bRan, c.m_szRecorded != nullptr) << c.m_szScript << "\n" << m_Log.All();
        if (c.m_szRecorded) {
            EXPECT_EQ(Recorded(), c.m_szRecorded) << c.m_szScript;
        }
        if (c.m_szError) {
            EXPECT_TRUE(m_Log.Contains(c.m_szError, LOG_ERROR)) << c.m_szScript << "\n" << m_Log.All();
        }
    }

    INSTANTIATE_TEST_SUITE_P(Cases, SqClassRules, ::testing::ValuesIn(g_rgClassCases));

    TEST_F(SqBinding, BlobArrivesAsItsBytes)
    {
        ASSERT_TRUE(Run("local b = blob(0); b.writen(65, 'b'); b.writen(0, 'b'); b.writen(66, 'b'); record(b);"));
        ASSERT_TRUE(m_Recorder.m_pLast && m_Recorder.m_pLast->IsBytes());
        size_t length = 0;
        const unsigned char* p = m_Recorder.m_pLast->ToBytes(&length);
        ASSERT_EQ(length, 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 3), std::string("A\0B", 3));
    }

    TEST_F(SqBinding, ExportedFunctionReturnsItsValue)
    {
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
        EXPECT_TRUE(pFunction->Call(pArguments, pReturn)) << GetLastError();
        EXPECT_EQ(ScriptCases::Describe(pReturn->GetReturnArgument()), "4:5");
        EXPECT_FALSE(pOther);
        EXPECT_FALSE(pFunction->Call(pArguments, pReturn));
        EXPECT_NE(std::string(GetLastError()).find("has stopped"), std::string::npos) << GetLastError();
    }

    TEST_F(SqBinding, ObjectsAndInstancesDoNotKeepEachOtherAlive)
    {
        int iBefore = ScriptCases::CProbe::LiveCount();
        ASSERT_TRUE(Run("for (local i = 0; i < 50; ++i) { local p = Probe(i); p.value = i + 1; }"));
        m_pVM->CollectGarbage();
        EXPECT_EQ(ScriptCases::CProbe::LiveCount(), iBefore);

        // The object outlives its first instance and gets a fresh one later.
        ASSERT_TRUE(Run("record(Probe(5));"));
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
        ASSERT_TRUE(Run("try { stdin.readblob(16); } catch (e) {} record(stdin.eos() ? \"end\" : \"more\");"))
            << m_Log.All();
        EXPECT_EQ(Recorded(), "2:end");
    }

    TEST_F(SqBinding, ConstantsStayWithTheirResource)
    {
        EnvironmentPtr pOther = NewEnvironment("other");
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
        ASSERT_TRUE(Run("shared <- 1;"));
        ASSERT_TRUE(Run(pOther.get(), "record(\"shared\" in getroottable());"));
        EXPECT_EQ(Recorded(), "1:false");
    }

    TEST_F(SqBinding, NamespaceTablesReachProperties)
    {
        ASSERT_TRUE(Run("gta.weather = 2; record(game.version + gta.weather);")) << m_Log.All();
        EXPECT_EQ(Recorded(), "4:4");
        EXPECT_FALSE(Run("undefinedGlobal = 1;"));
        EXPECT_TRUE(m_Log.Contains("the index 'undefinedGlobal' does not exist", LOG_ERROR)) << m_Log.All();
    }
}
