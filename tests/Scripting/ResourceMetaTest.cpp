/*
 * Tests that loading a resource's meta.xml fails with a separate message for each kind of bad
 * input, and that this message also becomes the resource's failure reason. They also check that a
 * good load fills author, version, description and the server and client script lists from
 * in-memory copies. Client files are checked for hashed download names, sizes, CRCs and their
 * staged copies under htdocs. The remaining tests cover path rules for OpenFile, CreateFile and
 * FileExists, resources read from a tar archive, and the exact bytes of the client payload.
 */
#include "ResourceTesting.h"
#include "TarBuilder.h"

#include <Engine/Hash.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace ResourceTesting;
using namespace TestSupport;

namespace
{
    // Combines gtest's Test with CResourceFixture, which supplies m_Root, m_pManager, AddResource
    // and Write. m_pResource keeps whatever the last Load registered, so a test can read its
    // failure reason even after LoadMeta returned false.
    class ResourceMetaTest : public ::testing::Test, public CResourceFixture
    {
    protected:
        // Loads one resource "r" with this meta.xml; the load's result.
        bool Load(const std::string& meta, const std::vector<std::pair<std::string, std::string>>& files = {})
        {
            AddResource("r", meta, files);
            // Calling Load twice with the same name returns the same object each time, because
            // EnsureLoadedResource hands back a known resource. The second call therefore reloads
            // "r" rather than making a new one.
            m_pResource = m_pManager->EnsureLoadedResource("r", "/resources/r", nullptr, false);
            return m_pResource->LoadMeta(true);
        }
        // Reads a staged copy by its hash name from htdocs/resources/r. A file that cannot be
        // opened yields "<missing>", so a failed comparison shows a readable value.
        std::string Staged(const std::string& hashName)
        {
            std::ifstream in(m_Root.Path() + "/htdocs/resources/r/" + hashName, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            return in ? s.str() : "<missing>";
        }

        CResource* m_pResource = nullptr;
    };

