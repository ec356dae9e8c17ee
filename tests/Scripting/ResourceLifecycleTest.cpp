/*
 * Tests for starting, stopping and restarting resources against fake script engines. Fake VMs
 * named Lua, SpiderMonkey and Squirrel record create, dofile and destroy lines in m_Journal.
 * m_Hooks records OnResourceStart and OnResourceStop calls and removed handlers, and it can veto a
 * start or a stop. The cases check the order of those lines and that a failed start destroys every
 * environment it created. They also check that dependencies start first, even in a cycle, that a
 * stop removes everything a resource added, and that a stop asked for from inside the resource's
 * own running code takes effect only after that code returns.
 */
#include "ResourceTesting.h"

#include <Multiplayer/NetMachines.h>
#include <Multiplayer/NetObjectMgr.h>

#include <gtest/gtest.h>

using namespace ResourceTesting;

namespace
{
    // Three server scripts, one per engine, plus a client script. The start journal below shows
    // that only the server scripts run.
    const char* const SCRIPTS_META = "<meta>"
                                     "<script src=\"a.lua\" type=\"server\" language=\"lua\"/>"
                                     "<script src=\"b.js\" type=\"server\" language=\"javascript\"/>"
                                     "<script src=\"c.nut\" type=\"server\" language=\"squirrel\"/>"
                                     "<script src=\"client.lua\" type=\"client\" language=\"lua\"/>"
                                     "</meta>";

    class ResourceLifecycleTest : public ::testing::Test, public CResourceFixture
    {
    protected:
        CResource* AddAndLoad(const std::string& name, const std::string& meta,
            const std::vector<std::pair<std::string, std::string>>& files = {})
        {
            // The manager sees a new or changed resource only after RefreshResources.
            AddResource(name, meta, files);
            m_pManager->RefreshResources(false);
            return Find(name.c_str());
        }
    };

    // A command a resource's script added.
    class CScriptCommand : public CCommandHandler
    {
    public:
        explicit CScriptCommand(std::function<void()> fn) : m_Fn(std::move(fn)) {}
        void Execute(const char*, const char*, CBaseObject*) override { m_Fn(); }
        std::function<void()> m_Fn;
    };
}

TEST_F(ResourceLifecycleTest, StartRunsServerScriptsInTheirEnginesAndStopTearsDown)
{
    CResource* pResource = AddAndLoad("race", SCRIPTS_META,
        {{"a.lua", "1"}, {"b.js", "2"}, {"c.nut", "3"}, {"client.lua", "4"}});
    ASSERT_NE(pResource, nullptr);
    CLogRecorder log;
    ASSERT_TRUE(pResource->Start());
    EXPECT_TRUE(pResource->IsRunning());
    EXPECT_FALSE(pResource->IsStarting());
    EXPECT_TRUE(log.Has("START: Starting resource race..."));
    EXPECT_TRUE(log.Has("START: Resource race started."));
    // Every environment is created before any script runs, in the order Lua, SpiderMonkey,
    // Squirrel. OnResourceStart comes last, and client.lua never appears.
    const std::vector<std::string> expected = {"Lua:create race", "SpiderMonkey:create race", "Squirrel:create race",
        "Lua:dofile race /resources/race/a.lua", "SpiderMonkey:dofile race /resources/race/b.js",
        "Squirrel:dofile race /resources/race/c.nut", "OnResourceStart race"};
    EXPECT_EQ(m_Journal.m_Lines, expected);
    for (int i = 0; i < RESOURCE_ENGINE_COUNT; ++i)
        EXPECT_EQ(pResource->GetEnvironment(static_cast<eResourceEngine>(i))->m_pResource, pResource);

    // A second Start fails with a warning instead of running the scripts again.
    EXPECT_FALSE(pResource->Start());
    EXPECT_TRUE(log.Has("START: Resource race already running!", LOG_WARN));

    m_Journal.m_Lines.clear();
    ASSERT_TRUE(pResource->Stop(false));
    // Stop runs in reverse: OnResourceStop first, then each environment is destroyed in the same
    // engine order.
    const std::vector<std::string> stopped = {
        "OnResourceStop race", "Lua:destroy race", "SpiderMonkey:destroy race", "Squirrel:destroy race"};
    EXPECT_EQ(m_Journal.m_Lines, stopped);
    EXPECT_FALSE(pResource->IsRunning());
    EXPECT_EQ(pResource->GetEnvironment(RESOURCE_ENGINE_LUA), nullptr);
    EXPECT_TRUE(log.Has("STOP: Resource race stopped."));
    EXPECT_FALSE(pResource->Stop(false));
    EXPECT_TRUE(log.Has("STOP: Resource race already stopped!", LOG_WARN));
}

