// gta.time, the weather, the bridge, the camera fade and the per-client camera interior
// and trainers.
#include "ScriptElementNatives.h"

#include "World.h"

#include <Engine/BinaryIO.h>
#include <Multiplayer/PacketIds.h>
#include <Network/Packet.h>

using namespace Torvane3D;

// Each native below reaches the world through the manager in the user pointer, calling GetWorld
// afresh on every access.
static CWorld* World(void* pUser)
{
    return GameManager(pUser)->GetWorld();
}

static bool FunctionGetHour(CNativeState* pState, int, void* pUser)
{
    // The stored hour and minute are bytes, widened to int32_t so the script receives a number.
    pState->m_RVal.AddNumber(static_cast<int32_t>(World(pUser)->m_Clock.m_ucHour));
    return true;
}

static bool FunctionSetHour(CNativeState* pState, int, void* pUser)
{
    int64_t iHour;
    if (!pState->CheckNumber(0, iHour))
        return false;
    // The hour is read as a 64-bit integer and handed whole to SetHour. MarkClockPending follows
    // the change, as it does for minute and second.
    World(pUser)->m_Clock.SetHour(iHour);
    World(pUser)->MarkClockPending();
    return true;
}

static bool FunctionGetMinute(CNativeState* pState, int, void* pUser)
{
    pState->m_RVal.AddNumber(static_cast<int32_t>(World(pUser)->m_Clock.m_ucMinute));
    return true;
}

static bool FunctionSetMinute(CNativeState* pState, int, void* pUser)
{
    int64_t iMinute;
    if (!pState->CheckNumber(0, iMinute))
        return false;
    World(pUser)->m_Clock.SetMinute(iMinute);
    World(pUser)->MarkClockPending();
    return true;
}

static bool FunctionGetSecond(CNativeState* pState, int, void* pUser)
{
    pState->m_RVal.AddNumber(World(pUser)->m_Clock.GetSecond());
    return true;
}

static bool FunctionSetSecond(CNativeState* pState, int, void* pUser)
{
    double dSecond;
    if (!pState->CheckNumber(0, dSecond))
        return false;
    // SetSecond reports whether it accepted the value. On refusal the call fails and
    // MarkClockPending is never reached.
    if (!World(pUser)->m_Clock.SetSecond(dSecond))
        return pState->Error("The second must be a finite number of a sensible size");
    World(pUser)->MarkClockPending();
    return true;
}

static bool FunctionGetDay(CNativeState* pState, int, void* pUser)
{
    pState->m_RVal.AddNumber(World(pUser)->m_Clock.m_iDay);
    return true;
}

static bool FunctionSetDay(CNativeState* pState, int, void* pUser)
{
    int32_t iDay;
    if (!pState->CheckNumber(0, iDay))
        return false;
    // Any int32_t day is stored directly in the clock.
    World(pUser)->m_Clock.m_iDay = iDay;
    return true;
}

static bool FunctionGetMinuteDuration(CNativeState* pState, int, void* pUser)
{
    pState->m_RVal.AddNumber(World(pUser)->m_Clock.GetMinuteDuration());
    return true;
}

static bool FunctionSetMinuteDuration(CNativeState* pState, int, void* pUser)
{
    double dDuration;
    if (!pState->CheckNumber(0, dDuration))
        return false;
    // SetMinuteDuration goes through the world rather than the clock. It returns false for values
    // it refuses, which the error text describes.
    if (!World(pUser)->SetMinuteDuration(dDuration))
        return pState->Error("The minute duration must be a positive number of seconds below 2147483");
    return true;
}

static bool FunctionGetCurrentWeather(CNativeState* pState, int, void* pUser)
{
    pState->m_RVal.AddNumber(static_cast<int32_t>(World(pUser)->m_ucWeather));
    return true;
}

static bool FunctionSetCurrentWeather(CNativeState* pState, int, void* pUser)
{
    uint8_t ucWeather;
    // The weather is read straight into one byte. Setting and forcing both call SetWeather and
    // differ only in its second argument: false here, true in forceWeather.
    if (!pState->CheckNumber(0, ucWeather))
        return false;
    World(pUser)->SetWeather(ucWeather, false);
    return true;
}

static bool FunctionForceWeather(CNativeState* pState, int, void* pUser)
{
    uint8_t ucWeather;
    if (!pState->CheckNumber(0, ucWeather))
        return false;
    World(pUser)->SetWeather(ucWeather, true);
    return true;
}

