/*
 * Implements the JSTest fixture. SetUp points the file-wide g_pTest at the running test and
 * registers the test natives, a tools namespace and the Thing class on a fresh CScripting. It then
 * attaches a CJSScripting engine and creates one environment tagged with FakeResource(). The
 * natives are plain functions with no fixture pointer of their own, so they read and write fixture
 * members through g_pTest: receive fills m_Received, give returns m_pGive, setTimeout queues into
 * m_Timeouts and keep sets m_pKept. Eval, Run, EvalString and EvalNumber run text in
 * m_pEnvironment, so they need SetUp to have succeeded. TearDown releases held values first, then
 * the environment, the VM and the registry, in that order.
 */
#include "JSTesting.h"

namespace JSTesting
{
    // Set in SetUp and cleared in TearDown; the natives that use it dereference it directly, so
    // they may only run while a fixture is set up.
    static JSTest* g_pTest = nullptr;

    // receive(...): records its arguments and the calling resource; returns nothing.
    static bool FunctionReceive(CNativeState* pState, int iCount, void*)
    {
        // Clearing first means m_Received holds only the most recent call's arguments; receive()
        // with no arguments leaves it empty.
        g_pTest->m_Received.clear();
        for (int i = 0; i < iCount; ++i)
            g_pTest->m_Received.push_back(pState->GetArgument(i));
        // Lets tests check which resource the call came through, for example against
        // FakeResource(), which NewEnvironment assigns.
        g_pTest->m_pReceivedResource = pState->m_pResource;
        return true;
    }

    static bool FunctionEcho(CNativeState* pState, int, void*)
    {
        // Hands argument 0 back as it arrived, which lets tests check that objects and functions
        // return as the same script values.
        pState->m_RVal.Add(pState->GetArgument(0));
        return true;
    }

    static bool FunctionGive(CNativeState* pState, int, void*)
    {
        // When m_pGive is null nothing is added, which the values tests expect to show up in
        // script as undefined.
        if (g_pTest->m_pGive)
            pState->m_RVal.Add(g_pTest->m_pGive);
        return true;
    }

    static bool FunctionFail(CNativeState* pState, int, void*)
    {
        // Returns whatever Error returns, so tests can see a formatted native error, with the text
        // "native refused 7", reach the script.
        return pState->Error("native refused %d", 7);
    }

    static bool FunctionMultiplyAdd(CNativeState* pState, int, void*)
    {
        float a, b, c;
        // Any non-number stops the call without a result; otherwise, for multiplyAdd(2, 3, 4), the
        // float result is 2 * 3 + 4 = 10.
        if (!pState->CheckNumber(0, a) || !pState->CheckNumber(1, b) || !pState->CheckNumber(2, c))
            return false;
        pState->m_RVal.AddNumber(a * b + c);
        return true;
    }

    // call(f, ...): calls a function value from native code with the other arguments.
    static bool FunctionCall(CNativeState* pState, int iCount, void*)
    {
        CFunction* pFunction = pState->CheckFunction(0);
        if (!pFunction)
            return false;
        // Arguments from index 1 onward are forwarded in order; call(f) alone calls f with an
        // empty array.
        auto pArguments = MakeStrong<CArgumentArray>();
        for (int i = 1; i < iCount; ++i)
            pArguments->Add(pState->GetArgument(i));
        auto pReturn = MakeStrong<CReturnValue>();
        // A failing callee becomes an error of this native carrying the callee's last error text,
        // so the script sees that message.
        if (!pFunction->Call(pArguments, pReturn))
            return pState->Error("%s", GetLastError());
        // Only a non-null return argument is forwarded, so a callee that returns nothing makes
        // call() return nothing too.
        if (pReturn->GetReturnArgument())
            pState->m_RVal.Add(pReturn->GetReturnArgument());
        return true;
    }

