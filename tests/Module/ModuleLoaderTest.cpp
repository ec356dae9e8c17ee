// Loading the test modules into a registry with the Lua engine: the log lines of every
// outcome, what the interface answered during registration, and calls from Lua scripts.
#include "ModuleTesting.h"

#include <LuaScripting/LuaScripting.h>

#include <gtest/gtest.h>

using namespace Torvane3D;
using namespace ModuleTesting;

namespace
{
    class ModuleLoaderTest : public ::testing::Test, public CModuleFixture
    {
    protected:
        ModuleLoaderTest() : CModuleFixture([](CScripting* p) { return new CLuaScripting(p); }, "Lua")
        {
            SetConsoleLogging(getenv("MODULE_TEST_LOG") != nullptr);
        }
        ~ModuleLoaderTest() override { SetConsoleLogging(true); }

        bool Lua(const std::string& source) { return RunScript(source, "test.lua"); }
    };
}

TEST_F(ModuleLoaderTest, RegistrationAnswersAndLuaCallsTheModule)
{
    ASSERT_TRUE(Load("m"));
    EXPECT_TRUE(m_Log.Has(LOG_INFO, "Loaded module " + ModuleSrc("m")));
    EXPECT_EQ(*ModuleVariable<int>("m", "g_iNamespaceBeforeName"), -1);
    EXPECT_STREQ(ModuleVariable<char>("m", "g_szNamespaceError"), "Module not registered");
    EXPECT_EQ(*ModuleVariable<int>("m", "g_iSecondName"), -1);
    EXPECT_STREQ(ModuleVariable<char>("m", "g_szSecondNameError"), "Module already registered");
    // Level 7 is refused and logs nothing; a module's text is data, never a format.
    EXPECT_EQ(*ModuleVariable<int>("m", "g_iLogLevel7"), -4);
    EXPECT_EQ(m_Log.Count("never shown"), 0u);
    EXPECT_TRUE(m_Log.Has(LOG_INFO, "test module: 100%s %n %d registered"));

    ASSERT_TRUE(Lua("record(module.m.f(5))\n"
                    "record(module.m.twice())\n"
                    "record(module.m.truth(true)) record(module.m.truth(false))\n"
                    "record(module.m.sameArgument({1, 2}))\n"
                    "record(module.m.makeAdder(3)(4))\n"
                    "record(module.m.logText('50%s %n'))\n"
                    "local c = module.m.Counter() c:increment() record(c:increment())\n"))
        << m_Log.Count("");
    EXPECT_EQ(m_Recorded, (std::vector<std::string>{"4:10", "4:1", "4:0", "4:1", "1:true", "4:7", "4:0", "4:2"}));
    EXPECT_TRUE(m_Log.Has(LOG_INFO, "50%s %n"));

    // Argument errors and a method on the wrong object are script errors, not crashes.
    EXPECT_FALSE(Lua("module.m.f('five')"));
    EXPECT_FALSE(Lua("local c = module.m.Counter() c.increment({})"));

    m_pEnvironment.reset();
    m_pVM->CollectGarbage();
    EXPECT_EQ(*ModuleVariable<int>("m", "g_iDestroyed"), 2);
    m_Loader.UnregisterModules();
    EXPECT_EQ(*ModuleVariable<int>("m", "g_iUnregistered"), 42);
}

// A registration that set an error fails whatever it returned; what it registered before
// stays callable, so its library stays mapped.
TEST_F(ModuleLoaderTest, FlaggedRegistrationFailsAndKeepsWhatItRegisteredCallable)
{
    EXPECT_FALSE(Load("failing"));
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "Module failing failed to register: refused by the test module"));
    EXPECT_TRUE(m_Log.Has(LOG_ERROR, "Error loading module " + ModuleSrc("failing") + "!"));
    EXPECT_EQ(m_Log.Count("Loaded module"), 0u);
    EXPECT_EQ(m_Loader.GetCount(), 0u);
    ASSERT_NE(ModuleVariable<int>("failing", "g_iUnregistered"), nullptr);
    ASSERT_TRUE(Lua("record(module.m.f(5))"));
    EXPECT_EQ(m_Recorded, (std::vector<std::string>{"4:10"}));
    m_Loader.UnregisterModules();
    EXPECT_EQ(*ModuleVariable<int>("failing", "g_iUnregistered"), 0);
}

TEST_F(ModuleLoaderTest, MissingLibraryAndMissingSymbolAreNamed)
{
    const struct
    {
        const char* szName;
        const char* szWarning;
    } cases[] = {
        {"nothere", "Module nothere failed to load!"},
        {"nosymbol", "'RegisterModule' undefined in module nosymbol!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        m_Log.Clear();
        EXPECT_FALSE(Load(c.szName));
        EXPECT_TRUE(m_Log.Has(LOG_WARN, c.szWarning));
        EXPECT_TRUE(m_Log.Has(LOG_ERROR, "Error loading module " + ModuleSrc(c.szName) + "!"));
        // Nothing of it stays mapped.
        EXPECT_EQ(ModuleVariable<int>(c.szName, "MODULE_NAME"), nullptr);
    }
    EXPECT_EQ(m_Loader.GetCount(), 0u);
}
