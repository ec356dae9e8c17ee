/*
 * Feeds XML snippets to the server's configuration reader and checks the parse result, the fields
 * it sets and every warning or error it logs, in order. RunCases wraps each Case body in a root
 * element, builds a fresh server and log capture per case, runs the given parse function and then
 * the case's check. ParseBase calls only the base server's reader through a qualified call, while
 * ParseFull goes through CGTAServer's own ParseConfig, which the colour-table, anticheat and
 * game-key cases use. Tests that need files on disk create a CConfigTestFileSystem first and write
 * into its folder before parsing.
 */
#include "CommandLine.h"
#include "ConfigTestFileSystem.h"
#include "ConfigXmlTree.h"
#include "GTAServer.h"
#include "ServerConfiguration.h"
#include "ServerProcess.h"

#include <Engine/Context.h>
#include <Engine/Password.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Torvane3D;
using namespace TestSupport;

namespace
{
    using tLine = std::pair<eLogType, std::string>;

    // Registers itself as a log listener for exactly its own lifetime, so it sees only messages
    // logged after it is built; RunCases builds it after the server, which keeps construction
    // messages out of the comparison.
    class CLogCapture : public ILogListener
    {
    public:
        CLogCapture() { AddLogListener(this); }
        ~CLogCapture() override { RemoveLogListener(this); }
        void OnLogMessage(eLogType level, const char* szText) override { m_Lines.emplace_back(level, szText); }

        // Keeps lines at LOG_WARN or above in the enum's order, which includes the errors the
        // cases list, and drops information lines, so a case's expected list names only problems.
        std::vector<tLine> Problems() const
        {
            std::vector<tLine> lines;
            for (const tLine& line : m_Lines) {
                if (line.first >= LOG_WARN)
                    lines.push_back(line);
            }
            return lines;
        }
        // Needs both the level and the whole text to match exactly.
        bool Has(eLogType level, const std::string& text) const
        {
            for (const tLine& line : m_Lines) {
                if (line.first == level && line.second == text)
                    return true;
            }
            return false;
        }

        std::vector<tLine> m_Lines;
    };

    // One parse scenario; problems is compared with the capture's Problems() as a whole, so a
    // missing or extra message fails the case, and check may be empty when only the result and
    // messages matter.
    struct Case
    {
        const char* szName;
        std::string body; // children of the root element
        bool bResult;
        std::vector<tLine> problems; // every warning and error, in order
        std::function<void(const CGTAServer&)> check;
    };

    // Shared by several cases; the logged text must match byte for byte.
    const char MAXPLAYERS_LOW[] = "The max players should at least be 1!";
    const char MAXPLAYERS_HIGH[] = "The max players should not be set to anything more than 127!";
    const char RCON_PORT[] = "The rconport and httpport cannot match!";
    const char STREAMINTERVAL[] =
        "The streaminterval must be greater than or equal to 500 and less than or equal to 5000!";

    // Puts the four version parts in a vector so EXPECT_EQ compares them in one step and prints
    // both sides.
    std::vector<uint32_t> Version(const CGTAServer& s)
    {
        return {s.m_uiMinClientVersion[0], s.m_uiMinClientVersion[1], s.m_uiMinClientVersion[2],
            s.m_uiMinClientVersion[3]};
    }

    // SCOPED_TRACE adds the case name to every failure in the loop; an ASSERT failure returns from
    // RunCases itself, so the rest of that list is not run.
    void RunCases(const std::vector<Case>& cases, std::function<bool(CGTAServer&, const CServerConfiguration&)> parse)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.szName);
            auto pRoot = LoadConfigXml("<config>" + c.body + "</config>");
            ASSERT_NE(pRoot, nullptr);
            CServerConfiguration config(*pRoot);
            // A fresh server per case keeps values set by one case from leaking into the next.
            CGTAServer server;
            CLogCapture log;
            EXPECT_EQ(parse(server, config), c.bResult);
            EXPECT_EQ(log.Problems(), c.problems);
            if (c.check)
                c.check(server);
        }
    }

    // The qualified name makes a non-virtual call to the base class's ParseConfig, skipping
    // CGTAServer's override.
    bool ParseBase(CGTAServer& server, const CServerConfiguration& config)
    {
        return server.CBaseServer::ParseConfig(config);
    }
}

