// A resource: one folder or TAR archive under /resources described by its meta.xml, with
// its server scripts, client scripts and client files, and, while it runs, one script
// environment per engine.
#pragma once

#include <Engine/Arguments.h>
#include <Engine/Scripting.h>
#include <Engine/Stream.h>
#include <Network/ResourceClientInfo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Torvane3D
{
    class CResourceMgr;
    class CTARArchive;

    enum eResourceScriptKind : int32_t
    {
        RESOURCE_SCRIPT_UNKNOWN = 0,
        RESOURCE_SCRIPT_LUA = 1,
        RESOURCE_SCRIPT_SQUIRREL = 2,
        RESOURCE_SCRIPT_JAVASCRIPT = 3,
        RESOURCE_SCRIPT_MAP = 4,
    };

    // The engines a resource gets an environment in, in the order they are torn down.
    enum eResourceEngine
    {
        RESOURCE_ENGINE_LUA = 0,
        RESOURCE_ENGINE_JAVASCRIPT = 1,
        RESOURCE_ENGINE_SQUIRREL = 2,
        RESOURCE_ENGINE_COUNT = 3,
    };

    // A script or map, read into memory when meta.xml is loaded: it runs from this copy.
    struct tResourceScript
    {
        int32_t m_iKind = RESOURCE_SCRIPT_UNKNOWN;
        std::string m_strPath;
        // Shared so that a script that reloads its resource's meta.xml while it runs does
        // not pull the text from under its engine.
        std::shared_ptr<const std::string> m_pContent;
        uint64_t GetSize() const { return m_pContent ? m_pContent->size() : 0; }
    };

    // A file clients download over HTTP under its hash name.
    struct tResourceClientFile
    {
        static constexpr size_t MAX_NAME_LENGTH = 255;
        std::string m_strName;     // the src value, cut to 255 bytes
        std::string m_strSource;   // the whole src value, which the file is read from
        std::string m_strHashName; // SHA-256 of the lowered name, 64 upper-case hex digits
        uint64_t m_ullSize = 0;
        uint32_t m_uiCRC = 0;
    };

    class CResource : public CBaseObject
    {
    public:
        // Scripts and maps larger than this are refused at load time.
        static constexpr uint64_t MAX_SCRIPT_SIZE = uint64_t(64) << 20;
        // Client file sizes are announced in 32 bits.
        static constexpr uint64_t MAX_CLIENT_FILE_SIZE = uint64_t(0xFFFFFFFF);

        CResource(CResourceMgr* pManager, const char* szName);
        ~CResource() override;

        // Dependencies, environments, server scripts and maps, then "OnResourceStart".
        virtual bool Start();
        // "OnResourceStop" (a handler may keep the resource running), then everything the
        // resource added goes and its environments are torn down.
        bool Stop(bool bRestarting);
        bool Restart();

        // Reads meta.xml; false at the first error (logged, and kept as the failure reason).
        // bServer also measures the client files and stages them for the HTTP server.
        bool LoadMeta(bool bServer);
        // Opens the archive of an archive resource; false when there is nothing to read from.
        bool LoadFileSystem();
        void CloseArchive();
        // Paths from meta.xml and scripts: relative to the resource, never with "..";
        // absolute ones only below /resources/ and only for reading.
        Strong<Stream> OpenFile(const char* szPath, bool bWritable);
        // Creates (truncates) a file of a folder resource.
        Strong<Stream> CreateFile(const char* szPath);
        bool FileExists(const char* szPath, bool bFiles, bool bDirectories);
        void ClearScripts();
        // The client payload: name, client scripts and maps with their content, client files
        // with hash names, sizes and CRCs.
        bool WriteClientInfo(Stream* pStream) const;
        // The same payload as plain records, for the packet writers.
        CResourceClientInfo GetClientInfo() const;

        const std::string& GetName() const { return m_strName; }
        const std::string& GetAuthor() const { return m_strAuthor; }
        const std::string& GetVersion() const { return m_strVersion; }
        const std::string& GetDescription() const { return m_strDescription; }
        const std::string& GetDirectoryPath() const { return m_strDirectoryPath; }
        const std::string& GetArchivePath() const { return m_strArchivePath; }
        void SetDirectoryPath(const std::string& strPath) { m_strDirectoryPath = strPath; }
        void SetArchivePath(const std::string& strPath) { m_strArchivePath = strPath; }
        CResourceMgr* GetManager() const { return m_pManager; }

        // Running: Start has created the environments (one per registered engine) and Stop
        // has not torn them down yet. This holds whichever engines the server carries.
        bool IsRunning() const { return m_bRunning; }
        bool IsStarting() const { return m_bStarting; }
        bool IsStopping() const { return m_bStopping; }
        bool IsPrivileged() const { return m_bPrivileged; }
        void SetPrivileged(bool bPrivileged) { m_bPrivileged = bPrivileged; }
        bool GetReloadMetaOnStart() const { return m_bReloadMetaOnStart; }
        void SetReloadMetaOnStart(bool bReload) { m_bReloadMetaOnStart = bReload; }

        CScriptEnvironment* GetEnvironment(eResourceEngine engine) const { return m_rgpEnvironments[engine]; }
        const std::vector<Strong<CResource>>& GetDependencies() const { return m_Dependencies; }
        void ClearDependencies() { m_Dependencies.clear(); }
        const std::vector<tResourceScript>& GetServerScripts() const { return m_ServerScripts; }
        const std::vector<tResourceScript>& GetClientScripts() const { return m_ClientScripts; }
        const std::vector<tResourceClientFile>& GetClientFiles() const { return m_ClientFiles; }
        CArgumentMap* GetExports() const { return m_pExports; }
        // Why the last load or start failed, in one line; empty after a success.
        const std::string& GetFailureReason() const { return m_strFailureReason; }
        // A fingerprint of what meta.xml loaded (fields, dependencies, scripts, client files).
        uint32_t GetLoadSignature() const;

        // Held around every call from native code into one of the resource's scripts (the
        // script runs, an event or command handler, a timer). A resource stopped by its own
        // script keeps its environments until the outermost call returns, and the resource
        // itself lives until then.
        class CScriptCall
        {
        public:
            explicit CScriptCall(CResource* pResource);
            ~CScriptCall();
            CScriptCall(const CScriptCall&) = delete;
            CScriptCall& operator=(const CScriptCall&) = delete;

        private:
            Strong<CResource> m_pResource;
        };
        int GetScriptCallDepth() const { return m_iScriptCallDepth; }

    private:
        friend class CResourceMgr;

        bool StopResource(bool bRestarting, bool bForce);
        // The failure path of Start: stops what the partial start created.
        bool FailStart();
        bool StartDependencies();
        bool CreateEnvironments();
        bool RunServerScripts();
        bool RunScript(const tResourceScript& script);
        void DestroyEnvironments();
        void FlushRetiredEnvironments();
        void RemoveEverythingAdded();
        // The manager is going away before this resource.
        void Detach() { m_pManager = nullptr; }

        // meta.xml pieces (ResourceMeta.cpp).
        bool LoadMetaDocument(std::unique_ptr<class CElementChunk>& pDocument);
        bool ReadDependencies(const CElementChunk& root);
        bool ReadScriptElements(const CElementChunk& root, bool bMaps);
        bool ReadFileElements(const CElementChunk& root, bool bServer);
        bool ReadContent(Stream* pStream, const char* szSrc, tResourceScript& script);
        bool MeasureClientFile(Stream* pStream, tResourceClientFile& file);
        bool StageClientFiles();
        // Logs the error and keeps it as the failure reason; returns false.
        bool LoadError(const char* szFormat, ...) TORVANE_PRINTF(2, 3);
        // The path of a file of a folder resource; empty for an archive resource.
        std::string JoinPath(const char* szPath) const;

        CResourceMgr* m_pManager;
        std::string m_strName;
        std::string m_strAuthor;
        std::string m_strVersion;
        std::string m_strDescription;
        CScriptEnvironment* m_rgpEnvironments[RESOURCE_ENGINE_COUNT] = {};
        // Environments of a stop made from inside one of the resource's own scripts.
        std::vector<CScriptEnvironment*> m_RetiredEnvironments;
        std::vector<Strong<CResource>> m_Dependencies;
        std::vector<tResourceScript> m_ServerScripts;
        std::vector<tResourceScript> m_ClientScripts;
        std::vector<tResourceClientFile> m_ClientFiles;
        bool m_bPrivileged = false;
        bool m_bStarting = false;
        bool m_bStopping = false;
        bool m_bRunning = false;
        bool m_bReloadMetaOnStart = false;
        int m_iScriptCallDepth = 0;
        std::string m_strDirectoryPath;
        std::string m_strArchivePath;
        Strong<CTARArchive> m_pArchive;
        CArgumentMap* m_pExports; // one reference, owned
        std::string m_strFailureReason;
    };
}
