/*
 * Holds SLOT_COUNT strong references to machines, indexed by client index; FindFreeSlot never
 * hands out a slot from CONSOLE_SLOT up. Broadcasts go to each machine that has a peer and is
 * verified. Client data changes can be coalesced: QueueClientData records each owner once in
 * m_DataQueue, and for each entry notes which slots were recipients at that moment. FlushPending
 * then sends the queued entries, followed by other pending sends. Each broadcast, and each
 * machine's own send, flushes first, so queued data goes out ahead of the newer packet.
 */
#include <Multiplayer/NetMachines.h>

#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>

#include <utility>

namespace Torvane3D
{
    // Only A to Z are folded; bytes above 127 must match exactly, whatever the locale.
    static bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
            if (x >= 'A' && x <= 'Z')
                x = static_cast<unsigned char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z')
                y = static_cast<unsigned char>(y - 'A' + 'a');
            if (x != y)
                return false;
        }
        return true;
    }

    CNetMachines::~CNetMachines()
    {
        ClearAll();
    }

    CNetMachine* CNetMachines::Get(int iIndex) const
    {
        if (iIndex < 0 || iIndex >= SLOT_COUNT)
            return nullptr;
        return m_Slots[iIndex];
    }

    bool CNetMachines::Set(int iIndex, CNetMachine* pMachine)
    {
        if (iIndex < 0 || iIndex >= SLOT_COUNT)
            return false;
        m_Slots[iIndex] = pMachine;
        if (pMachine)
            pMachine->SetIndex(iIndex);
        return true;
    }

    void CNetMachines::Clear(int iIndex)
    {
        if (iIndex >= 0 && iIndex < SLOT_COUNT)
            m_Slots[iIndex] = nullptr;
    }

    void CNetMachines::ClearAll()
    {
        // Slots are emptied from the top one down, then the data queue is dropped.
        for (int i = SLOT_COUNT - 1; i >= 0; --i)
            m_Slots[i] = nullptr;
        m_DataQueue.clear(); // nobody is left to tell
    }

    CNetMachine* CNetMachines::GetMachineFromPeer(Peer_t pPeer) const
    {
        // A machine with no peer is never matched.
        if (!pPeer)
            return nullptr;
        for (const Strong<CNetMachine>& pMachine : m_Slots)
            if (pMachine && pMachine->GetPeer() == pPeer)
                return pMachine;
        return nullptr;
    }

    int CNetMachines::FindFreeSlot() const
    {
        for (int i = 0; i < CONSOLE_SLOT; ++i)
            if (!m_Slots[i])
                return i;
        return -1;
    }

    CNetMachine* CNetMachines::FindByName(std::string_view name) const
    {
        for (const Strong<CNetMachine>& pMachine : m_Slots)
            if (pMachine && EqualsIgnoreAsciiCase(pMachine->GetName(), name))
                return pMachine;
        return nullptr;
    }

    int CNetMachines::CountOccupied() const
    {
        int n = 0;
        for (const Strong<CNetMachine>& pMachine : m_Slots)
            n += pMachine ? 1 : 0;
        return n;
    }

    void CNetMachines::SendToAll(Packet* pPacket, CNetMachine* pExcept, ePacketPriority priority, ePacketFlags flags,
        unsigned char ucChannel)
    {
        if (!m_pNetServer)
            return;
        FlushPending();
        // pExcept is skipped, and only verified machines that have a peer receive the packet.
        for (const Strong<CNetMachine>& pMachine : m_Slots)
            if (pMachine && pMachine != pExcept && IsDataRecipient(pMachine.Get()))
                m_pNetServer->SendPacket(pMachine->GetPeer(), pPacket, priority, flags, ucChannel);
    }

    bool CNetMachines::IsDataRecipient(const CNetMachine* pMachine) const
    {
        return pMachine && pMachine->GetPeer() && pMachine->IsVerified();
    }

    void CNetMachines::QueueClientData(CNetMachine* pOwner, std::string_view key, CArgument* pValue)
    {
        ClientMask recipients;
        for (int i = 0; i < SLOT_COUNT; ++i)
            recipients[i] = IsDataRecipient(m_Slots[i].Get());
        // When nobody could receive it, nothing is queued and the value is not kept.
        if (recipients.none())
            return;
        // The owner joins the queue only when its pending set goes from empty to non-empty, so it
        // appears there once.
        if (pOwner->m_PendingData.IsEmpty())
            m_DataQueue.emplace_back(pOwner);
        // Recipients are fixed now: a client verified later does not get this entry from the
        // flush, and one that is no longer a recipient is skipped by the recheck during the flush.
        pOwner->m_PendingData.Put(key, pValue, recipients);
    }

    void CNetMachines::FlushPending()
    {
        // A send made during the flush that calls FlushPending again returns here at once.
        if (m_bFlushing)
            return;
        m_bFlushing = true;
        // The queue is taken whole, so owners queued during the flush land in a fresh queue for
        // the next flush.
        for (const Strong<CNetMachine>& pOwner : std::exchange(m_DataQueue, {})) {
            for (const CPendingData::Entry& entry : pOwner->m_PendingData.Take()) {
                // Without a server, the entries are still taken from their owners and discarded.
                if (!m_pNetServer)
                    continue;
                Packet packet(PACKET_CLIENT_DATA);
                if (!CNetMachine::WriteDataPacket(packet, pOwner->GetIndex(), entry.m_strKey, entry.m_pValue.Get()))
                    continue;
                for (int i = 0; i < SLOT_COUNT; ++i)
                    if (entry.m_Recipients[i] && IsDataRecipient(m_Slots[i].Get()))
                        m_pNetServer->SendPacket(m_Slots[i]->GetPeer(), &packet, PACKET_PRIORITY_LOW,
                            PACKET_FLAG_RELIABLE, 0);
            }
        }
        // Other deferred sends go out after the queued data.
        if (m_pPendingSends)
            m_pPendingSends->FlushPendingSends();
        m_bFlushing = false;
    }
}
