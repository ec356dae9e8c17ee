// The games a server can run: a game number and its name ("gta:iii" 1, ...). The configured
// `game` is looked up here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Torvane3D
{
    class CNetGamesList
    {
    public:
        static constexpr size_t MAX_GAMES = 32;
        static constexpr size_t MAX_NAME_LENGTH = 31;

        // Appends a game; the name is cut to 31 bytes. False once the list is full.
        bool Register(int32_t iGame, const char* szName);
        // The number of the game of that name (ASCII letter case ignored), or -1.
        int32_t Find(const char* szName) const;
        size_t GetCount() const { return m_Count; }
        int32_t GetGame(size_t index) const { return m_rgGames[index].m_iGame; }
        const char* GetName(size_t index) const { return m_rgGames[index].m_szName; }

    private:
        struct tGame
        {
            int32_t m_iGame = -1;
            char m_szName[MAX_NAME_LENGTH + 1] = {};
        };
        tGame m_rgGames[MAX_GAMES];
        size_t m_Count = 0;
    };
}
