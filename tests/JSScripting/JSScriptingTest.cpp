// The engine and its environments: globals, console, errors with their place, promise
// jobs and rejections, the thread prelude, calls from native code and the interrupt.
#include "JSTesting.h"

#include <Scripting/ScriptWatchdog.h>

#include <Engine/DefineHandlers.h>
#include <Engine/Stream.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace JSTesting;

namespace
{
    // Adds nothing of its own; the environment, natives, captured timeouts and log come from
    // JSTest.
    class JSScriptingTest : public JSTest
    {
    };

    TEST_F(JSScriptingTest, GlobalsOfAnEnvironment)
    {
        EXPECT_EQ(EvalString("String(global === this)"), "true");
        EXPECT_EQ(EvalString("typeof collectGarbage + typeof console.log + typeof Reflect.parse"),
            "functionfunctionfunction");
        // Declared arities: assert takes two, log and error one.
        EXPECT_EQ(EvalString("[console.assert.length, console.log.length, console.error.length].join()"), "2,1,1");
        EXPECT_EQ(EvalString("typeof collectAllGarbage + typeof reflection.clone + typeof Vec3"),
            "functionfunctionfunction");
        // tools and t are the same object; echo declares one parameter and multiplyAdd three.
        EXPECT_EQ(EvalString("String(tools === t) + tools.echo.length + multiplyAdd.length + t.echo('x')"), "true13x");
        EXPECT_EQ(EvalString("String(platform.name)"), "Linux");
    }

    TEST_F(JSScriptingTest, ConstantsAreReadOnlyNumbers)
    {
        CDefineHandlers defines;
        // The unsigned value stays positive in scripts: 0xFFFFFFF0 reads as 4294967280, not -16.
        defines.Define("SIGNED_ONE", int32_t(-5));
        defines.Define("UNSIGNED_ONE", uint32_t(0xFFFFFFF0u));
        // The define handlers are set before NewEnvironment so the new environment gets the
        // constants. The pointer is cleared at the end because defines is a local that goes out of
        // scope.
        m_pScripting->m_pDefineHandlers = &defines;
        CJSScriptEnvironment* pOther = NewEnvironment("constants");
        ASSERT_NE(pOther, nullptr);
        auto pResult = MakeStrong<CArgumentArray>();
        // Assigning to a constant throws, and the catch records that as ',ro'.
        std::string strCode = "var r = SIGNED_ONE + ',' + UNSIGNED_ONE; try { SIGNED_ONE = 1; } catch (e) { r += ',ro'; } r";
        ASSERT_TRUE(pOther->DoText(strCode.data(), strCode.size(), "c.js", pResult));
        EXPECT_STREQ(pResult->Get(0)->ToString(), "-5,4294967280,ro");
        pOther->Destroy();
        m_pScripting->m_pDefineHandlers = nullptr;
    }

    TEST_F(JSScriptingTest, NativesSeeTheCallingResource)
    {
        ASSERT_TRUE(Run("receive(1);"));
        // The native call sees the resource of the environment that made it.
        EXPECT_EQ(m_pReceivedResource, FakeResource());
    }

