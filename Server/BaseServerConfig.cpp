// CBaseServer::ParseConfig: the game-independent keys of server.xml, in their fixed order.
#include "BaseServer.h"
#include "CommandLine.h"
#include "ServerConfiguration.h"
#include "ServerResourceMgr.h"
#include "Startup.h"

#include <Engine/Context.h>
#include <Engine/Password.h>
#include <Module/ModuleLoader.h>
#include <Scripting/ScriptWatchdog.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

using namespace Torvane3D;

// Appended to logpath to make the log file's path. Its sizeof counts the leading slash, the 13
// characters after it and the terminating null, 15 in all, so the length check in ReadLogSettings
// leaves room for both within PATH_MAX.
static const char LOG_FILE_NAME[] = "/ServerLog.log";

// Scans "%d.%d.%d.%d"; parts that do not scan keep their value.
static void ScanVersion(const char* szText, uint32_t (&version)[4])
{
    // p moves through the text and only ever advances past what was consumed. The first part needs
    // no dot; every later part must start with one, or the scan stops there.
    const char* p = szText;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.')
                return;
            ++p;
        }
        char* pEnd;
        // strtoll skips leading white space and takes a sign, so "-1" scans as -1. A part with no
        // digits leaves pEnd equal to p, and that part and all those after it keep their values.
        long long value = strtoll(p, &pEnd, 10);
        if (pEnd == p)
            return;
        // The cast keeps the value modulo 2^32. Comparing it back to the 64-bit value finds
        // anything that changed: "-1" is stored as 4294967295, and "4294967297" as 1, each with a
        // warning.
        version[i] = static_cast<uint32_t>(value);
        if (value != version[i])
            LogMessage(LOG_WARN, "The minclientversion part %lld does not fit in 32 bits and is used as %u!", value,
                version[i]);
        p = pEnd;
    }
}

static bool ReadLogSettings(CBaseServer& server, const CServerConfiguration& config)
{
    // Both keys are optional. An empty logpath means no log file, and the timestamp falls back to
    // a day/month/year format.
    server.m_strLogPath = config.GetStringValue("logpath", "");
    config.GetText64("logtimestamp", server.m_szLogTimestamp, "%d/%m/%Y - %X");
    // The context may not exist yet. The format is still kept on the server either way.
    if (g_pContext)
        g_pContext->SetLogTimestampFormat(server.m_szLogTimestamp);
    if (server.m_strLogPath.empty())
        return true;
    // The whole path is used: a path cut short would put the log somewhere else.
    size_t maxLength = PATH_MAX - sizeof(LOG_FILE_NAME);
    if (server.m_strLogPath.size() > maxLength) {
        LogMessage(LOG_ERROR, "The logpath is too long (%zu bytes, at most %zu)!", server.m_strLogPath.size(),
            maxLength);
        return false;
    }
    // A file that can be neither opened nor created leaves the log on the console only.
    if (g_pContext)
        g_pContext->OpenLogFile((server.m_strLogPath + LOG_FILE_NAME).c_str());
    return true;
}

// Accepts 1 to 127 and rejects anything else without storing it, so m_iMaxPlayers is only written
// with a valid count.
static bool ReadPlayerLimits(CBaseServer& server, const CServerConfiguration& config)
{
    // The full value is checked, so a number that only fits after being cut is refused too.
    long lMaxPlayers = 32;
    // lMaxPlayers starts at 32 and is the count used unless the key gives another.
    config.GetIntegerValue("maxplayers", lMaxPlayers);
    if (lMaxPlayers == 0) {
        LogMessage(LOG_ERROR, "The max players should at least be 1!");
        return false;
    }
    // Negative values are caught here, so they get the "more than 127" message rather than the "at
    // least 1" one.
    if (lMaxPlayers < 0 || lMaxPlayers > 127) {
        LogMessage(LOG_ERROR, "The max players should not be set to anything more than 127!");
        return false;
    }
    server.m_iMaxPlayers = static_cast<int32_t>(lMaxPlayers);
    return true;
}

// A password is kept only as its bcrypt verifier. One that cannot be hashed is fatal: going on
// would leave the server without the password its owner set.
static bool SetPassword(CPasswordVerifier& verifier, const char* szKey, const CServerConfiguration& config)
{
    std::string strError;
    if (verifier.Set(config.GetStringValue(szKey, ""), &strError))
        return true;
    LogMessage(LOG_ERROR, "The %s cannot be used: %s", szKey, strError.c_str());
    return false;
}

