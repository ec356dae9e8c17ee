// The resource manager: discovers resources under /resources, keeps one CResource per
// name (case-insensitive), loads their meta.xml, starts and stops them, and registers the
// resource, file and stream natives.
#pragma once

#include <Scripting/CommandHandlers.h>
#include <Scripting/Resource.h>
#include <Scripting/ScriptCall.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Torvane3D
{
    class CElementChunk;
    class CFileSystem;
    class CNetObjectMgr;

    // What the resource lifecycle asks of the event, timer, network-handler and key-bind
    // registries, which live above it.
    class IResourceHooks
    {
    public:
        virtual ~IResourceHooks() = default;
        // "OnResourceStart"/"OnResourceStop" (cancellable); false when a handler prevented the default.
        virtual bool OnResourceStart(CResource* pResource) = 0;
        virtual bool OnResourceStop(CResource* pResource, bool bRestarting) = 0;
        // Removes the resource's event handlers, timers, network handlers and key binds.
        virtual void RemoveResourceHandlers(CResource* pResource) = 0;
        // Removes event handlers bound to the object as source (a resource being destroyed).
        virtual void RemoveHandlersWithSource(CBaseObject* pObject) = 0;
    };

    // Nothing prevented, nothing to remove: the lifecycle before the registries are connected.
    class CNoResourceHooks : public IResourceHooks
    {
    public:
        bool OnResourceStart(CResource*) override { return true; }
        bool OnResourceStop(CResource*, bool) override { return true; }
        void RemoveResourceHandlers(CResource*) override {}
        void RemoveHandlersWithSource(CBaseObject*) override {}
    };

    // Also tells the scripting core the names and privilege of resources, and keeps a resource
    // whose script is running alive (install it with SetResourceInfo).
    class CResourceMgr : public IResourceInfo
    {
    public:
        // The command registry is borrowed and must outlive the manager. The manager makes
        // the scripting front object and registers the resource, file and stream natives.
        explicit CResourceMgr(CCommandHandlers* pCommandHandlers);
        // Derived managers clear the resources in their own destructor, so that their clean-up
        // of a stopping resource still runs.
        virtual ~CResourceMgr();
        CResourceMgr(const CResourceMgr&) = delete;
        CResourceMgr& operator=(const CResourceMgr&) = delete;

        // The key of a resource name: CRC-32 of the lowered bytes up to the first zero.
        static uint32_t GetResourceKey(const char* szName);

        virtual CResource* NewResource(const char* szName);
        // Tells clients the resource's new state (the server announces it).
        virtual void RefreshResourceState(CResource*) {}
        // Removes what the resource added outside the script registries (elements, network handlers).
        virtual void RemoveThingsAssociatedWithResource(CResource*) {}
        // A server map of a starting resource.
        virtual bool LoadMap(CElementChunk*, CResource*) { return true; }

        // Scans /resources and (re)loads every meta.xml; verbose reports what changed.
        void RefreshResources(bool bVerbose);
        CResource* FindResourceByName(const char* szName) const;
        CResource* EnsureLoadedResource(const char* szName, const char* szDirectoryPath, const char* szArchivePath,
            bool bVerbose);
        // Stops every running resource and forgets them all (shut-down).
        void ClearAllResources();
        // Every known resource, in table order.
        std::vector<CResource*> GetResources() const;
        size_t GetResourceCount() const { return m_Resources.size(); }

        // Registers the resource, file and stream natives and the Resource class.
        void RegisterFunctions(CScripting* pScripting);

        CScripting* GetScripting() const { return m_pScripting.get(); }
        CCommandHandlers* GetCommandHandlers() const { return m_pCommandHandlers; }
        ReflectedClass* GetResourceClass() const { return m_pResourceClass; }
        IResourceHooks* GetHooks() const { return m_pHooks; }
        // None puts back the inert hooks. The hooks must outlive the manager and its resources.
        void SetHooks(IResourceHooks* pHooks) { m_pHooks = pHooks ? pHooks : &m_NoHooks; }
        // The files the resources live in; the context's file system unless set.
        CFileSystem* GetFileSystem() const;
        void SetFileSystem(CFileSystem* pFileSystem);
        // The disk folder client files are staged in for the HTTP server ("<root>/htdocs");
        // empty stages nothing.
        const std::string& GetStagingFolder() const { return m_strStagingFolder; }
        void SetStagingFolder(const std::string& strFolder) { m_strStagingFolder = strFolder; }
        bool IsServer() const { return m_bServer; }

        // IResourceInfo
        const char* GetResourceName(CResource* pResource) override;
        bool IsResourcePrivileged(CResource* pResource) override;
        void EnterScriptCall(CResource* pResource) override;
        void LeaveScriptCall(CResource* pResource) override;

    private:
        friend class CResource;
        static bool EnumerateEntry(const struct tDirectoryEntry& entry, void* pContext);
        void RemoveResource(uint32_t uiKey, bool bVerbose);

        std::unique_ptr<CScripting> m_pScripting;
        CCommandHandlers* m_pCommandHandlers;
        CNoResourceHooks m_NoHooks;
        IResourceHooks* m_pHooks = &m_NoHooks;
        Strong<CFileSystem> m_pFileSystem;
        ReflectedClass* m_pResourceClass = nullptr;
        std::unordered_map<uint32_t, Strong<CResource>> m_Resources;
        // Every resource object alive, known or not, so none outlives the manager's pointer.
        std::unordered_set<CResource*> m_Alive;
        std::string m_strStagingFolder;
        bool m_bServer = true;
    };

    // Hands server maps to the element manager and drops network handlers on a stop.
    class CNetGameResourceMgr : public CResourceMgr
    {
    public:
        using CResourceMgr::CResourceMgr;
        ~CNetGameResourceMgr() override;

        bool LoadMap(CElementChunk* pDocument, CResource* pResource) override;
        void RemoveThingsAssociatedWithResource(CResource* pResource) override;

        CNetObjectMgr* GetNetObjectMgr() const { return m_pNetObjectMgr; }
        void SetNetObjectMgr(CNetObjectMgr* pManager) { m_pNetObjectMgr = pManager; }

    private:
        CNetObjectMgr* m_pNetObjectMgr = nullptr;
    };

    // The console commands start, stop, stopall, restart and refresh.
    void RegisterResourceCommands(CCommandHandlers* pCommandHandlers, CResourceMgr* pManager);
}
