/*
 * Builds and runs the game-independent server. The constructor creates the transport, the script
 * registries, the command handlers and the script engines, each after what it depends on. The
 * destructor tears them down in a matching reverse order. Frame runs one tick under the server
 * lock: deferred events, timers, HTTP requests and the remote console come first, then the quit
 * check, transport, sessions, floods, masterlist, and element streaming and sync on 64-bit
 * interval clocks, then the per-frame hook, flushing of coalesced sends and the query snapshot.
 * Typed console lines run afterwards, outside the lock. MainLoop repeats Frame with a sleep that
 * is short while peers exist.
 */
#include "BaseServer.h"
#include "Defines.h"
#include "Documentation.h"
#include "ServerNatives.h"
#include "Startup.h"
#include "ServerResourceMgr.h"

#include <Engine/Context.h>
#include <SquirrelScripting/SquirrelScripting.h>

#include <chrono>
#include <cstring>
#include <unistd.h>

using namespace Torvane3D;

// The destructor clears this when it still points at the server being destroyed.
CBaseServer* g_pServer = nullptr;

static constexpr uint32_t FRAME_SLEEP_ACTIVE_MS = 5;
static constexpr uint32_t FRAME_SLEEP_IDLE_MS = 100;
// PumpConsoleInput drops longer lines.
static constexpr size_t MAX_CONSOLE_LINE = 255; // line feed included

// Nanoseconds on the steady clock, matching the frequency of 1,000,000,000 that
// InitialiseFrameTimer passes.
static uint64_t ReadFrameCounter()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// `say`: a chat line from the issuing client.
class CSayCommandHandler : public CCommandHandler
{
public:
    explicit CSayCommandHandler(CBaseServer* pServer) : m_pServer(pServer) {}
    void Execute(const char*, const char* szArguments, CBaseObject* pSource) override
    {
        // Only a client (the console client for typed lines) can say something.
        if (CNetMachine* pClient = dynamic_cast<CNetMachine*>(pSource))
            m_pServer->UserChat(pClient, szArguments, strlen(szArguments));
    }

private:
    CBaseServer* m_pServer;
};

// `quit` and `exit`.
class CExitCommandHandler : public CCommandHandler
{
public:
    explicit CExitCommandHandler(CBaseServer* pServer) : m_pServer(pServer) {}
    void Execute(const char*, const char*, CBaseObject*) override
    {
        // Either flag makes IsQuitRequested true, so Frame returns false at its next quit check.
        m_pServer->SetQuit();
        m_pServer->RaiseQuitSignal();
    }

private:
    CBaseServer* m_pServer;
};

// Unknown commands: answered only to the console (typed, the remote console, the command
// file, privileged scripts); clients are never told.
class CUnhandledCommandHandler2 : public CUnhandledCommandHandler
{
public:
    explicit CUnhandledCommandHandler2(CBaseServer* pServer) : m_pServer(pServer) {}
    void Execute(const char* szCommand, const char*, CBaseObject* pSource) override
    {
        // A null source gets the reply like the console machine does; any other source is ignored.
        if (pSource && pSource != m_pServer->GetConsoleMachine())
            return;
        GetOwner()->GetReplyLogger()->LogFormatted(LOG_ERROR,
            "'%s' is not recognized as an internal or external command, operable program or batch file.",
            szCommand);
    }

private:
    CBaseServer* m_pServer;
};

void CFrameTimer::Initialise(uint64_t ullCounter, uint64_t ullFrequency)
{
    m_dAccumulator = 0.0;
    // A zero frequency becomes 1, so the divisions in Advance and GetMilliseconds never divide by
    // zero.
    m_ullFrequency = ullFrequency ? ullFrequency : 1;
    m_ullStartCounter = ullCounter;
    m_ullLastCounter = ullCounter;
}

void CFrameTimer::Advance(uint64_t ullCounter, FrameTimeInfo& info)
{
    // A counter that moved backwards counts as no elapsed time.
    uint64_t ullElapsed = ullCounter >= m_ullLastCounter ? ullCounter - m_ullLastCounter : 0;
    m_ullLastCounter = ullCounter;
    double dElapsed = static_cast<double>(ullElapsed) / static_cast<double>(m_ullFrequency);
    // Example: 200,000,000 ticks at 1e9 Hz is 0.2 s, clamped to 0.0625 and scaled by 1.0. With a
    // step of 1/60, that gives 3 steps (3.75 truncated) and leaves 0.0125 s in the accumulator.
    double dDelta = (dElapsed < info.m_dMaxDelta ? dElapsed : info.m_dMaxDelta) * info.m_dTimeScale;
    m_dAccumulator += dDelta;
    int32_t iSteps = static_cast<int32_t>(m_dAccumulator / info.m_dFixedStep);
    m_dAccumulator -= iSteps * info.m_dFixedStep;
    info.m_dDelta = dDelta;
    info.m_iStepCount = iSteps;
}

