// The integer constants the server itself gives every script environment.
#pragma once

namespace Torvane3D
{
    class CDefineHandlers;
}

// Key states and the SDL scancode, key code and key modifier names (with the engine API).
void RegisterKeyDefines(Torvane3D::CDefineHandlers& defines);
// Ids, chat types, log types, colours, then the version, game and element-type constants.
void RegisterServerDefines(Torvane3D::CDefineHandlers& defines);
