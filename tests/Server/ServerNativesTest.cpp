// The server's natives (rules, bans, name, game mode, shut-down, chat, console variables) as
// scripts call them, on a fake transport that records what the clients are sent.
#include "ConfigTestFileSystem.h"
#include "ConfigXmlTree.h"
#include "SessionFixture.h"

#include <Engine/CVars.h>
#include <Engine/Password.h>
#include <Engine/Stream.h>
#include <Multiplayer/PacketIds.h>
#include <ScriptTestSupport.h>

#include <cmath>
#include <cstdio>

using namespace SessionTest;
using ScriptTest::CArgs;
using ScriptTest::FakeResource;
using ScriptTest::tResult;

namespace
{
    // Each helper builds a CNativeState over the server's scripting and invokes one function or
    // property accessor, as a script call would, then copies out the outcome as a tResult.
    class CServerNatives : public CSessionFixture
    {
    protected:
        // Calls a function of the global namespace, or of `server` when the name starts "server.".
        tResult Call(const char* szName, CArgumentArray& arguments)
        {
            // Names start in the global namespace; for example, "server.setRule" moves to the
            // `server` namespace and looks up "setRule", the 7 characters of the prefix skipped.
            ReflectedNamespace* pNamespace = m_Server.GetScripting()->GetGlobal();
            if (strncmp(szName, "server.", 7) == 0) {
                pNamespace = pNamespace->FindNamespace("server");
                szName += 7;
            }
            tResult result;
            // A missing namespace is treated like a missing function, so an unknown name reports
            // "no native ..." rather than invoking anything.
            const ReflectedFunction* pFunction = pNamespace ? pNamespace->FindFunction(szName) : nullptr;
            if (!pFunction) {
                result.m_strError = std::string("no native ") + szName;
                return result;
            }
            // FakeResource(0) stands as the calling resource; the arguments are read from the
            // array the test built.
            CNativeState state(m_Server.GetScripting(), FakeResource(0), &arguments);
            result.m_bOk = state.Invoke(*pFunction);
            if (!result.m_bOk)
                result.m_strError = GetLastError();
            // The return argument is cloned and the clone adopted, so the result keeps its own
            // value after state is destroyed at the end of the call.
            if (CArgument* pValue = state.m_RVal.GetReturnArgument())
                result.m_pValue = Strong<CArgument>::Adopt(pValue->Clone());
            return result;
        }

        // Reads (no value) or writes a property of `server`.
        tResult Property(const char* szName, CArgumentArray* pValue = nullptr)
        {
            ReflectedProperty* pProperty = m_Server.GetScripting()->GetGlobal()->FindNamespace("server")->FindProperty(szName);
            tResult result;
            if (!pProperty)
                return result;
            CArgs none;
            // A getter gets an empty argument list; a setter gets the single new value the caller
            // passed.
            CNativeState state(m_Server.GetScripting(), FakeResource(0), pValue ? pValue : &*none);
            // Properties are invoked through their getter or setter together with the property's
            // user pointer, which the accessors need to find the field they serve.
            result.m_bOk = state.Invoke(pValue ? pProperty->m_Setter : pProperty->m_Getter, pProperty->m_pUser);
            if (!result.m_bOk)
                result.m_strError = GetLastError();
            if (CArgument* pResult = state.m_RVal.GetReturnArgument())
                result.m_pValue = Strong<CArgument>::Adopt(pResult->Clone());
            return result;
        }

        // A property's value as text: numbers in %g, booleans as true/false.
        std::string Value(const char* szName)
        {
            tResult result = Property(szName);
            if (!result.m_bOk || !result.m_pValue)
                return "<none>";
            const CArgument& value = *result.m_pValue;
            if (value.IsBoolean())
                return value.ToBoolean() ? "true" : "false";
            if (value.IsString())
                return value.ToString();
            double d = 0;
            value.ToNumber(d);
            char szNumber[32];
            snprintf(szNumber, sizeof(szNumber), "%g", d);
            // Numbers carry a type prefix so integer and float properties cannot be confused; a
            // float 250.5 reads "f250.5" and an integer 22010 reads "i22010".
            return std::string(value.GetType() == ARGUMENT_FLOAT ? "f" : "i") + szNumber;
        }

