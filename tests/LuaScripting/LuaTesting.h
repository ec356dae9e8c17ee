// A Lua VM over a test registry, with captured log lines.
#pragma once

#include "ScriptVMTesting.h"

#include <LuaScripting/LuaScripting.h>

namespace LuaTesting
{
    using namespace Torvane3D;
    using namespace ScriptVMTesting;

    class LuaFixture : public ScriptVMTesting::CVMFixture<CLuaScripting>
    {
    protected:
        LuaFixture() : CVMFixture("Lua", "test.lua") {}
    };
}