// Both port keys default to 22000, so the HTTP server shares the game port unless httpport is set.
// rconport defaults to 23000, so enabling rcon with the default ports passes the match check
// below.
static bool ReadPorts(CBaseServer& server, const CServerConfiguration& config)
{
    server.m_usPort = config.GetUInt16Value("port", 22000);
    server.m_usHTTPPort = config.GetUInt16Value("httpport", 22000);
    server.m_strHTTPURL = config.GetStringValue("httpurl", "");
    server.m_usRConPort = config.GetUInt16Value("rconport", 23000);
    server.m_bHTTPServer = config.GetBoolValue("httpserver", true);
    server.m_bRCon = config.GetBoolValue("rcon", false);
    // The port clash and the password are checked only when rcon is enabled. With rcon off,
    // rconpassword is never read.
    if (server.m_bRCon) {
        if (server.m_usRConPort == server.m_usHTTPPort) {
            LogMessage(LOG_ERROR, "The rconport and httpport cannot match!");
            return false;
        }
        if (!SetPassword(server.m_RConPassword, "rconpassword", config))
            return false;
    }
    return true;
}

// Never fails. An unknown method or priority is logged, and its default stays in place.
static void ReadSyncSettings(CBaseServer& server, const CServerConfiguration& config)
{
    server.m_usSyncInterval = config.GetUInt16Value("syncinterval", 30);

    server.m_SyncMethod = SYNC_METHOD_INTERVAL;
    if (const char* szMethod = config.GetValue("syncmethod")) {
        // All names are compared without regard to case, so "Replay" selects SYNC_METHOD_REPLAY.
        if (strcasecmp(szMethod, "none") == 0)
            server.m_SyncMethod = SYNC_METHOD_NONE;
        else if (strcasecmp(szMethod, "replay") == 0)
            server.m_SyncMethod = SYNC_METHOD_REPLAY;
        else if (strcasecmp(szMethod, "interval") != 0)
            LogMessage(LOG_ERROR, "Invalid syncmethod specified, using interval!");
    }

    // The default 3 is the index of "low" in s_Priorities, which matches the fallback named in the
    // error message.
    server.m_ucSyncPacketPriority = 3;
    if (const char* szPriority = config.GetValue("syncpacketpriority")) {
        static const char* const s_Priorities[] = {"immediate", "high", "medium", "low"};
        bool bFound = false;
        // The priority is the index of the matching name: immediate 0, high 1, medium 2, low 3.
        // For example, "HIGH" gives 1. bFound ends the loop at the first match.
        for (uint8_t i = 0; i < 4 && !bFound; ++i) {
            if (strcasecmp(szPriority, s_Priorities[i]) == 0) {
                server.m_ucSyncPacketPriority = i;
                bFound = true;
            }
        }
        if (!bFound)
            LogMessage(LOG_ERROR, "Invalid syncpriority specified, using low!");
    }

    // Each flag is a bit: reliable sets 1 and unsequenced sets 2, so both together give 3.
    server.m_ucSyncPacketFlags = 0;
    if (config.GetBoolValue("syncpacketreliable", false))
        server.m_ucSyncPacketFlags |= 1;
    if (config.GetBoolValue("syncpacketunsequenced", false))
        server.m_ucSyncPacketFlags |= 2;
}

// Keys this server adds: bounds on what one address can make the transport hold.
static bool ReadAddressLimits(CBaseServer& server, const CServerConfiguration& config)
{
    // The current member values serve as defaults. Both keys are checked before either is stored,
    // so a rejected key leaves both members as they were. Peers must be 1 to 4095; joins must be 1
    // to 65535.
    long lPeers = server.m_uiMaxPeersPerAddress;
    config.GetIntegerValue("maxpeersperaddress", lPeers);
    if (lPeers < 1 || lPeers > 4095) {
        LogMessage(LOG_ERROR, "The maxpeersperaddress must be at least 1 and at most 4095!");
        return false;
    }
    long lJoins = server.m_uiMaxJoinsPerAddress;
    config.GetIntegerValue("maxjoinsperaddress", lJoins);
    if (lJoins < 1 || lJoins > 65535) {
        LogMessage(LOG_ERROR, "The maxjoinsperaddress must be at least 1 and at most 65535!");
        return false;
    }
    server.m_uiMaxPeersPerAddress = static_cast<uint32_t>(lPeers);
    server.m_uiMaxJoinsPerAddress = static_cast<uint32_t>(lJoins);
    return true;
}

