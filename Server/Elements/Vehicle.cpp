/*
 * Keeps a vehicle's occupants, colours, lock, engine, health and damage, and moves them over the
 * wire. Each setter that changes a state sends one packet to the related clients. The create
 * payload carries flags, lock and colours. The sync payload extends the physical sync and adds
 * damage and extra data only when the server is not running GTA IV. Occupant slots count only
 * while the ped still names this vehicle and seat, and the vehicle sends sync only while some seat
 * is occupied.
 */
#include "Elements/Vehicle.h"

#include "GTAServerManager.h"
#include "VehicleColours.h"

#include <Engine/BinaryIO.h>
#include <Engine/Context.h>
#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Torvane3D;

// ---- Damage state ----

bool CVehicleDamage::Write(CBinaryWriter& writer) const
{
    // Only the two low bits of the kind are kept; kinds 0 and 3 go out as that single byte.
    uint8_t ucKind = m_ucKind & 3;
    if (ucKind == 1) {
        // Kind 1 packs into one 32-bit word: bits 0-1 hold the kind, bits 2-13 the six 2-bit A
        // values, bits 14-17 the four 1-bit B values and bits 18-31 the seven 2-bit C values. The
        // four 2-bit D values follow in a separate byte.
        uint32_t uiWord = 1;
        for (unsigned i = 0; i < 6; ++i)
            uiWord |= uint32_t(m_GroupA[i] & 3) << (2 + 2 * i);
        for (unsigned i = 0; i < 4; ++i)
            uiWord |= uint32_t(m_GroupB[i] & 1) << (14 + i);
        for (unsigned i = 0; i < 7; ++i)
            uiWord |= uint32_t(m_GroupC[i] & 3) << (18 + 2 * i);
        uint8_t ucLast = 0;
        for (unsigned i = 0; i < 4; ++i)
            ucLast |= static_cast<uint8_t>((m_GroupD[i] & 3) << (2 * i));
        return writer.WriteUInt32(uiWord) && writer.WriteUInt8(ucLast);
    }
    if (ucKind == 2)
        return writer.WriteUInt8(static_cast<uint8_t>(2 | (m_GroupD[0] & 3) << 2 | (m_GroupD[1] & 3) << 4));
    return writer.WriteUInt8(ucKind);
}

bool CVehicleDamage::Read(CBinaryReader& reader)
{
    uint8_t ucFirst;
    if (!reader.ReadUInt8(ucFirst))
        return false;
    // The first byte is also the low byte of the kind 1 word, which is why it is read before the
    // kind is known.
    m_ucKind = ucFirst & 3;
    if (m_ucKind == 1) {
        uint8_t rest[3], ucLast;
        if (!reader.ReadBytes(rest, sizeof(rest)) || !reader.ReadUInt8(ucLast))
            return false;
        // Rebuilds the word from the first byte and the three that follow, with the first byte as
        // the low byte.
        uint32_t uiWord = ucFirst | uint32_t(rest[0]) << 8 | uint32_t(rest[1]) << 16 | uint32_t(rest[2]) << 24;
        for (unsigned i = 0; i < 6; ++i)
            m_GroupA[i] = (uiWord >> (2 + 2 * i)) & 3;
        for (unsigned i = 0; i < 4; ++i)
            m_GroupB[i] = (uiWord >> (14 + i)) & 1;
        for (unsigned i = 0; i < 7; ++i)
            m_GroupC[i] = (uiWord >> (18 + 2 * i)) & 3;
        for (unsigned i = 0; i < 4; ++i)
            m_GroupD[i] = (ucLast >> (2 * i)) & 3;
    } else if (m_ucKind == 2) {
        m_GroupD[0] = (ucFirst >> 2) & 3;
        m_GroupD[1] = (ucFirst >> 4) & 3;
    }
    // Kinds 0 and 3 read one byte and, like kind 2, leave the values they do not carry unchanged.
    return true;
}

// ---- Vehicle ----

CServerVehicle::CServerVehicle(CGTAServerManager* pManager) : CServerPhysical(pManager)
{
    SetType(ELEMENT_VEHICLE);
    SetFlag(NETOBJECT_DISTANCE_STREAMING, true);
}