TEST(ServerConfig, BaseKeysFatalChecksAndFallbacks)
{
    // 100 bytes, longer than the 63-byte cap on the fixed text fields.
    const std::string longName(100, 'n');
    // Of the maxplayers cases, text such as "abc" gives the "at least 1" error while -1 and the
    // large value give the "not more than 127" one, each failing the parse; " 127x" shows that a
    // leading blank and trailing junk are accepted and the number is used.
    const std::vector<Case> cases = {
        {"defaults", "", true, {},
            [](const CGTAServer& s) {
                // A freshly built server's values when the config has no keys; the HTTP port
                // defaults to the game port.
                EXPECT_EQ(s.m_iMaxPlayers, 32);
                EXPECT_EQ(s.m_usPort, 22000);
                EXPECT_EQ(s.m_usHTTPPort, 22000);
                EXPECT_EQ(s.m_usRConPort, 23000);
                EXPECT_TRUE(s.m_bHTTPServer);
                EXPECT_FALSE(s.m_bRCon);
                EXPECT_FALSE(s.m_bServerBrowser);
                EXPECT_EQ(s.m_usSyncInterval, 30);
                EXPECT_EQ(s.m_SyncMethod, SYNC_METHOD_INTERVAL);
                EXPECT_EQ(s.m_ucSyncPacketPriority, 3);
                EXPECT_EQ(s.m_ucSyncPacketFlags, 0);
                EXPECT_FALSE(s.m_bDuplicateNames);
                EXPECT_TRUE(s.m_bMultithreaded);
                EXPECT_EQ(s.m_uiMaxPeersPerAddress, 16u);
                EXPECT_EQ(s.m_uiMaxJoinsPerAddress, 30u);
                EXPECT_EQ(Version(s), (std::vector<uint32_t>{1, 0, 0, 0}));
                EXPECT_STREQ(s.m_szLogTimestamp, "%d/%m/%Y - %X");
                EXPECT_EQ(s.m_strGame, "gta:iii");
                EXPECT_EQ(s.m_iGame, 1);
                EXPECT_FLOAT_EQ(s.m_fStreamInDistance, 100.0f);
                EXPECT_FLOAT_EQ(s.m_fStreamOutDistance, 200.0f);
                EXPECT_EQ(s.m_usStreamInterval, 1000);
                EXPECT_TRUE(s.m_StartResources.empty());
            }},
        {"maxplayers text", "<servername>kept</servername><maxplayers>abc</maxplayers>", false,
            {{LOG_ERROR, MAXPLAYERS_LOW}},
            // Settings read before the fatal check stay applied.
            [](const CGTAServer& s) { EXPECT_STREQ(s.m_szServerName, "kept"); }},
        {"maxplayers 128", "<maxplayers>128</maxplayers>", false, {{LOG_ERROR, MAXPLAYERS_HIGH}}, nullptr},
        {"maxplayers -1", "<maxplayers>-1</maxplayers>", false, {{LOG_ERROR, MAXPLAYERS_HIGH}}, nullptr},
        {"maxplayers cut to 1", "<maxplayers>4294967297</maxplayers>", false, {{LOG_ERROR, MAXPLAYERS_HIGH}},
            nullptr},
        {"maxplayers 127", "<maxplayers> 127x</maxplayers>", true, {},
            [](const CGTAServer& s) { EXPECT_EQ(s.m_iMaxPlayers, 127); }},
        {"names ignore case, first wins", "<Port>23000</Port><port>24000</port><PORT>25000</PORT>", true, {},
            [](const CGTAServer& s) { EXPECT_EQ(s.m_usPort, 23000); }},
        {"empty element is absent", "<port/><port>1</port><maxplayers></maxplayers>", true, {},
            [](const CGTAServer& s) {
                // An element with no text counts as absent yet still takes first place, so the
                // later port of 1 is never read, just as only the first of Port, port and PORT is
                // read in the case before.
                EXPECT_EQ(s.m_usPort, 22000);
                EXPECT_EQ(s.m_iMaxPlayers, 32);
            }},
        {"port cut to 16 bits", "<port>87000</port><httpport>-1</httpport>", true,
            {{LOG_WARN, "The port 87000 does not fit in 16 bits and is used as 21464!"},
                {LOG_WARN, "The httpport -1 does not fit in 16 bits and is used as 65535!"}},
            [](const CGTAServer& s) {
                // Out-of-range ports are cut to their low 16 bits with a warning instead of
                // failing: 87000 - 65536 = 21464, and -1 becomes 65535.
                EXPECT_EQ(s.m_usPort, 21464);
                EXPECT_EQ(s.m_usHTTPPort, 65535);
            }},
        {"booleans", "<httpserver>TRUE</httpserver><rcon>yes</rcon><serverbrowser>1</serverbrowser>"
                     "<duplicatenames>true</duplicatenames><multithreaded>0</multithreaded>"
                     "<syncpacketreliable>false</syncpacketreliable><syncpacketunsequenced>True</syncpacketunsequenced>",
            true, {},
            [](const CGTAServer& s) {
                EXPECT_TRUE(s.m_bHTTPServer); // "TRUE" is no boolean: default
                EXPECT_FALSE(s.m_bRCon);      // "yes" is no boolean: default
                EXPECT_TRUE(s.m_bServerBrowser);
                EXPECT_TRUE(s.m_bDuplicateNames);
                EXPECT_FALSE(s.m_bMultithreaded);
                // Only lowercase true and false and the digits 1 and 0 are read as booleans;
                // "false" clears the reliable flag and "True" falls back, so no flag bit is set.
                EXPECT_EQ(s.m_ucSyncPacketFlags, 0);
            }},
        {"rcon port equals http port", "<rcon>true</rcon><rconport>22000</rconport><httpserver>false</httpserver>",
            false, {{LOG_ERROR, RCON_PORT}}, nullptr},
        {"rcon off, ports may match", "<rconport>22000</rconport>", true, {}, nullptr},
        {"rcon on, distinct ports", "<rcon>1</rcon><rconport>23001</rconport>", true, {},
            [](const CGTAServer& s) {
                // The port clash is checked only with the remote console on, and against the HTTP
                // port even when the HTTP server is switched off.
                EXPECT_TRUE(s.m_bRCon);
                EXPECT_EQ(s.m_usRConPort, 23001);
            }},
        {"sync settings", "<syncinterval>50</syncinterval><syncmethod>Replay</syncmethod>"
                          "<syncpacketpriority>High</syncpacketpriority>"
                          "<syncpacketreliable>true</syncpacketreliable><syncpacketunsequenced>1</syncpacketunsequenced>",
            true, {},
            [](const CGTAServer& s) {
                // Sync words ignore case, so "Replay" and "High" are read; priority 1 is high, 0
                // immediate and 3 low, the default, and with both packet flags on the value is 3.
                EXPECT_EQ(s.m_usSyncInterval, 50);
                EXPECT_EQ(s.m_SyncMethod, SYNC_METHOD_REPLAY);
                EXPECT_EQ(s.m_ucSyncPacketPriority, 1);
                EXPECT_EQ(s.m_ucSyncPacketFlags, 3);
            }},
        {"sync words unknown", "<syncmethod>fast</syncmethod><syncpacketpriority>urgent</syncpacketpriority>", true,
            {{LOG_ERROR, "Invalid syncmethod specified, using interval!"},
                {LOG_ERROR, "Invalid syncpriority specified, using low!"}},
            [](const CGTAServer& s) {
                // Unknown words are logged as errors but fall back to the defaults without failing
                // the parse.
                EXPECT_EQ(s.m_SyncMethod, SYNC_METHOD_INTERVAL);
                EXPECT_EQ(s.m_ucSyncPacketPriority, 3);
            }},
        {"sync none, immediate", "<syncmethod>NONE</syncmethod><syncpacketpriority>immediate</syncpacketpriority>",
            true, {},
            [](const CGTAServer& s) {
                EXPECT_EQ(s.m_SyncMethod, SYNC_METHOD_NONE);
                EXPECT_EQ(s.m_ucSyncPacketPriority, 0);
            }},
        {"texts cut to 63 bytes", "<servername>" + longName + "</servername><gamemode>Race</gamemode>"
                                  "<bindip>127.0.0.1</bindip><logtimestamp>%X</logtimestamp>"
                                  "<httpurl>http://example.test/" + longName + "</httpurl>",
            true, {},
            [longName](const CGTAServer& s) {
                // Fixed text fields keep at most 63 bytes of the value.
                EXPECT_EQ(std::string(s.m_szServerName), longName.substr(0, 63));
                EXPECT_STREQ(s.m_szGameMode, "Race");
                EXPECT_STREQ(s.m_szBindIP, "127.0.0.1");
                EXPECT_STREQ(s.m_szLogTimestamp, "%X");
                EXPECT_EQ(s.m_strHTTPURL, "http://example.test/" + longName); // no length limit
            }},
        {"logpath too long", "<logpath>/" + std::string(5000, 'l') + "</logpath>", false,
            {{LOG_ERROR, "The logpath is too long (5001 bytes, at most 4081)!"}}, nullptr},
        {"address limits", "<maxpeersperaddress>4</maxpeersperaddress><maxjoinsperaddress>100</maxjoinsperaddress>",
            true, {},
            [](const CGTAServer& s) {
                // The logpath case before this one is fatal, 5001 bytes against a limit of 4081;
                // the per-address limits must lie from 1 to 4095 for peers and 1 to 65535 for
                // joins, and a value outside fails the parse.
                EXPECT_EQ(s.m_uiMaxPeersPerAddress, 4u);
                EXPECT_EQ(s.m_uiMaxJoinsPerAddress, 100u);
            }},
        {"maxpeersperaddress 0", "<maxpeersperaddress>0</maxpeersperaddress>", false,
            {{LOG_ERROR, "The maxpeersperaddress must be at least 1 and at most 4095!"}}, nullptr},
        {"maxjoinsperaddress too high", "<maxjoinsperaddress>65536</maxjoinsperaddress>", false,
            {{LOG_ERROR, "The maxjoinsperaddress must be at least 1 and at most 65535!"}}, nullptr},
        {"session limits", "<handshaketimeout>2000</handshaketimeout><peertimeout>3000</peertimeout>"
                           "<chatrate>0</chatrate><chatburst>7</chatburst><networkeventrate>50</networkeventrate>"
                           "<keyrate>9</keyrate><keyburst>11</keyburst><floodkick>0</floodkick>",
            true, {},
            [](const CGTAServer& s) {
                // A rate of 0 and a flood kick of 0 are accepted, while bursts start at 1 and the
                // handshake timeout at 1000; a kind left unset keeps CFloodLimits' default.
                EXPECT_EQ(s.m_uiHandshakeTimeoutMs, 2000u);
                EXPECT_EQ(s.m_uiPeerTimeoutMs, 3000u);
                EXPECT_EQ(s.m_FloodLimits.m_Rate[FLOOD_CHAT], 0.0);
                EXPECT_EQ(s.m_FloodLimits.m_Burst[FLOOD_CHAT], 7.0);
                EXPECT_EQ(s.m_FloodLimits.m_Rate[FLOOD_NETWORK_EVENT], 50.0);
                EXPECT_EQ(s.m_FloodLimits.m_Rate[FLOOD_KEY], 9.0);
                EXPECT_EQ(s.m_FloodLimits.m_Burst[FLOOD_KEY], 11.0);
                EXPECT_EQ(s.m_FloodLimits.m_Rate[FLOOD_COMMAND], CFloodLimits().m_Rate[FLOOD_COMMAND]);
                EXPECT_EQ(s.m_FloodLimits.m_uiKickAfterMs, 0u);
            }},
        {"handshaketimeout too short", "<handshaketimeout>999</handshaketimeout>", false,
            {{LOG_ERROR, "The handshaketimeout must be at least 1000 and at most 60000!"}}, nullptr},
        {"chatburst 0", "<chatburst>0</chatburst>", false,
            {{LOG_ERROR, "The chatburst must be at least 1 and at most 100000!"}}, nullptr},
        {"streaminterval 499", "<streaminterval>499</streaminterval>", false, {{LOG_ERROR, STREAMINTERVAL}},
            nullptr},
        {"streaminterval 5001", "<streaminterval>5001</streaminterval>", false, {{LOG_ERROR, STREAMINTERVAL}},
            nullptr},
        {"streaminterval 500", "<streaminterval>500</streaminterval>", true, {},
            [](const CGTAServer& s) { EXPECT_EQ(s.m_usStreamInterval, 500); }},
        {"streaminterval 5000", "<streaminterval>5000</streaminterval>", true, {},
            [](const CGTAServer& s) { EXPECT_EQ(s.m_usStreamInterval, 5000); }},
        {"streaminterval passing only when cut", "<streaminterval>66036</streaminterval>", false,
            {{LOG_WARN, "The streaminterval 66036 does not fit in 16 bits and is used as 500!"},
                {LOG_ERROR, STREAMINTERVAL}},
            nullptr},
        {"stream distances", "<streamindistance>50.5</streamindistance><streamoutdistance>1e3</streamoutdistance>",
            true, {},
            [](const CGTAServer& s) {
                // The streaminterval range 500 to 5000 includes both ends; 66036 cut to 16 bits is
                // 500, which would pass, yet the parse fails, so the range check sees the uncut
                // number. Distances take decimals and exponent notation.
                EXPECT_FLOAT_EQ(s.m_fStreamInDistance, 50.5f);
                EXPECT_FLOAT_EQ(s.m_fStreamOutDistance, 1000.0f);
            }},
        {"game name ignores case", "<game>GTA:VC</game>", true, {},
            [](const CGTAServer& s) {
                // The game name keeps the spelling written while its number is found ignoring
                // case; an unknown name gives -1 without failing this base parse.
                EXPECT_EQ(s.m_strGame, "GTA:VC");
                EXPECT_EQ(s.m_iGame, 2);
            }},
        {"game unknown", "<game>gta:lcs</game>", true, {}, [](const CGTAServer& s) { EXPECT_EQ(s.m_iGame, -1); }},
    };
    RunCases(cases, ParseBase);
}

