// The server's own natives: the global chat natives and the `server` namespace's rules,
// bans, name, game mode, shut-down, console variables, the join password and the
// configuration values (the game server adds its own with RegisterGameServerValues).
#pragma once

class CBaseServer;
class CGTAServer;
void RegisterServerNatives(CBaseServer* pServer);
void RegisterGameServerValues(CGTAServer* pServer);