TEST_F(ResourceLifecycleTest, RunningMeansTheEnvironmentsExistWhateverEnginesTheServerHas)
{
    // A server without any engine still runs resources that have no scripts.
    CCommandHandlers commands;
    // A manager built with only a filesystem, unlike the fixture's own manager.
    CResourceMgr manager(&commands);
    manager.SetFileSystem(m_pFileSystem);
    AddResource("empty", "<meta/>");
    manager.RefreshResources(false);
    CResource* pEmpty = manager.FindResourceByName("empty");
    ASSERT_TRUE(pEmpty->Start());
    EXPECT_TRUE(pEmpty->IsRunning());
    EXPECT_TRUE(pEmpty->Stop(false));

    // A script for an engine the server lacks fails the start and leaves nothing behind.
    AddResource("lua", "<meta><script src=\"a.lua\" type=\"server\" language=\"lua\"/></meta>", {{"a.lua", ""}});
    manager.RefreshResources(false);
    CLogRecorder log;
    EXPECT_FALSE(manager.FindResourceByName("lua")->Start());
    EXPECT_TRUE(log.Has("START: Resource lua failed to load!", LOG_ERROR)) << log.All();
    EXPECT_TRUE(log.Has("START: Resource lua: script /resources/lua/a.lua needs the Lua engine, which this server "
                        "does not have")) << log.All();
    EXPECT_FALSE(manager.FindResourceByName("lua")->IsRunning());
}

TEST_F(ResourceLifecycleTest, FailedStartsUndoThemselves)
{
    struct tCase
    {
        const char* m_szWhat;
        std::function<void(CResourceFixture&)> m_Arrange;
        const char* m_szReason;
    };
    // Each case makes the start fail at a different step: creating an environment, running a
    // script, reading the meta, or in the start handler.
    const tCase cases[] = {
        {"engine refuses an environment", [](CResourceFixture& f) { f.VM("Squirrel")->m_bFailCreate = true; },
            "START: Resource r: unable to create the Squirrel environment"},
        {"script fails", [](CResourceFixture& f) {
             f.VM("SpiderMonkey")->m_DoFile = [](CFakeEnvironment*, const std::string&) { return false; };
         },
            "START: Resource r: script /resources/r/b.js failed to load or run"},
        {"unknown language", [](CResourceFixture& f) {
             f.AddResource("r", "<meta><script src=\"a.lua\" type=\"server\" language=\"xyz\"/></meta>");
         },
            "START: Resource r: script /resources/r/a.lua has an unknown language"},
        {"start prevented", [](CResourceFixture& f) { f.m_Hooks.m_PreventStart = {"r"}; },
            "START: Resource r: a handler of OnResourceStart prevented the start"},
    };
    for (const tCase& c : cases) {
        // A fresh fixture per case, so VM settings and hooks cannot leak between cases.
        CResourceFixture f;
        f.AddResource("r", SCRIPTS_META, {{"a.lua", "1"}, {"b.js", "2"}, {"c.nut", "3"}, {"client.lua", ""}});
        // Arranged before RefreshResources, so that the unknown-language case's meta replaces the
        // meta added just above.
        c.m_Arrange(f);
        f.m_pManager->RefreshResources(false);
        // Even a stop handler that prevents stops cannot keep a failed start half-running.
        f.m_Hooks.m_PreventStop = {"r"};
        CLogRecorder log;
        CResource* pResource = f.Find("r");
        EXPECT_FALSE(pResource->Start()) << c.m_szWhat;
        EXPECT_TRUE(log.Has("START: Resource r failed to load!", LOG_ERROR)) << c.m_szWhat;
        EXPECT_TRUE(log.Has(c.m_szReason)) << c.m_szWhat << "\n" << log.All();
        EXPECT_FALSE(pResource->IsRunning()) << c.m_szWhat;
        EXPECT_FALSE(pResource->IsStarting()) << c.m_szWhat;
        // m_iLive falls back to 0 for every engine, so any environment made before the failure was
        // destroyed.
        for (const char* szEngine : {"Lua", "SpiderMonkey", "Squirrel"})
            EXPECT_EQ(f.VM(szEngine)->m_iLive, 0) << c.m_szWhat << " " << szEngine;
        EXPECT_FALSE(log.Has("START: Resource r started.")) << c.m_szWhat;
    }
}

