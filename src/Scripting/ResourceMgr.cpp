// The resource table and discovery under /resources.
#include <Scripting/ResourceMgr.h>

#include <Engine/Context.h>
#include <Engine/FileSystem.h>
#include <Engine/Hash.h>
#include <Multiplayer/NetObjectMgr.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <strings.h>

namespace Torvane3D
{
    // Group folders nest at most this deep; a link loop inside the root ends here.
    static constexpr int MAX_GROUP_DEPTH = 16;

    // Every manager gets its own scripting instance, and the natives are registered into it at
    // once, so m_pResourceClass is set before any script can run.
    CResourceMgr::CResourceMgr(CCommandHandlers* pCommandHandlers)
        : m_pScripting(std::make_unique<CScripting>()), m_pCommandHandlers(pCommandHandlers)
    {
        RegisterFunctions(m_pScripting.get());
    }

    CResourceMgr::~CResourceMgr()
    {
        // Clearing first stops and drops every resource in the table. Whatever is still listed in
        // m_Alive afterwards is held by other references, and Detach cuts those resources off from
        // this manager.
        ClearAllResources();
        // Resources still held by someone else lose their way back here.
        for (CResource* pResource : m_Alive)
            pResource->Detach();
        m_Alive.clear();
    }

    // The table is keyed by the CRC32 of the name, not by the string itself. A null name hashes
    // like the empty string.
    uint32_t CResourceMgr::GetResourceKey(const char* szName)
    {
        CRC32Hash hash;
        hash.AddString(szName ? szName : "", true);
        return hash.GetHash();
    }

    // This returns a raw new resource. EnsureLoadedResource adopts it into a Strong, so the table
    // holds the first reference.
    CResource* CResourceMgr::NewResource(const char* szName)
    {
        return new CResource(this, szName);
    }

    // A file system set through SetFileSystem wins; otherwise the global context's is used. When
    // neither exists the result is null, and RefreshResources then skips the scan.
    CFileSystem* CResourceMgr::GetFileSystem() const
    {
        if (m_pFileSystem)
            return m_pFileSystem;
        return g_pContext ? g_pContext->GetFileSystem() : nullptr;
    }

    void CResourceMgr::SetFileSystem(CFileSystem* pFileSystem)
    {
        m_pFileSystem = pFileSystem;
    }

    CResource* CResourceMgr::FindResourceByName(const char* szName) const
    {
        auto it = m_Resources.find(GetResourceKey(szName));
        return it == m_Resources.end() ? nullptr : it->second.Get();
    }

    std::vector<CResource*> CResourceMgr::GetResources() const
    {
        std::vector<CResource*> resources;
        resources.reserve(m_Resources.size());
        for (const auto& entry : m_Resources)
            resources.push_back(entry.second);
        return resources;
    }

    // This is called once for each scanned folder or archive. For a known name, a folder path
    // replaces both paths, while an archive-only call leaves a resource that already has a folder
    // untouched. Example: if a refresh sees folder 'race' and then 'race.tar', the second call
    // returns early and the folder is kept. Seen in the other order, the archive path is set first
    // and then reset to '' by the folder call. Either way the folder wins over an archive of the
    // same name.
    CResource* CResourceMgr::EnsureLoadedResource(const char* szName, const char* szDirectoryPath,
        const char* szArchivePath, bool bVerbose)
    {
        uint32_t uiKey = GetResourceKey(szName);
        auto it = m_Resources.find(uiKey);
        if (it != m_Resources.end()) {
            CResource* pResource = it->second;
            if (szDirectoryPath)
                pResource->SetDirectoryPath(szDirectoryPath);
            else if (!pResource->GetDirectoryPath().empty())
                return pResource;
            pResource->SetArchivePath(szArchivePath ? szArchivePath : "");
            return pResource;
        }
        Strong<CResource> pResource = Strong<CResource>::Adopt(NewResource(szName));
        pResource->SetDirectoryPath(szDirectoryPath ? szDirectoryPath : "");
        pResource->SetArchivePath(szArchivePath ? szArchivePath : "");
        m_Resources.emplace(uiKey, pResource);
        if (bVerbose)
            LogMessage(LOG_INFO, "Found new resource %s", EscapeControlCharacters(pResource->GetName()).c_str());
        return pResource;
    }

    namespace
    {
        // This is the state one refresh's scan shares across EnumerateEntry calls, passed through
        // the void* context. m_iDepth counts the group folders entered. m_Seen collects each
        // resource name found, so RefreshResources can drop the missing ones.
        struct tScan
        {
            CResourceMgr* m_pManager;
            CFileSystem* m_pFileSystem;
            bool m_bVerbose;
            int m_iDepth;
            std::set<std::string> m_Seen;
        };
    }

