// The shared world state: the game clock, the weather, a real-time timer and the GTA III
// bridge. Clients get it when they join, again every 10 seconds, and on the frame after a
// script changes it.
#pragma once

#include "GameClock.h"

#include <Engine/RefCounted.h>

#include <cstdint>

namespace Torvane3D
{
    class CNetMachine;
}
class CGTAServer;

class CWorld : public Torvane3D::CBaseObject
{
public:
    explicit CWorld(CGTAServer* pServer);

    // One packet to one client each.
    void SyncClock(Torvane3D::CNetMachine* pClient);
    void SyncWeather(Torvane3D::CNetMachine* pClient, bool bForced);
    void SyncMinuteDuration(Torvane3D::CNetMachine* pClient);
    void SyncTimer(Torvane3D::CNetMachine* pClient);
    void SyncSSVBridge(Torvane3D::CNetMachine* pClient);

    // What a joining client receives, in this order; the weather always as forced.
    void SyncJoin(Torvane3D::CNetMachine* pClient);

    // The frame step: timer, clock, the periodic resend and the pending syncs.
    void Process(double dDeltaSeconds);
    // The step with an explicit millisecond clock (tests drive it).
    void Process(double dDeltaSeconds, uint32_t uiNowMs);

    // Script changes, sent on the next frame.
    void SetWeather(uint8_t ucWeather, bool bForced);
    void MarkClockPending() { m_bClockPending = true; }
    // Stores it and tells every client at once; false (nothing changed) when refused.
    bool SetMinuteDuration(double dDuration);
    void SetSSVBridgeEnabled(bool bEnabled);
    bool IsSSVBridgeEnabled() const { return m_llBridge != 0; }

    CGameClock m_Clock;
    uint8_t m_ucWeather = 0;
    bool m_bWeatherForced = false;
    int64_t m_llTimer = 0;
    int64_t m_llBridge = 1;

    static constexpr double RESEND_INTERVAL = 10.0;

private:
    template <class tSync>
    void Broadcast(tSync sync);
    bool IsGTAIII(Torvane3D::CNetMachine* pClient) const;

    CGTAServer* m_pServer;
    bool m_bWeatherPending = false;
    bool m_bClockPending = false;
    uint32_t m_uiLastMs;
    double m_dPeriodic = 0.0;
};
