// The wrappers modules see, driven directly: caching and counts, interface answers, return
// values, destructors, the closed registry and the class rules.
#include "ModuleTesting.h"

#include <Engine/NativeState.h>

#include <gtest/gtest.h>

using namespace Torvane3D;
using namespace Torvane3D::Interfaces;
using namespace ModuleTesting;
namespace MI = Torvane3D::ModuleInterfaces;

namespace
{
    // Runs a module native over an argument list as a registered function would be run.
    struct tCall
    {
        // Whether Invoke reported success; when it did, m_strError is left empty.
        bool m_bOk;
        std::string m_strError;
        // The return argument as ScriptCases::Describe renders it, for example "4:1" for an int32
        // of 1.
        std::string m_strValue;
    };

    // Wraps pfn in a ScriptFunction named "native" with signature "*", runs it through a
    // CNativeState over the given scripting and arguments, and passes pUser on to the native.
    tCall CallNative(CScripting& scripting, tModuleNative pfn, CArgumentArray* pArguments, void* pUser = nullptr)
    {
        // Called on every call, before the native runs, so each test gets the module interfaces
        // whatever ran before it.
        MI::Install();
        ScriptFunction function("native", "*", nullptr, pfn);
        CNativeState state(&scripting, nullptr, pArguments);
        bool bOk = state.Invoke(function, pUser);
        // GetLastError is read only after a failure, so text left from an earlier call never shows
        // up next to a successful result.
        return {bOk, bOk ? "" : GetLastError(), ScriptCases::Describe(state.m_RVal.GetReturnArgument())};
    }

    class ModuleWrappersTest : public ::testing::Test
    {
    protected:
        // Closes registration even when a test stopped at a failed ASSERT before its own
        // SetRegistrationOpen(false), so the next test starts with the registry closed.
        ~ModuleWrappersTest() override { MI::SetRegistrationOpen(false); }
        // A fresh scripting instance for each test.
        CScripting m_Scripting;
    };
}

TEST_F(ModuleWrappersTest, OneCachedWrapperPerValueWithItsCount)
{
    auto pValue = MakeStrong<CArgumentBoolean>(true);
    // Both calls return the same cached wrapper, and each call adds one count to that wrapper.
    IArgument* pFirst = MI::GetArgument(pValue);
    IArgument* pSecond = MI::GetArgument(pValue);
    EXPECT_EQ(pFirst, pSecond);
    // The value's count is 2 after two GetArgument calls: the wrapper holds a single count on the
    // value however many counts it has itself.
    EXPECT_EQ(pValue->GetRefCount(), 2); // the wrapper holds one count
    // The wrapper went from 2 to 1, so it is still alive and answers ToBoolean below.
    EXPECT_EQ(pFirst->Release(), 1);
    EXPECT_EQ(pFirst->ToBoolean(), MODULE_OK);
    // The wrapper's last count frees it, which drops its hold on the value from 2 back to 1.
    EXPECT_EQ(pFirst->Release(), 0);
    EXPECT_EQ(pValue->GetRefCount(), 1);
    EXPECT_EQ(pValue->GetModuleInterface(), nullptr); // nothing left behind on the value

    // The temporary strong pointer is gone after this statement, so from here on the wrapper's
    // count alone keeps the false value alive.
    IArgument* pFalse = MI::GetArgument(MakeStrong<CArgumentBoolean>(false));
    EXPECT_EQ(pFalse->ToBoolean(), MODULE_NO);
    void* pOut = nullptr;
    // Asking for an interface the wrapper does not offer gives MODULE_NOT_FOUND, and a null
    // out-pointer gives MODULE_NULL_POINTER.
    EXPECT_EQ(pFalse->GetInterface(ID_Array, &pOut), MODULE_NOT_FOUND);
    EXPECT_EQ(pFalse->GetInterface(ID_Argument, nullptr), MODULE_NULL_POINTER);
    pFalse->Release(); // the last count: the value goes with it
}

