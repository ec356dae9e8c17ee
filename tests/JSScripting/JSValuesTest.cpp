// Values crossing between JavaScript and natives, both ways, for every value code.
#include "JSTesting.h"

using namespace JSTesting;

namespace
{
    // One row of the script-to-native table: an expression passed to receive() and the type code
    // the native side must see.
    struct ToNativeCase
    {
        const char* m_szExpression;
        uint8_t m_ucCode;
    };

    // Adds nothing to JSTest; it only groups these tests under their own suite name.
    class JSValuesTest : public JSTest
    {
    };

    TEST_F(JSValuesTest, ScriptValuesArriveWithTheirCodes)
    {
        // Shows which script values have no native code of their own: a class prototype and a
        // Symbol both arrive as ARGUMENT_UNDEFINED, while a plain object arrives as
        // ARGUMENT_JSVALUE and a Thing instance as ARGUMENT_OBJECT.
        static const ToNativeCase s_rgCases[] = {
            {"undefined", ARGUMENT_UNDEFINED},
            {"null", ARGUMENT_NIL},
            {"42", ARGUMENT_INTEGER},
            {"2.5", ARGUMENT_DOUBLE},
            {"true", ARGUMENT_BOOLEAN},
            {"'text'", ARGUMENT_STRING},
            {"function () {}", ARGUMENT_FUNCTION},
            {"new ArrayBuffer(4)", ARGUMENT_BYTES},
            {"new Vec2(1, 2)", ARGUMENT_VECTOR2D},
            {"new Vec3(1, 2, 3)", ARGUMENT_VECTOR3D},
            {"new Matrix4x4()", ARGUMENT_MATRIX4X4},
            {"new Thing(3)", ARGUMENT_OBJECT},
            {"Thing.prototype", ARGUMENT_UNDEFINED},
            {"[1, 'a', [true]]", ARGUMENT_ARRAY},
            {"({a: 1})", ARGUMENT_JSVALUE},
            {"Symbol('s')", ARGUMENT_UNDEFINED},
        };
        for (const ToNativeCase& c : s_rgCases) {
            // Names the failing expression in the output, since every row runs inside the same
            // test.
            SCOPED_TRACE(c.m_szExpression);
            // ASSERT stops at the first row whose script fails, so later checks never read the
            // previous row's m_Received.
            ASSERT_TRUE(Run(std::string("receive(") + c.m_szExpression + ");"));
            ASSERT_EQ(m_Received.size(), 1u);
            EXPECT_EQ(m_Received[0]->GetType(), c.m_ucCode);
        }
    }

    TEST_F(JSValuesTest, PayloadsSurviveTheTrip)
    {
        // Six arguments in one call: the string is written as a JavaScript escape and must arrive
        // as UTF-8, the nested array keeps its inner array, and the buffer comes from a Uint8Array
        // so its bytes are known.
        ASSERT_TRUE(Run("receive(-7, 0.25, 'h\\u00e9', [1, [2, 'x']], new Vec3(1, 2, 3), new Uint8Array([9, 8]).buffer);"));
        ASSERT_EQ(m_Received.size(), 6u);
        int32_t i = 0;
        m_Received[0]->ToNumber(i);
        EXPECT_EQ(i, -7);
        double d = 0;
        m_Received[1]->ToNumber(d);
        EXPECT_EQ(d, 0.25);
        // U+00E9 is the two bytes C3 A9 in UTF-8.
        EXPECT_STREQ(m_Received[2]->ToString(), "h\xc3\xa9");
        // The cast relies on argument 3 having arrived as an array, as the type-code test checks
        // for array literals.
        auto* pArray = static_cast<CArgumentArray*>(m_Received[3].Get());
        ASSERT_EQ(pArray->GetCount(), 2u);
        ASSERT_TRUE(pArray->Get(1)->IsArray());
        EXPECT_STREQ(static_cast<CArgumentArray*>(pArray->Get(1))->Get(1)->ToString(), "x");
        CVector3D vec;
        m_Received[4]->ToVector3D(vec);
        EXPECT_EQ(vec.z, 3.0f);
        size_t length = 0;
        const unsigned char* pBytes = m_Received[5]->ToBytes(&length);
        ASSERT_EQ(length, 2u);
        EXPECT_EQ(pBytes[0], 9);
        EXPECT_EQ(pBytes[1], 8);
    }

