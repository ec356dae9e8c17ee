// A sample native module. It registers the namespace module.sample with:
//   sample.add(a, b)          the sum of two integers
//   sample.greet(name)        "Hello, <name>!"
//   sample.onJoined           an event handler: logs each "OnPlayerJoined" it is given
//   sample.counter(start)     a function value made by the module that counts up from start
//   sample.Counter            a class: new Counter(), counter.increment(), counter.value
// and the constant SAMPLE_VERSION. Enable it in server.xml with <module src="modules/sample"/>.
#include <Module/ModuleInterface.h>

#include <cstdio>
#include <string>

using namespace Torvane3D::Interfaces;

TORVANE_MODULE_NAME("sample")

namespace
{
    IModuleInterface* g_pInterface = nullptr;
    IScripting* g_pScripting = nullptr;
    IReflectedClass* g_pCounterClass = nullptr;
    int g_iJoins = 0;

    bool Add(INativeState* pState, int, void*)
    {
        int32_t a, b;
        if (!pState->CheckInt32(0, &a) || !pState->CheckInt32(1, &b))
            return false;
        return pState->ReturnInt64(int64_t(a) + b) == MODULE_OK;
    }

    bool Greet(INativeState* pState, int, void*)
    {
        size_t length;
        const char* szName = pState->CheckString(0, &length);
        if (!szName)
            return false;
        std::string strText = "Hello, " + std::string(szName, length) + "!";
        return pState->ReturnString(strText.data(), strText.size()) == MODULE_OK;
    }

    // Used as addEventHandler("OnPlayerJoined", module.sample.onJoined): the event comes first.
    bool OnJoined(INativeState*, int iArgumentCount, void*)
    {
        char szText[128];
        snprintf(szText, sizeof(szText), "sample: a player joined (%d so far, %d arguments)", ++g_iJoins,
            iArgumentCount);
        g_pInterface->Log(3, szText);
        return true;
    }

    // The function value counter(start) gives: each call returns the next number.
    bool NextNumber(INativeState* pState, int, void* pUser)
    {
        auto* piNext = static_cast<int64_t*>(pUser);
        return pState->ReturnInt64((*piNext)++) == MODULE_OK;
    }

    bool MakeCounter(INativeState* pState, int, void*)
    {
        int32_t iStart;
        if (!pState->CheckInt32(0, &iStart))
            return false;
        IArgumentFactory* pFactory;
        if (g_pInterface->CreateInstance(ID_ArgumentFactory, reinterpret_cast<void**>(&pFactory)) != MODULE_OK)
            return pState->SetError("no argument factory"), false;
        // The counter lives as long as the module: function values have no destructor hook.
        static int64_t s_rgiCounters[64];
        static size_t s_Used = 0;
        if (s_Used == 64) {
            pFactory->Release();
            return pState->SetError("sample: no more than 64 counters"), false;
        }
        int64_t* piNext = &s_rgiCounters[s_Used++];
        *piNext = iStart;
        IArgument* pFunction;
        int iResult = pFactory->CreateFunction(&pFunction, g_pScripting, NextNumber, piNext);
        pFactory->Release();
        if (iResult != MODULE_OK)
            return pState->SetError("CreateFunction failed (%d)", iResult), false;
        pState->Return(pFunction);
        pFunction->Release();
        return true;
    }

    // --- Counter: the count lives in the object and is freed with it ---

    void CounterDestroyed(IBaseObject*, void* pUser)
    {
        delete static_cast<int64_t*>(pUser);
    }

    bool CounterConstruct(INativeState* pState, int, void*)
    {
        IBaseObject* pObject;
        if (g_pInterface->CreateInstance(ID_BaseObject, reinterpret_cast<void**>(&pObject)) != MODULE_OK)
            return pState->SetError("no object"), false;
        auto* piCount = new int64_t(0);
        pObject->SetPrivate(piCount);
        pObject->AddDestructor(CounterDestroyed, piCount);
        pObject->AssignClass(g_pCounterClass);
        pState->ReturnObject(pObject);
        pObject->Release();
        return true;
    }

