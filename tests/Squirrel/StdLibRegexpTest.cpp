// The regexp engine behind the regexp class: results on the patterns where engines differ,
// agreement with the C++ library's ECMAScript engine on random patterns (both are
// leftmost-first backtracking), and bounded work on hostile patterns.
#include "StdLib/SqStdRegexp.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace Torvane3D::Squirrel;

namespace
{
    // "[begin,end]" per capture ("-" for a group that did not take part), or "none".
    std::string Spans(const char* szPattern, const std::string& strText, size_t iStart = 0, bool bFull = false)
    {
        // Compiles with an explicit length, then runs Exec from iStart; with bFull set the match
        // must cover the text from there to its end. captures comes back as begin/end offset
        // pairs, the whole match first, so the result lists the whole match and then each group,
        // every entry followed by "|". For example, "(a)|(b)" on "b" gives "b|-|b|".
        CSqRegexp re;
        std::string strError;
        // A compile failure comes back as "error: " plus the engine's message, so the tests can
        // compare exact messages.
        if (!re.Compile(szPattern, strlen(szPattern), strError))
            return "error: " + strError;
        std::vector<size_t> captures;
        // Any result other than no match or too complex counts as a match and is read from
        // captures.
        switch (re.Exec(strText.data(), strText.size(), iStart, bFull, captures)) {
        case CSqRegexp::REGEXP_NO_MATCH: return "none";
        case CSqRegexp::REGEXP_TOO_COMPLEX: return "too complex";
        default: break;
        }
        std::string s;
        // The step is two because each group holds a begin and an end offset; the pair at index 0
        // is the whole match.
        for (size_t k = 0; k < captures.size(); k += 2) {
            // UNSET in the begin slot marks a group that took no part; its end is not read then.
            if (captures[k] == CSqRegexp::UNSET)
                s += "-";
            else
                s += strText.substr(captures[k], captures[k + 1] - captures[k]);
            s += "|";
        }
        return s;
    }
}

TEST(StdLibRegexp, ResultsWhereEnginesDiffer)
{
    struct SCase
    {
        const char* szPattern;
        const char* szText;
        const char* szExpected;
    };
    // Each case follows leftmost-first backtracking. "(.*),"" on "a,b,c" lets .* take everything,
    // then backs off to the last comma, giving "a,b,|a,b|". "(a|ab)c" on "abc" fails with "a" at
    // 'b', then takes "ab". "(a|b)*c" keeps the last iteration's capture, "b". "a^b" shows that ^
    // away from the start matches a literal '^'. "\m()" matches from an opening delimiter to the
    // one that balances it.
    const SCase cases[] = {
        {"a.*b", "axxbyyb", "axxbyyb|"},
        {"(.*),", "a,b,c", "a,b,|a,b|"},
        {"(.*),", ",b", ",||"},
        {"a+a", "aaa", "aaa|"},
        {"(\\d+)(\\d)", "1234", "1234|123|4|"},
        {"(a*)(a*)", "aaa", "aaa|aaa||"},
        {"(a|ab)c", "abc", "abc|ab|"},
        {"(a?)a", "a", "a||"},
        {"(a|b)*c", "ababc", "ababc|b|"},
        {"^\\s*(\\S+)\\s*$", "  word  ", "  word  |word|"},
        {"^(\\d+)\\s+(\\d+)$", "12  34", "12  34|12|34|"},
        {"(a)|(b)", "b", "b|-|b|"},
        {"a*?b", "aab", "aab|"},
        {"(a+?)(a*)", "aaa", "aaa|a|aa|"},
        {"(a*)*b", "aab", "aab|aa|"},
        {"(a*)+$", "b", "||"},
        {"", "abc", "|"},
        {"x*$", "abc", "|"},
        {"a^b", "a^b", "a^b|"},
        {"(^a|b)c", "bc", "bc|b|"},
        {"\\m()", "x(a(b)c)y", "(a(b)c)|"},
        {"\\m\"\"", "a\"bc\"d", "\"bc\"|"},
        {"\\bfoo\\b", "afoo foo", "foo|"},
        {"[\\t-\\r]+", "a\t\n\rb", "\t\n\r|"},
    };
    // The streamed pattern and text name the failing case in the test output.
    for (const SCase& c : cases)
        EXPECT_EQ(Spans(c.szPattern, c.szText), c.szExpected) << c.szPattern << " on " << c.szText;
    // Zero bytes are data.
    EXPECT_EQ(Spans("a.c", std::string("xa\0c", 4)), std::string("a\0c|", 4));
    // The text is searched past its zero byte, so the search is bounded by the given length and
    // not by a terminator.
    EXPECT_EQ(Spans("b", std::string("a\0b", 3)), "b|");
}

