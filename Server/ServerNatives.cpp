/*
 * Makes the server scriptable: RegisterServerNatives adds global chat functions and a server
 * namespace of functions and properties, and RegisterGameServerValues adds game-server properties
 * under that namespace name. Each callback gets its server back through the user pointer given at
 * registration, checks its arguments through the native state, returns false when a check fails
 * and pushes any result into m_RVal. The name and game mode setters write the server's fixed
 * buffers first, then hand the stored text to the listing announcer, when there is one, and to the
 * clients. Configuration values are getter-only properties, each from one template instance, and
 * stream distances also get a checked setter.
 */
#include "ServerNatives.h"

#include "BaseServer.h"
#include "GTAServer.h"
#include "ServerListing.h"

#include <Engine/Context.h>
#include <Multiplayer/PacketIds.h>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace Torvane3D;

namespace
{
    CBaseServer* Server(void* pUser)
    {
        // The user pointer is the CBaseServer given to RegisterFunction or AddProperty; the
        // CGTAServer properties are cast to that class by the templates instead.
        return static_cast<CBaseServer*>(pUser);
    }

    bool HasArgument(CNativeState* pState, int iIndex)
    {
        CArgument* pArgument = pState->GetArgument(iIndex);
        // A missing argument and an explicit null both count as left out.
        return pArgument && !pArgument->IsNull();
    }

    // An optional colour argument; COLOUR_LIME when it is left out.
    bool ReadColour(CNativeState* pState, int iIndex, uint32_t& uiColour)
    {
        uiColour = COLOUR_LIME;
        // A present argument must pass the number check; an explicit null also yields lime.
        return !HasArgument(pState, iIndex) || pState->CheckNumber(iIndex, uiColour);
    }

    // A client argument: any other value fails like a class check.
    CNetMachine* CheckClient(CNativeState* pState, int iIndex)
    {
        CArgument* pArgument = pState->GetArgument(iIndex);
        // dynamic_cast turns an object of any other class into null, so it fails with the same
        // message; the index is reported 1-based, so index 1 shows as argument 2.
        auto* pClient = dynamic_cast<CNetMachine*>(pArgument && pArgument->IsObject() ? pArgument->ToObject() : nullptr);
        if (!pClient)
            pState->Error("Expected Client for argument %d", iIndex + 1);
        return pClient;
    }

    bool FunctionMessage(CNativeState* pState, int, void* pUser)
    {
        size_t length;
        const char* szText = pState->CheckString(0, &length);
        uint32_t uiColour;
        // The text is checked before the colour, so a bad text is the error that is reported.
        if (!szText || !ReadColour(pState, 1, uiColour))
            return false;
        Server(pUser)->SendChat(nullptr, szText, length, uiColour);
        return true;
    }

    // bExcept chooses at compile time between SendChatExcept and SendChat; the two instances are
    // registered as messageAllExcept and messageClient.
    template <bool bExcept>
    bool FunctionMessageClient(CNativeState* pState, int, void* pUser)
    {
        size_t length;
        const char* szText = pState->CheckString(0, &length);
        if (!szText)
            return false;
        CNetMachine* pClient = CheckClient(pState, 1);
        uint32_t uiColour;
        if (!pClient || !ReadColour(pState, 2, uiColour))
            return false;
        if (bExcept)
            Server(pUser)->SendChatExcept(pClient, szText, length, uiColour);
        else
            Server(pUser)->SendChat(pClient, szText, length, uiColour);
        return true;
    }

    // Fixed texts hold at most 63 bytes.
    template <size_t N>
    bool StoreFixedText(CNativeState* pState, char (&szField)[N])
    {
        size_t length;
        const char* szText = pState->CheckString(0, &length);
        if (!szText)
            return false;
        // The text is cut to leave room for the terminator: with N of 64, a 100-byte text keeps 63
        // bytes and szField[63] becomes NUL.
        length = std::min(length, N - 1);
        memcpy(szField, szText, length);
        szField[length] = '\0';
        return true;
    }