TEST_F(ModuleWrappersTest, StreamsAndObjectsAnswerEachOther)
{
    auto pStream = MakeStrong<CMemoryStream>(static_cast<const void*>("ab"), size_t(2));
    IBaseObject* pObject = MI::GetObject(pStream);
    IStream* pAsStream = nullptr;
    // The object wrapper of a memory stream also answers as IStream, and that IStream answers back
    // with the very same IBaseObject wrapper.
    ASSERT_EQ(pObject->GetInterface(ID_Stream, reinterpret_cast<void**>(&pAsStream)), MODULE_OK);
    IBaseObject* pBack = nullptr;
    ASSERT_EQ(pAsStream->GetInterface(ID_BaseObject, reinterpret_cast<void**>(&pBack)), MODULE_OK);
    EXPECT_EQ(pBack, pObject);
    // Each successful GetInterface added its own count, so all three pointers are released once
    // each.
    pBack->Release();
    pAsStream->Release();
    pObject->Release();

    IBaseObject* pPlain = MI::GetObject(MakeStrong<CBaseObject>());
    // pOut starts out non-null (its own address), so the check below shows that a failed
    // GetInterface writes nullptr into it.
    void* pOut = &pOut;
    EXPECT_EQ(pPlain->GetInterface(ID_Stream, &pOut), MODULE_NOT_FOUND);
    EXPECT_EQ(pOut, nullptr);
    pPlain->Release();
}

TEST_F(ModuleWrappersTest, OneDestructorPerObjectAndWrappersOutliveTheirObject)
{
    static int s_iCalls;
    static void* s_pPrivate;
    // Reset here because statics keep their values across repeated runs of the test.
    s_iCalls = 0;
    auto pObject = MakeStrong<CBaseObject>();
    IBaseObject* pWrapper = MI::GetObject(pObject);
    int iPrivate = 5;
    EXPECT_EQ(pWrapper->SetPrivate(&iPrivate), MODULE_OK);
    auto pfn = [](IBaseObject* p, void* pUser) {
        ++s_iCalls;
        // Records the private pointer as the destructor sees it, so the test can check it was
        // still set when the destructor ran.
        s_pPrivate = p->GetPrivate();
        EXPECT_EQ(pUser, &s_iCalls);
    };
    EXPECT_EQ(pWrapper->AddDestructor(pfn, &s_iCalls), MODULE_OK);
    // The same destructor and user pointer added a second time is refused with
    // MODULE_NOT_AVAILABLE.
    EXPECT_EQ(pWrapper->AddDestructor(pfn, &s_iCalls), MODULE_NOT_AVAILABLE);
    // Destroyed while the module still holds its wrapper: the wrapper is left empty.
    pObject->Obliterate();
    // The strong pointer lets go without a Release, since the object was already obliterated on
    // the line above.
    pObject.Detach();
    EXPECT_EQ(s_iCalls, 1);
    EXPECT_EQ(s_pPrivate, &iPrivate);
    // The module still holds the wrapper, but it is now empty: the private pointer reads as null,
    // SetPrivate gives MODULE_WRONG_STATE, and Release still works.
    EXPECT_EQ(pWrapper->GetPrivate(), nullptr);
    EXPECT_EQ(pWrapper->SetPrivate(&iPrivate), MODULE_WRONG_STATE);
    pWrapper->Release();
}

TEST_F(ModuleWrappersTest, ReturnValuesErrorsAndFunctions)
{
    // The first ReturnInt32 wins. The lambda returns true only if every later return of any kind
    // is refused with MODULE_WRONG_STATE, and the described value stays "4:1".
    auto twice = [](INativeState* p, int, void*) {
        p->ReturnInt32(1);
        return p->ReturnInt32(2) == MODULE_WRONG_STATE && p->ReturnNull() == MODULE_WRONG_STATE &&
            p->ReturnVector4D(0, 0, 0, 0) == MODULE_WRONG_STATE;
    };
    tCall call = CallNative(m_Scripting, twice, nullptr);
    EXPECT_TRUE(call.m_bOk);
    EXPECT_EQ(call.m_strValue, "4:1");

    // The comma operator runs SetError with printf-style formatting ("bad 7") and then yields
    // false.
    auto fails = [](INativeState* p, int, void*) { return p->SetError("bad %d", 7), false; };
    call = CallNative(m_Scripting, fails, nullptr);
    EXPECT_FALSE(call.m_bOk);
    EXPECT_EQ(call.m_strError, "bad 7");
    // Returning false without a SetError still gives a message, the generic one.
    auto silent = [](INativeState*, int, void*) { return false; };
    EXPECT_EQ(CallNative(m_Scripting, silent, nullptr).m_strError, "A module function failed without a message");

    // Calling a script function from a module, with the result moved into an array.
    auto pFunction = ScriptTest::MakeFunction();
    // Checks that argument 0 is a function and takes argument 1 as an array. It calls the function
    // with that array, releases the three interfaces it obtained, and returns Call's int result.
    auto callIt = [](INativeState* p, int, void*) {
        IFunction* pFunction;
        if (!p->CheckFunction(0, &pFunction))
            return false;
        IArgument* pArguments;
        p->GetArgument(1, &pArguments);
        IArray* pArray;
        pArguments->GetInterface(ID_Array, reinterpret_cast<void**>(&pArray));
        int iResult = pFunction->Call(pArray, nullptr);
        pArray->Release();
        pArguments->Release();
        pFunction->Release();
        p->ReturnInt32(iResult);
        return true;
    };
    auto pList = MakeStrong<CArgumentArray>();
    pList->AddNumber(int32_t(8));
    ScriptTest::CArgs args;
    // F adds the function and A the array; Detach hands the array's count over to args.
    args.F(pFunction).A(pList.Detach());
    // &*args is the built CArgumentArray that CallNative expects.
    call = CallNative(m_Scripting, callIt, &*args);
    // "4:0" is the int that the script function's Call returned.
    EXPECT_EQ(call.m_strValue, "4:0");
    ASSERT_EQ(pFunction->CallCount(), 1u);
    // The script function saw the array's element 8 as its first argument.
    EXPECT_EQ(ScriptCases::Describe(pFunction->LastCall().Get(0)), "4:8");
}

