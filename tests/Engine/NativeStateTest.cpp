// The call frame: argument checks and their messages, the error channel, the trampoline,
// Construct and ToArgument.
#include "ScriptingTesting.h"

#include <Engine/Context.h>

#include <gtest/gtest.h>

using namespace Torvane3D;
using namespace ScriptingTesting;

namespace
{
    // A frame over the given arguments.
    struct Frame
    {
        // m_pArguments is declared before m_State, so it is built first; the state starts with two
        // null pointers, and the last step hands it the filled list. The Frame keeps its own
        // strong hold on the list, so the list lives as long as the state that reads it.
        Frame(CScripting* pScripting, const std::vector<Value>& arguments)
            : m_pArguments(MakeStrong<CArgumentArray>()), m_State(pScripting, nullptr, nullptr)
        {
            for (const Value& v : arguments)
                m_pArguments->Add(v);
            m_State.m_pArguments = m_pArguments;
        }
        Strong<CArgumentArray> m_pArguments;
        CNativeState m_State;
    };

    // Registers itself as a log listener on construction and removes itself on destruction. Tests
    // create it inside a block so it stops listening before the next case. Only error-level lines
    // are kept.
    struct CErrorLog : ILogListener
    {
        CErrorLog() { AddLogListener(this); }
        ~CErrorLog() override { RemoveLogListener(this); }
        void OnLogMessage(eLogType level, const char* szText) override
        {
            if (level == LOG_ERROR)
                m_Lines.emplace_back(szText);
        }
        std::vector<std::string> m_Lines;
    };

    // A function object of another engine: records what it was given and answers or fails.
    struct CRecordingFunction : CFunction
    {
        // Clears m_Seen first, so it records only the latest call, then copies each argument in
        // order. A set m_strFailure is passed through "%s" so its text is never read as a format,
        // and the call returns false before any answer is added. Otherwise m_pAnswer is added only
        // when it is set.
        bool Call(const CArgumentArray* pArguments, CReturnValue* pReturn) override
        {
            m_Seen.clear();
            for (size_t i = 0; i < pArguments->GetCount(); ++i)
                m_Seen.push_back(pArguments->Get(i));
            if (!m_strFailure.empty()) {
                SetError("%s", m_strFailure.c_str());
                return false;
            }
            if (m_pAnswer)
                pReturn->Add(m_pAnswer);
            return true;
        }
        std::vector<Value> m_Seen;
        Value m_pAnswer;
        std::string m_strFailure;
    };

    // Derived is registered with Base as its parent and Other has none, so class checks can tell a
    // subclass from an unrelated class. Members initialise in declaration order, so m_Scripting
    // exists before the NewClass calls.
    class NativeStateTest : public ::testing::Test
    {
    protected:
        CScripting m_Scripting;
        ReflectedClass* m_pBase = m_Scripting.m_Global.NewClass("Base");
        ReflectedClass* m_pDerived = m_Scripting.m_Global.NewClass("Derived", m_pBase);
        ReflectedClass* m_pOther = m_Scripting.m_Global.NewClass("Other");

        // Tags a new object with the given reflected class; passing nullptr gives an object with
        // no class, which CheckClassAndThis relies on.
        Strong<CBaseObject> Instance(ReflectedClass* pClass)
        {
            auto pObject = MakeStrong<CBaseObject>();
            pObject->SetReflectedClass(pClass);
            return pObject;
        }
    };
}

