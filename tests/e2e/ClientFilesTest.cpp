// Client file delivery against the real server binary: a joining client reads packet 8 and
// downloads every announced file over HTTP by its hash name; console start, stop and restart
// announce the change with packet 8 or 9.
#include "HttpTestClient.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    // Address of the local server; it matches the bindip written into server.xml, so the join and
    // the HTTP downloads reach the same process.
    const char* const HOST = "127.0.0.1";

    // Written here rather than taken from the server: upper-case hex SHA-256 of the lowered name.
    std::string ExpectedHashName(std::string name)
    {
        for (char& c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // EVP_MAX_MD_SIZE fits any digest; EVP_Digest sets length to the digest size, which is 32
        // bytes for SHA-256, so the name comes out as 64 hex characters.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha256(), nullptr);
        static const char* const HEX = "0123456789ABCDEF";
        std::string hex;
        // Each byte becomes two characters, high nibble first: 0xA7 gives "A7".
        for (unsigned int i = 0; i < length; ++i) {
            hex.push_back(HEX[digest[i] >> 4]);
            hex.push_back(HEX[digest[i] & 15]);
        }
        return hex;
    }

    // zlib's CRC-32 started from 0, which is the value the announced uiCRC is compared with; an
    // empty string gives 0, which is what empty.bin must announce.
    uint32_t Crc(const std::string& data)
    {
        return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    }

    uint32_t NameKey(std::string name)
    {
        for (char& c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return Crc(name);
    }

    class ClientFilesTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Both ports come from FindFreePort, which could return the same port twice, so the
            // loop draws the HTTP port again until it differs from the game port.
            m_usPort = FindFreePort();
            do
                m_usHttpPort = FindFreePort();
            while (m_usHttpPort == m_usPort);
            // Only assets and logic are listed, so the server starts those two at launch; idle is
            // written to disk but runs only after the console starts it.
            m_Root.Write("server.xml",
                "<server>\n"
                "  <port>" + std::to_string(m_usPort) + "</port>\n"
                "  <httpport>" + std::to_string(m_usHttpPort) + "</httpport>\n"
                "  <bindip>127.0.0.1</bindip>\n"
                "  <multithreaded>false</multithreaded>\n"
                "  <resources>\n"
                "    <resource src=\"assets\"/>\n"
                "    <resource src=\"logic\"/>\n"
                "  </resources>\n"
                "</server>\n");
            // Binary content with zero bytes, and a large compressible text.
            m_strLogo = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(300, '\0') + "end";
            for (int i = 0; i < 2000; ++i)
                m_strText += "line " + std::to_string(i % 10) + " of a text clients download\n";
            // The order of the file entries here is the order the test expects in packet 8: index
            // 1 is readme.txt. The client script is announced as a script, not as a file, and
            // empty.bin checks a zero-byte file.
            m_Root.Write("resources/[media]/assets/meta.xml",
                "<meta>\n"
                "  <file src=\"Textures/Logo.PNG\" type=\"client\"/>\n"
                "  <file src=\"readme.txt\" type=\"client\"/>\n"
                "  <file src=\"empty.bin\" type=\"client\"/>\n"
                "  <script src=\"client.lua\" type=\"client\" language=\"lua\"/>\n"
                "</meta>\n");
            // The upper-case path is kept as written on disk; only the hash name uses the lowered
            // form.
            m_Root.Write("resources/[media]/assets/Textures/Logo.PNG", m_strLogo);
            m_Root.Write("resources/[media]/assets/readme.txt", m_strText);
            m_Root.Write("resources/[media]/assets/empty.bin", "");
            m_Root.Write("resources/[media]/assets/client.lua", "print('client side')\n");
            // logic has nothing but a server script, so its entry in packet 8 must carry no
            // scripts and no files.
            m_Root.Write("resources/logic/meta.xml", "<meta><script src=\"s.lua\" type=\"server\" language=\"lua\"/></meta>");
            m_Root.Write("resources/logic/s.lua", "local x = 1\n");
            m_Root.Write("resources/idle/meta.xml", "<meta><file src=\"idle.txt\" type=\"client\"/></meta>");
            m_Root.Write("resources/idle/idle.txt", "idle");
        }
        void TearDown() override
        {
            // The client leaves before the server is told to quit. Pid() stays 0 when Start
            // failed, and then there is no process to stop.
            m_Client.Disconnect();
            if (m_Server.Pid() > 0) {
                m_Server.WriteLine("quit");
                m_Server.Wait(20s);
            }
        }

        void StartAndJoin()
        {
            // Fatal asserts here only return from this helper, which is why the tests call it
            // under ASSERT_NO_FATAL_FAILURE.
            ASSERT_TRUE(m_Server.Start({}));
            // Waiting for the load line makes sure both listed resources run before the client
            // joins, so the join's packet 8 lists both.
            ASSERT_TRUE(m_Server.WaitForOutput("2/2 Resources loaded", 60s)) << m_Server.Output();
            CJoinOptions options;
            options.strName = "Downloader";
            ASSERT_TRUE(m_Client.Join(HOST, m_usPort, options, 20000)) << m_Server.Output();
            ASSERT_TRUE(m_Client.Ready(20000)) << m_Server.Output();
        }

        // The resources of the last packet 8 that arrived at index from or later.
        std::vector<CResourceInfo> WaitForResourceInfo(size_t from)
        {
            std::vector<CResourceInfo> resources;
            // EXPECT rather than ASSERT, because the function returns a value; on failure an empty
            // vector comes back, and the callers' size checks then fail.
            EXPECT_TRUE(m_Client.WaitForPacket(ID_RESOURCES, 20000, from)) << m_Server.Output();
            // FindLast takes the newest packet 8 overall; once one has arrived at index from or
            // later, the newest is that one or a later one.
            const CReceivedPacket* pPacket = m_Client.FindLast(ID_RESOURCES);
            EXPECT_TRUE(pPacket && DecodeResourceInfo(pPacket->payload, resources));
            return resources;
        }

        const CResourceInfo* Find(const std::vector<CResourceInfo>& resources, const std::string& name)
        {
            auto it = std::find_if(resources.begin(), resources.end(),
                [&](const CResourceInfo& info) { return info.strName == name; });
            // The pointer points into the caller's vector and is valid only while that vector
            // lives unchanged; it is null when no resource has that name.
            return it == resources.end() ? nullptr : &*it;
        }

        CHttpReply Download(const std::string& resource, const std::string& hashName, const std::string& headers = "")
        {
            return HttpExchange(m_usHttpPort, MakeHttpRequest("/resources/" + resource + "/" + hashName, headers));
        }

        CTempDir m_Root;
        // Built after m_Root, which is declared first, so the server gets a folder that already
        // exists; members are destroyed in reverse order, so the folder outlives the server
        // object.
        CServerProcess m_Server{m_Root};
        CTestClient m_Client;
        unsigned short m_usPort = 0;
        unsigned short m_usHttpPort = 0;
        std::string m_strLogo;
        std::string m_strText;
    };
}