    TEST_F(JSValuesTest, ArraysNestedTooDeepFailTheCallInsteadOfRecursingForever)
    {
        // An array that contains itself would recurse without end; the conversion must stop at its
        // depth limit and throw into the script, where the catch returns the message.
        EXPECT_EQ(EvalString("var a = []; a.push(a); try { receive(a); 'passed' } catch (e) { e.message }"),
            "Arrays nested deeper than 32 levels cannot be passed");
        // Three levels is well under the limit and must still pass.
        EXPECT_TRUE(Run("receive([[[1]]]);"));
    }

    TEST_F(JSValuesTest, NativeValuesBecomeScriptValues)
    {
        struct Case
        {
            Value m_pValue;
            const char* m_szCheck; // evaluated with the value in `v`, must give true
        };
        // Built ahead so the table rows can hold them as Values.
        auto pMap = MakeStrong<CArgumentMap>();
        pMap->Set("key", new CArgumentInteger(5));
        auto pArray = MakeStrong<CArgumentArray>();
        pArray->AddNumber(int32_t(1));
        pArray->AddString("two");
        CMatrix4x4 matrix = CMatrix4x4::Identity();
        // Element 3 set to 7 is what the Matrix4x4 row reads back in script as m14.
        matrix.m[3] = 7;
        // Each row pairs a native value with a script check. Integer, float, long and double codes
        // all become plain numbers, 1 << 40 = 1099511627776 stays exact, and an object argument
        // holding no object maps to null.
        const Case rgCases[] = {
            {Value::Adopt(new CArgument(ARGUMENT_NIL)), "v === null"},
            {Value::Adopt(new CArgumentBoolean(true)), "v === true"},
            {Value::Adopt(new CArgumentString("abc")), "v === 'abc'"},
            {Value::Adopt(new CArgumentInteger(-3)), "v === -3"},
            {Value::Adopt(new CArgumentFloat(0.5f)), "v === 0.5"},
            {Value::Adopt(new CArgumentLongInteger(int64_t(1) << 40)), "v === 1099511627776"},
            {Value::Adopt(new CArgumentDouble(1.25)), "v === 1.25"},
            {Value::Adopt(new CArgumentVector2D({1, 2})), "v instanceof Vec2 && v[1] === 2"},
            {Value::Adopt(new CArgumentVector3D({1, 2, 3})), "v instanceof Vec3 && v.z === 3 && v[2] === 3"},
            {Value::Adopt(new CArgumentMatrix4x4(matrix)), "v instanceof Matrix4x4 && v.m14 === 7"},
            {Value::Adopt(new CArgument(ARGUMENT_UNDEFINED)), "v === undefined"},
            {pArray, "Array.isArray(v) && v instanceof Array && v[1] === 'two'"},
            {pMap, "typeof v === 'object' && v.key === 5"},
            {Value::Adopt(new CArgumentBytes("\x01\x02", 2)), "v instanceof ArrayBuffer && new Uint8Array(v)[1] === 2"},
            {Value::Adopt(new CArgumentObject(nullptr)), "v === null"},
        };
        for (const Case& c : rgCases) {
            SCOPED_TRACE(c.m_szCheck);
            // give() returns whatever m_pGive holds at call time, so setting it before each Eval
            // selects the row.
            m_pGive = c.m_pValue;
            Value pResult = Eval(std::string("var v = give(); ") + c.m_szCheck);
            ASSERT_TRUE(pResult);
            // Requires a boolean true result, not just a truthy one.
            EXPECT_TRUE(pResult->IsBoolean() && pResult->ToBoolean());
        }
    }

    TEST_F(JSValuesTest, NativeReturningNothingGivesUndefinedAndCodeZeroGivesNull)
    {
        // A null m_pGive means give adds no return value; an explicit NIL argument is a different
        // case and must map to null.
        m_pGive = nullptr;
        EXPECT_EQ(EvalString("String(give())"), "undefined");
        m_pGive = Value::Adopt(new CArgument(ARGUMENT_NIL));
        EXPECT_EQ(EvalString("String(give())"), "null");
    }

