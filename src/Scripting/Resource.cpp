// The resource lifecycle: start with dependencies and environments, stop with the removal
// of everything the resource added, restart.
#include <Scripting/Resource.h>

#include <Engine/Context.h>
#include <Engine/ElementChunk.h>
#include <Engine/Hash.h>
#include <Engine/TARArchive.h>
#include <Scripting/ResourceMgr.h>

#include <cstdarg>

namespace Torvane3D
{
    // Engine names as CScripting knows them, in eResourceEngine order.
    static const char* const s_rgszEngineNames[RESOURCE_ENGINE_COUNT] = {"Lua", "SpiderMonkey", "Squirrel"};

    // Any kind that is neither Lua nor Squirrel maps to JavaScript, so map and unknown kinds must
    // be filtered out before calling this, as RunScript does.
    static eResourceEngine EngineOfKind(int32_t iKind)
    {
        return iKind == RESOURCE_SCRIPT_LUA ? RESOURCE_ENGINE_LUA
            : iKind == RESOURCE_SCRIPT_SQUIRREL ? RESOURCE_ENGINE_SQUIRREL
                                                : RESOURCE_ENGINE_JAVASCRIPT;
    }

    // The resource adds itself to the manager's m_Alive set and takes the manager's reflected
    // class. With a null manager it is never registered, and Start and StopResource then just
    // return false. A null name becomes the empty string. The exports map created here is released
    // only in the destructor.
    CResource::CResource(CResourceMgr* pManager, const char* szName)
        : m_pManager(pManager), m_strName(szName ? szName : ""), m_pExports(new CArgumentMap)
    {
        if (m_pManager) {
            m_pManager->m_Alive.insert(this);
            SetReflectedClass(m_pManager->GetResourceClass());
        }
    }

    // Scripts are cleared first, then every registration the resource made is removed while the
    // manager still lists it. After that the environments are destroyed. If a script call is still
    // counted, destruction moves them to the retired list, so the flush that follows destroys them
    // at once rather than waiting for the call depth to reach zero.
    CResource::~CResource()
    {
        ClearScripts();
        if (m_pManager) {
            m_pManager->GetHooks()->RemoveHandlersWithSource(this);
            m_pManager->RemoveThingsAssociatedWithResource(this);
            m_pManager->GetHooks()->RemoveResourceHandlers(this);
            if (CCommandHandlers* pCommands = m_pManager->GetCommandHandlers())
                pCommands->RemoveHandlers(this);
            m_pManager->m_Alive.erase(this);
        }
        DestroyEnvironments();
        FlushRetiredEnvironments();
        CloseArchive();
        m_pExports->Release();
    }

    // Counts nested script calls. While at least one is alive, DestroyEnvironments retires
    // environments instead of destroying them, so an environment that is running code is never
    // destroyed under itself.
    CResource::CScriptCall::CScriptCall(CResource* pResource) : m_pResource(pResource)
    {
        if (m_pResource)
            ++m_pResource->m_iScriptCallDepth;
    }

    // Only the outermost call flushes. For example, a script at depth 1 stops its own resource:
    // the environments are retired, and when DoFile returns the depth drops to 0 and they are
    // destroyed here.
    CResource::CScriptCall::~CScriptCall()
    {
        if (m_pResource && --m_pResource->m_iScriptCallDepth == 0)
            m_pResource->FlushRetiredEnvironments();
    }

    bool CResource::Start()
    {
        // A strong reference for the whole call, so the object survives even if a script or
        // handler drops every other reference to it during the start.
        Strong<CResource> pKeep(this);
        if (!m_pManager)
            return false;
        LogMessage(LOG_INFO, "START: Starting resource %s...", m_strName.c_str());
        if (m_bStarting) {
            LogMessage(LOG_WARN, "START: Resource %s already starting!", m_strName.c_str());
            return false;
        }
        if (m_bRunning) {
            LogMessage(LOG_WARN, "START: Resource %s already running!", m_strName.c_str());
            return false;
        }
        // Cleared so that a reason left from an earlier attempt is not reported for this one.
        m_strFailureReason.clear();
        if (m_bReloadMetaOnStart && !LoadMeta(true)) {
            LogMessage(LOG_WARN, "START: Failed to load resource %s!", m_strName.c_str());
            return false;
        }
        // Set before the dependencies start, so a cycle back to this resource is skipped by
        // StartDependencies instead of recursing. For example, A needs B and B needs A: starting A
        // marks A as starting, B starts, and B sees A as starting and skips it.
        m_bStarting = true;
        if (!StartDependencies()) {
            LogMessage(LOG_ERROR, "START: Failed to start dependant resources for %s!", m_strName.c_str());
            m_bStarting = false;
            return false;
        }
        // Set before the environments and scripts exist, because StopResource refuses a resource
        // that is not running. This lets scripts and handlers stop it, and lets FailStart tear it
        // down.
        m_bRunning = true;
        if (!CreateEnvironments() || !RunServerScripts())
            return FailStart();
        if (!m_pManager->GetHooks()->OnResourceStart(this)) {
            m_strFailureReason = "a handler of OnResourceStart prevented the start";
            return FailStart();
        }
        // A handler may call Stop instead of preventing the start. m_bRunning is then already
        // false, so FailStart logs the failure but skips the second stop.
        if (!m_bRunning) {
            m_strFailureReason = "stopped by a handler of OnResourceStart";
            return FailStart();
        }
        LogMessage(LOG_INFO, "START: Resource %s started.", m_strName.c_str());
        m_bStarting = false;
        return true;
    }