    // Builds the name the tests expect: lowercase the name, hash it with SHA-256, then print the
    // digest as upper-case hex. So "Img/Logo.PNG" and "img/logo.png" both give the same
    // 64-character name.
    std::string ExpectedHashName(std::string name)
    {
        for (char& c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        std::string hex = CDigest::ToHex(CSHA256::Hash(name));
        for (char& c : hex)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return hex;
    }
}

TEST_F(ResourceMetaTest, EveryLoadErrorHasItsMessage)
{
    struct tCase
    {
        const char* m_szMeta;
        const char* m_szMessage;
    };
    const tCase cases[] = {
        {"<meta><dependency src=\"nobody\"/></meta>", "Unable to find dependency nobody for resource r!"},
        {"<meta><map type=\"server\"/></meta>", "src attribute missing on map element in resource r!"},
        {"<meta><map src=\"m.xml\"/></meta>", "type attribute missing on map element in resource r!"},
        {"<meta><map src=\"m.xml\" type=\"both\"/></meta>", "invalid type in resource r!"},
        {"<meta><map src=\"none.xml\" type=\"server\"/></meta>", "unable to load map none.xml in resource r!"},
        {"<meta><script type=\"server\" language=\"lua\"/></meta>", "src attribute missing on script element in resource r!"},
        {"<meta><script src=\"a.lua\" language=\"lua\"/></meta>", "type attribute missing on script element in resource r!"},
        {"<meta><script src=\"a.lua\" type=\"server\"/></meta>", "language attribute missing on script element in resource r!"},
        {"<meta><script src=\"a.lua\" type=\"x\" language=\"lua\"/></meta>", "invalid type in resource r!"},
        {"<meta><script src=\"none.lua\" type=\"server\" language=\"lua\"/></meta>",
            "unable to load script none.lua in resource r!"},
        {"<meta><file type=\"client\"/></meta>", "src or type attribute missing on file element in resource r!"},
        {"<meta><file src=\"f.txt\"/></meta>", "src or type attribute missing on file element in resource r!"},
        {"<meta><file src=\"none.txt\" type=\"client\"/></meta>", "unable to load file none.txt in resource r!"},
        {"<meta><file src=\"f.txt\" type=\"server\"/></meta>", "invalid type in resource r!"},
        {"<meta>\n<script src=\"a.lua\"\n</meta>", "meta.xml of resource r cannot be read: malformed XML at line 3"},
    };
    // All rows reload the same resource, so GetFailureReason must hold the latest failure and not
    // one left over from an earlier row.
    for (const tCase& c : cases) {
        CLogRecorder log;
        EXPECT_FALSE(Load(c.m_szMeta, {{"a.lua", "x"}, {"m.xml", "<map/>"}, {"f.txt", "x"}})) << c.m_szMeta;
        EXPECT_TRUE(log.Has(c.m_szMessage)) << c.m_szMeta << "\n" << log.All();
        EXPECT_EQ(m_pResource->GetFailureReason(), c.m_szMessage);
    }
    // Deleting meta.xml from a resource that is already registered must make LoadMeta fail with
    // its own error-level message.
    std::filesystem::remove(m_Root.Path() + "/resources/r/meta.xml");
    CLogRecorder log;
    EXPECT_FALSE(m_pResource->LoadMeta(true));
    EXPECT_TRUE(log.Has("unable to load meta.xml in resource r!", LOG_ERROR)) << log.All();
}

TEST_F(ResourceMetaTest, ListsFieldsAndInMemoryScripts)
{
    // Tag and attribute values are matched without regard to case (Meta, SCRIPT, Server,
    // JavaScript), and an unknown language still loads as kind unknown. A script inside a nested
    // element is not read, which is why ignored.lua can be absent and the load still succeeds.
    ASSERT_TRUE(Load("<Meta author=\"me\" version=\"2\" description=\"d\">"
                     "<SCRIPT src=\"s.js\" type=\"Server\" language=\"JavaScript\"/>"
                     "<script src=\"c.nut\" type=\"client\" language=\"squirrel\"/>"
                     "<map src=\"m.xml\" type=\"server\"/>"
                     "<script src=\"x.lua\" type=\"server\" language=\"xyz\"/>"
                     "<nested><script src=\"ignored.lua\" type=\"server\" language=\"lua\"/></nested>"
                     "</Meta>",
        {{"s.js", "js"}, {"c.nut", "nut"}, {"m.xml", "<map/>"}, {"x.lua", "x"}}));
    EXPECT_EQ(m_pResource->GetAuthor(), "me");
    EXPECT_EQ(m_pResource->GetVersion(), "2");
    EXPECT_EQ(m_pResource->GetDescription(), "d");
    const auto& server = m_pResource->GetServerScripts();
    // The map sits at index 0 although the meta declares it after s.js, and x.lua comes last;
    // c.nut goes to the client list instead.
    ASSERT_EQ(server.size(), 3u);
    EXPECT_EQ(server[0].m_iKind, RESOURCE_SCRIPT_MAP);
    // Map entries carry a /resources path, while script entries carry their content.
    EXPECT_EQ(server[0].m_strPath, "/resources/r/m.xml");
    EXPECT_EQ(server[1].m_iKind, RESOURCE_SCRIPT_JAVASCRIPT);
    EXPECT_EQ(*server[1].m_pContent, "js");
    // GetSize is the byte count of the held content: "js" is 2.
    EXPECT_EQ(server[1].GetSize(), 2u);
    EXPECT_EQ(server[2].m_iKind, RESOURCE_SCRIPT_UNKNOWN);
    ASSERT_EQ(m_pResource->GetClientScripts().size(), 1u);
    EXPECT_EQ(m_pResource->GetClientScripts()[0].m_iKind, RESOURCE_SCRIPT_SQUIRREL);

    // Scripts run from the copy taken at load time.
    Write("resources/r/s.js", "changed");
    // Overwriting s.js on disk does not change the content read at load time.
    EXPECT_EQ(*m_pResource->GetServerScripts()[1].m_pContent, "js");
}

TEST_F(ResourceMetaTest, ClientFilesHaveHashNamesSizesAndCrcsAndAreStaged)
{
    // 300 bytes in components a file system accepts.
    std::string longName = std::string(150, 'n') + "/" + std::string(149, 'm');
    std::string content = "hello world";
    // Both the 255-character prefix of longName (150 n's, a slash, 104 m's) and the full
    // 300-character path exist. They hold "cut" and "whole", so the test can tell which one was
    // opened.
    ASSERT_TRUE(Load("<meta><file src=\"Img/Logo.PNG\" type=\"client\"/><file src=\"" + longName +
            "\" type=\"client\"/></meta>",
        {{"Img/Logo.PNG", content}, {longName.substr(0, 255), "cut"}, {longName, "whole"}}));
    const auto& files = m_pResource->GetClientFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].m_strName, "Img/Logo.PNG");
    // The hash name comes from the lowered name, so it does not depend on the case used in src.
    EXPECT_EQ(files[0].m_strHashName, ExpectedHashName("img/logo.png"));
    EXPECT_EQ(files[0].m_strHashName.size(), 64u);
    EXPECT_EQ(files[0].m_ullSize, content.size());
    EXPECT_EQ(files[0].m_uiCRC, 0x0D4A1185u); // CRC-32 of "hello world"
    EXPECT_EQ(Staged(files[0].m_strHashName), content);
    // The announced name is the first 255 characters of src, and its hash name is computed from
    // that cut name.
    EXPECT_EQ(files[1].m_strName, longName.substr(0, 255));
    EXPECT_EQ(files[1].m_strHashName, ExpectedHashName(longName.substr(0, 255)));
    // The file itself is opened by its full src; the announced name is cut.
    EXPECT_EQ(Staged(files[1].m_strHashName), "whole");
    // Staged copies are named by hash alone and carry no extension from the source, such as .PNG.
    for (const auto& entry : std::filesystem::directory_iterator(m_Root.Path() + "/htdocs/resources/r"))
        EXPECT_EQ(entry.path().extension(), "") << entry.path();
}