TEST(ServerConfig, MinClientVersionPartialForms)
{
    const std::vector<std::pair<const char*, std::vector<uint32_t>>> forms = {
        {"1.2", {1, 2, 0, 0}},
        {"2.3.4.5", {2, 3, 4, 5}},
        {"0.9.9.9", {0, 9, 9, 9}},
        {"3", {3, 0, 0, 0}},
        {"abc", {1, 0, 0, 0}},
        {"1..3", {1, 0, 0, 0}},
        {"4.5x.6", {4, 5, 0, 0}},
        {" 7. 8", {7, 8, 0, 0}},
        {"2.3.4.5.6", {2, 3, 4, 5}},
    };
    std::vector<Case> cases;
    for (const auto& form : forms) {
        std::vector<uint32_t> expected = form.second;
        cases.push_back({form.first, std::string("<minclientversion>") + form.first + "</minclientversion>", true, {},
            [expected](const CGTAServer& s) { EXPECT_EQ(Version(s), expected); }});
    }
    // 4294967296 is 2^32, whose low 32 bits are 0, so the part becomes 0 with a warning while the
    // parse still succeeds.
    cases.push_back({"part beyond 32 bits", "<minclientversion>1.4294967296</minclientversion>", true,
        {{LOG_WARN, "The minclientversion part 4294967296 does not fit in 32 bits and is used as 0!"}},
        [](const CGTAServer& s) { EXPECT_EQ(Version(s), (std::vector<uint32_t>{1, 0, 0, 0})); }});
    RunCases(cases, ParseBase);
}