TEST_F(ModuleWrappersTest, CreatedFunctionsAreCallableValues)
{
    IModuleInterface* pInterface = MI::CreateModuleInterface(&m_Scripting);
    IArgumentFactory* pFactory;
    // The interface made by CreateModuleInterface hands out an argument factory through
    // CreateInstance.
    ASSERT_EQ(pInterface->CreateInstance(ID_ArgumentFactory, reinterpret_cast<void**>(&pFactory)), MODULE_OK);
    IScripting* pScripting;
    pInterface->GetScripting(&pScripting);
    // Adds the int that pUser points to onto argument 0: with s_iAdd at 10 and an argument of 5 it
    // returns 15, described as "4:15".
    auto add = [](INativeState* p, int, void* pUser) {
        int32_t i;
        return p->CheckInt32(0, &i) && p->ReturnInt32(i + *static_cast<int*>(pUser)) == MODULE_OK;
    };
    // Static, so the pointer given as user data stays valid for as long as the function value can
    // be called.
    static int s_iAdd = 10;
    IArgument* pValue;
    ASSERT_EQ(pFactory->CreateFunction(&pValue, pScripting, add, &s_iAdd), MODULE_OK);
    EXPECT_TRUE(pValue->IsFunction());
    // ArgumentOf reaches the engine argument behind the wrapper, which is then taken as a
    // CFunction.
    Strong<CFunction> pFunction = MI::ArgumentOf(pValue)->ToFunction();
    ScriptTest::CArgs args;
    args.I(5);
    auto pReturn = MakeStrong<CReturnValue>();
    EXPECT_TRUE(pFunction->Call(&*args, pReturn));
    EXPECT_EQ(ScriptCases::Describe(pReturn->GetReturnArgument()), "4:15");
    pValue->Release();
    // CreateVector4D is refused with MODULE_NOT_AVAILABLE and sets its out-pointer to nullptr.
    EXPECT_EQ(pFactory->CreateVector4D(&pValue, 1, 2, 3, 4), MODULE_NOT_AVAILABLE);
    EXPECT_EQ(pValue, nullptr);
    // A null scripting pointer is rejected with MODULE_NULL_POINTER.
    EXPECT_EQ(pFactory->CreateFunction(&pValue, nullptr, add, nullptr), MODULE_NULL_POINTER);
    pScripting->Release();
    pFactory->Release();
    pInterface->Release();
}