    bool FunctionGetServerName(CNativeState* pState, int, void* pUser)
    {
        // Reads the fixed buffer, which StoreFixedText always leaves terminated.
        pState->m_RVal.AddString(Server(pUser)->m_szServerName);
        return true;
    }

    bool FunctionSetServerName(CNativeState* pState, int, void* pUser)
    {
        if (!StoreFixedText(pState, Server(pUser)->m_szServerName))
            return false;
        // The listing and the clients get the stored, possibly shortened text, not the script's
        // argument.
        const char* szName = Server(pUser)->m_szServerName;
        // The announcer may be absent; the clients are told in either case.
        if (CMasterlistAnnouncer* pListing = Server(pUser)->GetMasterlist())
            pListing->SetName(szName, strlen(szName));
        Server(pUser)->SendServerName(nullptr);
        return true;
    }

    bool FunctionGetGameMode(CNativeState* pState, int, void* pUser)
    {
        pState->m_RVal.AddString(Server(pUser)->m_szGameMode);
        return true;
    }

    bool FunctionSetGameMode(CNativeState* pState, int, void* pUser)
    {
        if (!StoreFixedText(pState, Server(pUser)->m_szGameMode))
            return false;
        const char* szGameMode = Server(pUser)->m_szGameMode;
        if (CMasterlistAnnouncer* pListing = Server(pUser)->GetMasterlist())
            pListing->SetGameMode(szGameMode, strlen(szGameMode));
        Server(pUser)->SendGameMode(nullptr);
        return true;
    }

    bool FunctionSetRule(CNativeState* pState, int, void* pUser)
    {
        const char* szName = pState->CheckString(0);
        // The value is checked only when the name passed, so a call fails on at most one check.
        const char* szValue = szName ? pState->CheckString(1) : nullptr;
        if (!szValue)
            return false;
        Server(pUser)->SetRule(szName, szValue);
        return true;
    }

    bool FunctionGetRule(CNativeState* pState, int, void* pUser)
    {
        const char* szName = pState->CheckString(0);
        if (!szName)
            return false;
        // An unknown rule gives null rather than an empty string.
        if (const std::string* pValue = Server(pUser)->GetRule(szName))
            pState->m_RVal.AddString(pValue->c_str(), pValue->size());
        else
            pState->m_RVal.AddNull();
        return true;
    }

    bool FunctionBanIP(CNativeState* pState, int, void* pUser)
    {
        size_t length;
        const char* szAddress = pState->CheckString(0, &length);
        if (!szAddress)
            return false;
        // Without a duration the ban is permanent, as the optional argument promises.
        uint32_t uiDuration = 0;
        // A present duration must pass the number check, or the whole call fails and nothing is
        // banned.
        if (HasArgument(pState, 1) && !pState->CheckNumber(1, uiDuration))
            return false;
        // The address is built from the reported length, not up to the first NUL, the same way
        // unbanIP and isIPBanned build theirs.
        Server(pUser)->GetBanList().Ban(std::string(szAddress, length), uiDuration);
        return true;
    }

    bool FunctionUnbanIP(CNativeState* pState, int, void* pUser)
    {
        size_t length;
        const char* szAddress = pState->CheckString(0, &length);
        if (!szAddress)
            return false;
        // The script gets Unban's result as a boolean.
        pState->m_RVal.AddBoolean(Server(pUser)->GetBanList().Unban(std::string(szAddress, length)));
        return true;
    }

    bool FunctionUnbanAllIPs(CNativeState*, int, void* pUser)
    {
        Server(pUser)->GetBanList().UnbanAll();
        return true;
    }

    bool FunctionIsIPBanned(CNativeState* pState, int, void* pUser)
    {
        size_t length;
        const char* szAddress = pState->CheckString(0, &length);
        if (!szAddress)
            return false;
        pState->m_RVal.AddBoolean(Server(pUser)->GetBanList().IsBanned(std::string(szAddress, length)));
        return true;
    }