// Each check refuses the wrong kinds, and a missing argument, with the same message.
TEST_F(NativeStateTest, CheckMessages)
{
    Strong<CBaseObject> pOther = Instance(m_pOther);
    // Each case pairs a value, a check run against a frame holding only that value at index 0, and
    // the exact message expected. Class checks receive m_pBase, so their messages name Base.
    struct Case
    {
        const char* szName;
        Value pValue;
        bool (*Check)(CNativeState&, ReflectedClass*);
        const char* szMessage;
    };
    // Besides plain mismatches, the table covers near misses: a three-element vector given to
    // Vector2D, arrays of two or four elements or with a string element given to Vector3D, bytes
    // given to a string check, a nullable class check that still refuses a string, and empty
    // object and function values.
    const Case cases[] = {
        {"boolean from integer", Int(1), [](CNativeState& s, ReflectedClass*) { bool b; return s.CheckBoolean(0, b); },
            "Expected boolean for argument 1"},
        {"integer from string", Str("1"), [](CNativeState& s, ReflectedClass*) { int32_t i; return s.CheckNumber(0, i); },
            "Expected integer for argument 1"},
        {"integer from boolean", Bool(true),
            [](CNativeState& s, ReflectedClass*) { uint64_t i; return s.CheckNumber(0, i); },
            "Expected integer for argument 1"},
        {"byte from null", Null(), [](CNativeState& s, ReflectedClass*) { uint8_t i; return s.CheckNumber(0, i); },
            "Expected integer for argument 1"},
        {"number from string", Str("1.5"), [](CNativeState& s, ReflectedClass*) { float f; return s.CheckNumber(0, f); },
            "Expected number for argument 1"},
        {"double from vector", V3(1, 2, 3), [](CNativeState& s, ReflectedClass*) { double d; return s.CheckNumber(0, d); },
            "Expected number for argument 1"},
        {"string from number", Int(5), [](CNativeState& s, ReflectedClass*) { return s.CheckString(0) != nullptr; },
            "Expected string for argument 1"},
        {"string from bytes", Own(new CArgumentBytes("ab", 2)),
            [](CNativeState& s, ReflectedClass*) { return s.CheckString(0) != nullptr; }, "Expected string for argument 1"},
        {"vector2 from vector3", V3(1, 2, 3),
            [](CNativeState& s, ReflectedClass*) { CVector2D v; return s.CheckVector2D(0, v); },
            "Expected Vector2D for argument 1"},
        {"vector3 from two numbers", Arr({Int(1), Int(2)}),
            [](CNativeState& s, ReflectedClass*) { CVector3D v; return s.CheckVector3D(0, v); },
            "Expected Vector3D for argument 1"},
        {"vector3 from a string element", Arr({Int(1), Int(2), Str("3")}),
            [](CNativeState& s, ReflectedClass*) { CVector3D v; return s.CheckVector3D(0, v); },
            "Expected Vector3D for argument 1"},
        {"vector3 from four numbers", Arr({Int(1), Int(2), Int(3), Int(4)}),
            [](CNativeState& s, ReflectedClass*) { CVector3D v; return s.CheckVector3D(0, v); },
            "Expected Vector3D for argument 1"},
        {"matrix from array", Arr({Int(1)}),
            [](CNativeState& s, ReflectedClass*) { CMatrix4x4 m; return s.CheckMatrix4x4(0, m); },
            "Expected Matrix4x4 for argument 1"},
        {"class from other class", Obj(pOther),
            [](CNativeState& s, ReflectedClass* p) { CBaseObject* o; return s.CheckClass(p, 0, false, &o); },
            "Expected Base for argument 1"},
        {"class from null", Null(),
            [](CNativeState& s, ReflectedClass* p) { CBaseObject* o; return s.CheckClass(p, 0, false, &o); },
            "Expected Base for argument 1"},
        {"class from string, nullable", Str("x"),
            [](CNativeState& s, ReflectedClass* p) { CBaseObject* o; return s.CheckClass(p, 0, true, &o); },
            "Expected Base for argument 1"},
        {"referenceable from number", Int(1),
            [](CNativeState& s, ReflectedClass*) { return s.CheckReferenceable(0) != nullptr; },
            "Expected Instance for argument 1"},
        {"referenceable from empty object", Obj(nullptr),
            [](CNativeState& s, ReflectedClass*) { return s.CheckReferenceable(0) != nullptr; },
            "Expected Instance for argument 1"},
        {"function from object", Obj(pOther),
            [](CNativeState& s, ReflectedClass*) { return s.CheckFunction(0) != nullptr; },
            "Expected Function for argument 1"},
        {"function from empty function", Fn(nullptr),
            [](CNativeState& s, ReflectedClass*) { return s.CheckFunction(0) != nullptr; },
            "Expected Function for argument 1"},
    };
    // Each case runs twice: once with the wrong value and once with no arguments at all. Both must
    // produce the same text, so a missing argument is reported as a kind mismatch.
    for (const Case& c : cases) {
        // The wrong value and a missing argument fail alike.
        Frame wrong(&m_Scripting, {c.pValue});
        // Clearing first ensures the compared message was set by this check and not left over from
        // the previous case.
        ClearError();
        EXPECT_FALSE(c.Check(wrong.m_State, m_pBase)) << c.szName;
        EXPECT_STREQ(GetLastError(), c.szMessage) << c.szName;
        // A failed check must also raise the frame's own error flag, not only set the global last
        // error; the missing-argument run checks only the message.
        EXPECT_TRUE(wrong.m_State.m_bHasError) << c.szName;

        Frame missing(&m_Scripting, {});
        ClearError();
        EXPECT_FALSE(c.Check(missing.m_State, m_pBase)) << c.szName;
        EXPECT_STREQ(GetLastError(), c.szMessage) << c.szName << " (missing)";
    }

    // Positions count from 1.
    Frame frame(&m_Scripting, {Int(1), Int(2), Str("x")});
    float f;
    // Index 1 holds Int(2), and a float check accepts it, so integer arguments convert to floating
    // numbers.
    EXPECT_TRUE(frame.m_State.CheckNumber(1, f));
    EXPECT_FALSE(frame.m_State.CheckNumber(2, f));
    // Index 2 is the third argument: indexes count from 0, while messages number arguments from 1.
    EXPECT_STREQ(GetLastError(), "Expected number for argument 3");
    // A negative index fails like a missing argument; its message is not checked here.
    EXPECT_FALSE(frame.m_State.CheckNumber(-1, f));
}