    TEST_F(JSScriptingTest, ConsoleLogsTheFirstArgumentAtItsLevel)
    {
        // Only the first argument is logged, at the level of the method. A failing assert logs its
        // message as an error, and a passing one logs nothing. 'x\\ny' in the C++ text is the
        // script escape for a newline, and the expected log text holds a backslash and n instead.
        ASSERT_TRUE(Run("console.log('a', 'b'); console.info(12); console.warn('w'); console.error('e');"
                        "console.assert(true, 'fine'); console.assert(0, 'broken'); console.log('x\\ny');"));
        EXPECT_TRUE(m_Log.Has(LOG_INFO, "a"));
        EXPECT_FALSE(m_Log.Has(LOG_INFO, "b"));
        EXPECT_TRUE(m_Log.Has(LOG_INFO, "12"));
        EXPECT_TRUE(m_Log.Has(LOG_WARN, "w"));
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "e"));
        EXPECT_FALSE(m_Log.Has(LOG_ERROR, "fine"));
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "broken"));
        // Script text is escaped: it cannot break a log line.
        EXPECT_TRUE(m_Log.Has(LOG_INFO, "x\\ny"));
    }

    TEST_F(JSScriptingTest, UncaughtErrorsAreReportedWithFileLineAndColumn)
    {
        EXPECT_FALSE(Run("var a = 1;\n  throw new Error('broken here');", "main.js"));
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "Error: broken here"));
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "File: main.js Line: 2 Column: 9"));
        EXPECT_FALSE(Run("var = ;", "syntax.js"));
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "SyntaxError"));
        // A syntax error is reported with its file and line as well.
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "File: syntax.js Line: 1"));
    }

    TEST_F(JSScriptingTest, NativeErrorsAreCatchableAndReachTheReportWhenUncaught)
    {
        // A native failure arrives in script as an Error carrying the native's message.
        EXPECT_EQ(EvalString("try { fail(); } catch (e) { String(e instanceof Error) + ':' + e.message }"),
            "true:native refused 7");
        EXPECT_EQ(EvalString("try { multiplyAdd(1, 'x', 2) } catch (e) { e.message }"), "Expected number for argument 2");
        EXPECT_FALSE(Run("\nfail();", "calls.js"));
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "native refused 7"));
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "File: calls.js Line: 2"));
    }

    TEST_F(JSScriptingTest, AnErrorNeverLeavesTheContextInAnErrorState)
    {
        // After an uncaught throw, from script or from native code, the next evaluation still
        // works.
        EXPECT_FALSE(Run("throw 1;"));
        EXPECT_FALSE(Run("fail();"));
        EXPECT_EQ(EvalNumber("1 + 1"), 2);
        ASSERT_TRUE(Run("function bad() { throw new Error('from a call'); } function good() { return 5; }"));
        // call runs a script function from native code; a throw inside it fails the run, and the
        // following call still succeeds.
        EXPECT_FALSE(Run("call(bad)"));
        EXPECT_EQ(EvalNumber("call(good)"), 5);
    }

    TEST_F(JSScriptingTest, StrictModeEverywhere)
    {
        EXPECT_EQ(EvalString("try { undeclared = 1; 'sloppy' } catch (e) { e.name }"), "ReferenceError");
        // A plain function call gets undefined as this.
        EXPECT_EQ(EvalString("(function () { return typeof this; })()"), "undefined");
    }

    TEST_F(JSScriptingTest, DoFileReadsTheStreamAsText)
    {
        // A leading byte order mark in the stream must not stop the script from running.
        std::string strCode = "\xEF\xBB\xBFvar fromFile = 'ok';";
        auto pStream = MakeStrong<CMemoryStream>(strCode.data(), strCode.size());
        ASSERT_TRUE(m_pEnvironment->DoFile(pStream, "file.js"));
        EXPECT_EQ(EvalString("fromFile"), "ok");
        std::string strBad = "throw new Error('in file');";
        auto pBad = MakeStrong<CMemoryStream>(strBad.data(), strBad.size());
        EXPECT_FALSE(m_pEnvironment->DoFile(pBad, "bad.js"));
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "File: bad.js Line: 1"));
    }

    TEST_F(JSScriptingTest, EnvironmentsAreSeparateGlobals)
    {
        ASSERT_TRUE(Run("var mine = 1;"));
        CJSScriptEnvironment* pOther = NewEnvironment("other");
        ASSERT_NE(pOther, nullptr);
        auto pResult = MakeStrong<CArgumentArray>();
        std::string strCode = "typeof mine";
        // Globals of one environment are not visible from another.
        ASSERT_TRUE(pOther->DoText(strCode.data(), strCode.size(), "o.js", pResult));
        EXPECT_STREQ(pResult->Get(0)->ToString(), "undefined");
        pOther->Destroy();
    }

    TEST_F(JSScriptingTest, ADestroyedEnvironmentLetsGoOfEverythingItsScriptsHeld)
    {
        CJSScriptEnvironment* pOther = NewEnvironment("stopping");
        ASSERT_NE(pOther, nullptr);
        std::string strCode = "var held = makeThing(); var handler = function () { return held; };";
        // handler closes over held, so the native object stays alive as long as the environment
        // does.
        ASSERT_TRUE(pOther->DoText(strCode.data(), strCode.size(), "s.js", nullptr));
        EXPECT_EQ(CThing::s_iLive, 1);
        pOther->Destroy();
        m_pVM->CollectGarbage();
        // After Destroy and two collections, nothing the scripts held keeps the native object
        // alive.
        m_pVM->CollectGarbage();
        EXPECT_EQ(CThing::s_iLive, 0);
        // The other environment is untouched.
        EXPECT_EQ(EvalNumber("40 + 2"), 42);
    }

    TEST_F(JSScriptingTest, PromiseJobsRunAfterTheCurrentScript)
    {
        EXPECT_EQ(EvalString("var order = []; Promise.resolve().then(() => order.push('job')); order.push('script');"
                             "order.join()"),
            "script");
        EXPECT_EQ(EvalString("order.join()"), "script,job");
        // Also after a call from native code.
        ASSERT_TRUE(Run("var later = []; function schedule() { Promise.resolve().then(() => later.push('job')); later.push('call'); }"));
        Value pFunction = Eval("schedule");
        auto pReturn = MakeStrong<CReturnValue>();
        // Jobs queued during a native call run once that call returns.
        ASSERT_TRUE(pFunction->ToFunction()->Call(MakeStrong<CArgumentArray>(), pReturn));
        EXPECT_EQ(EvalString("later.join()"), "call,job");
    }

    TEST_F(JSScriptingTest, UnhandledRejectionsAreReportedOnceAndHandledOnesNever)
    {
        ASSERT_TRUE(Run("Promise.reject(new Error('nobody listens'));"));
        // A rejection without a handler is logged once.
        EXPECT_EQ(m_Log.Count(LOG_ERROR, "nobody listens"), 1);
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "Unhandled promise rejection"));
        // A handler attached anywhere in the same script, even in a later statement, counts as
        // handled in time.
        ASSERT_TRUE(Run("Promise.reject(new Error('caught at once')).catch(() => {});"
                        "var p = Promise.reject(new Error('caught later')); p.catch(() => {});"
                        "(async function () { throw new Error('async caught'); })().catch(() => {});"));
        EXPECT_FALSE(m_Log.Has(LOG_ERROR, "caught"));
        // This rejection happens in a job after await, and it is still reported exactly once.
        ASSERT_TRUE(Run("(async function () { await null; throw new Error('async thrown'); })();"));
        EXPECT_EQ(m_Log.Count(LOG_ERROR, "async thrown"), 1);
        // A later run does not report the earlier rejection again.
        EXPECT_TRUE(Run("1"));
        EXPECT_EQ(m_Log.Count(LOG_ERROR, "nobody listens"), 1);
    }

    TEST_F(JSScriptingTest, ThreadPreludeStepsGeneratorsThroughSetTimeout)
    {
        ASSERT_TRUE(Run("var steps = [];"
                        "thread.create(function* () { steps.push(1); yield* thread.wait(250); steps.push(2);"
                        "  yield 10; steps.push(3); });"));
        // thread.create runs the generator up to its first yield at once. The captured setTimeout
        // call holds the delay and one extra argument.
        EXPECT_EQ(EvalString("steps.join()"), "1");
        ASSERT_EQ(m_Timeouts.size(), 1u);
        double dDelay = 0;
        m_Timeouts[0].m_pDelay->ToNumber(dDelay);
        EXPECT_EQ(dDelay, 250);
        ASSERT_EQ(m_Timeouts[0].m_Arguments.size(), 1u);
        // The timer fires: the step function gets the generator back.
        auto Fire = [this](size_t i) {
            auto pArguments = MakeStrong<CArgumentArray>();
            for (const Value& v : m_Timeouts[i].m_Arguments)
                pArguments->Add(v);
            auto pReturn = MakeStrong<CReturnValue>();
            return m_Timeouts[i].m_pFunction->Call(pArguments, pReturn);
        };
        // After the wait, the generator's next yield of 10 schedules a second timer with delay 10.
        ASSERT_TRUE(Fire(0));
        EXPECT_EQ(EvalString("steps.join()"), "1,2");
        ASSERT_EQ(m_Timeouts.size(), 2u);
        m_Timeouts[1].m_pDelay->ToNumber(dDelay);
        EXPECT_EQ(dDelay, 10);
        ASSERT_TRUE(Fire(1));
        EXPECT_EQ(EvalString("steps.join()"), "1,2,3");
        // The generator finished after step 3, so no further timer was scheduled.
        EXPECT_EQ(m_Timeouts.size(), 2u);
        // Yielding the array itself hands setTimeout an array: the argument error.
        EXPECT_FALSE(Run("thread.create(function* () { yield thread.wait(5); });"));
        // The delay is setTimeout's second argument, which the error points to.
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "Expected integer for argument 2"));
    }

    TEST_F(JSScriptingTest, FunctionsCalledFromNativeCodeGetArgumentsAndReturnValues)
    {
        ASSERT_TRUE(Run("function join(a, b, c) { return [a, b, String(c), String(this)].join('|'); }"));
        // Parameters with no argument are undefined, and this is null for a function called from
        // native code.
        EXPECT_EQ(EvalString("call(join, 'x', 2)"), "x|2|undefined|null");
        Value pFunction = Eval("join");
        ASSERT_TRUE(pFunction && pFunction->IsFunction());
        // Script functions are reported as the engine's function class.
        EXPECT_EQ(pFunction->ToFunction()->GetReflectedClass(), m_pScripting->m_pFunctionClass);
        m_pEnvironment->Destroy();
        auto pReturn = MakeStrong<CReturnValue>();
        // A function from a destroyed environment can no longer be called.
        EXPECT_FALSE(pFunction->ToFunction()->Call(MakeStrong<CArgumentArray>(), pReturn));
        // Cleared because the environment was destroyed above.
        m_pEnvironment = nullptr;
    }

    TEST_F(JSScriptingTest, InterruptStopsARunawayScriptAndTheEngineCarriesOn)
    {
        std::atomic<bool> bDone{false};
        // Interrupts are requested from a second thread every 20 ms until the script has returned.
        std::thread watchdog([this, &bDone] {
            // Asks until the script has stopped: a request before the script started is dropped.
            while (!bDone.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                m_pVM->RequestInterrupt();
            }
        });
        // The script's own catch does not stop the interrupt, and the run fails anyway.
        bool bResult = Run("try { while (true) {} } catch (e) { }", "loop.js");
        bDone.store(true);
        watchdog.join();
        EXPECT_FALSE(bResult);
        // The report names the resource and the file name that was run.
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "in resource 'test', function 'loop.js'"));
        EXPECT_EQ(EvalNumber("6 * 7"), 42);
        ASSERT_TRUE(Run("function spin() { for (;;) {} } function ok() { return 1; }"));
        // Reset before the second requester starts, or that thread would exit at once.
        bDone.store(false);
        std::thread again([this, &bDone] {
            while (!bDone.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                m_pVM->RequestInterrupt();
            }
        });
        // A function called from native code stops the same way, and the caller sees an error.
        Value pSpin = Eval("spin");
        auto pReturn = MakeStrong<CReturnValue>();
        bResult = pSpin->ToFunction()->Call(MakeStrong<CArgumentArray>(), pReturn);
        bDone.store(true);
        again.join();
        EXPECT_FALSE(bResult);
        // The failure text names the function that was stopped.
        EXPECT_NE(std::string(GetLastError()).find("function 'spin'"), std::string::npos);
        // The engine accepts calls again after the interrupt.
        EXPECT_EQ(EvalNumber("call(ok)"), 1);
    }
}