TEST_F(ResourceLifecycleTest, DependenciesStartFirstAndCirclesTerminate)
{
    AddResource("lib", "<meta/>");
    AddResource("ping", "<meta><dependency src=\"pong\"/><dependency src=\"lib\"/></meta>");
    AddResource("pong", "<meta><dependency src=\"ping\"/></meta>");
    m_pManager->RefreshResources(false);
    // ping and pong depend on each other, yet the start still returns. Both dependencies run
    // OnResourceStart before ping does.
    ASSERT_TRUE(Find("ping")->Start());
    EXPECT_TRUE(Find("pong")->IsRunning());
    EXPECT_TRUE(Find("lib")->IsRunning());
    EXPECT_LT(m_Journal.IndexOf("OnResourceStart pong"), m_Journal.IndexOf("OnResourceStart ping"));
    EXPECT_LT(m_Journal.IndexOf("OnResourceStart lib"), m_Journal.IndexOf("OnResourceStart ping"));

    // A dependency that fails makes its dependant fail before any environment is made.
    AddResource("needy", "<meta><dependency src=\"broken\"/></meta>");
    AddResource("broken", "<meta><script src=\"x.lua\" type=\"server\" language=\"xyz\"/></meta>", {{"x.lua", ""}});
    m_pManager->RefreshResources(false);
    m_Journal.m_Lines.clear();
    CLogRecorder log;
    EXPECT_FALSE(Find("needy")->Start());
    EXPECT_TRUE(log.Has("START: Failed to start dependant resources for needy!", LOG_ERROR)) << log.All();
    EXPECT_FALSE(m_Journal.Has("Lua:create needy"));
    // Because the dependency failed, needy never created an environment, and its recorded reason
    // names the failed dependency.
    EXPECT_EQ(Find("needy")->GetFailureReason(), "dependency broken failed to start");
}

TEST_F(ResourceLifecycleTest, PreventedStopKeepsTheResourceRunning)
{
    CResource* pResource = AddAndLoad("kept", "<meta/>");
    ASSERT_TRUE(pResource->Start());
    m_Hooks.m_PreventStop = {"kept"};
    CLogRecorder log;
    EXPECT_FALSE(pResource->Stop(false));
    EXPECT_TRUE(log.Has("STOP: Resource kept failed to stop!", LOG_ERROR));
    EXPECT_TRUE(pResource->IsRunning());
    EXPECT_NE(pResource->GetEnvironment(RESOURCE_ENGINE_LUA), nullptr);
    // Restart fails because its stop is vetoed. OnResourceStop was still called with the
    // restarting flag, and the resource stays running.
    EXPECT_FALSE(pResource->Restart());
    EXPECT_TRUE(m_Journal.Has("OnResourceStop kept restarting"));
    EXPECT_TRUE(pResource->IsRunning());
}

TEST_F(ResourceLifecycleTest, RestartStopsAndStartsAgain)
{
    CResource* pResource = AddAndLoad("again", SCRIPTS_META, {{"a.lua", ""}, {"b.js", ""}, {"c.nut", ""}, {"client.lua", ""}});
    ASSERT_TRUE(pResource->Start());
    m_Journal.m_Lines.clear();
    CLogRecorder log;
    ASSERT_TRUE(pResource->Restart());
    EXPECT_TRUE(log.Has("RESTART: Restarting resource again..."));
    EXPECT_TRUE(m_Journal.Has("OnResourceStop again restarting"));
    EXPECT_TRUE(m_Journal.Has("Lua:dofile again /resources/again/a.lua"));
    EXPECT_TRUE(pResource->IsRunning());
    // Only one Lua environment is alive, so the old one was destroyed before the new one was made.
    EXPECT_EQ(VM("Lua")->m_iLive, 1);
}