TEST_F(NativeStateTest, CheckConversions)
{
    // Indexes: 0 is Double(2.9), 1 is Int(-1), 2 is Int(0x1234), 3 is a string with an embedded
    // null, 4 is a three-integer array, 5 is a double/float array, 6 is V2, 7 is Bool(false), and
    // 8 is Long(-5).
    Frame frame(&m_Scripting, {Double(2.9), Int(-1), Int(0x1234), Str(std::string_view("a\0b", 3)),
                                   Arr({Int(1), Int(2), Int(3)}), Arr({Double(0.5), Float(1.5)}), V2(7, 8), Bool(false),
                                   Long(-5)});
    CNativeState& s = frame.m_State;
    int32_t i32 = 0;
    EXPECT_TRUE(s.CheckNumber(0, i32));
    // 2.9 is truncated toward zero to 2, not rounded to 3.
    EXPECT_EQ(i32, 2);
    uint32_t u32 = 0;
    EXPECT_TRUE(s.CheckNumber(1, u32));
    // -1 read as uint32_t becomes 0xFFFFFFFF, wrapping modulo 2^32 instead of failing a range
    // check.
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    uint8_t u8 = 0;
    EXPECT_TRUE(s.CheckNumber(2, u8));
    // 0x1234 read as uint8_t keeps only the low byte, 0x34.
    EXPECT_EQ(u8, 0x34);
    int64_t i64 = 0;
    EXPECT_TRUE(s.CheckNumber(8, i64));
    EXPECT_EQ(i64, -5);
    double d = 0;
    EXPECT_TRUE(s.CheckNumber(8, d));
    EXPECT_EQ(d, -5.0);
    size_t length = 0;
    // The optional length reports 3, counting the embedded null, so callers must use it rather
    // than stopping at the first null.
    const char* szText = s.CheckString(3, &length);
    ASSERT_NE(szText, nullptr);
    EXPECT_EQ(std::string(szText, length), std::string("a\0b", 3));
    CVector3D v3;
    // A plain array of exactly three numbers is accepted as a Vector3D.
    EXPECT_TRUE(s.CheckVector3D(4, v3));
    EXPECT_EQ(v3, CVector3D(1, 2, 3));
    CVector2D v2;
    // Mixed double and float elements are both accepted as Vector2D components.
    EXPECT_TRUE(s.CheckVector2D(5, v2));
    EXPECT_EQ(v2, CVector2D(0.5f, 1.5f));
    EXPECT_TRUE(s.CheckVector2D(6, v2));
    EXPECT_EQ(v2, CVector2D(7, 8));
    bool b = true;
    EXPECT_TRUE(s.CheckBoolean(7, b));
    EXPECT_FALSE(b);
    // None of these conversions raise the frame's error flag.
    EXPECT_FALSE(s.m_bHasError);
}

