/*
 * Keeps the world state that clients share and sends it as low-priority reliable packets. Process
 * runs once a frame. It adds real milliseconds to the timer and advances the clock. Every
 * RESEND_INTERVAL it sends the timer and marks the clock and weather pending, then it flushes
 * whatever is pending. SetWeather and MarkClockPending only set flags for that flush.
 * SetMinuteDuration and SetSSVBridgeEnabled broadcast at once. SyncJoin sends the full state to
 * one new client, and Broadcast picks which clients a change reaches.
 */
#include "World.h"

#include "GTAServer.h"

#include <Engine/BinaryIO.h>
#include <Engine/Clock.h>
#include <Multiplayer/NetMachine.h>
#include <Multiplayer/NetMachines.h>
#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>

#include <cmath>

using namespace Torvane3D;

// The first Process adds only the milliseconds that passed since construction. The clock's minute
// duration starts from the server setting.
CWorld::CWorld(CGTAServer* pServer) : m_pServer(pServer), m_uiLastMs(GetTickCount32())
{
    m_Clock.SetMinuteDuration(pServer->m_fMinuteDuration);
}

// Every world packet uses the same low priority, the reliable flag and channel 0.
static void SendWorldPacket(CNetMachine* pClient, Packet& packet)
{
    pClient->SendPacket(&packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

// When time sync is off, even a joining client gets no clock. The minute fraction is cut to a
// whole uint16.
void CWorld::SyncClock(CNetMachine* pClient)
{
    if (!m_pServer->m_bTimeSync)
        return;
    Packet packet(PACKET_WORLD_CLOCK);
    CBinaryWriter writer(&packet);
    writer.WriteUInt8(m_Clock.m_ucHour);
    writer.WriteUInt8(m_Clock.m_ucMinute);
    writer.WriteUInt16(static_cast<uint16_t>(m_Clock.m_dMinuteFraction));
    SendWorldPacket(pClient, packet);
}

// Payload: the forced flag as 0 or 1, then the weather id.
void CWorld::SyncWeather(CNetMachine* pClient, bool bForced)
{
    if (!m_pServer->m_bWeatherSync)
        return;
    Packet packet(PACKET_WORLD_WEATHER);
    CBinaryWriter writer(&packet);
    writer.WriteUInt8(bForced ? 1 : 0);
    writer.WriteUInt8(m_ucWeather);
    SendWorldPacket(pClient, packet);
}

void CWorld::SyncMinuteDuration(CNetMachine* pClient)
{
    Packet packet(PACKET_WORLD_MINUTE_DURATION);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(m_Clock.GetMinuteDurationMs());
    SendWorldPacket(pClient, packet);
}

void CWorld::SyncTimer(CNetMachine* pClient)
{
    Packet packet(PACKET_WORLD_TIMER);
    CBinaryWriter writer(&packet);
    writer.WriteInt64(m_llTimer);
    SendWorldPacket(pClient, packet);
}

bool CWorld::IsGTAIII(CNetMachine* pClient) const
{
    // Game id 1 marks a GTA III client. Only those clients receive the bridge.
    return pClient->GetGame() == 1;
}

void CWorld::SyncSSVBridge(CNetMachine* pClient)
{
    if (!IsGTAIII(pClient))
        return;
    Packet packet(PACKET_WORLD_BRIDGE);
    CBinaryWriter writer(&packet);
    writer.WriteInt64(m_llBridge);
    SendWorldPacket(pClient, packet);
}

// The timer and minute duration always go out. The clock and weather go out only if the server's
// sync switches allow them. The bridge goes out only to GTA III clients.
void CWorld::SyncJoin(CNetMachine* pClient)
{
    SyncMinuteDuration(pClient);
    SyncClock(pClient);
    SyncWeather(pClient, true);
    SyncTimer(pClient);
    SyncSSVBridge(pClient);
}

// Every client of the server's game below the player limit, joined or still joining.
template <class tSync>
void CWorld::Broadcast(tSync sync)
{
    // The limit is the smaller of the player limit and CONSOLE_SLOT: with 32 players and a larger
    // console slot, only slots 0 to 31 are reached. Clients of another game are skipped.
    int32_t iLimit = m_pServer->m_iMaxPlayers < CNetMachines::CONSOLE_SLOT ? m_pServer->m_iMaxPlayers
                                                                          : CNetMachines::CONSOLE_SLOT;
    for (int32_t i = 0; i < iLimit; ++i) {
        CNetMachine* pClient = m_pServer->GetMachines().Get(i);
        if (pClient && !pClient->IsConsole() && pClient->GetGame() == m_pServer->m_iGame)
            sync(pClient);
    }
}

void CWorld::Process(double dDeltaSeconds)
{
    Process(dDeltaSeconds, GetTickCount32());
}

void CWorld::Process(double dDeltaSeconds, uint32_t uiNowMs)
{
    m_dPeriodic += dDeltaSeconds;
    // Unsigned difference: a wrap of the 32-bit clock does not disturb the timer.
    m_llTimer += static_cast<uint32_t>(uiNowMs - m_uiLastMs);
    m_uiLastMs = uiNowMs;
    m_Clock.Advance(dDeltaSeconds);
    // The test is strictly greater. The reset to zero drops the excess over the interval rather
    // than carrying it over.
    if (m_dPeriodic > RESEND_INTERVAL) {
        m_bClockPending = true;
        m_bWeatherPending = true;
        Broadcast([this](CNetMachine* pClient) { SyncTimer(pClient); });
        m_dPeriodic = 0.0;
    }
    // The flag is set either by the resend above or by MarkClockPending since the last frame. Both
    // cases send a single broadcast.
    if (m_bClockPending) {
        Broadcast([this](CNetMachine* pClient) { SyncClock(pClient); });
        m_bClockPending = false;
    }
    if (m_bWeatherPending) {
        // The resend also uses the forced flag from the latest SetWeather.
        Broadcast([this](CNetMachine* pClient) { SyncWeather(pClient, m_bWeatherForced); });
        m_bWeatherPending = false;
    }
}

// Several calls in one frame collapse into one send, which carries the last values.
void CWorld::SetWeather(uint8_t ucWeather, bool bForced)
{
    m_ucWeather = ucWeather;
    m_bWeatherForced = bForced;
    m_bWeatherPending = true;
}

bool CWorld::SetMinuteDuration(double dDuration)
{
    // A refused duration sends nothing. An accepted one goes to clients at once instead of waiting
    // for Process.
    if (!m_Clock.SetMinuteDuration(dDuration))
        return false;
    Broadcast([this](CNetMachine* pClient) { SyncMinuteDuration(pClient); });
    return true;
}

void CWorld::SetSSVBridgeEnabled(bool bEnabled)
{
    // Zero means disabled, so enabling while the timer is still 0 stores 1 instead. Otherwise the
    // current timer value is stored.
    m_llBridge = bEnabled ? (m_llTimer == 0 ? 1 : m_llTimer) : 0;
    Broadcast([this](CNetMachine* pClient) { SyncSSVBridge(pClient); });
}
