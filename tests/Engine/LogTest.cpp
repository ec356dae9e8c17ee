/*
 * Tests the logger end to end through Context, the global log functions and Logger. File logs are
 * checked for their single UTF-8 mark, CR LF lines, start and end banners, padded level tags,
 * optional timestamps, truncation of long messages, appending across lifetimes and path resolution
 * through a mounted file system. Other tests check console colouring, that formatting applies only
 * to the format string, whole lines under concurrent threads, control-character escaping and
 * per-thread redirection. The helpers read files raw, split on CR LF, capture standard output by
 * swapping its descriptor, and switch console logging off for a scope.
 */
#include "ServerProcess.h"

#include <Engine/Context.h>
#include <Engine/MountedPath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>
#include <sys/utsname.h>
#include <unistd.h>

using namespace Torvane3D;
using namespace TestSupport;

namespace
{
    std::string ReadFile(const std::string& strPath)
    {
        // Binary mode keeps each CR LF as written. A missing file gives an empty string.
        std::ifstream in(strPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Every line must end in CR LF. Trailing text after the last pair fails the test and is
    // dropped. A lone "\n" stays inside its line, which is how the kept feed in "two feeds\n" is
    // seen.
    std::vector<std::string> SplitCRLF(const std::string& strText)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = strText.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(strText.substr(start, end - start));
        EXPECT_EQ(start, strText.size()) << "text after the last CR LF";
        return lines;
    }

    // Captures what the process writes to standard output while it lives.
    class CStdoutCapture
    {
    public:
        CStdoutCapture()
        {
            // Flushing first keeps output buffered before the capture from landing in the
            // temporary file. The real descriptor is saved so that Finish can restore it.
            fflush(stdout);
            m_iSaved = dup(STDOUT_FILENO);
            m_pFile = tmpfile();
            dup2(fileno(m_pFile), STDOUT_FILENO);
        }
        std::string Finish()
        {
            // Flushes so stdio-buffered lines reach the file before standard output is restored.
            // Finish is the only place that restores it, so it must be called once per capture.
            fflush(stdout);
            dup2(m_iSaved, STDOUT_FILENO);
            close(m_iSaved);
            std::string strOut;
            rewind(m_pFile);
            char buf[4096];
            while (size_t n = fread(buf, 1, sizeof(buf), m_pFile))
                strOut.append(buf, n);
            fclose(m_pFile);
            return strOut;
        }

    private:
        int m_iSaved;
        FILE* m_pFile;
    };

    // The 60-dash rule of the log banners. The banner titles are padded to the same width.
    const std::string RULE(60, '-');

    // Turns console logging off for the scope and back on afterwards. It restores on, not whatever
    // setting was active before.
    struct CQuietConsole
    {
        CQuietConsole() { SetConsoleLogging(false); }
        ~CQuietConsole() { SetConsoleLogging(true); }
    };
}

TEST(FileLog, TwoContextLifetimesAppendToOneFile)
{
    CQuietConsole quiet;
    CTempDir dir;
    std::string strPath = dir.File("ServerLog.log");
    {
        Context context;
        // An empty format writes no timestamp prefix, so lines can be compared exactly.
        context.SetLogTimestampFormat("");
        ASSERT_TRUE(context.OpenLogFile(strPath.c_str()));
        context.Log("first run");
        context.LogWarn("a warning\n");
        context.LogError("two feeds\n\n");
        context.LogMessage(LOG_CRITICAL, "critical");
        context.LogMessage(LOG_VERBOSE, "verbose");
        context.LogMessage(LOG_DEBUG, "debug");
        context.LogMessage(LOG_NONE, "plain");
    }
    {
        Context context; // the default timestamp format
        ASSERT_TRUE(context.OpenLogFile(strPath.c_str()));
        context.Log("second run");
    }
    std::string strFile = ReadFile(strPath);
    // The mark appears only at the start of the file. The second open appends to the file without
    // writing another.
    ASSERT_EQ(strFile.compare(0, 3, "\xEF\xBB\xBF"), 0);
    EXPECT_EQ(strFile.find("\xEF\xBB\xBF", 3), std::string::npos);
    std::vector<std::string> lines = SplitCRLF(strFile.substr(3));
    struct utsname name = {};
    uname(&name);
    const std::vector<std::string> header = {RULE, "--------------------- Logging Started ----------------------", RULE,
        "Torvane 1.2.0", "Platform: Linux", std::string(name.sysname) + " " + name.machine, RULE};
    const std::vector<std::string> footer = {RULE, "---------------------- Logging Ended -----------------------", RULE};
    std::vector<std::string> expected = header;
    // Tags fill ten columns, so "[CRITICAL]" has no trailing space. One trailing newline is
    // dropped and a second is kept. LOG_NONE gets no tag.
    for (const char* szLine : {"[INFO]    first run", "[WARN]    a warning", "[ERROR]   two feeds\n",
             "[CRITICAL]critical", "[VERBOSE] verbose", "[DEBUG]   debug", "plain"})
        expected.push_back(szLine);
    expected.insert(expected.end(), footer.begin(), footer.end());
    // The first run's header, seven messages and footer, followed by the second run's header, one
    // message and footer.
    ASSERT_EQ(lines.size(), expected.size() + header.size() + 1 + footer.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);

    // The second run carries timestamps: "<dd/mm/yyyy - hh:mm:ss> ".
    const std::regex stamped(R"(<\d\d/\d\d/\d{4} - \d\d:\d\d:\d\d> (.*))");
    std::vector<std::string> second;
    for (size_t i = expected.size(); i < lines.size(); i++) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, stamped)) << lines[i];
        second.push_back(match[1]);
    }
    std::vector<std::string> expectedSecond = header;
    expectedSecond.push_back("[INFO]    second run");
    expectedSecond.insert(expectedSecond.end(), footer.begin(), footer.end());
    EXPECT_EQ(second, expectedSecond);
}