TEST_F(NativeStateTest, CheckClassAndThis)
{
    Strong<CBaseObject> pDerived = Instance(m_pDerived);
    // Index 0 is a Derived instance, 1 is null, 2 is undefined, and 3 is an object with no class.
    Frame frame(&m_Scripting, {Obj(pDerived), Null(), Undefined(), Obj(Instance(nullptr))});
    CNativeState& s = frame.m_State;
    CBaseObject* pObject = nullptr;
    // A Derived object passes a Base check because subclasses are accepted, and the object itself
    // is written out.
    EXPECT_TRUE(s.CheckClass(m_pBase, 0, false, &pObject));
    EXPECT_EQ(pObject, pDerived.Get());
    EXPECT_TRUE(s.CheckClass(m_pBase, 1, true, &pObject));
    EXPECT_EQ(pObject, nullptr);
    // pObject is set to a non-null value first, so the next check proves undefined also writes
    // null rather than leaving the old pointer.
    pObject = pDerived;
    EXPECT_TRUE(s.CheckClass(m_pBase, 2, true, &pObject));
    EXPECT_EQ(pObject, nullptr);
    // A classless object fails a class check, yet CheckReferenceable below still accepts it and
    // returns the same object.
    EXPECT_FALSE(s.CheckClass(m_pDerived, 3, false, &pObject)); // no class at all
    EXPECT_STREQ(GetLastError(), "Expected Derived for argument 4");
    EXPECT_EQ(s.CheckReferenceable(3), frame.m_pArguments->Get(3)->ToObject());

    // With no 'this' set, GetThis fails even when no class is required.
    EXPECT_FALSE(s.GetThis(nullptr, &pObject));
    EXPECT_STREQ(GetLastError(), "'this' is null");
    s.m_pThis = pDerived;
    // A Base requirement accepts a Derived 'this'; nullptr requires no class. The unrelated class
    // Other fails, with the class name first in the message, unlike argument messages.
    EXPECT_TRUE(s.GetThis(m_pBase, &pObject));
    EXPECT_TRUE(s.GetThis(nullptr, &pObject));
    EXPECT_FALSE(s.GetThis(m_pOther, &pObject));
    EXPECT_STREQ(GetLastError(), "Other expected for 'this'");

    // 'this' is weak: a destroyed object reads as none.
    CBaseObject* pGone = new CBaseObject();
    s.m_pThis = pGone;
    // Release ends the object after it has been handed to m_pThis, and GetThis must then report
    // null instead of reaching a freed object.
    pGone->Release();
    EXPECT_FALSE(s.GetThis(nullptr, &pObject));
    EXPECT_STREQ(GetLastError(), "'this' is null");
}

TEST_F(NativeStateTest, ErrorChannel)
{
    Frame frame(&m_Scripting, {});
    std::string longText(5000, 'e');
    // Error returns false, so a native can report and fail with a single return statement.
    EXPECT_FALSE(frame.m_State.Error("%s!", longText.c_str()));
    EXPECT_TRUE(frame.m_State.m_bHasError);
    // 5000 characters plus "!" are cut to 1023 characters, so the "!" never appears.
    EXPECT_EQ(std::string(GetLastError()), std::string(1023, 'e'));

    // A message may quote the last error itself.
    SetError("first");
    // The old text is passed in while its own buffer is being rewritten; the expected result reads
    // as if the old text were taken before it was overwritten.
    SetError("%s and %s", GetLastError(), "second");
    EXPECT_STREQ(GetLastError(), "first and second");
    ClearError();
    // A cleared error reads as an empty string, not null.
    EXPECT_STREQ(GetLastError(), "");
    // The message follows printf rules, so "%%" becomes a literal "%".
    EXPECT_FALSE(frame.m_State.Error("%%d stays %s", "text"));
    EXPECT_STREQ(GetLastError(), "%d stays text");
}

