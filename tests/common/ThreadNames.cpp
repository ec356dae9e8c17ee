/*
 * Counts the threads of this process whose name, the first line of /proc/self/task/<tid>/comm,
 * equals name exactly, skipping the "." and ".." entries; it returns -1 when that folder cannot be
 * opened.
 */
#include "ThreadNames.h"

#include <dirent.h>
#include <fstream>

namespace TestSupport
{
    int CountThreadsNamed(const std::string& name)
    {
        int iCount = 0;
        DIR* pDir = opendir("/proc/self/task");
        if (!pDir)
            return -1;
        while (dirent* pEntry = readdir(pDir)) {
            if (pEntry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + pEntry->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name)
                ++iCount;
        }
        closedir(pDir);
        return iCount;
    }
}
