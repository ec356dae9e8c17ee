// The bundled free-roam examples, taken from the source tree and run in the real server, one
// per language: a client joins and is spawned at its game's spawn point, its commands get
// their answers and a vehicle, chat and the network events go both ways, it respawns after
// dying, and the client file downloads with the size and CRC the server announced.
#include "ElementBot.h"
#include "HttpTestClient.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace TestSupport;
using namespace TestClient;
using namespace std::chrono_literals;

namespace
{
    const char* const HOST = "127.0.0.1";

#ifdef __SANITIZE_ADDRESS__
    // GCC defines __SANITIZE_ADDRESS__ under -fsanitize=address; SetUp uses this flag to skip the
    // JavaScript case.
    constexpr bool SANITIZED = true;
#else
    constexpr bool SANITIZED = false;
#endif

    // One row per language. m_ucGame goes into the join options, m_szGameName is matched in the
    // welcome chat line and the network event, and m_szPosition is the spawn rounded to two
    // decimals: 811.875 prints as "811.88".
    struct CExample
    {
        const char* m_szLanguage;
        const char* m_szResource;
        bool m_bJavaScript;
        const char* m_szGame;
        uint8_t m_ucGame;
        const char* m_szGameName;
        CBotVector m_vecSpawn;
        const char* m_szPosition; // the spawn point as /pos prints it
        int32_t m_iModel;         // a vehicle model of that game
        int32_t m_iForeignModel;  // a model outside that game's vehicles
    };

    // googletest calls this to name the parameter in its messages, so a failure shows the resource
    // name instead of raw bytes.
    void PrintTo(const CExample& example, std::ostream* pOut) { *pOut << example.m_szResource; }

    // Each language on a different game, so every spawn table is read once.
    const CExample EXAMPLES[] = {
        {"Lua", "freeroam-lua", false, "gta:iii", 1, "GTA III", {811.875f, -939.9375f, 35.75f}, "811.88, -939.94, 35.75", 90, 400},
        {"JavaScript", "freeroam-js", true, "gta:vc", 2, "Vice City", {228.0f, -1277.0f, 12.0f}, "228.00, -1277.00, 12.00", 191, 90},
        {"Squirrel", "freeroam-squirrel", false, "gta:sa", 3, "San Andreas", {2495.3f, -1687.4f, 13.5f}, "2495.30, -1687.40, 13.50", 411, 612},
    };

    // Gives an empty string when the file cannot be opened.
    std::string ReadFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // zlib CRC-32 from 0, the same form as the server's announced CRC.
    uint32_t Crc(const std::string& data)
    {
        return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    }

    // One number of a network event's argument list, whatever kind the engine chose.
    bool ReadNumber(CPayloadReader& reader, double& value)
    {
        // A type tag comes first, then the value: 4 is a 4-byte integer, 5 a 4-byte float, 15 an
        // 8-byte integer and 16 an 8-byte double. Raw bytes are copied in host order. value is set
        // only when the read succeeds, and any other tag returns false.
        uint8_t ucType = 0;
        if (!reader.U8(ucType))
            return false;
        if (ucType == 4) {
            int32_t i;
            return reader.I32(i) && ((value = i), true);
        }
        if (ucType == 5) {
            float f;
            return reader.Bytes(&f, 4) && ((value = f), true);
        }
        if (ucType == 15) {
            int64_t l;
            return reader.Bytes(&l, 8) && ((value = static_cast<double>(l)), true);
        }
        if (ucType == 16)
            return reader.Bytes(&value, 8);
        return false;
    }