    bool FunctionShutdown(CNativeState*, int, void* pUser)
    {
        LogMessage(LOG_INFO, "Script requested server shutdown!");
        Server(pUser)->SetQuit();
        Server(pUser)->RaiseQuitSignal();
        return true;
    }

    bool FunctionGetCVar(CNativeState* pState, int, void* pUser)
    {
        const char* szName = pState->CheckString(0);
        if (!szName)
            return false;
        // An unknown variable gives null rather than an empty string.
        if (const CVar* pVar = Server(pUser)->m_CVars.Find(szName))
            pState->m_RVal.AddString(pVar->m_strValue.c_str(), pVar->m_strValue.size());
        else
            pState->m_RVal.AddNull();
        return true;
    }

    bool FunctionSetCVar(CNativeState* pState, int, void* pUser)
    {
        const char* szName = pState->CheckString(0);
        const char* szValue = szName ? pState->CheckString(1) : nullptr;
        if (!szValue)
            return false;
        CVarSystem& cvars = Server(pUser)->m_CVars;
        // A read-only variable is refused before anything is written, and Error's result becomes
        // the call's return value.
        if (const CVar* pVar = cvars.Find(szName); pVar && pVar->m_bReadOnly)
            return pState->Error("CVar %s is read-only", szName);
        // A variable created or changed by a script is marked writable; SendCVars is then called
        // with a null target.
        cvars.Set(szName, szValue)->m_bReadOnly = false;
        Server(pUser)->SendCVars(nullptr);
        return true;
    }

    bool FunctionSetPassword(CNativeState* pState, int, void* pUser)
    {
        size_t length;
        const char* szPassword = pState->CheckString(0, &length);
        if (!szPassword)
            return false;
        // Without a random salt the old password stays: a guessable salt is no protection.
        std::string strError;
        // On failure the old password stays and the script gets an error carrying Set's message;
        // on success it gets true.
        if (!Server(pUser)->m_Password.Set(std::string_view(szPassword, length), &strError))
            return pState->Error("Unable to set the password: %s", strError.c_str());
        pState->m_RVal.AddBoolean(true);
        return true;
    }

    // A read-only configuration value: Read pushes it from the server of type T.
    template <class T, auto Read>
    bool FunctionGetValue(CNativeState* pState, int, void* pUser)
    {
        // Read is a captureless lambda given as a template argument, so each value gets its own
        // function matching the callback signature, with no state beyond the user pointer cast to
        // T.
        Read(pState, static_cast<T*>(pUser));
        return true;
    }

    // The defaults that new elements copy; existing elements keep their own.
    bool CheckDistance(CNativeState* pState, float& fDistance)
    {
        if (!pState->CheckNumber(0, fDistance))
            return false;
        // NaN is checked explicitly because it fails every comparison, so fDistance < 0.0f alone
        // would let it through; infinity passes both tests.
        if (std::isnan(fDistance) || fDistance < 0.0f)
            return pState->Error("A stream distance must be a number of at least 0");
        return true;
    }

    // Member is a pointer to a float field, so one template serves every distance of either server
    // class.
    template <class T, float T::*Member>
    bool FunctionGetDistance(CNativeState* pState, int, void* pUser)
    {
        pState->m_RVal.AddNumber(static_cast<T*>(pUser)->*Member);
        return true;
    }

    template <class T, float T::*Member>
    bool FunctionSetDistance(CNativeState* pState, int, void* pUser)
    {
        float fDistance;
        if (!CheckDistance(pState, fDistance))
            return false;
        // The field is written only after the check has passed, so a rejected value leaves the old
        // distance in place.
        static_cast<T*>(pUser)->*Member = fDistance;
        return true;
    }

