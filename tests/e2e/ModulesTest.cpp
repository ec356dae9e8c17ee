// Native modules in the real server: a registration that fails is counted and the server runs
// on; a loaded module serves a Lua resource; missing libraries and symbols are named.
#include "ServerProcess.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace
{
    // Each test gets its own temporary root and a server process tied to it. Prepare writes the
    // configuration the server is started with, so it has to run before m_Server.Start.
    class ModulesTest : public ::testing::Test
    {
    protected:
        // server.xml with these module entries and resources, and the named test modules
        // copied into the root's "modules" folder.
        void Prepare(const std::string& modules, const std::string& resources,
            std::initializer_list<const char*> copies)
        {
            // A fresh free port is taken on every call, and the server is bound to loopback with
            // its HTTP server off. The module and resource entries go in verbatim, so an empty
            // string leaves an empty element.
            m_Root.Write("server.xml", "<server><port>" + std::to_string(FindFreePort()) +
                    "</port><bindip>127.0.0.1</bindip><httpserver>false</httpserver><modules>" + modules +
                    "</modules><resources>" + resources + "</resources></server>");
            // The folder is created even when copies is empty, because the sample test copies its
            // own library in afterwards.
            std::filesystem::create_directories(m_Root.File("modules"));
            // Each name becomes "<name>.so", copied from TEST_MODULE_DIR into modules/. It matches
            // an entry such as src='modules/<name>', which is written without the extension.
            for (const char* szName : copies)
                std::filesystem::copy_file(std::string(TEST_MODULE_DIR) + "/" + szName + ".so",
                    m_Root.File(std::string("modules/") + szName + ".so"));
        }

        // Returns the byte offset of the first occurrence in the output so far, or npos. Comparing
        // two offsets tells which line was printed first.
        size_t Find(const std::string& text) { return m_Server.Output().find(text); }

        // Declared before m_Server so the root exists when the server is built from it; members
        // are destroyed in reverse order, so the server goes first.
        CTempDir m_Root;
        CServerProcess m_Server{m_Root};
    };
}

TEST_F(ModulesTest, FailedRegistrationIsCountedAndTheServerRunsOn)
{
    Prepare("<module src='modules/failing'/>", "", {"failing"});
    ASSERT_TRUE(m_Server.Start({"-noinput"}));
    // Reaching the listening line shows that start-up carried on past the failed module.
    ASSERT_TRUE(m_Server.WaitForOutput("Server is now listening on port", 30s)) << m_Server.Output();
    size_t uiWarning = Find("Module failing failed to register: refused by the test module");
    size_t uiError = Find("Error loading module modules/failing!");
    size_t uiCount = Find("0/1 Modules loaded, 1 failed");
    ASSERT_NE(uiWarning, std::string::npos) << m_Server.Output();
    ASSERT_NE(uiError, std::string::npos) << m_Server.Output();
    ASSERT_NE(uiCount, std::string::npos) << m_Server.Output();
    // The warning, the per-module error and the final tally must appear in that order.
    EXPECT_LT(uiWarning, uiError);
    EXPECT_LT(uiError, uiCount);
    // An interrupt counts as a normal shutdown, so exit code 0 is expected.
    m_Server.Signal(SIGINT);
    EXPECT_EQ(m_Server.Wait(30s), 0) << m_Server.Output();
}

TEST_F(ModulesTest, LoadedModuleServesScriptsAndFailuresAreNamed)
{
    // "nothere" is never copied, and "nosymbol" is copied but, as the expected lines show, lacks
    // RegisterModule; only "m" can load.
    Prepare("<module src='modules/m'/><module src='modules/nothere'/><module src='modules/nosymbol'/>",
        "<resource src='user'/>", {"m", "nosymbol"});
    m_Root.Write("resources/user/meta.xml", "<meta><script src='main.lua' type='server' language='lua'/></meta>");
    m_Root.Write("resources/user/main.lua", "print('module says ' .. module.m.f(5))\n");
    ASSERT_TRUE(m_Server.Start({"-noinput"}));
    ASSERT_TRUE(m_Server.WaitForOutput("module says 10", 30s)) << m_Server.Output();
    // Each line is checked on its own, in any order; a miss prints the line that was not found.
    for (const char* szLine : {"Loaded module modules/m", "Module nothere failed to load!",
             "Error loading module modules/nothere!", "'RegisterModule' undefined in module nosymbol!",
             "Error loading module modules/nosymbol!", "1/3 Modules loaded, 2 failed"})
        EXPECT_NE(Find(szLine), std::string::npos) << szLine << "\n" << m_Server.Output();
    m_Server.Signal(SIGINT);
    EXPECT_EQ(m_Server.Wait(30s), 0) << m_Server.Output();
}

#ifdef SAMPLE_MODULE_PATH
// The sample module as the bundled configuration loads it once enabled.
TEST_F(ModulesTest, SampleModuleServesItsNamespaceClassAndConstant)
{
    // Nothing comes from TEST_MODULE_DIR; Prepare still creates the modules folder that the sample
    // library is copied into next.
    Prepare("<module src='modules/sample'/>", "<resource src='user'/>", {});
    std::filesystem::copy_file(SAMPLE_MODULE_PATH, m_Root.File("modules/sample.so"));
    m_Root.Write("resources/user/meta.xml", "<meta><script src='main.lua' type='server' language='lua'/></meta>");
    m_Root.Write("resources/user/main.lua",
        "local s = module.sample\n"
        "local c = s.Counter() c:increment() c:increment()\n"
        "local next = s.counter(7) next()\n"
        "print('sample: ' .. s.greet('Ann') .. ' ' .. s.add(2, 3) .. ' ' .. SAMPLE_VERSION .. ' ' .. c.value .. ' ' ..\n"
        "    tostring(c) .. ' ' .. next())\n"
        "s.onJoined('event', 'client')\n");
    ASSERT_TRUE(m_Server.Start({"-noinput"}));
    // Traced from the script: add(2, 3) is 5, two increments make the value 2 and "Counter(2)",
    // and counter(7) called once, then again, yields 8.
    ASSERT_TRUE(m_Server.WaitForOutput("sample: Hello, Ann! 5 1 2 Counter(2) 8", 30s)) << m_Server.Output();
    // onJoined is called directly with two arguments, which is the first such call.
    EXPECT_TRUE(m_Server.WaitForOutput("sample: a player joined (1 so far, 2 arguments)", 30s)) << m_Server.Output();
    EXPECT_NE(Find("1/1 Modules loaded, 0 failed"), std::string::npos) << m_Server.Output();
    m_Server.Signal(SIGINT);
    EXPECT_EQ(m_Server.Wait(30s), 0) << m_Server.Output();
}
#endif
