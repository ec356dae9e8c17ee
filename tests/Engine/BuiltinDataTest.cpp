// Checks the data carried in the program: the built-in archive holds every
// define header and colour table, the headers keep the plain shape the header
// reader expects (enums in their fixed order, one enumerator per line), the
// colour tables keep their format and the rows vehicles rely on, and the SDL
// key tables hold the names and values the game clients send.
#include <Engine/BuiltinArchive.h>
#include <Engine/SDLKeyTables.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Torvane3D;

namespace {

// A tiny ustar walk of its own, so a fault in the program's TAR reader cannot hide one here.
bool ReadOctal(const char* field, size_t width, uint64_t& value)
{
    // Leading spaces are skipped, then octal digits are read. At least one digit is required,
    // followed by the field's end, a NUL or a space. For example, "0000644\0" reads as 420.
    value = 0;
    size_t i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    bool any = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
        any = true;
    }
    return any && (i == width || field[i] == '\0' || field[i] == ' ');
}

std::map<std::string, std::string> ReadArchive(std::string& error)
{
    std::map<std::string, std::string> members;
    const unsigned char* data = g_BuiltinArchive;
    const size_t size = g_BuiltinArchiveSize;
    if (size % 512 != 0) {
        error = "archive size is not a multiple of 512";
        return members;
    }
    // A 512-byte block of zeros ends the walk successfully. Any fault returns the members read so
    // far together with an error, and a later member with a repeated name overwrites the earlier
    // one.
    for (size_t pos = 0; pos + 512 <= size;) {
        const char* h = reinterpret_cast<const char*>(data + pos);
        bool zero = true;
        for (size_t i = 0; i < 512 && zero; ++i)
            zero = h[i] == 0;
        if (zero)
            return members;
        uint64_t sum = 0, stored = 0, length = 0;
        for (size_t i = 0; i < 512; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
        if (!ReadOctal(h + 148, 8, stored) || stored != sum || memcmp(h + 257, "ustar", 5) != 0) {
            error = "bad header at offset " + std::to_string(pos);
            return members;
        }
        // The size field is the 12 bytes at offset 124. Only a type byte of '0' or NUL, a plain
        // file, is accepted.
        if (!ReadOctal(h + 124, 12, length) || (h[156] != '0' && h[156] != '\0')) {
            error = "bad size or type at offset " + std::to_string(pos);
            return members;
        }
        pos += 512;
        // Comparing against size - pos avoids the overflow that pos + length could hit with a huge
        // size field.
        if (length > size - pos) {
            error = "member runs past the end at offset " + std::to_string(pos);
            return members;
        }
        // strnlen bounds the read because a full-width name (100 bytes) or prefix (155 bytes) has
        // no terminator. A non-empty prefix is joined with "/".
        std::string name(h, strnlen(h, 100));
        std::string prefix(h + 345, strnlen(h + 345, 155));
        if (!prefix.empty())
            name = prefix + "/" + name;
        members[name].assign(reinterpret_cast<const char*>(data + pos), length);
        // Data is padded to whole blocks: a 700-byte member advances pos by 1024.
        pos += (length + 511) / 512 * 512;
    }
    error = "no end-of-archive block";
    return members;
}

const std::map<std::string, std::string>& Archive()
{
    static std::string s_strError;
    // The archive is parsed once per process. Every caller checks the stored error, so a broken
    // archive fails each test that uses it.
    static const std::map<std::string, std::string> s_Members = ReadArchive(s_strError);
    EXPECT_EQ(s_strError, "");
    return s_Members;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline yields no empty last line, but a blank line inside the text does. Carriage
    // returns stay in the line.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// --- define headers -------------------------------------------------------

struct Enumerator
{
    std::string m_strName;
    // The value is the 32-bit pattern read as signed, so 0xFFFFFFFF is stored as -1.
    int32_t m_iValue;
};

struct ParsedHeader
{
    // m_EnumNames and m_Enums are parallel, indexed alike. An empty m_strError means the parse
    // succeeded.
    std::vector<std::string> m_EnumNames;
    std::vector<std::vector<Enumerator>> m_Enums;
    std::string m_strError;
};

// The header reader's keywords: none of them may name an enumerator.
const std::set<std::string> g_Keywords = {"while", "do", "if", "else", "break", "continue", "return", "null",
    "function", "let", "for", "foreach", "in", "typeof", "base", "delete", "try", "catch", "throw", "clone",
    "yield", "resume", "switch", "case", "default", "this", "class", "extends", "constructor", "instanceof",
    "true", "false", "static", "enum", "const", "__LINE__", "__FILE__", "rawcall", "end"};

// Accepts only the plainest form: the pragma, the optional include, comment
// lines, then enums with one "NAME = value," per line (decimal, or hexadecimal
// of at most 8 digits), so the header reads the same with any C parser too.
ParsedHeader ParseHeader(const std::string& text, bool withInclude)
{
    // The spacing is exact. The underlying type is optional and limited to the three unsigned
    // types, so "DWORD" fails.
    static const std::regex s_EnumLine(R"(enum ([A-Za-z_]\w*)(?: : (uint8_t|uint16_t|uint32_t))?)");
    // Items need four spaces of indent and a trailing comma. The value is decimal without leading
    // zeros, or "0x" with 1 to 8 upper-case hex digits, so a negative value cannot match.
    static const std::regex s_ItemLine(R"(    ([A-Za-z_]\w*) = ((?:0|[1-9][0-9]*)|0x[0-9A-F]{1,8}),)");
    ParsedHeader parsed;
    std::vector<std::string> lines = Lines(text);
    size_t i = 0;
    auto fail = [&](const std::string& what) {
        // Lines are reported 1-based, and the lambda returns a copy of what was parsed so far.
        parsed.m_strError = "line " + std::to_string(i + 1) + ": " + what;
        return parsed;
    };
    if (lines.empty() || lines[0] != "#pragma once")
        return fail("first line is not #pragma once");
    i = 1;
    if (withInclude) {
        if (lines.size() < 2 || lines[1] != "#include <inttypes.h>")
            return fail("no #include <inttypes.h> line");
        i = 2;
    }
    std::set<std::string> names;
    bool inEnum = false;
    for (; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::smatch m;
        if (!inEnum) {
            if (line.empty() || line.rfind("// ", 0) == 0 || line == "//")
                continue;
            if (!std::regex_match(line, m, s_EnumLine))
                return fail("expected an enum declaration: " + line);
            parsed.m_EnumNames.push_back(m[1]);
            parsed.m_Enums.emplace_back();
            // The brace must be the very next line. Because i now points at it, the loop's
            // increment continues after the brace.
            if (++i >= lines.size() || lines[i] != "{")
                return fail("expected {");
            inEnum = true;
        } else if (line == "};") {
            inEnum = false;
        } else if (std::regex_match(line, m, s_ItemLine)) {
            std::string name = m[1], value = m[2];
            if (g_Keywords.count(name))
                return fail("keyword as enumerator: " + name);
            // The name set spans the whole header, so the same name in two different enums is
            // rejected too.
            if (!names.insert(name).second)
                return fail("enumerator defined twice: " + name);
            // Base 0 reads "0x" as hex and anything else as decimal. The pattern allows no leading
            // zero except "0" itself, so octal never applies.
            uint64_t v = std::stoull(value, nullptr, 0);
            // Eight hex digits always fit, so only a decimal literal such as 4294967296 reaches
            // this rejection.
            if (v > 0xFFFFFFFFull)
                return fail("value out of 32 bits: " + value);
            parsed.m_Enums.back().push_back({name, static_cast<int32_t>(static_cast<uint32_t>(v))});
        } else {
            return fail("not an enumerator line: " + line);
        }
    }
    if (inEnum)
        return fail("enum not closed at the end");
    return parsed;
}

std::vector<std::string> Split(const char* words)
{
    std::vector<std::string> out;
    std::istringstream in(words);
    // Words are split on any whitespace, so the long enum lists may be broken across string
    // literals freely.
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

struct HeaderCase
{
    const char* m_szMember;
    bool m_bInclude;
    // Enum names, space-separated, in the order the file must declare them.
    const char* m_szEnums;
};

const HeaderCase g_Headers[] = {
    {"GTAInterface/GTAIIIEnums.h", true,
        "eVehicleAddon eVehicleFlags eEntityStatus ePedType ePedAction eObjective eEntityType eVehicleSubtype "
        "eModelType eFlightMode eHeliType eHeliState eControl eVehicleComponent eVehicleOffsets eAutomobileDoor "
        "eLight eAutomobilePanel eAutomobileDoorStatus eCorona eGameState eLanguage eVehicleType eSCMOpcodeResult "
        "eTrafficLightsState eTrafficLightsLight eModelPed eModelVehicle eWeather ePedComponent ePedPieceTypes "
        "eExplosion eWeapon eIsland eRadioStation eFrontEndTrack eModelState eCopType eVehicleClass eFade "
        "eParticle eCoronaTexture eBlipType eBrightLightType ePathNodeType eBlipDisplayed eDrivingStyle "
        "eThreatType ePedStats ePedWalkStyle eCutscene eGarageIndex eGarageType eRadarSprite eBlipColour "
        "ePickupType eCamMode eStats eCheat"},
    {"GTAInterface/GTAVCEnums.h", true,
        "eVehicleFlags eEntityStatus ePedType ePedAction eVehicleEjectTypes eObjective eEntityType "
        "eVehicleSubtype eModelType eFlightMode eHeliType eControl eVehicleComponent eAutomobileDoor eLight "
        "eAutomobilePanel eAutomobileDoorStatus eCorona eGameState eLanguage eVehicleType eTrafficLightsState "
        "eTrafficLightsLight eModelVehicle eWeather ePedComponent ePedPieceTypes eExplosion eWeapon eIsland "
        "eRadioStation eFrontEndTrack eModelState eCopType eVehicleClass eFade eParticle eCoronaTexture "
        "eObjectType eGarageIndex eGarageType eRadarSprite eStats eCheat"},
    {"GTAInterface/GTASAEnums.h", true,
        "eEntityStatus eVehicleSubtype eModelVehicle eGarageIndex eRadarSprite eStats ePedVoices"},
    {"GTAInterface/GTAIVEnums.h", false,
        "eWeapon eWeaponSlot eModel eIntStatistic eFloatStatistic ePickupType ePedType ePedBodyPart ePedComponent "
        "ePedRace ePedBone ePedClimbState ePedMoveState ePedPropType eCheat eAchievement eVehicleDoor "
        "eVehicleDoorLock eVehicleDrivingStyle eVehicleTyre eVehicleLights eVehicleWindow eVehicleExtra "
        "eBlipDisplay eBlipPriority eBlipSprite eBlipType eWeather eLanguage eHUDType eMapArea eSound "
        "eTrainStation eRadioStation eInteriorRoomKey ePadButton eTextFont eInput eVehicleSubtype"},
};

const char* const g_ColourTables[] = {"vehiclecolours.conf", "vehiclecolours_vc.conf", "vehiclecolours_sa.conf",
    "vehiclecolours_iv.conf", "vehiclecolours_sa_alt.conf"};

std::map<std::string, int32_t> Flatten(const ParsedHeader& header)
{
    std::map<std::string, int32_t> all;
    for (const auto& e : header.m_Enums)
        for (const Enumerator& item : e)
            all[item.m_strName] = item.m_iValue;
    return all;
}

ParsedHeader Header(const char* member, bool withInclude)
{
    auto it = Archive().find(member);
    // A missing member is returned as the error "missing", so the callers' empty-error assertions
    // fail with that text. Flatten of such a result is an empty map.
    if (it == Archive().end()) {
        ParsedHeader missing;
        missing.m_strError = "missing";
        return missing;
    }
    return ParseHeader(it->second, withInclude);
}

// The hash GTA IV gives model names (Jenkins one-at-a-time over lower case).
uint32_t ModelHash(const std::string& name)
{
    uint32_t h = 0;
    for (char c : name) {
        // Each byte is widened to unsigned char before tolower, which keeps the call defined for
        // bytes above 127.
        h += static_cast<unsigned char>(tolower(static_cast<unsigned char>(c)));
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

// --- colour tables --------------------------------------------------------

struct ColourRow
{
    uint32_t m_uiModel;
    std::vector<int> m_Colours;
    // Equality lets whole row vectors be compared with EXPECT_EQ.
    bool operator==(const ColourRow& o) const { return m_uiModel == o.m_uiModel && m_Colours == o.m_Colours; }
};

struct ParsedColours
{
    std::string m_strTitle;
    std::vector<ColourRow> m_Rows;
    std::string m_strError;
};

// Every data line is a model and two to four palette colours (0..255); each
// model's lines follow one comment line that names it, and no model has two groups.
ParsedColours ParseColours(const std::string& text)
{
    ParsedColours parsed;
    std::vector<std::string> lines = Lines(text);
    // The first line must be a "# " title. It is kept for FormatAndGrouping and is not a group
    // header.
    if (lines.empty() || lines[0].rfind("# ", 0) != 0) {
        parsed.m_strError = "no title comment";
        return parsed;
    }
    parsed.m_strTitle = lines[0];
    std::set<uint32_t> seen;
    // A group is opened by a "# " line with at least one more character. The group's model is
    // fixed by its first data line.
    bool groupOpen = false, groupHasModel = false;
    uint32_t groupModel = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        auto fail = [&](const std::string& what) {
            parsed.m_strError = "line " + std::to_string(i + 1) + ": " + what;
            return parsed;
        };
        // A bare "#" or "# " is not a group header, and it then fails the row pattern, as does an
        // empty line.
        if (line.rfind("# ", 0) == 0 && line.size() > 2) {
            groupOpen = true;
            groupHasModel = false;
            continue;
        }
        // A model, then 2 to 4 colours, each after exactly one space, with no leading or trailing
        // space. The pattern is built once, despite sitting inside the loop.
        static const std::regex s_Row(R"((\d+)((?: \d+){2,4}))");
        std::smatch m;
        if (!std::regex_match(line, m, s_Row))
            return fail("not a colour line: " + line);
        if (!groupOpen)
            return fail("colour line outside a model group");
        ColourRow row{static_cast<uint32_t>(std::stoul(m[1])), {}};
        std::istringstream rest(m[2]);
        for (int c; rest >> c;) {
            // Only the upper bound needs checking: the pattern admits no minus sign.
            if (c > 255)
                return fail("colour out of the palette: " + line);
            row.m_Colours.push_back(c);
        }
        if (groupHasModel && row.m_uiModel != groupModel)
            return fail("two models in one group");
        if (!groupHasModel) {
            // A model seen in an earlier group fails here, so each model's rows stay together in
            // the file.
            if (!seen.insert(row.m_uiModel).second)
                return fail("model in two groups: " + std::to_string(row.m_uiModel));
            groupModel = row.m_uiModel;
            groupHasModel = true;
        }
        parsed.m_Rows.push_back(row);
    }
    return parsed;
}

std::vector<ColourRow> RowsOf(const ParsedColours& table, uint32_t model)
{
    // The rows keep file order, which the expected vectors at 1183 and on rely on.
    std::vector<ColourRow> rows;
    for (const ColourRow& row : table.m_Rows)
        if (row.m_uiModel == model)
            rows.push_back(row);
    return rows;
}

ParsedColours Colours(const char* member)
{
    auto it = Archive().find(member);
    if (it == Archive().end()) {
        ParsedColours missing;
        missing.m_strError = "missing";
        return missing;
    }
    return ParseColours(it->second);
}

std::vector<ColourRow> Rows(uint32_t model, std::vector<std::vector<int>> colours)
{
    std::vector<ColourRow> rows;
    for (auto& c : colours)
        rows.push_back({model, c});
    return rows;
}

} // namespace

TEST(BuiltinArchive, HoldsEveryDataFileAndNothingElse)
{
    // The archive must hold exactly the listed headers and tables, each one non-empty.
    std::set<std::string> expected;
    for (const HeaderCase& h : g_Headers)
        expected.insert(h.m_szMember);
    for (const char* table : g_ColourTables)
        expected.insert(table);
    std::set<std::string> got;
    for (const auto& member : Archive()) {
        got.insert(member.first);
        EXPECT_FALSE(member.second.empty()) << member.first;
    }
    EXPECT_EQ(got, expected);
}

TEST(BuiltinDefineHeaders, ShapeAndEnumOrder)
{
    for (const HeaderCase& h : g_Headers) {
        SCOPED_TRACE(h.m_szMember);
        ParsedHeader parsed = Header(h.m_szMember, h.m_bInclude);
        ASSERT_EQ(parsed.m_strError, "");
        // Comparing the name vectors checks both which enums exist and their order.
        EXPECT_EQ(parsed.m_EnumNames, Split(h.m_szEnums));
        // An IV header with the include line would also fail above: check its absence.
        if (!h.m_bInclude) {
            EXPECT_EQ(Archive().at(h.m_szMember).find("#include"), std::string::npos);
        }
    }
}

TEST(BuiltinDefineHeaders, ReaderRejectsWhatTheParserWould)
{
    struct Case
    {
        const char* m_szText;
        bool m_bOk;
    } cases[] = {
        {"#pragma once\n\n// c\nenum eA\n{\n    A_ONE = 1,\n};\n", true},
        {"#pragma once\nenum eA : uint32_t\n{\n    A = 0xFFFFFFFF,\n};\n", true},
        {"#pragma once\nenum eA\n{\n    A = -1,\n};\n", false},
        {"#pragma once\nenum eA\n{\n    A = 0x123456789,\n};\n", false},
        {"#pragma once\nenum eA\n{\n    default = 1,\n};\n", false},
        {"#pragma once\nenum eA\n{\n    A = 1,\n    A = 2,\n};\n", false},
        {"#pragma once\nenum eA\n{\n    A = 1,\n", false},
        {"#pragma once\ntypedef int X;\n", false},
        {"#pragma once\nenum eA : DWORD\n{\n};\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHeader(c.m_szText, false).m_strError.empty(), c.m_bOk) << c.m_szText;
}

// The games' own names: weapons, vehicle models and weather of each header (San Andreas has
// no weapon or weather group), and the negative values written as their 32-bit pattern.
TEST(BuiltinDefineHeaders, KnownValues)
{
    struct Case
    {
        const char* m_szMember;
        bool m_bInclude;
        const char* m_szName;
        int32_t m_iValue;
    } cases[] = {
        {"GTAInterface/GTAIIIEnums.h", true, "MI_LANDSTAL", 90},
        {"GTAInterface/GTAIIIEnums.h", true, "MI_AMBULAN", 106},
        {"GTAInterface/GTAIIIEnums.h", true, "MI_BANSHEE", 119},
        {"GTAInterface/GTAIIIEnums.h", true, "MI_GHOST", 150},
        {"GTAInterface/GTAIIIEnums.h", true, "WEAPONTYPE_UNARMED", 0},
        {"GTAInterface/GTAIIIEnums.h", true, "WEAPONTYPE_DETONATOR", 12},
        {"GTAInterface/GTAIIIEnums.h", true, "WEATHER_FOGGY", 3},
        {"GTAInterface/GTAIIIEnums.h", true, "WEATHER_RANDOM", -1},
        {"GTAInterface/GTAVCEnums.h", true, "MI_LANDSTAL", 130},
        {"GTAInterface/GTAVCEnums.h", true, "MI_VICECHEE", 236},
        {"GTAInterface/GTAVCEnums.h", true, "WEAPONTYPE_CHAINSAW", 11},
        {"GTAInterface/GTAVCEnums.h", true, "WEAPONTYPE_MINIGUN", 33},
        {"GTAInterface/GTAVCEnums.h", true, "WEATHER_HURRICANE", 5},
        {"GTAInterface/GTAVCEnums.h", true, "RADAR_SPRITE_ENTITY_BLIP", -2},
        {"GTAInterface/GTASAEnums.h", true, "MODEL_LANDSTAL", 400},
        {"GTAInterface/GTASAEnums.h", true, "MODEL_SQUALO", 446},
        {"GTAInterface/GTASAEnums.h", true, "MODEL_CAMPER", 483},
        {"GTAInterface/GTASAEnums.h", true, "MODEL_UTILTR1", 611},
        {"GTAInterface/GTASAEnums.h", true, "RADAR_SPRITE_SPRAY", 63},
        {"GTAInterface/GTASAEnums.h", true, "STAT_PISTOL_SKILL", 69},
        {"GTAInterface/GTASAEnums.h", true, "VEHICLE_TYPE_IGNORE", -1},
        {"GTAInterface/GTAIVEnums.h", false, "WEAPON_MINIGUN", 20},
        {"GTAInterface/GTAIVEnums.h", false, "WEATHER_FOGGY", 6},
        {"GTAInterface/GTAIVEnums.h", false, "MODEL_INFERNUS", 0x18F25AC7},
        {"GTAInterface/GTAIVEnums.h", false, "MODEL_ADMIRAL", 0x4B5C5320},
    };
    // Names are looked up across all enums of a header. Negative expectations such as -1 come from
    // values written as their 32-bit pattern.
    for (const Case& c : cases) {
        std::map<std::string, int32_t> all = Flatten(Header(c.m_szMember, c.m_bInclude));
        ASSERT_TRUE(all.count(c.m_szName)) << c.m_szMember << " " << c.m_szName;
        EXPECT_EQ(all[c.m_szName], c.m_iValue) << c.m_szMember << " " << c.m_szName;
    }
}

// Every enumerator the games' lists hold, whole: the vehicle lists match the games' model files.
TEST(BuiltinDefineHeaders, EnumeratorCounts)
{
    struct Case
    {
        const char* m_szMember;
        bool m_bInclude;
        size_t m_uiTotal;
        const char* m_szEnum;
        size_t m_uiInEnum;
    } cases[] = {
        {"GTAInterface/GTAIIIEnums.h", true, 828, "eModelVehicle", 61},
        {"GTAInterface/GTAVCEnums.h", true, 747, "eModelVehicle", 107},
        {"GTAInterface/GTASAEnums.h", true, 609, "eModelVehicle", 212},
        {"GTAInterface/GTAIVEnums.h", false, 2702, "eModel", 1900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_szMember);
        ParsedHeader parsed = Header(c.m_szMember, c.m_bInclude);
        ASSERT_EQ(parsed.m_strError, "");
        size_t total = 0, inEnum = 0;
        // inEnum stays 0 when the named enum is absent, so a renamed enum fails its count.
        for (size_t i = 0; i < parsed.m_Enums.size(); ++i) {
            total += parsed.m_Enums[i].size();
            if (parsed.m_EnumNames[i] == c.m_szEnum)
                inEnum = parsed.m_Enums[i].size();
        }
        EXPECT_EQ(total, c.m_uiTotal);
        EXPECT_EQ(inEnum, c.m_uiInEnum);
    }
}

TEST(BuiltinDefineHeaders, IVModelValuesAreNameHashes)
{
    EXPECT_EQ(ModelHash("adder"), 0xB779A091u); // a known hash checks the function itself
    ParsedHeader iv = Header("GTAInterface/GTAIVEnums.h", false);
    ASSERT_EQ(iv.m_strError, "");
    // Index 2 is eModel, because ShapeAndEnumOrder fixes the IV header's third enum.
    const std::vector<Enumerator>& models = iv.m_Enums[2];
    ASSERT_FALSE(models.empty());
    bool negative = false;
    for (const Enumerator& e : models) {
        ASSERT_EQ(e.m_strName.rfind("MODEL_", 0), 0u) << e.m_strName;
        // The six-character "MODEL_" prefix is dropped before hashing. The stored signed value is
        // compared as its unsigned pattern.
        EXPECT_EQ(static_cast<uint32_t>(e.m_iValue), ModelHash(e.m_strName.substr(6))) << e.m_strName;
        negative |= e.m_iValue < 0;
    }
    EXPECT_TRUE(negative); // hashes of 0x80000000 and above read as negative constants
    EXPECT_NE(Archive().at("GTAInterface/GTAIVEnums.h").find("enum eModel : uint32_t"), std::string::npos);
}

TEST(BuiltinColourTables, FormatAndGrouping)
{
    // The titles line up with g_ColourTables by index, and each must appear within its table's
    // first line.
    const char* titles[] = {"GTA III", "GTA Vice City", "GTA San Andreas", "GTA IV", "GTA San Andreas"};
    for (size_t i = 0; i < std::size(g_ColourTables); ++i) {
        SCOPED_TRACE(g_ColourTables[i]);
        ParsedColours table = Colours(g_ColourTables[i]);
        EXPECT_EQ(table.m_strError, "");
        EXPECT_NE(table.m_strTitle.find(titles[i]), std::string::npos) << table.m_strTitle;
    }
}

TEST(BuiltinColourTables, ExampleRows)
{
    ParsedColours iii = Colours("vehiclecolours.conf");
    // Model 106 has a single scheme and 119 has eight, in file order.
    EXPECT_EQ(RowsOf(iii, 106), Rows(106, {{1, 3}}));
    EXPECT_EQ(RowsOf(iii, 119),
        Rows(119, {{54, 1}, {14, 1}, {52, 1}, {61, 1}, {43, 1}, {51, 1}, {12, 1}, {11, 1}}));
    // The game file names toyz on two lines far apart: both schemes, in file order.
    EXPECT_EQ(RowsOf(iii, 149), Rows(149, {{88, 75}, {8, 75}}));
    // Every row of this table has exactly two colours.
    for (const ColourRow& row : iii.m_Rows)
        EXPECT_EQ(row.m_Colours.size(), 2u) << row.m_uiModel;

    ParsedColours sa = Colours("vehiclecolours_sa.conf");
    // The four-colour schemes: camper (483) with its duplicated first scheme, and squalo (446).
    EXPECT_EQ(RowsOf(sa, 483), Rows(483, {{1, 31, 1, 0}, {1, 31, 1, 0}, {1, 20, 3, 0}, {1, 5, 0, 0}, {0, 6, 3, 0},
                                            {3, 6, 3, 0}, {16, 0, 8, 0}, {17, 0, 120, 0}}));
    EXPECT_EQ(RowsOf(sa, 446), Rows(446, {{0, 0, 0, 1}, {1, 5, 1, 1}, {3, 3, 0, 1}, {1, 22, 1, 1}, {1, 35, 1, 1},
                                            {1, 44, 1, 1}, {1, 53, 1, 1}, {1, 57, 1, 1}}));
    EXPECT_EQ(RowsOf(sa, 400),
        Rows(400, {{4, 1}, {123, 1}, {113, 1}, {101, 1}, {75, 1}, {62, 1}, {40, 1}, {36, 1}}));
    // Lines of the game file without a comma between two schemes still give both.
    EXPECT_EQ(RowsOf(sa, 415).size(), 8u);
    for (const ColourRow& row : sa.m_Rows)
        EXPECT_TRUE(row.m_Colours.size() == 2 || row.m_Colours.size() == 4) << row.m_uiModel;

    // The extra table repeats the San Andreas rows; only its title differs.
    ParsedColours alt = Colours("vehiclecolours_sa_alt.conf");
    // Only the rows are compared, so the titles may differ.
    EXPECT_EQ(alt.m_Rows, sa.m_Rows);

    // No trustworthy Vice City table exists yet, and IV vehicles have no schemes: both files are
    // their comment line alone.
    EXPECT_EQ(Lines(Archive().at("vehiclecolours_vc.conf")).size(), 1u);
    EXPECT_EQ(Lines(Archive().at("vehiclecolours_iv.conf")).size(), 1u);
}

TEST(BuiltinColourTables, SizesOfTheGamesTables)
{
    struct Case
    {
        const char* m_szMember;
        size_t m_uiDefinitions;
        size_t m_uiModels;
        size_t m_uiFourColours;
    } cases[] = {
        {"vehiclecolours.conf", 257, 53, 0},
        {"vehiclecolours_sa.conf", 1158, 199, 24},
        {"vehiclecolours_sa_alt.conf", 1158, 199, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_szMember);
        ParsedColours table = Colours(c.m_szMember);
        ASSERT_EQ(table.m_strError, "");
        std::set<uint32_t> models;
        size_t four = 0;
        for (const ColourRow& row : table.m_Rows) {
            models.insert(row.m_uiModel);
            four += row.m_Colours.size() == 4;
        }
        // Rows count every scheme. Models count distinct model numbers. The last figure counts
        // four-colour rows.
        EXPECT_EQ(table.m_Rows.size(), c.m_uiDefinitions);
        EXPECT_EQ(models.size(), c.m_uiModels);
        EXPECT_EQ(four, c.m_uiFourColours);
    }
}

TEST(SDLKeyTables, NamesAndValues)
{
    ASSERT_EQ(g_uiSDLScancodeCount, 244u); // 243 scancodes of 0..286, then SDL_NUM_SCANCODES
    EXPECT_EQ(g_uiSDLKeycodeCount, 236u);
    EXPECT_EQ(g_uiSDLKeyModifierCount, 17u);

    int32_t last = -1;
    // The last entry is the sentinel, so the loop stops one short. The checks before it require
    // strictly rising values of at most 286, each name prefixed "SDL_SCANCODE_".
    for (size_t i = 0; i + 1 < g_uiSDLScancodeCount; ++i) {
        EXPECT_EQ(strncmp(g_SDLScancodes[i].m_szName, "SDL_SCANCODE_", 13), 0) << g_SDLScancodes[i].m_szName;
        EXPECT_GT(g_SDLScancodes[i].m_iValue, last);
        EXPECT_LE(g_SDLScancodes[i].m_iValue, 286);
        last = g_SDLScancodes[i].m_iValue;
    }
    EXPECT_STREQ(g_SDLScancodes[g_uiSDLScancodeCount - 1].m_szName, "SDL_NUM_SCANCODES");
    EXPECT_EQ(g_SDLScancodes[g_uiSDLScancodeCount - 1].m_iValue, 512);
    for (size_t i = 0; i < g_uiSDLKeycodeCount; ++i)
        EXPECT_EQ(strncmp(g_SDLKeycodes[i].m_szName, "SDLK_", 5), 0) << g_SDLKeycodes[i].m_szName;
    EXPECT_STREQ(g_SDLKeyModifiers[0].m_szName, "KMOD_NONE");
    EXPECT_STREQ(g_SDLKeyModifiers[g_uiSDLKeyModifierCount - 1].m_szName, "KMOD_GUI");

    std::map<std::string, int32_t> all;
    // Names from the scancode, keycode and modifier tables go into one map, so a name repeated
    // anywhere across the three tables fails.
    auto add = [&](const SDLKeyConstant* table, size_t count) {
        for (size_t i = 0; i < count; ++i)
            EXPECT_TRUE(all.emplace(table[i].m_szName, table[i].m_iValue).second) << table[i].m_szName;
    };
    add(g_SDLScancodes, g_uiSDLScancodeCount);
    add(g_SDLKeycodes, g_uiSDLKeycodeCount);
    add(g_SDLKeyModifiers, g_uiSDLKeyModifierCount);
    const std::pair<const char*, int32_t> known[] = {{"SDL_SCANCODE_UNKNOWN", 0}, {"SDL_SCANCODE_A", 4},
        {"SDL_SCANCODE_RETURN", 40}, {"SDL_SCANCODE_AUDIOFASTFORWARD", 286}, {"SDLK_UNKNOWN", 0},
        {"SDLK_RETURN", 13}, {"SDLK_a", 97}, {"SDLK_F1", 1073741882}, {"SDLK_SLEEP", 1073742106},
        {"KMOD_SHIFT", 3}, {"KMOD_CTRL", 192}, {"KMOD_ALT", 768}, {"KMOD_GUI", 3072}, {"KMOD_RESERVED", 32768}};
    for (const auto& k : known) {
        ASSERT_TRUE(all.count(k.first)) << k.first;
        EXPECT_EQ(all[k.first], k.second) << k.first;
    }
    // KMOD_SCROLL must not appear in any of the tables.
    EXPECT_FALSE(all.count("KMOD_SCROLL"));
}