CServerPed* CServerVehicle::GetOccupant(size_t seat) const
{
    // Seats past 8 never have an occupant.
    if (seat >= MAX_VEHICLE_SEATS)
        return nullptr;
    CServerPed* pPed = m_Occupants[seat].Get();
    // A ped that has moved on since it took the seat no longer occupies it.
    if (!pPed || pPed->GetVehicleId() != GetId() || pPed->GetSeat() != seat)
        return nullptr;
    return pPed;
}

void CServerVehicle::SetOccupant(size_t seat, CServerPed* pPed)
{
    // Out-of-range seats are ignored, and the slot is reassigned only when the ped differs.
    if (seat < MAX_VEHICLE_SEATS && m_Occupants[seat].Get() != pPed)
        m_Occupants[seat] = pPed;
}

bool CServerVehicle::HasOccupant() const
{
    // Goes through GetOccupant, so a ped that has left the vehicle or changed seat does not count.
    for (size_t seat = 0; seat < MAX_VEHICLE_SEATS; ++seat)
        if (GetOccupant(seat))
            return true;
    return false;
}

bool CServerVehicle::CanSendSync()
{
    // An empty vehicle sends no sync whatever the base rules allow; both overloads check
    // HasOccupant first.
    return HasOccupant() && CServerPhysical::CanSendSync();
}

bool CServerVehicle::CanSendSync(CNetMachine* pClient)
{
    return HasOccupant() && CServerPhysical::CanSendSync(pClient);
}

// ---- Colours and setters ----

void CServerVehicle::SetModelIndex(int32_t iModel)
{
    CServerPhysical::SetModelIndex(iModel);
    // The clients that have the vehicle would otherwise keep the old model's colours.
    if (RandomiseColours())
        ApplyColourChanges();
}

bool CServerVehicle::RandomiseColours()
{
    const CVehicleColours::tDefinitions* pDefinitions = nullptr;
    // Without a manager there are no definitions, and the call fails just as it does for an
    // unknown model.
    if (m_pGameManager)
        pDefinitions = &m_pGameManager->GetVehicleColours().FindDefinitions(static_cast<uint32_t>(m_iModelIndex));
    if (!pDefinitions || pDefinitions->empty()) {
        LogMessage(LOG_WARN, "Cannot randomise car colour %d!", m_iModelIndex);
        return false;
    }
    // Picks a definition from two rand() calls: r1 is doubled, r2's low bit becomes bit 0, and the
    // result is reduced modulo the count. Example: r1 = 5, r2 = 3 and four definitions give (10 |
    // 1) % 4 = 3.
    uint32_t r1 = static_cast<uint32_t>(rand());
    uint32_t r2 = static_cast<uint32_t>(rand());
    const CVehicleColourDefinition& definition = (*pDefinitions)[((r1 * 2) | (r2 & 1)) % pDefinitions->size()];
    m_bRGBColours = definition.m_bRGB;
    // The definition decides whether its four colours fill the RGB array or the palette bytes; the
    // array it does not fill keeps its old values.
    for (unsigned i = 0; i < 4; ++i) {
        if (definition.m_bRGB)
            m_uiRGBColours[i] = static_cast<uint32_t>(definition.m_iColours[i]);
        else
            m_ucColours[i] = static_cast<uint8_t>(definition.m_iColours[i]);
    }
    return true;
}

void CServerVehicle::ApplyColourChanges()
{
    // The payload is the vehicle id, a byte that is 1 for RGB or 0 for palette, then four uint32
    // values or four single bytes to match.
    Packet packet(PACKET_VEHICLE_COLOURS);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(GetId());
    writer.WriteUInt8(m_bRGBColours ? 1 : 0);
    for (unsigned i = 0; i < 4; ++i) {
        if (m_bRGBColours)
            writer.WriteUInt32(m_uiRGBColours[i]);
        else
            writer.WriteUInt8(m_ucColours[i]);
    }
    SendRelated(&packet);
}

void CServerVehicle::Fix()
{
    // Only the server's health is set here; the packet carries nothing but the vehicle id.
    m_fHealth = FULL_HEALTH;
    Packet packet(PACKET_VEHICLE_FIX);
    CBinaryWriter(&packet).WriteInt32(GetId());
    SendRelated(&packet);
}

void CServerVehicle::SetDoorsLocked(uint32_t uiStatus)
{
    // Setting the same status again sends nothing. The wire carries only the low byte of the
    // status.
    if (static_cast<uint32_t>(m_iLockStatus) == uiStatus)
        return;
    m_iLockStatus = static_cast<int32_t>(uiStatus);
    Packet packet(PACKET_VEHICLE_LOCKED);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(GetId());
    writer.WriteUInt8(static_cast<uint8_t>(uiStatus));
    SendRelated(&packet);
}