    bool CResource::FailStart()
    {
        // Always returns false, so failure paths can end with return FailStart().
        LogMessage(LOG_ERROR, "START: Resource %s failed to load!", m_strName.c_str());
        if (!m_strFailureReason.empty())
            LogMessage(LOG_ERROR, "START: Resource %s: %s", m_strName.c_str(), m_strFailureReason.c_str());
        // A start that failed is undone whatever the stop handlers want: a half-started
        // resource must not stay behind.
        if (m_bRunning)
            StopResource(false, true);
        m_bStarting = false;
        return false;
    }

    bool CResource::StartDependencies()
    {
        // Copied: a dependency's scripts may reload this resource's meta.xml.
        std::vector<Strong<CResource>> dependencies = m_Dependencies;
        // Stops at the first dependency that fails. Dependencies started earlier in the loop keep
        // running.
        for (const Strong<CResource>& pDependency : dependencies) {
            if (pDependency->IsStarting() || pDependency->IsRunning())
                continue;
            if (!pDependency->Start()) {
                m_strFailureReason = "dependency " + pDependency->GetName() + " failed to start";
                return false;
            }
        }
        return true;
    }

    // Creates one environment per engine the scripting host provides, stored at the index that
    // matches s_rgszEngineNames. An engine the host lacks leaves its slot null, which RunScript
    // reports only when a script needs that engine. Environments created before a failure stay in
    // the array until FailStart's stop destroys them. The archive is loaded last.
    bool CResource::CreateEnvironments()
    {
        CScripting* pScripting = m_pManager->GetScripting();
        for (int i = 0; i < RESOURCE_ENGINE_COUNT; ++i) {
            CScriptingVM* pVM = pScripting->GetVM(s_rgszEngineNames[i]);
            if (!pVM)
                continue;
            CScriptEnvironment* pEnvironment = pVM->CreateEnvironment(m_strName.c_str());
            if (!pEnvironment) {
                m_strFailureReason = std::string("unable to create the ") + s_rgszEngineNames[i] + " environment";
                return false;
            }
            pEnvironment->m_pResource = this;
            m_rgpEnvironments[i] = pEnvironment;
        }
        if (!LoadFileSystem()) {
            m_strFailureReason = "its files cannot be read";
            return false;
        }
        return true;
    }

    bool CResource::RunServerScripts()
    {
        // Copied: a script may reload meta.xml (refresh) while it runs.
        std::vector<tResourceScript> scripts = m_ServerScripts;
        // Runs in meta.xml order, so maps come before scripts because LoadMeta reads them first.
        // The first failure ends the loop.
        for (const tResourceScript& script : scripts) {
            if (!RunScript(script))
                return false;
            // The script stopped its own resource.
            if (!m_bRunning) {
                m_strFailureReason = "stopped while starting by " + script.m_strPath;
                return false;
            }
        }
        return true;
    }

    bool CResource::RunScript(const tResourceScript& script)
    {
        // Static, so the reference stays valid for a script with no content, which runs as an
        // empty stream.
        static const std::string s_Empty;
        const std::string& content = script.m_pContent ? *script.m_pContent : s_Empty;
        auto pStream = MakeStrong<CMemoryStream>(content.data(), content.size());
        // Map entries are XML handed to the manager's LoadMap. Every other kind runs in the
        // environment of its engine.
        if (script.m_iKind == RESOURCE_SCRIPT_MAP) {
            std::unique_ptr<CElementChunk> pDocument = CElementChunk::Load(pStream);
            if (!pDocument || !m_pManager->LoadMap(pDocument.get(), this)) {
                m_strFailureReason = "map " + script.m_strPath + " cannot be loaded";
                return false;
            }
            return true;
        }
        if (script.m_iKind == RESOURCE_SCRIPT_UNKNOWN) {
            m_strFailureReason = "script " + script.m_strPath + " has an unknown language";
            return false;
        }
        eResourceEngine engine = EngineOfKind(script.m_iKind);
        CScriptEnvironment* pEnvironment = m_rgpEnvironments[engine];
        if (!pEnvironment) {
            m_strFailureReason = std::string("script ") + script.m_strPath + " needs the " +
                s_rgszEngineNames[engine] + " engine, which this server does not have";
            return false;
        }
        // Holds off environment destruction until DoFile returns, for scripts that stop their own
        // resource.
        CScriptCall call(this);
        if (!pEnvironment->DoFile(pStream, script.m_strPath.c_str())) {
            // The engine has reported the error with its file and line.
            m_strFailureReason = "script " + script.m_strPath + " failed to load or run";
            return false;
        }
        return true;
    }