        std::string Text(const tResult& result) { return result.m_pValue && result.m_pValue->IsString() ? result.m_pValue->ToString() : "<none>"; }

        // The payloads of every packet of that id sent since the last call.
        std::vector<std::vector<uint8_t>> Sent(uint32_t uiId, Peer_t pPeer)
        {
            // Scans the whole record of m_Transport.m_Sent; tests that want only later packets
            // clear that record first.
            std::vector<std::vector<uint8_t>> payloads;
            for (const tSent& sent : m_Transport.m_Sent)
                if (sent.m_uiId == uiId && sent.m_pPeer == pPeer)
                    payloads.push_back(sent.m_Payload);
            return payloads;
        }
    };

    std::vector<uint8_t> ChatPayload(const std::string& text, uint32_t uiColour)
    {
        // A chat packet is the text length and colour as 32-bit values, then the text bytes; "to
        // all" gives 6, the colour, then the 6 characters.
        return CBytes().U32(static_cast<uint32_t>(text.size())).U32(uiColour).Text(text).m_Data;
    }
}

TEST_F(CServerNatives, RulesChangeInPlaceAndNamesDifferingInCaseAreSeparate)
{
    // "Version" already exists, so setting it replaces its value in place at index 0 rather than
    // adding a rule.
    EXPECT_TRUE(Call("server.setRule", CArgs().S("Map").S("one")).m_bOk);
    EXPECT_TRUE(Call("server.setRule", CArgs().S("Version").S("changed")).m_bOk);
    // Rule names are case-sensitive: "map" becomes a third rule beside "Map", giving a count of 3.
    EXPECT_TRUE(Call("server.setRule", CArgs().S("map").S("two")).m_bOk);
    EXPECT_EQ(Text(Call("server.getRule", CArgs().S("Map"))), "one");
    EXPECT_EQ(Text(Call("server.getRule", CArgs().S("map"))), "two");
    EXPECT_TRUE(Call("server.getRule", CArgs().S("never")).IsNull());
    ASSERT_EQ(m_Server.m_Rules.GetCount(), 3u);
    EXPECT_EQ(m_Server.m_Rules.GetRule(0).m_strName, "Version");
    EXPECT_EQ(m_Server.m_Rules.GetRule(0).m_strValue, "changed");

    // A missing value is refused before any change, so the rule count stays 3.
    tResult wrong = Call("server.setRule", CArgs().S("only a name"));
    EXPECT_FALSE(wrong.m_bOk);
    EXPECT_EQ(wrong.m_strError, "Expected string for argument 2");
    EXPECT_EQ(m_Server.m_Rules.GetCount(), 3u);
}

TEST_F(CServerNatives, BansWithAndWithoutDurationAndTheirRemoval)
{
    // No duration: a permanent ban, which the handshake refuses.
    EXPECT_TRUE(Call("server.banIP", CArgs().S("127.0.0.1")).m_bOk);
    EXPECT_TRUE(Call("server.isIPBanned", CArgs().S("127.0.0.1")).Boolean());
    // The handshake from the banned address is refused with the ban reason.
    Peer_t pPeer = Connect(1, Handshake("Banned"));
    EXPECT_EQ(m_Transport.DisconnectReason(pPeer), long(DISCONNECT_BANNED));

    // The second argument is the ban's duration as an integer; a string duration is refused and
    // bans nothing.
    EXPECT_TRUE(Call("server.banIP", CArgs().S("10.0.0.1").I(60000)).m_bOk);
    EXPECT_TRUE(Call("server.isIPBanned", CArgs().S("10.0.0.1")).Boolean());
    EXPECT_FALSE(Call("server.isIPBanned", CArgs().S("10.0.0.2")).Boolean());
    EXPECT_FALSE(Call("server.banIP", CArgs().S("10.0.0.3").S("soon")).m_bOk);
    EXPECT_FALSE(Call("server.isIPBanned", CArgs().S("10.0.0.3")).Boolean());

    // Unbanning reports whether a ban was removed, so a second call on the same address returns
    // false.
    EXPECT_TRUE(Call("server.unbanIP", CArgs().S("10.0.0.1")).Boolean());
    EXPECT_FALSE(Call("server.unbanIP", CArgs().S("10.0.0.1")).Boolean());
    EXPECT_TRUE(Call("server.unbanAllIPs", CArgs()).m_bOk);
    EXPECT_EQ(m_Server.GetBanList().GetCount(), 0u);
    Peer_t pAgain = Connect(2, Handshake("Welcome"));
    // -1 means no disconnect was recorded, so the peer was accepted once every ban was cleared.
    EXPECT_EQ(m_Transport.DisconnectReason(pAgain), -1);
}

