// The console commands start, stop, stopall, restart and refresh. start, stop and restart
// take one or more names separated by blanks.
#include <Scripting/ResourceMgr.h>

#include <Engine/Context.h>

#include <sstream>

namespace Torvane3D
{
    namespace
    {
        // Shared base of the five commands: it holds the manager, resolves names and writes
        // replies to the caller's reply logger.
        class CResourceCommandHandler : public CCommandHandler
        {
        public:
            explicit CResourceCommandHandler(CResourceMgr* pManager) : m_pManager(pManager) {}

        protected:
            void Reply(eLogType level, const char* szFormat, const std::string& strName)
            {
                // The name is escaped before formatting, so control characters in a typed or
                // stored name are printed in escaped form.
                GetOwner()->GetReplyLogger()->LogFormatted(level, szFormat, EscapeControlCharacters(strName).c_str());
            }

            // The resources the argument names: the whole text when a resource has that name,
            // else each blank-separated word. Unknown names are answered here.
            std::vector<Strong<CResource>> Resolve(const char* szArguments)
            {
                std::vector<Strong<CResource>> resources;
                std::string strArguments = szArguments ? szArguments : "";
                // A null or all-blank argument is answered with one error and yields no resources.
                if (strArguments.find_first_not_of(' ') == std::string::npos) {
                    GetOwner()->GetReplyLogger()->Log(LOG_ERROR, "No resource specified!");
                    return resources;
                }
                // The whole text is tried first. For example, "start foo bar" starts only a
                // resource named "foo bar" if one exists; otherwise it tries foo and bar
                // separately.
                if (CResource* pResource = m_pManager->FindResourceByName(strArguments.c_str())) {
                    resources.emplace_back(pResource);
                    return resources;
                }
                std::istringstream words(strArguments);
                std::string strName;
                // Duplicates are kept: "start a a" lists a twice, and the second attempt fails
                // because a is already running.
                while (words >> strName) {
                    if (CResource* pResource = m_pManager->FindResourceByName(strName.c_str()))
                        resources.emplace_back(pResource);
                    else
                        Reply(LOG_ERROR, "Unable to find the resource %s!", strName);
                }
                return resources;
            }

            // start and restart read meta.xml again, unless only an archive holds it.
            static bool ShouldReloadMeta(CResource* pResource)
            {
                // Example: a resource with only an archive path gives false, so start uses the
                // meta it already loaded. A directory resource, or one with no archive path, gives
                // true.
                return pResource->GetArchivePath().empty() || !pResource->GetDirectoryPath().empty();
            }

            CResourceMgr* m_pManager;
        };

        class CStartResourceCommandHandler : public CResourceCommandHandler
        {
        public:
            using CResourceCommandHandler::CResourceCommandHandler;
            void Execute(const char*, const char* szArguments, CBaseObject*) override
            {
                std::vector<Strong<CResource>> resources = Resolve(szArguments);
                for (const Strong<CResource>& pResource : resources) {
                    // Running or starting resources are reported as failures without calling
                    // Start.
                    if (pResource->IsRunning() || pResource->IsStarting()) {
                        Reply(LOG_ERROR, "Failed to start resource %s", pResource->GetName());
                        continue;
                    }
                    // The flag is overridden only for this start and then restored, so the
                    // command's choice does not persist on the resource.
                    bool bReload = pResource->GetReloadMetaOnStart();
                    pResource->SetReloadMetaOnStart(ShouldReloadMeta(pResource));
                    bool bStarted = pResource->Start();
                    pResource->SetReloadMetaOnStart(bReload);
                    if (bStarted) {
                        m_pManager->RefreshResourceState(pResource);
                        Reply(LOG_INFO, "Started resource %s", pResource->GetName());
                    } else {
                        Reply(LOG_ERROR, "Failed to start resource %s", pResource->GetName());
                    }
                }
                // Garbage collection runs once per command, and only when at least one name
                // resolved.
                if (!resources.empty())
                    m_pManager->GetScripting()->CollectGarbage();
            }
        };

