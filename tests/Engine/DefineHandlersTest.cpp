// The define list and the define-header reader: the grammar's edge cases, the messages
// with their file name and line, byte-order marks, and every header the program carries.
#include <Engine/BuiltinArchive.h>
#include <Engine/Context.h>
#include <Engine/DefineHandlers.h>
#include <Engine/Stream.h>
#include <Engine/TARArchive.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Torvane3D;

namespace
{
    // Registers itself as a log listener for exactly its own lifetime and keeps only messages
    // whose level compares at or above LOG_WARN, so informational output never counts as a
    // problem. The mutex guards m_Problems in case OnLogMessage is called from more than one
    // thread.
    struct CLogCapture : ILogListener
    {
        CLogCapture() { AddLogListener(this); }
        ~CLogCapture() override { RemoveLogListener(this); }
        void OnLogMessage(eLogType level, const char* szText) override
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (level >= LOG_WARN)
                m_Problems.emplace_back(szText);
        }
        std::mutex m_Mutex;
        std::vector<std::string> m_Problems;
    };

    // Name and signed 32-bit value pairs in the order the parser produced them. Duplicates are
    // kept, so comparing whole vectors also checks order and repeats.
    typedef std::vector<std::pair<std::string, int32_t>> tDefines;

    enum eMark
    {
        MARK_NONE,
        MARK_UTF8,
        MARK_UTF16LE,
    };

    // Prefixes the text with the chosen byte-order mark. For UTF-16LE each byte becomes one
    // two-byte unit with a zero high byte, which is only right for ASCII input: "en" becomes FF FE
    // 'e' 0 'n' 0.
    std::string Encode(const std::string& strText, eMark mark)
    {
        if (mark == MARK_UTF8)
            return "\xEF\xBB\xBF" + strText;
        if (mark == MARK_NONE)
            return strText;
        std::string strOut = "\xFF\xFE"; // the cases are ASCII: one unit per byte
        for (char c : strText) {
            strOut += c;
            strOut += '\0';
        }
        return strOut;
    }

    // Processes the text after a program constant and returns the header's entries and
    // the logged problems.
    tDefines Process(const std::string& strData, const char* szFileName, std::vector<std::string>& problems,
                     bool* pbResult = nullptr)
    {
        // Seeds one program constant at index 0 before parsing. The header's own entries then
        // start at index 1, and the grammar cases can show that a header may not refer to it.
        CDefineHandlers handlers;
        handlers.Define("PROGRAM_CONSTANT", 3);
        CMemoryStream stream(strData.data(), strData.size());
        // The capture is created just before Process and destroyed when this helper returns, so
        // only this parse's messages are collected.
        CLogCapture log;
        bool bResult = handlers.Process(&stream, szFileName);
        if (pbResult)
            *pbResult = bResult;
        problems = log.m_Problems;
        tDefines defines;
        // Index 0 is the seeded constant, so it is skipped. Everything after it came from the
        // header.
        for (size_t i = 1; i < handlers.GetCount(); ++i) {
            // A header never produces unsigned entries. GetSigned gives the value as the 32-bit
            // signed number the cases compare against.
            EXPECT_FALSE(handlers.Get(i).m_bUnsigned) << handlers.Get(i).m_strName;
            defines.emplace_back(handlers.Get(i).m_strName, handlers.Get(i).GetSigned());
        }
        return defines;
    }
}

// Define appends in call order and keeps a repeated name as a second entry. A null name adds
// nothing, so four calls leave three entries. An unsigned argument sets m_bUnsigned: 0xFFFFFFFF
// then reads 4294967295 through GetValue and -1 through GetSigned.
TEST(DefineHandlers, DefineKeepsOrderFlagsAndDuplicates)
{
    CDefineHandlers handlers;
    handlers.Define("A", -1);
    handlers.Define("B", 0xFFFFFFFFu);
    handlers.Define("A", 7);
    handlers.Define(nullptr, 1);
    ASSERT_EQ(handlers.GetCount(), 3u);
    EXPECT_EQ(handlers.Get(0).m_strName, "A");
    EXPECT_FALSE(handlers.Get(0).m_bUnsigned);
    EXPECT_EQ(handlers.Get(0).GetValue(), -1);
    EXPECT_TRUE(handlers.Get(1).m_bUnsigned);
    EXPECT_EQ(handlers.Get(1).GetValue(), 4294967295LL);
    EXPECT_EQ(handlers.Get(1).GetSigned(), -1);
    std::vector<std::string> names;
    for (const IntDefine& define : handlers)
        names.push_back(define.m_strName);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "A"}));
}