TEST(ServerConfig, ListsModulesCVarsAndRules)
{
    // Names come from the first resources element only, starting at its first child named resource
    // and then from every later child with a src, whatever its name; children without src and
    // those before the first resource element are skipped.
    const std::vector<Case> cases = {
        {"resources with foreign element names",
            "<resources><x src='before'/><resource src='a'/><foo src='b'/><resource/>"
            "<resource src='c' privileged='true'/></resources><resources><resource src='ignored'/></resources>",
            true, {},
            [](const CGTAServer& s) {
                EXPECT_EQ(s.m_StartResources, (std::vector<std::string>{"a", "b", "c"}));
            }},
        {"resources without an entry of that name", "<resources><foo src='a'/></resources>", true, {},
            [](const CGTAServer& s) { EXPECT_TRUE(s.m_StartResources.empty()); }},
        {"modules without entries", "<modules/>", true, {}, nullptr},
        // Libraries that are not there: each warning names the module, each error its src.
        {"module entries", "<modules><module/><other src='lib/sub\\foo'/><module src='bar'/></modules>", true,
            {{LOG_ERROR, "Error loading module: attribute src not defined!"},
                {LOG_WARN, "Module foo failed to load!"}, {LOG_ERROR, "Error loading module lib/sub\\foo!"},
                {LOG_WARN, "Module bar failed to load!"}, {LOG_ERROR, "Error loading module bar!"},
                {LOG_WARN, "0/3 Modules loaded, 3 failed"}},
            nullptr},
        {"cvars", "<cvar name='Trainers' value='0'/><cvar value='1'/><cvar name='x'/>"
                  "<CVar name='TRAINERS' value='1'/><cvar name='empty' value=''/>",
            true,
            {{LOG_ERROR, "CVar in config without name attribute!"},
                {LOG_ERROR, "CVar x in config without value attribute!"}},
            [](const CGTAServer& s) {
                // In the module case above, the entry without src counts among the three failures,
                // and each module is named by the part of its src after the last slash or
                // backslash; here only cvars with both a name and a value attribute are kept,
                // which leaves two.
                ASSERT_EQ(s.m_CVars.GetCount(), 2u);
                // Names match ignoring case: the later TRAINERS replaces the value but the first
                // spelling stays, and config cvars are read-only even with an empty value.
                const CVar* pVar = s.m_CVars.Find("trainers");
                ASSERT_NE(pVar, nullptr);
                EXPECT_EQ(pVar->m_strName, "Trainers");
                EXPECT_EQ(pVar->m_strValue, "1");
                EXPECT_TRUE(pVar->m_bReadOnly);
                EXPECT_TRUE(s.m_CVars.Find("empty")->m_bReadOnly);
            }},
        {"rules after Version", "<rule name='map' value='docks'/><rule value='x'/><rule name='y'/>"
                                "<RULE name='Version' value='2'/><rule name='mode' value='race'/>",
            true,
            {{LOG_ERROR, "Rule in config without name attribute!"},
                {LOG_ERROR, "Rule y in config without value attribute!"}},
            [](const CGTAServer& s) {
                // The constructor's Version rule keeps first place; a config rule of that name,
                // even under a RULE element, only replaces its value, and the other rules follow
                // in file order.
                ASSERT_EQ(s.m_Rules.GetCount(), 3u);
                EXPECT_EQ(s.m_Rules.GetRule(0).m_strName, "Version");
                EXPECT_EQ(s.m_Rules.GetRule(0).m_strValue, "2");
                EXPECT_EQ(s.m_Rules.GetRule(1).m_strName, "map");
                EXPECT_EQ(s.m_Rules.GetRule(2).m_strName, "mode");
            }},
    };
    RunCases(cases, ParseBase);
}

