/*
 * Tests the script natives that CCommandHandlers registers on CScripting: adding, removing,
 * checking and running commands, each called through CallNative as if from a numbered fake
 * resource. The fixture registers the natives, turns on passing the command source to scripts, and
 * adds a native "builtin" handler whose calls are recorded. The tests show that names are matched
 * case-insensitively, that only the owning resource can replace or remove a script command, that
 * built-in commands can't be replaced or removed from scripts, and that bad arguments leave the
 * command list unchanged.
 */
#include "ScriptTestSupport.h"

#include <Scripting/CommandHandlers.h>

using namespace ScriptTest;

namespace
{
    class CBuiltIn : public CUnhandledCommandHandler
    {
    public:
        // Records only the argument string of each run, so a test can check what a console command
        // passed on.
        void Execute(const char*, const char* szArguments, CBaseObject*) override { m_Runs.emplace_back(szArguments); }
        std::vector<std::string> m_Runs;
    };

    class CommandNativesTest : public ::testing::Test
    {
    protected:
        CommandNativesTest()
        {
            // With this on, a script handler receives the source as a third argument; the source
            // test later turns it off.
            m_Commands.SetPassSourceToScripts(true);
            m_Commands.RegisterFunctions(&m_Scripting);
            m_pBuiltIn = new CBuiltIn();
            m_Commands.AddCommandHandler(m_pBuiltIn, "builtin");
        }

        // Resource 0 is the default caller and owns the commands most tests add.
        tResult Call(const char* szName, CArgumentArray& arguments, CResource* pResource = FakeResource(0))
        {
            return CallNative(m_Scripting, szName, pResource, arguments);
        }

        CFakeResourceInfo m_Resources;
        CScripting m_Scripting;
        CCommandHandlers m_Commands;
        CBuiltIn* m_pBuiltIn;
    };
}

TEST_F(CommandNativesTest, NamesAreTakenOnceAndReplacedOnlyByTheirOwnResource)
{
    auto first = MakeFunction(), second = MakeFunction();
    EXPECT_TRUE(Call("addCommandHandler", CArgs().S("Greet").F(first)).Boolean());
    // "GREET" is refused because names match without regard to case and replacing was not
    // requested.
    EXPECT_FALSE(Call("addCommandHandler", CArgs().S("GREET").F(second)).Boolean());
    // Even when asking to replace, resource 1 can't take over a name owned by resource 0.
    EXPECT_FALSE(Call("addCommandHandler", CArgs().S("greet").F(second).B(true), FakeResource(1)).Boolean());
    EXPECT_FALSE(Call("addCommandHandler", CArgs().S("builtin").F(second).B(true)).Boolean());
    // The owner asking to replace succeeds; per the check below, the replaced command is not
    // administrator-only.
    EXPECT_TRUE(Call("addCommandHandler", CArgs().S("greet").F(second).B(true)).Boolean());
    EXPECT_FALSE(m_Commands.GetCommandHandler("greet")->IsAdministratorOnly());

    // The trailing "\r\n" is stripped, so the script receives the name "greet" and the argument
    // "world", and only the replacing function runs.
    EXPECT_TRUE(m_Commands.Trigger("greet", "world\r\n", nullptr, false));
    EXPECT_EQ(first->CallCount(), 0u);
    ASSERT_EQ(second->CallCount(), 1u);
    EXPECT_EQ(StringOf(second->LastCall(), 0), "greet");
    EXPECT_EQ(StringOf(second->LastCall(), 1), "world");

    EXPECT_TRUE(Call("hasCommandHandler", CArgs().S("GREET")).Boolean());
    EXPECT_TRUE(Call("hasCommandHandler", CArgs().S("builtin")).Boolean());
    // Removal by another resource, or of a built-in command, is refused; only the owner's call
    // succeeds.
    EXPECT_FALSE(Call("removeCommandHandler", CArgs().S("greet"), FakeResource(1)).Boolean());
    EXPECT_FALSE(Call("removeCommandHandler", CArgs().S("builtin")).Boolean());
    EXPECT_TRUE(Call("removeCommandHandler", CArgs().S("greet")).Boolean());
    EXPECT_FALSE(Call("hasCommandHandler", CArgs().S("greet")).Boolean());

    // Stopping the resource removes its commands.
    Call("addCommandHandler", CArgs().S("a").F(first));
    Call("addCommandHandler", CArgs().S("b").F(first));
    // RemoveHandlers drops every command of the given resource at once.
    m_Commands.RemoveHandlers(FakeResource(0));
    EXPECT_FALSE(Call("hasCommandHandler", CArgs().S("a")).Boolean());
    EXPECT_FALSE(Call("hasCommandHandler", CArgs().S("b")).Boolean());
}