// Each case gives the header text, the entries expected, and the single exact message, with file
// name and 1-based line. Entries parsed before an error are kept, as in "C = Z", where A and B
// survive.
TEST(DefineHandlers, HeaderGrammar)
{
    struct Case
    {
        const char* szText;
        tDefines defines;
        const char* szError; // the logged line, or null when none
        // Defaults to plain bytes, so only the last three cases set a mark.
        eMark mark = MARK_NONE;
    };
    // Worked values: 0x7FFFFFFF followed by B wraps to INT32_MIN. 4294967297 is 2^32 + 1 and keeps
    // only its low 32 bits, giving 1. 010 is octal 8. 'x' is 120, so the next enumerator is 121. A
    // hex literal longer than eight digits is refused rather than cut.
    const Case cases[] = {
        // Forward declarations and empty bodies define nothing.
        {"enum E;", {}, nullptr},
        {"enum E { };", {}, nullptr},
        {"enum E;\nenum E : uint8_t;", {}, "t.h(2): got ';' expected '{'"},
        {"", {}, nullptr},
        // Underlying types and modifiers.
        {"enum E : unsigned int { A, };", {{"A", 0}}, nullptr},
        {"enum E : signed char { A, };", {{"A", 0}}, nullptr},
        {"enum E : unsigned unsigned long { A, };", {{"A", 0}}, nullptr},
        {"enum E : Uint16 { A, };", {{"A", 0}}, nullptr},
        {"enum E : unsigned { A, };", {}, "t.h(1): got '{' expected 'identifier'"},
        {"enum E : DWORD { A, };", {}, "t.h(1): unexpected identifier 'DWORD'"},
        {"enum E : long long { A, };", {}, "t.h(1): got 'identifier' expected '{'"},
        {"enum E : 5 { A, };", {}, "t.h(1): got 'integer' expected 'identifier'"},
        // Running values, within and across enums; the 32 bits wrap.
        {"enum E { A, B = 5, C, };\nenum F { D, };", {{"A", 0}, {"B", 5}, {"C", 6}, {"D", 0}}, nullptr},
        {"enum E { A, B }\n;", {{"A", 0}, {"B", 1}}, nullptr},
        {"enum E { A = 1 };", {{"A", 1}}, nullptr},
        {"enum E { A = 0x7FFFFFFF, B };", {{"A", INT32_MAX}, {"B", INT32_MIN}}, nullptr},
        // References to earlier enumerators of the same header only.
        {"enum E { A = 7, };\nenum F { B = A, C, };", {{"A", 7}, {"B", 7}, {"C", 8}}, nullptr},
        {"enum E { A = 1, };\nenum F { A = 2, B = A };", {{"A", 1}, {"A", 2}, {"B", 2}}, nullptr},
        {"enum E { A = B, };", {}, "t.h(1): unexpected identifier 'B'"},
        {"enum E { A = PROGRAM_CONSTANT, };\nenum F { G, };", {}, "t.h(1): unexpected identifier 'PROGRAM_CONSTANT'"},
        {"enum E { A, B, C = Z, D, };\nenum F { G, };", {{"A", 0}, {"B", 1}}, "t.h(1): unexpected identifier 'Z'"},
        // Hexadecimal, octal and character values; literals of other kinds.
        {"enum E { A = 0xFFFFFFFF, B = 0x80000000, C = 0X1f };", {{"A", -1}, {"B", INT32_MIN}, {"C", 31}}, nullptr},
        {"enum E { A = 4294967297, B = 010 };", {{"A", 1}, {"B", 8}}, nullptr},
        {"enum E { A = 0x123456789, };", {}, "t.h(1): too many digits for an Hex number"},
        {"enum E { A = -1, };", {}, "t.h(1): unexpected '-'"},
        {"enum E { A = 1.5, };", {}, "t.h(1): unexpected 'float'"},
        {"enum E { A = \"x\", };", {}, "t.h(1): unexpected 'string'"},
        {"enum E { A = 'x', B };", {{"A", 120}, {"B", 121}}, nullptr},
        {"enum E { A = '', };", {}, "t.h(1): empty constant"},
        // Other declarations stop the parse; '#' lines and comments vanish.
        {"typedef int T;\nenum E { A, };", {}, "t.h(1): unexpected identifier 'typedef'"},
        {"enum E { A, };\nstruct S { int a; };", {{"A", 0}}, "t.h(2): unexpected identifier 'struct'"},
        {"#pragma once\n#include <inttypes.h>\n#define X 5\n// c\n/* d\n*/enum E { A, };", {{"A", 0}}, nullptr},
        {"enum E { A, /* open", {{"A", 0}}, "t.h(1): missing \"*/\" in comment"},
        // Keyword names.
        {"enum E { default, };", {}, "t.h(1): unexpected 'TK_DEFAULT'"},
        {"enum E { A, end, };", {{"A", 0}}, "t.h(1): unexpected 'end'"},
        {"enum E { A = 1, in = 2 };", {{"A", 1}}, "t.h(1): unexpected 'TK_IN'"},
        {"enum let { A };", {}, "t.h(1): got 'let' expected 'identifier'"},
        {"enum E { local, Let };", {{"local", 0}, {"Let", 1}}, nullptr},
        // Malformed bodies.
        {"enum E { A }", {{"A", 0}}, "t.h(1): got '' expected ';'"},
        {"enum E { A = 1 B };", {{"A", 1}}, "t.h(1): got 'identifier' expected ','"},
        {"enum E { A = 1, 2 };", {{"A", 1}}, "t.h(1): unexpected 'integer'"},
        {"enum E { A B };", {}, "t.h(1): unexpected identifier 'B'"},
        {"enum E { A, , };", {{"A", 0}}, "t.h(1): unexpected ','"},
        {"enum E { A,", {{"A", 0}}, "t.h(1): unexpected ''"},
        {"enum { A };", {}, "t.h(1): got '{' expected 'identifier'"},
        {"enum E ( A );", {}, "t.h(1): unexpected '('"},
        {"enum E { A };;", {{"A", 0}}, "t.h(1): unexpected ';'"},
        {"enum E { \xC3\xA9 };", {}, "t.h(1): unexpected '\\xC3'"},
        // The line of the message.
        {"enum E\n{\n    A,\n\n    B = Q,\n};", {{"A", 0}}, "t.h(5): unexpected identifier 'Q'"},
        {"#pragma once\r\n\r\nenum E\r\n{\r\n    A = 1,\r\n    B = x1\r\n};\r\n", {{"A", 1}}, "t.h(6): unexpected identifier 'x1'"},
        // Byte-order marks.
        {"enum E { A = 2, B };", {{"A", 2}, {"B", 3}}, nullptr, MARK_UTF8},
        {"enum E { A = 2, B };", {{"A", 2}, {"B", 3}}, nullptr, MARK_UTF16LE},
        {"enum E\n{\n    A = Q\n};", {}, "t.h(3): unexpected identifier 'Q'", MARK_UTF16LE},
    };
    // A false result must come with exactly one logged problem, and a true result with none. Both
    // directions are checked for every case.
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        bool bResult = false;
        // Encoding happens before Process, so the byte-order-mark cases go through the same path
        // as the plain ones.
        tDefines defines = Process(Encode(c.szText, c.mark), "t.h", problems, &bResult);
        EXPECT_EQ(defines, c.defines) << c.szText;
        EXPECT_EQ(bResult, c.szError == nullptr) << c.szText;
        if (c.szError)
            EXPECT_EQ(problems, std::vector<std::string>{c.szError}) << c.szText;
        else
            EXPECT_TRUE(problems.empty()) << c.szText << ": " << (problems.empty() ? "" : problems[0]);
    }
}