TEST(ServerConfig, ModulesSummaryIsInformationWhenNothingFails)
{
    auto pRoot = LoadConfigXml("<config><modules/></config>");
    CServerConfiguration config(*pRoot);
    CGTAServer server;
    CLogCapture log;
    ASSERT_TRUE(server.CBaseServer::ParseConfig(config));
    // With no module entries the summary is logged as information, not as the warning the failing
    // case gets.
    EXPECT_TRUE(log.Has(LOG_INFO, "Loading modules..."));
    EXPECT_TRUE(log.Has(LOG_INFO, "0/0 Modules loaded, 0 failed"));
}

TEST(ServerConfig, VersionRuleComesFirst)
{
    CGTAServer server;
    // A newly built server already holds this one rule before any config is read.
    ASSERT_EQ(server.m_Rules.GetCount(), 1u);
    EXPECT_EQ(server.m_Rules.GetRule(0).m_strName, "Version");
    EXPECT_EQ(server.m_Rules.GetRule(0).m_strValue, "1.7.1");
}

TEST(ServerConfig, BundledFileHoldsTheDefaults)
{
    // __FILE__ may be relative (ccache), so the source folder comes from the build.
    std::string path = TestSupport::SourceDirectory() + "/config/server.xml";
    // Read in binary mode in 4 KiB chunks until fread returns 0, so the loader gets the file's
    // bytes unchanged.
    FILE* pFile = fopen(path.c_str(), "rb");
    ASSERT_NE(pFile, nullptr) << path;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pFile)) > 0)
        text.append(buffer, n);
    fclose(pFile);

    auto pRoot = LoadConfigXml(text);
    ASSERT_NE(pRoot, nullptr);
    CServerConfiguration config(*pRoot);
    CGTAServer bundled, defaults;
    CLogCapture log;
    ASSERT_TRUE(bundled.CBaseServer::ParseConfig(config));
    // The shipped file must parse without a single warning or error.
    EXPECT_TRUE(log.Problems().empty());
    // Every key the parser reads is present with a value, apart from the ones whose
    // default is "none" and minuteduration, which depends on the game.
    const char* const keys[] = {"logtimestamp", "serverbrowser", "maxplayers", "port", "httpport", "rconport",
        "httpserver", "rcon", "syncinterval", "syncmethod", "syncpacketpriority", "syncpacketreliable",
        "syncpacketunsequenced", "duplicatenames", "multithreaded", "maxpeersperaddress", "maxjoinsperaddress",
        "handshaketimeout", "peertimeout", "chatrate", "chatburst", "commandrate", "commandburst", "networkeventrate",
        "networkeventburst", "floodkick",
        "minclientversion", "game", "streamindistance", "streamoutdistance", "streaminterval", "synclocalentities",
        "pickupstreamindistance", "pickupstreamoutdistance", "timesync", "weathersync", "iv_nativemultiplayer",
        "iv_gamemode", "iv_episode"};
    // GetValue needs a value while FindElement needs only the element, which lets the keys whose
    // default is none be empty.
    for (const char* szKey : keys)
        EXPECT_NE(config.GetValue(szKey), nullptr) << szKey;
    const char* const emptyKeys[] = {"logpath", "bindip", "servername", "gamemode", "serverlistingurl", "httpurl",
        "rconpassword", "password", "modules", "resources", "anticheat"};
    for (const char* szKey : emptyKeys)
        EXPECT_NE(config.FindElement(szKey), nullptr) << szKey;
    EXPECT_EQ(config.FindElement("minuteduration"), nullptr);

    // Each setting read from the shipped file must equal a default-built server's, so shipping the
    // file changes none of them.
    EXPECT_EQ(bundled.m_iMaxPlayers, defaults.m_iMaxPlayers);
    EXPECT_EQ(bundled.m_usPort, defaults.m_usPort);
    EXPECT_EQ(bundled.m_usHTTPPort, defaults.m_usHTTPPort);
    EXPECT_EQ(bundled.m_usRConPort, defaults.m_usRConPort);
    EXPECT_EQ(bundled.m_bHTTPServer, defaults.m_bHTTPServer);
    EXPECT_EQ(bundled.m_bRCon, defaults.m_bRCon);
    EXPECT_EQ(bundled.m_usSyncInterval, defaults.m_usSyncInterval);
    EXPECT_EQ(bundled.m_SyncMethod, defaults.m_SyncMethod);
    EXPECT_EQ(bundled.m_ucSyncPacketPriority, defaults.m_ucSyncPacketPriority);
    EXPECT_EQ(bundled.m_ucSyncPacketFlags, defaults.m_ucSyncPacketFlags);
    EXPECT_EQ(bundled.m_bMultithreaded, defaults.m_bMultithreaded);
    EXPECT_EQ(bundled.m_uiMaxPeersPerAddress, defaults.m_uiMaxPeersPerAddress);
    EXPECT_EQ(bundled.m_uiMaxJoinsPerAddress, defaults.m_uiMaxJoinsPerAddress);
    EXPECT_EQ(bundled.m_uiHandshakeTimeoutMs, defaults.m_uiHandshakeTimeoutMs);
    EXPECT_EQ(bundled.m_uiPeerTimeoutMs, defaults.m_uiPeerTimeoutMs);
    for (int i = 0; i < FLOOD_KIND_COUNT; ++i) {
        EXPECT_EQ(bundled.m_FloodLimits.m_Rate[i], defaults.m_FloodLimits.m_Rate[i]) << i;
        EXPECT_EQ(bundled.m_FloodLimits.m_Burst[i], defaults.m_FloodLimits.m_Burst[i]) << i;
    }
    EXPECT_EQ(bundled.m_FloodLimits.m_uiKickAfterMs, defaults.m_FloodLimits.m_uiKickAfterMs);
    EXPECT_EQ(Version(bundled), Version(defaults));
    EXPECT_STREQ(bundled.m_szLogTimestamp, defaults.m_szLogTimestamp);
    EXPECT_EQ(bundled.m_iGame, 1);
    EXPECT_EQ(bundled.m_usStreamInterval, defaults.m_usStreamInterval);
    EXPECT_FLOAT_EQ(bundled.m_fStreamInDistance, defaults.m_fStreamInDistance);
    EXPECT_FLOAT_EQ(bundled.m_fStreamOutDistance, defaults.m_fStreamOutDistance);
}