// Changes to the registry are taken only while modules register; engine classes are never
// bases of module classes nor assigned to module objects.
TEST_F(ModuleWrappersTest, RegistryTakesChangesOnlyWhileModulesRegister)
{
    auto native = [](INativeState*, int, void*) { return true; };
    IReflectedNamespace* pGlobal = MI::GetNamespace(m_Scripting.GetGlobal());
    // With registration closed, adding a function or a namespace gives MODULE_REFUSED, while Clear
    // gives MODULE_WRONG_STATE.
    EXPECT_EQ(pGlobal->RegisterFunction("late", "", native, nullptr), MODULE_REFUSED);
    IReflectedNamespace* pChild = nullptr;
    EXPECT_EQ(pGlobal->AddNamespace("late", &pChild), MODULE_REFUSED);
    EXPECT_EQ(pGlobal->Clear(), MODULE_WRONG_STATE);
    // Lookups still work while the registry is closed, and a miss leaves a readable last error.
    EXPECT_EQ(pGlobal->GetNamespace("nothere", &pChild), MODULE_NOT_FOUND);
    EXPECT_STREQ(GetLastError(), "Namespace nothere not found.");

    MI::SetRegistrationOpen(true);
    EXPECT_EQ(pGlobal->RegisterFunction("early", "", native, nullptr), MODULE_OK);
    // A name used twice and an empty name are both refused, and a null callback gives
    // MODULE_NULL_POINTER.
    EXPECT_EQ(pGlobal->RegisterFunction("early", "", native, nullptr), MODULE_REFUSED);
    EXPECT_EQ(pGlobal->RegisterFunction("", "", native, nullptr), MODULE_REFUSED);
    EXPECT_EQ(pGlobal->RegisterFunction("nocallback", "", nullptr, nullptr), MODULE_NULL_POINTER);
    IReflectedClass* pEngineClass = MI::GetClass(m_Scripting.m_pFunctionClass);
    IReflectedClass* pClass = nullptr;
    // An engine class cannot serve as the base of a module class.
    EXPECT_EQ(pGlobal->NewClass(&pClass, "Derived", pEngineClass), MODULE_REFUSED);
    ASSERT_EQ(pGlobal->NewClass(&pClass, "Thing", nullptr), MODULE_OK);
    IReflectedClass* pSub = nullptr;
    ASSERT_EQ(pGlobal->NewClass(&pSub, "SubThing", pClass), MODULE_OK);
    // IsA goes from a class up to its bases only, so the base is not a SubThing and answers
    // MODULE_NO.
    EXPECT_EQ(pSub->IsA(pClass), MODULE_OK);
    EXPECT_EQ(pClass->IsA(pSub), MODULE_NO);
    // Closed again before creating objects, which shows that AssignClass needs no open registry.
    MI::SetRegistrationOpen(false);

    IModuleInterface* pInterface = MI::CreateModuleInterface(&m_Scripting);
    IBaseObject* pObject;
    ASSERT_EQ(pInterface->CreateInstance(ID_BaseObject, reinterpret_cast<void**>(&pObject)), MODULE_OK);
    // A module object refuses an engine class with MODULE_FAILED, but takes a module class, and
    // through that class's base IsA(Thing) holds too.
    EXPECT_EQ(pObject->AssignClass(pEngineClass), MODULE_FAILED);
    EXPECT_EQ(pObject->AssignClass(pSub), MODULE_OK);
    EXPECT_EQ(pObject->IsA(pClass), MODULE_OK);
    // An engine object that had no class can take a module class.
    IBaseObject* pEngineObject = MI::GetObject(MakeStrong<CMemoryStream>(static_cast<const void*>(""), size_t(0)));
    EXPECT_EQ(pEngineObject->AssignClass(pClass), MODULE_OK); // it had no class
    pEngineObject->Release();
    // Log refuses level 7 as out of range and a null text as a null pointer.
    EXPECT_EQ(pInterface->Log(7, "x"), MODULE_OUT_OF_RANGE);
    EXPECT_EQ(pInterface->Log(3, nullptr), MODULE_NULL_POINTER);

    // Clearing a namespace empties the wrappers of what it held.
    MI::SetRegistrationOpen(true);
    // Clear works only while registration is open. Afterwards the class wrapper has an empty name
    // and refuses registrations, and an object's IsA against it gives MODULE_NULL_POINTER.
    EXPECT_EQ(pGlobal->Clear(), MODULE_OK);
    MI::SetRegistrationOpen(false);
    EXPECT_STREQ(pClass->GetName(), "");
    EXPECT_EQ(pClass->RegisterFunction("x", "t", native, nullptr), MODULE_WRONG_STATE);
    EXPECT_EQ(pObject->IsA(pClass), MODULE_NULL_POINTER);

    pObject->Release();
    pInterface->Release();
    // Every wrapper this test obtained is released exactly once, including those emptied by Clear.
    for (IUnknown* p : {static_cast<IUnknown*>(pSub), static_cast<IUnknown*>(pClass),
             static_cast<IUnknown*>(pEngineClass), static_cast<IUnknown*>(pGlobal)})
        p->Release();
}
