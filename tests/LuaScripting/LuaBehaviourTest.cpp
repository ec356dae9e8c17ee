// The behaviour all engines share (tests/common/ScriptCases.h), in Lua.
#include "LuaTesting.h"

#include <map>

using namespace LuaTesting;

namespace
{
    // Lua text for each shared case, keyed by the case name; the refusing and error cases record
    // nothing and rely on the expected failure. A case name with no entry fails the test.
    const std::map<std::string, std::string> g_Scripts = {
        {"record nil", "record(nil)"},
        {"record boolean", "record(true)"},
        {"record small integer", "record(-1)"},
        {"record lowest 32-bit integer", "record(-2147483648)"},
        {"record 2147483647 as 64-bit", "record(2147483647)"},
        {"record large integer", "record(1 << 40)"},
        {"record fraction", "record(1.5)"},
        {"record string with zero byte", "record('a\\0b')"},
        {"record array", "record({10, 20})"},
        {"record map", "record({a = 1})"},
        {"record empty table", "record({})"},
        {"record nested", "record({list = {1, {x = 'y'}}})"},
        {"record function", "record(function() end)"},
        {"record Vec3 instance", "record(Vec3(1, 2, 3))"},
        {"record object", "record(Probe(1))"},
        {"record subclass object", "record(SubProbe(1))"},
        {"give integer", "local v = give('int') record(v == -5 and math.type(v) == 'integer')"},
        {"give 64-bit integer", "local v = give('long') record(v == 1 << 40 and math.type(v) == 'integer')"},
        {"give float", "local v = give('float') record(v == 1.5 and math.type(v) == 'float')"},
        {"give string with zero byte", "local v = give('string') record(#v == 3 and v == 'a\\0b')"},
        {"give bytes", "record(give('bytes') == 'xyz')"},
        {"give Vec3", "local v = give('vec3') record(v:is_a(Vec3) and v.x == 1 and v.y == 2 and v.z == 3)"},
        {"give Vec2", "local v = give('vec2') record(v:is_a(Vec2) and v.x == 4 and v.y == 5)"},
        {"give array", "local v = give('array') record(#v == 2 and v[1] == 1 and v[2] == 'x')"},
        {"give map", "local v = give('map') record(v.k == 7)"},
        {"give nothing", "record(select('#', give('nothing')) == 0 and give('null') == nil)"},
        {"round trip through a native", "record(callBack(function(a, b) return a * b end, 6, 7))"},
        {"construct and read property", "record(Probe(7).value)"},
        {"write property", "local p = Probe(1) p.value = 9 record(p.value)"},
        {"call method", "record(Probe(7):twice())"},
        {"inherited method", "record(SubProbe(5):twice())"},
        {"is_a through parents",
            "local s = SubProbe() record(s:is_a(SubProbe) and s:is_a(Probe) and not Probe():is_a(SubProbe))"},
        {"toString", "record(tostring(Probe(5)))"},
        {"read-only property refuses", "Probe().name = 'x'"},
        {"unknown property refuses", "Probe().nothing = 1"},
        {"namespace property", "record(gta.version)"},
        {"namespace alias", "record(game == gta)"},
        {"namespace read-only property refuses", "gta.version = 4"},
        {"namespace unknown name refuses", "gta.foo = 1"},
        {"native argument error", "add3(1, 2, 'x')"},
        {"native error caught by the script",
            "local ok, e = pcall(add3, 1) record(not ok and e:find('Expected integer for argument 2') and 'caught')"},
        {"script error", "error('boom')"},
    };

    // Each instance of this fixture gets one ScriptCases::CCase as its parameter.
    class LuaBehaviour : public LuaFixture, public ::testing::WithParamInterface<ScriptCases::CCase>
    {
    };

    TEST_P(LuaBehaviour, MatchesTheSharedExpectation)
    {
        const ScriptCases::CCase& c = GetParam();
        // Looked up by m_szName; a case with no Lua entry fails here instead of passing silently.
        auto it = g_Scripts.find(c.m_szName);
        ASSERT_NE(it, g_Scripts.end()) << "no Lua script for the case";
        bool bRan = Run(it->second);
        // Whether the script ran must match m_bRuns; the full log is printed on a mismatch.
        EXPECT_EQ(bRan, c.m_bRuns) << m_Log.All();
        // The recorded output is compared only when the case specifies one.
        if (c.m_szRecorded) {
            EXPECT_EQ(Recorded(), c.m_szRecorded);
        }
        // An expected error must appear in error-level lines, both as the generic prefix and as
        // the case's own text; otherwise the log must not contain "SCRIPT ERROR".
        if (c.m_szError) {
            EXPECT_TRUE(m_Log.Contains(std::string("SCRIPT ERROR: "), LOG_ERROR)) << m_Log.All();
            EXPECT_TRUE(m_Log.Contains(c.m_szError, LOG_ERROR)) << m_Log.All();
        } else {
            EXPECT_FALSE(m_Log.Contains("SCRIPT ERROR")) << m_Log.All();
        }
    }

    std::string CaseName(const ::testing::TestParamInfo<ScriptCases::CCase>& info)
    {
        std::string strName;
        // gtest parameter names may hold only letters, digits and underscores, so every other
        // character becomes '_': "record Vec3 instance" becomes "record_Vec3_instance". The
        // unsigned char cast keeps isalnum defined for bytes above 127.
        for (const char* p = info.param.m_szName; *p; ++p)
            strName += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return strName;
    }

    // One test per entry of ScriptCases::g_rgCases, each named by CaseName.
    INSTANTIATE_TEST_SUITE_P(Shared, LuaBehaviour, ::testing::ValuesIn(ScriptCases::g_rgCases), CaseName);
}