    bool CResourceMgr::EnumerateEntry(const tDirectoryEntry& entry, void* pContext)
    {
        auto* pScan = static_cast<tScan*>(pContext);
        const char* szName = entry.m_szName;
        // Null or empty names and names starting with '.' are passed over.
        if (!szName || szName[0] == '.' || !szName[0])
            return true;
        size_t length = strlen(szName);
        std::string strPath = std::string(entry.m_szDirectory) + "/" + szName;
        if (entry.m_bIsDirectory) {
            // A folder named in brackets, such as '[maps]', is a group and never a resource
            // itself. Its contents are scanned with this same callback. Groups nested beyond
            // MAX_GROUP_DEPTH are skipped without a message.
            if (szName[0] == '[' && szName[length - 1] == ']') {
                if (pScan->m_iDepth < MAX_GROUP_DEPTH) {
                    ++pScan->m_iDepth;
                    pScan->m_pFileSystem->Enumerate(strPath.c_str(), EnumerateEntry, pScan);
                    --pScan->m_iDepth;
                }
                return true;
            }
            // Any other folder is a resource named after the folder.
            pScan->m_Seen.insert(szName);
            pScan->m_pManager->EnsureLoadedResource(szName, strPath.c_str(), nullptr, pScan->m_bVerbose);
            return true;
        }
        const char* szDot = strrchr(szName, '.');
        // A file whose last extension is .tar, in any letter case, is an archived resource named
        // by the part before that dot. For example, 'pack.v2.TAR' gives 'pack.v2'.
        if (entry.m_bIsFile && szDot && szDot != szName && strcasecmp(szDot, ".tar") == 0) {
            std::string strResource(szName, static_cast<size_t>(szDot - szName));
            pScan->m_Seen.insert(strResource);
            pScan->m_pManager->EnsureLoadedResource(strResource.c_str(), nullptr, strPath.c_str(), pScan->m_bVerbose);
        }
        return true;
    }

    // An unknown key does nothing. The local Strong keeps the resource alive past the erase below,
    // while it is logged, stopped and has its dependencies cleared.
    void CResourceMgr::RemoveResource(uint32_t uiKey, bool bVerbose)
    {
        auto it = m_Resources.find(uiKey);
        if (it == m_Resources.end())
            return;
        Strong<CResource> pResource = it->second;
        if (bVerbose)
            LogMessage(LOG_INFO, "Removing resource %s", EscapeControlCharacters(pResource->GetName()).c_str());
        // A resource whose files are gone cannot keep running, whatever its stop handlers say.
        if (pResource->IsRunning())
            pResource->StopResource(false, true);
        // Dependencies are cleared before the table lets go, as in ClearAllResources, since they
        // can form circles.
        pResource->ClearDependencies();
        m_Resources.erase(uiKey);
    }

    // Refresh runs in two passes. First every known resource loses its paths and archive, the scan
    // under /resources sets them again for what is still there, and names the scan did not see are
    // removed. Then each remaining resource reloads its metadata.
    void CResourceMgr::RefreshResources(bool bVerbose)
    {
        LogMessage(LOG_INFO, "Scanning resources...");
        for (auto& entry : m_Resources) {
            entry.second->SetDirectoryPath("");
            entry.second->SetArchivePath("");
            entry.second->CloseArchive();
        }
        // known is taken before the scan. Resources the scan adds are therefore never candidates
        // for removal, and they count as new rather than reloaded in the second pass.
        tScan scan{this, GetFileSystem(), bVerbose, 0, {}};
        std::vector<uint32_t> known;
        for (const auto& entry : m_Resources)
            known.push_back(entry.first);
        // Removal happens only when the enumeration reports success. A failed or absent scan
        // removes nothing, though every path was already cleared.
        if (scan.m_pFileSystem && scan.m_pFileSystem->Enumerate("/resources", EnumerateEntry, &scan)) {
            for (uint32_t uiKey : known) {
                auto it = m_Resources.find(uiKey);
                if (it != m_Resources.end() && !scan.m_Seen.count(it->second->GetName()))
                    RemoveResource(uiKey, bVerbose);
            }
        }

        LogMessage(LOG_INFO, "Loading resources...");
        // The pairs are copied with Strong references, so each resource stays alive and the loop
        // is unaffected by RemoveResource erasing from the table. The find below skips any entry
        // no longer in the table.
        std::vector<std::pair<uint32_t, Strong<CResource>>> resources(m_Resources.begin(), m_Resources.end());
        for (auto& [uiKey, pResource] : resources) {
            if (m_Resources.find(uiKey) == m_Resources.end())
                continue;
            bool bKnown = std::find(known.begin(), known.end(), uiKey) != known.end();
            // Comparing the load signature before and after LoadMeta tells a real reload of a
            // known resource apart from a load that changed nothing.
            uint32_t uiBefore = pResource->GetLoadSignature();
            // A resource whose metadata fails to load is warned about and then removed without the
            // verbose message.
            if (!pResource->LoadMeta(m_bServer)) {
                LogMessage(LOG_WARN, "Failed to load resource %s!", EscapeControlCharacters(pResource->GetName()).c_str());
                RemoveResource(uiKey, false);
            } else if (bVerbose && bKnown && pResource->GetLoadSignature() != uiBefore) {
                LogMessage(LOG_INFO, "Reloaded resource %s", EscapeControlCharacters(pResource->GetName()).c_str());
            }
        }
        LogMessage(LOG_INFO, "%d resources in the resource cache", static_cast<int>(m_Resources.size()));
        m_pScripting->CollectGarbage();
    }