TEST_F(ResourceLifecycleTest, StopRemovesEverythingTheResourceAdded)
{
    CNetMachines machines;
    // This manager is given a net object manager with 64 slots, so elements owned by a resource
    // can be created and counted.
    CNetObjectMgr elements(&machines, 64);
    CNetGameResourceMgr manager(&m_Commands);
    manager.SetFileSystem(m_pFileSystem);
    manager.SetHooks(&m_Hooks);
    manager.SetNetObjectMgr(&elements);
    AddResource("mine", "<meta/>");
    AddResource("other", "<meta/>");
    manager.RefreshResources(false);
    CResource* pMine = manager.FindResourceByName("mine");
    CResource* pOther = manager.FindResourceByName("other");
    ASSERT_TRUE(pMine->Start());
    ASSERT_TRUE(pOther->Start());

    // One of every kind for each resource.
    Strong<CFunction> pFunction;
    // Each resource gets one of each kind: handlers recorded through the hooks, a command named
    // cmd_ plus its name, an element and an export.
    for (CResource* pResource : {pMine, pOther}) {
        for (const char* szKind : {"event", "timer", "network", "bind"})
            m_Hooks.m_Handlers[szKind].insert(pResource);
        m_Commands.AddResourceCommandHandler(
            new CScriptCommand([] {}), ("cmd_" + pResource->GetName()).c_str(), pResource, false);
        Strong<CNetObject> pElement = MakeStrong<CNetObject>(&elements);
        ASSERT_TRUE(elements.RegisterNetObject(pElement));
        pElement->SetResource(pResource);
        pResource->GetExports()->Set("fn", new CArgumentString("exported"));
    }

    ASSERT_TRUE(pMine->Stop(false));
    struct tKind
    {
        const char* m_szKind;
        std::function<size_t(CResource*)> m_Count;
    };
    // Scans every slot of the element manager and counts the elements owned by the resource.
    auto elementCount = [&elements](CResource* pResource) {
        size_t n = 0;
        for (size_t slot = 0; slot < elements.GetCapacity(); ++slot) {
            CNetObject* pElement = elements.GetObjectInSlot(slot);
            n += pElement && pElement->GetResource() == pResource;
        }
        return n;
    };
    const tKind kinds[] = {
        {"event handler", [this](CResource* p) { return m_Hooks.m_Handlers["event"].count(p); }},
        {"timer", [this](CResource* p) { return m_Hooks.m_Handlers["timer"].count(p); }},
        {"network handler", [this](CResource* p) { return m_Hooks.m_Handlers["network"].count(p); }},
        {"key bind", [this](CResource* p) { return m_Hooks.m_Handlers["bind"].count(p); }},
        {"command", [this](CResource* p) {
             return size_t(m_Commands.HasCommandHandler(("cmd_" + p->GetName()).c_str()));
         }},
        {"element", elementCount},
        {"export", [](CResource* p) { return p->GetExports()->GetCount(); }},
    };
    // Stopping mine leaves zero of every kind for mine, while other keeps exactly one of each.
    for (const tKind& kind : kinds) {
        EXPECT_EQ(kind.m_Count(pMine), 0u) << kind.m_szKind;
        EXPECT_EQ(kind.m_Count(pOther), 1u) << kind.m_szKind;
    }
    manager.ClearAllResources();
}

TEST_F(ResourceLifecycleTest, ScriptThatStopsItsOwnResourceRunsToCompletion)
{
    CResource* pResource = AddAndLoad("self", SCRIPTS_META, {{"a.lua", "stop"}, {"b.js", ""}, {"c.nut", ""}, {"client.lua", ""}});
    // The Lua script asks for its own resource to stop while the start is still running it.
    VM("Lua")->m_DoFile = [](CFakeEnvironment* pEnvironment, const std::string& text) {
        if (text == "stop") {
            EXPECT_TRUE(pEnvironment->m_pResource->Stop(false));
        }
        // The environment is still whole here.
        EXPECT_EQ(pEnvironment->m_pVM->m_strEngine, "Lua");
        return true;
    };
    CLogRecorder log;
    // The stop inside the script makes the start fail. Lua is destroyed only after dofile returns,
    // and SpiderMonkey's script is never run.
    EXPECT_FALSE(pResource->Start());
    EXPECT_FALSE(pResource->IsRunning());
    EXPECT_FALSE(pResource->IsStarting());
    EXPECT_TRUE(m_Journal.Has("Lua:destroy self")) << log.All();
    EXPECT_FALSE(m_Journal.Has("Lua:destroy self (while running!)"));
    EXPECT_FALSE(m_Journal.Has("SpiderMonkey:dofile self /resources/self/b.js"));
    EXPECT_EQ(VM("Lua")->m_iLive, 0);
    EXPECT_TRUE(log.Has("START: Resource self failed to load!")) << log.All();
}

