// The server's script engines: Lua is registered at construction, classes are defined while
// the configuration is read, and `scripttimeout` sets the watchdog.
#include "ConfigXmlTree.h"
#include "GTAServer.h"
#include "ServerConfiguration.h"

#include <Scripting/ScriptWatchdog.h>

#include <gtest/gtest.h>

using namespace Torvane3D;
using namespace TestSupport;

namespace
{
    // A config snippet and the watchdog timeout it must produce.
    struct TimeoutCase
    {
        const char* m_szXml;
        uint32_t m_uiExpected;
    };

    class ScriptTimeoutConfig : public ::testing::TestWithParam<TimeoutCase>
    {
    protected:
        // The timeout is process-wide, so it is put back to the default after each case to keep
        // other tests unaffected.
        ~ScriptTimeoutConfig() override { CScriptWatchdog::SetTimeout(CScriptWatchdog::DEFAULT_TIMEOUT_MS); }
    };

    TEST_P(ScriptTimeoutConfig, SetsTheWatchdog)
    {
        // Preset to 1 so a parse that left the timeout alone would show 1; the cases prove an
        // absent or negative value writes the default 5000 and that 0 is taken as given.
        CScriptWatchdog::SetTimeout(1);
        auto pRoot = LoadConfigXml(std::string("<server>") + GetParam().m_szXml + "</server>");
        ASSERT_NE(pRoot, nullptr);
        CServerConfiguration config(*pRoot);
        CGTAServer server;
        ASSERT_TRUE(server.CBaseServer::ParseConfig(config));
        EXPECT_EQ(CScriptWatchdog::GetTimeout(), GetParam().m_uiExpected);
    }

    INSTANTIATE_TEST_SUITE_P(Values, ScriptTimeoutConfig,
        ::testing::Values(TimeoutCase{"", 5000}, TimeoutCase{"<scripttimeout>250</scripttimeout>", 250},
            TimeoutCase{"<scripttimeout>0</scripttimeout>", 0},
            TimeoutCase{"<scripttimeout>-5</scripttimeout>", 5000}),
        [](const ::testing::TestParamInfo<TimeoutCase>& info) { return "Case" + std::to_string(info.index); });

    TEST(ServerScriptEngines, LuaIsRegisteredAndDefinesItsClasses)
    {
        CGTAServer server;
        ASSERT_NE(server.GetScripting(), nullptr);
        // Lua is the engine at index 0; a second engine is also registered under its own name.
        EXPECT_EQ(server.GetScripting()->GetVMAt(0), server.GetScripting()->GetVM("Lua"));
        EXPECT_NE(server.GetScripting()->GetVM("SpiderMonkey"), nullptr);
        auto pRoot = LoadConfigXml("<server></server>");
        CServerConfiguration config(*pRoot);
        ASSERT_TRUE(server.CBaseServer::ParseConfig(config));
        ReflectedClass* pVec3 = server.GetScripting()->m_Global.m_pVector3Class;
        ASSERT_NE(pVec3, nullptr);
        // The Lua engine keeps its own user data on the class under its key.
        EXPECT_NE(pVec3->m_UserData.GetUserData(CScripting::GetVMKey("Lua")), nullptr);
    }
}