TEST_F(CommandNativesTest, TheSourceReachesTheScriptThirdAndConsoleCommandHasNone)
{
    auto f = MakeFunction();
    Call("addCommandHandler", CArgs().S("who").F(f));
    auto pConsole = MakeStrong<CTestFunction>(); // any object stands in for the console client
    // The line is split at the first space, giving the name "who" and the arguments "am i"; the
    // object passed in arrives as the third argument.
    EXPECT_TRUE(m_Commands.ConsoleCommandOnly("who am i\n", pConsole, true));
    ASSERT_EQ(f->LastCall().GetCount(), 3u);
    EXPECT_EQ(StringOf(f->LastCall(), 1), "am i");
    EXPECT_EQ(ObjectOf(f->LastCall(), 2), pConsole.Get());

    // From a script the leading slash is accepted, and the source argument is present but null.
    tResult result = Call("consoleCommand", CArgs().S("/who else"));
    EXPECT_TRUE(result.Boolean());
    ASSERT_EQ(f->CallCount(), 2u);
    ASSERT_EQ(f->LastCall().GetCount(), 3u);
    EXPECT_TRUE(f->LastCall().Get(2)->IsNull());

    m_Commands.SetPassSourceToScripts(false);
    m_Commands.Trigger("who", "", pConsole, false);
    // With source passing turned off, the handler receives only the name and the arguments.
    EXPECT_EQ(f->LastCall().GetCount(), 2u);
}

TEST_F(CommandNativesTest, ConsoleCommandRunsBuiltInCommandsOnlyForPrivilegedResources)
{
    // Resource 1 may not run a built-in command through consoleCommand; resource 7 may, and the
    // handler receives "y".
    EXPECT_FALSE(Call("consoleCommand", CArgs().S("/builtin x"), FakeResource(1)).Boolean());
    EXPECT_TRUE(m_pBuiltIn->m_Runs.empty());
    EXPECT_TRUE(Call("consoleCommand", CArgs().S("/builtin y"), FakeResource(7)).Boolean());
    EXPECT_EQ(m_pBuiltIn->m_Runs, (std::vector<std::string>{"y"}));
}

TEST_F(CommandNativesTest, ArgumentErrorsChangeNothing)
{
    auto f = MakeFunction();
    struct tCase
    {
        const char* szNative;
        std::function<void(CArgs&)> fill;
        const char* szError;
    };
    const tCase cases[] = {
        {"addCommandHandler", [](CArgs& a) { a.I(1); }, "Expected string for argument 1"},
        {"addCommandHandler", [](CArgs& a) { a.S("x").S("f"); }, "Expected Function for argument 2"},
        {"addCommandHandler", [&](CArgs& a) { a.S("x").F(f).I(1); }, "Expected boolean for argument 3"},
        {"removeCommandHandler", [](CArgs& a) { a.Null(); }, "Expected string for argument 1"},
        {"hasCommandHandler", [](CArgs&) {}, "Expected string for argument 1"},
        {"consoleCommand", [](CArgs& a) { a.B(true); }, "Expected string for argument 1"},
    };
    // Each case must fail with this exact error text.
    for (const tCase& c : cases) {
        CArgs args;
        c.fill(args);
        tResult result = Call(c.szNative, args);
        EXPECT_FALSE(result.m_bOk) << c.szNative;
        EXPECT_EQ(result.m_strError, c.szError) << c.szNative;
    }
    // Only "builtin" is left, so no failing call registered anything.
    EXPECT_EQ(m_Commands.GetCount(), 1u);
}