TEST_F(ClientFilesTest, AJoiningClientDownloadsEveryAnnouncedFile)
{
    ASSERT_NO_FATAL_FAILURE(StartAndJoin());
    std::vector<CResourceInfo> resources = WaitForResourceInfo(0);
    // Only the running resources, each once.
    ASSERT_EQ(resources.size(), 2u);
    const CResourceInfo* pAssets = Find(resources, "assets");
    const CResourceInfo* pLogic = Find(resources, "logic");
    ASSERT_TRUE(pAssets && pLogic);
    EXPECT_TRUE(pLogic->scripts.empty());
    EXPECT_TRUE(pLogic->files.empty());

    ASSERT_EQ(pAssets->scripts.size(), 1u);
    EXPECT_EQ(pAssets->scripts[0].ucKind, 1);
    // The path keeps the [media] folder that holds assets on disk, even though server.xml names it
    // only as "assets".
    EXPECT_EQ(pAssets->scripts[0].strPath, "/resources/[media]/assets/client.lua");
    EXPECT_EQ(pAssets->scripts[0].strContent, "print('client side')\n");

    // Names keep the case written in meta.xml; only ExpectedHashName lowers them.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Textures/Logo.PNG", m_strLogo}, {"readme.txt", m_strText}, {"empty.bin", ""}};
    ASSERT_EQ(pAssets->files.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const CResourceFile& file = pAssets->files[i];
        SCOPED_TRACE(file.strName);
        EXPECT_EQ(file.strName, expected[i].first);
        EXPECT_EQ(file.strHashName, ExpectedHashName(expected[i].first));
        // For empty.bin the announced size must be 0, and its CRC must be Crc(""), which is 0.
        EXPECT_EQ(file.uiSize, expected[i].second.size());
        EXPECT_EQ(file.uiCRC, Crc(expected[i].second));
        // Downloaded by its hash name: the announced size and CRC hold for what arrives.
        CHttpReply reply = Download("assets", file.strHashName);
        ASSERT_EQ(reply.m_iStatus, 200);
        EXPECT_EQ(reply.m_strBody.size(), file.uiSize);
        EXPECT_EQ(Crc(reply.m_strBody), file.uiCRC);
    }

    // A client that asks gets the compressed copy made at staging; it unpacks to the same bytes.
    const CResourceFile& text = pAssets->files[1];
    CHttpReply gz = Download("assets", text.strHashName, "Accept-Encoding: gzip\r\n");
    ASSERT_EQ(gz.m_iStatus, 200);
    EXPECT_EQ(gz.Header("content-encoding"), "gzip");
    EXPECT_LT(gz.m_strBody.size(), text.uiSize);
    std::string unpacked(text.uiSize + 1, '\0');
    z_stream stream = {};
    // A windowBits value of 15 plus 16 makes zlib expect a gzip header and trailer rather than a
    // zlib stream.
    ASSERT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(gz.m_strBody.data());
    stream.avail_in = static_cast<uInt>(gz.m_strBody.size());
    stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
    stream.avail_out = static_cast<uInt>(unpacked.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cut back to the bytes inflate actually wrote.
    unpacked.resize(stream.total_out);
    inflateEnd(&stream);
    EXPECT_EQ(unpacked, m_strText);
}

TEST_F(ClientFilesTest, ConsoleStartStopAndRestartAnnounceTheChange)
{
    ASSERT_NO_FATAL_FAILURE(StartAndJoin());
    // The join's packet 8 must be in the list before the baseline is taken; otherwise it could
    // arrive after from and be read as the reply to "start idle".
    WaitForResourceInfo(0);

    // start: packet 8 with that resource alone.
    size_t from = m_Client.GetPackets().size();
    ASSERT_TRUE(m_Server.WriteLine("start idle"));
    std::vector<CResourceInfo> started = WaitForResourceInfo(from);
    // A start announces only the resource that was started, not the whole list.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].strName, "idle");
    ASSERT_EQ(started[0].files.size(), 1u);
    CHttpReply reply = Download("idle", started[0].files[0].strHashName);
    EXPECT_EQ(reply.m_iStatus, 200);
    EXPECT_EQ(reply.m_strBody, "idle");

    // stop: packet 9 with the key of the name.
    from = m_Client.GetPackets().size();
    // Upper case on purpose: the stop still finds idle, and the key that comes back equals the one
    // for the lower-case name.
    ASSERT_TRUE(m_Server.WriteLine("stop IDLE"));
    ASSERT_TRUE(m_Client.WaitForPacket(ID_RESOURCE_STOPPED, 20000, from)) << m_Server.Output();
    uint32_t uiKey = 0;
    // FindLast cannot be null here, because WaitForPacket has just seen a packet 9.
    ASSERT_TRUE(DecodeResourceStopped(m_Client.FindLast(ID_RESOURCE_STOPPED)->payload, uiKey));
    EXPECT_EQ(uiKey, NameKey("idle"));

    // restart of a running resource: packet 8 again; a failed stop sends nothing.
    from = m_Client.GetPackets().size();
    // idle is already stopped, so this stop fails. Both commands are written before any waiting,
    // and the restart's packet 8 is awaited first.
    ASSERT_TRUE(m_Server.WriteLine("stop idle"));
    ASSERT_TRUE(m_Server.WriteLine("restart assets"));
    std::vector<CResourceInfo> restarted = WaitForResourceInfo(from);
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_EQ(restarted[0].strName, "assets");
    // A restart announces the same three files that were sent at join.
    EXPECT_EQ(restarted[0].files.size(), 3u);
    // This line shows that the failed stop has been handled before the packets from then on are
    // searched for a packet 9.
    ASSERT_TRUE(m_Server.WaitForOutput("Failed to stop resource idle", 20s));
    for (size_t i = from; i < m_Client.GetPackets().size(); ++i)
        EXPECT_NE(m_Client.GetPackets()[i].uiId, ID_RESOURCE_STOPPED);
}