uint64_t CFrameTimer::GetMilliseconds(uint64_t ullCounter) const
{
    uint64_t ullTicks = ullCounter >= m_ullStartCounter ? ullCounter - m_ullStartCounter : 0;
    // Split so the multiplication cannot overflow on long runs.
    return ullTicks / m_ullFrequency * 1000 + ullTicks % m_ullFrequency * 1000 / m_ullFrequency;
}

CBaseServer::CBaseServer()
{
    m_pNetServer = std::make_unique<CENetServer>(this);
    // The client table needs the transport, so the transport is created first.
    m_Machines.SetNetServer(m_pNetServer.get());
    // Registries come before anything below that uses the command handlers, the scripting registry
    // or the event triggers.
    CreateScriptRegistries();
    RegisterKeyDefines(m_DefineHandlers);
    m_pMasterlist = std::make_unique<CMasterlistAnnouncer>(this);
    m_pHTTPMgr = std::make_unique<CHTTPMgr>();
    if (g_pContext)
        m_pHTTPMgr->SetUserAgent(g_pContext->GetUserAgent());
    m_pConsoleQueue = std::make_shared<CPumpedEventLoop>();
    m_pQueryHandler = std::make_unique<CBrisbelGameProtocolHandler>(m_QueryInfoLock);
    m_pEventTriggers->CreateServerEvents();
    m_pCommandHandlers->AddCommandHandler(new CSayCommandHandler(this), "say");
    m_pCommandHandlers->AddCommandHandler(new CExitCommandHandler(this), "quit");
    m_pCommandHandlers->AddCommandHandler(new CExitCommandHandler(this), "exit");
    RegisterResourceCommands(m_pCommandHandlers.get(), m_pResourceMgr.get());
    m_pCommandHandlers->AddCommandHandler(new CDumpDocumentationCommandHandler(CDocumentationWriter(GetScripting()->GetGlobal(),
                                              &m_DefineHandlers, m_pEventHandlers.get(), m_pCommandHandlers.get())),
        "dumpdoc");
    // The handler for commands no registered handler takes.
    m_pCommandHandlers->SetUnhandledCommandHandler(new CUnhandledCommandHandler2(this));
    RegisterServerNatives(this);
    // Data changes go out once per key with the last value, at the frame's end at the latest.
    m_Machines.SetCoalescing(true);
    CHTTPMgr::RegisterFunctions(GetScripting(), m_pHTTPMgr.get());
    // Engines are added in this order, Lua first. AddScriptEngine keeps only those the registry
    // accepts.
    AddScriptEngine(std::make_unique<CLuaScripting>(GetScripting()), CScripting::GetVMKey("Lua"));
    AddScriptEngine(std::make_unique<CJSScripting>(GetScripting()), CScripting::GetVMKey("SpiderMonkey"));
    AddScriptEngine(std::make_unique<CSqScripting>(GetScripting()), CScripting::GetVMKey("Squirrel"));
    // Starts frame timing at construction; a later call restarts it and clears the frame info.
    InitialiseFrameTimer();
}

// The resource manager owns the scripting front object; the event, timer and network
// registries live beside it and are tied to the resource lifecycle through the hooks.
void CBaseServer::CreateScriptRegistries()
{
    // The resource manager's constructor takes the command handlers, so they must exist first.
    m_pCommandHandlers = std::make_unique<CCommandHandlers>();
    m_pCommandHandlers->SetPassSourceToScripts(true);
    m_pResourceMgr = std::make_unique<CServerResourceMgr>(this, m_pCommandHandlers.get());
    CScripting* pScripting = m_pResourceMgr->GetScripting();
    // Scripts receive the define list through the registry the resource manager owns.
    pScripting->m_pDefineHandlers = &m_DefineHandlers;
    SetResourceInfo(m_pResourceMgr.get());
    m_pModuleLoader = std::make_unique<CModuleLoader>(pScripting);

    m_pEventHandlers = std::make_unique<CEventHandlers>();
    m_pTimerHandlers = std::make_unique<CTimerHandlers>();
    m_pNetworkHandlers = std::make_unique<CNetworkHandlers>();
    m_pNetworkHandlers->SetMachines(&m_Machines);
    m_pKeyBinds = std::make_unique<CKeyBinds>();
    m_pXmlInterface = std::make_unique<CXmlInterface>();
    m_pEventTriggers = std::make_unique<CServerEventTriggers>(m_pEventHandlers.get(), m_pNetworkHandlers.get());
    // Session events go to the script triggers until SetServerEvents replaces them.
    m_pServerEvents = m_pEventTriggers.get();
    m_pResourceHooks = std::make_unique<CResourceHooks>(m_pEventHandlers.get(), m_pTimerHandlers.get(),
        m_pNetworkHandlers.get(), m_pKeyBinds.get());
    // The hooks tie the event, timer, network and key-bind registries to the resource lifecycle.
    m_pResourceMgr->SetHooks(m_pResourceHooks.get());

    m_pEventHandlers->RegisterFunctions(pScripting);
    m_pTimerHandlers->RegisterFunctions(pScripting);
    m_pNetworkHandlers->RegisterFunctions(pScripting);
    m_pKeyBinds->RegisterFunctions(pScripting);
    m_pXmlInterface->RegisterFunctions(pScripting);
    m_pCommandHandlers->RegisterFunctions(pScripting);
}