    class ExamplesTest : public ::testing::TestWithParam<CExample>
    {
    protected:
        void SetUp() override
        {
            // A skip in SetUp also skips the test body, so no server is started for that case.
            if (GetParam().m_bJavaScript && SANITIZED)
                GTEST_SKIP() << "SpiderMonkey is not run under the sanitizers";
            m_Source = std::filesystem::path(SourceDirectory()) / "examples" / "resources" / GetParam().m_szResource;
            ASSERT_TRUE(std::filesystem::is_directory(m_Source)) << m_Source;
            std::filesystem::path target = std::filesystem::path(m_Root.Path()) / "resources" / GetParam().m_szResource;
            std::filesystem::create_directories(target);
            // The example is copied from the source tree, so the test runs the files as they are
            // bundled.
            std::filesystem::copy(m_Source, target, std::filesystem::copy_options::recursive);
            m_usPort = FindFreePort();
            do
                m_usHttpPort = FindFreePort();
            while (m_usHttpPort == m_usPort);
            m_Root.Write("server.xml",
                "<server>\n"
                "  <port>" + std::to_string(m_usPort) + "</port>\n"
                "  <httpport>" + std::to_string(m_usHttpPort) + "</httpport>\n"
                "  <bindip>127.0.0.1</bindip>\n"
                "  <streaminterval>500</streaminterval>\n"
                "  <game>" + GetParam().m_szGame + "</game>\n"
                "  <resources><resource src=\"" + GetParam().m_szResource + "\"/></resources>\n"
                "</server>\n");
            ASSERT_TRUE(m_Server.Start({}));
            // The load line is awaited in whatever form it takes, and then 1/1 is required, so a
            // failed load is reported with the full output instead of a timeout.
            ASSERT_TRUE(m_Server.WaitForOutput("Resources loaded", 60s)) << m_Server.Output();
            ASSERT_NE(m_Server.Output().find("1/1 Resources loaded"), std::string::npos) << m_Server.Output();
            // Attached before Join, so the tracker sees every element packet from the very start
            // of the session.
            m_Tracker.Attach(m_Client);
            CJoinOptions options;
            options.strName = "Roamer";
            options.ucGame = GetParam().m_ucGame;
            ASSERT_TRUE(m_Client.Join(HOST, m_usPort, options, 20000)) << m_Server.Output();
            ASSERT_TRUE(m_Client.Ready(20000)) << m_Server.Output();
        }
        void TearDown() override
        {
            m_Client.Disconnect();
            if (m_Server.Pid() > 0) {
                m_Server.WriteLine("quit");
                m_Server.Wait(20s);
            }
        }

        // The newest player element of a client, or null.
        static const CBotElement* PlayerOf(const CElementTracker& tracker, int32_t iIndex)
        {
            // Keeps the last match in the tracker's order, matched by syncer equal to the client
            // index; null when that client has no player element.
            const CBotElement* pFound = nullptr;
            for (const auto& [id, e] : tracker.GetElements())
                if (e.iType == TYPE_PLAYER && e.iSyncer == iIndex)
                    pFound = &e;
            return pFound;
        }
        const CBotElement* Player() const { return PlayerOf(m_Tracker, m_Client.GetIndex()); }

        // Waits for a chat line, received at index from or later, that contains the text.
        bool WaitForChat(const std::string& text, size_t from = 0)
        {
            return m_Client.WaitFor([&] {
                std::vector<CChatLine> lines = m_Client.GetChatLines();
                // from is clamped to the list size, so a baseline past the end searches nothing
                // rather than running past end(); the lines are copied again on each poll.
                return std::any_of(lines.begin() + std::min(from, lines.size()), lines.end(),
                    [&](const CChatLine& line) { return line.strText.find(text) != std::string::npos; });
            }, 20000);
        }

        std::filesystem::path m_Source;
        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
        CTestClient m_Client;
        CElementTracker m_Tracker{false};
        unsigned short m_usPort = 0;
        unsigned short m_usHttpPort = 0;
    };
}

TEST_P(ExamplesTest, AJoiningPlayerIsWelcomedAndSpawnedWithItsData)
{
    ASSERT_TRUE(WaitForChat("Welcome to free roam on " + std::string(GetParam().m_szGameName) + ", Roamer!"))
        << m_Server.Output();
    ASSERT_TRUE(m_Client.WaitFor([&] { return Player() != nullptr; }, 20000)) << m_Server.Output();
    // Exact float equality: the spawn must arrive unchanged from the example's table.
    EXPECT_TRUE(Player()->GetPosition() == GetParam().m_vecSpawn);

    // A second player is announced to the first, and sees the first with its element data.
    size_t from = m_Client.GetChatLines().size();
    CTestClient second;
    CElementTracker tracker(false);
    tracker.Attach(second);
    CJoinOptions options;
    options.strName = "Second";
    options.ucGame = GetParam().m_ucGame;
    ASSERT_TRUE(second.Join(HOST, m_usPort, options, 20000)) << m_Server.Output();
    ASSERT_TRUE(second.Ready(20000)) << m_Server.Output();
    EXPECT_TRUE(WaitForChat("Second joined the server.", from)) << m_Server.Output();
    // The second client's own tracker must receive the first client's player element.
    ASSERT_TRUE(second.WaitFor([&] { return PlayerOf(tracker, m_Client.GetIndex()) != nullptr; }, 20000))
        << m_Server.Output();
    EXPECT_EQ(PlayerOf(tracker, m_Client.GetIndex())->usDataEntries, 1) << "the spawn count";
    from = m_Client.GetChatLines().size();
    second.Disconnect();
    EXPECT_TRUE(WaitForChat("Second left the server.", from)) << m_Server.Output();

    // A player that dies comes back as a new player element at the spawn point (its id may
    // be the old one's again).
    uint64_t ullDeletes = m_Tracker.m_ullDeleteRecords, ullCreates = m_Tracker.m_ullCreateRecords;
    CPayloadWriter wasted;
    wasted.I32(Player()->iId).I32(-1).U8(0).U8(0);
    // Packet 107 is sent for the current player id; the wait below then needs a deletion, a
    // creation and a player element all at once.
    ASSERT_TRUE(m_Client.SendPacket(107, wasted.Data()));
    ASSERT_TRUE(m_Client.WaitFor([&] {
        return m_Tracker.m_ullDeleteRecords > ullDeletes && m_Tracker.m_ullCreateRecords > ullCreates && Player();
    }, 30000)) << m_Server.Output();
    EXPECT_TRUE(Player()->GetPosition() == GetParam().m_vecSpawn);
    // The example must run without printing any error line to the server output.
    EXPECT_EQ(m_Server.Output().find("ERROR"), std::string::npos) << m_Server.Output();
}

