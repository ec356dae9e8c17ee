// The games list: names found without regard to letter case, cut to 31 bytes, 32 at most.
#include <Multiplayer/NetGamesList.h>

#include <gtest/gtest.h>

#include <string>

using namespace Torvane3D;

TEST(NetGamesList, FindsNamesIgnoringCaseCutsLongNamesAndStopsAt32)
{
    CNetGamesList games;
    // An empty list answers -1, the value every miss below returns.
    EXPECT_EQ(games.Find("gta:iii"), -1);
    ASSERT_TRUE(games.Register(1, "gta:iii"));
    ASSERT_TRUE(games.Register(5, "gta:iv"));
    EXPECT_EQ(games.Find("GTA:III"), 1);
    EXPECT_EQ(games.Find("gta:iv"), 5);
    // Only whole names match: a prefix misses, and a null name gives -1 without failing.
    EXPECT_EQ(games.Find("gta:i"), -1);
    EXPECT_EQ(games.Find(nullptr), -1);

    std::string longName(40, 'x');
    ASSERT_TRUE(games.Register(9, longName.c_str()));
    // As the third registration it sits at index 2, and only the first 31 of the 40 'x' are kept,
    // so Find matches the cut form and misses the full one.
    EXPECT_STREQ(games.GetName(2), std::string(31, 'x').c_str());
    EXPECT_EQ(games.Find(std::string(31, 'x').c_str()), 9);
    EXPECT_EQ(games.Find(longName.c_str()), -1);

    while (games.GetCount() < CNetGamesList::MAX_GAMES)
        EXPECT_TRUE(games.Register(100, "filler"));
    // At 32 entries Register refuses, and the refused name cannot be found.
    EXPECT_FALSE(games.Register(7, "bully"));
    EXPECT_EQ(games.GetCount(), 32u);
    EXPECT_EQ(games.Find("bully"), -1);
}