// A whole number of the key within [lMin, lMax], or the default when absent; false (logged)
// when it is outside.
static bool ReadBoundedKey(const CServerConfiguration& config, const char* szKey, long lMin, long lMax, long& lValue)
{
    // On entry lValue holds the default. When the key is out of range, lValue holds the rejected
    // value, so callers must not store it after a false return.
    config.GetIntegerValue(szKey, lValue);
    if (lValue >= lMin && lValue <= lMax)
        return true;
    LogMessage(LOG_ERROR, "The %s must be at least %ld and at most %ld!", szKey, lMin, lMax);
    return false;
}

// Keys this server adds: what a connection may take before and after its handshake, and
// how much chat, commands, network events and key events one client may send.
static bool ReadSessionLimits(CBaseServer& server, const CServerConfiguration& config)
{
    // Every key is read into locals and into the copy limits, and the server is written only in
    // the final lines. If any key fails, the timeouts and all four flood pairs keep their earlier
    // values.
    long lHandshake = server.m_uiHandshakeTimeoutMs, lPeer = server.m_uiPeerTimeoutMs;
    if (!ReadBoundedKey(config, "handshaketimeout", 1000, 60000, lHandshake) ||
        !ReadBoundedKey(config, "peertimeout", 1000, 60000, lPeer))
        return false;
    struct tRateKey
    {
        const char* m_szRate;
        const char* m_szBurst;
        eFloodKind m_Kind;
    };
    static const tRateKey s_Keys[] = {
        {"chatrate", "chatburst", FLOOD_CHAT},
        {"commandrate", "commandburst", FLOOD_COMMAND},
        {"networkeventrate", "networkeventburst", FLOOD_NETWORK_EVENT},
        {"keyrate", "keyburst", FLOOD_KEY},
    };
    CFloodLimits limits = server.m_FloodLimits;
    for (const tRateKey& key : s_Keys) {
        // The current limits, held as doubles, are turned into whole numbers to serve as the
        // defaults for ReadBoundedKey.
        long lRate = static_cast<long>(limits.m_Rate[key.m_Kind]), lBurst = static_cast<long>(limits.m_Burst[key.m_Kind]);
        // A rate of 0 is accepted, but a burst must be at least 1.
        if (!ReadBoundedKey(config, key.m_szRate, 0, 100000, lRate) ||
            !ReadBoundedKey(config, key.m_szBurst, 1, 100000, lBurst))
            return false;
        limits.m_Rate[key.m_Kind] = static_cast<double>(lRate);
        limits.m_Burst[key.m_Kind] = static_cast<double>(lBurst);
    }
    // floodkick is given in seconds, while the member holds milliseconds. A key value of 3600
    // becomes 3600000 ms, which fits easily in uint32_t.
    long lKick = limits.m_uiKickAfterMs / 1000;
    if (!ReadBoundedKey(config, "floodkick", 0, 3600, lKick))
        return false;
    limits.m_uiKickAfterMs = static_cast<uint32_t>(lKick * 1000);
    server.m_uiHandshakeTimeoutMs = static_cast<uint32_t>(lHandshake);
    server.m_uiPeerTimeoutMs = static_cast<uint32_t>(lPeer);
    server.m_FloodLimits = limits;
    return true;
}

// The library of a module entry: src with ".so" appended. A relative src is taken from the
// server's root folder (the executable's), never from the system's library search path.
static std::string ModulePath(const char* szSrc)
{
    // Backslashes become slashes, so an entry such as modules\foo becomes modules/foo before the
    // root folder and ".so" are added.
    std::string strPath = szSrc;
    for (char& c : strPath) {
        if (c == '\\')
            c = '/';
    }
    // An empty src reads its terminating null here, which is not '/', so it becomes the executable
    // folder followed by ".so".
    if (strPath[0] != '/')
        strPath = GetExecutableFolder() + strPath;
    return strPath + ".so";
}