TEST(DefineHandlers, UnreadableEncodingIsReported)
{
    std::vector<std::string> problems;
    const std::string strBigEndian("\xFE\xFF\0e\0n\0u\0m", 10);
    EXPECT_TRUE(Process(strBigEndian, "be.h", problems).empty());
    EXPECT_EQ(problems, std::vector<std::string>{"be.h(1): unsupported text encoding"});

    CDefineHandlers handlers;
    // A null stream fails without a message. Since this list was never seeded, its count stays at
    // zero.
    EXPECT_FALSE(handlers.Process(nullptr, "none.h"));
    EXPECT_EQ(handlers.GetCount(), 0u);
}

namespace
{
    // Reads in 4096-byte chunks until Read returns zero and returns the bytes unchanged, including
    // any CR characters.
    std::string ReadAll(Stream* pStream)
    {
        std::string strData;
        char buffer[4096];
        while (size_t n = pStream->Read(buffer, sizeof(buffer)))
            strData.append(buffer, n);
        return strData;
    }

    // A function-local static built on the first call from the embedded archive and never freed,
    // so every test shares one parsed archive. A failed read is reported by the EXPECT inside
    // whichever test calls first.
    CTARArchive& BuiltinArchive()
    {
        static CTARArchive* s_pArchive = [] {
            auto* pArchive = new CTARArchive();
            EXPECT_TRUE(pArchive->Read(MakeStrong<CMemoryStream>(g_BuiltinArchive, g_BuiltinArchiveSize)));
            return pArchive;
        }();
        return *s_pArchive;
    }

