// The element manager with the plain walk in place of its own ways of finding elements: every
// pass looks at every pool slot in order, and every sync record is written for each recipient.
// Tests and benchmarks compare the manager against it; the two must send the same packets and
// raise the same events.
#pragma once

#include <Multiplayer/NetObjectMgr.h>
#include <Multiplayer/ScratchStream.h>

namespace Torvane3D
{
    class CPlainWalkMgr : public CNetObjectMgr
    {
    public:
        using CNetObjectMgr::CNetObjectMgr;

    protected:
        void VisitStreamInCandidates(CNetMachine*, int32_t, CSlotVisitor& visitor) override { VisitAll(visitor); }
        void VisitCreatedFor(int, CSlotVisitor& visitor) override { VisitAll(visitor); }
        bool AppendSyncRecord(CNetObject* pElement, Packet& packet) override
        {
            m_Record.Reset();
            if (!pElement->WriteIdentifier(&m_Record) || !pElement->WriteSyncPacket(&m_Record) ||
                m_Record.GetSize() > MAX_NET_OBJECT_RECORD_SIZE)
                return false;
            return AppendRecord(packet, m_Record);
        }

    private:
        void VisitAll(CSlotVisitor& visitor)
        {
            for (size_t slot = 0; slot < GetCapacity(); ++slot) {
                if (!visitor.Visit(slot))
                    return;
            }
        }

        CScratchStream m_Record;
    };
}