// Module failures are only counted and logged; they never stop ParseConfig. Without a modules
// element, not even the "Loading modules" line is logged.
static void LoadModules(CBaseServer& server, const CServerConfiguration& config)
{
    if (!config.FindElement("modules"))
        return;
    LogMessage(LOG_INFO, "Loading modules...");
    int iEntries = 0, iFailed = 0;
    for (const IConfigElement* pEntry : config.GetList("modules", "module")) {
        ++iEntries;
        // An entry without src counts as an attempted but failed module, so the summary totals
        // still add up.
        const char* szSrc = pEntry->GetAttribute("src");
        if (!szSrc) {
            LogMessage(LOG_ERROR, "Error loading module: attribute src not defined!");
            ++iFailed;
            continue;
        }
        // The loader receives both the entry's own src text and the full library path built from
        // it.
        if (!server.GetModuleLoader()->Load(szSrc, ModulePath(szSrc).c_str()))
            ++iFailed;
    }
    LogMessage(iFailed ? LOG_WARN : LOG_INFO, "%i/%i Modules loaded, %i failed", iEntries - iFailed, iEntries,
        iFailed);
}

static void ReadResources(CBaseServer& server, const CServerConfiguration& config)
{
    CServerResourceMgr* pResources = server.GetResourceMgr();
    // The manager's resource list is refreshed before the lookups by name below.
    pResources->RefreshResources(false);
    for (const IConfigElement* pEntry : config.GetList("resources", "resource")) {
        const char* szSrc = pEntry->GetAttribute("src");
        if (!szSrc)
            continue;
        bool bPrivileged;
        CResource* pResource = pResources->FindResourceByName(szSrc);
        // The privileged flag changes only when the resource is known and the attribute parses as
        // a boolean. Otherwise its privilege is left as it was.
        if (pResource && CServerConfiguration::ToBoolean(pEntry->GetAttribute("privileged"), bPrivileged))
            pResource->SetPrivileged(bPrivileged);
        // A name is queued even when no resource matched; StartResources later passes the whole
        // list to the manager. Entries without src are skipped without a message.
        server.m_StartResources.push_back(szSrc);
    }
}

static void ReadCVarsAndRules(CBaseServer& server, const CServerConfiguration& config)
{
    // A cvar from the config file is marked read-only once set. An entry missing its name or its
    // value is logged and skipped, and the same holds for rules.
    for (const IConfigElement* pCVar : config.GetAll("cvar")) {
        const char* szName = pCVar->GetAttribute("name");
        const char* szValue = pCVar->GetAttribute("value");
        if (!szName)
            LogMessage(LOG_ERROR, "CVar in config without name attribute!");
        else if (!szValue)
            LogMessage(LOG_ERROR, "CVar %s in config without value attribute!", szName);
        else
            server.m_CVars.Set(szName, szValue)->m_bReadOnly = true;
    }
    for (const IConfigElement* pRule : config.GetAll("rule")) {
        const char* szName = pRule->GetAttribute("name");
        const char* szValue = pRule->GetAttribute("value");
        if (!szName)
            LogMessage(LOG_ERROR, "Rule in config without name attribute!");
        else if (!szValue)
            LogMessage(LOG_ERROR, "Rule %s in config without value attribute!", szName);
        else
            server.SetRule(szName, szValue);
    }
}

// `scripttimeout`: milliseconds a call into a script may run before it is interrupted; 0 = off.
static void ReadScriptTimeout(const CServerConfiguration& config)
{
    long lTimeout = CScriptWatchdog::DEFAULT_TIMEOUT_MS;
    // The range check runs only when the key was present. 86400000 ms is one day, and any value
    // outside 0 to 86400000 falls back to the default with a warning.
    if (config.GetIntegerValue("scripttimeout", lTimeout) && (lTimeout < 0 || lTimeout > 86400000L)) {
        LogMessage(LOG_WARN, "The scripttimeout must be between 0 and 86400000; using %u",
            CScriptWatchdog::DEFAULT_TIMEOUT_MS);
        lTimeout = CScriptWatchdog::DEFAULT_TIMEOUT_MS;
    }
    CScriptWatchdog::SetTimeout(static_cast<uint32_t>(lTimeout));
}