    static bool FunctionSetTimeout(CNativeState* pState, int iCount, void*)
    {
        CFunction* pFunction = pState->CheckFunction(0);
        int32_t iDelay;
        // Both a callback and a numeric delay are required; iDelay is only used for the check, and
        // the stored delay is the original argument value.
        if (!pFunction || !pState->CheckNumber(1, iDelay))
            return false;
        TimeoutCall call;
        call.m_pFunction = pFunction;
        call.m_pDelay = pState->GetArgument(1);
        for (int i = 2; i < iCount; ++i)
            call.m_Arguments.push_back(pState->GetArgument(i));
        // Nothing is scheduled: the call is only queued in m_Timeouts for the test to inspect or
        // run itself.
        g_pTest->m_Timeouts.push_back(call);
        return true;
    }

    static bool FunctionMakeThing(CNativeState* pState, int, void*)
    {
        auto pThing = MakeStrong<CThing>();
        // Natively made objects get the same reflected class that the script constructor uses, so
        // script sees them as Thing instances.
        pThing->SetReflectedClass(g_pTest->m_pThingClass);
        pState->m_RVal.AddObject(pThing);
        return true;
    }

    // keep(thing): the native side holds the thing; keep(null) lets go.
    static bool FunctionKeep(CNativeState* pState, int, void*)
    {
        CThing* pThing;
        if (!pState->CheckClass(g_pTest->m_pThingClass, 0, true, &pThing))
            return false;
        // Assigning to the Strong member gives the object a native reference besides the script's,
        // until another keep call or TearDown replaces it.
        g_pTest->m_pKept = pThing;
        return true;
    }

    static bool ThingConstruct(CNativeState* pState, int, void*)
    {
        auto pThing = MakeStrong<CThing>();
        pThing->SetReflectedClass(g_pTest->m_pThingClass);
        // The constructor argument is optional: new Thing() leaves m_iValue at 0, new Thing(3)
        // stores 3, and a non-numeric first argument fails construction.
        if (pState->GetArgumentCount() > 0 && !pState->CheckNumber(0, pThing->m_iValue))
            return false;
        pState->m_RVal.AddObject(pThing);
        return true;
    }

    static bool ThingGetValue(CNativeState* pState, int, void*)
    {
        CThing* pThing;
        // Returns false without a result when GetThis does not yield a Thing for the receiver.
        if (!pState->GetThis(g_pTest->m_pThingClass, &pThing))
            return false;
        pState->m_RVal.AddNumber(int32_t(pThing->m_iValue));
        return true;
    }

    static bool ThingSetValue(CNativeState* pState, int, void*)
    {
        CThing* pThing;
        // Writes the number straight into the object's m_iValue, so a later read of value sees it;
        // a non-number makes the setter fail.
        if (!pState->GetThis(g_pTest->m_pThingClass, &pThing) || !pState->CheckNumber(0, pThing->m_iValue))
            return false;
        return true;
    }

    static bool ThingTwice(CNativeState* pState, int, void*)
    {
        CThing* pThing;
        if (!pState->GetThis(g_pTest->m_pThingClass, &pThing))
            return false;
        // Example: a Thing built with 7 gives 14; the int32_t cast selects the integer AddNumber.
        pState->m_RVal.AddNumber(int32_t(pThing->m_iValue * 2));
        return true;
    }

