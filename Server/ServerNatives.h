// The server's own natives: the global chat natives and the `server` namespace's rules,
// bans, name, game mode, shut-down and console variables.
#pragma once

class CBaseServer;

void RegisterServerNatives(CBaseServer* pServer);
