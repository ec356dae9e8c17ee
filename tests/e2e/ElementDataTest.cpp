// Element and client data set many times by one script call reach the client once, with the
// last value, element data after the element itself.
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    // Packet ids as this test reads them off the client's received list.
    const uint32_t ELEMENT_CREATE = 11;
    const uint32_t ELEMENT_DATA = 22;
    const uint32_t CLIENT_DATA = 24;

    int32_t ReadInt32(const std::vector<uint8_t>& bytes, size_t offset)
    {
        // The four bytes are copied in host order; an offset whose four bytes run past the end
        // gives 0 instead of reading beyond the vector.
        int32_t v = 0;
        if (offset + 4 <= bytes.size())
            memcpy(&v, bytes.data() + offset, 4);
        return v;
    }
}

TEST(ElementData, ManyChangesInOneCallArriveOnceWithTheLastValue)
{
    CTempDir root;
    unsigned short usPort = FindFreePort();
    root.Write("server.xml", "<server><port>" + std::to_string(usPort) +
            "</port><bindip>127.0.0.1</bindip><httpserver>false</httpserver><game>gta:iii</game>"
            "<resources><resource src=\"mode\"/></resources></server>\n");
    root.Write("resources/mode/meta.xml", "<meta><script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>");
    // score is set 200 times and rank 100 times within one handler call; quiet is set with false
    // as its third argument. The checks below expect one packet each, holding only the last value,
    // so quiet does not reach the client.
    root.Write("resources/mode/main.lua",
        "addEventHandler('OnPlayerJoined', function(event, client)\n"
        "  spawnPlayer(client, Vec3(10, 20, 3), 0, 7)\n"
        "  local player = client.player\n"
        "  for i = 1, 200 do player:setData('score', i) end\n"
        "  player:setData('quiet', 1, false)\n"
        "  for i = 1, 100 do client:setData('rank', i) end\n"
        "  print('scored ' .. player.id)\n"
        "end)\n");
    CServerProcess server(root);
    ASSERT_TRUE(server.Start({}));
    ASSERT_TRUE(server.WaitForOutput("Server is now listening on port", 20s)) << server.Output();

    CTestClient client;
    CJoinOptions options;
    options.strName = "Scorer";
    ASSERT_TRUE(client.Join("127.0.0.1", usPort, options)) << server.Output();
    ASSERT_TRUE(client.Ready()) << server.Output();
    // The print comes after every set call, so when it shows, all the changes have been made.
    ASSERT_TRUE(server.WaitForOutput("scored ", 10s)) << server.Output();
    ASSERT_TRUE(client.WaitForPacket(ELEMENT_DATA, 5000)) << server.Output();
    ASSERT_TRUE(client.WaitForPacket(CLIENT_DATA, 5000)) << server.Output();
    // Anything further would have been sent in the same frame; give it time to show.
    client.WaitFor([] { return false; }, 500);

    std::vector<uint32_t> ids = client.GetPacketIds();
    ASSERT_EQ(std::count(ids.begin(), ids.end(), ELEMENT_DATA), 1);
    auto itCreate = std::find(ids.begin(), ids.end(), ELEMENT_CREATE);
    auto itData = std::find(ids.begin(), ids.end(), ELEMENT_DATA);
    // The data may only follow the packet that creates the element.
    EXPECT_LT(itCreate, itData);

    ASSERT_EQ(std::count(ids.begin(), ids.end(), CLIENT_DATA), 1);
    // count 1, the client's index, one entry "rank" with the last value.
    const std::vector<uint8_t>& c = client.FindLast(CLIENT_DATA)->payload;
    // Layout as read here: the client index at offset 2, the 4-byte name "rank" at 9 to 12, and
    // the value at 14.
    ASSERT_GE(c.size(), 14u);
    EXPECT_EQ(ReadInt32(c, 2), client.GetIndex());
    EXPECT_EQ(std::string(c.begin() + 9, c.begin() + 13), "rank");
    EXPECT_EQ(ReadInt32(c, 14), 100);

    // count 1, the player's id, one entry "score" with the last value.
    const std::vector<uint8_t>& p = client.FindLast(ELEMENT_DATA)->payload;
    ASSERT_GE(p.size(), 15u);
    // Two 16-bit little-endian fields: the entry count at 0 and the player id at 6; the name
    // length is at 8, so "score" occupies bytes 9 to 13.
    EXPECT_EQ(p[0] | (p[1] << 8), 1);
    EXPECT_EQ(p[6] | (p[7] << 8), 1);
    EXPECT_EQ(std::string(p.begin() + 9, p.begin() + 14), "score");
    EXPECT_EQ(p[8], 5);
    uint8_t ucType = p[14];
    // Byte 14 is the value's type tag. Tag 4 carries 4 bytes, for 19 in all; tag 15 carries 8
    // bytes, for 23 in all, with 200 in the low half and 0 in the high half.
    if (ucType == 4) {
        ASSERT_EQ(p.size(), 19u);
        EXPECT_EQ(ReadInt32(p, 15), 200);
    } else {
        ASSERT_EQ(ucType, 15) << "an integer value"; // a 64-bit integer
        ASSERT_EQ(p.size(), 23u);
        EXPECT_EQ(ReadInt32(p, 15), 200);
        EXPECT_EQ(ReadInt32(p, 19), 0);
    }
}