TEST(ServerConfig, CommandLineOverridesApplyAfterParsing)
{
    auto pRoot = LoadConfigXml("<config><port>22000</port><maxplayers>10</maxplayers><rcon>true</rcon>"
                               "<multithreaded>false</multithreaded></config>");
    CServerConfiguration config(*pRoot);
    CGTAServer server;
    ASSERT_TRUE(server.CBaseServer::ParseConfig(config));
    // Only fields whose Given flag is set are applied; the rest keep the values just parsed.
    CCommandLineOverrides overrides;
    overrides.m_bPortGiven = true;
    overrides.m_usPort = 22001;
    overrides.m_bMaxPlayersGiven = true;
    overrides.m_iMaxPlayers = 64;
    overrides.m_bBindIPGiven = true;
    overrides.m_strBindIP = "127.0.0.1";
    overrides.m_bMultithreadedGiven = true;
    overrides.m_bMultithreaded = true;
    EXPECT_TRUE(server.ApplyOverrides(overrides));
    EXPECT_EQ(server.m_usPort, 22001);
    EXPECT_EQ(server.m_iMaxPlayers, 64);
    EXPECT_STREQ(server.m_szBindIP, "127.0.0.1");
    EXPECT_TRUE(server.m_bMultithreaded);
    EXPECT_EQ(server.m_usHTTPPort, 22000); // not given: the file's value stays

    // With the remote console on, switches that make its port the HTTP port are refused.
    CCommandLineOverrides clash;
    clash.m_bRConPortGiven = true;
    clash.m_usRConPort = 22000;
    // Built just before the second call, so only that call's messages are compared.
    CLogCapture log;
    // rcon is on from the file and the HTTP port is 22000, so an rconport of 22000 clashes and the
    // call returns false.
    EXPECT_FALSE(server.ApplyOverrides(clash));
    EXPECT_EQ(log.Problems(), (std::vector<tLine>{{LOG_ERROR, RCON_PORT}}));
}

namespace
{
    bool ParseFull(CGTAServer& server, const CServerConfiguration& config)
    {
        // Unqualified, so CGTAServer's own ParseConfig runs, as the colour-table, anticheat and
        // game-key cases need.
        return server.ParseConfig(config);
    }
}