TEST_F(ResourceMetaTest, StagedFilesAreReplacedByRenameNotRewrittenInPlace)
{
    const std::string meta = "<meta><file src=\"f.txt\" type=\"client\"/></meta>";
    ASSERT_TRUE(Load(meta, {{"f.txt", "old content"}}));
    std::string strHash = m_pResource->GetClientFiles()[0].m_strHashName;
    // A download in progress holds the old file open.
    int fd = open((m_Root.Path() + "/htdocs/resources/r/" + strHash).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Reloads with new content while the descriptor is open. If staging rewrote the file in place,
    // the old descriptor would read "new".
    ASSERT_TRUE(Load(meta, {{"f.txt", "new"}}));
    char buffer[32] = {};
    // Reads from offset 0 through the descriptor opened before the reload, leaving one byte of the
    // buffer free. A failed read (n < 0) becomes an empty string.
    ssize_t n = pread(fd, buffer, sizeof(buffer) - 1, 0);
    close(fd);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "old content");
    // The hash name depends only on the file name, so the same path now holds the new content.
    EXPECT_EQ(Staged(strHash), "new");
}

TEST_F(ResourceMetaTest, RefusesFilesThatClientsCouldNotGetRight)
{
    {
        CLogRecorder log;
        // Names that differ only in case would produce the same hash name, since the hash is taken
        // from the lowered name.
        EXPECT_FALSE(Load("<meta><file src=\"a.txt\" type=\"client\"/><file src=\"A.TXT\" type=\"client\"/></meta>",
            {{"a.txt", "lower"}, {"A.TXT", "upper"}}));
        EXPECT_TRUE(log.Has("client files a.txt and A.TXT in resource r differ only in letter case!", LOG_ERROR))
            << log.All();
    }
    {
        // Sparse: no disk space is used.
        Write("resources/r/big.bin", "");
        // 4294967296 bytes is exactly 4 GiB, the smallest size the message covers. truncate grows
        // the empty file to that length.
        ASSERT_EQ(truncate((m_Root.Path() + "/resources/r/big.bin").c_str(), 4294967296LL), 0);
        CLogRecorder log;
        EXPECT_FALSE(Load("<meta><file src=\"big.bin\" type=\"client\"/></meta>"));
        EXPECT_TRUE(log.Has("file big.bin in resource r is 4 GiB or larger!", LOG_ERROR)) << log.All();
        std::filesystem::remove(m_Root.Path() + "/resources/r/big.bin");
    }
    {
        // The staging folder cannot be made: the load fails and names the file.
        Write("htdocs", "a file where the folder should be");
        CLogRecorder log;
        EXPECT_FALSE(Load("<meta><file src=\"f.txt\" type=\"client\"/></meta>", {{"f.txt", "x"}}));
        EXPECT_TRUE(log.Has("Unable to stage file f.txt of resource r for download!", LOG_WARN)) << log.All();
    }
}