namespace
{
    class JSEngineLifetimeTest : public JSTest
    {
    };

    TEST_F(JSEngineLifetimeTest, WhatScriptsLeftBehindOutlivesTheEngineSafely)
    {
        // Two Things: t is also held on the native side by m_pKept, and parked is held only by its
        // wrapper.
        ASSERT_TRUE(Run("var fn = function () { return 1; }; var obj = {a: 1}; var t = makeThing(); keep(t);"
                        "var parked = makeThing();"));
        Value pFunction = Eval("fn");
        Value pObject = Eval("obj");
        ASSERT_TRUE(pFunction && pObject);
        EXPECT_EQ(CThing::s_iLive, 2);
        // Shuts the engine down while values from it are still held here.
        m_pVM.reset();
        // The parked object went with its wrapper; the one a native holds lives on.
        EXPECT_EQ(CThing::s_iLive, 1);
        auto pReturn = MakeStrong<CReturnValue>();
        EXPECT_FALSE(pFunction->ToFunction()->Call(MakeStrong<CArgumentArray>(), pReturn));
        // Calling a function after shutdown fails with this exact text.
        EXPECT_STREQ(GetLastError(), "The JavaScript engine has shut down");
        Value pCopy = Value::Adopt(pObject->Clone());
        // Cloning a value from the shut-down engine yields undefined.
        EXPECT_EQ(pCopy->GetType(), ARGUMENT_UNDEFINED);
        EXPECT_FALSE(m_pEnvironment->DoText("1", 1, "late.js"));
        // Dropping the native side's hold frees the last Thing.
        m_pKept = nullptr;
        EXPECT_EQ(CThing::s_iLive, 0);
        // The environment and values are released after the engine, and the checks above show they
        // are still usable until then.
        m_pEnvironment->Destroy();
        m_pEnvironment = nullptr;
        pFunction = nullptr;
        pObject = nullptr;
    }
}

namespace
{
    class JSWatchdogTest : public JSTest
    {
    protected:
        // The watchdog timeout is shared static state, so it is shortened to 100 for these tests
        // and restored to the default when the fixture ends.
        JSWatchdogTest() { CScriptWatchdog::SetTimeout(100); }
        ~JSWatchdogTest() override { CScriptWatchdog::SetTimeout(CScriptWatchdog::DEFAULT_TIMEOUT_MS); }
    };

    TEST_F(JSWatchdogTest, TheWatchdogStopsAnEndlessLoopAndTheEngineGoesOn)
    {
        // The watchdog alone stops this loop; the test requests no interrupt.
        EXPECT_FALSE(Run("while (true) {}", "spin.js"));
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "Script timed out after"));
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "in resource 'test', function 'spin.js'"));
        EXPECT_EQ(EvalNumber("6 * 7"), 42);
    }
}