static bool ReadStreaming(CBaseServer& server, const CServerConfiguration& config)
{
    // The stream distances are taken as given, with no range check.
    server.m_fStreamInDistance = config.GetRealValue("streamindistance", 100.0f);
    server.m_fStreamOutDistance = config.GetRealValue("streamoutdistance", 200.0f);
    // The full value must lie in the range: one that only passes after being cut is refused.
    long lInterval;
    // The third argument receives the value before it is cut to 16 bits. For example, 66036 would
    // be 500 once cut, but lInterval keeps 66036 and the key is refused.
    uint16_t usInterval = config.GetUInt16Value("streaminterval", 1000, &lInterval);
    if (lInterval < 500 || lInterval > 5000) {
        LogMessage(LOG_ERROR, "The streaminterval must be greater than or equal to 500 and less than or equal to 5000!");
        return false;
    }
    server.m_usStreamInterval = usInterval;
    return true;
}

bool CBaseServer::ParseConfig(const CServerConfiguration& config)
{
    // Logging is set up first, so the log file is open before later keys report their errors. Any
    // failed step returns at once, and the keys after it are not read.
    if (!ReadLogSettings(*this, config))
        return false;

    // These fixed-size text fields default to empty strings when their keys are absent.
    config.GetText64("bindip", m_szBindIP, "");
    config.GetText64("servername", m_szServerName, "");
    config.GetText64("gamemode", m_szGameMode, "");
    m_strWebsite = config.GetStringValue("website", "");
    config.GetText64("serverlistingurl", m_szServerListingURL, "");
    // An empty listing address means the announcer's built-in endpoint.

    m_bServerBrowser = config.GetBoolValue("serverbrowser", false);
    m_bHTTPVerifyPeer = config.GetBoolValue("httpverifypeer", true);
    // The HTTP manager receives the verify-peer setting as soon as it is read.
    m_pHTTPMgr->SetVerifyPeer(m_bHTTPVerifyPeer);
    if (!ReadPlayerLimits(*this, config) || !ReadPorts(*this, config))
        return false;
    ReadSyncSettings(*this, config);

    m_bDuplicateNames = config.GetBoolValue("duplicatenames", false);
    m_bMultithreaded = config.GetBoolValue("multithreaded", true);
    if (!ReadAddressLimits(*this, config) || !ReadSessionLimits(*this, config))
        return false;
    // Version parts missing from the text keep these defaults. For example, "0.9" scans to {0, 9,
    // 0, 0}.
    uint32_t version[4] = {1, 0, 0, 0};
    if (const char* szVersion = config.GetValue("minclientversion"))
        ScanVersion(szVersion, version);
    memcpy(m_uiMinClientVersion, version, sizeof(version));

    // The server password is always set, even from an empty key value, and a failure to hash it
    // stops start-up.
    if (!SetPassword(m_Password, "password", config))
        return false;

    LoadModules(*this, config);
    // Every script engine defines its classes here.
    if (!GetScripting()->DefineClasses()) {
        LogMessage(LOG_ERROR, "Unable to define all classes");
        return false;
    }
    ReadScriptTimeout(config);
    ReadResources(*this, config);
    ReadCVarsAndRules(*this, config);

    m_strGame = config.GetStringValue("game", "gta:iii");
    // The game id is looked up from the game text, which defaults to "gta:iii".
    m_iGame = m_GamesList.Find(m_strGame.c_str());

    // Streaming is read last, so if it fails, every earlier key has already been applied.
    return ReadStreaming(*this, config);
}

// Only settings whose Given flag is set replace the values read from the file, and the rest stay
// as the file gave them.
bool CBaseServer::ApplyOverrides(const CCommandLineOverrides& overrides)
{
    if (overrides.m_bPortGiven)
        m_usPort = overrides.m_usPort;
    if (overrides.m_bHTTPPortGiven)
        m_usHTTPPort = overrides.m_usHTTPPort;
    if (overrides.m_bRConPortGiven)
        m_usRConPort = overrides.m_usRConPort;
    if (overrides.m_bMaxPlayersGiven)
        m_iMaxPlayers = overrides.m_iMaxPlayers;
    if (overrides.m_bBindIPGiven)
        CopyText64(m_szBindIP, overrides.m_strBindIP.c_str());
    if (overrides.m_bMultithreadedGiven)
        m_bMultithreaded = overrides.m_bMultithreaded;
    // The switches may bring the two ports together again; refuse that as clearly as the file.
    if (m_bRCon && m_usRConPort == m_usHTTPPort) {
        LogMessage(LOG_ERROR, "The rconport and httpport cannot match!");
        return false;
    }
    return true;
}
