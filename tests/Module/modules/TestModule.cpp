// The module the tests load. Built three ways: the working module "m"; with TEST_MODULE_FAIL,
// one whose registration sets an error after registering a function. It records what the
// interface answered during registration in exported variables the tests read.
#include <Module/ModuleInterface.h>

#include <cstdio>
#include <cstring>

using namespace Torvane3D::Interfaces;

extern "C" {
// These start at 1 so a test can tell that registration overwrote them; this one receives
// GetNamespace's result from before the module set its name.
TORVANE_MODULE_VISIBLE int g_iNamespaceBeforeName = 1;
// The error text is copied at the moment it is read, as later calls may change what GetError
// returns.
TORVANE_MODULE_VISIBLE char g_szNamespaceError[256] = "";
TORVANE_MODULE_VISIBLE int g_iSecondName = 1;
TORVANE_MODULE_VISIBLE char g_szSecondNameError[256] = "";
TORVANE_MODULE_VISIBLE int g_iLogLevel7 = 1;
// Set by UnregisterModule to the handle Register returned, 42.
TORVANE_MODULE_VISIBLE int g_iUnregistered = 0;
// Counts the Counter objects whose destructor ran.
TORVANE_MODULE_VISIBLE int g_iDestroyed = 0;
}

// Set only in the working build, each holding a count that UnregisterModule releases.
static IModuleInterface* g_pInterface = nullptr;
static IScripting* g_pScripting = nullptr;
static IReflectedClass* g_pCounter = nullptr;

// f(i): twice the number.
static bool F(INativeState* pState, int, void*)
{
    int32_t i;
    if (!pState->CheckInt32(0, &i))
        return false;
    pState->ReturnInt32(i * 2);
    return true;
}

// twice(): returns 1, then tries to return 2 as well.
static bool Twice(INativeState* pState, int, void*)
{
    pState->ReturnInt32(1);
    // A second return must be refused; any other code fails the call with a message that names
    // that code.
    int iSecond = pState->ReturnInt32(2);
    if (iSecond != MODULE_WRONG_STATE) {
        pState->SetError("the second return gave %d", iSecond);
        return false;
    }
    return true;
}

// logText(s): logs the text at information level; returns Log's result.
static bool LogText(INativeState* pState, int, void*)
{
    // A null text means the check failed, and the native then returns false without a message of
    // its own.
    const char* szText = pState->CheckString(0, nullptr);
    if (!szText)
        return false;
    // Log's code is returned as a number, so a script sees whether the level and text were
    // accepted.
    pState->ReturnInt32(g_pInterface->Log(3, szText));
    return true;
}

// truth(x): IArgument::ToBoolean of the argument.
static bool Truth(INativeState* pState, int, void*)
{
    IArgument* pArgument;
    if (pState->GetArgument(0, &pArgument) != MODULE_OK)
        return pState->SetError("no argument"), false;
    pState->ReturnInt32(pArgument->ToBoolean());
    pArgument->Release();
    return true;
}

// sameArgument(x): asking twice gives the same wrapper with its count raised each time.
static bool SameArgument(INativeState* pState, int, void*)
{
    IArgument* pFirst;
    IArgument* pSecond;
    pState->GetArgument(0, &pFirst);
    pState->GetArgument(0, &pSecond);
    // Each GetArgument added a count, so the shared wrapper stands at 2: AddRef must give 3 and
    // Release 2 again. If the pointers differ, the && stops before touching the counts.
    bool bSame = pFirst == pSecond && pFirst->AddRef() == 3 && pFirst->Release() == 2;
    pFirst->Release();
    pSecond->Release();
    pState->ReturnBoolean(bSame);
    return true;
}

// pUser carries n itself as an integer packed into a pointer, not an address of any memory.
static bool Adder(INativeState* pState, int, void* pUser)
{
    int32_t i;
    if (!pState->CheckInt32(0, &i))
        return false;
    pState->ReturnInt32(i + static_cast<int32_t>(reinterpret_cast<intptr_t>(pUser)));
    return true;
}

// makeAdder(n): a function value that adds n.
static bool MakeAdder(INativeState* pState, int, void*)
{
    int32_t n;
    if (!pState->CheckInt32(0, &n))
        return false;
    IArgumentFactory* pFactory;
    g_pInterface->CreateInstance(ID_ArgumentFactory, reinterpret_cast<void**>(&pFactory));
    IArgument* pFunction;
    // n travels as the function's user data, and g_pScripting is the scripting kept from
    // registration.
    int iResult = pFactory->CreateFunction(&pFunction, g_pScripting, Adder, reinterpret_cast<void*>(intptr_t(n)));
    pFactory->Release();
    if (iResult != MODULE_OK)
        return pState->SetError("CreateFunction gave %d", iResult), false;
    // Return takes its own hold on the value, so this native's count is dropped right after.
    pState->Return(pFunction);
    pFunction->Release();
    return true;
}

