// The scripting benchmark shared by the engine bindings. Each engine adds one file that
// registers a CBenchEngine; the driver runs the same measurements for every engine:
//   <Engine>/NativeCall   a script loop calling the native add3(i, 2, 3) (three checked integers)
//   <Engine>/ScriptCall   the same loop calling an equivalent script function
//   <Engine>/<extra>      engine-specific comparisons (Lua: a plain lua_pushcfunction function)
//   <Engine>/EmptyEnvironments  memory of 100 empty resource environments
// and prints the ratios of each engine's loops measured in the same run.
#pragma once

#include <Engine/Scripting.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ScriptingBench
{
    using namespace Torvane3D;

    // Calls per iteration of a loop benchmark.
    constexpr int64_t CALLS_PER_ITERATION = 1000;

    class CBenchEngine
    {
    public:
        virtual ~CBenchEngine() = default;
        // Makes the engine's environment with loop functions taking a call count:
        // nativeLoop(n) calls add3(i, 2, 3) n times, scriptLoop(n) a script add3 the same way.
        virtual bool Prepare() = 0;
        virtual bool RunLoop(const char* szLoop, int64_t iCalls) = 0;
        // Further loops of this engine to measure and to compare with nativeLoop.
        virtual std::vector<std::string> ExtraLoops() { return {}; }
        // A new empty resource environment (null on failure); released with Destroy.
        virtual CScriptEnvironment* CreateEnvironment(const char* szName) = 0;
        virtual void CollectGarbage() = 0;
    };

    using EngineFactory = std::function<std::unique_ptr<CBenchEngine>(CScripting*)>;

    struct CEngineEntry
    {
        std::string m_strName;
        EngineFactory m_Factory;
    };

    inline std::vector<CEngineEntry>& Engines()
    {
        static std::vector<CEngineEntry> s_Engines;
        return s_Engines;
    }

    // Engine files register themselves with a static instance of this.
    struct CRegisterEngine
    {
        CRegisterEngine(const char* szName, EngineFactory factory) { Engines().push_back({szName, std::move(factory)}); }
    };

    // The native every engine calls: three checked integers, their sum returned.
    inline bool Add3(CNativeState* pState, int, void*)
    {
        int32_t a, b, c;
        if (!pState->CheckNumber(0, a) || !pState->CheckNumber(1, b) || !pState->CheckNumber(2, c))
            return false;
        pState->m_RVal.AddNumber(int32_t(a + b + c));
        return true;
    }
}