    template <class T, float T::*Member>
    void AddDistance(ReflectedNamespace* pNamespace, T* pServer, const char* szName)
    {
        // Giving a setter makes the property writable, unlike the getter-only values registered
        // through FunctionGetValue.
        pNamespace->AddProperty(pServer, szName, ARGUMENT_FLOAT, FunctionGetDistance<T, Member>,
            FunctionSetDistance<T, Member>);
    }

    std::string FormatVersion(const uint32_t (&version)[4])
    {
        // 48 bytes hold three 10-digit numbers, two dots and the NUL, 33 in all; the fourth part
        // is never shown.
        char szVersion[48];
        snprintf(szVersion, sizeof(szVersion), "%u.%u.%u", version[0], version[1], version[2]);
        return szVersion;
    }
}

static void RegisterServerValues(ReflectedNamespace* pNamespace, CBaseServer* pServer)
{
    using S = CBaseServer*;
    // Every value goes into the same namespace against the same server, with a getter only.
    auto Add = [&](const char* szName, unsigned uiType, NativeCallback pfnGetter) {
        pNamespace->AddProperty(pServer, szName, uiType, pfnGetter);
    };
    Add("game", ARGUMENT_INTEGER, FunctionGetValue<CBaseServer, [](CNativeState* p, S s) { p->m_RVal.AddNumber(s->m_iGame); }>);
    Add("port", ARGUMENT_INTEGER,
        FunctionGetValue<CBaseServer, [](CNativeState* p, S s) { p->m_RVal.AddNumber(int32_t(s->m_usPort)); }>);
    Add("maxClients", ARGUMENT_INTEGER,
        FunctionGetValue<CBaseServer, [](CNativeState* p, S s) { p->m_RVal.AddNumber(int64_t(s->m_iMaxPlayers)); }>);
    Add("rcon", ARGUMENT_BOOLEAN, FunctionGetValue<CBaseServer, [](CNativeState* p, S s) { p->m_RVal.AddBoolean(s->m_bRCon); }>);
    Add("listed", ARGUMENT_BOOLEAN,
        FunctionGetValue<CBaseServer, [](CNativeState* p, S s) { p->m_RVal.AddBoolean(s->m_bServerBrowser); }>);
    Add("httpServer", ARGUMENT_BOOLEAN,
        FunctionGetValue<CBaseServer, [](CNativeState* p, S s) { p->m_RVal.AddBoolean(s->m_bHTTPServer); }>);
    Add("duplicateNames", ARGUMENT_BOOLEAN,
        FunctionGetValue<CBaseServer, [](CNativeState* p, S s) { p->m_RVal.AddBoolean(s->m_bDuplicateNames); }>);
    Add("rconPort", ARGUMENT_INTEGER,
        FunctionGetValue<CBaseServer, [](CNativeState* p, S s) { p->m_RVal.AddNumber(int32_t(s->m_usRConPort)); }>);
    Add("httpPort", ARGUMENT_INTEGER,
        FunctionGetValue<CBaseServer, [](CNativeState* p, S s) { p->m_RVal.AddNumber(int32_t(s->m_usHTTPPort)); }>);
    Add("syncInterval", ARGUMENT_INTEGER,
        FunctionGetValue<CBaseServer, [](CNativeState* p, S s) { p->m_RVal.AddNumber(int32_t(s->m_usSyncInterval)); }>);
    Add("syncMethod", ARGUMENT_INTEGER,
        FunctionGetValue<CBaseServer, [](CNativeState* p, S s) { p->m_RVal.AddNumber(int32_t(s->m_SyncMethod)); }>);
    Add("httpURL", ARGUMENT_STRING, FunctionGetValue<CBaseServer, [](CNativeState* p, S s) {
        p->m_RVal.AddString(s->m_strHTTPURL.c_str(), s->m_strHTTPURL.size());
    }>);
    Add("minClientVersion", ARGUMENT_STRING, FunctionGetValue<CBaseServer, [](CNativeState* p, S s) {
        // Formatted from the first three parts, so {1, 2, 3, 4} gives "1.2.3".
        std::string strVersion = FormatVersion(s->m_uiMinClientVersion);
        p->m_RVal.AddString(strVersion.c_str(), strVersion.size());
    }>);
    Add("logPath", ARGUMENT_STRING, FunctionGetValue<CBaseServer, [](CNativeState* p, S s) {
        p->m_RVal.AddString(s->m_strLogPath.c_str(), s->m_strLogPath.size());
    }>);
    Add("bindIP", ARGUMENT_STRING,
        FunctionGetValue<CBaseServer, [](CNativeState* p, S s) { p->m_RVal.AddString(s->m_szBindIP); }>);
    // The two stream distances are the only writable values in this set.
    AddDistance<CBaseServer, &CBaseServer::m_fStreamInDistance>(pNamespace, pServer, "streamInDistance");
    AddDistance<CBaseServer, &CBaseServer::m_fStreamOutDistance>(pNamespace, pServer, "streamOutDistance");
}

