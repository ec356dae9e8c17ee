// What the server registers for scripts: its defines and its event types.
#include "GTAServer.h"

#include <Scripting/EventHandlers.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace Torvane3D;

namespace
{
    // Collects the defines by name; emplace reports false for a name seen before, so each
    // duplicate name fails the test with that name printed, and the first value is kept.
    std::map<std::string, int64_t> DefinesOf(const CDefineHandlers& defines)
    {
        std::map<std::string, int64_t> all;
        for (const IntDefine& define : defines)
            EXPECT_TRUE(all.emplace(define.m_strName, define.GetValue()).second) << define.m_strName;
        return all;
    }

    // Compares only the first strlen(szPrefix) bytes of each name, which is a starts-with test;
    // the comparison's bool adds 0 or 1.
    size_t CountPrefix(const CDefineHandlers& defines, const char* szPrefix)
    {
        size_t count = 0;
        for (const IntDefine& define : defines)
            count += strncmp(define.m_strName.c_str(), szPrefix, strlen(szPrefix)) == 0;
        return count;
    }
}

TEST(ScriptCatalogue, DefinesHaveTheirValuesAndEveryGroupIsComplete)
{
    CGTAServer server;
    auto all = DefinesOf(server.m_DefineHandlers);
    // Values written in hex are cast to int32_t, so those with the top bit set compare as negative
    // numbers: 0xFF00FF00 is 4278255360, minus 2^32 gives -16711936, just as COLOUR_WHITE is -1.
    const std::pair<const char*, int64_t> known[] = {{"GAME_GTA_IV_EFLC", 5}, {"GAME_GTA_IV", 5},
        {"GAME_UNKNOWN", 0}, {"GAME_GTA_III", 1}, {"GAME_GTA_VC", 2}, {"GAME_GTA_SA", 3}, {"GAME_BULLY", 7},
        {"GAME_MAFIA_ONE", 10}, {"GAME_MAFIA_ONE_DE", 13}, {"ELEMENT_TRAIN", 2190}, {"ELEMENT_ELEMENT", 0},
        {"ELEMENT_PED", 30}, {"ELEMENT_VEHICLE", 142}, {"ELEMENT_DUMMY", 16386}, {"KMOD_CTRL", 192},
        {"KMOD_NONE", 0}, {"SDL_SCANCODE_A", 4}, {"SDL_SCANCODE_UNKNOWN", 0}, {"SDLK_a", 97},
        {"KEYSTATE_UP", 0}, {"KEYSTATE_DOWN", 1}, {"KEYSTATE_BOTH", 2}, {"INVALID_NETWORK_ID", -1},
        {"INVALID_CLIENT_ID", -1}, {"CHAT_TYPE_DEBUG", 3}, {"SERVER_VERSION_MAJOR", 1},
        {"SERVER_VERSION_MINOR", 7}, {"SERVER_VERSION_PATCH", 1}, {"LOGTYPE_NONE", 0}, {"LOGTYPE_CRITICAL", 6},
        {"COLOUR_TRANSPARENT", 0}, {"COLOUR_WHITE", -1}, {"COLOUR_LIME", int32_t(0xFF00FF00)},
        {"COLOUR_SKYBLUE", int32_t(0xFF66CCFF)}, {"COLOUR_ORANGE", int32_t(0xFFFF7F00)}};
    for (const auto& [szName, llValue] : known) {
        // ASSERT stops the test on a missing name, so the operator[] on the next line never
        // inserts an entry.
        ASSERT_TRUE(all.count(szName)) << szName;
        EXPECT_EQ(all[szName], llValue) << szName;
    }
    // No game has the number 4, and markers have no define.
    for (const auto& [name, value] : all)
        EXPECT_FALSE(name.rfind("GAME_", 0) == 0 && value == 4) << name;
    EXPECT_FALSE(all.count("ELEMENT_MARKER"));
    EXPECT_FALSE(all.count("SDL_NUM_SCANCODES"));

    const CDefineHandlers& defines = server.m_DefineHandlers;
    // Each group's exact size is pinned, so adding or removing one define in a group fails here.
    EXPECT_EQ(CountPrefix(defines, "SDL_SCANCODE_"), 243u);
    EXPECT_EQ(CountPrefix(defines, "SDLK_"), 236u);
    EXPECT_EQ(CountPrefix(defines, "KMOD_"), 17u);
    EXPECT_EQ(CountPrefix(defines, "ELEMENT_"), 13u);
    EXPECT_EQ(CountPrefix(defines, "COLOUR_"), 13u);
    EXPECT_EQ(CountPrefix(defines, "LOGTYPE_"), 7u);
    EXPECT_EQ(CountPrefix(defines, "GAME_"), 11u);
    // The key defines come with the engine API, before the server's own.
    EXPECT_EQ(defines.Get(0).m_strName, "KEYSTATE_UP");
    // The last entry by position marks the end of the server's own list.
    EXPECT_EQ(defines.Get(defines.GetCount() - 1).m_strName, "ELEMENT_DUMMY");
}

