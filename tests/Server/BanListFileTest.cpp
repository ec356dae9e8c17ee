// Bans kept in a file: saved on every change, read back at start-up with the time that was
// left, and a corrupt file set aside rather than lost.
#include "BanList.h"
#include "SessionFixture.h"

#include <ServerProcess.h>

#include <fstream>
#include <limits>
#include <sstream>

using SessionTest::CLogCapture;
using TestSupport::CTempDir;
using namespace Torvane3D;

namespace
{
    // These clocks are given to every CBanList. The process clock is used for expiry, and the wall
    // clock lets the time left be carried over to a later run.
    uint64_t g_ullNow = 0;
    int64_t g_llWallNow = 0;
    uint64_t TestClock() { return g_ullNow; }
    int64_t TestWallClock() { return g_llWallNow; }

    std::string ReadFile(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    class BanListFile : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            g_ullNow = 5000;
            // The process clock and the wall clock start far apart because the list keeps them
            // separate.
            g_llWallNow = 1700000000000;
        }
        CBanList NewList()
        {
            CBanList list(TestClock, TestWallClock);
            // Each list made here has its own in-memory state. A new one sees the saved bans only
            // after Load.
            list.SetFile(m_strFile);
            return list;
        }
        CTempDir m_Root;
        std::string m_strFile = m_Root.File("bans.xml");
    };
}

TEST_F(BanListFile, BansSurviveARestartWithTheTimeTheyHadLeft)
{
    {
        CBanList list = NewList();
        list.Ban("1.1.1.1", 0);
        list.Ban("2.2.2.2", 60000);
        list.Ban("3.3.3.3", 1000);
        list.Ban("4.4.4.4", 0);
        EXPECT_TRUE(list.Unban("4.4.4.4"));
    }
    // A temporary file is written first and is gone once the saves are done.
    EXPECT_FALSE(std::ifstream(m_strFile + ".tmp").good());

    // The next run starts its process clock again, 30 seconds later on the wall clock.
    g_ullNow = 10;
    g_llWallNow += 30000;
    CBanList list = NewList();
    ASSERT_TRUE(list.Load());
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_TRUE(list.IsBanned("1.1.1.1"));
    EXPECT_TRUE(list.IsBanned("2.2.2.2"));
    EXPECT_FALSE(list.IsBanned("3.3.3.3"));
    EXPECT_FALSE(list.IsBanned("4.4.4.4"));
    g_ullNow += 29999;
    EXPECT_TRUE(list.IsBanned("2.2.2.2"));
    g_ullNow += 1;
    EXPECT_FALSE(list.IsBanned("2.2.2.2"));
    EXPECT_TRUE(list.IsBanned("1.1.1.1"));

    // The expiry that ran out was saved too.
    CBanList again = NewList();
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.GetCount(), 1u);
    again.UnbanAll();
    CBanList empty = NewList();
    ASSERT_TRUE(empty.Load());
    EXPECT_EQ(empty.GetCount(), 0u);
}

TEST_F(BanListFile, AMissingFileIsAnEmptyList)
{
    CBanList list = NewList();
    EXPECT_TRUE(list.Load());
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST_F(BanListFile, ATimedBanNearTheEndOfTheClockSaturates)
{
    // Adding 60000 here would go past the top of uint64_t. The expiry saturates instead of
    // wrapping, so the ban still holds 9 ms later.
    g_ullNow = std::numeric_limits<uint64_t>::max() - 10;
    CBanList list(TestClock, TestWallClock);
    list.Ban("5.5.5.5", 60000);
    EXPECT_TRUE(list.IsBanned("5.5.5.5"));
    g_ullNow += 9;
    EXPECT_TRUE(list.IsBanned("5.5.5.5"));
}

TEST_F(BanListFile, ACorruptFileIsReportedAndSetAside)
{
    // Cases in order: not XML, a wrong root element, non-numeric expires, no address, negative
    // expires, and an unknown child element.
    const char* const rgszFiles[] = {
        "not xml at all <",
        "<other><ban address=\"1.1.1.1\" expires=\"0\"/></other>",
        "<bans><ban address=\"1.1.1.1\" expires=\"soon\"/></bans>",
        "<bans><ban expires=\"0\"/></bans>",
        "<bans><ban address=\"1.1.1.1\" expires=\"-5\"/></bans>",
        "<bans><kick address=\"1.1.1.1\" expires=\"0\"/></bans>",
    };
    for (const char* szContent : rgszFiles) {
        std::ofstream(m_strFile, std::ios::binary) << szContent;
        CLogCapture log;
        CBanList list = NewList();
        EXPECT_FALSE(list.Load()) << szContent;
        EXPECT_EQ(list.GetCount(), 0u) << szContent;
        EXPECT_TRUE(log.Contains("The ban list " + m_strFile + " is corrupt")) << szContent;
        // The bad file is renamed to .corrupt with its bytes unchanged, and no file is left under
        // the original name.
        EXPECT_EQ(ReadFile(m_strFile + ".corrupt"), szContent);
        EXPECT_FALSE(std::ifstream(m_strFile).good()) << szContent;
    }
}

TEST_F(BanListFile, AFileThatCannotBeWrittenIsReported)
{
    CBanList list(TestClock, TestWallClock);
    // The directory does not exist, so the save fails. The ban still applies in memory and the
    // failure is logged.
    list.SetFile(m_Root.File("missing/bans.xml"));
    CLogCapture log;
    list.Ban("6.6.6.6", 0);
    EXPECT_TRUE(list.IsBanned("6.6.6.6"));
    EXPECT_TRUE(log.Contains("Unable to save the ban list to " + m_Root.File("missing/bans.xml")));
}
