// CGTAServer::ParseConfig: the game keys of server.xml, the anticheat list and the game's data.
#include "GTAServer.h"
#include "GTAServerManager.h"
#include "World.h"
#include "ServerConfiguration.h"

#include <Engine/Context.h>
#include <Engine/FileSystem.h>
#include <Engine/Hash.h>
#include <Engine/Stream.h>

#include <cstring>
#include <string>

using namespace Torvane3D;

// Files named by the owner's configuration may lie anywhere, as the owner chose.
static Strong<Stream> OpenServerFile(const char* szPath)
{
    // With no context or no file system, this returns an empty stream, which callers treat the
    // same as a file that cannot be opened.
    CFileSystem* pFileSystem = g_pContext ? g_pContext->GetFileSystem() : nullptr;
    return pFileSystem ? pFileSystem->Open(szPath, false, PATH_OWNER) : Strong<Stream>();
}

// The MD5 digest of the rest of the stream, read in 1024-byte blocks.
static bool DigestMD5(Stream& stream, uint8_t (&digest)[16])
{
    CMD5Hash hash;
    unsigned char block[1024];
    size_t count;
    // Reads until Read returns 0, so the digest covers everything from the stream's current
    // position to its end.
    while ((count = stream.Read(block, sizeof(block))) > 0)
        hash.Add(block, count);
    std::string strDigest = hash.Finish();
    // The digest is copied only when Finish returns exactly 16 bytes; any other length fails
    // instead of filling the array partly.
    if (strDigest.size() != sizeof(digest))
        return false;
    memcpy(digest, strDigest.data(), sizeof(digest));
    return true;
}

// A game number without an entry gets three nulls. LoadVehicleColours then finds no path and
// fails, so ParseConfig returns false for such a game.
CGTAServer::tGameFiles CGTAServer::GetGameFiles(int32_t iGame)
{
    switch (iGame) {
    case 1: return {"/GTAInterface/GTAIIIEnums.h", "GTAIIIEnums.h", "/vehiclecolours.conf"};
    case 2: return {"/GTAInterface/GTAVCEnums.h", "GTAVCEnums.h", "/vehiclecolours_vc.conf"};
    case 3: return {"/GTAInterface/GTASAEnums.h", "GTASAEnums.h", "/vehiclecolours_sa.conf"};
    case 5: return {"/GTAInterface/GTAIVEnums.h", "GTAIVEnums.h", "/vehiclecolours_iv.conf"};
    default: return {nullptr, nullptr, nullptr};
    }
}

bool CGTAServer::AddFileToAnticheat(const char* szPath, const char* szSrc)
{
    LogMessage(LOG_INFO, "Adding anticheat file %s. Game path: %s", szSrc, szPath);
    if (!szSrc || !szSrc[0]) {
        LogMessage(LOG_WARN, "An anticheat file path is blank.");
        return false;
    }
    Strong<Stream> pFile = OpenServerFile(szSrc);
    if (!pFile) {
        LogMessage(LOG_WARN, "Failed to read anticheat file %s.", szSrc);
        return false;
    }
    // The digest starts zeroed, and the entry is appended only after the whole file has been
    // hashed.
    tAnticheatFile file{szPath, szSrc, {}};
    if (!DigestMD5(*pFile, file.m_Digest)) {
        LogMessage(LOG_WARN, "Failed to read anticheat file %s.", szSrc);
        return false;
    }
    // Entries are not checked for duplicates, and their order matters: the request lists the paths
    // in this order, and each client's digests are compared against the entries in the same order.
    m_AnticheatFiles.push_back(file);
    return true;
}

static void ReadAnticheatFiles(CGTAServer& server, const CServerConfiguration& config)
{
    // An entry missing either attribute is logged and skipped. A file that cannot be added only
    // logs a warning, so configuration parsing goes on.
    for (const IConfigElement* pEntry : config.GetList("anticheat", "file")) {
        const char* szPath = pEntry->GetAttribute("path");
        const char* szSrc = pEntry->GetAttribute("src");
        if (!szPath)
            LogMessage(LOG_ERROR, "Anticheat file in config without path attribute!");
        else if (!szSrc)
            LogMessage(LOG_ERROR, "Anticheat file %s in config without src attribute!", szPath);
        else
            server.AddFileToAnticheat(szPath, szSrc);
    }
}

static bool LoadVehicleColours(CGTAServer& server)
{
    const char* szPath = CGTAServer::GetGameFiles(server.m_iGame).m_szVehicleColours;
    Strong<Stream> pFile = szPath ? OpenServerFile(szPath) : Strong<Stream>();
    if (!pFile) {
        LogMessage(LOG_ERROR, "Failed to load vehicle colours!");
        return false;
    }
    server.m_VehicleColours.Load(*pFile);
    return true;
}

bool CGTAServer::ParseConfig(const CServerConfiguration& config)
{
    // When the base configuration fails, no game key is read and nothing below changes.
    if (!CBaseServer::ParseConfig(config))
        return false;

    m_bSyncLocalEntities = config.GetBoolValue("synclocalentities", false);
    ReadAnticheatFiles(*this, config);

    // The game's define header, named in messages by its bare file name; another game, or a
    // header that cannot be opened, processes nothing.
    tGameFiles files = GetGameFiles(m_iGame);
    // The stream lives only inside this if, so the header is released as soon as it has been
    // processed.
    if (Strong<Stream> pHeader = files.m_szDefineHeader ? OpenServerFile(files.m_szDefineHeader) : nullptr)
        m_DefineHandlers.Process(pHeader, files.m_szDefineHeaderName);

    m_fPickupStreamInDistance = config.GetRealValue("pickupstreamindistance", 50.0f);
    m_fPickupStreamOutDistance = config.GetRealValue("pickupstreamoutdistance", 100.0f);
    m_bTimeSync = config.GetBoolValue("timesync", true);
    m_bWeatherSync = config.GetBoolValue("weathersync", true);
    // Only game 5 reads this key; for every other game the value is forced to false, whatever the
    // configuration says.
    m_bIVNativeMultiplayer = m_iGame == 5 ? config.GetBoolValue("iv_nativemultiplayer", true) : false;
    m_iIVGameMode = config.GetInt32Value("iv_gamemode", 8);
    m_iIVEpisode = config.GetInt32Value("iv_episode", -1);

    if (!LoadVehicleColours(*this))
        return false;

    // With no minuteduration key, game 5 defaults to 2 real seconds per game minute and every
    // other game to 1.
    float fDefaultDuration = m_iGame == 5 ? 2.0f : 1.0f;
    m_fMinuteDuration = config.GetRealValue("minuteduration", fDefaultDuration);
    // A clock that never moves, runs backwards or turns into NaN helps nobody.
    if (!CGameClock::IsValidMinuteDuration(m_fMinuteDuration)) {
        // The bound comes from 2147483647 milliseconds divided by 1000. For example, 2147483.6
        // seconds passes the check, while 2147484 gives 2147484000 ms and fails.
        LogMessage(LOG_ERROR, "minuteduration must be a positive number of seconds below 2147483");
        return false;
    }
    // Without a manager, only the stored start-up value is kept; otherwise the world's clock takes
    // the duration at once.
    if (CGTAServerManager* pManager = GetGameManager())
        pManager->GetWorld()->m_Clock.SetMinuteDuration(m_fMinuteDuration);
    return true;
}
