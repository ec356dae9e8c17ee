// The behaviour all engines share (tests/common/ScriptCases.h), in Squirrel.
#include "SqTesting.h"

using namespace SqTesting;

namespace
{
    // Each instance of this fixture runs one shared case, given as the test parameter.
    class SqBehaviour : public SqFixture, public ::testing::WithParamInterface<ScriptCases::CCase>
    {
    };

    TEST_P(SqBehaviour, MatchesTheSharedExpectation)
    {
        const ScriptCases::CCase& c = GetParam();
        // The Squirrel script is looked up by the case's name, and a case without a script fails
        // at once.
        auto it = ScriptCases::g_SquirrelScripts.find(c.m_szName);
        ASSERT_NE(it, ScriptCases::g_SquirrelScripts.end()) << "no Squirrel script for the case";
        bool bRan = Run(it->second);
        EXPECT_EQ(bRan, c.m_bRuns) << m_Log.All();
        if (c.m_szRecorded) {
            // A Squirrel-specific recorded value, when there is one, takes the place of the shared
            // expectation.
            auto own = ScriptCases::g_SquirrelRecorded.find(c.m_szName);
            EXPECT_EQ(Recorded(), own != ScriptCases::g_SquirrelRecorded.end() ? own->second : c.m_szRecorded);
        }
        if (c.m_szError) {
            // An expected error must come with the "sqvm: " prefix and a stack dump, both in the
            // error log.
            EXPECT_TRUE(m_Log.Contains("sqvm: ", LOG_ERROR)) << m_Log.All();
            EXPECT_TRUE(m_Log.Contains("Stack Dump:", LOG_ERROR)) << m_Log.All();
            EXPECT_TRUE(m_Log.Contains(c.m_szError, LOG_ERROR)) << m_Log.All();
        } else {
            EXPECT_FALSE(m_Log.Contains("sqvm")) << m_Log.All();
        }
    }

    // Test names may hold only letters, digits and underscores, so every other character of the
    // case name becomes '_'.
    std::string CaseName(const ::testing::TestParamInfo<ScriptCases::CCase>& info)
    {
        std::string strName;
        for (const char* p = info.param.m_szName; *p; ++p)
            strName += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return strName;
    }

    INSTANTIATE_TEST_SUITE_P(Shared, SqBehaviour, ::testing::ValuesIn(ScriptCases::g_rgCases), CaseName);
}
