/*
 * Represents one connected machine on the server side, either a client or the console. It sends
 * its own packets through its owning CNetMachines and that owner's server, limits its activity
 * with a flood guard, and keeps a keyed data table that it mirrors to verified clients. Changes to
 * flags, player and data are broadcast as packets whose body starts with a count of 1 and the
 * machine's index. A data change is either sent at once or, while the owner is coalescing, queued
 * there for the next flush. Without an owner, changes stay local.
 */
#include <Multiplayer/NetMachine.h>

#include <Engine/BinaryIO.h>
#include <Multiplayer/NetMachines.h>
#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>

#include <algorithm>

namespace Torvane3D
{
    CNetMachine::CNetMachine(CNetObjectMgr* pManager, CNetMachines* pMachines)
        : m_pManager(pManager), m_pMachines(pMachines)
    {
    }

    CNetMachine::~CNetMachine() = default;

    bool CNetMachine::SendPacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, unsigned char ucChannel)
    {
        // The console has no peer to send to. Flushing first keeps queued data changes ahead of
        // this packet.
        if (m_bConsole || !m_pPeer || !m_pMachines || !m_pMachines->GetNetServer())
            return false;
        m_pMachines->FlushPending();
        return m_pMachines->GetNetServer()->SendPacket(m_pPeer, pPacket, priority, flags, ucChannel);
    }

    const CFloodLimits& CNetMachine::GetFloodLimits() const
    {
        static const CFloodLimits s_Defaults;
        // A function-local static gives a machine with no owner the default limits.
        return m_pMachines ? m_pMachines->GetFloodLimits() : s_Defaults;
    }

    bool CNetMachine::AllowFlood(eFloodKind kind)
    {
        return m_FloodGuard.Allow(kind, GetFloodLimits(), GetFloodClock());
    }

    uint8_t CNetMachine::GetFlags() const
    {
        return static_cast<uint8_t>((m_bAdministrator ? CLIENT_FLAG_ADMINISTRATOR : 0) | (m_bConsole ? CLIENT_FLAG_CONSOLE : 0));
    }

    bool CNetMachine::Write(Stream* pStream) const
    {
        CBinaryWriter writer(pStream);
        // Writes flags, game, player id, name and then the data table; && stops at the first
        // failed write, so false means a truncated stream. m_iGame keeps only its low 8 bits.
        return writer.WriteUInt8(GetFlags()) && writer.WriteUInt8(static_cast<uint8_t>(m_iGame)) &&
            writer.WriteInt32(GetPlayerId()) && writer.WriteString(m_strName) && m_Data.Write(pStream);
    }

    void CNetMachine::SendPlayer()
    {
        Packet packet(PACKET_CLIENT_PLAYER);
        CBinaryWriter(&packet).WriteInt32(GetPlayerId());
        SendPacket(&packet);
    }

    void CNetMachine::SendUpdate()
    {
        if (!m_pMachines)
            return;
        Packet packet(PACKET_CLIENT_FLAGS);
        CBinaryWriter writer(&packet);
        writer.WriteUInt16(1);
        writer.WriteUInt32(static_cast<uint32_t>(m_iIndex));
        writer.WriteUInt8(GetFlags());
        m_pMachines->SendToAll(&packet);
    }

    void CNetMachine::SetPlayer(CBaseObject* pPlayer, int32_t iPlayerId)
    {
        m_pPlayer = pPlayer;
        // A null player forces the id to -1, whatever id was passed.
        m_iPlayerId = pPlayer ? iPlayerId : -1;
        if (!m_pMachines)
            return;
        Packet packet(PACKET_CLIENT_PLAYER_CHANGED);
        CBinaryWriter writer(&packet);
        writer.WriteUInt16(1);
        writer.WriteUInt32(static_cast<uint32_t>(m_iIndex));
        writer.WriteInt32(GetPlayerId());
        m_pMachines->SendToAll(&packet);
    }

    bool CNetMachine::WriteDataPacket(Packet& packet, int32_t iIndex, std::string_view key, const CArgument* pValue)
    {
        CBinaryWriter writer(&packet);
        if (!writer.WriteUInt16(1) || !writer.WriteUInt32(static_cast<uint32_t>(iIndex)) || !writer.WriteUInt16(1) ||
            !writer.WriteString(key.data(), key.size()))
            return false;
        // A null value and a nil value are both written as the single type byte ARGUMENT_NIL. The
        // full body is count 1, index, count 1, key, type byte and then the value.
        if (!pValue || pValue->GetType() == ARGUMENT_NIL)
            return writer.WriteUInt8(ARGUMENT_NIL);
        return writer.WriteUInt8(pValue->GetType()) && pValue->Write(&packet);
    }

    bool CNetMachine::SetData(std::string_view key, const CArgument* pValue, bool bSend)
    {
        bool bRemove = !pValue || pValue->GetType() == ARGUMENT_NIL;
        // The copy is made first: a value that cannot be stored must not reach clients either.
        CArgument* pCopy = bRemove ? nullptr : pValue->Clone();
        if (!bRemove && !pCopy)
            return false;
        size_t valueSize;
        if (bSend && m_pMachines && m_pMachines->IsCoalescing()) {
            // Checked now: a value that cannot be written must be refused here, not dropped later.
            if (pCopy && !pCopy->GetSize(valueSize)) {
                pCopy->Release();
                return false;
            }
            m_pMachines->QueueClientData(this, key, pCopy);
        } else if (bSend && m_pMachines) {
            Packet packet(PACKET_CLIENT_DATA);
            if (!WriteDataPacket(packet, m_iIndex, key, pCopy)) {
                if (pCopy)
                    pCopy->Release();
                return false;
            }
            m_pMachines->SendToAll(&packet);
        }
        // Reached only when any send step has succeeded, so a value that failed to write leaves
        // the old value in the table. It is also reached when bSend is false or there is no owner.
        m_Data.Set(key, pCopy);
        return true;
    }

    bool CNetMachine::RemoveData(std::string_view key)
    {
        // A key that was not present sends nothing and returns false.
        if (!m_Data.Remove(key))
            return false;
        if (m_pMachines && m_pMachines->IsCoalescing()) {
            m_pMachines->QueueClientData(this, key, nullptr);
        } else if (m_pMachines) {
            Packet packet(PACKET_CLIENT_DATA);
            WriteDataPacket(packet, m_iIndex, key, nullptr);
            m_pMachines->SendToAll(&packet);
        }
        return true;
    }

    void CNetMachine::ClearData()
    {
        // One clear packet is sent in place of one packet per key.
        m_Data.Clear();
        m_PendingData.Clear(); // the clear supersedes them
        if (!m_pMachines)
            return;
        Packet packet(PACKET_CLIENT_CLEAR_DATA);
        CBinaryWriter writer(&packet);
        writer.WriteUInt16(1);
        writer.WriteUInt32(static_cast<uint32_t>(m_iIndex));
        m_pMachines->SendToAll(&packet);
    }
}