TEST(StdLibRegexp, StartPositionAndFullMatch)
{
    // ^ anchors at the start position and not at the text's start: from index 1 "^o" matches, but
    // from 0 it finds nothing.
    EXPECT_EQ(Spans("^o", "foo", 1), "o|");
    EXPECT_EQ(Spans("^o", "foo", 0), "none");
    EXPECT_EQ(Spans("o", "foo", 3), "none");
    // A start equal to the text length still allows an empty match. One beyond the length, as on
    // the next line, gives none.
    EXPECT_EQ(Spans("o*", "foo", 3), "|");
    EXPECT_EQ(Spans("o", "foo", 4), "none");
    EXPECT_EQ(Spans("ab", "xab", 0, true), "none");
    EXPECT_EQ(Spans("a*", "", 0, true), "|");
    EXPECT_EQ(Spans("(a+)(b*)", "aaabb", 0, true), "aaabb|aaa|bb|");
    // The full-match rule takes part in backtracking: the first alternative "a" leaves "b"
    // unmatched, so the engine goes on to "ab".
    EXPECT_EQ(Spans("a|ab", "ab", 0, true), "ab|");
}

TEST(StdLibRegexp, CompileErrors)
{
    struct SCase
    {
        const char* szPattern;
        const char* szError;
    };
    // The messages are compared as exact strings. For example, "()" is refused because an empty
    // group has no atom.
    const SCase cases[] = {
        {"(", "letter expected"}, {"[a", "letter expected"}, {"a|", "letter expected"}, {"^", "letter expected"}, {"{,2}", "number expected"},
        {"()", "letter expected"}, {"\\", "letter expected for argument of escape sequence"},
        {"[a-]", "invalid range"}, {"[z-a]", "invalid range"}, {"[]a]", "empty class"}, {"a{,2}", "number expected"},
        {"a{2", ", or } expected"}, {"a**", "unexpected character"}, {"(?=a)", "unexpected character"},
        {"a{10001}", "repetition count too large"}, {"(a", "expected ')'"}, {"^*", "unexpected character"},
        {"((((((((((a{10}){10}){10}){10}){10}){10}){10}){10}){10}){10})", "regular expression too large"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Spans(c.szPattern, "a"), std::string("error: ") + c.szError) << c.szPattern;
    // Accepted by the dialect, but never matching anything.
    for (const char* szPattern : {"|a", "*a", ")", "a)b", "a{3,2}"}) {
        // These compile but find nothing, even when the pattern text itself is the subject.
        EXPECT_EQ(Spans(szPattern, "a"), "none") << szPattern;
        EXPECT_EQ(Spans(szPattern, szPattern), "none") << szPattern;
    }
    std::string strDeep;
    // Each pass wraps the previous pattern, so the result has 200 nested groups. The test expects
    // the nesting limit to refuse it at compile time.
    for (int i = 0; i < 200; ++i)
        strDeep = "(" + strDeep + "a)";
    EXPECT_EQ(Spans(strDeep.c_str(), "a"), "error: too many nested groups");
}

// Random patterns over a small alphabet, compared with std::regex (ECMAScript). Captures sit
// only outside repetitions and repeated groups cannot match empty: there ECMAScript's rules
// (captures reset per iteration, empty-iteration checks) differ from Perl-style engines.
namespace
{
    // Builds random patterns in which the two engines must agree. It tracks whether each piece can
    // match empty, so that no quantifier is applied to a group that can match empty, and it keeps
    // captures out of repetition.
    class CPatternMaker
    {
    public:
        explicit CPatternMaker(uint32_t uSeed) : m_Random(uSeed) {}

        std::string Make()
        {
            // The group count is reset for each new pattern. The nullability of the whole pattern
            // is not used.
            m_nGroups = 0;
            bool bNullable;
            std::string s;
            // A ^ anchor is added in 1 of 5 patterns, and a $ anchor in 1 of 5.
            if (Pick(5) == 0)
                s += "^";
            s += Alternation(0, true, &bNullable);
            if (Pick(5) == 0)
                s += "$";
            return s;
        }

        std::string Text()
        {
            std::string s;
            // The text is 0 to 8 letters drawn from "abc".
            size_t n = Pick(9);
            for (size_t i = 0; i < n; ++i)
                s += "abc"[Pick(3)];
            return s;
        }

    private:
        // Draws uniformly from 0 to n-1, so n must be at least 1.
        size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_Random); }

        std::string Alternation(int iDepth, bool bCaptures, bool* pNullable)
        {
            std::string s = Sequence(iDepth, bCaptures, pNullable);
            // Only depths 0 and 1 get extra branches. The alternation can match empty if any of
            // its branches can.
            while (iDepth < 2 && Pick(4) == 0) {
                bool bOther;
                s += "|" + Sequence(iDepth, bCaptures, &bOther);
                *pNullable = *pNullable || bOther;
            }
            return s;
        }

        std::string Sequence(int iDepth, bool bCaptures, bool* pNullable)
        {
            std::string s;
            *pNullable = true;
            // A sequence has one to three items, and it can match empty only when every item can.
            size_t n = 1 + Pick(3);
            for (size_t i = 0; i < n; ++i) {
                bool bAtom;
                s += Item(iDepth, bCaptures, &bAtom);
                *pNullable = *pNullable && bAtom;
            }
            return s;
        }

        std::string Item(int iDepth, bool bCaptures, bool* pNullable)
        {
            std::string atom;
            bool bGroup = false, bCapture = false;
            *pNullable = false;
            // At depth 2 only the five plain atoms can be picked, which stops the recursion. Cases
            // 5 and 6 make a group.
            switch (Pick(iDepth < 2 ? 7 : 5)) {
            case 0: atom = "a"; break;
            case 1: atom = "b"; break;
            case 2: atom = "."; break;
            case 3: atom = "[ab]"; break;
            case 4: atom = "[^a]"; break;
            default:
                bGroup = true;
                // The inner Alternation gets false for captures, so a capture never contains
                // another capture. A capture also returns before any quantifier is added, so it is
                // never repeated.
                bCapture = bCaptures && Pick(2) == 0;
                // Groups inside a capture or a repetition capture nothing.
                atom = Alternation(iDepth + 1, false, pNullable);
                break;
            }
            if (bCapture) {
                ++m_nGroups;
                return "(" + atom + ")";
            }
            if (bGroup)
                atom = "(?:" + atom + ")";
            // An atom that can match empty is returned without a quantifier, so no repeated group
            // can take an empty iteration. Any other atom gets a quantifier half of the time.
            if (*pNullable || Pick(2) == 0)
                return atom;
            static const char* const s_Quantifiers[] = {"*", "+", "?", "{2}", "{1,2}", "{0,2}", "{2,}"};
            std::string q = s_Quantifiers[Pick(7)];
            *pNullable = q == "*" || q == "?" || q == "{0,2}";
            // In 1 of 3 cases a lazy '?' is added to the quantifier.
            if (Pick(3) == 0)
                q += "?";
            return atom + q;
        }

        std::mt19937 m_Random;
        int m_nGroups = 0;
    };

    // Produces the same "|"-joined format as Spans. m[0] is the whole match and unmatched groups
    // appear as "-". regex_match is used for a full match and regex_search otherwise.
    std::string StdSpans(const std::string& strPattern, const std::string& strText, bool bFull)
    {
        std::regex re(strPattern, std::regex::ECMAScript);
        std::smatch m;
        bool bFound = bFull ? std::regex_match(strText, m, re) : std::regex_search(strText, m, re);
        if (!bFound)
            return "none";
        std::string s;
        for (size_t k = 0; k < m.size(); ++k)
            s += (m[k].matched ? m[k].str() : std::string("-")) + "|";
        return s;
    }
}

