// A resource manager over a temporary server root, with recording fake script engines and
// fake lifecycle hooks, for the resource tests.
#pragma once

#include "ServerProcess.h"

#include <Engine/Context.h>
#include <Engine/FileSystem.h>
#include <Engine/MountedPath.h>
#include <Scripting/CommandHandlers.h>
#include <Scripting/ResourceMgr.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ResourceTesting
{
    using namespace Torvane3D;

    // Every call the fakes see, in order ("Lua:create race", "Lua:dofile race /resources/race/a.lua", ...).
    struct tJournal
    {
        // Entries in the order they were recorded; tests check presence with Has and relative
        // order with IndexOf.
        std::vector<std::string> m_Lines;
        bool Has(const std::string& line) const
        {
            for (const std::string& l : m_Lines) {
                if (l == line)
                    return true;
            }
            return false;
        }
        // The index of the first matching line, or SIZE_MAX when there is none, so comparing two
        // indexes also fails when either line is missing.
        size_t IndexOf(const std::string& line) const
        {
            for (size_t i = 0; i < m_Lines.size(); ++i) {
                if (m_Lines[i] == line)
                    return i;
            }
            return SIZE_MAX;
        }
    };

    class CFakeVM;

    class CFakeEnvironment : public CScriptEnvironment
    {
    public:
        CFakeEnvironment(CFakeVM* pVM, std::string strName);
        void Destroy() override;
        bool DoFile(Stream* pStream, const char* szName) override;

        CFakeVM* m_pVM;
        std::string m_strName;
        // Set only while the m_DoFile hook runs, so Destroy can note a teardown that happens
        // mid-script.
        bool m_bInDoFile = false;
    };

    class CFakeVM : public CScriptingVM
    {
    public:
        CFakeVM(CScripting* pScripting, const char* szEngine, tJournal* pJournal)
            : CScriptingVM(pScripting), m_strEngine(szEngine), m_pJournal(pJournal)
        {
        }
        bool DefineClasses() override { return true; }
        void CollectGarbage() override {}
        CScriptEnvironment* CreateEnvironment(const char* szName) override
        {
            // The attempt is recorded even when creation is made to fail, so tests see every
            // request.
            m_pJournal->m_Lines.push_back(m_strEngine + ":create " + szName);
            if (m_bFailCreate)
                return nullptr;
            // Counts environments that have been created and not yet destroyed; Destroy decrements
            // it, and tests check it returns to zero.
            ++m_iLive;
            return new CFakeEnvironment(this, szName);
        }

        std::string m_strEngine;
        tJournal* m_pJournal;
        bool m_bFailCreate = false;
        int m_iLive = 0;
        // Runs inside DoFile; its result is DoFile's. The script text is its argument.
        std::function<bool(CFakeEnvironment*, const std::string&)> m_DoFile;
    };

    inline CFakeEnvironment::CFakeEnvironment(CFakeVM* pVM, std::string strName)
        : m_pVM(pVM), m_strName(std::move(strName))
    {
    }

    inline void CFakeEnvironment::Destroy()
    {
        // Tearing down an environment while its script still runs would pull the engine
        // from under it.
        m_pVM->m_pJournal->m_Lines.push_back(m_pVM->m_strEngine + ":destroy " + m_strName +
            (m_bInDoFile ? " (while running!)" : ""));
        --m_pVM->m_iLive;
        // The environment frees itself here, so it must have come from CreateEnvironment's new and
        // must not be touched after Destroy.
        delete this;
    }

    inline bool CFakeEnvironment::DoFile(Stream* pStream, const char* szName)
    {
        // The whole stream is read into a string before anything runs, so the hook receives the
        // full script text.
        std::string strText(static_cast<size_t>(pStream->GetLength()), '\0');
        pStream->Read(strText.data(), strText.size());
        m_pVM->m_pJournal->m_Lines.push_back(m_pVM->m_strEngine + ":dofile " + m_strName + " " + szName);
        if (!m_pVM->m_DoFile)
            return true;
        m_bInDoFile = true;
        CFakeVM* pVM = m_pVM;
        bool bResult = pVM->m_DoFile(this, strText);
        m_bInDoFile = false;
        return bResult;
    }

    // Hooks with a registry per kind of handler a resource can add, keyed by resource.
    class CFakeHooks : public IResourceHooks
    {
    public:
        bool OnResourceStart(CResource* pResource) override
        {
            m_pJournal->m_Lines.push_back("OnResourceStart " + pResource->GetName());
            if (m_OnStart)
                m_OnStart(pResource);
            // Runs the start callback first, then refuses the start for any resource whose name is
            // in m_PreventStart.
            return !m_PreventStart.count(pResource->GetName());
        }
        bool OnResourceStop(CResource* pResource, bool bRestarting) override
        {
            // A stop that is part of a restart is recorded with a " restarting" suffix. The stop
            // is refused for names in m_PreventStop.
            m_pJournal->m_Lines.push_back("OnResourceStop " + pResource->GetName() + (bRestarting ? " restarting" : ""));
            if (m_OnStop)
                m_OnStop(pResource);
            return !m_PreventStop.count(pResource->GetName());
        }
        void RemoveResourceHandlers(CResource* pResource) override
        {
            // Erasing by key from each multiset drops every handler the resource holds in that
            // kind, however many there are.
            for (auto& kind : m_Handlers)
                kind.second.erase(pResource);
        }
        // Only records which objects were named; no handler is actually removed.
        void RemoveHandlersWithSource(CBaseObject* pObject) override { m_SourcesRemoved.insert(pObject); }

        tJournal* m_pJournal = nullptr;
        std::set<std::string> m_PreventStart;
        std::set<std::string> m_PreventStop;
        std::function<void(CResource*)> m_OnStart;
        std::function<void(CResource*)> m_OnStop;
        // kind ("event", "timer", "network", "bind") -> resources holding one.
        std::map<std::string, std::multiset<CResource*>> m_Handlers;
        std::set<CBaseObject*> m_SourcesRemoved;
    };

    // Collects log lines.
    class CLogRecorder : public ILogListener
    {
    public:
        // Registered for the recorder's whole lifetime, so the destructor must unregister it
        // before the object goes away.
        CLogRecorder() { AddLogListener(this); }
        ~CLogRecorder() override { RemoveLogListener(this); }
        void OnLogMessage(eLogType level, const char* szText) override { m_Lines.push_back({level, szText}); }
        // LOG_NONE as the level matches the text at any level; any other level must match exactly
        // as well.
        bool Has(const std::string& text, eLogType level = LOG_NONE) const
        {
            for (const auto& line : m_Lines) {
                if (line.second == text && (level == LOG_NONE || line.first == level))
                    return true;
            }
            return false;
        }
        std::string All() const
        {
            std::string s;
            for (const auto& line : m_Lines)
                s += line.second + "\n";
            return s;
        }
        void Clear() { m_Lines.clear(); }

        std::vector<std::pair<eLogType, std::string>> m_Lines;
    };

    // A root folder with resources, a file system over it, and a manager with all three fake engines.
    class CResourceFixture
    {
    public:
        CResourceFixture()
        {
            // The root is mounted with a trailing slash, and the staging folder lies inside it
            // under htdocs.
            m_pFileSystem = MakeStrong<CFileSystem>();
            m_pFileSystem->Mount(MakeStrong<CMountedPath>((m_Root.Path() + "/").c_str()));
            m_pManager = std::make_unique<CResourceMgr>(&m_Commands);
            m_pManager->SetFileSystem(m_pFileSystem);
            m_pManager->SetStagingFolder(m_Root.Path() + "/htdocs");
            m_Hooks.m_pJournal = &m_Journal;
            m_pManager->SetHooks(&m_Hooks);
            CScripting* pScripting = m_pManager->GetScripting();
            // One fake VM is registered for each of the three engine names, each under the key
            // GetVMKey gives for it; all of them share the one journal.
            for (const char* szEngine : {"Lua", "SpiderMonkey", "Squirrel"}) {
                m_VMs.push_back(std::make_unique<CFakeVM>(pScripting, szEngine, &m_Journal));
                pScripting->AddVM(CScripting::GetVMKey(szEngine), m_VMs.back().get());
            }
        }
        ~CResourceFixture()
        {
            // Environments go back to the engines before the engines go.
            m_pManager.reset();
        }

        // Finds a fake engine by name, or returns nullptr for a name that was not registered.
        CFakeVM* VM(const char* szEngine)
        {
            for (auto& pVM : m_VMs) {
                if (pVM->m_strEngine == szEngine)
                    return pVM.get();
            }
            return nullptr;
        }
        void Write(const std::string& path, const std::string& content) { m_Root.Write(path, content); }
        // A resource folder with a meta.xml; scripts given as {src, content}.
        void AddResource(const std::string& folder, const std::string& meta,
            const std::vector<std::pair<std::string, std::string>>& files = {})
        {
            Write("resources/" + folder + "/meta.xml", meta);
            for (const auto& file : files)
                Write("resources/" + folder + "/" + file.first, file.second);
        }
        CResource* Find(const char* szName) { return m_pManager->FindResourceByName(szName); }

        TestSupport::CTempDir m_Root;
        Strong<CFileSystem> m_pFileSystem;
        CCommandHandlers m_Commands;
        tJournal m_Journal;
        CFakeHooks m_Hooks;
        std::vector<std::unique_ptr<CFakeVM>> m_VMs;
        std::unique_ptr<CResourceMgr> m_pManager;
    };
}