TEST_P(ExamplesTest, CommandsAnswerAndVehHandsOutAVehicle)
{
    ASSERT_TRUE(m_Client.WaitFor([&] { return Player() != nullptr; }, 20000)) << m_Server.Output();
    const std::string model = std::to_string(GetParam().m_iModel);
    const std::string foreign = std::to_string(GetParam().m_iForeignModel);
    // Each case is sent in turn and its reply is looked for only among the chat lines after that
    // command: bad arguments give the usage text, a model from another game gives the range
    // message, and only the last case creates a vehicle.
    const struct
    {
        std::string m_strCommand, m_strArguments, m_strReply;
    } cases[] = {
        {"help", "", "Commands: /veh <model id>, /pos, /help"},
        {"pos", "", std::string("Position: ") + GetParam().m_szPosition},
        {"veh", "", "Usage: /veh <model id>"},
        {"veh", "sports car", "Usage: /veh <model id>"},
        {"veh", "1.5", "Usage: /veh <model id>"},
        {"veh", foreign, "Vehicle models go from "},
        {"veh", model, "Here is your vehicle (model " + model + ")."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("/" + c.m_strCommand + " " + c.m_strArguments);
        size_t from = m_Client.GetChatLines().size();
        ASSERT_TRUE(m_Client.SendCommand(c.m_strCommand, c.m_strArguments));
        EXPECT_TRUE(WaitForChat(c.m_strReply, from)) << m_Server.Output();
    }
    auto vehicles = [&] {
        std::vector<CBotElement> found;
        for (const auto& [id, e] : m_Tracker.GetElements())
            if (e.Is(TYPE_VEHICLE))
                found.push_back(e);
        return found;
    };
    // Only the valid /veh case creates a vehicle, so exactly one must appear.
    ASSERT_TRUE(m_Client.WaitFor([&] { return vehicles().size() == 1; }, 20000)) << m_Server.Output();
    EXPECT_EQ(vehicles()[0].iModel, GetParam().m_iModel);
    CBotVector at = vehicles()[0].GetPosition();
    // Horizontal distance only: the vehicle must appear within 10 units of the spawn.
    EXPECT_LT(std::hypot(at.x - GetParam().m_vecSpawn.x, at.y - GetParam().m_vecSpawn.y), 10.0f);

    // A second one replaces the first.
    int32_t iFirst = vehicles()[0].iId;
    ASSERT_TRUE(m_Client.SendCommand("veh", model));
    // One vehicle with a new id means the first one was deleted and a new one was created.
    EXPECT_TRUE(m_Client.WaitFor([&] {
        std::vector<CBotElement> now = vehicles();
        return now.size() == 1 && now[0].iId != iFirst;
    }, 20000)) << m_Server.Output();
}

TEST_P(ExamplesTest, ChatAndNetworkEventsRoundTrip)
{
    ASSERT_TRUE(m_Client.WaitFor([&] { return Player() != nullptr; }, 20000)) << m_Server.Output();
    size_t from = m_Client.GetChatLines().size();
    ASSERT_TRUE(m_Client.SendChat("anyone want to race?"));
    // The echo carries the sender's name in front of the text.
    EXPECT_TRUE(WaitForChat("Roamer: anyone want to race?", from)) << m_Server.Output();

    // What the client script does once it runs: say hello; the server answers with its welcome.
    size_t fromPacket = m_Client.GetPackets().size();
    CPayloadWriter hello;
    // Event name, then the argument count, then each argument as a type tag and its value: one
    // argument of type 2 holding a string, the same layout the reply uses.
    hello.String("freeroam.ready").U8(1).U8(2).String("test 1.0");
    ASSERT_TRUE(m_Client.SendPacket(ID_NETWORK_EVENT, hello.Data()));
    ASSERT_TRUE(m_Client.WaitForPacket(ID_NETWORK_EVENT, 20000, fromPacket)) << m_Server.Output();
    CPayloadReader reader(m_Client.FindLast(ID_NETWORK_EVENT)->payload);
    std::string name, game;
    uint8_t ucCount = 0, ucType = 0;
    double spawns = 0;
    ASSERT_TRUE(reader.String(name) && reader.U8(ucCount) && reader.U8(ucType) && reader.String(game));
    EXPECT_EQ(name, "freeroam.welcome");
    EXPECT_EQ(ucCount, 2);
    EXPECT_EQ(ucType, 2);
    EXPECT_EQ(game, GetParam().m_szGameName);
    ASSERT_TRUE(ReadNumber(reader, spawns));
    EXPECT_EQ(spawns, 1.0);
    // The reply holds exactly the game name and the spawn count, and nothing after them.
    EXPECT_EQ(reader.Remaining(), 0u);
    // The server reads the version string from the hello and echoes it in its output.
    EXPECT_TRUE(m_Server.WaitForOutput("Roamer's free-roam client script is running (test 1.0)", 20s)) << m_Server.Output();
}

TEST_P(ExamplesTest, TheClientScriptAndFileReachTheClient)
{
    ASSERT_TRUE(m_Client.WaitForPacket(ID_RESOURCES, 20000)) << m_Server.Output();
    std::vector<CResourceInfo> resources;
    ASSERT_TRUE(DecodeResourceInfo(m_Client.FindLast(ID_RESOURCES)->payload, resources));
    ASSERT_EQ(resources.size(), 1u);
    const CResourceInfo& info = resources[0];
    EXPECT_EQ(info.strName, GetParam().m_szResource);

    ASSERT_EQ(info.scripts.size(), 1u);
    // Only the part after the last '/' of the announced path is used to find the script in the
    // source folder.
    std::string strScript = info.scripts[0].strPath.substr(info.scripts[0].strPath.rfind('/') + 1);
    EXPECT_EQ(info.scripts[0].strContent, ReadFile(m_Source / strScript));
    EXPECT_FALSE(info.scripts[0].strContent.empty());

    ASSERT_EQ(info.files.size(), 1u);
    const CResourceFile& file = info.files[0];
    EXPECT_EQ(file.strName, "files/motd.txt");
    std::string expected = ReadFile(m_Source / file.strName);
    EXPECT_EQ(file.uiSize, expected.size());
    EXPECT_EQ(file.uiCRC, Crc(expected));
    // Fetched from the HTTP port by the hash name, the same way a client downloads it.
    CHttpReply reply = HttpExchange(m_usHttpPort, MakeHttpRequest("/resources/" + info.strName + "/" + file.strHashName));
    ASSERT_EQ(reply.m_iStatus, 200);
    EXPECT_EQ(reply.m_strBody.size(), file.uiSize);
    EXPECT_EQ(Crc(reply.m_strBody), file.uiCRC);
}

// The test names end in the language, for example ChatAndNetworkEventsRoundTrip/Lua.
INSTANTIATE_TEST_SUITE_P(Languages, ExamplesTest, ::testing::ValuesIn(EXAMPLES),
    [](const ::testing::TestParamInfo<CExample>& info) { return std::string(info.param.m_szLanguage); });

// The bundled configuration over the examples, laid out as scripts/run-server does: the Lua
// free roam starts, and the console switches to another language.
TEST(ExamplesConfiguration, TheBundledConfigurationStartsTheLuaFreeRoam)
{
    const std::filesystem::path source = SourceDirectory();
    CTempDir root;
    root.Write("server.xml", ReadFile(source / "config" / "server.xml"));
    // Every example resource is copied, so the console can start any of them later.
    for (const auto& entry : std::filesystem::directory_iterator(source / "examples" / "resources")) {
        std::filesystem::path target = std::filesystem::path(root.Path()) / "resources" / entry.path().filename();
        std::filesystem::create_directories(target);
        std::filesystem::copy(entry.path(), target, std::filesystem::copy_options::recursive);
    }
    CServerProcess server(root);
    const std::string port = std::to_string(FindFreePort());
    ASSERT_TRUE(server.Start({"-port", port, "-httpport", port, "-bindip", "127.0.0.1"}));
    ASSERT_TRUE(server.WaitForOutput("Resources loaded", 60s)) << server.Output();
    // The bundled configuration starts the Lua example only.
    EXPECT_NE(server.Output().find("Free roam (Lua) started for GTA III"), std::string::npos) << server.Output();
    EXPECT_NE(server.Output().find("1/1 Resources loaded, 0 failed"), std::string::npos) << server.Output();
    ASSERT_TRUE(server.WriteLine("stop freeroam-lua"));
    ASSERT_TRUE(server.WriteLine("start freeroam-squirrel"));
    // Squirrel also reports GTA III, so the game comes from the bundled server.xml and not from
    // the resource that runs.
    EXPECT_TRUE(server.WaitForOutput("Free roam (Squirrel) started for GTA III", 30s)) << server.Output();
    server.WriteLine("quit");
    // The quit command must end the process with code 0.
    EXPECT_EQ(server.Wait(30s), 0) << server.Output();
}
