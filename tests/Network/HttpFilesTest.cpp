/*
 * Unit tests for the HTTP file helpers: the request path shape check, single percent decoding,
 * resolving a request path inside a real document root with symlinks, MIME types by extension,
 * parsing a single byte range, formatting and parsing HTTP dates, gzip acceptance in
 * Accept-Encoding, and writing a compressed copy beside a file. Most tests are table driven. The
 * path fixture builds a temporary root and canonicalises it with realpath, so expected paths
 * compare exactly.
 */
#include <Network/HttpFiles.h>

#include "ServerProcess.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Torvane3D;
using TestSupport::CTempDir;

namespace
{
    // Reads the whole file as bytes. A missing file yields an empty string.
    std::string ReadAll(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // zlib's own gunzip, independent of the writer's settings.
    bool Gunzip(const std::string& compressed, std::string& out)
    {
        z_stream stream = {};
        // A window of 15 plus 32 lets zlib detect the gzip header by itself.
        if (inflateInit2(&stream, 15 + 32) != Z_OK)
            return false;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
        stream.avail_in = static_cast<uInt>(compressed.size());
        char buffer[4096];
        int result;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof(buffer);
            result = inflate(&stream, Z_NO_FLUSH);
            out.append(buffer, sizeof(buffer) - stream.avail_out);
        } while (result == Z_OK);
        inflateEnd(&stream);
        // Returns true only when the stream reached its end. A truncated or corrupt input returns
        // false, even if some output was already appended.
        return result == Z_STREAM_END;
    }

    // A document root with a file, a folder, and links pointing in and out.
    class HttpPathTest : public ::testing::Test
    {
    protected:
        // out.txt links by absolute path to a file outside the root, in.txt links by relative path
        // to a file inside it, and up links to the folder above the root.
        void SetUp() override
        {
            mkdir(m_Dir.File("htdocs").c_str(), 0755);
            mkdir(m_Dir.File("htdocs/resources").c_str(), 0755);
            m_Dir.Write("htdocs/resources/file.txt", "inside");
            m_Dir.Write("server.xml", "outside");
            symlink(m_Dir.File("server.xml").c_str(), m_Dir.File("htdocs/out.txt").c_str());
            symlink("resources/file.txt", m_Dir.File("htdocs/in.txt").c_str());
            symlink(m_Dir.Path().c_str(), m_Dir.File("htdocs/up").c_str());
            char szReal[4096];
            // The root is canonicalised so that it matches the resolved paths even when the
            // temporary folder lies under a symlink.
            ASSERT_NE(realpath(m_Dir.File("htdocs").c_str(), szReal), nullptr);
            m_strRoot = szReal;
        }
        CTempDir m_Dir;
        std::string m_strRoot;
    };
}

TEST(HttpFiles, RequestPathShapes)
{
    const struct
    {
        const char* m_szPath;
        bool m_bSafe;
    } cases[] = {
        {"/", true}, {"/a.txt", true}, {"/resources/", true}, {"/resources/r/ABC", true},
        {"", false}, {"a.txt", false}, {"/../server.xml", false}, {"/a/../../b", false}, {"/./a", false},
        {"/a//b", false}, {"//a", false}, {"/a\\..\\b", false}, {"/a\nb", false}, {"/..", false},
    };
    // Only absolute paths made of non-empty segments other than . and .. are accepted. Backslashes
    // and control characters such as a newline are refused, while / alone and a trailing slash are
    // allowed.
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeRequestPath(c.m_szPath), c.m_bSafe) << c.m_szPath;
}

TEST(HttpFiles, PercentDecodingIsSingleAndStrict)
{
    std::string out;
    // Both hex cases decode, and the decoded path must still pass IsSafeRequestPath.
    ASSERT_TRUE(PercentDecode("/%2e%2E/server.xml", out));
    EXPECT_EQ(out, "/../server.xml");
    EXPECT_FALSE(IsSafeRequestPath(out));
    // Decoded once: an escaped escape stays an escape, not a dot.
    ASSERT_TRUE(PercentDecode("/%252e%252e/x", out));
    EXPECT_EQ(out, "/%2e%2e/x");
    // An encoded NUL, a truncated escape and non-hex digits all make decoding fail.
    EXPECT_FALSE(PercentDecode("/a%00b", out));
    EXPECT_FALSE(PercentDecode("/a%4", out));
    EXPECT_FALSE(PercentDecode("/a%zz", out));
}