    void CResourceMgr::ClearAllResources()
    {
        // Stopped first, while every resource can still find the others.
        std::vector<Strong<CResource>> resources;
        for (const auto& entry : m_Resources)
            resources.push_back(entry.second);
        for (const Strong<CResource>& pResource : resources) {
            if (pResource->IsRunning())
                pResource->StopResource(false, true);
        }
        // Dependencies may refer to each other in a circle.
        for (const Strong<CResource>& pResource : resources)
            pResource->ClearDependencies();
        resources.clear();
        m_Resources.clear();
        m_pScripting->CollectGarbage();
    }

    // ---- CNetGameResourceMgr ----

    bool CNetGameResourceMgr::LoadMap(CElementChunk*, CResource*)
    {
        // The server's resource manager hands maps to its element manager; without one a map
        // places nothing.
        return true;
    }

    CNetGameResourceMgr::~CNetGameResourceMgr()
    {
        // Clearing here runs before the base destructor, while the whole derived object still
        // exists. The base destructor's own call then finds the table empty.
        ClearAllResources();
    }

    // Destroys each network object whose resource is pResource. It does nothing without a network
    // object manager or for a null resource.
    void CNetGameResourceMgr::RemoveThingsAssociatedWithResource(CResource* pResource)
    {
        if (!m_pNetObjectMgr || !pResource)
            return;
        // Weak: an element's destruction may take others with it.
        std::vector<Weak<CNetObject>> owned;
        // Objects are collected first and destroyed in a second pass, so no destroy happens while
        // the slots are being walked.
        for (size_t slot = 0; slot < m_pNetObjectMgr->GetCapacity(); ++slot) {
            CNetObject* pElement = m_pNetObjectMgr->GetObjectInSlot(slot);
            if (pElement && pElement->GetResource() == pResource)
                owned.emplace_back(pElement);
        }
        for (const Weak<CNetObject>& pElement : owned) {
            // The weak reference is empty if an earlier destroy took this element with it, and the
            // owner is checked again.
            if (pElement && pElement->GetResource() == pResource)
                m_pNetObjectMgr->DestroyObject(pElement, true, true);
        }
    }

    // Callers may hold resource pointers of another manager (or none at all): only ours are used.
    const char* CResourceMgr::GetResourceName(CResource* pResource)
    {
        return m_Alive.count(pResource) ? pResource->GetName().c_str() : nullptr;
    }

    bool CResourceMgr::IsResourcePrivileged(CResource* pResource)
    {
        return m_Alive.count(pResource) && pResource->IsPrivileged();
    }

    // Unknown pointers are ignored. Each known call takes a reference and raises
    // m_iScriptCallDepth, so nested calls into one resource are counted.
    void CResourceMgr::EnterScriptCall(CResource* pResource)
    {
        if (!m_Alive.count(pResource))
            return;
        pResource->AddRef();
        ++pResource->m_iScriptCallDepth;
    }

    void CResourceMgr::LeaveScriptCall(CResource* pResource)
    {
        // The resource is alive: EnterScriptCall took a count on it.
        if (!m_Alive.count(pResource))
            return;
        // Retired environments are flushed only when the outermost call returns. This happens
        // before releasing the reference taken in EnterScriptCall, which may be the last one.
        if (--pResource->m_iScriptCallDepth == 0)
            pResource->FlushRetiredEnvironments();
        pResource->Release();
    }
}
