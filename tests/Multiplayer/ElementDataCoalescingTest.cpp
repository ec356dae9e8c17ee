// Element data held back within a frame: one packet per element and key with the last value,
// and after the flush every client holds exactly what it would have held had every change
// been sent at once.
#include "ElementTesting.h"

#include <map>

using namespace ElementTesting;

namespace
{
    // What each client knows: element id -> key -> integer value.
    using ClientView = std::map<int32_t, std::map<std::string, int32_t>>;

    // Reads the data entries of a packet 22 payload (count 1, id, entries) or of a create
    // record's data block into the element's view. Integers only.
    bool ApplyEntries(CPayload& r, std::map<std::string, int32_t>& data)
    {
        for (uint16_t n = r.U16(); n > 0; --n) {
            std::string strKey = r.Str();
            uint8_t ucType = r.U8();
            if (ucType == ARGUMENT_NIL)
                data.erase(strKey);
            else if (ucType == ARGUMENT_INTEGER)
                data[strKey] = r.I32();
            else
                return false;
        }
        return true;
    }

    // Plays the element packets one client received, in order, as the client would.
    void Apply(ClientView& view, const SentPacket& packet)
    {
        CPayload r(packet.m_Payload);
        switch (packet.m_uiId) {
        case PACKET_ELEMENT_CREATE:
            for (uint16_t n = r.U16(); n > 0; --n) {
                uint16_t usSize = r.U16();
                size_t end = r.Remaining() - usSize;
                r.I32(); // type
                int32_t iId = r.I32();
                r.Skip(12); // syncer, parent, dimension
                r.Str();    // name
                ASSERT_TRUE(ApplyEntries(r, view[iId]));
                r.Skip(r.Remaining() - end);
            }
            break;
        case PACKET_ELEMENT_DELETE:
            for (int32_t iId : DeletedIds(packet))
                view.erase(iId);
            break;
        case PACKET_ELEMENT_DATA: {
            r.U16();
            int32_t iId = r.I32();
            ASSERT_TRUE(view.count(iId)) << "data for element " << iId << " that the client does not have";
            ASSERT_TRUE(ApplyEntries(r, view[iId]));
            break;
        }
        case PACKET_ELEMENT_CLEAR_DATA: {
            r.U16();
            int32_t iId = r.I32();
            ASSERT_TRUE(view.count(iId));
            view[iId].clear();
            break;
        }
        default:
            break;
        }
    }

    // Clients 0, 1 and 2 joined; element E exists on 0 and 1, element F on 0. Both may
    // stream to clients without a player.
    class CDataWorld
    {
    public:
        explicit CDataWorld(bool bCoalesce)
        {
            m_World.m_Machines.SetCoalescing(bCoalesce);
            m_World.m_Machines.SetPendingSends(&m_World.m_Manager);
            for (int i = 0; i < 3; ++i)
                m_World.AddClient(i);
            m_pE = m_World.Add(ELEMENT_OBJECT);
            m_pF = m_World.Add(ELEMENT_OBJECT);
            for (CTestElement* p : {m_pE, m_pF}) {
                p->SetFlag(NETOBJECT_DISTANCE_STREAMING, false);
                p->SetFlag(NETOBJECT_ON_ALL_DIMENSIONS, true);
            }
            Created(m_pE, {0, 1});
            Created(m_pF, {0});
            m_World.m_Sender.Clear();
        }
        ~CDataWorld() { m_World.m_Machines.SetPendingSends(nullptr); }

        void Created(CTestElement* p, std::initializer_list<int> clients)
        {
            for (int i : clients) {
                p->SetCreatedFor(i, true);
                m_Views[i][p->GetId()];
            }
        }
        void Set(CTestElement* p, const char* szKey, int32_t iValue, bool bSync = true)
        {
            CArgumentInteger value(iValue);
            EXPECT_TRUE(p->SetData(szKey, &value, bSync));
        }
        // The frame ends; what went out is played on each client's view.
        void EndFrame()
        {
            m_World.m_Machines.FlushPending();
            for (const SentPacket& packet : m_World.m_Sender.m_Sent)
                Apply(m_Views[packet.m_iClient], packet);
        }
        size_t DataPackets() const { return m_World.m_Sender.Of(PACKET_ELEMENT_DATA).size(); }