TEST_F(CServerNatives, NameAndGameModeAreCutTo63BytesAndBroadcast)
{
    // The peer joins first so it is among the clients that receive the broadcasts below.
    Peer_t pPeer = Join(1, "Listener");
    std::string longName(100, 'n');
    // A 100-byte name is kept as its first 63 bytes, both in the property and in the packet sent.
    EXPECT_TRUE(Property("name", &*CArgs().S(longName.c_str())).m_bOk);
    EXPECT_EQ(Text(Property("name")), longName.substr(0, 63));
    EXPECT_TRUE(Property("gameMode", &*CArgs().S("Deathmatch")).m_bOk);
    EXPECT_EQ(Text(Property("gameMode")), "Deathmatch");

    auto names = Sent(PACKET_SERVER_NAME, pPeer);
    auto modes = Sent(PACKET_GAME_MODE, pPeer);
    ASSERT_FALSE(names.empty());
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(names.back(), CBytes().String(longName.substr(0, 63)).m_Data);
    EXPECT_EQ(modes.back(), CBytes().String("Deathmatch").m_Data);
    // A number is refused for the name and the stored name is left as it was.
    EXPECT_FALSE(Property("name", &*CArgs().I(5)).m_bOk);
    EXPECT_EQ(Text(Property("name")), longName.substr(0, 63));
}

TEST_F(CServerNatives, GamePortAndPlayerLimitAreReadOnlyNumbers)
{
    // The fields are set directly, since the properties offer no setter to write them with.
    m_Server.m_iGame = 3;
    m_Server.m_iMaxPlayers = 64;
    const std::pair<const char*, int32_t> values[] = {{"game", 3}, {"port", m_Server.m_usPort}, {"maxClients", 64}};
    for (const auto& [szName, iValue] : values) {
        SCOPED_TRACE(szName);
        tResult read = Property(szName);
        ASSERT_TRUE(read.m_bOk);
        ASSERT_TRUE(read.m_pValue && read.m_pValue->IsNumber());
        int32_t iRead = -1;
        read.m_pValue->ToNumber(iRead);
        EXPECT_EQ(iRead, iValue);
        ReflectedProperty* pProperty = m_Server.GetScripting()->GetGlobal()->FindNamespace("server")->FindProperty(szName);
        // Each of these properties is read-only, so scripts can read the values but not assign
        // them.
        EXPECT_TRUE(pProperty->IsReadOnly());
    }
}

TEST_F(CServerNatives, MessagesReachEveryoneOneClientOrAllButOne)
{
    Peer_t pFirst = Join(1, "First");
    Peer_t pSecond = Join(2, "Second");
    CNetMachine* pClient = ClientOf(pFirst);
    ASSERT_NE(pClient, nullptr);

    // The join traffic is dropped so only the three messages below are counted.
    m_Transport.m_Sent.clear();
    EXPECT_TRUE(Call("message", CArgs().S("to all")).m_bOk);
    // Only messageClient is given a colour; message and messageAllExcept send 0xFF00FF00, as the
    // expected payloads show.
    EXPECT_TRUE(Call("messageClient", CArgs().S("to first").O(pClient).I(0x11223344)).m_bOk);
    EXPECT_TRUE(Call("messageAllExcept", CArgs().S("not first").O(pClient)).m_bOk);

    using Payloads = std::vector<std::vector<uint8_t>>;
    EXPECT_EQ(Sent(PACKET_CHAT, pFirst), (Payloads{ChatPayload("to all", 0xFF00FF00), ChatPayload("to first", 0x11223344)}));
    EXPECT_EQ(Sent(PACKET_CHAT, pSecond), (Payloads{ChatPayload("to all", 0xFF00FF00), ChatPayload("not first", 0xFF00FF00)}));

    // For both natives, a missing second argument, a null and a name string are all refused with
    // the same error, since only a Client object is accepted.
    for (const char* szName : {"messageClient", "messageAllExcept"}) {
        for (int i = 0; i < 3; ++i) {
            CArgs args;
            args.S("x");
            if (i == 1)
                args.Null();
            if (i == 2)
                args.S("First");
            tResult result = Call(szName, args);
            EXPECT_FALSE(result.m_bOk) << szName;
            EXPECT_EQ(result.m_strError, "Expected Client for argument 2") << szName;
        }
    }
}