TEST(FileLog, LongMessagesAndMissingFiles)
{
    CQuietConsole quiet;
    CTempDir dir;
    std::string strPath = dir.File("log.txt");
    {
        Context context;
        context.SetLogTimestampFormat("");
        // Opening a file in a folder that does not exist fails. Logging goes on to the console,
        // and nothing from before the successful open reaches the file.
        EXPECT_FALSE(context.OpenLogFile(dir.File("no/such/folder/x.log").c_str()));
        context.Log("console only"); // goes on without a file
        ASSERT_TRUE(context.OpenLogFile(strPath.c_str()));
        std::string strLong(10000, 'x');
        context.Log("%s", strLong.c_str());
        context.Log("after");
    }
    std::vector<std::string> lines = SplitCRLF(ReadFile(strPath).substr(3));
    // A seven-line header, the two file messages and a three-line footer.
    ASSERT_EQ(lines.size(), 7u + 2 + 3);
    // The 10000-character message is cut to 4095 characters yet still ends with its own CR LF, so
    // the next line starts cleanly.
    EXPECT_EQ(lines[7], "[INFO]    " + std::string(4095, 'x')); // cut, and still ends its line
    EXPECT_EQ(lines[8], "[INFO]    after");
}

// A relative path goes through the file system (whose root is "root" in a temporary folder);
// an absolute one is used as written.
TEST(FileLog, RelativePathsGoThroughTheFileSystemAbsoluteOnesAreUsedAsWritten)
{
    CQuietConsole quiet;
    CTempDir dir;
    std::filesystem::create_directories(dir.File("elsewhere/logs"));
    const std::string strAbsolute = dir.File("elsewhere/logs/ServerLog.log");
    ASSERT_EQ(strAbsolute[0], '/');
    const struct
    {
        std::string path;  // as configured
        std::string where; // where the file must be
    } cases[] = {
        {"../logs/ServerLog.log", dir.File("logs/ServerLog.log")}, // beside the root, made when missing
        {strAbsolute, strAbsolute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Context context;
        auto pFileSystem = MakeStrong<CFileSystem>();
        pFileSystem->Mount(MakeStrong<CMountedPath>(dir.File("root").c_str()));
        context.SetFileSystem(pFileSystem);
        ASSERT_TRUE(context.OpenLogFile(c.path.c_str()));
        context.Log("written to %s", c.path.c_str());
        // Closing the file flushes it before it is read back.
        context.CloseLogFile();
        EXPECT_NE(ReadFile(c.where).find("written to " + c.path), std::string::npos);
    }
    // An absolute path is not placed under the mounted root.
    EXPECT_FALSE(std::filesystem::exists(dir.File("root") + strAbsolute));
}

// Console lines carry an ANSI colour pair per level and a reset, but no tag or timestamp. A
// trailing newline is not doubled. Debug shares the info colour.
TEST(Log, ConsoleLinesCarryColoursAndNoTags)
{
    Context context;
    CStdoutCapture capture;
    context.Log("info");
    context.LogWarn("warn\n");
    context.LogError("error");
    context.LogMessage(LOG_CRITICAL, "critical");
    context.LogMessage(LOG_DEBUG, "debug");
    EXPECT_EQ(capture.Finish(), "\033[32;1minfo\033[0;0m\n"
                                "\033[33;1mwarn\033[0;0m\n"
                                "\033[31;1merror\033[0;0m\n"
                                "\033[37;41mcritical\033[0;0m\n"
                                "\033[32;1mdebug\033[0;0m\n");
}

TEST(Log, LoggerAndLogFormatted)
{
    struct CCapture : Logger
    {
        void Log(eLogType level, const char* szText) override { m_Lines.emplace_back(level, szText); }
        std::vector<std::pair<eLogType, std::string>> m_Lines;
    } capture;
    const char* szClientText = "%s%n%x";
    // Only the format string is interpreted. The argument text "%s%n%x" is copied literally into
    // the line.
    capture.LogFormatted(LOG_WARN, "reply %d: %s", 7, szClientText);
    ASSERT_EQ(capture.m_Lines.size(), 1u);
    EXPECT_EQ(capture.m_Lines[0].first, LOG_WARN);
    EXPECT_EQ(capture.m_Lines[0].second, "reply 7: %s%n%x");

    struct CListener : ILogListener
    {
        void OnLogMessage(eLogType level, const char* szText) override { m_Lines.emplace_back(level, szText); }
        std::vector<std::pair<eLogType, std::string>> m_Lines;
    } listener;
    AddLogListener(&listener);
    SetConsoleLogging(false);
    Logger base;
    // The base Logger passes its text to the listeners. Log takes the text as is, so "100% plain
    // %s" is not formatted.
    base.Log(LOG_ERROR, "100% plain %s");
    base.LogFormatted(LOG_INFO, "%d", 42);
    SetConsoleLogging(true);
    RemoveLogListener(&listener);
    ASSERT_EQ(listener.m_Lines.size(), 2u);
    EXPECT_EQ(listener.m_Lines[0], std::make_pair(LOG_ERROR, std::string("100% plain %s")));
    EXPECT_EQ(listener.m_Lines[1], std::make_pair(LOG_INFO, std::string("42")));
}

TEST(Log, LinesFromManyThreadsStayWhole)
{
    CTempDir dir;
    std::string strPath = dir.File("threads.log");
    {
        Context context;
        context.SetLogTimestampFormat("");
        ASSERT_TRUE(context.OpenLogFile(strPath.c_str()));
        // The global LogMessage goes through g_pContext, which is pointed at this context for the
        // threads and restored afterwards.
        Context* pSaved = g_pContext;
        g_pContext = &context;
        CQuietConsole quiet;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++) {
            threads.emplace_back([t] {
                for (int i = 0; i < 500; i++)
                    LogMessage(LOG_INFO, "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        g_pContext = pSaved;
    }
    std::vector<std::string> lines = SplitCRLF(ReadFile(strPath).substr(3));
    // 2000 messages from four threads of 500 each, between the seven-line header and the
    // three-line footer.
    ASSERT_EQ(lines.size(), 7u + 2000 + 3);
    // Group 1 is the thread number and group 2 the letter of its 100-character run. The
    // backreference requires all 100 characters to be the same letter.
    const std::regex whole(R"(\[INFO\]    thread (\d) line \d+ ([a-d])\2{99})");
    for (size_t i = 7; i < 2007; i++) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, whole)) << lines[i];
        // Thread t writes letter 'a' + t, so a line whose digit and letter disagree would mean two
        // threads' text was interleaved.
        EXPECT_EQ(match[1].str()[0] - '0', match[2].str()[0] - 'a');
    }
}

TEST(Log, EscapeControlCharacters)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text", "plain text"},
        {"two\nlines\r\n", "two\\nlines\\r\\n"},
        {"tab\there", "tab\\there"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"csi\xC2\x9b" "2J", "csi\\u009b2J"},     // a C1 control in UTF-8
        {"raw\x9b" "2J", "raw\\x9b2J"},            // a lone byte that is not UTF-8
        {"cut\xE2\x82", "cut\\xe2\\x82"},          // a sequence cut short
        {"over\xC0\xAF", "over\\xc0\\xaf"},        // an overlong form
        {"sur\xED\xA0\x80", "sur\\xed\\xa0\\x80"}, // a surrogate
        {"100% %s", "100% %s"},
        {"\xE2\x80\xAE" "reversed", "\\u202ereversed"},               // right-to-left override
        {"a\xE2\x80\x8E\xE2\x80\x8F" "b", "a\\u200e\\u200fb"},       // the two marks
        {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},             // isolates
        {"\xE2\x80\xAA\xE2\x80\xAD", "\\u202a\\u202d"},               // embeddings and overrides
        {"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5"}, // neighbours stay
    };
    for (const auto& [strIn, strOut] : cases)
        EXPECT_EQ(EscapeControlCharacters(strIn), strOut) << strIn;
    EXPECT_TRUE(ContainsBidiControl("name\xE2\x80\xAE"));
    EXPECT_TRUE(ContainsBidiControl("\xE2\x81\xA7"));
    // A cut sequence at the end is not taken for a bidirectional control, and the neighbouring
    // joiner and currency sign are not controls either.
    EXPECT_FALSE(ContainsBidiControl("\xE2\x80\x8D \xE2\x82\xAC \xE2\x80"));
}