static bool FunctionIsSSVBridgeEnabled(CNativeState* pState, int, void* pUser)
{
    pState->m_RVal.AddBoolean(World(pUser)->IsSSVBridgeEnabled());
    return true;
}

static bool FunctionSetSSVBridgeEnabled(CNativeState* pState, int, void* pUser)
{
    bool bEnabled;
    if (!pState->CheckBoolean(0, bEnabled))
        return false;
    World(pUser)->SetSSVBridgeEnabled(bEnabled);
    return true;
}

static bool FunctionFadeCamera(CNativeState* pState, int iArgumentCount, void* pUser)
{
    CNetMachine* pClient;
    bool bFade;
    float fDuration = 1.0f;
    int32_t iColour = 0;
    if (!pState->CheckClass(GameManager(pUser)->GetScriptClasses().m_pClient, 0, false, &pClient) ||
        !pState->CheckBoolean(1, bFade) || !OptionalNumber(pState, 2, fDuration) || !OptionalNumber(pState, 3, iColour))
        return false;
    // The colour travels only when at least four arguments were passed and the colour is non-zero.
    // fadeCamera(c, true, 2) sends flags 1 and 2.0 with no colour, while fadeCamera(c, false, 1,
    // 255) sends flags 2, then 1.0, then the colour.
    bool bColour = iArgumentCount >= 4 && iColour != 0;
    Packet packet(PACKET_FADE_CAMERA);
    CBinaryWriter writer(&packet);
    // Bit 0 carries the fade direction, and bit 1 tells the reader whether an int32 colour follows
    // the duration.
    writer.WriteUInt8(static_cast<uint8_t>((bFade ? 1 : 0) | (bColour ? 2 : 0)));
    writer.WriteSingle(fDuration);
    if (bColour)
        writer.WriteInt32(iColour);
    pClient->SendPacket(&packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
    return true;
}

// Reads 'this' as the script Client class for the per-client properties. A null result means the
// check failed, and the native returns false.
static CGameClient* ThisGameClient(CNativeState* pState, void* pUser)
{
    CGameClient* pClient = nullptr;
    if (!pState->GetThis(GameManager(pUser)->GetScriptClasses().m_pClient, &pClient))
        return nullptr;
    return pClient;
}

static bool FunctionGetCameraInterior(CNativeState* pState, int, void* pUser)
{
    CGameClient* pClient = ThisGameClient(pState, pUser);
    if (!pClient)
        return false;
    pState->m_RVal.AddNumber(static_cast<int32_t>(pClient->GetCameraInterior()));
    return true;
}

// Sends one reliable, low-priority packet holding a single byte; it is used for the camera
// interior and the trainer switch.
static void SendByte(CNetMachine* pClient, unsigned uiPacketId, uint8_t ucValue)
{
    Packet packet(uiPacketId);
    CBinaryWriter writer(&packet);
    writer.WriteUInt8(ucValue);
    pClient->SendPacket(&packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

static bool FunctionSetCameraInterior(CNativeState* pState, int, void* pUser)
{
    CGameClient* pClient = ThisGameClient(pState, pUser);
    uint8_t ucInterior;
    if (!pClient || !pState->CheckNumber(0, ucInterior))
        return false;
    // The interior is stored on the client first, so the getter reflects it at once, and then it
    // is sent.
    pClient->SetCameraInterior(ucInterior);
    SendByte(pClient, PACKET_CAMERA_INTERIOR, ucInterior);
    return true;
}

static bool FunctionNetMachineGetTrainers(CNativeState* pState, int, void* pUser)
{
    CGameClient* pClient = ThisGameClient(pState, pUser);
    if (!pClient)
        return false;
    pState->m_RVal.AddBoolean(pClient->AreTrainersAllowed());
    return true;
}

static bool FunctionNetMachineSetTrainers(CNativeState* pState, int, void* pUser)
{
    CGameClient* pClient = ThisGameClient(pState, pUser);
    bool bTrainers;
    if (!pClient || !pState->CheckBoolean(0, bTrainers))
        return false;
    // A packet goes out only on a real change, so setting the current value again sends nothing.
    if (bTrainers != pClient->AreTrainersAllowed()) {
        pClient->SetTrainersAllowed(bTrainers);
        SendByte(pClient, PACKET_CLIENT_TRAINERS, bTrainers ? 1 : 0);
    }
    return true;
}

// ---- GTA IV sessions ----

// The game check comes before the arguments are looked at.
static bool SessionArguments(CNativeState* pState, void* pUser, CGameClient** ppClient)
{
    if (!GameManager(pUser)->IsGameIV())
        return pState->Error("GTA IV specific function.");
    return pState->CheckClass(GameManager(pUser)->GetScriptClasses().m_pClient, 0, false, ppClient);
}

// quickMatch and hostSession: (client, game mode, episode).
static bool SessionOrder(CNativeState* pState, void* pUser, void (CGameClient::*pOrder)(int32_t, int32_t))
{
    // The member pointer picks which CGameClient order runs once all three arguments have been
    // read. The client comes through SessionArguments, so a game other than IV fails first.
    CGameClient* pClient;
    int32_t iGameMode, iEpisode;
    if (!SessionArguments(pState, pUser, &pClient) || !pState->CheckNumber(1, iGameMode) ||
        !pState->CheckNumber(2, iEpisode))
        return false;
    (pClient->*pOrder)(iGameMode, iEpisode);
    return true;
}

static bool FunctionQuickMatch(CNativeState* pState, int, void* pUser)
{
    return SessionOrder(pState, pUser, &CGameClient::QuickMatch);
}

static bool FunctionHostSession(CNativeState* pState, int, void* pUser)
{
    return SessionOrder(pState, pUser, &CGameClient::HostSession);
}

static bool FunctionJoinSession(CNativeState* pState, int, void* pUser)
{
    CGameClient* pClient;
    CGameClient* pHost;
    // The host is a second Client argument, and both must pass the class check before the
    // departure test below.
    if (!SessionArguments(pState, pUser, &pClient) ||
        !pState->CheckClass(GameManager(pUser)->GetScriptClasses().m_pClient, 1, false, &pHost))
        return false;
    // A host that has gone has no index to give: the client would be sent to slot -1.
    if (pHost->GetIndex() < 0 || pHost->IsDeparting())
        return pState->Error("The host has left the server");
    pClient->JoinSession(pHost);
    return true;
}

void CGTAServerManager::RegisterWorldFunctions(ReflectedNamespace* pGlobal, ReflectedNamespace* pGame)
{
    // fadeCamera is registered twice, bound to the same native: globally with the extra true flag,
    // and in the game namespace.
    pGlobal->RegisterFunction("fadeCamera", "xb|fi", FunctionFadeCamera, this, true);
    pGame->AddProperty(this, "weather", ARGUMENT_INTEGER, FunctionGetCurrentWeather, FunctionSetCurrentWeather);
    pGame->RegisterFunction("forceWeather", "i", FunctionForceWeather, this);
    pGame->AddProperty(this, "ssvBridgeEnabled", ARGUMENT_BOOLEAN, FunctionIsSSVBridgeEnabled,
        FunctionSetSSVBridgeEnabled);
    pGame->RegisterFunction("fadeCamera", "xb|fi", FunctionFadeCamera, this);
    pGame->RegisterFunction("quickMatch", "xii", FunctionQuickMatch, this);
    pGame->RegisterFunction("hostSession", "xii", FunctionHostSession, this);
    pGame->RegisterFunction("joinSession", "xx", FunctionJoinSession, this);

    // The time properties live in a time namespace under game. The day getter returns the int32_t
    // m_iDay.
    ReflectedNamespace* pTime = pGame->AddNamespace("time");
    pTime->AddProperty(this, "minuteDuration", ARGUMENT_INTEGER, FunctionGetMinuteDuration, FunctionSetMinuteDuration);
    pTime->AddProperty(this, "hour", ARGUMENT_INTEGER, FunctionGetHour, FunctionSetHour);
    pTime->AddProperty(this, "minute", ARGUMENT_INTEGER, FunctionGetMinute, FunctionSetMinute);
    pTime->AddProperty(this, "second", ARGUMENT_FLOAT, FunctionGetSecond, FunctionSetSecond);
    pTime->AddProperty(this, "day", ARGUMENT_FLOAT, FunctionGetDay, FunctionSetDay);

    // The per-client properties are attached to the script Client class, so they read 'this'
    // through ThisGameClient.
    ReflectedClass* pClient = m_Classes.m_pClient;
    pClient->AddProperty(this, "cameraInterior", ARGUMENT_INTEGER, FunctionGetCameraInterior,
        FunctionSetCameraInterior);
    pClient->AddProperty(this, "trainers", ARGUMENT_BOOLEAN, FunctionNetMachineGetTrainers,
        FunctionNetMachineSetTrainers);
}
