/*
 * Holds pending values by key, one entry per key in the order keys first arrived; Take hands every
 * entry over and leaves the store empty.
 */
#include <Multiplayer/PendingData.h>

#include <utility>

namespace Torvane3D
{
    void CPendingData::Put(std::string_view key, CArgument* pValue, const ClientMask& recipients)
    {
        auto it = m_Index.find(key);
        if (it == m_Index.end()) {
            m_Index.emplace(std::string(key), m_Entries.size());
            m_Entries.push_back({std::string(key), Strong<CArgument>(pValue), recipients});
            return;
        }
        // A repeated key keeps its first position: the new value replaces the old and the
        // recipients are added to the earlier ones.
        Entry& entry = m_Entries[it->second];
        entry.m_pValue = pValue;
        entry.m_Recipients |= recipients;
    }

    std::vector<CPendingData::Entry> CPendingData::Take()
    {
        m_Index.clear();
        return std::exchange(m_Entries, {});
    }

    void CPendingData::Clear()
    {
        m_Index.clear();
        m_Entries.clear();
    }
}