    const char* const g_szHeaders[] = {"GTAIIIEnums.h", "GTAVCEnums.h", "GTASAEnums.h", "GTAIVEnums.h"};
}

// Every header the program carries parses without a message, and yields exactly the
// enumerators its lines declare, with the values written there.
TEST(DefineHandlers, BuiltinHeadersParse)
{
    // Matches a line holding one identifier, an optional "= word" and an optional trailing comma.
    // Group 1 is the name and group 3 the value. Lines such as "enum eX", "{" or "};" do not match
    // and are skipped.
    const std::regex enumerator(R"(^\s*([A-Za-z_]\w*)\s*(=\s*(\w+))?\s*,?\s*$)");
    for (const char* szHeader : g_szHeaders) {
        std::string strPath = std::string("/GTAInterface/") + szHeader;
        Strong<Stream> pStream = BuiltinArchive().Open(strPath.c_str(), false);
        ASSERT_TRUE(pStream) << strPath;
        std::string strText = ReadAll(pStream);

        std::vector<std::string> problems;
        bool bResult = false;
        // The bare file name is passed, so any message would begin with it.
        tDefines defines = Process(strText, szHeader, problems, &bResult);
        EXPECT_TRUE(bResult) << szHeader;
        EXPECT_TRUE(problems.empty()) << szHeader << ": " << (problems.empty() ? "" : problems[0]);

        // An independent reading of the one-enumerator-per-line shape.
        std::istringstream lines(strText);
        std::string strLine;
        size_t n = 0;
        // Mirrors the parser's running value with unsigned 32-bit wrap-around. It is reset at each
        // line starting with "enum ".
        uint32_t uiRunning = 0;
        std::map<std::string, int32_t> seen;
        while (std::getline(lines, strLine)) {
            if (!strLine.empty() && strLine.back() == '\r')
                strLine.pop_back();
            if (strLine.rfind("enum ", 0) == 0)
                uiRunning = 0;
            std::smatch match;
            if (!std::regex_match(strLine, match, enumerator))
                continue;
            std::string strValue = match[3].str();
            uint32_t uiValue = uiRunning;
            // A value starting with a digit is a literal, parsed with base 0 so that 0x and
            // leading-zero octal are honoured. Any other value names an earlier enumerator. at()
            // throws if that name was never seen, which fails the test.
            if (!strValue.empty() && isdigit(static_cast<unsigned char>(strValue[0])))
                uiValue = static_cast<uint32_t>(std::stoull(strValue, nullptr, 0));
            else if (!strValue.empty())
                uiValue = static_cast<uint32_t>(seen.at(strValue));
            // Stops before defines[n] could be read past the end when the header declares more
            // lines than the parser produced.
            ASSERT_LT(n, defines.size()) << szHeader << ": " << strLine;
            EXPECT_EQ(defines[n], std::make_pair(match[1].str(), static_cast<int32_t>(uiValue))) << szHeader;
            // A later reference sees the newest value of a repeated name, as in the grammar case
            // where B = A takes 2.
            seen[match[1].str()] = static_cast<int32_t>(uiValue);
            uiRunning = uiValue + 1;
            ++n;
        }
        EXPECT_EQ(n, defines.size()) << szHeader;
        // More than 100 enumerators per header keeps this check from passing when the regex
        // matches almost nothing.
        EXPECT_GT(n, 100u) << szHeader;
    }
}