TEST(Log, RedirectTakesTheLinesOfItsThreadOnly)
{
    struct CCollect : Logger
    {
        void Log(eLogType level, const char* szText) override { m_Lines.emplace_back(level, szText); }
        std::vector<std::pair<eLogType, std::string>> m_Lines;
    } collect;
    struct CListener : ILogListener
    {
        void OnLogMessage(eLogType, const char* szText) override
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Lines.emplace_back(szText);
        }
        bool Has(const std::string& text)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return std::find(m_Lines.begin(), m_Lines.end(), text) != m_Lines.end();
        }
        std::mutex m_Mutex;
        std::vector<std::string> m_Lines;
    } listener;
    AddLogListener(&listener);
    SetConsoleLogging(false);
    {
        // The redirect applies only to the thread that made it. Nested redirects stack, and a null
        // redirect sends that thread's lines back to the listeners.
        CScopedLogRedirect redirect(&collect);
        LogMessage(LOG_WARN, "caught %d", 1);
        std::thread([] { LogMessage(LOG_INFO, "other thread"); }).join();
        {
            CScopedLogRedirect none(nullptr);
            LogMessage(LOG_INFO, "through");
        }
        // LogText takes the text unformatted and is redirected just as LogMessage is.
        LogText(LOG_ERROR, "caught too");
    }
    LogMessage(LOG_INFO, "after");
    SetConsoleLogging(true);
    RemoveLogListener(&listener);
    ASSERT_EQ(collect.m_Lines.size(), 2u);
    EXPECT_EQ(collect.m_Lines[0], std::make_pair(LOG_WARN, std::string("caught 1")));
    EXPECT_EQ(collect.m_Lines[1], std::make_pair(LOG_ERROR, std::string("caught too")));
    EXPECT_TRUE(listener.Has("other thread"));
    EXPECT_TRUE(listener.Has("through"));
    EXPECT_TRUE(listener.Has("after"));
    // A redirected line reaches only the collecting Logger, not the listeners.
    EXPECT_FALSE(listener.Has("caught 1"));
}
