// A Lua VM over a test registry, with captured log lines.
#pragma once

#include "ScriptVMTesting.h"

#include <LuaScripting/LuaScripting.h>

namespace LuaTesting
{
    using namespace Torvane3D;
    using ScriptVMTesting::CLogCapture;
    using ScriptVMTesting::EnvironmentDeleter;
    using ScriptVMTesting::EnvironmentPtr;

    class LuaFixture : public ScriptVMTesting::CVMFixture<CLuaScripting>
    {
    protected:
        LuaFixture() : CVMFixture("Lua", "test.lua") {}
    };
}