TEST_F(ResourceLifecycleTest, CommandHandlerThatStopsItsOwnResourceRunsToCompletion)
{
    CResource* pResource = AddAndLoad("cmd", "<meta/>");
    ASSERT_TRUE(pResource->Start());
    bool bFinished = false;
    auto* pCommand = new CScriptCommand([&] {
        // As an engine does around every call into a resource's script.
        CResource::CScriptCall call(pResource);
        EXPECT_TRUE(pResource->Stop(false));
        EXPECT_FALSE(m_Journal.Has("Lua:destroy cmd"));
        bFinished = true;
    });
    ASSERT_TRUE(m_Commands.AddResourceCommandHandler(pCommand, "quitme", pResource, false));
    EXPECT_TRUE(m_Commands.ConsoleCommand("/quitme", nullptr, true));
    EXPECT_TRUE(bFinished);
    // Once the command has returned, the environment is destroyed and the resource's command is
    // gone.
    EXPECT_TRUE(m_Journal.Has("Lua:destroy cmd"));
    EXPECT_FALSE(m_Commands.HasCommandHandler("quitme"));
    EXPECT_FALSE(pResource->IsRunning());
}

TEST_F(ResourceLifecycleTest, StartHandlerThatStopsTheResourceFailsTheStart)
{
    CResource* pResource = AddAndLoad("flip", "<meta/>");
    // A start handler that stops the resource makes Start return false and records the reason.
    m_Hooks.m_OnStart = [](CResource* p) { p->Stop(false); };
    EXPECT_FALSE(pResource->Start());
    EXPECT_FALSE(pResource->IsRunning());
    EXPECT_EQ(pResource->GetFailureReason(), "stopped by a handler of OnResourceStart");
}

TEST_F(ResourceLifecycleTest, ReloadOnStartReadsMetaAgain)
{
    CResource* pResource = AddAndLoad("re", "<meta author=\"old\"/>");
    AddResource("re", "<meta author=\"new\"/>");
    ASSERT_TRUE(pResource->Start());
    // Without reload-on-start, Start keeps the author read at load time, even though the file now
    // says "new".
    EXPECT_EQ(pResource->GetAuthor(), "old");
    ASSERT_TRUE(pResource->Stop(false));
    pResource->SetReloadMetaOnStart(true);
    ASSERT_TRUE(pResource->Start());
    EXPECT_EQ(pResource->GetAuthor(), "new");
    ASSERT_TRUE(pResource->Stop(false));

    AddResource("re", "<meta><dependency src=\"gone\"/></meta>");
    CLogRecorder log;
    // Reload-on-start is still set, so Start reads the meta with the missing dependency, and the
    // resource fails to load.
    EXPECT_FALSE(pResource->Start());
    EXPECT_TRUE(log.Has("START: Failed to load resource re!", LOG_WARN)) << log.All();
}

TEST_F(ResourceLifecycleTest, DestroyingAResourceRemovesHandlersBoundToIt)
{
    CResource* pResource = AddAndLoad("bye", "<meta/>");
    // The address is kept as a plain pointer, so after the resources are cleared it is only
    // compared, never used.
    CBaseObject* pAddress = pResource;
    m_pManager->ClearAllResources();
    EXPECT_TRUE(m_Hooks.m_SourcesRemoved.count(pAddress));
}

TEST_F(ResourceLifecycleTest, StopHandlerThatStopsTheResourceAgainDoesNotRecurse)
{
    CResource* pResource = AddAndLoad("twice", "<meta/>");
    ASSERT_TRUE(pResource->Start());
    int iCalls = 0;
    m_Hooks.m_OnStop = [&iCalls](CResource* p) {
        ++iCalls;
        // The nested Stop returns false with an "already stopping" warning, so OnResourceStop runs
        // only once.
        EXPECT_FALSE(p->Stop(false));
    };
    CLogRecorder log;
    EXPECT_TRUE(pResource->Stop(false));
    EXPECT_EQ(iCalls, 1);
    EXPECT_TRUE(log.Has("STOP: Resource twice already stopping!", LOG_WARN)) << log.All();
    EXPECT_FALSE(pResource->IsRunning());
}