TEST_F(NativeStateTest, InvokeReportsNativesThatBreakTheContract)
{
    // liar sets an error but returns true, silent returns false without an error, and good agrees
    // with its state. Invoke compares the return value with m_bHasError and logs an error line
    // naming that condition when they disagree.
    ReflectedFunction* pLiar = m_Scripting.m_Global.RegisterFunction("liar", "", [](CNativeState* s, int, void*) {
        s->Error("failed");
        return true;
    });
    ReflectedFunction* pSilent =
        m_Scripting.m_Global.RegisterFunction("silent", "", [](CNativeState*, int, void*) { return false; });
    ReflectedFunction* pGood =
        m_Scripting.m_Global.RegisterFunction("good", "", [](CNativeState*, int, void*) { return true; });
    for (ReflectedFunction* pFunction : {pLiar, pSilent, pGood}) {
        CErrorLog log;
        // A stale error is set first; for good, the result's error must be empty, which shows the
        // call clears the last error before running.
        SetError("stale");
        Result r = Call(&m_Scripting, *pFunction, nullptr, {});
        bool bReported = false;
        for (const std::string& line : log.m_Lines)
            bReported |= line.find("bResult != State.m_bHasError") != std::string::npos;
        EXPECT_EQ(bReported, pFunction != pGood) << pFunction->GetName();
        if (pFunction == pGood) {
            EXPECT_EQ(r.m_strError, ""); // cleared before the call
        }
    }
}

TEST_F(NativeStateTest, TrampolineClonesAndPropagatesErrors)
{
    auto pFunction = MakeStrong<CRecordingFunction>();
    pFunction->m_pAnswer = Str("answer");
    Value pArgument = Str("in");
    // The trampoline entry wraps the CFunction object with the "*" signature, so script arguments
    // are handed on to its Call.
    ReflectedFunction trampoline(ScriptFunction("", "*", Reflection::FunctionTrampoline), pFunction.Get(), false);

    Result r = Call(&m_Scripting, trampoline, nullptr, {pArgument, Int(2)});
    ASSERT_TRUE(r.m_bOk);
    EXPECT_EQ(r.String(), "answer");
    ASSERT_EQ(pFunction->m_Seen.size(), 2u);
    // The callee receives both arguments in order; only the first one's text is compared.
    EXPECT_STREQ(pFunction->m_Seen[0]->ToString(), "in");

    // The callee's error reaches the caller instead of a success.
    pFunction->m_strFailure = "callee raised this";
    r = Call(&m_Scripting, trampoline, nullptr, {});
    EXPECT_FALSE(r.m_bOk);
    EXPECT_EQ(r.m_strError, "callee raised this");
    // On failure, the result carries only the error and no value.
    EXPECT_EQ(r.m_pValue.Get(), nullptr);

    // A callee that fails without a message still fails.
    struct CMute : CFunction
    {
        // CMute fails without setting any message, so the caller sees the generic "Function call
        // failed" text instead of an empty error.
        bool Call(const CArgumentArray*, CReturnValue*) override { return false; }
    };
    auto pMute = MakeStrong<CMute>();
    ReflectedFunction mute(ScriptFunction("", "*", Reflection::FunctionTrampoline), pMute.Get(), false);
    r = Call(&m_Scripting, mute, nullptr, {});
    EXPECT_FALSE(r.m_bOk);
    EXPECT_EQ(r.m_strError, "Function call failed");

    // Nothing returned: nothing returned.
    pFunction->m_strFailure.clear();
    pFunction->m_pAnswer = nullptr;
    // With no answer set, the call succeeds and returns no value rather than a nil value.
    r = Call(&m_Scripting, trampoline, nullptr, {});
    EXPECT_TRUE(r.m_bOk);
    EXPECT_EQ(r.m_pValue.Get(), nullptr);
}