TEST(ScriptCatalogue, TheEventsOfStartUpWithArgumentsCancellationAndDescriptions)
{
    struct tEvent
    {
        const char* m_szName;
        int32_t m_iArguments;
        bool m_bCancellable;
        const char* m_szDescription;
    };
    // Holds all 24 expected types; descriptions must match exactly, trailing full stops included.
    static const tEvent s_rgEvents[] = {
        {"OnResourceStart", 1, true, "Called when a resource starts"},
        {"OnResourceStop", 2, true, "Called when a resource stops"},
        {"OnPlayerConnect", 1, true, "Called when a player is attempting to connect"},
        {"OnPlayerJoin", 1, false, "Called when a player has connected and is joining"},
        {"OnPlayerJoined", 1, false, "Called when the player has joined the game"},
        {"OnPlayerQuit", 2, false, "Called when a player disconnects"},
        {"OnPlayerChat", 2, true, "Called when a player chats"},
        {"OnPlayerCommand", 3, true, "Called when a player types a command"},
        {"OnProcess", 1, false, "Called every process"},
        {"OnServerStart", 0, false, "Called when the server finished the start sequence"},
        {"OnElementStreamIn", 2, true, "Called when an element is about to stream in"},
        {"OnElementStreamOut", 2, true, "Called when an element is about to stream out"},
        {"OnElementDestroy", 1, true, "Called when an element is about to be destroyed"},
        {"OnPedCrouch", 1, false, "Called when a ped starts crouching"},
        {"OnPedEnterVehicle", 3, true, "Called when a ped is entering a vehicle."},
        {"OnPedExitVehicle", 2, true, "Called when a ped is exiting a vehicle."},
        {"OnPedFall", 4, false, "Called when a ped starts falling to floor"},
        {"OnPedJump", 1, false, "Called when a ped starts jumping"},
        {"OnPedSpawn", 1, false, "Called when a ped is spawned."},
        {"OnPedUncrouch", 1, false, "Called when a ped starts uncrouching"},
        {"OnPedWasted", 5, false, "Called when a ped is wasted."},
        {"OnPickupCollected", 2, false, "Called when a pickup is collected"},
        {"OnRequestSession", 2, true, "Called when a session is requested"},
        {"OnAddIVNetworkEvent", 5, false, "Called when IV adds a network event"},
    };
    CGTAServer server;
    CEventHandlers* pEvents = server.GetEventHandlers();
    // The count equals the table's size and each name is found below, so no type outside the table
    // is registered.
    EXPECT_EQ(pEvents->GetEventTypeCount(), 24u);
    for (const tEvent& event : s_rgEvents) {
        CEventType* pType = pEvents->GetEventType(event.m_szName);
        ASSERT_NE(pType, nullptr) << event.m_szName;
        EXPECT_EQ(pType->GetName(), event.m_szName);
        EXPECT_EQ(pType->GetRequiredArgumentCount(), event.m_iArguments) << event.m_szName;
        EXPECT_EQ(pType->IsCancellable(), event.m_bCancellable) << event.m_szName;
        EXPECT_EQ(pType->GetDescription(), event.m_szDescription) << event.m_szName;
        // Handlers can be bound to the resource or the client of these four.
        bool bBindable = strcmp(event.m_szName, "OnResourceStart") == 0 || strcmp(event.m_szName, "OnResourceStop") == 0 ||
            strcmp(event.m_szName, "OnRequestSession") == 0 || strcmp(event.m_szName, "OnAddIVNetworkEvent") == 0;
        // The source argument is index 0 for the four bindable events and -1 for all the others.
        EXPECT_EQ(pType->GetSourceArgumentIndex(), bBindable ? 0 : -1) << event.m_szName;
    }
}

TEST(ScriptCatalogue, TheGamesListNamesTheFiveGames)
{
    CGTAServer server;
    // Names are matched ignoring case, so "GTA:VC" finds game 2, and an unknown name gives -1;
    // "gta:iv:eflc" is not in the list even though a define for it exists.
    const std::pair<const char*, int32_t> games[] = {{"gta:iii", 1}, {"gta:vc", 2}, {"gta:sa", 3}, {"gta:iv", 5},
        {"bully", 7}, {"GTA:VC", 2}, {"gta:iv:eflc", -1}, {"mafia", -1}};
    for (const auto& [szName, iGame] : games)
        EXPECT_EQ(server.m_GamesList.Find(szName), iGame) << szName;
    EXPECT_EQ(server.m_GamesList.GetCount(), 5u);
}