TEST(StdLibRegexp, AgreesWithEcmaScriptOnRandomPatterns)
{
    // The fixed seed makes every run produce the same patterns and texts.
    CPatternMaker maker(12345);
    int nCompared = 0;
    for (int i = 0; i < 400; ++i) {
        std::string strPattern = maker.Make();
        for (int j = 0; j < 4; ++j) {
            std::string strText = maker.Text();
            for (bool bFull : {false, true}) {
                std::string strOurs = Spans(strPattern.c_str(), strText, 0, bFull);
                std::string strTheirs = StdSpans(strPattern, strText, bFull);
                // ASSERT stops at the first mismatch, and its message holds everything needed to
                // reproduce the case.
                ASSERT_EQ(strOurs, strTheirs) << "pattern " << strPattern << " text '" << strText << "' full " << bFull;
                ++nCompared;
            }
        }
    }
    // 400 patterns, times 4 texts, times 2 modes, gives 3200 comparisons.
    EXPECT_EQ(nCompared, 3200);
}

TEST(StdLibRegexp, HostilePatternsFinishOrGiveUp)
{
    const std::string strAs(40, 'a');
    std::string strLong;
    // The text alternates 'a' and 'b' for 200000 characters and has no 'c'.
    for (int i = 0; i < 200000; ++i)
        strLong += "ab"[i % 2];
    struct SCase
    {
        const char* szPattern;
        const std::string* pText;
        const char* szExpected;
    };
    const std::string strAsC = strAs + "c";
    // A null expectation only requires that some match is found.
    const SCase cases[] = {
        // Failed states are remembered: exponential patterns finish.
        {"(a+)+b", &strAsC, "none"},
        {"(a|aa)*b", &strAs, "none"},
        {"(a|a)*$", &strAs, nullptr},
        // A loop whose body can match empty cannot use that: the budget stops it.
        {"(a*)*b", &strAsC, "too complex"},
        // Long texts stay linear where a plain backtracker is quadratic.
        {"b\\w*c", &strLong, "none"},
        {"[ab]*c", &strLong, "none"},
        {"(a|b)*c", &strLong, "none"},
        {"(ab)*$", &strLong, nullptr},
    };
    for (const SCase& c : cases) {
        std::string strResult = Spans(c.szPattern, *c.pText);
        if (c.szExpected)
            EXPECT_EQ(strResult, c.szExpected) << c.szPattern;
        else
            EXPECT_NE(strResult.find('|'), std::string::npos) << c.szPattern;
    }
}

TEST(StdLibRegexp, ArbitraryBytesNeverCrash)
{
    std::mt19937 random(777);
    // sizeof minus one leaves out the terminating zero, so only the listed characters are drawn.
    const char alphabet[] = "ab()[]{}*+?|^$.\\-,0123dwsmb:";
    for (int i = 0; i < 20000; ++i) {
        std::string strPattern;
        size_t n = random() % 12;
        for (size_t k = 0; k < n; ++k)
            strPattern += random() % 8 == 0 ? static_cast<char>(random()) : alphabet[random() % (sizeof(alphabet) - 1)];
        std::string strText;
        for (size_t k = random() % 10; k > 0; --k)
            strText += static_cast<char>("ab(),0\n"[random() % 7]);
        // The start position of 0 to 2 can be beyond a short or empty text. The result is thrown
        // away: the only check is that nothing crashes.
        Spans(strPattern.c_str(), strText, random() % 3, random() % 2);
    }
}