static void CounterGone(IBaseObject*, void* pUser)
{
    // pUser is the int allocated in CounterNew; it is freed here, once per object.
    delete static_cast<int*>(pUser);
    ++g_iDestroyed;
}

static bool CounterNew(INativeState* pState, int, void*)
{
    IBaseObject* pObject;
    if (g_pInterface->CreateInstance(ID_BaseObject, reinterpret_cast<void**>(&pObject)) != MODULE_OK)
        return pState->SetError("no object"), false;
    // One int serves both as the object's private data and as the destructor's user data, so the
    // destructor can free it without reading the object.
    int* pValue = new int(0);
    pObject->SetPrivate(pValue);
    pObject->AddDestructor(CounterGone, pValue);
    // Marks the object as a Counter, which is what GetThis checks against in CounterIncrement.
    pObject->AssignClass(g_pCounter);
    pState->ReturnObject(pObject);
    pObject->Release();
    return true;
}

static bool CounterIncrement(INativeState* pState, int, void*)
{
    IBaseObject* pThis;
    // GetThis checks this against the Counter class; any code other than MODULE_OK becomes the
    // call's error.
    int iResult = pState->GetThis(&pThis, g_pCounter);
    if (iResult != MODULE_OK)
        return pState->SetError("this: %d", iResult), false;
    int* pValue = static_cast<int*>(pThis->GetPrivate());
    pThis->Release();
    // Pre-increment: the first call on a new counter returns 1 and the second returns 2.
    pState->ReturnInt32(++*pValue);
    return true;
}

static void* Register(IReflectedNamespace*, IModuleInterface* pInterface)
{
    IReflectedNamespace* pNamespace = nullptr;
    // Asked before SetInternalName, with the result and error text kept for the tests.
    g_iNamespaceBeforeName = pInterface->GetNamespace(&pNamespace);
    snprintf(g_szNamespaceError, sizeof(g_szNamespaceError), "%s", pInterface->GetError());
    pInterface->SetInternalName("m");
    // The result of naming the module a second time is kept along with its error text.
    g_iSecondName = pInterface->SetInternalName("again");
    snprintf(g_szSecondNameError, sizeof(g_szSecondNameError), "%s", pInterface->GetError());
    g_iLogLevel7 = pInterface->Log(7, "never shown");
    pInterface->Log(3, "test module: 100%s %n %d registered");
    // Asked again now that the module has a name; the module registers nothing when this fails.
    if (pInterface->GetNamespace(&pNamespace) != MODULE_OK)
        return nullptr;
    pNamespace->RegisterFunction("f", "i", F, nullptr);
    pNamespace->RegisterFunction("twice", "", Twice, nullptr);
    pNamespace->RegisterFunction("logText", "s", LogText, nullptr);
    pNamespace->RegisterFunction("truth", ".", Truth, nullptr);
    pNamespace->RegisterFunction("sameArgument", ".", SameArgument, nullptr);
    pNamespace->RegisterFunction("makeAdder", "i", MakeAdder, nullptr);
    // The class is kept in g_pCounter for the constructor and for the this check in increment.
    pNamespace->NewClass(&g_pCounter, "Counter", nullptr);
    g_pCounter->RegisterConstructor("", CounterNew, nullptr);
    g_pCounter->RegisterFunction("increment", "t", CounterIncrement, nullptr);
#ifdef TEST_MODULE_FAIL
    // The error is set after a function has already been registered.
    pInterface->SetError("refused by the test module");
    g_pCounter->Release(); // a failed module is never unregistered
    // Cleared so that nothing later touches the released class.
    g_pCounter = nullptr;
#else
    // The interface is kept past registration, so it gets its own count, which UnregisterModule
    // releases.
    pInterface->AddRef();
    g_pInterface = pInterface;
    pInterface->GetScripting(&g_pScripting);
#endif
    pNamespace->Release();
    // The handle the host passes back to UnregisterModule.
    return reinterpret_cast<void*>(intptr_t(42));
}

TORVANE_MODULE_EXPORT void* RegisterModule(IReflectedNamespace* pNamespace, IModuleInterface* pInterface)
{
    return Register(pNamespace, pInterface);
}

TORVANE_MODULE_EXPORT void UnregisterModule(void* pRegistered)
{
    g_iUnregistered = static_cast<int>(reinterpret_cast<intptr_t>(pRegistered));
    // The null checks cover the failing build, which leaves these pointers null.
    if (g_pCounter)
        g_pCounter->Release();
    if (g_pScripting)
        g_pScripting->Release();
    if (g_pInterface)
        g_pInterface->Release();
    g_pCounter = nullptr;
    g_pScripting = nullptr;
    g_pInterface = nullptr;
}
