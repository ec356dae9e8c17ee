// JavaScript figures: a script calling a registered native with three checked number
// arguments, next to a script calling an equivalent script function and a plain SpiderMonkey
// native (JSNative) with the same checks, in the same run; and the resident memory that 100
// empty resource environments add. The plain native is the engine's own cost of a call into
// C++, which no binding can go below.
// Prints medians of several runs; the last lines are the summary.
#include <JSScripting/JSScripting.h>

#include <Engine/Context.h>

#include <jsapi.h>
#include <js/Realm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Torvane3D;

namespace
{
    constexpr int CALLS_PER_RUN = 2000000;
    constexpr int RUNS = 5;
    constexpr int ENVIRONMENTS = 100;

    // The same work as a plain JSNative, with the same checks.
    bool PlainMultiplyAdd(JSContext* pContext, unsigned argc, JS::Value* vp)
    {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        for (unsigned i = 0; i < 3; ++i) {
            if (i >= args.length() || !args[i].isNumber()) {
                JS_ReportErrorASCII(pContext, "Expected number for argument %u", i + 1);
                return false;
            }
        }
        float a = float(args[0].toNumber()), b = float(args[1].toNumber()), c = float(args[2].toNumber());
        args.rval().setNumber(double(a * b + c));
        return true;
    }

    bool FunctionMultiplyAdd(CNativeState* pState, int, void*)
    {
        float a, b, c;
        if (!pState->CheckNumber(0, a) || !pState->CheckNumber(1, b) || !pState->CheckNumber(2, c))
            return false;
        pState->m_RVal.AddNumber(a * b + c);
        return true;
    }

    // The script twin: the same three checks and the same arithmetic.
    const char* const SCRIPT_FUNCTION = R"js(
function multiplyAddScript(a, b, c) {
    if (typeof a !== 'number') throw new TypeError('Expected number for argument 1');
    if (typeof b !== 'number') throw new TypeError('Expected number for argument 2');
    if (typeof c !== 'number') throw new TypeError('Expected number for argument 3');
    return Math.fround(Math.fround(a * b) + c);
}
)js";

    double NanosecondsPerCall(CJSScriptEnvironment* pEnvironment, const char* szCallee)
    {
        // The loop runs inside a function, as handler code does, so the JIT sees it like real code.
        std::string strLoop = "(function () { let sum = 0; for (let i = 0; i < " + std::to_string(CALLS_PER_RUN) +
            "; ++i) sum += " + szCallee + "(i, 2, 0.5); return sum; })()";
        std::vector<double> runs;
        for (int r = 0; r < RUNS; ++r) {
            auto start = std::chrono::steady_clock::now();
            if (!pEnvironment->DoText(strLoop.data(), strLoop.size(), "bench.js"))
                return -1;
            std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
            runs.push_back(elapsed.count() / CALLS_PER_RUN);
        }
        std::sort(runs.begin(), runs.end());
        return runs[runs.size() / 2];
    }

    long ResidentKiB()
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
}

int main()
{
    CScripting scripting;
    scripting.m_Global.RegisterFunction("multiplyAdd", "fff", FunctionMultiplyAdd);
    {
        CJSScripting vm(&scripting);
        scripting.AddVM(vm.GetKey(), &vm);
        vm.DefineClasses();
        auto* pEnvironment = static_cast<CJSScriptEnvironment*>(vm.CreateEnvironment("bench"));
        if (!pEnvironment || !pEnvironment->DoText(SCRIPT_FUNCTION, strlen(SCRIPT_FUNCTION), "bench.js"))
            return 1;
        {
            JSContext* pContext = vm.GetContext();
            JS::RootedObject global(pContext, pEnvironment->GetGlobal());
            JSAutoRealm realm(pContext, global);
            if (!JS_DefineFunction(pContext, global, "plainMultiplyAdd", PlainMultiplyAdd, 3, 0))
                return 1;
        }
        double dNative = NanosecondsPerCall(pEnvironment, "multiplyAdd");
        double dScript = NanosecondsPerCall(pEnvironment, "multiplyAddScript");
        double dPlain = NanosecondsPerCall(pEnvironment, "plainMultiplyAdd");
        if (dNative < 0 || dScript < 0 || dPlain < 0)
            return 1;

        vm.CollectGarbage();
        long lBefore = ResidentKiB();
        std::vector<CScriptEnvironment*> environments;
        for (int i = 0; i < ENVIRONMENTS; ++i)
            environments.push_back(vm.CreateEnvironment(("empty" + std::to_string(i)).c_str()));
        vm.CollectGarbage();
        long lAfter = ResidentKiB();
        for (CScriptEnvironment* p : environments) {
            if (p)
                p->Destroy();
        }
        pEnvironment->Destroy();

        printf("native call from script: %.1f ns per call (median of %d runs of %d calls)\n", dNative, RUNS, CALLS_PER_RUN);
        printf("script-to-script call: %.1f ns per call\n", dScript);
        printf("plain JSNative call: %.1f ns per call\n", dPlain);
        printf("native call: %.1fx a plain JSNative call\n", dNative / dPlain);
        printf("native call: %.1fx a script-to-script call\n", dNative / dScript);
        printf("%d empty environments: %ld KiB resident, %.1f KiB each\n", ENVIRONMENTS, lAfter - lBefore,
            double(lAfter - lBefore) / ENVIRONMENTS);
    }
    return 0;
}
