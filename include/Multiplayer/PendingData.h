// Data changes held back until the next flush, so that a key changed several times before
// anything else goes out reaches clients once, with its last value. Keys keep the order of
// their first change; each remembers every client that was to hear of it.
#pragma once

#include <Engine/Arguments.h>
#include <Engine/RefCounted.h>

#include <bitset>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Torvane3D
{
    using ClientMask = std::bitset<256>;

    // Whoever holds changes back. Flushed before anything else is sent to a client, so that
    // clients get every packet in the order the server made it.
    class IPendingSends
    {
    public:
        virtual void FlushPendingSends() = 0;

    protected:
        ~IPendingSends() = default;
    };

    class CPendingData
    {
    public:
        struct Entry
        {
            std::string m_strKey;
            Strong<CArgument> m_pValue; // null: the key was removed
            ClientMask m_Recipients;
        };

        // The key's latest value (null for a removal), shared with the owner's data: stored
        // values are never changed in place. The recipients add to those of earlier changes.
        void Put(std::string_view key, CArgument* pValue, const ClientMask& recipients);
        bool IsEmpty() const { return m_Entries.empty(); }
        size_t GetCount() const { return m_Entries.size(); }
        // Hands the entries over, leaving nothing pending.
        std::vector<Entry> Take();
        void Clear();

    private:
        std::vector<Entry> m_Entries;
        std::unordered_map<std::string, size_t, CArgumentMap::KeyHash, std::equal_to<>> m_Index;
    };
}
