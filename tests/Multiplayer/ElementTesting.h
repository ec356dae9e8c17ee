// Test doubles for the element manager: a positioned element, a recording sender, scripted
// events, and a world with fake clients.
#pragma once

#include <Engine/BinaryIO.h>
#include <Multiplayer/NetMachines.h>
#include <Multiplayer/NetObjectMgr.h>
#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>

#include "PlainWalkMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ElementTesting
{
    using namespace Torvane3D;

    // A minimal positioned element: the create payload is the base part and the position,
    // the sync payload the position. ReadSyncPacket reads a position, or m_iGreedyRead bytes
    // when set (to show that it cannot read past its record).
    class CTestElement : public CNetObject
    {
    public:
        // Streams by distance, coming in within 100 units and going out beyond 200; tests place
        // elements against these distances.
        CTestElement(CNetObjectMgr* pManager, int32_t iType, const CVector3D& vecPosition = {})
            : CNetObject(pManager), m_vecPosition(vecPosition)
        {
            SetType(iType);
            SetFlag(NETOBJECT_DISTANCE_STREAMING, true);
            SetStreamInDistance(100.0f);
            SetStreamOutDistance(200.0f);
        }

        bool SetPosition(const CVector3D& vecPosition) override
        {
            m_vecPosition = vecPosition;
            // After storing the position it calls the base's NotePlacementChanged.
            NotePlacementChanged();
            return true;
        }
        // A test clears m_bHasPosition to make an element that reports no position; vecPosition is
        // then left untouched.
        bool GetPosition(CVector3D& vecPosition) override
        {
            if (!m_bHasPosition)
                return false;
            vecPosition = m_vecPosition;
            return true;
        }
        bool WriteCreatePacket(Stream* pStream) override
        {
            // The base part is written first, and the position only if that succeeded.
            return CNetObject::WriteCreatePacket(pStream) && CBinaryWriter(pStream).WriteVector3D(m_vecPosition);
        }
        bool WriteSyncPacket(Stream* pStream) override
        {
            // Counts every attempt, including one whose base part fails.
            ++m_iSyncWrites;
            return CNetObject::WriteSyncPacket(pStream) && CBinaryWriter(pStream).WriteVector3D(m_vecPosition);
        }
        bool ReadSyncPacket(Stream* pStream) override
        {
            // The base read's result is not checked.
            CNetObject::ReadSyncPacket(pStream);
            ++m_iSyncReads;
            // Greedy mode reads m_iGreedyRead raw bytes, stores in m_LastRead how many Read
            // actually returned, and reports success whatever that count was.
            if (m_iGreedyRead > 0) {
                std::vector<unsigned char> bytes(m_iGreedyRead);
                m_LastRead = pStream->Read(bytes.data(), bytes.size());
                return true;
            }
            CVector3D vec;
            // On a short read the stored position stays as it was.
            if (!CBinaryReader(pStream).ReadVector3D(vec))
                return false;
            m_vecPosition = vec;
            return true;
        }
        bool CanBeDeleted() override { return m_bCanBeDeleted; }

        CVector3D m_vecPosition;
        bool m_bHasPosition = true;
        bool m_bCanBeDeleted = true;
        int m_iSyncWrites = 0;
        int m_iSyncReads = 0;
        int m_iGreedyRead = 0;
        size_t m_LastRead = 0;
    };

    // One packet as the sender saw it.
    struct SentPacket
    {
        int m_iClient;
        unsigned m_uiId;
        std::vector<uint8_t> m_Payload; // after the 8-byte header
        ePacketPriority m_Priority;
        ePacketFlags m_Flags;
        unsigned char m_ucChannel;
        // A SendPlayer call is recorded as PACKET_CLIENT_PLAYER with an empty payload and fixed
        // priority, flags and channel.
        bool m_bPlayer = false; // a SendPlayer call rather than a packet
    };

    class CRecordingSender : public INetObjectSender
    {
    public:
        void SendPacket(CNetMachine* pClient, Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
            unsigned char ucChannel) override
        {
            // Copies the bytes from PACKET_HEADER_SIZE up to GetSize, so the recorded payload
            // leaves out the header.
            const uint8_t* p = pPacket->GetData();
            m_Sent.push_back({pClient->GetIndex(), pPacket->GetId(),
                std::vector<uint8_t>(p + PACKET_HEADER_SIZE, p + pPacket->GetSize()), priority, flags, ucChannel});
        }
        void SendPlayer(CNetMachine* pClient) override
        {
            m_Sent.push_back({pClient->GetIndex(), PACKET_CLIENT_PLAYER, {}, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0,
                true});
        }
        // Copies the matching packets in the order they were sent.
        std::vector<SentPacket> Of(unsigned uiId) const
        {
            std::vector<SentPacket> out;
            for (const SentPacket& p : m_Sent)
                if (p.m_uiId == uiId)
                    out.push_back(p);
            return out;
        }
        std::vector<SentPacket> Of(unsigned uiId, int iClient) const
        {
            std::vector<SentPacket> out;
            for (const SentPacket& p : m_Sent)
                if (p.m_uiId == uiId && p.m_iClient == iClient)
                    out.push_back(p);
            return out;
        }
        void Clear() { m_Sent.clear(); }

        std::vector<SentPacket> m_Sent;
    };

    // Records every event as text ("in 3 0", "out 3 0", "destroy 3") and lets a test decide.
    class CScriptedEvents : public IElementEvents
    {
    public:
        bool OnElementStreamIn(CNetObject* pElement, CNetMachine* pClient) override
        {
            // The event is logged before the handler runs; with no handler set, the answer is
            // true.
            m_Log.push_back("in " + std::to_string(pElement->GetId()) + " " + std::to_string(pClient->GetIndex()));
            return m_StreamIn ? m_StreamIn(pElement, pClient) : true;
        }
        bool OnElementStreamOut(CNetObject* pElement, CNetMachine* pClient) override
        {
            m_Log.push_back("out " + std::to_string(pElement->GetId()) + " " + std::to_string(pClient->GetIndex()));
            return m_StreamOut ? m_StreamOut(pElement, pClient) : true;
        }
        bool OnElementDestroy(CNetObject* pElement) override
        {
            m_Log.push_back("destroy " + std::to_string(pElement->GetId()));
            return m_Destroy ? m_Destroy(pElement) : true;
        }
        // Only logged: a test cannot change what this does.
        void RemoveHandlersOfSource(CNetObject* pElement) override
        {
            m_Log.push_back("unbind " + std::to_string(pElement->GetId()));
        }

        std::function<bool(CNetObject*, CNetMachine*)> m_StreamIn, m_StreamOut;
        std::function<bool(CNetObject*)> m_Destroy;
        std::vector<std::string> m_Log;
    };

    // Little-endian reader over a recorded payload.
    class CPayload
    {
    public:
        explicit CPayload(const std::vector<uint8_t>& bytes) : m_Bytes(bytes) {}
        template <class T>
        T Get()
        {
            // If too few bytes remain, the EXPECT fails and v comes back zero, but m_Pos still
            // advances. Reading an I32 from a 3-byte payload gives 0, and Remaining is 0
            // afterwards.
            T v{};
            EXPECT_LE(m_Pos + sizeof(T), m_Bytes.size()) << "payload too short";
            if (m_Pos + sizeof(T) <= m_Bytes.size())
                memcpy(&v, m_Bytes.data() + m_Pos, sizeof(T));
            m_Pos += sizeof(T);
            return v;
        }
        uint16_t U16() { return Get<uint16_t>(); }
        int32_t I32() { return Get<int32_t>(); }
        uint8_t U8() { return Get<uint8_t>(); }
        float F32() { return Get<float>(); }
        std::string Str()
        {
            // A one-byte length and then that many bytes.
            uint8_t n = U8(); // short strings only in these tests
            std::string s(reinterpret_cast<const char*>(m_Bytes.data() + m_Pos), n);
            m_Pos += n;
            return s;
        }
        // Clamped to 0 once a short read or a Skip has moved m_Pos past the end.
        size_t Remaining() const { return m_Pos <= m_Bytes.size() ? m_Bytes.size() - m_Pos : 0; }
        void Skip(size_t n) { m_Pos += n; }

    private:
        std::vector<uint8_t> m_Bytes;
        size_t m_Pos = 0;
    };

    // Builds a client packet's payload.
    class CBytes
    {
    public:
        template <class T>
        CBytes& Put(T v)
        {
            // Appends v's bytes in host byte order, which matches CPayload's little-endian reads
            // on a little-endian host.
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
            m_Data.insert(m_Data.end(), p, p + sizeof(T));
            return *this;
        }
        CBytes& Raw(const std::vector<uint8_t>& bytes)
        {
            m_Data.insert(m_Data.end(), bytes.begin(), bytes.end());
            return *this;
        }
        Strong<CMemoryStream> Stream() const { return MakeStrong<CMemoryStream>(m_Data.data(), m_Data.size()); }
        std::vector<uint8_t> m_Data;
    };

    // A manager with fake clients, a recording sender and scripted events. With bPlainWalk the
    // manager walks the whole pool in every pass instead of using its own ways.
    class CElementWorld
    {
    public:
        // m_Machines is declared before m_pOwnManager, so it is already built when its address is
        // passed here, and m_Manager is bound only after the pointer is set.
        explicit CElementWorld(size_t capacity = CNetObjectMgr::DEFAULT_POOL_CAPACITY, bool bPlainWalk = false)
            : m_pOwnManager(bPlainWalk ? std::make_unique<CPlainWalkMgr>(&m_Machines, capacity)
                                       : std::make_unique<CNetObjectMgr>(&m_Machines, capacity)),
              m_Manager(*m_pOwnManager)
        {
            m_Manager.SetSender(&m_Sender);
            m_Manager.SetEvents(&m_Events);
        }
        ~CElementWorld()
        {
            // Events are detached before Shutdown, so no callback during shutdown reaches m_Events
            // or a test's lambdas; the machines are cleared last.
            m_Manager.SetEvents(nullptr);
            m_Manager.Shutdown();
            m_Machines.ClearAll();
        }

        // A joined, streaming client in the slot.
        CNetMachine* AddClient(int iIndex, bool bJoined = true)
        {
            Strong<CNetMachine> p = MakeStrong<CGameClient>(&m_Manager, &m_Machines);
            p->SetName("client" + std::to_string(iIndex));
            p->SetJoined(bJoined);
            p->SetStreaming(true);
            // m_Machines holds the strong reference, which keeps the returned raw pointer valid.
            m_Machines.Set(iIndex, p);
            return p;
        }
        CNetMachine* AddConsole()
        {
            Strong<CNetMachine> p = MakeStrong<CNetMachine>(&m_Manager, &m_Machines);
            p->SetName("Console");
            p->SetConsole(true);
            m_Machines.Set(255, p);
            return p;
        }
        CNetMachine* Client(int iIndex) { return m_Machines.Get(iIndex); }

        // A registered element; the manager's pool keeps it alive.
        CTestElement* Add(int32_t iType, const CVector3D& vecPosition = {})
        {
            Strong<CTestElement> p = MakeStrong<CTestElement>(&m_Manager, iType, vecPosition);
            // A failed registration is reported through the EXPECT, but the pointer is still
            // returned.
            EXPECT_TRUE(m_Manager.RegisterNetObject(p));
            return p;
        }
        // A registered player element of the client at the position.
        CTestElement* AddPlayer(CNetMachine* pClient, const CVector3D& vecPosition)
        {
            CTestElement* p = Add(ELEMENT_PLAYER, vecPosition);
            // The client is given both the element and its id.
            pClient->SetPlayer(p, p->GetId());
            return p;
        }

        // Declared first so it outlives and precedes the manager, whose constructor receives its
        // address.
        CNetMachines m_Machines;
        std::unique_ptr<CNetObjectMgr> m_pOwnManager;
        CNetObjectMgr& m_Manager;
        CRecordingSender m_Sender;
        CScriptedEvents m_Events;
    };

    // The ids of a delete packet payload.
    inline std::vector<int32_t> DeletedIds(const SentPacket& packet)
    {
        CPayload r(packet.m_Payload);
        std::vector<int32_t> ids;
        // A u16 count followed by that many i32 ids.
        for (uint16_t n = r.U16(); n > 0; --n)
            ids.push_back(r.I32());
        return ids;
    }

    // The ids of a create or sync packet payload (records of size, type, id, ...).
    inline std::vector<int32_t> RecordIds(const SentPacket& packet)
    {
        CPayload r(packet.m_Payload);
        std::vector<int32_t> ids;
        // Each record is a u16 size, which covers what follows it, then a type and an id. A size
        // of 20 gives 4 bytes of type, 4 of id, and 12 skipped.
        for (uint16_t n = r.U16(); n > 0; --n) {
            uint16_t usSize = r.U16();
            r.I32();
            ids.push_back(r.I32());
            r.Skip(usSize - 8);
        }
        return ids;
    }
}