    TEST_F(JSValuesTest, ArgumentsIntoScriptGiveUndefinedForMissingObjects)
    {
        // check is defined first; call() then hands it null and undefined from native code, so
        // this exercises native-to-script argument conversion.
        ASSERT_TRUE(Run("function check(a, b) { return String(a) + ',' + String(b); }"));
        m_pGive = nullptr;
        EXPECT_EQ(EvalString("call(check, null, undefined)"), "null,undefined");
    }

    TEST_F(JSValuesTest, StringsKeepEmbeddedZeroBytesBothWays)
    {
        // The string_view with length 3 keeps the zero byte; a plain C string would stop at it.
        m_pGive = Value::Adopt(new CArgumentString(std::string_view("a\0b", 3)));
        EXPECT_EQ(EvalNumber("give().length"), 3);
        // Each JavaScript escape '\0' gives one zero byte, so 4 bytes must arrive.
        ASSERT_TRUE(Run("receive('x\\0y\\0');"));
        size_t length = 0;
        m_Received[0]->ToString(&length);
        EXPECT_EQ(length, 4u);
        // The expected std::string is built with an explicit length so that it keeps its zero
        // byte.
        EXPECT_EQ(EvalString("echo('p\\0q')"), std::string("p\0q", 3));
    }

    TEST_F(JSValuesTest, MalformedUtf8FromOutsideBecomesReplacementCharacters)
    {
        // The 0xff byte is not valid UTF-8 and must come out as U+FFFD, which is EF BF BD in
        // UTF-8.
        m_pGive = Value::Adopt(new CArgumentString(std::string_view("a\xff" "b", 3)));
        EXPECT_EQ(EvalString("give()"), "a\xef\xbf\xbd" "b");
    }

    TEST_F(JSValuesTest, ObjectsAndFunctionsComeBackAsThemselves)
    {
        // Each value goes out through echo and back; strict equality holds only if the binding
        // returns the original script value.
        EXPECT_EQ(EvalString("var o = {n: 1}; String(echo(o) === o)"), "true");
        EXPECT_EQ(EvalString("var f = function () {}; String(echo(f) === f)"), "true");
        EXPECT_EQ(EvalString("var t = new Thing(1); String(echo(t) === t)"), "true");
    }

    // A callable of another engine: doubles its number argument.
    class CDoubler : public CFunction
    {
    public:
        // Counts live instances so the test can see when the script releases its last reference.
        static inline int s_iLive = 0;
        CDoubler() { ++s_iLive; }
        ~CDoubler() override { --s_iLive; }
        bool Call(const CArgumentArray* pArguments, CReturnValue* pReturn) override
        {
            double d = 0;
            // A missing or non-number first argument sets an error and fails; the test expects
            // that text as the script exception's message.
            if (!pArguments->Get(0) || !pArguments->Get(0)->IsNumber()) {
                SetError("doubler wants a number");
                return false;
            }
            pArguments->Get(0)->ToNumber(d);
            pReturn->AddNumber(d * 2);
            return true;
        }
    };

    TEST_F(JSValuesTest, FunctionsOfOtherEnginesAreCallableAndHeld)
    {
        // Wrapped in CArgumentFunction, the callable enters the script through give().
        m_pGive = Value::Adopt(new CArgumentFunction(MakeStrong<CDoubler>()));
        EXPECT_EQ(CDoubler::s_iLive, 1);
        EXPECT_EQ(EvalNumber("var g = give(); g(21)"), 42);
        EXPECT_EQ(EvalString("try { g('x') } catch (e) { e.message }"), "doubler wants a number");
        // Passed back, it is the same callable, not a wrapper around a wrapper.
        ASSERT_TRUE(Run("receive(g);"));
        // Comparing the underlying callables shows the script handed back the original CDoubler.
        EXPECT_EQ(m_Received[0]->ToFunction(), m_pGive->ToFunction());
        m_Received.clear();
        // Drops both native references, so only the script's g keeps the callable alive.
        m_pGive = nullptr;
        EXPECT_EQ(CDoubler::s_iLive, 1); // the script still holds it
        // collectGarbage makes the release of the last script reference observable right away.
        ASSERT_TRUE(Run("g = null; collectGarbage();"));
        EXPECT_EQ(CDoubler::s_iLive, 0);
    }
}