        CElementWorld m_World;
        CTestElement* m_pE;
        CTestElement* m_pF;
        std::map<int, ClientView> m_Views;
    };

    struct DataCase
    {
        const char* m_szName;
        std::function<void(CDataWorld&)> m_Setup; // before the frame, sent at once
        std::function<void(CDataWorld&)> m_Frame;
        size_t m_DataPackets; // packet 22s sent at the frame's end when held back
    };
}

TEST(ElementDataCoalescing, OneFrameMatchesImmediateSends)
{
    const DataCase cases[] = {
        {"set/set", nullptr,
            [](CDataWorld& w) {
                w.Set(w.m_pE, "k", 1);
                w.Set(w.m_pE, "k", 2);
            },
            2},
        {"set/delete", nullptr,
            [](CDataWorld& w) {
                w.Set(w.m_pE, "k", 1);
                w.m_pE->RemoveData("k");
            },
            2},
        {"delete/set", [](CDataWorld& w) { w.Set(w.m_pE, "k", 1); },
            [](CDataWorld& w) {
                w.m_pE->RemoveData("k");
                w.Set(w.m_pE, "k", 5);
            },
            2},
        {"set then destroy", nullptr,
            [](CDataWorld& w) {
                w.Set(w.m_pE, "k", 1);
                w.m_World.m_Manager.DestroyObject(w.m_pE, true, false);
            },
            2},
        {"set then stream-in of a new client", nullptr,
            [](CDataWorld& w) {
                w.Set(w.m_pE, "k", 1);
                w.Set(w.m_pE, "k", 2);
                w.m_World.m_Manager.SendCreatePacket(w.m_World.Client(2), w.m_pE);
                w.Set(w.m_pE, "k", 3);
                w.Set(w.m_pE, "k", 4);
            },
            5},
        {"synced, then stored only, then stream-in", nullptr,
            [](CDataWorld& w) {
                w.Set(w.m_pE, "k", 1);
                w.Set(w.m_pE, "k", 2, false);
                w.m_World.m_Manager.SendCreatePacket(w.m_World.Client(2), w.m_pE);
            },
            2},
        {"stored only is never sent", nullptr, [](CDataWorld& w) { w.Set(w.m_pE, "k", 1, false); }, 0},
        {"two keys", nullptr,
            [](CDataWorld& w) {
                w.Set(w.m_pE, "a", 1);
                w.Set(w.m_pE, "b", 2);
                w.Set(w.m_pE, "a", 3);
            },
            4},
        {"two elements", nullptr,
            [](CDataWorld& w) {
                w.Set(w.m_pE, "k", 1);
                w.Set(w.m_pF, "k", 2);
                w.Set(w.m_pE, "k", 3);
                w.Set(w.m_pF, "k", 4);
            },
            3},
        {"set then clear", nullptr,
            [](CDataWorld& w) {
                w.Set(w.m_pE, "k", 1);
                w.m_pE->ClearData();
                w.Set(w.m_pE, "j", 2);
            },
            2},
        {"another packet of the element in between", nullptr,
            [](CDataWorld& w) {
                w.Set(w.m_pE, "k", 1);
                w.m_pE->SetDimension(3);
                w.Set(w.m_pE, "k", 2);
            },
            4},
        {"stream-out and back in", nullptr,
            [](CDataWorld& w) {
                w.Set(w.m_pE, "k", 1);
                w.m_pE->SetExistsFor(w.m_World.Client(1), false);
                w.m_World.m_Manager.DeleteFarAwayStuff(w.m_World.Client(1));
                w.Set(w.m_pE, "k", 2, false);
                w.m_pE->SetExistsFor(w.m_World.Client(1), true);
                w.m_World.m_Manager.SendCreatePacket(w.m_World.Client(1), w.m_pE);
            },
            2},
    };
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.m_szName);
        CDataWorld immediate(false), held(true);
        for (CDataWorld* w : {&immediate, &held}) {
            if (c.m_Setup) {
                c.m_Setup(*w);
                w->EndFrame();
                w->m_World.m_Sender.Clear();
            }
            c.m_Frame(*w);
        }
        // Nothing is held back without coalescing.
        size_t before = immediate.m_World.m_Sender.m_Sent.size();
        immediate.EndFrame();
        EXPECT_EQ(immediate.m_World.m_Sender.m_Sent.size(), before);
        held.EndFrame();
        EXPECT_EQ(held.m_Views, immediate.m_Views);
        EXPECT_EQ(held.DataPackets(), c.m_DataPackets);
    }
}

