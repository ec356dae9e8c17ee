// Registered classes seen from JavaScript, and the lifetime of native objects behind wrappers.
#include "JSTesting.h"

#include <cstdio>

using namespace JSTesting;

namespace
{
    // Adds nothing of its own; the environment, natives and helpers come from JSTest.
    class JSClassesTest : public JSTest
    {
    };

    // Wraps script code so that evaluation yields the caught error's message, or 'no error' when
    // nothing is thrown, and tests can compare exact texts.
    std::string Catch(const std::string& strCode)
    {
        return "try { " + strCode + "; 'no error' } catch (e) { e.message }";
    }

    TEST_F(JSClassesTest, ConstructorsMethodsAndAccessors)
    {
        EXPECT_EQ(EvalNumber("new Vec3(1, 2, 3)[2]"), 3);
        // The length of (3, 4, 0) is 5; v stays defined for the next evaluation, so globals carry
        // over between calls.
        EXPECT_EQ(EvalNumber("var v = new Vec3(3, 4, 0); v.length"), 5);
        EXPECT_EQ(EvalNumber("v[0] = 6; v.x"), 6);
        EXPECT_EQ(EvalNumber("new Vec2(5, 6)[1]"), 6);
        EXPECT_EQ(EvalNumber("var t = new Thing(4); t.value = 5; t.twice()"), 10);
        EXPECT_EQ(EvalString("String(t instanceof Thing) + Thing.name + Thing.prototype.twice.name"), "trueThingtwice");
        EXPECT_EQ(EvalString("Object.getOwnPropertyDescriptor(Thing.prototype, 'value').get.name"), "get value");
        // distance accepts a plain array as the other point: from (1, 1, 1) to (1, 1, 2) is 1.
        EXPECT_EQ(EvalNumber("new Vec3(1, 1, 1).distance([1, 1, 2])"), 1);
        EXPECT_EQ(EvalString("String(new Vec3(1, 2, 3).crossProduct(new Vec3(0, 0, 1)) instanceof Vec3)"), "true");
        // length has only a getter, and assigning to it throws.
        EXPECT_EQ(EvalString(Catch("new Vec3(1, 1, 1).length = 3")), "setting getter-only property \"length\"");
    }

    TEST_F(JSClassesTest, ExactErrorTexts)
    {
        // Each message below is compared whole, so any change to its wording breaks these checks.
        EXPECT_EQ(EvalString(Catch("Vec3(1, 2, 3)")), "Constructor Vec3 requires 'new'");
        EXPECT_EQ(EvalString(Catch("new Vec3(1, 2, 3).normalise.call({})")),
            "'normalise' called on an object that does not implement interface Vec3.");
        EXPECT_EQ(EvalString(Catch("Thing.prototype.twice.call(5)")),
            "'twice' called on an object that does not implement interface Thing.");
        EXPECT_EQ(EvalString(Catch("Thing.prototype.twice()")), "'this' is null");
        // Instances and prototypes of native classes are not extensible, so adding a property
        // throws.
        EXPECT_EQ(EvalString(Catch("var v = new Vec3(); v.extra = 1")),
            "can't define property \"extra\": Object is not extensible");
        EXPECT_EQ(EvalString(Catch("Vec3.prototype.extra = 1")),
            "can't define property \"extra\": Object is not extensible");
        EXPECT_EQ(EvalString(Catch("new Vec3('a')")), "Expected number for argument 1");
        EXPECT_EQ(EvalString(Catch("new reflection.Function()")), "Illegal constructor.");
    }

    TEST_F(JSClassesTest, ScriptSubclassesConstructWithTheirOwnProperties)
    {
        // An instance of a script subclass may take its own properties, unlike a plain Vec3, and
        // still reaches native methods and fields through the prototype chain.
        ASSERT_TRUE(Run("class B extends Vec3 { constructor() { super(1, 2, 3); this.extra = 'own'; }"
                        "  sum() { return this.x + this.y + this.z; } }"));
        EXPECT_EQ(EvalString("var b = new B(); b.more = 1; b.extra + b.sum() + b.more + String(b instanceof Vec3)"),
            "own61true");
        // normalise works on the subclass instance, leaving length 1.
        EXPECT_EQ(EvalNumber("b.normalise(); Math.round(b.length)"), 1);
        ASSERT_TRUE(Run("receive(b);"));
        // Passed back to native code, the subclass instance still arrives as a 3D vector.
        EXPECT_TRUE(m_Received[0]->IsVector3D());
    }

    TEST_F(JSClassesTest, ReflectionCloneAndToStringWorkForVectors)
    {
        // clone makes a separate Vec3: setting c.x leaves a.x at 1.
        EXPECT_EQ(EvalString("var a = new Vec3(1, 2, 3); var c = reflection.clone(a); c.x = 9;"
                             "String(c instanceof Vec3) + a.x + c.y"),
            "true12");
        EXPECT_EQ(EvalString("typeof reflection.tostring(new Vec2(1, 2))"), "string");
        EXPECT_NE(EvalString("reflection.tostring(new Vec3(1, 2, 3))"), "<not a string>");
        // A Thing cannot be cloned, and the error says so.
        EXPECT_EQ(EvalString(Catch("reflection.clone(new Thing())")), "Class is not cloneable");
    }

    TEST_F(JSClassesTest, OneWrapperPerNativeObject)
    {
        // echo hands back the same object, not a second wrapper for it.
        EXPECT_EQ(EvalString("var a = makeThing(); keep(a); String(a === echo(a))"), "true");
        ASSERT_TRUE(m_pKept);
        // The native object held by keep is wrapped for give to return, and it comes back as the
        // very wrapper that a still refers to.
        m_pGive = Value::Adopt(new CArgumentObject(m_pKept));
        EXPECT_EQ(EvalString("String(give() === a)"), "true");
    }

