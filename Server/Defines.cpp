/*
 * Registers the integer constants that scripts see with a CDefineHandlers. RegisterKeyDefines
 * copies names from the SDL scancode, key code and modifier tables, keeping only those with the
 * expected prefix. RegisterServerDefines walks a fixed name/value table in order. Every value is
 * narrowed to 32 bits on the way in, so large unsigned colour values arrive as negative numbers.
 */
#include "Defines.h"

#include "BaseServer.h"

#include <Engine/Context.h>
#include <Engine/DefineHandlers.h>
#include <Engine/SDLKeyTables.h>
#include <Multiplayer/NetObject.h>
#include <Multiplayer/PacketIds.h>

#include <cstring>

using namespace Torvane3D;

namespace
{
    // The value is held as int64_t so that unsigned constants such as 0xFFFFFFFF and negative ones
    // such as -1 both fit in the initializer without narrowing.
    struct tDefine
    {
        const char* m_szName;
        int64_t m_llValue;
    };

    void DefineAll(CDefineHandlers& defines, const tDefine* pDefines, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            defines.Define(pDefines[i].m_szName, static_cast<int32_t>(static_cast<uint32_t>(pDefines[i].m_llValue)));
    }

    // N comes from the array's own type, so the count always matches the table.
    template <size_t N>
    void DefineAll(CDefineHandlers& defines, const tDefine (&rgDefines)[N])
    {
        DefineAll(defines, rgDefines, N);
    }

    // Only entries whose names start with szPrefix are defined, so an entry with any other name is
    // skipped.
    void DefineKeyTable(CDefineHandlers& defines, const SDLKeyConstant* pTable, size_t count, const char* szPrefix)
    {
        // The scancode table ends with SDL_NUM_SCANCODES, a count rather than a key.
        size_t prefix = strlen(szPrefix);
        for (size_t i = 0; i < count; ++i) {
            // prefix excludes the terminating null, so strncmp checks only the start of each name.
            // SDL_NUM_SCANCODES fails that check against "SDL_SCANCODE_".
            if (strncmp(pTable[i].m_szName, szPrefix, prefix) == 0)
                defines.Define(pTable[i].m_szName, pTable[i].m_iValue);
        }
    }
}

void RegisterKeyDefines(CDefineHandlers& defines)
{
    // KEYSTATE_UP, _DOWN and _BOTH come with the key binds.
    DefineKeyTable(defines, g_SDLScancodes, g_uiSDLScancodeCount, "SDL_SCANCODE_");
    // Key codes need the SDLK_ prefix to be defined.
    DefineKeyTable(defines, g_SDLKeycodes, g_uiSDLKeycodeCount, "SDLK_");
    // Modifiers need the KMOD_ prefix to be defined.
    DefineKeyTable(defines, g_SDLKeyModifiers, g_uiSDLKeyModifierCount, "KMOD_");
}

void RegisterServerDefines(CDefineHandlers& defines)
{
    // Colours are 32-bit ARGB; those with the top bit set read as negative numbers.
    static const tDefine s_rgDefines[] = {
        {"INVALID_NETWORK_ID", INVALID_NETWORK_ID},
        {"INVALID_CLIENT_ID", -1},
        {"CHAT_TYPE_NONE", CHAT_TYPE_NONE},
        {"CHAT_TYPE_CHAT", CHAT_TYPE_CHAT},
        {"CHAT_TYPE_INFO", CHAT_TYPE_INFO},
        {"CHAT_TYPE_DEBUG", CHAT_TYPE_DEBUG},
        {"LOGTYPE_NONE", LOG_NONE},
        {"LOGTYPE_VERBOSE", LOG_VERBOSE},
        {"LOGTYPE_DEBUG", LOG_DEBUG},
        {"LOGTYPE_INFO", LOG_INFO},
        {"LOGTYPE_WARN", LOG_WARN},
        {"LOGTYPE_ERROR", LOG_ERROR},
        {"LOGTYPE_CRITICAL", LOG_CRITICAL},
        {"COLOUR_TRANSPARENT", 0x00000000},
        {"COLOUR_WHITE", 0xFFFFFFFF},
        {"COLOUR_BLACK", 0xFF000000},
        {"COLOUR_RED", 0xFFFF0000},
        {"COLOUR_LIME", COLOUR_LIME},
        {"COLOUR_BLUE", 0xFF0000FF},
        {"COLOUR_YELLOW", 0xFFFFFF00},
        {"COLOUR_AQUA", 0xFF00FFFF},
        {"COLOUR_FUCHSIA", 0xFFFF00FF},
        {"COLOUR_SKYBLUE", 0xFF66CCFF},
        {"COLOUR_SILVER", 0xFFC3C3C3},
        {"COLOUR_GREEN", 0xFF007F00},
        {"COLOUR_ORANGE", 0xFFFF7F00},
        {"SERVER_VERSION_MAJOR", SERVER_VERSION_MAJOR},
        {"SERVER_VERSION_MINOR", SERVER_VERSION_MINOR},
        {"SERVER_VERSION_PATCH", SERVER_VERSION_PATCH},
        // Episodes from Liberty City run as GTA IV: no game has the number 4.
        {"GAME_UNKNOWN", 0},
        {"GAME_GTA_III", 1},
        {"GAME_GTA_VC", 2},
        {"GAME_GTA_SA", 3},
        {"GAME_GTA_IV", 5},
        {"GAME_GTA_IV_EFLC", 5},
        {"GAME_BULLY", 7},
        {"GAME_MAFIA_ONE", 10},
        {"GAME_MAFIA_TWO", 11},
        {"GAME_MAFIA_THREE", 12},
        {"GAME_MAFIA_ONE_DE", 13},
        {"ELEMENT_ELEMENT", ELEMENT_ELEMENT},
        {"ELEMENT_TRANSFORMABLE", ELEMENT_TRANSFORMABLE},
        {"ELEMENT_ENTITY", ELEMENT_ENTITY},
        {"ELEMENT_PHYSICAL", ELEMENT_PHYSICAL},
        {"ELEMENT_PED", ELEMENT_PED},
        {"ELEMENT_PLAYER", ELEMENT_PLAYER},
        {"ELEMENT_VEHICLE", ELEMENT_VEHICLE},
        {"ELEMENT_BLIP", ELEMENT_BLIP},
        {"ELEMENT_OBJECT", ELEMENT_OBJECT},
        {"ELEMENT_BUILDING", ELEMENT_BUILDING},
        {"ELEMENT_TRAIN", ELEMENT_TRAIN},
        {"ELEMENT_PICKUP", ELEMENT_PICKUP},
        {"ELEMENT_DUMMY", ELEMENT_DUMMY},
    };
    // Constants are defined in table order, so GAME_GTA_IV and GAME_GTA_IV_EFLC both end up with
    // the value 5.
    DefineAll(defines, s_rgDefines);
}
