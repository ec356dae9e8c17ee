// A Squirrel VM over the shared test registry, with captured log lines.
#pragma once

#include "ScriptVMTesting.h"

#include <SquirrelScripting/SquirrelScripting.h>

namespace SqTesting
{
    using namespace Torvane3D;
    using namespace ScriptVMTesting;

    class SqFixture : public ScriptVMTesting::CVMFixture<CSqScripting>
    {
    protected:
        SqFixture() : CVMFixture("Squirrel", "test.nut") {}

        // The function the script recorded last.
        Strong<CFunction> RecordedFunction()
        {
            return m_Recorder.m_pLast ? m_Recorder.m_pLast->ToFunction() : nullptr;
        }
    };
}