    int64_t* CountOf(INativeState* pState)
    {
        IBaseObject* pThis;
        if (pState->GetThis(&pThis, g_pCounterClass) != MODULE_OK) {
            pState->SetError("Counter expected for 'this'");
            return nullptr;
        }
        auto* piCount = static_cast<int64_t*>(pThis->GetPrivate());
        pThis->Release();
        return piCount;
    }

    bool CounterIncrement(INativeState* pState, int, void*)
    {
        int64_t* piCount = CountOf(pState);
        return piCount && pState->ReturnInt64(++*piCount) == MODULE_OK;
    }

    bool CounterValue(INativeState* pState, int, void*)
    {
        int64_t* piCount = CountOf(pState);
        return piCount && pState->ReturnInt64(*piCount) == MODULE_OK;
    }

    bool CounterToString(INativeState* pState, int, void*)
    {
        int64_t* piCount = CountOf(pState);
        if (!piCount)
            return false;
        char szText[64];
        snprintf(szText, sizeof(szText), "Counter(%lld)", static_cast<long long>(*piCount));
        return pState->ReturnStringZ(szText) == MODULE_OK;
    }

    // Registration: any failure is reported with SetError, which fails the module.
    bool RegisterAll(IReflectedNamespace* pNamespace, IModuleInterface* pInterface)
    {
        if (pNamespace->RegisterFunction("add", "ii", Add, nullptr) != MODULE_OK ||
            pNamespace->RegisterFunction("greet", "s", Greet, nullptr) != MODULE_OK ||
            pNamespace->RegisterFunction("onJoined", "*", OnJoined, nullptr) != MODULE_OK ||
            pNamespace->RegisterFunction("counter", "i", MakeCounter, nullptr) != MODULE_OK ||
            pNamespace->NewClass(&g_pCounterClass, "Counter", nullptr) != MODULE_OK)
            return false;
        if (g_pCounterClass->RegisterConstructor("", CounterConstruct, nullptr) != MODULE_OK ||
            g_pCounterClass->RegisterFunction("increment", "t", CounterIncrement, nullptr) != MODULE_OK ||
            g_pCounterClass->AddProperty(nullptr, "value", 15, CounterValue, nullptr) != MODULE_OK ||
            g_pCounterClass->RegisterToString(CounterToString, nullptr) != MODULE_OK)
            return false;
        IDefineHandlers* pDefines;
        if (pInterface->GetScripting(&g_pScripting) != MODULE_OK ||
            g_pScripting->GetDefineHandlers(&pDefines) != MODULE_OK)
            return false;
        pDefines->DefineSigned("SAMPLE_VERSION", 1);
        pDefines->Release();
        return true;
    }
}

TORVANE_MODULE_EXPORT void UnregisterModule(void*);

TORVANE_MODULE_EXPORT void* RegisterModule(IReflectedNamespace* pNamespace, IModuleInterface* pInterface)
{
    // The namespace comes from MODULE_NAME; the interface is kept for logging from natives.
    pInterface->AddRef();
    g_pInterface = pInterface;
    if (!pNamespace || !RegisterAll(pNamespace, pInterface)) {
        pInterface->SetError("sample: registration failed");
        UnregisterModule(nullptr);
        return nullptr;
    }
    pInterface->Log(3, "sample: registered module.sample");
    return pInterface;
}

TORVANE_MODULE_EXPORT void UnregisterModule(void*)
{
    if (g_pCounterClass)
        g_pCounterClass->Release();
    if (g_pScripting)
        g_pScripting->Release();
    if (g_pInterface)
        g_pInterface->Release();
    g_pCounterClass = nullptr;
    g_pScripting = nullptr;
    g_pInterface = nullptr;
}