TEST_F(NativeStateTest, Construct)
{
    struct Case
    {
        const char* szName;
        NativeCallback pfnConstructor;
        const char* szError; // null: success
    };
    // Each case gets a fresh class named after it; the cases walk through every reason Construct
    // can refuse, plus one success.
    const Case cases[] = {
        {"no constructor", nullptr, "Class is not constructable"},
        {"returns nothing", [](CNativeState*, int, void*) { return true; }, "Constructor didn't return anything"},
        {"returns a number",
            [](CNativeState* s, int, void*) {
                s->m_RVal.AddNumber(int32_t(1));
                return true;
            },
            "Constructor didn't return object"},
        {"returns an empty object",
            [](CNativeState* s, int, void*) {
                s->m_RVal.Push(new CArgumentObject());
                return true;
            },
            "Constructor returned null"},
        {"fails", [](CNativeState* s, int, void*) { return s->Error("no way"); }, "no way"},
        {"returns an object",
            [](CNativeState* s, int argc, void*) {
                auto pObject = MakeStrong<CBaseObject>();
                s->m_RVal.AddObject(pObject);
                // Only the first return value is taken as the object. Returning argc == 0 makes
                // this case succeed only when Construct passes no arguments.
                s->m_RVal.AddNumber(int32_t(argc)); // ignored
                return argc == 0;
            },
            nullptr},
    };
    for (const Case& c : cases) {
        ReflectedClass* pClass = m_Scripting.m_Global.NewClass(c.szName);
        if (c.pfnConstructor)
            pClass->RegisterConstructor("t", c.pfnConstructor);
        // The stale text makes sure each failure message compared below was set by Construct for
        // this case.
        SetError("stale");
        CBaseObject* pObject = Reflection::Construct(&m_Scripting, pClass);
        if (c.szError) {
            EXPECT_EQ(pObject, nullptr) << c.szName;
            EXPECT_STREQ(GetLastError(), c.szError) << c.szName;
        } else {
            ASSERT_NE(pObject, nullptr) << c.szName;
            // The constructor's own hold is gone by the time Construct returns, so the caller owns
            // the only count and must Release it.
            EXPECT_EQ(pObject->GetRefCount(), 1) << c.szName; // the caller's count only
            pObject->Release();
        }
    }
}

TEST_F(NativeStateTest, ToArgument)
{
    ReflectedNamespace& global = m_Scripting.m_Global;
    Strong<CBaseObject> pVec2 = New(&m_Scripting, global.m_pVector2Class, {Int(1), Int(2)});
    Strong<CBaseObject> pVec3 = New(&m_Scripting, global.m_pVector3Class, {Int(1), Int(2), Int(3)});
    Strong<CBaseObject> pMatrix = New(&m_Scripting, global.m_pMatrixClass, {});
    Strong<CBaseObject> pPlain = Instance(m_pBase);
    ReflectedClass* pSubVec3 = global.NewClass("MyVec3", global.m_pVector3Class);
    // Only one component is given; the check below expects (4, 0, 0), so the missing components
    // are zero.
    Strong<CBaseObject> pSub = New(&m_Scripting, global.m_pVector3Class, {Int(4)});
    // Retagging to a subclass of the Vector3 class must still yield a Vector3D argument, so
    // ToArgument follows inheritance rather than exact class.
    pSub->SetReflectedClass(pSubVec3);

    Value v2 = Own(Reflection::ToArgument(pVec2, &m_Scripting));
    Value v3 = Own(Reflection::ToArgument(pVec3, &m_Scripting));
    Value mat = Own(Reflection::ToArgument(pMatrix, &m_Scripting));
    Value plain = Own(Reflection::ToArgument(pPlain, &m_Scripting));
    Value sub = Own(Reflection::ToArgument(pSub, &m_Scripting));
    // These are ASSERTs, so the reads below never run on an argument of the wrong kind.
    ASSERT_EQ(v2->GetType(), ARGUMENT_VECTOR2D);
    ASSERT_EQ(v3->GetType(), ARGUMENT_VECTOR3D);
    ASSERT_EQ(mat->GetType(), ARGUMENT_MATRIX4X4);
    ASSERT_EQ(plain->GetType(), ARGUMENT_OBJECT);
    ASSERT_EQ(sub->GetType(), ARGUMENT_VECTOR3D);
    CVector3D v;
    v3->ToVector3D(v);
    EXPECT_EQ(v, CVector3D(1, 2, 3));
    sub->ToVector3D(v);
    EXPECT_EQ(v, CVector3D(4, 0, 0));
    CMatrix4x4 m;
    mat->ToMatrix4x4(m);
    // A Matrix built with no arguments is the identity.
    EXPECT_EQ(m, CMatrix4x4::Identity());
    EXPECT_EQ(plain->ToObject(), pPlain.Get());
    // A null object becomes a nil argument, not an empty object argument.
    EXPECT_EQ(Own(Reflection::ToArgument(nullptr, &m_Scripting))->GetType(), ARGUMENT_NIL);
}