TEST_F(CServerNatives, ConsoleVariablesFromTheConfigurationAreReadOnly)
{
    // A variable marked read-only, as the configuration's variables are, can be read but not set
    // by scripts.
    m_Server.m_CVars.Set("Trainers", "0")->m_bReadOnly = true;
    Peer_t pPeer = Join(1, "Player");
    // Variable names are found regardless of case: "TRAINERS" finds "Trainers".
    EXPECT_EQ(Text(Call("server.getCVar", CArgs().S("TRAINERS"))), "0");
    EXPECT_TRUE(Call("server.getCVar", CArgs().S("unknown")).IsNull());

    m_Transport.m_Sent.clear();
    tResult refused = Call("server.setCVar", CArgs().S("trainers").S("1"));
    EXPECT_FALSE(refused.m_bOk);
    EXPECT_EQ(refused.m_strError, "CVar trainers is read-only");
    // A refused set sends no variables packet to clients.
    EXPECT_TRUE(Sent(PACKET_CVARS, pPeer).empty());

    EXPECT_TRUE(Call("server.setCVar", CArgs().S("weather").S("rain")).m_bOk);
    // "Weather" updates the existing "weather" variable instead of adding one, and the stored name
    // keeps its first spelling.
    EXPECT_TRUE(Call("server.setCVar", CArgs().S("Weather").S("sun")).m_bOk);
    EXPECT_EQ(Text(Call("server.getCVar", CArgs().S("weather"))), "sun");
    auto packets = Sent(PACKET_CVARS, pPeer);
    // Each successful set sends the whole table once, so two sets give two packets.
    ASSERT_EQ(packets.size(), 2u);
    // The whole set, both variables, in creation order.
    CBytes expected;
    // The packet holds a 16-bit count, then each entry as an 8-bit length followed by its name and
    // value strings.
    expected.U16(2);
    for (auto [name, value] : {std::pair{"Trainers", "0"}, std::pair{"weather", "sun"}}) {
        CBytes entry;
        entry.String(name).String(value);
        expected.U8(static_cast<uint8_t>(entry.m_Data.size())).Raw(entry.m_Data.data(), entry.m_Data.size());
    }
    EXPECT_EQ(packets.back(), expected.m_Data);
    // A number is refused as a value.
    EXPECT_FALSE(Call("server.setCVar", CArgs().S("weather").I(3)).m_bOk);
}

TEST_F(CServerNatives, ShutdownAsksTheMainLoopToQuit)
{
    EXPECT_FALSE(m_Server.IsQuitRequested());
    EXPECT_TRUE(Call("server.shutdown", CArgs()).m_bOk);
    EXPECT_TRUE(m_Server.IsQuitRequested());
    EXPECT_TRUE(m_Log.Has(LOG_INFO, "Script requested server shutdown!"));
}