    TEST_F(JSClassesTest, NativeObjectLivesWhileItsWrapperDoesAndIsReleasedAfter)
    {
        int iBefore = CThing::s_iLive;
        ASSERT_TRUE(Run("var held = makeThing(); held.value = 3; collectGarbage();"));
        // No native count is left, the wrapper keeps it (parked).
        EXPECT_EQ(CThing::s_iLive, iBefore + 1);
        EXPECT_EQ(EvalNumber("collectGarbage(); held.value"), 3);
        // Once the script drops its last reference, a collection frees the wrapper and the native
        // object with it.
        ASSERT_TRUE(Run("held = null;"));
        m_pVM->CollectGarbage();
        EXPECT_EQ(CThing::s_iLive, iBefore);
    }

    TEST_F(JSClassesTest, WrapperCollectedWhileNativeHoldsGivesANewWrapperLater)
    {
        ASSERT_TRUE(Run("var t = new Thing(8);"));
        // Scripts cannot add properties, so all of t's state lives in the native object, which
        // m_pKept holds across the collection below.
        EXPECT_EQ(EvalString(Catch("t.mark = 1")), "can't define property \"mark\": Object is not extensible");
        ASSERT_TRUE(Run("keep(t); t = null;"));
        m_pVM->CollectGarbage();
        ASSERT_TRUE(m_pKept);
        EXPECT_EQ(m_pKept->m_iValue, 8);
        m_pGive = Value::Adopt(new CArgumentObject(m_pKept));
        // A new wrapper is made for the kept native object and reads its value, 8.
        EXPECT_EQ(EvalNumber("give().value"), 8);
        // Let go on both sides: the object goes.
        m_pGive = nullptr;
        m_pKept = nullptr;
        m_pVM->CollectGarbage();
        // Two collections before the live count is checked, as in the other lifetime tests.
        m_pVM->CollectGarbage();
        EXPECT_EQ(CThing::s_iLive, 0);
    }

    TEST_F(JSClassesTest, NativeObjectDestroyedFirstLeavesAnEmptyWrapper)
    {
        ASSERT_TRUE(Run("var t = makeThing(); keep(t);"));
        ASSERT_TRUE(m_pKept);
        // Obliterated while scripts still hold the wrapper (an element destroyed by the server).
        Strong<CThing> pThing = m_pKept;
        m_pKept = nullptr;
        // Obliterate empties the native object while a script still holds its wrapper. Calls
        // through the wrapper then find no object, and passing the wrapper to native code gives
        // undefined.
        pThing->Obliterate();
        pThing.Detach();
        EXPECT_EQ(EvalString(Catch("t.twice()")), "'this' is null");
        ASSERT_TRUE(Run("receive(t);"));
        EXPECT_EQ(m_Received[0]->GetType(), ARGUMENT_UNDEFINED);
        ASSERT_TRUE(Run("t = null; collectGarbage();"));
    }

    // Resident set size from /proc/self/statm, counting each page as 4 KiB; 0 when the file cannot
    // be opened or parsed.
    static long ResidentKiB()
    {
        FILE* pFile = fopen("/proc/self/statm", "r");
        long lSize = 0, lResident = 0;
        if (pFile) {
            if (fscanf(pFile, "%ld %ld", &lSize, &lResident) != 2)
                lResident = 0;
            fclose(pFile);
        }
        return lResident * 4;
    }

    TEST_F(JSClassesTest, AMillionVectorsKeepMemoryFlat)
    {
        // A first run lets the heap grow to its working size before the baseline is taken.
        ASSERT_TRUE(Run("for (let i = 0; i < 200000; ++i) new Vec3(i, i, i);"));
        m_pVM->CollectGarbage();
        long lBefore = ResidentKiB();
        ASSERT_TRUE(Run("for (let i = 0; i < 1000000; ++i) new Vec3(i, i, i);"));
        long lPeak = ResidentKiB();
        m_pVM->CollectGarbage();
        m_pVM->CollectGarbage();
        // Every wrapper and its native object went; a million of them would take far more.
        EXPECT_LT(CJSScripting::GetLiveReferenceableCount(), 1000u);
        // 64 × 1024 KiB allows 64 MiB of growth for the million vectors.
        EXPECT_LT(lPeak - lBefore, 64 * 1024) << "grew from " << lBefore << " KiB to " << lPeak << " KiB";
        RecordProperty("GrowthKiB", static_cast<int>(lPeak - lBefore));
    }

    TEST_F(JSClassesTest, ClassesDefinedBeforeTheFirstEnvironmentAndAfter)
    {
        // A class registered after the engine started is defined by the next DefineClasses.
        ReflectedClass* pLate = m_pScripting->m_Global.NewClass("Late", m_pThingClass);
        ASSERT_TRUE(m_pVM->DefineClasses());
        CJSScriptEnvironment* pOther = NewEnvironment("late");
        ASSERT_NE(pOther, nullptr);
        auto pResult = MakeStrong<CArgumentArray>();
        std::string strCode = "String(Object.getPrototypeOf(Late.prototype) === Thing.prototype) + typeof Late.prototype.twice";
        ASSERT_TRUE(pOther->DoText(strCode.data(), strCode.size(), "l.js", pResult));
        // The new environment sees Late inheriting Thing's prototype and its twice method.
        EXPECT_STREQ(pResult->Get(0)->ToString(), "truefunction");
        pOther->Destroy();
        (void)pLate;
    }
}
