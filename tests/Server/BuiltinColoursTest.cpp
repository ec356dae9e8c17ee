#include "ConfigTestFileSystem.h"
#include "VehicleColours.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Torvane3D;
using namespace TestSupport;

namespace
{
    class CProblemCount : public ILogListener
    {
    public:
        CProblemCount() { AddLogListener(this); }
        ~CProblemCount() override { RemoveLogListener(this); }
        void OnLogMessage(eLogType level, const char* szText) override
        {
            if (level >= LOG_WARN)
                m_Lines.push_back(szText);
        }
        std::vector<std::string> m_Lines;
    };

    std::vector<std::vector<int>> Schemes(CVehicleColours& colours, uint32_t uiModel)
    {
        std::vector<std::vector<int>> schemes;
        for (const CVehicleColourDefinition& d : colours.FindDefinitions(uiModel)) {
            EXPECT_FALSE(d.m_bRGB);
            schemes.push_back({d.m_iColours[0], d.m_iColours[1], d.m_iColours[2], d.m_iColours[3]});
        }
        return schemes;
    }
}

TEST(BuiltinColours, EveryTableLoadsCleanlyWithTheExampleRows)
{
    CConfigTestFileSystem files;
    struct Table
    {
        const char* szPath;
        size_t definitions;
        size_t models;
    };
    // GTA III and San Andreas from the games' own tables (San Andreas names 199 models); no
    // Vice City table is known yet, and IV vehicles have no schemes.
    const Table tables[] = {{"/vehiclecolours.conf", 257, 53}, {"/vehiclecolours_vc.conf", 0, 0},
        {"/vehiclecolours_sa.conf", 1158, 199}, {"/vehiclecolours_iv.conf", 0, 0},
        {"/vehiclecolours_sa_alt.conf", 1158, 199}};
    std::vector<CVehicleColours> loaded(std::size(tables));
    for (size_t i = 0; i < std::size(tables); ++i) {
        SCOPED_TRACE(tables[i].szPath);
        Strong<Stream> pFile = files.FileSystem().Open(tables[i].szPath, false);
        ASSERT_TRUE(pFile);
        CProblemCount problems;
        EXPECT_EQ(loaded[i].Load(*pFile), tables[i].definitions);
        EXPECT_TRUE(problems.m_Lines.empty()) << problems.m_Lines[0];
        EXPECT_EQ(loaded[i].GetDefinitionCount(), tables[i].definitions);
        EXPECT_EQ(loaded[i].GetModelCount(), tables[i].models);
    }

    // GTA III: model 106 has the single scheme 1 3, model 119 eight schemes in file order.
    EXPECT_EQ(Schemes(loaded[0], 106), (std::vector<std::vector<int>>{{1, 3, 0, 0}}));
    EXPECT_EQ(Schemes(loaded[0], 119), (std::vector<std::vector<int>>{{54, 1, 0, 0}, {14, 1, 0, 0}, {52, 1, 0, 0},
                                           {61, 1, 0, 0}, {43, 1, 0, 0}, {51, 1, 0, 0}, {12, 1, 0, 0},
                                           {11, 1, 0, 0}}));
    // San Andreas (and the table with the same rows that no game selects): the camper (483) with
    // four colours per scheme, its duplicate kept; the squalo (446) has schemes of its own.
    const std::vector<std::vector<int>> sa483 = {{1, 31, 1, 0}, {1, 31, 1, 0}, {1, 20, 3, 0}, {1, 5, 0, 0},
        {0, 6, 3, 0}, {3, 6, 3, 0}, {16, 0, 8, 0}, {17, 0, 120, 0}};
    EXPECT_EQ(Schemes(loaded[2], 483), sa483);
    EXPECT_EQ(Schemes(loaded[4], 483), sa483);
    EXPECT_EQ(Schemes(loaded[2], 446), (std::vector<std::vector<int>>{{0, 0, 0, 1}, {1, 5, 1, 1}, {3, 3, 0, 1},
                                           {1, 22, 1, 1}, {1, 35, 1, 1}, {1, 44, 1, 1}, {1, 53, 1, 1},
                                           {1, 57, 1, 1}}));
    EXPECT_EQ(Schemes(loaded[2], 596), (std::vector<std::vector<int>>{{0, 1, 0, 0}}));
}
