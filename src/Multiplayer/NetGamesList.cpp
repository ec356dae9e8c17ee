/*
 * Keeps a fixed-size table of game names and ids: Register appends until MAX_GAMES entries are
 * held, and Find returns the id of the first name that matches, ignoring case, or -1. Duplicate
 * names are accepted.
 */
#include <Multiplayer/NetGamesList.h>

#include <cstring>
#include <strings.h>

namespace Torvane3D
{
    bool CNetGamesList::Register(int32_t iGame, const char* szName)
    {
        if (m_Count == MAX_GAMES || !szName)
            return false;
        tGame& game = m_rgGames[m_Count++];
        game.m_iGame = iGame;
        // Names longer than MAX_NAME_LENGTH are cut, with the terminator written at index
        // MAX_NAME_LENGTH at most.
        size_t length = strnlen(szName, MAX_NAME_LENGTH);
        memcpy(game.m_szName, szName, length);
        game.m_szName[length] = '\0';
        return true;
    }

    int32_t CNetGamesList::Find(const char* szName) const
    {
        for (size_t i = 0; szName && i < m_Count; ++i) {
            if (strcasecmp(m_rgGames[i].m_szName, szName) == 0)
                return m_rgGames[i].m_iGame;
        }
        return -1;
    }
}
