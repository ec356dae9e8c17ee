// The games' built-in data as a configured server uses it: server.xml names the game, the
// server reads that game's define header and colour table from the built-in archive, and every
// vehicle the element manager creates wears one of its model's schemes.
#include "ConfigTestFileSystem.h"
#include "ConfigXmlTree.h"
#include "ElementFixture.h"
#include "ServerConfiguration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace ElementFixture;
using namespace TestSupport;

namespace
{
    using tSchemes = std::vector<std::vector<int>>;

    // Configures the world's server for the game as start-up does; the log lines of warning
    // level and above that it wrote are returned in pProblems.
    bool Configure(CGameWorld& world, const char* szGame, std::vector<std::string>* pProblems = nullptr)
    {
        auto pRoot = LoadConfigXml(std::string("<config><game>") + szGame + "</game></config>");
        EXPECT_NE(pRoot, nullptr);
        if (!pRoot)
            return false;
        CServerConfiguration config(*pRoot);
        CLogLines log;
        bool bOk = world.m_Server.ParseConfig(config);
        if (pProblems) {
            for (auto& line : log.m_Lines)
                if (line.first >= LOG_WARN)
                    pProblems->push_back(line.second);
        }
        return bOk;
    }

    // The schemes per model as the table's text lists them, read apart from the server's loader.
    std::map<uint32_t, tSchemes> ReadTable(CConfigTestFileSystem& files, const char* szPath)
    {
        std::map<uint32_t, tSchemes> table;
        Strong<Stream> pFile = files.FileSystem().Open(szPath, false);
        EXPECT_TRUE(pFile) << szPath;
        if (!pFile)
            return table;
        std::string text;
        char buffer[4096];
        for (size_t n; (n = pFile->Read(buffer, sizeof(buffer))) > 0;)
            text.append(buffer, n);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream numbers(line);
            uint32_t uiModel = 0;
            numbers >> uiModel;
            std::vector<int> colours(4, 0);
            for (size_t i = 0; i < 4 && numbers >> colours[i]; ++i) {
            }
            table[uiModel].push_back(colours);
        }
        return table;
    }

    std::vector<int> Palette(const CServerVehicle* pVehicle)
    {
        return {pVehicle->m_ucColours[0], pVehicle->m_ucColours[1], pVehicle->m_ucColours[2], pVehicle->m_ucColours[3]};
    }
}

// Each game's header reaches the server's define list whole and without a message, with the
// constants scripts see as the game names them.
TEST(BuiltinGameData, EachGameDefinesItsHeaderWholeAndQuietly)
{
    CConfigTestFileSystem files;
    struct Case
    {
        const char* szGame;
        size_t count;
        std::map<std::string, int32_t> known;
    };
    const Case cases[] = {
        {"gta:iii", 828, {{"MI_BANSHEE", 119}, {"WEAPONTYPE_COLT45", 2}, {"WEATHER_RANDOM", -1}, {"WEATHER_TOTAL", 4}}},
        {"gta:vc", 747,
            {{"MI_VICECHEE", 236}, {"WEAPONTYPE_MINIGUN", 33}, {"WEATHER_HURRICANE", 5},
                {"RADAR_SPRITE_COORD_BLIP", -1}}},
        {"gta:sa", 609, {{"MODEL_SQUALO", 446}, {"RADAR_SPRITE_SPRAY", 63}, {"VEHICLE_TYPE_IGNORE", -1}}},
        {"gta:iv", 2702,
            {{"WEAPON_MINIGUN", 20}, {"WEATHER_LIGHTNING", 7}, {"MODEL_INFERNUS", 0x18F25AC7},
                {"MODEL_M_Y_MULTIPLAYER", static_cast<int32_t>(0x879495E2u)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szGame);
        CGameWorld world;
        size_t before = world.m_Server.m_DefineHandlers.GetCount();
        std::vector<std::string> problems;
        ASSERT_TRUE(Configure(world, c.szGame, &problems));
        EXPECT_TRUE(problems.empty()) << problems[0];
        const CDefineHandlers& defines = world.m_Server.m_DefineHandlers;
        EXPECT_EQ(defines.GetCount() - before, c.count);
        std::map<std::string, int32_t> seen;
        for (size_t i = before; i < defines.GetCount(); ++i)
            seen[defines.Get(i).m_strName] = defines.Get(i).GetSigned();
        for (const auto& k : c.known) {
            ASSERT_TRUE(seen.count(k.first)) << k.first;
            EXPECT_EQ(seen[k.first], k.second) << k.first;
        }
    }
}

// A GTA III and a San Andreas server: every vehicle of every model that has schemes gets one
// of them, and clients are told exactly those colours.
TEST(BuiltinGameData, EveryVehicleWearsOneOfItsGamesSchemes)
{
    CConfigTestFileSystem files;
    struct Case
    {
        const char* szGame;
        const char* szTable;
        size_t models;
    };
    const Case cases[] = {{"gta:iii", "/vehiclecolours.conf", 53}, {"gta:sa", "/vehiclecolours_sa.conf", 199}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szGame);
        const std::map<uint32_t, tSchemes> table = ReadTable(files, c.szTable);
        ASSERT_EQ(table.size(), c.models);
        CGameWorld world;
        ASSERT_TRUE(Configure(world, c.szGame));
        CLogLines log;
        size_t vehicles = 0, varied = 0;
        unsigned seed = 0;
        for (const auto& model : table) {
            std::set<std::vector<int>> worn;
            for (int i = 0; i < 6; ++i) {
                srand(++seed);
                CServerVehicle* pVehicle = world.Add<CServerVehicle>(ELEMENT_VEHICLE);
                ASSERT_NE(pVehicle, nullptr);
                pVehicle->SetModelIndex(static_cast<int32_t>(model.first));
                const std::vector<int> palette = Palette(pVehicle);
                EXPECT_FALSE(pVehicle->m_bRGBColours);
                EXPECT_NE(std::find(model.second.begin(), model.second.end(), palette), model.second.end())
                    << "model " << model.first;
                // The create payload ends with the four palette colours.
                std::vector<uint8_t> payload = CreatePayload(pVehicle);
                ASSERT_GE(payload.size(), 4u);
                EXPECT_EQ(std::vector<int>(payload.end() - 4, payload.end()), palette) << "model " << model.first;
                worn.insert(palette);
                ++vehicles;
            }
            varied += worn.size() > 1;
        }
        EXPECT_EQ(vehicles, 6 * c.models);
        EXPECT_GT(varied, c.models / 2); // the pick is not stuck on one entry
        for (const auto& line : log.m_Lines)
            EXPECT_LT(line.first, LOG_WARN) << line.second;
    }
}

// Vice City has no colour table yet: its vehicles keep the colours they were created with and
// the server says so.
TEST(BuiltinGameData, ViceCityVehiclesKeepTheirColours)
{
    CConfigTestFileSystem files;
    CGameWorld world;
    ASSERT_TRUE(Configure(world, "gta:vc"));
    EXPECT_EQ(world.m_Server.m_VehicleColours.GetDefinitionCount(), 0u);
    for (int32_t iModel : {130, 159, 236}) {
        CLogLines log;
        CServerVehicle* pVehicle = world.Add<CServerVehicle>(ELEMENT_VEHICLE);
        pVehicle->SetModelIndex(iModel);
        EXPECT_TRUE(log.Has(LOG_WARN, "Cannot randomise car colour " + std::to_string(iModel) + "!"));
        EXPECT_EQ(Palette(pVehicle), (std::vector<int>{0, 0, 0, 0}));
    }
}
