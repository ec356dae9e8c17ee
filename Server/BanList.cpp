/*
 * Keeps banned addresses in a map, each with an expiry on a 64-bit monotonic process clock, and
 * writes every change to an XML file when one is set. Ban, Unban, UnbanAll and the lazy expiry
 * inside IsBanned all go through Changed, which rewrites the whole file. The process clock
 * restarts with each run, so Save turns each remaining lifetime into wall-clock milliseconds, and
 * Load turns it back using the wall clock at load time. Load parses every entry before it touches
 * the map, so a corrupt file adds nothing.
 */
#include "BanList.h"

#include <Engine/Clock.h>
#include <Engine/Context.h>

#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

using namespace Torvane3D;

// The default wall clock: system-clock milliseconds since its epoch, which the file format reads
// as the Unix epoch.
static int64_t SystemMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// a + b without wrapping past the largest value.
static uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    // Example: a = max - 5 and b = 10 give max - b = max - 10 < a, so the result is max instead of
    // the wrapped 4.
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

CBanList::CBanList(ClockFunction pClock, WallClockFunction pWallClock)
    : m_pClock(pClock ? pClock : &Torvane3D::GetTickCount64), m_pWallClock(pWallClock ? pWallClock : &SystemMilliseconds)
{
}

uint64_t CBanList::Now() const
{
    return m_pClock();
}

void CBanList::Changed()
{
    // Without a file the list lives only in memory; with one, each change rewrites the whole file
    // before returning.
    if (!m_strFile.empty())
        Save();
}

bool CBanList::IsBanned(const std::string& address)
{
    auto it = m_Entries.find(address);
    if (it == m_Entries.end())
        return false;
    // Example: a ban at clock 1000 for 500 ms has expiry 1500. At 1499 it is still banned. At 1500
    // the entry is erased and the file is saved.
    if (it->second.m_ullExpiry == 0 || Now() < it->second.m_ullExpiry)
        return true;
    m_Entries.erase(it);
    Changed();
    return false;
}

void CBanList::Ban(const std::string& address, uint32_t uiDurationMs)
{
    tEntry entry;
    entry.m_strAddress = address;
    if (uiDurationMs != 0) {
        // A timed ban never lands on 0, which would read as permanent.
        uint64_t ullExpiry = SaturatingAdd(Now(), uiDurationMs);
        entry.m_ullExpiry = ullExpiry ? ullExpiry : 1;
    }
    // operator[] replaces an existing entry, so a new ban resets the expiry. It can even turn a
    // permanent ban into a timed one.
    m_Entries[address] = entry;
    Changed();
}

bool CBanList::Unban(const std::string& address)
{
    if (m_Entries.erase(address) == 0)
        return false;
    Changed();
    return true;
}

void CBanList::UnbanAll()
{
    m_Entries.clear();
    Changed();
}

// The file: <bans><ban address="..." expires="..."/></bans>, where expires is 0 for a
// permanent ban and otherwise milliseconds since the Unix epoch.
bool CBanList::Save() const
{
    if (m_strFile.empty())
        return false;
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
    auto* pRoot = new TiXmlElement("bans");
    document.LinkEndChild(pRoot);
    uint64_t ullNow = Now();
    // Example: process clock 10,000, expiry 70,000, wall clock 5,000,000. That leaves 60,000 ms,
    // so the file stores 5,060,000.
    int64_t llWallNow = std::max<int64_t>(m_pWallClock(), 0); // a clock before 1970 reads as 1970
    for (const auto& [address, entry] : m_Entries) {
        int64_t llExpires = 0;
        if (entry.m_ullExpiry != 0) {
            // Entries already past due are left out of the file but stay in memory until IsBanned
            // meets them.
            if (entry.m_ullExpiry <= ullNow)
                continue;
            uint64_t ullLeft = entry.m_ullExpiry - ullNow;
            int64_t llMax = std::numeric_limits<int64_t>::max();
            // The sum is clamped to the int64 maximum so it cannot overflow.
            llExpires = ullLeft > static_cast<uint64_t>(llMax - llWallNow) ? llMax : llWallNow + int64_t(ullLeft);
        }
        auto* pBan = new TiXmlElement("ban");
        pBan->SetAttribute("address", address);
        pBan->SetAttribute("expires", std::to_string(llExpires));
        pRoot->LinkEndChild(pBan);
    }
    std::string strTemporary = m_strFile + ".tmp";
    // If the write or the rename fails, the temporary file is removed and the previous file stays
    // as it was.
    if (!document.SaveFile(strTemporary.c_str()) || rename(strTemporary.c_str(), m_strFile.c_str()) != 0) {
        remove(strTemporary.c_str());
        LogMessage(LOG_ERROR, "Unable to save the ban list to %s", m_strFile.c_str());
        return false;
    }
    return true;
}

