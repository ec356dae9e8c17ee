// A resource's environment: the sandbox's exact contents, resource globals, load, print,
// constants, the thread prelude and error reports.
#include "LuaTesting.h"

using namespace LuaTesting;

namespace
{
    // The sorted keys of a table, joined with commas.
    const char* const s_szKeysOf = R"(
        local function keys(t)
            local list = {}
            for k in pairs(t) do list[#list + 1] = tostring(k) end
            table.sort(list)
            return table.concat(list, ',')
        end
    )";

    struct LibraryCase
    {
        const char* m_szLibrary;
        const char* m_szKeys;
    };

    class LuaSandbox : public LuaFixture, public ::testing::WithParamInterface<LibraryCase>
    {
    };

    TEST_P(LuaSandbox, LibraryHoldsExactlyTheAllowedEntries)
    {
        // Prepends the keys helper to a one-line chunk. For the "os" case the chunk ends in
        // record(keys(os)), and Recorded() then holds the sorted, comma-joined names.
        ASSERT_TRUE(Run(std::string(s_szKeysOf) + "record(keys(" + GetParam().m_szLibrary + "))")) << m_Log.All();
        // An exact string match fails on a missing entry and on an extra one alike. Each expected
        // list must stay in table.sort order, which compares bytes, so "charpattern" comes before
        // "codepoint".
        EXPECT_EQ(Recorded(), std::string("2:") + GetParam().m_szKeys);
    }

    // The name generator uses the library name as the test suffix, so each case's m_szLibrary must
    // be unique and usable in a test name.
    INSTANTIATE_TEST_SUITE_P(Libraries, LuaSandbox,
        ::testing::Values(LibraryCase{"io", "close,flush,output,stderr,stdout,type,write"},
            LibraryCase{"os", "clock,date,difftime,setlocale,time"},
            LibraryCase{"debug", "gethook,getinfo,getlocal,getmetatable,getuservalue,traceback,upvalueid"},
            LibraryCase{"coroutine", "create,isyieldable,resume,running,status,wrap,yield"},
            LibraryCase{"table", "concat,insert,move,pack,remove,sort,unpack"},
            LibraryCase{"utf8", "char,charpattern,codepoint,codes,len,offset"},
            LibraryCase{"string", "byte,char,dump,find,format,gmatch,gsub,len,lower,match,pack,packsize,rep,reverse,"
                                  "sub,unpack,upper"}),
        [](const ::testing::TestParamInfo<LibraryCase>& info) { return std::string(info.param.m_szLibrary); });