TEST(ElementDataCoalescing, HeldBackUntilAnyOtherSend)
{
    CDataWorld w(true);
    w.Set(w.m_pE, "k", 1);
    w.Set(w.m_pE, "k", 2);
    EXPECT_EQ(w.DataPackets(), 0u);
    // A packet of another element goes after the data made before it.
    w.m_pF->SetDimension(4);
    ASSERT_EQ(w.m_World.m_Sender.m_Sent.size(), 3u);
    EXPECT_EQ(w.m_World.m_Sender.m_Sent[0].m_uiId, PACKET_ELEMENT_DATA);
    EXPECT_EQ(w.m_World.m_Sender.m_Sent[1].m_uiId, PACKET_ELEMENT_DATA);
    EXPECT_EQ(w.m_World.m_Sender.m_Sent[2].m_uiId, PACKET_ELEMENT_DIMENSION);
    CPayload r(w.m_World.m_Sender.m_Sent[0].m_Payload);
    EXPECT_EQ(r.U16(), 1);
    EXPECT_EQ(r.I32(), w.m_pE->GetId());
    EXPECT_EQ(r.U16(), 1);
    EXPECT_EQ(r.Str(), "k");
    EXPECT_EQ(r.U8(), ARGUMENT_INTEGER);
    EXPECT_EQ(r.I32(), 2);
    EXPECT_EQ(r.Remaining(), 0u);
    // Flushing again sends nothing more.
    w.m_World.m_Sender.Clear();
    w.m_World.m_Machines.FlushPending();
    EXPECT_TRUE(w.m_World.m_Sender.m_Sent.empty());
}

// A stream-in handler that changes an element already written into the client's create
// packet: the client hears of the change only after that packet.
TEST(ElementDataCoalescing, ChangesDuringACreateWalkFollowTheCreatePacket)
{
    CDataWorld w(true);
    CNetMachine* pNew = w.m_World.Client(2);
    w.m_World.m_Events.m_StreamIn = [&](CNetObject* pElement, CNetMachine*) {
        if (pElement == w.m_pF)
            w.Set(w.m_pE, "late", 9);
        return true;
    };
    w.m_World.m_Manager.CreateObjectsAsNeeded(pNew, 0);
    std::vector<SentPacket> toNew;
    for (const SentPacket& p : w.m_World.m_Sender.m_Sent)
        if (p.m_iClient == 2)
            toNew.push_back(p);
    ASSERT_EQ(toNew.size(), 2u);
    EXPECT_EQ(toNew[0].m_uiId, PACKET_ELEMENT_CREATE);
    EXPECT_EQ(toNew[1].m_uiId, PACKET_ELEMENT_DATA);
    w.EndFrame();
    for (int i : {0, 1, 2})
        EXPECT_EQ(w.m_Views[i][w.m_pE->GetId()]["late"], 9) << "client " << i;
}