void CServerVehicle::SetEngine(bool bOn)
{
    // An unchanged engine state sends no packet.
    if (m_bEngine == bOn)
        return;
    m_bEngine = bOn;
    Packet packet(PACKET_VEHICLE_ENGINE);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(GetId());
    writer.WriteUInt8(bOn ? 1 : 0);
    SendRelated(&packet);
}

void CServerVehicle::Remove()
{
    CNetObjectMgr* pManager = GetManager();
    int32_t iId = GetId();
    if (pManager && iId != INVALID_NETWORK_ID) {
        // Only peds whose vehicle id names this vehicle are handled; the id is taken before the
        // base Remove runs.
        std::vector<CNetObject*> elements;
        pManager->GetObjectsOfType(ELEMENT_PED, elements);
        // Destroying a ped changes the pool: hold every ped while working through the list.
        std::vector<Strong<CServerPed>> peds;
        for (CNetObject* pElement : elements)
            if (static_cast<CServerPed*>(pElement)->GetVehicleId() == iId)
                peds.emplace_back(static_cast<CServerPed*>(pElement));
        for (CServerPed* pPed : peds) {
            // A ped destroyed earlier in the loop, or one that has moved to another vehicle, is
            // skipped.
            if (!pPed->IsRegistered() || pPed->GetVehicleId() != iId)
                continue;
            bool bInside = pPed->GetVehicleEnteringState() == VEHICLE_STATE_INSIDE;
            // Players and peds with a resource are never destroyed here; they are only taken out
            // of the vehicle.
            bool bKept = pPed->IsType(ELEMENT_PLAYER) || pPed->GetResource();
            // A ped that is inside and kept by neither rule is destroyed. If destroying it fails,
            // it falls through and is cleared like the others.
            if (bInside && !bKept && pManager->DestroyObject(pPed, true, false))
                continue;
            // Nobody keeps the id of a vehicle that is gone: it may soon name another one.
            pPed->SetVehicleEnteringState(nullptr, 0, VEHICLE_STATE_NONE);
        }
    }
    CServerPhysical::Remove();
}

// ---- Payloads ----

bool CServerVehicle::ReadVehicleCreate(CBinaryReader& reader)
{
    int32_t iFlags;
    uint8_t ucLock;
    if (!reader.ReadInt32(iFlags) || !reader.ReadUInt8(ucLock))
        return false;
    // Only the three named flag bits count; any other bits are ignored.
    m_bStrongGrip = (iFlags & VEHICLE_CREATE_STRONG_GRIP) != 0;
    m_bRGBColours = (iFlags & VEHICLE_CREATE_RGB_COLOURS) != 0;
    m_bEngine = (iFlags & VEHICLE_CREATE_ENGINE) != 0;
    // The lock status travels as one byte, so only values 0 to 255 survive a write and a read.
    m_iLockStatus = ucLock;
    // An RGB vehicle reads one uint32 per colour; otherwise the palette bytes come raw.
    if (m_bRGBColours) {
        for (uint32_t& uiColour : m_uiRGBColours)
            if (!reader.ReadUInt32(uiColour))
                return false;
        return true;
    }
    return reader.ReadBytes(m_ucColours, sizeof(m_ucColours));
}

bool CServerVehicle::WriteVehicleCreate(CBinaryWriter& writer) const
{
    // Mirrors ReadVehicleCreate field by field, so a payload that is written reads back the same.
    int32_t iFlags = (m_bStrongGrip ? VEHICLE_CREATE_STRONG_GRIP : 0) | (m_bRGBColours ? VEHICLE_CREATE_RGB_COLOURS : 0) |
        (m_bEngine ? VEHICLE_CREATE_ENGINE : 0);
    if (!writer.WriteInt32(iFlags) || !writer.WriteUInt8(static_cast<uint8_t>(m_iLockStatus)))
        return false;
    if (m_bRGBColours) {
        for (uint32_t uiColour : m_uiRGBColours)
            if (!writer.WriteUInt32(uiColour))
                return false;
        return true;
    }
    return writer.WriteBytes(m_ucColours, sizeof(m_ucColours));
}