// A pooled frame starts empty each time; what a native kept (its argument list, a value)
// stays as it was; nested calls get frames of their own.
TEST_F(NativeStateTest, PooledFramesStartEmptyAndLeaveWhatNativesKept)
{
    // These are statics because the natives are captureless lambdas converted to callbacks, and
    // such lambdas cannot capture locals. They are reset at the end so nothing they hold outlives
    // the test.
    static Strong<CArgumentArray> s_pKeptList;
    static Strong<CArgument> s_pKeptValue;
    ReflectedFunction* pKeeper = m_Scripting.m_Global.RegisterFunction("keeper", "", [](CNativeState* s, int, void*) {
        s_pKeptList = s->m_pArguments;
        // Index 1 is the second argument: 2.5 on the first call, and missing on the second call,
        // which leaves the static null.
        s_pKeptValue = s->GetArgument(1);
        s->m_RVal.AddNumber(int32_t(42));
        return true;
    });
    ReflectedFunction* pFailing = m_Scripting.m_Global.RegisterFunction("failing", "", [](CNativeState* s, int, void*) {
        s->m_RVal.AddString("partial");
        return s->Error("failed");
    });
    auto pThis = Instance(m_pBase);
    CNativeFramePool pool(&m_Scripting);

    // Take hands out a frame and Give returns it to the pool; a frame taken again must look
    // freshly made.
    CNativeState* pFirst = pool.Take(nullptr);
    CArgumentArray* pFirstList = pFirst->m_pArguments;
    ASSERT_NE(pFirstList, nullptr);
    pFirst->m_pArguments->AddString("kept list");
    pFirst->m_pArguments->AddNumber(2.5);
    pFirst->m_pThis = pThis.Get();
    ASSERT_TRUE(pFirst->Invoke(*pKeeper));
    CArgument* pResult = pFirst->m_RVal.GetReturnArgument();
    pool.Give(pFirst);

    CNativeState* pAgain = pool.Take(nullptr);
    EXPECT_EQ(pAgain, pFirst);
    // The reused frame gets a different list, so the list the native kept still holds its two
    // values, as checked below.
    EXPECT_NE(pAgain->m_pArguments, pFirstList);
    EXPECT_EQ(pAgain->GetArgumentCount(), 0);
    EXPECT_EQ(pAgain->m_RVal.GetCount(), 0u);
    EXPECT_EQ(pAgain->m_pThis.Get(), nullptr);
    ASSERT_EQ(s_pKeptList.Get(), pFirstList);
    ASSERT_EQ(s_pKeptList->GetCount(), 2u);
    EXPECT_STREQ(s_pKeptList->Get(0)->ToString(), "kept list");
    double d = 0;
    s_pKeptValue->ToNumber(d);
    EXPECT_EQ(d, 2.5);

    // The result value is reused for the next call's result of the same kind.
    pAgain->m_pArguments->AddNumber(int32_t(1));
    ASSERT_TRUE(pAgain->Invoke(*pKeeper));
    // The second call returns a number again, and the same return argument object is reused rather
    // than a new one.
    EXPECT_EQ(pAgain->m_RVal.GetReturnArgument(), pResult);
    EXPECT_EQ(s_pKeptValue.Get(), nullptr); // argument 1 is missing this time

    // A nested call takes another frame with another list.
    CNativeState* pNested = pool.Take(nullptr);
    EXPECT_NE(pNested, pAgain);
    EXPECT_NE(pNested->m_pArguments, pAgain->m_pArguments);
    {
        CErrorLog log;
        // The failing native adds "partial" before failing; a frame taken after it is given back
        // must show neither the value nor the error.
        EXPECT_FALSE(pNested->Invoke(*pFailing));
        EXPECT_TRUE(pNested->m_bHasError);
    }
    pool.Give(pNested);
    // Both frames are given back; whichever one the next Take returns must have its error flag and
    // return values cleared.
    pool.Give(pAgain);
    CNativeState* pAfterError = pool.Take(nullptr);
    EXPECT_FALSE(pAfterError->m_bHasError);
    EXPECT_EQ(pAfterError->m_RVal.GetCount(), 0u);
    pool.Give(pAfterError);

    {
        // Wrapped in a block, so the scoped frame's lifetime ends before the statics are reset.
        CPooledNativeState scoped(pool, nullptr);
        EXPECT_EQ(scoped->GetArgumentCount(), 0);
    }
    // Dropping the statics releases the kept list and value, which would otherwise live past this
    // test.
    s_pKeptList = nullptr;
    s_pKeptValue = nullptr;
}