    void JSTest::SetUp()
    {
        // Must come before anything that can call a native, including DefineClasses and any script
        // run.
        g_pTest = this;
        // Registered before the engine exists, so log lines written during setup are captured too;
        // it is removed at the end of TearDown.
        AddLogListener(&m_Log);
        m_pScripting = std::make_unique<CScripting>();
        ReflectedNamespace* pGlobal = &m_pScripting->m_Global;
        pGlobal->RegisterFunction("receive", "*", FunctionReceive);
        pGlobal->RegisterFunction("echo", ".", FunctionEcho);
        pGlobal->RegisterFunction("give", "", FunctionGive);
        pGlobal->RegisterFunction("fail", "", FunctionFail);
        pGlobal->RegisterFunction("multiplyAdd", "fff", FunctionMultiplyAdd);
        pGlobal->RegisterFunction("call", "c*", FunctionCall);
        pGlobal->RegisterFunction("setTimeout", "ci*", FunctionSetTimeout);
        pGlobal->RegisterFunction("makeThing", "", FunctionMakeThing);
        pGlobal->RegisterFunction("keep", "x", FunctionKeep);
        // A child namespace reachable as tools and through the alias t; its echo reuses
        // FunctionEcho under a different argument spec.
        ReflectedNamespace* pTools = pGlobal->AddNamespace("tools");
        pTools->SetAlias("t");
        pTools->RegisterFunction("echo", "s|i", FunctionEcho);
        // The getter is FunctionGive, so reading tools.answer returns whatever m_pGive holds.
        pTools->AddProperty(nullptr, "answer", ARGUMENT_INTEGER, FunctionGive);
        // Kept in m_pThingClass because the natives check receivers against it and stamp new
        // CThing objects with it.
        m_pThingClass = pGlobal->NewClass("Thing");
        m_pThingClass->RegisterConstructor("t|i", ThingConstruct);
        m_pThingClass->AddProperty(nullptr, "value", ARGUMENT_INTEGER, ThingGetValue, ThingSetValue);
        m_pThingClass->RegisterFunction("twice", "t", ThingTwice);

        // The engine is built on the registry and added under its own key, and only then are
        // classes defined; a failed ASSERT here ends SetUp, and gtest then skips the test body.
        m_pVM = std::make_unique<CJSScripting>(m_pScripting.get());
        m_pScripting->AddVM(m_pVM->GetKey(), m_pVM.get());
        ASSERT_TRUE(m_pScripting->DefineClasses());
        m_pEnvironment = NewEnvironment("test");
        ASSERT_NE(m_pEnvironment, nullptr);
    }

    void JSTest::TearDown()
    {
        // Held script values and kept objects are released while the environment and VM still
        // exist.
        m_pKept = nullptr;
        m_Received.clear();
        m_pGive = nullptr;
        m_Timeouts.clear();
        // The environment is destroyed explicitly, before the VM that created it is reset.
        if (m_pEnvironment)
            m_pEnvironment->Destroy();
        m_pVM.reset();
        m_pScripting.reset();
        RemoveLogListener(&m_Log);
        // Cleared only after everything that could call a native is gone.
        g_pTest = nullptr;
    }

    CJSScriptEnvironment* JSTest::NewEnvironment(const char* szName)
    {
        // On failure null is returned and no resource is assigned.
        auto* pEnvironment = static_cast<CJSScriptEnvironment*>(m_pVM->CreateEnvironment(szName));
        if (pEnvironment)
            pEnvironment->m_pResource = const_cast<CResource*>(FakeResource());
        return pEnvironment;
    }

    Value JSTest::Eval(const std::string& strCode, const char* szName)
    {
        auto pResult = MakeStrong<CArgumentArray>();
        // A failed run gives a null Value, which callers treat as failure; otherwise the first
        // collected result is the completion value.
        if (!m_pEnvironment->DoText(strCode.data(), strCode.size(), szName, pResult))
            return nullptr;
        return pResult->Get(0);
    }

    bool JSTest::Run(const std::string& strCode, const char* szName)
    {
        // Same run as Eval but without collecting a value; only success or failure is reported.
        return m_pEnvironment->DoText(strCode.data(), strCode.size(), szName);
    }

    std::string JSTest::EvalString(const std::string& strCode)
    {
        Value pValue = Eval(strCode);
        size_t length = 0;
        // Failed runs and non-strings both become "<not a string>", so a test comparing strings
        // fails with a readable value; the returned length keeps embedded zero bytes.
        const char* szText = pValue && pValue->IsString() ? pValue->ToString(&length) : nullptr;
        return szText ? std::string(szText, length) : std::string("<not a string>");
    }

    double EvalNumberOf(const Value& pValue)
    {
        // The sentinel -12345 is returned when the value is null or not a number.
        double d = -12345;
        if (pValue && pValue->IsNumber())
            pValue->ToNumber(d);
        return d;
    }

    double JSTest::EvalNumber(const std::string& strCode)
    {
        return EvalNumberOf(Eval(strCode));
    }
}