TEST(ServerConfig, GamesPickTheirHeaderAndColourTable)
{
    // Created first so the writes below and the parses use the same folder.
    CConfigTestFileSystem files;
    // Each game's table is replaced beside the executable by one holding a marker model.
    files.Folder().Write("vehiclecolours.conf", "# marker\n1000 1 1\n");
    files.Folder().Write("vehiclecolours_vc.conf", "2000 2 2\n");
    files.Folder().Write("vehiclecolours_sa.conf", "3000 3 3\n");
    files.Folder().Write("vehiclecolours_iv.conf", "5000 5 5\n");
    // Reports which marker models have colour definitions, showing which single table file was
    // loaded.
    auto markers = [](CGTAServer& s) {
        std::vector<uint32_t> found;
        for (uint32_t model : {1000u, 2000u, 3000u, 5000u}) {
            if (!s.m_VehicleColours.FindDefinitions(model).empty())
                found.push_back(model);
        }
        return found;
    };
    const std::vector<Case> cases = {
        {"default game", "", true, {},
            [&](const CGTAServer& c) {
                // The markers lambda takes a non-const server, hence the cast from the const
                // reference a check receives.
                CGTAServer& s = const_cast<CGTAServer&>(c);
                EXPECT_EQ(markers(s), (std::vector<uint32_t>{1000}));
                EXPECT_FALSE(s.m_bIVNativeMultiplayer);
                // With no game named, game 1 reads vehiclecolours.conf and a minute lasts 1.0.
                EXPECT_FLOAT_EQ(s.m_fMinuteDuration, 1.0f);
            }},
        {"gta:vc", "<game>gta:vc</game><iv_nativemultiplayer>true</iv_nativemultiplayer>", true, {},
            [&](const CGTAServer& c) {
                CGTAServer& s = const_cast<CGTAServer&>(c);
                EXPECT_EQ(markers(s), (std::vector<uint32_t>{2000}));
                EXPECT_FALSE(s.m_bIVNativeMultiplayer); // read only for GTA IV
            }},
        {"GTA:SA", "<game>GTA:SA</game><minuteduration>0.5</minuteduration>", true, {},
            [&](const CGTAServer& c) {
                CGTAServer& s = const_cast<CGTAServer&>(c);
                // The game name is matched ignoring case, and minuteduration is read for this
                // game.
                EXPECT_EQ(markers(s), (std::vector<uint32_t>{3000}));
                EXPECT_FLOAT_EQ(s.m_fMinuteDuration, 0.5f);
            }},
        {"gta:iv", "<game>gta:iv</game><iv_nativemultiplayer>false</iv_nativemultiplayer>"
                   "<iv_gamemode>3</iv_gamemode><iv_episode>4294967298</iv_episode>",
            true, {{LOG_WARN, "The iv_episode 4294967298 does not fit in 32 bits and is used as 2!"}},
            [&](const CGTAServer& c) {
                // 4294967298 is 2^32 + 2, so the episode is cut to 2 with a warning; a minute
                // lasts 2.0 here without the key being given.
                CGTAServer& s = const_cast<CGTAServer&>(c);
                EXPECT_EQ(markers(s), (std::vector<uint32_t>{5000}));
                EXPECT_FALSE(s.m_bIVNativeMultiplayer);
                EXPECT_EQ(s.m_iIVGameMode, 3);
                EXPECT_EQ(s.m_iIVEpisode, 2);
                EXPECT_FLOAT_EQ(s.m_fMinuteDuration, 2.0f);
            }},
        {"bully", "<game>bully</game>", false, {{LOG_ERROR, "Failed to load vehicle colours!"}},
            [](const CGTAServer& s) { EXPECT_EQ(s.m_iGame, 7); }},
        {"unknown game", "<game>gta:lcs</game>", false, {{LOG_ERROR, "Failed to load vehicle colours!"}}, nullptr},
        {"base failure stops the game part", "<maxplayers>0</maxplayers><synclocalentities>1</synclocalentities>",
            false, {{LOG_ERROR, MAXPLAYERS_LOW}},
            [](const CGTAServer& s) { EXPECT_FALSE(s.m_bSyncLocalEntities); }},
        {"game keys", "<synclocalentities>1</synclocalentities><pickupstreamindistance>20</pickupstreamindistance>"
                      "<pickupstreamoutdistance>40</pickupstreamoutdistance><timesync>false</timesync>"
                      "<weathersync>0</weathersync>",
            true, {},
            [](const CGTAServer& s) {
                // Game 7 has no colour table, so its parse fails after the game number is set, and
                // an unknown game fails the same way; when the base part fails, synclocalentities
                // is never read.
                EXPECT_TRUE(s.m_bSyncLocalEntities);
                EXPECT_FLOAT_EQ(s.m_fPickupStreamInDistance, 20.0f);
                EXPECT_FLOAT_EQ(s.m_fPickupStreamOutDistance, 40.0f);
                EXPECT_FALSE(s.m_bTimeSync);
                EXPECT_FALSE(s.m_bWeatherSync);
            }},
    };
    RunCases(cases, ParseFull);

    // The define header of each game is in the built-in archive under the name it is looked up by.
    EXPECT_STREQ(CGTAServer::GetGameFiles(2).m_szDefineHeader, "/GTAInterface/GTAVCEnums.h");
    EXPECT_STREQ(CGTAServer::GetGameFiles(2).m_szDefineHeaderName, "GTAVCEnums.h");
    // Each game with a colour table has its define header in the archive.
    for (int32_t iGame : {1, 2, 3, 5})
        EXPECT_TRUE(files.FileSystem().Exists(CGTAServer::GetGameFiles(iGame).m_szDefineHeader, true, false)) << iGame;
    // The missing colour table for game 7 is what fails the bully case.
    EXPECT_EQ(CGTAServer::GetGameFiles(7).m_szVehicleColours, nullptr);
}

TEST(ServerConfig, BuiltinTablesServeEveryGame)
{
    CConfigTestFileSystem files;
    const std::vector<Case> cases = {
        {"gta:iii", "<game>gta:iii</game>", true, {},
            [](const CGTAServer& c) {
                // Without override files the built-in tables are used: one definition for model
                // 106 here and eight for model 483 in game 3; game 5's table has no definitions
                // yet still parses.
                EXPECT_EQ(c.m_VehicleColours.FindDefinitions(106).size(), 1u);
            }},
        {"gta:vc", "<game>gta:vc</game>", true, {}, nullptr},
        {"gta:sa", "<game>gta:sa</game>", true, {},
            [](const CGTAServer& c) {
                EXPECT_EQ(c.m_VehicleColours.FindDefinitions(483).size(), 8u);
            }},
        {"gta:iv", "<game>gta:iv</game>", true, {},
            [](const CGTAServer& s) { EXPECT_EQ(s.m_VehicleColours.GetDefinitionCount(), 0u); }},
    };
    RunCases(cases, ParseFull);
}