    bool CResource::Stop(bool bRestarting)
    {
        return StopResource(bRestarting, false);
    }

    // bForce makes the stop go ahead even when an OnResourceStop handler prevents it; FailStart
    // uses this. m_bStopping rejects a second stop issued by a handler of OnResourceStop.
    // Registrations are removed before the environments are destroyed or retired, and the flags
    // are cleared last.
    bool CResource::StopResource(bool bRestarting, bool bForce)
    {
        Strong<CResource> pKeep(this);
        if (!m_pManager)
            return false;
        LogMessage(LOG_INFO, "STOP: Stopping resource %s...", m_strName.c_str());
        if (!m_bRunning) {
            LogMessage(LOG_WARN, "STOP: Resource %s already stopped!", m_strName.c_str());
            return false;
        }
        if (m_bStopping) {
            LogMessage(LOG_WARN, "STOP: Resource %s already stopping!", m_strName.c_str());
            return false;
        }
        m_bStopping = true;
        if (!m_pManager->GetHooks()->OnResourceStop(this, bRestarting) && !bForce) {
            LogMessage(LOG_ERROR, "STOP: Resource %s failed to stop!", m_strName.c_str());
            m_bStopping = false;
            return false;
        }
        RemoveEverythingAdded();
        DestroyEnvironments();
        CloseArchive();
        m_bRunning = false;
        m_bStopping = false;
        LogMessage(LOG_INFO, "STOP: Resource %s stopped.", m_strName.c_str());
        return true;
    }

    void CResource::RemoveEverythingAdded()
    {
        // The same removals the destructor makes, plus clearing the exports. The object itself
        // stays registered in m_Alive.
        m_pManager->RemoveThingsAssociatedWithResource(this);
        m_pManager->GetHooks()->RemoveResourceHandlers(this);
        if (CCommandHandlers* pCommands = m_pManager->GetCommandHandlers())
            pCommands->RemoveHandlers(this);
        // Exported functions belong to environments that are about to go.
        m_pExports->Clear();
    }

    void CResource::DestroyEnvironments()
    {
        // Each slot is nulled before its environment goes, so the resource no longer refers to an
        // environment that is destroyed or retired.
        for (CScriptEnvironment*& pEnvironment : m_rgpEnvironments) {
            if (!pEnvironment)
                continue;
            CScriptEnvironment* pOld = pEnvironment;
            pEnvironment = nullptr;
            if (m_iScriptCallDepth > 0)
                m_RetiredEnvironments.push_back(pOld);
            else
                pOld->Destroy();
        }
    }

    void CResource::FlushRetiredEnvironments()
    {
        std::vector<CScriptEnvironment*> retired;
        // Swapped into a local list, so anything retired while Destroy runs lands in the emptied
        // member and waits for the next flush instead of changing the list being walked.
        retired.swap(m_RetiredEnvironments);
        for (CScriptEnvironment* pEnvironment : retired)
            pEnvironment->Destroy();
    }

    bool CResource::Restart()
    {
        LogMessage(LOG_INFO, "RESTART: Restarting resource %s...", m_strName.c_str());
        // Only a running resource restarts. If a handler prevents the stop, it keeps running and
        // this returns false. If the stop succeeds but Start fails, it stays stopped.
        if (m_bRunning && Stop(true))
            return Start();
        return false;
    }

    void CResource::ClearScripts()
    {
        m_ServerScripts.clear();
        m_ClientScripts.clear();
    }

    // A CRC32 over everything LoadMeta reads, in list order. Each string is hashed together with
    // its terminating NUL, so field boundaries count: "ab" followed by "c" differs from "a"
    // followed by "bc".
    uint32_t CResource::GetLoadSignature() const
    {
        CRC32Hash hash;
        auto add = [&hash](const std::string& text) { hash.Add(text.data(), text.size() + 1); };
        add(m_strVersion);
        add(m_strAuthor);
        add(m_strDescription);
        for (const Strong<CResource>& pDependency : m_Dependencies)
            add(pDependency->GetName());
        for (const auto* pList : {&m_ServerScripts, &m_ClientScripts}) {
            for (const tResourceScript& script : *pList) {
                // Kinds, sizes and CRCs are hashed as raw bytes, so the signature depends on the
                // host's byte order. A script without content adds only its kind and path.
                hash.Add(&script.m_iKind, sizeof(script.m_iKind));
                add(script.m_strPath);
                if (script.m_pContent)
                    add(*script.m_pContent);
            }
        }
        for (const tResourceClientFile& file : m_ClientFiles) {
            add(file.m_strName);
            hash.Add(&file.m_ullSize, sizeof(file.m_ullSize));
            hash.Add(&file.m_uiCRC, sizeof(file.m_uiCRC));
        }
        return hash.GetHash();
    }
}