CBaseServer::~CBaseServer()
{
    // The input thread is released and its queue emptied first, so no typed line runs during
    // teardown.
    StopInputThread();
    ClearConsoleInput();
    // No timer fires once shut-down has begun.
    m_pTimerHandlers->RemoveTimers();
    m_pMasterlist.reset();
    m_pRConServer.reset();
    // Resources stop while the engines and registries they use still exist.
    m_pResourceMgr->ClearAllResources();
    // Modules let go of what they hold while the registry and the engines still exist.
    m_pModuleLoader->UnregisterModules();
    // Pending requests hold script functions: they go before the engines.
    m_pHTTPMgr.reset();
    // VMs leave the registry before their engine objects are destroyed.
    GetScripting()->RemoveVMs();
    m_ScriptEngines.clear();
    StopHttpServer();
    // The elements go while the clients are still there to hear of it.
    if (m_pNetObjectMgr)
        m_pNetObjectMgr->Shutdown();
    // Pending sends go out before the send queue is detached and the elements and clients are
    // destroyed.
    m_Machines.FlushPending();
    m_Machines.SetPendingSends(nullptr);
    m_pNetObjectMgr.reset();
    m_Machines.ClearAll();
    m_pConsoleMachine = nullptr;
    m_pResourceMgr.reset();
    SetResourceInfo(nullptr);
    m_pResourceHooks.reset();
    m_pCommandHandlers.reset();
    // The events pointer returns to the defaults before the triggers it may point at are freed.
    m_pServerEvents = &m_DefaultEvents;
    m_pEventTriggers.reset();
    m_pNetworkHandlers.reset();
    m_pKeyBinds.reset();
    m_pTimerHandlers.reset();
    m_pEventHandlers.reset();
    // The transport goes last.
    m_pNetServer.reset();
    if (g_pServer == this)
        g_pServer = nullptr;
}

void CBaseServer::InitialiseFrameTimer()
{
    m_FrameTime = FrameTimeInfo();
    m_FrameTimer.Initialise(ReadFrameCounter(), 1000000000);
}

bool CBaseServer::StartNetwork()
{
    CENetLimits limits;
    // The configured limits reach the transport and the client table before the port opens.
    limits.m_uiMaxPeersPerAddress = m_uiMaxPeersPerAddress;
    limits.m_uiHandshakeTimeoutMs = m_uiHandshakeTimeoutMs;
    limits.m_uiAcceptedTimeoutMs = m_uiPeerTimeoutMs;
    m_pNetServer->SetLimits(limits);
    m_Machines.SetFloodLimits(m_FloodLimits);
    {
        // Queries are answered as soon as the port opens, before the first frame.
        CScopedLock queryLock(m_QueryInfoLock);
        RefreshQueryInfo();
    }
    return m_pNetServer->Initialise(m_usPort, m_szBindIP, m_bMultithreaded);
}

bool CBaseServer::StartRConServer()
{
    m_pRConServer = std::make_unique<CRConServer>(m_pCommandHandlers.get(), &m_RConPassword,
        CHttpServer::GetDocumentRoot(GetExecutableFolder()));
    // A failed start discards the object, so GetRConServer stays null and Frame skips it.
    if (m_pRConServer->Start(m_szBindIP, m_usRConPort))
        return true;
    m_pRConServer.reset();
    return false;
}

bool CBaseServer::StartInputThread()
{
    // Only one input thread at a time; a second start returns false.
    if (m_pConsoleInput)
        return false;
    m_pConsoleInput = std::make_unique<CConsoleInput>(m_pConsoleQueue);
    if (!m_pConsoleInput->Start()) {
        m_pConsoleInput.reset();
        return false;
    }
    return true;
}