static bool ReadExpiry(const char* szText, int64_t& llExpires)
{
    if (!szText || !*szText)
        return false;
    char* pEnd = nullptr;
    errno = 0;
    long long value = strtoll(szText, &pEnd, 10);
    // Trailing characters, out-of-range values (errno) and negative numbers are all rejected; an
    // empty string was refused above.
    if (*pEnd != '\0' || errno != 0 || value < 0)
        return false;
    llExpires = value;
    return true;
}

bool CBanList::Load()
{
    if (m_strFile.empty())
        return true;
    FILE* pFile = fopen(m_strFile.c_str(), "rb");
    // Any file fopen cannot open counts as an empty list, not an error.
    if (!pFile)
        return true;
    TiXmlDocument document;
    bool bRead = document.LoadFile(pFile);
    fclose(pFile);

    std::vector<std::pair<std::string, int64_t>> entries;
    const char* szProblem = nullptr;
    TiXmlElement* pRoot = bRead && !document.Error() ? document.RootElement() : nullptr;
    if (!pRoot || pRoot->ValueStr() != "bans")
        szProblem = "not a ban list";
    // The loop stops at the first bad element. Entries collected before it are dropped with the
    // rest.
    for (TiXmlElement* pBan = pRoot ? pRoot->FirstChildElement() : nullptr; pBan && !szProblem;
         pBan = pBan->NextSiblingElement()) {
        const char* szAddress = pBan->Attribute("address");
        int64_t llExpires = 0;
        if (pBan->ValueStr() != "ban" || !szAddress || !ReadExpiry(pBan->Attribute("expires"), llExpires))
            szProblem = "an entry without a valid address and expiry";
        else
            entries.emplace_back(szAddress, llExpires);
    }
    if (szProblem) {
        std::string strAside = m_strFile + ".corrupt";
        // The map is untouched and false is returned whether or not the rename succeeds; only the
        // logged text differs.
        bool bMoved = rename(m_strFile.c_str(), strAside.c_str()) == 0;
        LogMessage(LOG_ERROR, "The ban list %s is corrupt (%s); %s", m_strFile.c_str(), szProblem,
            bMoved ? ("it was moved to " + strAside + " and no bans were loaded").c_str()
                   : "it could not be moved aside and no bans were loaded");
        return false;
    }

    uint64_t ullNow = Now();
    int64_t llWallNow = std::max<int64_t>(m_pWallClock(), 0); // a clock before 1970 reads as 1970
    for (const auto& [address, llExpires] : entries) {
        tEntry entry;
        entry.m_strAddress = address;
        if (llExpires != 0) {
            // Example: stored 5,060,000 with wall clock 5,010,000 leaves 50,000 ms, so the expiry
            // is the process clock plus 50,000. Load never calls Changed, so skipped entries stay
            // in the file until the next change.
            if (llExpires <= llWallNow)
                continue;
            entry.m_ullExpiry = SaturatingAdd(ullNow, static_cast<uint64_t>(llExpires - llWallNow));
        }
        // Loaded entries overwrite entries already in memory, and a duplicate address in the file
        // keeps its last entry.
        m_Entries[address] = entry;
    }
    return true;
}