// A Lua script sees the natives and the defines, and `platform` is the namespace.
TEST_F(CServerNatives, ALuaScriptUsesTheNativesAndDefines)
{
    // Classes must be defined before a VM is asked for, so the script finds the natives and
    // defines.
    ASSERT_TRUE(m_Server.GetScripting()->DefineClasses());
    CScriptingVM* pLua = m_Server.GetScripting()->GetVM("Lua");
    ASSERT_NE(pLua, nullptr);
    CScriptEnvironment* pEnvironment = pLua->CreateEnvironment("catalogue");
    ASSERT_NE(pEnvironment, nullptr);
    // The script sets rules from the defines and the platform table, bans an address, assigns the
    // name, and catches the error of setting a read-only variable with pcall so it can be recorded
    // as a rule.
    const char szScript[] =
        "server.setRule('defines', table.concat({GAME_GTA_IV_EFLC, GAME_GTA_IV, ELEMENT_TRAIN, KMOD_CTRL,"
        " SDL_SCANCODE_A, COLOUR_LIME, LOGTYPE_ERROR}, ','))\n"
        "server.setRule('platform', type(platform) .. ' ' .. platform.name)\n"
        "server.banIP('192.0.2.1')\n"
        "server.name = 'Scripted'\n"
        "local ok, err = pcall(server.setCVar, 'locked', 'x')\n"
        "server.setRule('cvar', tostring(ok) .. ' ' .. tostring(err))\n";
    // The length leaves out the array's terminating null byte.
    auto pStream = MakeStrong<CMemoryStream>(szScript, sizeof(szScript) - 1);
    // The variable is locked before the script runs, so its setCVar call fails inside pcall.
    m_Server.m_CVars.Set("locked", "1")->m_bReadOnly = true;
    EXPECT_TRUE(pEnvironment->DoFile(pStream, "catalogue.lua"));
    pEnvironment->Destroy();

    ASSERT_NE(m_Server.GetRule("defines"), nullptr);
    // Lua joins the defines as text; the colour is compared as the signed 32-bit value of
    // 0xFF00FF00, the form the define takes in the script.
    EXPECT_EQ(*m_Server.GetRule("defines"), "5,5,2190,192,4," + std::to_string(int32_t(0xFF00FF00)) + ",5");
    EXPECT_EQ(*m_Server.GetRule("platform"), "table Linux");
    EXPECT_NE(m_Server.GetRule("cvar")->find("false"), std::string::npos);
    EXPECT_NE(m_Server.GetRule("cvar")->find("CVar locked is read-only"), std::string::npos);
    EXPECT_TRUE(m_Server.GetBanList().IsBanned("192.0.2.1"));
    EXPECT_STREQ(m_Server.m_szServerName, "Scripted");
}

// The configuration values read back as the configuration gave them.
TEST_F(CServerNatives, ConfigurationValuesAreReadAsConfigured)
{
    // The test file system stays alive for the whole test while the configuration is loaded and
    // parsed.
    TestSupport::CConfigTestFileSystem files;
    auto pRoot = TestSupport::LoadConfigXml("<config><port>22010</port><maxplayers>64</maxplayers><game>gta:vc</game>"
                               "<rcon>true</rcon><rconport>23001</rconport><httpport>22005</httpport>"
                               "<httpserver>false</httpserver><serverbrowser>true</serverbrowser>"
                               "<duplicatenames>1</duplicatenames><syncinterval>45</syncinterval>"
                               "<syncmethod>Replay</syncmethod><httpurl>http://files.example/</httpurl>"
                               "<minclientversion>1.2.3.4</minclientversion><bindip>127.0.0.1</bindip>"
                               "<synclocalentities>true</synclocalentities><streamindistance>150</streamindistance>"
                               "<streamoutdistance>250.5</streamoutdistance>"
                               "<pickupstreamindistance>20</pickupstreamindistance>"
                               "<pickupstreamoutdistance>40</pickupstreamoutdistance></config>");
    ASSERT_NE(pRoot, nullptr);
    CServerConfiguration config(*pRoot);
    ASSERT_TRUE(m_Server.ParseConfig(config));
    const std::pair<const char*, const char*> expected[] = {
        {"game", "i2"}, {"port", "i22010"}, {"maxClients", "i64"}, {"rcon", "true"}, {"listed", "true"},
        {"httpServer", "false"}, {"duplicateNames", "true"}, {"syncLocalEntities", "true"}, {"rconPort", "i23001"},
        {"httpPort", "i22005"}, {"syncInterval", "i45"}, {"syncMethod", "i2"}, {"httpURL", "http://files.example/"},
        {"minClientVersion", "1.2.3"}, {"logPath", ""}, {"bindIP", "127.0.0.1"}, {"streamInDistance", "f150"},
        {"streamOutDistance", "f250.5"}, {"pickupStreamInDistance", "f20"}, {"pickupStreamOutDistance", "f40"},
    };
    for (const auto& [szName, szValue] : expected)
        EXPECT_EQ(Value(szName), szValue) << szName;
    // These six are read-only; the other configured values may be changed by scripts.
    for (const char* szReadOnly : {"game", "port", "maxClients", "rcon", "httpURL", "minClientVersion"})
        EXPECT_TRUE(m_Server.GetScripting()->GetGlobal()->FindNamespace("server")->FindProperty(szReadOnly)->IsReadOnly())
            << szReadOnly;
}

