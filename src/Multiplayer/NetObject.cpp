/*
 * Networked element state for a multiplayer server, kept in step with a CNetObjectMgr that owns
 * the id, name and pool maps. Every change that clients must see (name, dimension, parent, syncer,
 * data) updates local state first and then goes through SendRelated, which reaches only clients
 * the element has been created for. Per-client state is packed as 4-bit nibbles, and
 * m_iLowestCreatedClient lets every per-client loop start at the first created client. Create
 * payloads are written and read field by field in the same order, with the parent carried as a
 * pending id so the manager can attach it once that parent exists.
 */
#include <Multiplayer/NetObject.h>

#include <Engine/Assert.h>
#include <Engine/BinaryIO.h>
#include <Engine/Clock.h>
#include <Engine/Context.h>
#include <Multiplayer/NetMachine.h>
#include <Multiplayer/NetMachines.h>
#include <Multiplayer/NetObjectMgr.h>
#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Torvane3D
{
    // Each byte packs two clients' 4-bit states, low nibble for the even index and high nibble for
    // the odd one, so both start as CLIENT_STATE_EXISTS.
    static constexpr uint8_t CLIENT_STATES_DEFAULT = CLIENT_STATE_EXISTS | (CLIENT_STATE_EXISTS << 4);

    // Bytes of a compact length.
    static size_t CompactLengthSize(size_t n)
    {
        // Seven bits per byte: 127 takes 1 byte, 128 takes 2 (128 to 1 after one shift), and 16384
        // takes 3 (16384 to 128 to 1).
        size_t bytes = 1;
        while (n >= 0x80) {
            n >>= 7;
            ++bytes;
        }
        return bytes;
    }

    CNetObject::CNetObject(CNetObjectMgr* pManager)
        : m_pManager(pManager), m_fStreamOutDistance(std::numeric_limits<float>::infinity())
    {
        // Every client starts out with the element existing for it and not yet created.
        memset(m_ClientStates, CLIENT_STATES_DEFAULT, sizeof(m_ClientStates));
    }

    CNetObject::~CNetObject()
    {
        // Destruction through the manager leaves the element local and detached. An element
        // that never went through it (built, named or attached, then dropped) must still
        // leave no pointer to itself behind.
        TORVANE_ASSERT(m_iId == INVALID_NETWORK_ID && !m_pParent && m_iChildCount == 0);
        // Unmapping goes through the manager only for this element's own entries, so another
        // element that has since taken the same id or name keeps its mapping.
        DetachFromParent();
        for (ChildSlot& slot : m_Children)
            if (slot.m_bUsed)
                slot.m_pChild->m_pParent = nullptr;
        if (m_pManager) {
            if (m_iId != INVALID_NETWORK_ID)
                m_pManager->MapId(this, m_iId, INVALID_NETWORK_ID);
            if (m_bHasName)
                m_pManager->MapName(this, &m_strName, nullptr);
        }
        m_Data.Clear();
        m_pResource = nullptr;
    }

    CArgument* CNetObject::CreateArgument()
    {
        // The argument carries the current id, so an element without an id yields an argument
        // holding INVALID_NETWORK_ID.
        return new CArgumentNetObject(this, m_iId, m_pManager);
    }

    // ---- Identity ----

    void CNetObject::SetId(int32_t iId)
    {
        // The old id is passed along so the manager can drop the previous mapping before adding
        // the new one.
        int32_t iOld = m_iId;
        m_iId = iId;
        if (m_pManager)
            m_pManager->MapId(this, iOld, iId);
    }

    void CNetObject::SetName(const char* szName)
    {
        SetName(szName, szName ? strlen(szName) : 0);
    }

    void CNetObject::SetName(const char* pName, size_t length)
    {
        // The old name is moved out before the assign so the manager can still look up and remove
        // its entry under the previous key.
        std::string strOld = std::move(m_strName);
        bool bHadName = m_bHasName;
        // A null pointer means no name at all, which is kept apart from an empty name: only a
        // named element is entered in the manager's name map.
        m_bHasName = pName != nullptr;
        m_strName.assign(pName ? pName : "", pName ? length : 0);
        if (m_pManager)
            m_pManager->MapName(this, bHadName ? &strOld : nullptr, m_bHasName ? &m_strName : nullptr);
        // The name map is updated for every element, but the packet goes out only for networked
        // ones.
        if (!IsNetworked())
            return;
        Packet packet(PACKET_ELEMENT_NAME);
        CBinaryWriter writer(&packet);
        writer.WriteUInt16(1);
        writer.WriteInt32(m_iId);
        writer.WriteString(m_strName);
        SendRelated(&packet);
    }

    void CNetObject::SetDimension(int32_t iDimension)
    {
        // Setting the same dimension again sends nothing.
        if (iDimension == m_iDimension)
            return;
        m_iDimension = iDimension;
        Packet packet(PACKET_ELEMENT_DIMENSION);
        CBinaryWriter writer(&packet);
        writer.WriteUInt16(1);
        writer.WriteInt32(m_iId);
        writer.WriteInt32(iDimension);
        SendRelated(&packet);
    }

    int32_t CNetObject::GetEffectiveDimension() const
    {
        // Only the direct parent's own dimension counts; the parent's own parent is not consulted.
        return m_pParent ? m_pParent->m_iDimension : m_iDimension;
    }

    // ---- Parent and children ----

    CNetObject* CNetObject::GetChild(int iSlot) const
    {
        // Out-of-range and empty slots both give null, so callers can probe any index without
        // checking it first.
        if (iSlot < 0 || iSlot >= MAX_NET_OBJECT_CHILDREN || !m_Children[iSlot].m_bUsed)
            return nullptr;
        return m_Children[iSlot].m_pChild;
    }

    bool CNetObject::IsAncestorOrSelf(const CNetObject* pOther) const
    {
        // Parent chains never loop (SetParent refuses it), so this walk ends.
        for (const CNetObject* p = pOther; p; p = p->m_pParent)
            if (p == this)
                return true;
        return false;
    }

    int CNetObject::GetDepth() const
    {
        // Counts the element itself, so a root has depth 1 and its child has depth 2.
        int iDepth = 1;
        for (const CNetObject* p = m_pParent; p; p = p->m_pParent)
            ++iDepth;
        return iDepth;
    }

    // A leaf has height 1; an element with children and grandchildren has height 3.
    int CNetObject::GetSubtreeHeight() const
    {
        // Level by level, without recursion.
        std::vector<const CNetObject*> level{this}, next;
        int iHeight = 0;
        while (!level.empty()) {
            ++iHeight;
            next.clear();
            for (const CNetObject* p : level)
                for (const ChildSlot& slot : p->m_Children)
                    if (slot.m_bUsed)
                        next.push_back(slot.m_pChild);
            level.swap(next);
        }
        return iHeight;
    }

    // Clears the first slot that points to this element and lowers the parent's child count to
    // match; doing nothing without a parent makes it safe to call before any reattach or teardown.
    void CNetObject::DetachFromParent()
    {
        if (!m_pParent)
            return;
        for (ChildSlot& slot : m_pParent->m_Children) {
            if (slot.m_bUsed && slot.m_pChild == this) {
                slot.m_bUsed = false;
                slot.m_pChild = nullptr;
                --m_pParent->m_iChildCount;
                break;
            }
        }
        m_pParent = nullptr;
    }

    bool CNetObject::SetParent(CNetObject* pParent)
    {
        // Reparenting to the current parent, including null to null, sends nothing and returns
        // false.
        if (pParent == m_pParent)
            return false;
        // A full parent, one that would close a loop or one that would make the tree too deep
        // leaves everything as it was.
        if (pParent && (pParent->m_iChildCount >= MAX_NET_OBJECT_CHILDREN || IsAncestorOrSelf(pParent) ||
                           pParent->GetDepth() + GetSubtreeHeight() > MAX_NET_OBJECT_DEPTH))
            return false;
        DetachFromParent();
        if (pParent) {
            // The child-count check above guarantees a free slot, so this loop always finds one.
            for (ChildSlot& slot : pParent->m_Children) {
                if (!slot.m_bUsed) {
                    slot.m_bUsed = true;
                    slot.m_pChild = this;
                    ++pParent->m_iChildCount;
                    break;
                }
            }
            m_pParent = pParent;
        }
        NotePlacementChanged(); // a child may take its position from the parent
        // The packet goes out for detaching too, with INVALID_NETWORK_ID as the parent.
        Packet packet(PACKET_ELEMENT_PARENT);
        CBinaryWriter writer(&packet);
        writer.WriteUInt16(1);
        writer.WriteInt32(m_iId);
        writer.WriteInt32(pParent ? pParent->m_iId : INVALID_NETWORK_ID);
        SendRelated(&packet);
        return true;
    }

    bool CNetObject::SetFlag(eNetObjectFlag flag, bool bSet)
    {
        // Flags owned by the manager, such as registration and deletion, cannot be changed here;
        // the call reports false and changes nothing.
        if ((flag & MANAGER_FLAGS) != 0)
            return false;
        m_Flags.Set(flag, bSet);
        NotePlacementChanged();
        return true;
    }

    void CNetObject::NotePlacementChanged()
    {
        // The manager's placement stamp goes up on every parent, flag or id change, so anything
        // cached against the old stamp is known to be out of date.
        if (m_pManager)
            ++m_pManager->m_uiPlacementStamp;
    }

    void CNetObject::SetPendingParentId(int32_t iId)
    {
        int32_t iOld = m_iPendingParentId;
        m_iPendingParentId = iId;
        // The manager is told only when the id really changes, so its waiting-children lists stay
        // free of duplicate entries.
        if (m_pManager && iOld != iId)
            m_pManager->OnPendingParentChanged(this, iOld, iId);
    }

    void CNetObject::Remove()
    {
        // Detaching from its own parent comes first, so the element is no longer listed among that
        // parent's children while its own children are destroyed.
        SetParent(nullptr);
        // Children detach themselves from this element while being destroyed: work on a copy.
        CNetObject* children[MAX_NET_OBJECT_CHILDREN];
        int iCount = 0;
        for (const ChildSlot& slot : m_Children)
            if (slot.m_bUsed)
                children[iCount++] = slot.m_pChild;
        for (int i = 0; i < iCount; ++i) {
            CNetObject* pChild = children[i];
            // Destroying one child can detach another, so each child is checked again before it is
            // handled.
            if (pChild->m_pParent != this)
                continue;
            // A child the manager refuses to destroy, or any child when there is no manager, is
            // only detached and stays alive as a root.
            if (!m_pManager || !m_pManager->DestroyObject(pChild, false, true))
                pChild->SetParent(nullptr);
        }
        if (m_bHasName && m_pManager)
            m_pManager->MapName(this, &m_strName, nullptr);
        m_strName.clear();
        m_bHasName = false;
    }

    // ---- Syncer ----

    void CNetObject::SetSyncer(CNetMachine* pClient, bool bForced)
    {
        if (pClient != m_pSyncer.Get()) {
            // On a change of syncer, a transient element stops being kept in existence for the
            // previous syncer.
            if (m_pSyncer && m_Flags.Has(NETOBJECT_TRANSIENT))
                m_Flags.Set(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, false);
            m_pSyncer = pClient;
            Packet packet(PACKET_ELEMENT_SYNCER);
            CBinaryWriter writer(&packet);
            writer.WriteUInt16(1);
            writer.WriteInt32(m_iId);
            // Clients receive the syncer's index, or -1 for none.
            writer.WriteInt32(pClient ? pClient->GetIndex() : -1);
            SendRelated(&packet);
        }
        if (pClient) {
            // The forced flag is updated even when the syncer does not change, so the same client
            // can be made forced or unforced.
            m_Flags.Set(NETOBJECT_FORCED_SYNCER, bForced);
        } else {
            m_Flags.Set(NETOBJECT_FORCED_SYNCER, false);
            if (m_Flags.Has(NETOBJECT_TRANSIENT))
                m_Flags.Set(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, false);
        }
    }

    void CNetObject::SetSyncerId(int32_t iIndex)
    {
        // While a syncer is forced, ids from incoming payloads cannot replace it.
        if (m_Flags.Has(NETOBJECT_FORCED_SYNCER))
            return;
        CNetMachine* pClient = nullptr;
        // An out-of-range index, or a manager with no client table, clears the syncer.
        if (iIndex >= 0 && iIndex < MAX_NET_OBJECT_CLIENTS && m_pManager && m_pManager->GetMachines())
            pClient = m_pManager->GetMachines()->Get(iIndex);
        SetSyncer(pClient, false);
    }

    // ---- Per-client state ----

    uint8_t CNetObject::GetClientState(int iIndex) const
    {
        if (iIndex < 0 || iIndex >= MAX_NET_OBJECT_CLIENTS)
            return 0;
        // Client 5, for example, is the high nibble (shift 4) of byte 2.
        return static_cast<uint8_t>((m_ClientStates[iIndex >> 1] >> ((iIndex & 1) * 4)) & 0xF);
    }

    void CNetObject::SetClientState(int iIndex, uint8_t ucState)
    {
        // The index is not range-checked here; every caller in this file checks it first.
        uint8_t& byte = m_ClientStates[iIndex >> 1];
        int iShift = (iIndex & 1) * 4;
        byte = static_cast<uint8_t>((byte & ~(0xF << iShift)) | ((ucState & 0xF) << iShift));
    }

    void CNetObject::ResetClientStates()
    {
        memset(m_ClientStates, CLIENT_STATES_DEFAULT, sizeof(m_ClientStates));
        // Resetting every state to the default also clears every created bit, so no client is the
        // lowest created one.
        m_iLowestCreatedClient = -1;
    }

    bool CNetObject::IsCreatedFor(const CNetMachine* pClient) const
    {
        return pClient && IsCreatedFor(pClient->GetIndex());
    }

    void CNetObject::SetCreatedFor(CNetMachine* pClient, bool bCreated)
    {
        if (pClient)
            SetCreatedFor(pClient->GetIndex(), bCreated);
    }

    void CNetObject::SetCreatedFor(int iIndex, bool bCreated)
    {
        if (iIndex < 0 || iIndex >= MAX_NET_OBJECT_CLIENTS)
            return;
        uint8_t ucState = GetClientState(iIndex);
        // Nothing happens when the created bit already has the requested value, so the manager is
        // never told of a change that did not happen.
        if (((ucState & CLIENT_STATE_CREATED) != 0) == bCreated)
            return;
        SetClientState(iIndex, bCreated ? (ucState | CLIENT_STATE_CREATED) : (ucState & ~CLIENT_STATE_CREATED));
        if (bCreated) {
            if (m_iLowestCreatedClient == -1 || m_iLowestCreatedClient > iIndex)
                m_iLowestCreatedClient = iIndex;
        } else if (m_iLowestCreatedClient == iIndex) {
            // With clients 3 and 7 created, clearing 3 scans upward from 4 and finds 7; clearing a
            // client above the lowest leaves the lowest as it was.
            m_iLowestCreatedClient = -1;
            for (int i = iIndex + 1; i < MAX_NET_OBJECT_CLIENTS; ++i) {
                if (IsCreatedFor(i)) {
                    m_iLowestCreatedClient = i;
                    break;
                }
            }
        }
        // The manager's per-client bitsets are indexed by pool slot, so only registered elements
        // are reported.
        if (IsRegistered() && m_pManager)
            m_pManager->OnCreatedChanged(this, iIndex, bCreated);
    }

    bool CNetObject::ExistsFor(const CNetMachine* pClient) const
    {
        return pClient && (GetClientState(pClient->GetIndex()) & CLIENT_STATE_EXISTS) != 0;
    }

    void CNetObject::SetExistsFor(CNetMachine* pClient, bool bExists)
    {
        // Indexes outside the client range are ignored, leaving the state unchanged.
        if (!pClient || pClient->GetIndex() < 0 || pClient->GetIndex() >= MAX_NET_OBJECT_CLIENTS)
            return;
        uint8_t ucState = GetClientState(pClient->GetIndex());
        SetClientState(pClient->GetIndex(), bExists ? (ucState | CLIENT_STATE_EXISTS) : (ucState & ~CLIENT_STATE_EXISTS));
    }

    // ---- Permissions ----

    bool CNetObject::CanSendSync()
    {
        return m_Flags.Has(NETOBJECT_SEND_SYNC) && m_Flags.Has(NETOBJECT_NETWORKED) &&
            (!m_Flags.Has(NETOBJECT_ONLY_SYNC_IF_DETACHED) || !m_pParent);
    }

    bool CNetObject::CanSendSync(CNetMachine* pClient)
    {
        if (!m_Flags.Has(NETOBJECT_SEND_SYNC) || !m_Flags.Has(NETOBJECT_NETWORKED))
            return false;
        // A child flagged to sync only while detached is not sent to a client that already has its
        // parent.
        if (m_pParent && m_Flags.Has(NETOBJECT_ONLY_SYNC_IF_DETACHED) && m_pParent->IsCreatedFor(pClient))
            return false;
        CNetMachine* pSyncer = m_pSyncer.Get();
        // Nothing is sent without a syncer, and the syncer itself is never sent its own element's
        // sync.
        return pSyncer && pSyncer != pClient;
    }

    bool CNetObject::CanBeSyncer(CNetMachine*)
    {
        return m_Flags.Has(NETOBJECT_NETWORKED);
    }

    bool CNetObject::CanExistForMachine(CNetMachine* pClient)
    {
        return m_Flags.Has(NETOBJECT_NETWORKED) && m_Flags.Has(NETOBJECT_DEFAULT_EXISTANCE) && ExistsFor(pClient);
    }

    // ---- Position ----

    bool CNetObject::SetPosition(const CVector3D&) { return false; }
    // The base element has no position, so GetDistanceToMachine always fails unless a subclass
    // supplies one.
    bool CNetObject::GetPosition(CVector3D&) { return false; }
    bool CNetObject::SetRotation(const CVector3D&) { return false; }
    bool CNetObject::GetRotation(CVector3D&) { return false; }

    bool CNetObject::GetDistanceToMachine(CNetMachine* pClient, float& fDistance)
    {
        CNetObject* pPlayer = m_pManager ? m_pManager->GetPlayerElement(pClient) : nullptr;
        CVector3D vecPlayer, vecOwn;
        if (!pPlayer || !pPlayer->GetPosition(vecPlayer) || !GetPosition(vecOwn))
            return false;
        float dx = vecPlayer.x - vecOwn.x, dy = vecPlayer.y - vecOwn.y, dz = vecPlayer.z - vecOwn.z;
        // Straight-line distance between the client's player element and this element, in three
        // dimensions.
        fDistance = std::sqrt(dx * dx + dy * dy + dz * dz);
        return true;
    }

    // ---- Data ----

    bool CNetObject::SetData(const char* szKey, const CArgument* pValue, bool bSync)
    {
        if (!szKey)
            return false;
        size_t keyLength = strlen(szKey);
        // A null value or a nil argument means removing the key.
        bool bRemove = !pValue || pValue->GetType() == ARGUMENT_NIL;
        CArgument* pCopy = nullptr;
        if (!bRemove) {
            // Everything stored here goes into every create record of the element: refuse
            // what cannot be written, and what would not fit the record's 16-bit size.
            size_t valueSize = 0;
            if (!pValue->GetSize(valueSize)) {
                LogMessage(LOG_ERROR, "Element data \"%s\" of type %s cannot be sent to clients",
                    EscapeControlCharacters(szKey).c_str(), pValue->GetTypeName());
                return false;
            }
            size_t recordSize = 0;
            if (!m_pManager || !m_pManager->MeasureCreateRecord(this, recordSize)) {
                LogMessage(LOG_ERROR, "Element data \"%s\" refused: the element cannot be written",
                    EscapeControlCharacters(szKey).c_str());
                return false;
            }
            // One stored entry costs the key's compact length prefix, the key bytes, one type byte
            // and the value: key "hp" with an 8-byte value adds 1 + 2 + 1 + 8 = 12 bytes.
            size_t entrySize = CompactLengthSize(keyLength) + keyLength + 1;
            size_t oldValueSize = 0;
            // When the key already holds a value, that entry is already counted in the measured
            // record, so it is taken out before the new one is added.
            if (CArgument* pOld = m_Data.Get(std::string_view(szKey, keyLength)); pOld && pOld->GetSize(oldValueSize))
                recordSize -= entrySize + oldValueSize;
            if (recordSize + entrySize + valueSize > MAX_NET_OBJECT_RECORD_SIZE) {
                LogMessage(LOG_ERROR, "Element data \"%s\" refused: the element's record would exceed %zu bytes",
                    EscapeControlCharacters(szKey).c_str(), MAX_NET_OBJECT_RECORD_SIZE);
                return false;
            }
            pCopy = pValue->Clone();
            if (!pCopy) {
                LogMessage(LOG_ERROR, "Element data \"%s\" of type %s cannot be stored",
                    EscapeControlCharacters(szKey).c_str(), pValue->GetTypeName());
                return false;
            }
        }
        // The change is sent or queued before the map is updated; without bSync the change only
        // reaches clients that receive a create record later.
        if (bSync)
            SendDataChange(std::string_view(szKey, keyLength), pCopy);
        if (bRemove)
            m_Data.Remove(std::string_view(szKey, keyLength));
        else
            m_Data.Set(std::string_view(szKey, keyLength), pCopy);
        return true;
    }

    bool CNetObject::RemoveData(const char* szKey)
    {
        // A key that was not present sends nothing and returns false.
        if (!szKey || !m_Data.Remove(szKey))
            return false;
        SendDataChange(szKey, nullptr);
        return true;
    }

    void CNetObject::SendDataChange(std::string_view key, CArgument* pValue)
    {
        if (!m_pManager)
            return;
        // While the manager coalesces, changes are held and sent together by FlushData instead of
        // one packet per change.
        if (m_pManager->IsCoalescing()) {
            m_pManager->QueueData(this, key, pValue);
            return;
        }
        Packet packet(PACKET_ELEMENT_DATA);
        CNetObjectMgr::WriteDataChange(packet, m_iId, key, pValue);
        SendRelated(&packet);
    }

    void CNetObject::ClearData()
    {
        m_Data.Clear();
        m_PendingData.Clear(); // the clear supersedes them
        Packet packet(PACKET_ELEMENT_CLEAR_DATA);
        CBinaryWriter writer(&packet);
        writer.WriteUInt16(1);
        writer.WriteInt32(m_iId);
        SendRelated(&packet);
    }

    // ---- Payloads ----

    void CNetObject::UpdateLastPacketTime()
    {
        // Tick stamp taken whenever a payload is written or read for this element.
        m_uiLastPacketTime = GetTickCount32();
    }

    bool CNetObject::WriteIdentifier(Stream* pStream) const
    {
        CBinaryWriter writer(pStream);
        return writer.WriteInt32(m_iType) && writer.WriteInt32(m_iId);
    }

    bool CNetObject::WriteCreatePacket(Stream* pStream)
    {
        CBinaryWriter writer(pStream);
        CNetMachine* pSyncer = m_pSyncer.Get();
        // Field order (syncer index, parent id, dimension, name, data) must match
        // ReadCreatePacket. A missing manager fails the write, since the data encoding lives in
        // the manager.
        bool bOk = writer.WriteInt32(pSyncer ? pSyncer->GetIndex() : -1) &&
            writer.WriteInt32(m_pParent ? m_pParent->m_iId : INVALID_NETWORK_ID) && writer.WriteInt32(m_iDimension) &&
            writer.WriteString(m_strName) && m_pManager && m_pManager->WriteData(m_Data, pStream);
        // The time is stamped even when the write fails.
        UpdateLastPacketTime();
        return bOk;
    }

    bool CNetObject::ReadCreatePacket(Stream* pStream)
    {
        CBinaryReader reader(pStream);
        int32_t iSyncer, iParent, iDimension;
        std::string strName;
        if (!reader.ReadInt32(iSyncer) || !reader.ReadInt32(iParent) || !reader.ReadInt32(iDimension))
            return false;
        SetSyncerId(iSyncer);
        // The parent may not exist yet on this side, so only its id is kept; the manager attaches
        // it when possible.
        SetPendingParentId(iParent);
        // The dimension is taken directly rather than through SetDimension, so reading sends no
        // dimension packet.
        m_iDimension = iDimension;
        if (!reader.ReadString(strName))
            return false;
        // SetName also enters the name in the manager's name map.
        SetName(strName.data(), strName.size());
        // Read entries are merged into the existing data: keys not in the payload stay, and nil
        // entries remove keys.
        bool bOk = m_pManager && m_pManager->ReadData(m_Data, pStream);
        UpdateLastPacketTime();
        return bOk;
    }

    bool CNetObject::WriteSyncPacket(Stream*)
    {
        // The base element writes no sync fields and only stamps the time.
        UpdateLastPacketTime();
        return true;
    }

    bool CNetObject::ReadSyncPacket(Stream*)
    {
        UpdateLastPacketTime();
        return true;
    }

    void CNetObject::SendRelated(Packet* pPacket)
    {
        // Without a manager nothing is sent.
        if (m_pManager)
            m_pManager->SendObjectRelatedPacket(pPacket, this);
    }
}