    // Checks what the exact-key suite does not cover: base functions that must be absent, base
    // functions that must be present, and io.output, which raises on a file name but accepts
    // io.stdout and returns it.
    TEST_F(LuaFixture, SandboxLeavesOutFileAccessAndProcessControl)
    {
        EXPECT_TRUE(Run(R"(
            assert(io.open == nil and io.input == nil and io.read == nil and io.stdin == nil and io.lines == nil)
            assert(io.popen == nil and os.execute == nil and os.exit == nil and os.remove == nil and os.getenv == nil)
            assert(debug.getregistry == nil and debug.getupvalue == nil and debug.setupvalue == nil)
            assert(debug.upvaluejoin == nil and debug.setmetatable == nil and debug.setuservalue == nil)
            assert(debug.sethook == nil and debug.setlocal == nil and debug.debug == nil)
            assert(dofile == nil and loadfile == nil and require == nil and package == nil)
            for _, name in ipairs({'assert', 'collectgarbage', 'error', 'getmetatable', 'ipairs', 'next', 'pairs',
                    'pcall', 'rawequal', 'rawlen', 'rawget', 'rawset', 'select', 'setmetatable', 'tonumber',
                    'tostring', 'xpcall', 'type', 'load', 'print'}) do
                assert(type(_G[name]) == 'function', name)
            end
            assert(_G == _ENV and _VERSION == 'Lua 5.3' and math.pi and math.maxinteger and thread.create)
            local ok, e = pcall(io.output, 'somefile.txt')
            assert(not ok and e:find('file names are not allowed'))
            assert(io.output(io.stdout) == io.stdout)
        )")) << m_Log.All();
    }

    TEST_F(LuaFixture, TopLevelGlobalsBelongToTheirResource)
    {
        // A second environment in the same VM, used to show that nothing set in the default
        // environment reaches it.
        EnvironmentPtr pOther = NewEnvironment("other");
        ASSERT_TRUE(Run("x = 1 record(_G.x == 1 and rawget(_ENV, 'x') == 1)")) << m_Log.All();
        EXPECT_EQ(Recorded(), "1:true");
        ASSERT_TRUE(Run(pOther.get(), "record(x == nil)")) << m_Log.All();
        EXPECT_EQ(Recorded(), "1:true");
        // A library table is each resource's own copy.
        ASSERT_TRUE(Run("string.upper = nil"));
        // If the library tables were shared, string.upper would be nil in "other" and this call
        // would fail instead of recording "A".
        ASSERT_TRUE(Run(pOther.get(), "record(string.upper('a'))")) << m_Log.All();
        EXPECT_EQ(Recorded(), "2:A");
    }

    TEST_F(LuaFixture, LoadTakesTextChunksInTheCallersEnvironment)
    {
        EnvironmentPtr pOther = NewEnvironment("other");
        // Covers text sources, reading the caller's global y, a refused dumped function, a reader
        // function whose pieces are joined into "return 3", a number argument raising instead of
        // returning nil, "(load)" as the position prefix of an unnamed chunk, and an explicit
        // chunk name.
        ASSERT_TRUE(Run(R"(
            y = 5
            assert(load('return 1')() == 1)
            assert(load('return y')() == 5)
            local f, e = load(string.dump(function() return 2 end))
            assert(f == nil and e:find('binary'), e)
            local pieces = {'return ', '3'}
            local i = 0
            assert(load(function() i = i + 1 return pieces[i] end)() == 3)
            local ok, e2 = pcall(load, 5)
            assert(not ok and e2:find('function expected'), e2)
            local g, e3 = load('error("x")')
            local ok2, e4 = pcall(g)
            assert(e4:find('^%(load%)'), e4)
            assert(load('return 1', '=named') ~= nil)
            record(true)
        )")) << m_Log.All();
        EXPECT_EQ(Recorded(), "1:true");
        // y was set only in the default environment, so a chunk loaded from "other" reads nil.
        ASSERT_TRUE(Run(pOther.get(), "record(load('return y')() == nil)")) << m_Log.All();
        EXPECT_EQ(Recorded(), "1:true");
    }

    TEST_F(LuaFixture, DoFileRefusesBinaryChunksAndReportsSyntaxErrors)
    {
        // The explicit length of 6 keeps the embedded zero byte, which a plain C-string
        // constructor would stop at.
        EXPECT_FALSE(Run(std::string("\x1bLua\x53\x00", 6)));
        EXPECT_TRUE(m_Log.Contains("SCRIPT ERROR: ", LOG_ERROR)) << m_Log.All();
        // Clears the log so the next Contains cannot match the message of the first failure.
        m_Log.Clear();
        EXPECT_FALSE(Run("local = 1"));
        EXPECT_TRUE(m_Log.Contains("SCRIPT ERROR: test.lua:1:", LOG_ERROR)) << m_Log.All();
    }

    TEST_F(LuaFixture, PrintJoinsWithTabsAndLogsInformation)
    {
        // print() with no arguments must not fail. nil, true and 1.5 are turned to text and joined
        // with tabs.
        ASSERT_TRUE(Run("print(1, 'a') print() print(nil, true, 1.5)")) << m_Log.All();
        EXPECT_TRUE(m_Log.Contains("1\ta", LOG_INFO)) << m_Log.All();
        EXPECT_TRUE(m_Log.Contains("nil\ttrue\t1.5", LOG_INFO)) << m_Log.All();
        // Printed control characters are escaped; the separators stay tabs.
        ASSERT_TRUE(Run("print('x\\ny', 'z')"));
        // In the C++ source "x\\ny" is a real newline in the Lua string. The log must hold a
        // backslash and n in its place, while the separator stays a real tab.
        EXPECT_TRUE(m_Log.Contains("x\\ny\tz", LOG_INFO)) << m_Log.All();
        // print goes through the global tostring. Replaced by one that returns a table, print
        // raises, and the chunk fails.
        EXPECT_FALSE(Run("tostring = function() return {} end print(1)"));
        EXPECT_TRUE(m_Log.Contains("'tostring' must return a string to 'print'", LOG_ERROR)) << m_Log.All();
    }

    TEST_F(LuaFixture, ErrorsNameFileAndLine)
    {
        EXPECT_FALSE(Run("\n\nerror('boom')"));
        EXPECT_TRUE(m_Log.Contains("SCRIPT ERROR: test.lua:3: boom", LOG_ERROR)) << m_Log.All();
        // A non-string error object has no position; the report uses Lua's placeholder text
        // instead.
        EXPECT_FALSE(Run("error({})"));
        EXPECT_TRUE(m_Log.Contains("SCRIPT ERROR: (error object is a table value)", LOG_ERROR)) << m_Log.All();
        // The native's message with the caller's position.
        EXPECT_FALSE(Run("add3(1, 2, 'x')"));
        EXPECT_TRUE(m_Log.Contains("SCRIPT ERROR: test.lua:1: Expected integer for argument 3", LOG_ERROR)) << m_Log.All();
    }

    TEST_F(LuaFixture, GlobalConstantsAreIntegers)
    {
        // 4000000000 is beyond the 32-bit signed range, so this equality holds only if the
        // constant is pushed without wrapping. math.type checks that TEST_CONSTANT is an integer
        // and not a float.
        ASSERT_TRUE(Run("record(TEST_CONSTANT == -7 and TEST_UNSIGNED == 4000000000 and "
                        "math.type(TEST_CONSTANT) == 'integer')"))
            << m_Log.All();
        EXPECT_EQ(Recorded(), "1:true");
    }

    TEST_F(LuaFixture, NativesSeeTheCallingResource)
    {
        // A static local lets the captureless lambda store what it saw without a capture.
        static void* s_pSeen = nullptr;
        m_Scripting.m_Global.RegisterFunction("whoCalls", "", [](CNativeState* pState, int, void*) {
            s_pSeen = pState->m_pResource;
            return true;
        });
        ASSERT_TRUE(Run("whoCalls()")) << m_Log.All();
        // The native state must name the fake resource that owns the environment running the
        // chunk.
        EXPECT_EQ(s_pSeen, &m_FakeResource);
    }

    // setTimeout as the timer natives provide it: the double keeps the last request.
    class LuaThreadPrelude : public LuaFixture
    {
    protected:
        LuaThreadPrelude()
        {
            // The fixture passes itself as user data, so the static SetTimeout can reach
            // m_pPending and m_uiDelay.
            m_Scripting.m_Global.RegisterFunction("setTimeout", "ci*", SetTimeout, this);
        }
        // Keeps only the callback and its delay. A second request before Fire replaces the pending
        // one, and a failed check returns false without touching m_pPending.
        static bool SetTimeout(CNativeState* pState, int, void* pUser)
        {
            auto* pSelf = static_cast<LuaThreadPrelude*>(pUser);
            CFunction* pFunction = pState->CheckFunction(0);
            if (!pFunction || !pState->CheckNumber(1, pSelf->m_uiDelay))
                return false;
            pSelf->m_pPending = pFunction;
            return true;
        }
        // Fires the pending timer as the timer pass would.
        bool Fire()
        {
            // Moving the callback out empties m_pPending before the call. A wait inside the
            // callback can then arm a new timer, and Fire with nothing pending returns false.
            Strong<CFunction> pFunction = std::move(m_pPending);
            if (!pFunction)
                return false;
            // The callback gets an empty argument list, and a null return target because no result
            // is wanted.
            auto pArguments = MakeStrong<CArgumentArray>();
            return pFunction->Call(pArguments, nullptr);
        }

        Strong<CFunction> m_pPending;
        uint32_t m_uiDelay = 0;
    };

    TEST_F(LuaThreadPrelude, WaitResumesThroughSetTimeout)
    {
        // The thread body runs inside Run up to its first wait, so record(1) happens before Run
        // returns.
        ASSERT_TRUE(Run(R"(
            thread.create(function()
                record(1)
                thread.wait(250)
                record(2)
                thread.wait(40)
                record(3)
            end)
        )")) << m_Log.All();
        EXPECT_EQ(Recorded(), "4:1");
        EXPECT_EQ(m_uiDelay, 250u);
        // Each Fire resumes the thread up to its next wait. The first records 2 and asks for 40
        // ms; the second runs the thread to its end.
        ASSERT_TRUE(Fire()) << m_Log.All();
        EXPECT_EQ(Recorded(), "4:2");
        EXPECT_EQ(m_uiDelay, 40u);
        ASSERT_TRUE(Fire()) << m_Log.All();
        EXPECT_EQ(Recorded(), "4:3");
        // Fire moved the callback out, and the finished thread armed nothing new, so the member
        // stays empty.
        EXPECT_FALSE(m_pPending) << "a finished thread asks for no further timer";
    }

    TEST_F(LuaThreadPrelude, FailingThreadRaisesAtTheCaller)
    {
        // With no wait before the error, it surfaces from Run itself, since the body starts at
        // once.
        EXPECT_FALSE(Run("thread.create(function() error('inside') end)"));
        EXPECT_TRUE(m_Log.Contains("inside", LOG_ERROR)) << m_Log.All();
        ASSERT_TRUE(Run("thread.create(function() thread.wait(1) error('later') end)"));
        // After a wait, the error appears on resumption: Fire returns false and the log carries
        // the message.
        EXPECT_FALSE(Fire());
        EXPECT_TRUE(m_Log.Contains("later", LOG_ERROR)) << m_Log.All();
    }

    TEST_F(LuaFixture, FunctionsOfADestroyedEnvironmentFail)
    {
        EnvironmentPtr pOther = NewEnvironment("other");
        ASSERT_TRUE(Run(pOther.get(), "record(function() return 1 end)"));
        // m_pLast is the value last passed to record(), taken here as a native function handle.
        Strong<CFunction> pFunction = m_Recorder.m_pLast->ToFunction();
        ASSERT_TRUE(pFunction);
        pOther.reset();
        // Leaves pFunction as the only native holder of the Lua function once "other" is gone.
        m_Recorder.m_pLast = nullptr;
        auto pArguments = MakeStrong<CArgumentArray>();
        EXPECT_FALSE(pFunction->Call(pArguments, nullptr));
        // The call fails, and the last error must contain "stopped".
        EXPECT_NE(std::string(GetLastError()).find("stopped"), std::string::npos) << GetLastError();
    }

    TEST_F(LuaFixture, CallbackErrorsAreReportedAndTheResourceGoesOn)
    {
        ASSERT_TRUE(Run("bad = function() error('handler broke') end good = function(a) return a + 1 end "
                        "record(bad)"));
        Strong<CFunction> pBad = m_Recorder.m_pLast->ToFunction();
        ASSERT_TRUE(Run("record(good)"));
        Strong<CFunction> pGood = m_Recorder.m_pLast->ToFunction();
        auto pArguments = MakeStrong<CArgumentArray>();
        pArguments->AddNumber(int32_t(41));
        auto pReturn = MakeStrong<CReturnValue>();
        EXPECT_FALSE(pBad->Call(pArguments, pReturn));
        EXPECT_TRUE(m_Log.Contains("SCRIPT ERROR: test.lua:1: handler broke", LOG_ERROR)) << m_Log.All();
        // The same arguments go to the good function after the failure: 41 + 1 gives 42. A
        // callback error therefore does not stop the environment.
        EXPECT_TRUE(pGood->Call(pArguments, pReturn));
        EXPECT_EQ(ScriptCases::Describe(pReturn->GetReturnArgument()), "4:42");
    }
}

namespace
{
    TEST_F(LuaFixture, ProtectedCallsBehaveAsTheLibrarys)
    {
        // Covers pcall returning every result and xpcall's handler rewriting the message.
        // pcall(error) yields false and nil, so select counts 2. pcall() with no function raises
        // instead of returning, so the chunk fails before the unreachable assert.
        EXPECT_FALSE(Run(R"(
            local ok, a, b = pcall(function(x) return x, 2 end, 1)
            assert(ok and a == 1 and b == 2)
            local ok2, e = xpcall(function() error('e') end, function(m) return 'handled ' .. m end)
            assert(not ok2 and e:find('handled'), e)
            assert(select('#', pcall(error)) == 2)
            local ok3, e3 = pcall()
            assert(false, 'unreachable')
        )"));
        EXPECT_TRUE(m_Log.Contains("bad argument #1 to 'pcall'", LOG_ERROR)) << m_Log.All();
        // Yielding across pcall inside a coroutine.
        ASSERT_TRUE(Run(R"(
            local co = coroutine.wrap(function()
                local ok, v = pcall(function() return coroutine.yield(1) + 1 end)
                return v
            end)
            assert(co() == 1)
            record(co(5))
        )")) << m_Log.All();
        EXPECT_EQ(Recorded(), "4:6");
    }
}