// The four distances are the defaults of new elements: written, they change only those.
TEST_F(CServerNatives, StreamDistancesAreWritableDefaults)
{
    for (const char* szName : {"streamInDistance", "streamOutDistance", "pickupStreamInDistance", "pickupStreamOutDistance"}) {
        SCOPED_TRACE(szName);
        // Each distance accepts a number and reads it back as a float.
        EXPECT_TRUE(Property(szName, &*CArgs().D(75.5)).m_bOk);
        EXPECT_EQ(Value(szName), "f75.5");
        // NaN and -1 are both refused with the same message, and the earlier 75.5 stays in place.
        for (float fBad : {std::nanf(""), -1.0f}) {
            tResult refused = Property(szName, &*CArgs().D(fBad));
            EXPECT_FALSE(refused.m_bOk);
            EXPECT_EQ(refused.m_strError, "A stream distance must be a number of at least 0");
            EXPECT_EQ(Value(szName), "f75.5");
        }
        EXPECT_FALSE(Property(szName, &*CArgs().S("far")).m_bOk);
    }
    // Writing the properties sets the server's fields that hold the defaults.
    EXPECT_FLOAT_EQ(m_Server.m_fStreamInDistance, 75.5f);
    EXPECT_FLOAT_EQ(m_Server.m_fPickupStreamOutDistance, 75.5f);
}

namespace
{
    // A random source that always fails, so no salt can be made.
    bool NoRandom(unsigned char*, size_t)
    {
        return false;
    }

    // Puts the default random source back however the test ends.
    struct CRandomSourceGuard
    {
        // Passing nullptr restores the default source, so later tests are not left without random
        // bytes.
        ~CRandomSourceGuard() { SetPasswordRandomSource(nullptr); }
    };
}

TEST_F(CServerNatives, SetPasswordGuardsJoinsAndNeverUsesAWeakSalt)
{
    tResult set = Call("server.setPassword", CArgs().S("letmein"));
    ASSERT_TRUE(set.m_bOk) << set.m_strError;
    EXPECT_TRUE(set.Boolean());
    ASSERT_TRUE(m_Server.m_Password.IsSet());
    // The stored hash starts with the "$2a$10$" prefix.
    EXPECT_EQ(m_Server.m_Password.GetHash().substr(0, 7), "$2a$10$");
    EXPECT_EQ(m_Server.m_Password.GetLength(), 61u);

    // A wrong password in the handshake is refused with its own reason; the right one makes a
    // client.
    Peer_t pWrong = Connect(1, Handshake("Wrong", 1, "letmeout"));
    EXPECT_EQ(m_Transport.DisconnectReason(pWrong), DISCONNECT_WRONG_PASSWORD);
    Peer_t pRight = Connect(2, Handshake("Right", 1, "letmein"));
    EXPECT_NE(ClientOf(pRight), nullptr);

    // Without a random source the old password stays and the script hears why.
    std::string strHash = m_Server.m_Password.GetHash();
    {
        // The guard is built before the source is swapped, so the source is restored even when an
        // assertion ends the test early.
        CRandomSourceGuard guard;
        SetPasswordRandomSource(NoRandom);
        // Without a salt, setting a new password fails, the error is passed to the script, and the
        // old hash is kept.
        tResult refused = Call("server.setPassword", CArgs().S("other"));
        EXPECT_FALSE(refused.m_bOk);
        EXPECT_EQ(refused.m_strError,
            "Unable to set the password: no cryptographic random source is available for the password's salt");
        EXPECT_EQ(m_Server.m_Password.GetHash(), strHash);
        // Removing the password needs no salt.
        EXPECT_TRUE(Call("server.setPassword", CArgs().S("")).m_bOk);
    }
    // The empty password set inside the block removed the password, so a handshake without one is
    // accepted.
    EXPECT_FALSE(m_Server.m_Password.IsSet());
    Peer_t pAnyone = Connect(3, Handshake("Anyone"));
    EXPECT_NE(ClientOf(pAnyone), nullptr);
}