        class CStopResourceCommandHandler : public CResourceCommandHandler
        {
        public:
            using CResourceCommandHandler::CResourceCommandHandler;
            void Execute(const char*, const char* szArguments, CBaseObject*) override
            {
                std::vector<Strong<CResource>> resources = Resolve(szArguments);
                for (const Strong<CResource>& pResource : resources) {
                    // A resource that is not running is reported as a failure without calling
                    // Stop. A stop prevented by a handler is reported the same way.
                    if (pResource->IsRunning() && pResource->Stop(false)) {
                        m_pManager->RefreshResourceState(pResource);
                        Reply(LOG_INFO, "Stopped resource %s", pResource->GetName());
                    } else {
                        Reply(LOG_ERROR, "Failed to stop resource %s", pResource->GetName());
                    }
                }
                if (!resources.empty())
                    m_pManager->GetScripting()->CollectGarbage();
            }
        };

        class CStopAllResourcesCommandHandler : public CResourceCommandHandler
        {
        public:
            using CResourceCommandHandler::CResourceCommandHandler;
            void Execute(const char*, const char*, CBaseObject*) override
            {
                // Copied into strong references first, because each Stop runs handlers and
                // scripts. The copy keeps every resource alive and the loop independent of the
                // manager's list. Arguments are ignored.
                std::vector<Strong<CResource>> resources;
                for (CResource* pResource : m_pManager->GetResources())
                    resources.emplace_back(pResource);
                // Counts only resources actually stopped. Stopped ones and those whose stop was
                // prevented are left out of the count.
                int iStopped = 0;
                for (const Strong<CResource>& pResource : resources) {
                    if (pResource->IsRunning() && pResource->Stop(false))
                        ++iStopped;
                }
                GetOwner()->GetReplyLogger()->LogFormatted(LOG_INFO, "Stopped %d resources", iStopped);
                m_pManager->GetScripting()->CollectGarbage();
            }
        };

        class CRestartResourceCommandHandler : public CResourceCommandHandler
        {
        public:
            using CResourceCommandHandler::CResourceCommandHandler;
            void Execute(const char*, const char* szArguments, CBaseObject*) override
            {
                std::vector<Strong<CResource>> resources = Resolve(szArguments);
                for (const Strong<CResource>& pResource : resources) {
                    if (!pResource->IsRunning()) {
                        Reply(LOG_ERROR, "Failed to restart resource %s", pResource->GetName());
                        continue;
                    }
                    bool bReload = pResource->GetReloadMetaOnStart();
                    pResource->SetReloadMetaOnStart(ShouldReloadMeta(pResource));
                    bool bRestarted = pResource->Restart();
                    pResource->SetReloadMetaOnStart(bReload);
                    // The state is refreshed even when the restart fails, because a failed start
                    // after a successful stop leaves the resource stopped.
                    m_pManager->RefreshResourceState(pResource);
                    if (bRestarted) {
                        Reply(LOG_INFO, "Restarted resource %s", pResource->GetName());
                    } else {
                        Reply(LOG_ERROR, "Failed to restart resource %s", pResource->GetName());
                    }
                }
                if (!resources.empty())
                    m_pManager->GetScripting()->CollectGarbage();
            }
        };

        class CRefreshResourcesCommandHandler : public CResourceCommandHandler
        {
        public:
            using CResourceCommandHandler::CResourceCommandHandler;
            // Arguments are ignored. true is passed straight to the manager's RefreshResources.
            void Execute(const char*, const char*, CBaseObject*) override { m_pManager->RefreshResources(true); }
        };
    }

    // Registers one handler per command name, each sharing the same manager.
    void RegisterResourceCommands(CCommandHandlers* pCommandHandlers, CResourceMgr* pManager)
    {
        pCommandHandlers->AddCommandHandler(new CStartResourceCommandHandler(pManager), "start");
        pCommandHandlers->AddCommandHandler(new CStopResourceCommandHandler(pManager), "stop");
        pCommandHandlers->AddCommandHandler(new CStopAllResourcesCommandHandler(pManager), "stopall");
        pCommandHandlers->AddCommandHandler(new CRestartResourceCommandHandler(pManager), "restart");
        pCommandHandlers->AddCommandHandler(new CRefreshResourcesCommandHandler(pManager), "refresh");
    }
}