TEST_F(HttpPathTest, ResolvesInsideAndRefusesEverythingElse)
{
    std::string resolved;
    EXPECT_EQ(ResolveHttpPath(m_strRoot, "/resources/file.txt", resolved), HTTP_PATH_FILE);
    EXPECT_EQ(resolved, m_strRoot + "/resources/file.txt");
    // A link that stays inside the root resolves to its target's path.
    EXPECT_EQ(ResolveHttpPath(m_strRoot, "/in.txt", resolved), HTTP_PATH_FILE);
    EXPECT_EQ(resolved, m_strRoot + "/resources/file.txt");

    EXPECT_EQ(ResolveHttpPath(m_strRoot, "/resources/", resolved), HTTP_PATH_DIRECTORY);
    EXPECT_EQ(ResolveHttpPath(m_strRoot, "/", resolved), HTTP_PATH_DIRECTORY);
    EXPECT_EQ(ResolveHttpPath(m_strRoot, "/missing", resolved), HTTP_PATH_NOT_FOUND);
    // Links leaving the root, directly or through a linked folder, are refused, as are dot
    // segments, doubled slashes and backslashes.
    EXPECT_EQ(ResolveHttpPath(m_strRoot, "/out.txt", resolved), HTTP_PATH_REFUSED);
    EXPECT_EQ(ResolveHttpPath(m_strRoot, "/up/server.xml", resolved), HTTP_PATH_REFUSED);
    EXPECT_EQ(ResolveHttpPath(m_strRoot, "/../server.xml", resolved), HTTP_PATH_REFUSED);
    EXPECT_EQ(ResolveHttpPath(m_strRoot, "/resources//file.txt", resolved), HTTP_PATH_REFUSED);
    EXPECT_EQ(ResolveHttpPath(m_strRoot, "/resources\\file.txt", resolved), HTTP_PATH_REFUSED);
}

TEST(HttpFiles, MimeTypes)
{
    // The extension matches without regard to case.
    EXPECT_STREQ(GetMimeType("/a/index.HTML"), "text/html");
    EXPECT_STREQ(GetMimeType("/logo.png"), "image/png");
    EXPECT_STREQ(GetMimeType("/s.js"), "application/javascript");
    // Staged files have hash names without an extension.
    EXPECT_STREQ(GetMimeType("/resources/r/0123ABCD"), "text/plain");
    // A dot in a folder name is not taken as the file's extension.
    EXPECT_STREQ(GetMimeType("/dir.d/file"), "text/plain");
}

TEST(HttpFiles, Ranges)
{
    // Each case holds the header, the file size, the expected result and, for partial results, the
    // inclusive first and last offsets. An end past the file is clamped to size minus one (5-100
    // on 10 gives 5 to 9). A suffix of 3 gives 7 to 9, and a suffix longer than the file gives the
    // whole file. A start at the size, or an empty suffix, is unsatisfiable. Reversed, multiple,
    // non-byte, non-numeric and overflowing specs give RANGE_NONE.
    const struct
    {
        const char* m_szHeader;
        uint64_t m_ullSize;
        eRangeResult m_Result;
        uint64_t m_ullFirst, m_ullLast;
    } cases[] = {
        {"bytes=0-0", 10, RANGE_PARTIAL, 0, 0},
        {"bytes=2-5", 10, RANGE_PARTIAL, 2, 5},
        {"bytes=2-", 10, RANGE_PARTIAL, 2, 9},
        {"bytes=5-100", 10, RANGE_PARTIAL, 5, 9},
        {"bytes=-3", 10, RANGE_PARTIAL, 7, 9},
        {"bytes=-30", 10, RANGE_PARTIAL, 0, 9},
        {"bytes=10-", 10, RANGE_UNSATISFIABLE, 0, 0},
        {"bytes=-0", 10, RANGE_UNSATISFIABLE, 0, 0},
        {"bytes=5000000000-5000000001", 6000000000ull, RANGE_PARTIAL, 5000000000ull, 5000000001ull},
        {"bytes=5-2", 10, RANGE_NONE, 0, 0},
        {"bytes=0-1,4-5", 10, RANGE_NONE, 0, 0},
        {"items=0-1", 10, RANGE_NONE, 0, 0},
        {"bytes=a-b", 10, RANGE_NONE, 0, 0},
        {"bytes=99999999999999999999-", 10, RANGE_NONE, 0, 0},
    };
    for (const auto& c : cases) {
        uint64_t first = 0, last = 0;
        eRangeResult result = ParseRange(c.m_szHeader, c.m_ullSize, first, last);
        EXPECT_EQ(result, c.m_Result) << c.m_szHeader;
        // Offsets are compared only when both sides report a partial result, since the expected
        // offsets are meaningful only then.
        if (result == RANGE_PARTIAL && c.m_Result == RANGE_PARTIAL) {
            EXPECT_EQ(first, c.m_ullFirst) << c.m_szHeader;
            EXPECT_EQ(last, c.m_ullLast) << c.m_szHeader;
        }
    }
}