TEST(ServerConfig, AnticheatList)
{
    CConfigTestFileSystem files;
    files.Folder().Write("anticheat/handling.cfg", "abc");
    files.Folder().Write("anticheat/empty.dat", "");
    // As with resources, reading starts at the first file element and then takes every later
    // child, whatever its name; a missing path or src is an error, a blank src or unreadable file
    // a warning, none fail the parse and none are kept.
    const std::vector<Case> cases = {
        {"entries",
            "<anticheat><x path='ignored' src='ignored'/><file src='anticheat/handling.cfg'/>"
            "<file path='data/a.dat'/><file path='data/b.dat' src=''/>"
            "<file path='data/c.dat' src='anticheat/missing.dat'/>"
            "<other path='data/handling.cfg' src='anticheat/handling.cfg'/>"
            "<file path='data/empty.dat' src='/anticheat/empty.dat'/></anticheat>",
            true,
            {{LOG_ERROR, "Anticheat file in config without path attribute!"},
                {LOG_ERROR, "Anticheat file data/a.dat in config without src attribute!"},
                {LOG_WARN, "An anticheat file path is blank."},
                {LOG_WARN, "Failed to read anticheat file anticheat/missing.dat."}},
            [](const CGTAServer& s) {
                // The src is kept as written, leading slash included, and each kept entry's
                // 16-byte digest is checked against fixed bytes.
                ASSERT_EQ(s.m_AnticheatFiles.size(), 2u);
                EXPECT_EQ(s.m_AnticheatFiles[0].m_strPath, "data/handling.cfg");
                EXPECT_EQ(s.m_AnticheatFiles[0].m_strSrc, "anticheat/handling.cfg");
                const uint8_t abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d,
                    0x28, 0xe1, 0x7f, 0x72};
                EXPECT_EQ(memcmp(s.m_AnticheatFiles[0].m_Digest, abc, 16), 0);
                EXPECT_EQ(s.m_AnticheatFiles[1].m_strSrc, "/anticheat/empty.dat");
                const uint8_t empty[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98,
                    0xec, 0xf8, 0x42, 0x7e};
                EXPECT_EQ(memcmp(s.m_AnticheatFiles[1].m_Digest, empty, 16), 0);
            }},
    };
    RunCases(cases, ParseFull);
}

TEST(ServerConfig, PasswordsAreKeptOnlyAsVerifiers)
{
    // 73 bytes, one past the 72 that bcrypt reads.
    const std::string tooLong(73, 'p');
    const std::vector<Case> cases = {
        {"join and remote-console passwords",
            "<password>secret</password><rcon>true</rcon><rconport>23001</rconport><rconpassword>admin</rconpassword>",
            true, {},
            [](const CGTAServer& s) {
                // Only a bcrypt verifier is stored: kind 'b', a 60-character hash with the cost-10
                // "$2a$10$" prefix, which VerifyPassword checks a candidate against.
                ASSERT_TRUE(s.m_Password.IsSet());
                EXPECT_EQ(s.m_Password.GetKind(), 'b');
                EXPECT_EQ(s.m_Password.GetHash().size(), 60u);
                EXPECT_EQ(s.m_Password.GetHash().rfind("$2a$10$", 0), 0u);
                EXPECT_EQ(s.m_Password.GetLength(), 61u);
                EXPECT_TRUE(VerifyPassword("secret", s.m_Password));
                EXPECT_FALSE(VerifyPassword("secrets", s.m_Password));
                EXPECT_TRUE(VerifyPassword("admin", s.m_RConPassword));
            }},
        {"empty password is none", "<password></password><rconpassword>admin</rconpassword>", true, {},
            [](const CGTAServer& s) {
                // An empty password element leaves no password set.
                EXPECT_FALSE(s.m_Password.IsSet());
                EXPECT_FALSE(s.m_RConPassword.IsSet()); // read only with rcon on
            }},
        {"password bcrypt cannot hold", "<password>" + tooLong + "</password>", false,
            {{LOG_ERROR, "The password cannot be used: the password is longer than 72 bytes; bcrypt would ignore "
                         "the rest"}},
            [](const CGTAServer& s) { EXPECT_FALSE(s.m_Password.IsSet()); }},
    };
    // The too-long password fails the parse and leaves no verifier.
    RunCases(cases, ParseBase);
}

TEST(ServerConfig, LogFileUsesTheWholePath)
{
    CConfigTestFileSystem files;
    // "<logpath>/ServerLog.log" is longer than 63 bytes: nothing may be cut from it.
    const std::string logPath = "logs/" + std::string(60, 'd');
    auto pRoot = LoadConfigXml("<config><logpath>" + logPath + "</logpath><logtimestamp>T</logtimestamp></config>");
    CServerConfiguration config(*pRoot);
    CGTAServer server;
    ASSERT_TRUE(server.CBaseServer::ParseConfig(config));
    EXPECT_EQ(server.m_strLogPath, logPath);
    EXPECT_STREQ(server.m_szLogTimestamp, "T");
    // The message goes to the log file opened by the parse; closing it writes the text out before
    // it is read back.
    LogMessage(LOG_WARN, "into the file");
    g_pContext->CloseLogFile();

    std::ifstream in(files.Folder().File(logPath + "/ServerLog.log"), std::ios::binary);
    ASSERT_TRUE(in.good());
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Log lines end in CRLF.
    EXPECT_NE(content.find("Logging Started"), std::string::npos);
    // The configured timestamp format, then the tag.
    EXPECT_NE(content.find("\r\n<T> [WARN]    into the file\r\n"), std::string::npos);
}