bool CServerVehicle::ReadCreatePacket(Stream* pStream)
{
    if (!CServerPhysical::ReadCreatePacket(pStream))
        return false;
    CBinaryReader reader(pStream);
    return ReadVehicleCreate(reader);
}

bool CServerVehicle::WriteCreatePacket(Stream* pStream)
{
    if (!CServerPhysical::WriteCreatePacket(pStream))
        return false;
    CBinaryWriter writer(pStream);
    return WriteVehicleCreate(writer);
}

bool CServerVehicle::ReadVehicleSync(CBinaryReader& reader, tVehicleSync& sync) const
{
    int32_t iSyncFlag;
    if (!ReadPhysicalSync(reader, sync) || !reader.ReadInt32(iSyncFlag) || !reader.ReadSingle(sync.m_fHealth) ||
        !reader.ReadSingle(sync.m_fValues[0]) || !reader.ReadSingle(sync.m_fValues[1]) ||
        !reader.ReadSingle(sync.m_fValues[2]))
        return false;
    // Only bit 0 of the int32 flag is kept, and it is written back as 1 or 0.
    sync.m_bSyncFlag = (iSyncFlag & 1) != 0;
    // Whether the damage part follows depends on the server's game, not on the packet; without a
    // manager the full form is expected.
    sync.m_bFull = !(m_pGameManager && m_pGameManager->IsGameIV());
    if (!sync.m_bFull)
        return true;
    uint8_t ucByte;
    if (!reader.ReadUInt8(ucByte) || !reader.ReadUInt32(sync.m_uiVehicleWord) || !sync.m_Damage.Read(reader) ||
        !reader.ReadUInt8(sync.m_ucExtraFlags))
        return false;
    sync.m_bVehicleByte = ucByte != 0;
    // Bit 0 of the extra flags says that two more floats follow.
    if (sync.m_ucExtraFlags & 1)
        return reader.ReadSingle(sync.m_fExtra[0]) && reader.ReadSingle(sync.m_fExtra[1]);
    return true;
}

void CServerVehicle::ApplyVehicleSync(const tVehicleSync& sync)
{
    ApplyPhysicalSync(sync);
    m_bSyncFlag = sync.m_bSyncFlag;
    m_fHealth = sync.m_fHealth;
    memcpy(m_fValues, sync.m_fValues, sizeof(m_fValues));
    // On GTA IV the stored byte, word, damage and extras keep their last values.
    if (!sync.m_bFull)
        return;
    m_bVehicleByte = sync.m_bVehicleByte;
    m_uiVehicleWord = sync.m_uiVehicleWord;
    m_Damage = sync.m_Damage;
    m_ucExtraFlags = sync.m_ucExtraFlags;
    // When bit 0 is clear, the stored extras keep their old values and are not written out.
    if (m_ucExtraFlags & 1)
        memcpy(m_fExtra, sync.m_fExtra, sizeof(m_fExtra));
}

bool CServerVehicle::ReadSyncPacket(Stream* pStream)
{
    return ReadWholeSyncRecord(pStream, &CServerVehicle::ReadVehicleSync, &CServerVehicle::ApplyVehicleSync);
}

bool CServerVehicle::WriteSyncPacket(Stream* pStream)
{
    if (!CServerPhysical::WriteSyncPacket(pStream))
        return false;
    CBinaryWriter writer(pStream);
    if (!writer.WriteInt32(m_bSyncFlag ? 1 : 0) || !writer.WriteSingle(m_fHealth) || !writer.WriteSingle(m_fValues[0]) ||
        !writer.WriteSingle(m_fValues[1]) || !writer.WriteSingle(m_fValues[2]))
        return false;
    // Uses the same GTA IV test as ReadVehicleSync, so the payload the server writes has the shape
    // it reads.
    if (m_pGameManager && m_pGameManager->IsGameIV())
        return true;
    if (!writer.WriteUInt8(m_bVehicleByte ? 1 : 0) || !writer.WriteUInt32(m_uiVehicleWord) || !m_Damage.Write(writer) ||
        !writer.WriteUInt8(m_ucExtraFlags))
        return false;
    // The two extra floats are written only under the same bit that made the reader expect them.
    if (m_ucExtraFlags & 1)
        return writer.WriteSingle(m_fExtra[0]) && writer.WriteSingle(m_fExtra[1]);
    return true;
}