TEST(HttpFiles, DatesRoundTripAndRejectGarbage)
{
    // Formatting and then parsing the same timestamp must round trip to the same value.
    EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    time_t parsed = 0;
    ASSERT_TRUE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", parsed));
    EXPECT_EQ(parsed, 784111777);
    EXPECT_FALSE(ParseHttpDate("yesterday", parsed));
    // Text after a complete date makes parsing fail.
    EXPECT_FALSE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT trailing", parsed));
}

TEST(HttpFiles, AcceptEncoding)
{
    EXPECT_TRUE(AcceptsGzip("gzip"));
    // Tokens match without regard to case or position in the list, and * also accepts gzip.
    EXPECT_TRUE(AcceptsGzip("deflate, GZIP;q=0.5"));
    EXPECT_TRUE(AcceptsGzip("*"));
    // A zero quality refuses gzip, and a longer token that merely contains gzip, such as xgzip,
    // does not count.
    EXPECT_FALSE(AcceptsGzip("gzip;q=0"));
    EXPECT_FALSE(AcceptsGzip("identity"));
    EXPECT_FALSE(AcceptsGzip("xgzip"));
    EXPECT_FALSE(AcceptsGzip(""));
}

TEST(HttpFiles, CompressedCopyBesideTheFile)
{
    CTempDir dir;
    std::string content;
    // The content is highly repetitive, so the gzip copy comes out smaller and is kept.
    for (int i = 0; i < 20000; ++i)
        content += "line " + std::to_string(i % 100) + "\n";
    dir.Write("big.txt", content);
    ASSERT_TRUE(MakeCompressedCopy(dir.File("big.txt")));
    std::string compressed = ReadAll(dir.File("big.txt.gz"));
    EXPECT_LT(compressed.size(), content.size());
    std::string restored;
    ASSERT_TRUE(Gunzip(compressed, restored));
    EXPECT_EQ(restored, content);
    EXPECT_EQ(ReadAll(dir.File("big.txt")), content);
    // No big.txt.gz.tmp file may remain after a successful write.
    EXPECT_NE(access(dir.File("big.txt.gz.tmp").c_str(), F_OK), 0);

    // A copy that would not be smaller is not kept, and a stale one goes.
    dir.Write("tiny.txt", "x");
    dir.Write("tiny.txt.gz", "stale");
    // A one-byte file cannot compress to anything smaller, so no copy is kept and the stale .gz is
    // deleted, yet the call still reports success.
    EXPECT_TRUE(MakeCompressedCopy(dir.File("tiny.txt")));
    EXPECT_NE(access(dir.File("tiny.txt.gz").c_str(), F_OK), 0);

    // A missing file and a directory both make the call fail.
    EXPECT_FALSE(MakeCompressedCopy(dir.File("missing.txt")));
    EXPECT_FALSE(MakeCompressedCopy(dir.Path()));
}