void RegisterServerNatives(CBaseServer* pServer)
{
    ReflectedNamespace* pGlobal = pServer->GetScripting()->GetGlobal();
    // In each argument string the part after | matches what the callbacks treat as optional, such
    // as the colour that ReadColour defaults to lime.
    pGlobal->RegisterFunction("message", "s|i", FunctionMessage, pServer);
    pGlobal->RegisterFunction("messageClient", "sx|i", FunctionMessageClient<false>, pServer);
    pGlobal->RegisterFunction("messageAllExcept", "sx|i", FunctionMessageClient<true>, pServer);

    ReflectedNamespace* pNamespace = pGlobal->AddNamespace("server");
    pNamespace->AddProperty(pServer, "name", ARGUMENT_STRING, FunctionGetServerName, FunctionSetServerName);
    pNamespace->AddProperty(pServer, "gameMode", ARGUMENT_STRING, FunctionGetGameMode, FunctionSetGameMode);
    pNamespace->RegisterFunction("setRule", "ss", FunctionSetRule, pServer);
    pNamespace->RegisterFunction("getRule", "s", FunctionGetRule, pServer);
    pNamespace->RegisterFunction("banIP", "s|i", FunctionBanIP, pServer);
    pNamespace->RegisterFunction("unbanIP", "s", FunctionUnbanIP, pServer);
    pNamespace->RegisterFunction("unbanAllIPs", "", FunctionUnbanAllIPs, pServer);
    pNamespace->RegisterFunction("isIPBanned", "s", FunctionIsIPBanned, pServer);
    pNamespace->RegisterFunction("shutdown", "", FunctionShutdown, pServer);
    pNamespace->RegisterFunction("getCVar", "s", FunctionGetCVar, pServer);
    pNamespace->RegisterFunction("setCVar", "s*", FunctionSetCVar, pServer);
    pNamespace->RegisterFunction("setPassword", "s", FunctionSetPassword, pServer);
    // The configuration values are added to the same namespace as the functions above.
    RegisterServerValues(pNamespace, pServer);
}

void RegisterGameServerValues(CGTAServer* pServer)
{
    using S = CGTAServer*;
    // Asks for the namespace named server, the name RegisterServerNatives also uses.
    ReflectedNamespace* pNamespace = pServer->GetScripting()->GetGlobal()->AddNamespace("server");
    // syncLocalEntities is getter-only, while the two pickup distances get the same checked setter
    // as the base distances.
    pNamespace->AddProperty(pServer, "syncLocalEntities", ARGUMENT_BOOLEAN,
        FunctionGetValue<CGTAServer, [](CNativeState* p, S s) { p->m_RVal.AddBoolean(s->m_bSyncLocalEntities); }>);
    AddDistance<CGTAServer, &CGTAServer::m_fPickupStreamInDistance>(pNamespace, pServer, "pickupStreamInDistance");
    AddDistance<CGTAServer, &CGTAServer::m_fPickupStreamOutDistance>(pNamespace, pServer, "pickupStreamOutDistance");
}
