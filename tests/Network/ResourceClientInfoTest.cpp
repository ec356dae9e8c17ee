/*
 * Checks the byte layout of the resource packets written for clients. Packet 8 lists resources
 * with their client scripts and files, and packet 9 announces a stopped resource by a 32-bit key;
 * helpers also derive hashed file names and staging paths. Payload strips the packet header, so
 * expected strings cover only the written fields, and U32 renders a value in host byte order for
 * comparison.
 */
#include <Network/Packet.h>
#include <Network/ResourceClientInfo.h>

#include <gtest/gtest.h>

#include <string>

using namespace Torvane3D;

namespace
{
    // Skips the PACKET_HEADER_SIZE bytes that come before the written fields.
    std::string Payload(const Packet& packet)
    {
        return std::string(reinterpret_cast<const char*>(packet.GetData()) + PACKET_HEADER_SIZE,
            packet.GetSize() - PACKET_HEADER_SIZE);
    }
    // The four bytes of v as stored in memory, which is host byte order.
    std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
}

TEST(ResourceClientInfo, HashNameIsUpperHexSha256OfTheLoweredName)
{
    EXPECT_EQ(MakeClientFileHashName("Textures/Logo.PNG"),
        "55FD85A5B9F71FF7476269ABABC4FCD3A58C51D117C3383DCFB0D6C3D5CE4733");
    // The name is lowered before hashing, so names differing only in case give the same hash name.
    EXPECT_EQ(MakeClientFileHashName("textures/logo.png"), MakeClientFileHashName("TEXTURES/LOGO.PNG"));
    // Staged files live under resources, then the resource name, then the hash name.
    EXPECT_EQ(MakeStagedFilePath("race", "AB"), "resources/race/AB");
}

TEST(ResourceClientInfo, PacketEightLayout)
{
    CResourceClientInfo resource;
    resource.m_strName = "race";
    resource.m_Scripts.push_back({CLIENT_SCRIPT_MAP, "race/map.xml", "<map/>"});
    resource.m_Scripts.push_back({CLIENT_SCRIPT_LUA, "race/c.lua", "x=1"});
    resource.m_Files.push_back({"a.png", "H1", 70000, 0xDEADBEEF});
    CResourceClientInfo serverOnly;
    serverOnly.m_strName = "admin";

    Packet packet(8);
    ASSERT_TRUE(WriteResourceInfoPacket(&packet, {&resource, &serverOnly}));
    // The layout is a resource count, then for each resource a one-byte-length name and a script
    // count. Each script has a type byte, a one-byte-length name and four-byte-length content.
    // Then come a file count and, for each file, its name, its hash, a 32-bit size and a 32-bit
    // value. A resource with no scripts or files still appears, with two zero counts. Escapes are
    // split from following text such as admin because a hex letter would otherwise extend the
    // escape.
    std::string expected = U32(2) + "\x04race" + U32(2) + "\x04" "\x0Crace/map.xml" + U32(6) + "<map/>" + "\x01" +
                           "\x0Arace/c.lua" + U32(3) + "x=1" + U32(1) + "\x05" "a.png" + "\x02H1" + U32(70000) +
                           U32(0xDEADBEEF) + "\x05" "admin" + U32(0) + U32(0);
    EXPECT_EQ(Payload(packet), expected);

    Packet empty(8);
    ASSERT_TRUE(WriteResourceInfoPacket(&empty, {}));
    // An empty list still writes a zero resource count.
    EXPECT_EQ(Payload(empty), U32(0));
}

TEST(ResourceClientInfo, FilesThatCannotBeAnnouncedTrulyAreLeftOut)
{
    CResourceClientInfo resource;
    resource.m_strName = "r";
    resource.m_Files.push_back({"huge.bin", "H", 1ull << 32, 1});          // 4 GiB: no 32-bit size
    resource.m_Files.push_back({std::string(256, 'n'), "H", 1, 1});        // name over 255 bytes
    resource.m_Files.push_back({"ok.bin", "H", 0xFFFFFFFFull, 2});          // just fits
    Packet packet(8);
    ASSERT_TRUE(WriteResourceInfoPacket(&packet, {&resource}));
    // Only ok.bin is counted and written, so the file count is 1 and the two dropped files leave
    // no bytes behind.
    std::string expected = U32(1) + "\x01r" + U32(0) + U32(1) + "\x06ok.bin" + "\x01H" + U32(0xFFFFFFFF) + U32(2);
    EXPECT_EQ(Payload(packet), expected);
}

TEST(ResourceClientInfo, PacketNineCarriesTheNameKey)
{
    Packet packet(9);
    ASSERT_TRUE(WriteResourceStoppedPacket(&packet, "MyRes"));
    // The payload is only the 32-bit key, with no name bytes.
    EXPECT_EQ(Payload(packet), U32(0x3744A8AD));
}