TEST_F(ResourceMetaTest, PathRulesKeepScriptsInsideTheResources)
{
    // Places files outside "r": another resource's file, a server.xml at the root, and a file
    // directly under resources.
    AddResource("other", "<meta/>", {{"data.txt", "other's"}});
    Write("server.xml", "<server><password>secret</password></server>");
    Write("resources/outside.txt", "x");
    ASSERT_TRUE(Load("<meta/>", {{"a/b.txt", "mine"}}));

    struct tCase
    {
        const char* m_szPath;
        bool m_bWritable;
        bool m_bOpens;
    };
    // Relative paths resolve inside "r", but any ".." is refused, even one that leads back into
    // "r". Absolute paths reach another resource only when opened read-only. A doubled slash, an
    // escape through "..", /server.xml and the empty path are all refused.
    const tCase cases[] = {
        {"a/b.txt", false, true},
        {"a/b.txt", true, true},
        {"../other/data.txt", false, false},
        {"a/../a/b.txt", false, false},
        {"/resources/other/data.txt", false, true},
        {"/resources/other/data.txt", true, false},
        {"/server.xml", false, false},
        {"//server.xml", false, false},
        {"/resources/../server.xml", false, false},
        {"", false, false},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(m_pResource->OpenFile(c.m_szPath, c.m_bWritable) != nullptr, c.m_bOpens) << c.m_szPath;

    // CreateFile creates the missing "new" folder for a relative path. It refuses an absolute
    // path, even one into "r" itself, and any "..".
    EXPECT_NE(m_pResource->CreateFile("new/file.txt"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(m_Root.Path() + "/resources/r/new/file.txt"));
    EXPECT_EQ(m_pResource->CreateFile("/resources/r/x.txt"), nullptr);
    EXPECT_EQ(m_pResource->CreateFile("../x.txt"), nullptr);
    EXPECT_TRUE(m_pResource->FileExists("a", false, true));
    EXPECT_FALSE(m_pResource->FileExists("a", true, false));
    EXPECT_FALSE(m_pResource->FileExists("/server.xml", true, true));
}

TEST_F(ResourceMetaTest, ArchiveResourcesReadTheirMembersAndNothingOfTheRoot)
{
    std::vector<unsigned char> tar = BuildTar({{"meta.xml", "<meta><script src=\"s.lua\" type=\"server\" language=\"lua\"/></meta>"},
        {"s.lua", "archived"}, {"dir/f.txt", "member"}});
    Write("resources/arc.tar", std::string(tar.begin(), tar.end()));
    Write("server.xml", "<server/>");
    // The root also has an s.lua with different text, so reading "archived" proves the script came
    // from the archive member.
    Write("s.lua", "from the root");
    // The tar is found only by scanning the resources folder, so "arc" exists only after this
    // refresh.
    m_pManager->RefreshResources(false);
    CResource* pArchive = Find("arc");
    ASSERT_NE(pArchive, nullptr);
    ASSERT_EQ(pArchive->GetServerScripts().size(), 1u);
    EXPECT_EQ(*pArchive->GetServerScripts()[0].m_pContent, "archived");
    // An archived script's path is its member name, not a /resources path.
    EXPECT_EQ(pArchive->GetServerScripts()[0].m_strPath, "s.lua");
    EXPECT_NE(pArchive->OpenFile("dir/f.txt", false), nullptr);
    EXPECT_TRUE(pArchive->FileExists("dir", false, true));
    // Archive members are read-only and confined to the archive. The root's server.xml cannot be
    // reached, writable opens and CreateFile are refused, and nothing is written to the root.
    EXPECT_EQ(pArchive->OpenFile("server.xml", false), nullptr);
    EXPECT_EQ(pArchive->OpenFile("dir/f.txt", true), nullptr);
    EXPECT_EQ(pArchive->CreateFile("new.txt"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(m_Root.Path() + "/new.txt"));
}

TEST_F(ResourceMetaTest, ClientPayloadNamesScriptsAndFiles)
{
    ASSERT_TRUE(Load("<meta><script src=\"c.lua\" type=\"client\" language=\"lua\"/>"
                     "<map src=\"m.xml\" type=\"client\"/><script src=\"s.lua\" type=\"server\" language=\"lua\"/>"
                     "<file src=\"Textures/Logo.PNG\" type=\"client\"/></meta>",
        {{"c.lua", "cl"}, {"m.xml", "<m/>"}, {"s.lua", "server only"}, {"Textures/Logo.PNG", "png"}}));
    CUnlimitedStream stream;
    ASSERT_TRUE(m_pResource->WriteClientInfo(&stream));
    std::string expected;
    // str writes a one-byte length followed by the text, so it only fits strings under 256 bytes.
    // u32 appends the value's four bytes in host order.
    auto str = [&expected](const std::string& s) {
        expected += static_cast<char>(s.size());
        expected += s;
    };
    auto u32 = [&expected](uint32_t v) { expected.append(reinterpret_cast<const char*>(&v), 4); };
    // The payload is the resource name, then the client script count: 2, the map and c.lua, since
    // s.lua is server-only. Each script is a kind byte, path, size and content, with the map
    // first. Then comes the file count, and for each file its name, hash name, size and CRC.
    str("r");
    u32(2);
    expected += '\x04';
    str("/resources/r/m.xml");
    u32(4);
    expected += "<m/>";
    expected += '\x01';
    str("/resources/r/c.lua");
    u32(2);
    expected += "cl";
    u32(1);
    str("Textures/Logo.PNG");
    str(ExpectedHashName("textures/logo.png"));
    u32(3);
    // The CRC is taken over the 3 content bytes of the file.
    u32(CRC32("png", 3));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.GetData()), stream.GetSize()), expected);
}
