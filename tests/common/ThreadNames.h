// Threads of the test process by name (from /proc/self/task/*/comm).
#pragma once

#include <string>

namespace TestSupport
{
    // How many threads of this process carry the name; -1 when it cannot be read.
    int CountThreadsNamed(const std::string& name);
}
