// The test module called from JavaScript scripts.
#include "ModuleTesting.h"

#include <JSScripting/JSScripting.h>

#include <gtest/gtest.h>

using namespace Torvane3D;
using namespace ModuleTesting;

TEST(ModuleJS, ScriptsCallTheModule)
{
    // Logging is turned off around the fixture's scope and back on only after the fixture has been
    // destroyed.
    SetConsoleLogging(false);
    {
        CModuleFixture fixture([](CScripting* p) { return new CJSScripting(p); }, CJSScripting::ENGINE_NAME);
        ASSERT_TRUE(fixture.Load("m"));
        ASSERT_TRUE(fixture.RunScript("record(module.m.f(5));\n"
                                "record(module.m.twice());\n"
                                "record(module.m.truth(true)); record(module.m.truth(false));\n"
                                "record(module.m.sameArgument([1, 2]));\n"
                                "record(module.m.makeAdder(3)(4));\n"
                                "const c = new module.m.Counter(); c.increment(); record(c.increment());\n",
            "test.js"));
        // truth passes on ToBoolean's code, so true records "4:0" and false "4:1"; the counter's
        // second increment records 2.
        EXPECT_EQ(fixture.m_Recorded,
            (std::vector<std::string>{"4:10", "4:1", "4:0", "4:1", "1:true", "4:7", "4:2"}));
        // 'five' fails f's int check, so the script run reports failure.
        EXPECT_FALSE(fixture.RunScript("module.m.f('five');", "error.js"));
    }
    SetConsoleLogging(true);
}