// A failure far into a real header names the header by its bare file name and the line.
TEST(DefineHandlers, FailureInBuiltinHeaderNamesFileAndLine)
{
    Strong<Stream> pStream = BuiltinArchive().Open("/GTAInterface/GTAVCEnums.h", false);
    ASSERT_TRUE(pStream);
    std::string strText = ReadAll(pStream);
    // The 1-based line of byte offset pos: one plus the number of newlines before it.
    auto lineOf = [&strText](size_t pos) { return 1 + std::count(strText.begin(), strText.begin() + pos, '\n'); };
    // A stray word before the first enum: the header stops there, having defined nothing.
    size_t pos = strText.find("\nenum eVehicleFlags\n");
    ASSERT_NE(pos, std::string::npos);
    // The pre-increment steps past the newline, so "bogus " lands at the start of the enum line,
    // and pos then names that line.
    strText.insert(++pos, "bogus ");
    std::vector<std::string> problems;
    tDefines defines = Process(strText, "GTAVCEnums.h", problems);
    EXPECT_EQ(problems, std::vector<std::string>{"GTAVCEnums.h(" + std::to_string(lineOf(pos)) +
                                                 "): unexpected identifier 'bogus'"});
    // A line above 1 shows that the message counts lines instead of always reporting the first.
    EXPECT_GT(lineOf(pos), 1);
    EXPECT_TRUE(defines.empty());

    // A failure inside a later enum keeps every enumerator before it.
    strText.erase(pos, 6);
    pos = strText.find("STATUS_SIMPLE = 2,");
    ASSERT_NE(pos, std::string::npos);
    // Replaces the 18 characters of "STATUS_SIMPLE = 2," with a negative value, which the grammar
    // rejects as an unexpected '-'.
    strText.replace(pos, 18, "STATUS_SIMPLE = -2,");
    std::vector<std::string> noProblems;
    // Parses the untouched header as the reference and requires it to log nothing.
    tDefines whole = Process(ReadAll(BuiltinArchive().Open("/GTAInterface/GTAVCEnums.h", false)), "GTAVCEnums.h",
        noProblems);
    EXPECT_TRUE(noProblems.empty());
    defines = Process(strText, "GTAVCEnums.h", problems);
    EXPECT_EQ(problems, std::vector<std::string>{"GTAVCEnums.h(" + std::to_string(lineOf(pos)) + "): unexpected '-'"});
    // The broken parse must yield exactly the reference entries that come before STATUS_SIMPLE =
    // 2, in the same order.
    auto end = std::find(whole.begin(), whole.end(), tDefines::value_type{"STATUS_SIMPLE", 2});
    ASSERT_NE(end, whole.end());
    EXPECT_EQ(defines, tDefines(whole.begin(), end));
    ASSERT_GE(defines.size(), 2u);
    // The last kept entry is the enumerator just before the broken one, with its value of 1.
    EXPECT_EQ(defines.back(), (tDefines::value_type{"STATUS_PLAYER_PLAYBACKFROMBUFFER", 1}));
}