void CBaseServer::StopInputThread()
{
    m_pConsoleInput.reset();
}

void CBaseServer::ClearConsoleInput()
{
    m_pConsoleQueue->Clear();
}

void CBaseServer::PumpConsoleInput()
{
    std::vector<std::string> lines;
    // Take returns false when no line is queued.
    if (!m_pConsoleQueue->Take(lines))
        return;
    for (const std::string& line : lines) {
        // Longer lines were never meant as one command; skipped without a word.
        if (line.empty() || line.size() > MAX_CONSOLE_LINE)
            continue;
        // Every typed line runs as the console machine.
        m_pCommandHandlers->ConsoleCommandOnly(line.c_str(), GetConsoleMachine(), true);
    }
}

void CBaseServer::OnProcess(const FrameTimeInfo* pFrameInfo)
{
    m_pEventTriggers->OnProcess(pFrameInfo->m_dDelta);
}

void CBaseServer::TriggerServerStart()
{
    m_pEventTriggers->OnServerStart();
}

bool CBaseServer::Frame()
{
    {
        // Held until the block ends, after the query refresh.
        CScopedLock lock(m_ServerLock);
        uint64_t ullCounter = ReadFrameCounter();
        m_FrameTimer.Advance(ullCounter, m_FrameTime);
        // Milliseconds since the timer started; the interval clocks compare against this value.
        uint64_t ullNow = m_FrameTimer.GetMilliseconds(ullCounter);

        m_pEventHandlers->ProcessDeferredEvents();
        m_pTimerHandlers->Process(m_FrameTime.m_dDelta);
        m_pHTTPMgr->Process();
        if (m_bRCon && m_pRConServer)
            m_pRConServer->Process();

        // Sends queued by the steps above are flushed before leaving; the scoped lock is released
        // on return.
        if (IsQuitRequested()) {
            m_Machines.FlushPending();
            return false;
        }

        m_pNetServer->Update();
        ProcessSessions();
        ProcessFloods();

        if (m_bServerBrowser)
            m_pMasterlist->Process(static_cast<float>(m_FrameTime.m_dDelta));

        // Streaming and interval sync run only while players are connected.
        if (m_iPlayerCount > 0) {
            if (m_StreamClock.Poll(ullNow, m_usStreamInterval))
                StreamElements();
            // Example: interval 30 and next 0; at 1000 it fires and next becomes 1030. At 1030 it
            // does not fire; at 1031 it does.
            if (m_SyncMethod == SYNC_METHOD_INTERVAL && m_SyncClock.Poll(ullNow, m_usSyncInterval))
                SyncElements();
        }

        OnProcess(&m_FrameTime);
        m_Machines.FlushPending();

        // The query lock is nested inside the server lock here, matching StartNetwork's use
        // without the server lock.
        CScopedLock queryLock(m_QueryInfoLock);
        RefreshQueryInfo();
    }
    // Typed lines run outside the server lock.
    PumpConsoleInput();
    // Flushes what the console commands queued.
    m_Machines.FlushPending();
    return true;
}

uint32_t CBaseServer::GetFrameSleepMilliseconds() const
{
    // A peer still in its handshake counts too, so it is answered without idle delays.
    if (m_iPlayerCount > 0 || m_pNetServer->GetSystem().GetConnectedCount() > 0)
        return FRAME_SLEEP_ACTIVE_MS;
    return FRAME_SLEEP_IDLE_MS;
}

void CBaseServer::MainLoop()
{
    // usleep takes microseconds, so this sleeps 5 ms while active and 100 ms while idle.
    while (Frame())
        usleep(GetFrameSleepMilliseconds() * 1000);
}

bool CBaseServer::ReceiveDatagram(INetSocket* pSocket)
{
    // Called from inside the host's service, where the host still holds the sender.
    ENetHost* pHost = m_pNetServer->GetSystem().GetHost();
    // Without a host the source address is 0.
    uint32_t uiSource = pHost ? pHost->receivedAddress.host : 0;
    return m_pQueryHandler->ReceiveDatagram(pSocket, uiSource);
}

void CBaseServer::AddScriptEngine(std::unique_ptr<CScriptingVM> pEngine, uint32_t uiKey)
{
    // If the registry refuses the key, the engine is destroyed when pEngine goes out of scope.
    if (GetScripting()->AddVM(uiKey, pEngine.get()))
        m_ScriptEngines.push_back(std::move(pEngine));
}

CScripting* CBaseServer::GetScripting() const
{
    // Null once the destructor has reset the resource manager.
    return m_pResourceMgr ? m_pResourceMgr->GetScripting() : nullptr;
}
