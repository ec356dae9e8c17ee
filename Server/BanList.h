// Banned addresses. With a file set, every change is saved there (written to a temporary
// file first and renamed over, so a crash never leaves half a list) and the list is read
// back at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

class CBanList
{
public:
    struct tEntry
    {
        std::string m_strAddress;
        // Milliseconds on the 64-bit process clock; 0 means permanent. The 32-bit clock
        // wraps after about 49.7 days, so expiries are kept on the clock that does not.
        uint64_t m_ullExpiry = 0;
    };

    using ClockFunction = uint64_t (*)();
    // Milliseconds since the Unix epoch: timed bans are saved against it, since the process
    // clock starts again with every run.
    using WallClockFunction = int64_t (*)();

    // The clocks default to the engine's 64-bit millisecond clock and the system clock;
    // tests give their own.
    explicit CBanList(ClockFunction pClock = nullptr, WallClockFunction pWallClock = nullptr);

    // True while the address has an unexpired entry; an expired entry is removed here.
    bool IsBanned(const std::string& address);
    // Replaces any entry of the address. A duration of 0 bans for good; a timed ban's expiry
    // saturates instead of wrapping.
    void Ban(const std::string& address, uint32_t uiDurationMs);
    // True when an entry (expired or not) was removed.
    bool Unban(const std::string& address);
    void UnbanAll();
    size_t GetCount() const { return m_Entries.size(); }

    // ---- Persistence ----
    // The file changes are saved to; empty keeps the list in memory only.
    void SetFile(const std::string& path) { m_strFile = path; }
    const std::string& GetFile() const { return m_strFile; }
    // Reads the file into the list (entries that have run out meanwhile are left out). A
    // missing file is an empty list. A file that does not read as a ban list is renamed to
    // "<file>.corrupt" (replacing an older one) so that nothing is lost, and the reason is
    // logged; false then.
    bool Load();
    // Writes the whole list; false (logged) when it could not be written.
    bool Save() const;

private:
    uint64_t Now() const;
    void Changed();

    ClockFunction m_pClock;
    WallClockFunction m_pWallClock;
    std::string m_strFile;
    // Keyed by the address exactly as given (byte equality).
    std::unordered_map<std::string, tEntry> m_Entries;
};
