// A resource's files: meta.xml, the path rules of OpenFile and CreateFile, the archive of an
// archive resource, and the client files staged for the HTTP server.
#include <Scripting/Resource.h>

#include <Engine/BinaryIO.h>
#include <Engine/Context.h>
#include <Engine/ElementChunk.h>
#include <Engine/Hash.h>
#include <Engine/TARArchive.h>
#include <Engine/TextReader.h>
#include <Engine/XmlStructure.h>
#include <Network/HttpFiles.h>
#include <Network/ResourceClientInfo.h>
#include <Scripting/ResourceMgr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Torvane3D
{
    // One MiB, the block size for CRC reads and staging copies.
    static constexpr size_t COPY_BLOCK_SIZE = 1048576;

    static bool EqualsIgnoringCase(const char* a, const char* b)
    {
        // Null on either side counts as unequal, so a missing attribute never matches a keyword.
        return a && b && strcasecmp(a, b) == 0;
    }

    // Every direct child of the root whose name matches, ignoring case, in document order.
    template <class F>
    static bool ForEachElement(const CElementChunk& root, const char* szName, F fn)
    {
        // Each search starts at the previous match's index plus one. The walk ends at the first
        // callback that returns false, and that false is returned.
        for (CElementChunk* pChild = root.FindChunk(0, szName); pChild;
             pChild = root.FindChunk(pChild->GetIndex() + 1, szName)) {
            if (!fn(*pChild))
                return false;
        }
        return true;
    }

    bool CResource::LoadError(const char* szFormat, ...)
    {
        // Text longer than 1023 characters is truncated. The message is logged and stored as the
        // failure reason, and the function always returns false so callers can return it directly.
        char szText[1024];
        va_list args;
        va_start(args, szFormat);
        vsnprintf(szText, sizeof(szText), szFormat, args);
        va_end(args);
        LogMessage(LOG_ERROR, "%s", szText);
        m_strFailureReason = szText;
        return false;
    }

    // Where a document that does not load went wrong, for the failure reason.
    static std::string DescribeDocumentError(Stream* pStream)
    {
        // The stream is rewound because the failed load has already consumed it. The checks run in
        // order, and the first one that applies supplies the reason.
        if (!pStream->Seek(0, SEEK_ORIGIN_BEGIN))
            return "it cannot be read";
        auto pReader = MakeStrong<CTextReader>(pStream);
        const std::string* pText = pReader->GetText();
        if (!pText)
            return "its text encoding is not supported";
        tXmlStructure info;
        if (CheckXmlStructure(*pText, MAX_CHUNK_DEPTH, &info))
            return "it is not a well-formed document";
        if (pText->find('\0') != std::string::npos || !IsValidUTF8(*pText))
            return "it is not valid UTF-8 text";
        size_t uiOffset = std::min(info.m_uiErrorOffset, pText->size());
        long lLine = 1 + std::count(pText->begin(), pText->begin() + static_cast<long>(uiOffset), '\n');
        return "malformed XML at line " + std::to_string(lLine);
    }

    bool CResource::LoadMetaDocument(std::unique_ptr<CElementChunk>& pDocument)
    {
        Strong<Stream> pStream = OpenFile("meta.xml", false);
        if (!pStream)
            return LoadError("unable to load meta.xml in resource %s!", m_strName.c_str());
        pDocument = CElementChunk::Load(pStream);
        if (!pDocument) {
            std::string strWhy = DescribeDocumentError(pStream);
            return LoadError("meta.xml of resource %s cannot be read: %s", m_strName.c_str(), strWhy.c_str());
        }
        return true;
    }

    bool CResource::LoadMeta(bool bServer)
    {
        m_strFailureReason.clear();
        std::unique_ptr<CElementChunk> pDocument;
        if (!LoadMetaDocument(pDocument))
            return false;
        const CElementChunk& root = *pDocument;
        // The metadata strings are replaced with the attributes; a missing attribute becomes
        // empty.
        m_Dependencies.clear();
        const char* szVersion = root.Attribute("version");
        const char* szAuthor = root.Attribute("author");
        const char* szDescription = root.Attribute("description");
        m_strVersion = szVersion ? szVersion : "";
        m_strAuthor = szAuthor ? szAuthor : "";
        m_strDescription = szDescription ? szDescription : "";
        // If a dependency is missing, the function returns before the script and file lists are
        // cleared, so those keep their previous contents.
        if (!ReadDependencies(root))
            return false;
        ClearScripts();
        m_ClientFiles.clear();
        // Maps are read before scripts, so each list holds every map before any script. Only the
        // server measures and stages client files.
        if (!ReadScriptElements(root, true) || !ReadScriptElements(root, false) || !ReadFileElements(root, bServer))
            return false;
        return !bServer || StageClientFiles();
    }

    bool CResource::ReadDependencies(const CElementChunk& root)
    {
        return ForEachElement(root, "dependency", [this](const CElementChunk& element) {
            const char* szSrc = element.Attribute("src");
            // A missing src is looked up as the empty name. The failure reason is logged as a
            // warning and stored.
            CResource* pDependency = m_pManager->FindResourceByName(szSrc ? szSrc : "");
            if (!pDependency) {
                m_strFailureReason = std::string("Unable to find dependency ") + (szSrc ? szSrc : "") +
                    " for resource " + m_strName + "!";
                LogMessage(LOG_WARN, "%s", m_strFailureReason.c_str());
                return false;
            }
            // A resource that names itself needs nothing more, and must not own itself.
            if (pDependency != this)
                m_Dependencies.emplace_back(pDependency);
            return true;
        });
    }

    bool CResource::ReadContent(Stream* pStream, const char* szSrc, tResourceScript& script)
    {
        long lLength = pStream->GetLength();
        // A negative length, or one above MAX_SCRIPT_SIZE, fails. A zero length gives empty
        // content without calling Read. A short read fails.
        if (lLength < 0 || static_cast<uint64_t>(lLength) > MAX_SCRIPT_SIZE)
            return LoadError("unable to read script %s in resource %s!", szSrc, m_strName.c_str());
        auto pContent = std::make_shared<std::string>(static_cast<size_t>(lLength), '\0');
        if (lLength > 0 && pStream->Read(pContent->data(), pContent->size()) != pContent->size())
            return LoadError("unable to read script %s in resource %s!", szSrc, m_strName.c_str());
        // Shared, so copies of the script lists, such as the one RunServerScripts walks, use the
        // same text.
        script.m_pContent = std::move(pContent);
        return true;
    }

    // The map elements (bMaps) or the script elements, into the server and client lists.
    bool CResource::ReadScriptElements(const CElementChunk& root, bool bMaps)
    {
        const char* szElement = bMaps ? "map" : "script";
        return ForEachElement(root, szElement, [&](const CElementChunk& element) {
            const char* szSrc = element.Attribute("src");
            const char* szType = element.Attribute("type");
            const char* szLanguage = element.Attribute("language");
            // Attributes are checked in this order. language is required only on script elements.
            if (!szSrc)
                return LoadError("src attribute missing on %s element in resource %s!", szElement, m_strName.c_str());
            if (!szType)
                return LoadError("type attribute missing on %s element in resource %s!", szElement, m_strName.c_str());
            if (!bMaps && !szLanguage)
                return LoadError("language attribute missing on script element in resource %s!", m_strName.c_str());
            bool bServerSide = EqualsIgnoringCase(szType, "server");
            if (!bServerSide && !EqualsIgnoringCase(szType, "client"))
                return LoadError("invalid type in resource %s!", m_strName.c_str());
            tResourceScript script;
            // An unrecognised language is accepted here as RESOURCE_SCRIPT_UNKNOWN, and RunScript
            // rejects it when the script runs.
            script.m_iKind = bMaps ? RESOURCE_SCRIPT_MAP
                : EqualsIgnoringCase(szLanguage, "lua")      ? RESOURCE_SCRIPT_LUA
                : EqualsIgnoringCase(szLanguage, "squirrel") ? RESOURCE_SCRIPT_SQUIRREL
                : EqualsIgnoringCase(szLanguage, "javascript") ? RESOURCE_SCRIPT_JAVASCRIPT
                                                               : RESOURCE_SCRIPT_UNKNOWN;
            Strong<Stream> pStream = OpenFile(szSrc, false);
            if (!pStream)
                return LoadError("unable to load %s %s in resource %s!", szElement, szSrc, m_strName.c_str());
            // For example, directory "res/foo" and src "main.lua" give "res/foo/main.lua". An
            // archive resource keeps the bare src.
            script.m_strPath = m_strDirectoryPath.empty() ? szSrc : m_strDirectoryPath + "/" + szSrc;
            if (!ReadContent(pStream, szSrc, script))
                return false;
            (bServerSide ? m_ServerScripts : m_ClientScripts).push_back(std::move(script));
            return true;
        });
    }

    // Lowercases, hashes with SHA-256 and uppercases the hex, so "Img.PNG" and "img.png" get the
    // same hash name.
    static std::string HashName(const std::string& strName)
    {
        std::string strLowered(strName);
        for (char& c : strLowered)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        std::string strHex = CDigest::ToHex(CSHA256::Hash(strLowered));
        for (char& c : strHex)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return strHex;
    }

    // The size comes from GetLength, while the CRC covers the bytes read from the stream's current
    // position up to the end.
    bool CResource::MeasureClientFile(Stream* pStream, tResourceClientFile& file)
    {
        long lLength = pStream->GetLength();
        if (lLength < 0)
            return LoadError("unable to load file %s in resource %s!", file.m_strName.c_str(), m_strName.c_str());
        // Clients are told the size in 32 bits.
        if (static_cast<uint64_t>(lLength) > MAX_CLIENT_FILE_SIZE)
            return LoadError("file %s in resource %s is 4 GiB or larger!", file.m_strName.c_str(), m_strName.c_str());
        file.m_ullSize = static_cast<uint64_t>(lLength);
        std::vector<unsigned char> buffer(COPY_BLOCK_SIZE);
        CRC32Hash crc;
        size_t uiRead;
        while ((uiRead = pStream->Read(buffer.data(), buffer.size())) > 0)
            crc.Add(buffer.data(), uiRead);
        file.m_uiCRC = crc.GetHash();
        return true;
    }

    bool CResource::ReadFileElements(const CElementChunk& root, bool bServer)
    {
        return ForEachElement(root, "file", [&](const CElementChunk& element) {
            const char* szSrc = element.Attribute("src");
            const char* szType = element.Attribute("type");
            if (!szSrc || !szType)
                return LoadError("src or type attribute missing on file element in resource %s!", m_strName.c_str());
            // The file is opened before its type is checked, so a missing file is reported ahead
            // of a wrong type.
            Strong<Stream> pStream = OpenFile(szSrc, false);
            if (!pStream)
                return LoadError("unable to load file %s in resource %s!", szSrc, m_strName.c_str());
            if (!EqualsIgnoringCase(szType, "client"))
                return LoadError("invalid type in resource %s!", m_strName.c_str());
            tResourceClientFile file;
            // The name is cut to MAX_NAME_LENGTH characters, and the hash name is taken from that
            // cut name. m_strSource keeps the full src for reopening the file.
            file.m_strName.assign(szSrc, strnlen(szSrc, tResourceClientFile::MAX_NAME_LENGTH));
            file.m_strSource = szSrc;
            file.m_strHashName = HashName(file.m_strName);
            // Names that differ only in case share a hash name: one client download would
            // silently get the other file's content.
            for (const tResourceClientFile& other : m_ClientFiles) {
                // Entries with exactly the same name pass this check, so both are kept.
                if (other.m_strHashName == file.m_strHashName && other.m_strName != file.m_strName)
                    return LoadError("client files %s and %s in resource %s differ only in letter case!",
                        other.m_strName.c_str(), file.m_strName.c_str(), m_strName.c_str());
            }
            if (bServer && !MeasureClientFile(pStream, file))
                return false;
            m_ClientFiles.push_back(std::move(file));
            return true;
        });
    }

    static bool MakeFolders(const std::string& strFolder)
    {
        // Every prefix that ends before a '/', and then the whole path, is created in turn. For
        // example, "a/b/c" creates "a", "a/b" and "a/b/c". Starting at index 1 skips the empty
        // prefix of an absolute path, and folders that already exist are accepted.
        for (size_t i = 1; i <= strFolder.size(); ++i) {
            if (i != strFolder.size() && strFolder[i] != '/')
                continue;
            std::string strPart = strFolder.substr(0, i);
            if (mkdir(strPart.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
        return true;
    }

    // Copies the stream into a temporary file beside the target and renames it into place,
    // so the HTTP server never hands out a half-written file.
    static bool StageFile(Stream* pSource, const std::string& strTarget)
    {
        std::string strTemporary = strTarget + ".part";
        FILE* pFile = fopen(strTemporary.c_str(), "wb");
        if (!pFile)
            return false;
        std::vector<unsigned char> buffer(COPY_BLOCK_SIZE);
        // The source is rewound because MeasureClientFile has already read it to the end.
        bool bOK = pSource->Seek(0, SEEK_ORIGIN_BEGIN);
        size_t uiRead;
        while (bOK && (uiRead = pSource->Read(buffer.data(), buffer.size())) > 0)
            bOK = fwrite(buffer.data(), 1, uiRead, pFile) == uiRead;
        // Buffered write errors may only surface when the file is closed. On any failure the
        // ".part" file is removed.
        bOK = fclose(pFile) == 0 && bOK;
        if (bOK && rename(strTemporary.c_str(), strTarget.c_str()) == 0)
            return true;
        unlink(strTemporary.c_str());
        return false;
    }

    bool CResource::StageClientFiles()
    {
        // There is nothing to do when no staging folder is set or the resource has no client
        // files.
        const std::string& strRoot = m_pManager->GetStagingFolder();
        if (strRoot.empty() || m_ClientFiles.empty())
            return true;
        std::string strFolder = strRoot + "/resources/" + m_strName;
        bool bFolder = MakeFolders(strFolder);
        for (const tResourceClientFile& file : m_ClientFiles) {
            Strong<Stream> pStream = OpenFile(file.m_strSource.c_str(), false);
            std::string strTarget = strFolder + "/" + file.m_strHashName;
            // Files are stored under their hash names in <root>/resources/<name>. The first
            // failure ends the loop, and files staged before it stay in place. A folder that could
            // not be made is reported against the first file.
            if (!bFolder || !pStream || !StageFile(pStream, strTarget)) {
                LogMessage(LOG_WARN, "Unable to stage file %s of resource %s for download!", file.m_strName.c_str(),
                    m_strName.c_str());
                m_strFailureReason = "file " + file.m_strName + " cannot be staged for download";
                return false;
            }
            // The gzip copy is optional: without it clients get the file itself, and a stale
            // copy must not outlive the file it was made from.
            if (!MakeCompressedCopy(strTarget))
                unlink((strTarget + ".gz").c_str());
        }
        return true;
    }

    CResourceClientInfo CResource::GetClientInfo() const
    {
        CResourceClientInfo info;
        info.m_strName = m_strName;
        for (const tResourceScript& script : m_ClientScripts) {
            CClientScriptEntry entry;
            // The script kind number is passed through unchanged into the client enum.
            entry.m_Kind = static_cast<eClientScriptKind>(script.m_iKind);
            entry.m_strPath = script.m_strPath;
            if (script.m_pContent)
                entry.m_strContent = *script.m_pContent;
            info.m_Scripts.push_back(std::move(entry));
        }
        for (const tResourceClientFile& file : m_ClientFiles) {
            CClientFileEntry entry;
            entry.m_strName = file.m_strName;
            entry.m_strHashName = file.m_strHashName;
            entry.m_ullSize = file.m_ullSize;
            entry.m_uiChecksum = file.m_uiCRC;
            info.m_Files.push_back(std::move(entry));
        }
        return info;
    }

    bool CResource::WriteClientInfo(Stream* pStream) const
    {
        return WriteResourceClientInfo(pStream, GetClientInfo());
    }

    // ---- Paths ----

    bool CResource::LoadFileSystem()
    {
        if (m_pArchive || !m_strDirectoryPath.empty())
            return true;
        if (m_strArchivePath.empty() || !m_pManager)
            return false;
        CFileSystem* pFileSystem = m_pManager->GetFileSystem();
        Strong<Stream> pStream = pFileSystem ? pFileSystem->Open(m_strArchivePath.c_str(), false) : nullptr;
        if (!pStream)
            return false;
        auto pArchive = MakeStrong<CTARArchive>();
        if (!pArchive->Read(pStream))
            return false;
        m_pArchive = pArchive;
        return true;
    }

    void CResource::CloseArchive()
    {
        m_pArchive = nullptr;
    }

    // Paths a script or meta.xml may name: never "..", absolute ones only inside /resources/.
    static bool IsAcceptablePath(const char* szPath)
    {
        // Any ".." rejects the path, even inside a name such as "a..b". An absolute path is
        // accepted only when it begins with the 11 characters "/resources/".
        if (!szPath || !*szPath || strstr(szPath, ".."))
            return false;
        return szPath[0] != '/' || strncmp(szPath, "/resources/", 11) == 0;
    }

    std::string CResource::JoinPath(const char* szPath) const
    {
        // Empty for a resource without a folder, which callers treat as not found.
        if (m_strDirectoryPath.empty())
            return std::string();
        char cLast = m_strDirectoryPath.back();
        if (cLast == '/' || cLast == '\\')
            return m_strDirectoryPath + szPath;
        return m_strDirectoryPath + "/" + szPath;
    }

    Strong<Stream> CResource::OpenFile(const char* szPath, bool bWritable)
    {
        if (!m_pManager || !LoadFileSystem() || !IsAcceptablePath(szPath))
            return nullptr;
        CFileSystem* pFileSystem = m_pManager->GetFileSystem();
        if (!pFileSystem)
            return nullptr;
        // Absolute paths are read from the file system root and are never opened for writing.
        if (szPath[0] == '/')
            return bWritable ? nullptr : pFileSystem->Open(szPath, false);
        // For reads the archive comes first, then the folder. Writable opens never use the
        // archive.
        if (m_pArchive && !bWritable) {
            if (Strong<Stream> pStream = m_pArchive->Open(szPath, false))
                return pStream;
        }
        // An archive resource has no folder: a relative path must not fall through to the
        // server's root (where server.xml lives).
        std::string strPath = JoinPath(szPath);
        return strPath.empty() ? nullptr : pFileSystem->Open(strPath.c_str(), bWritable);
    }

    Strong<Stream> CResource::CreateFile(const char* szPath)
    {
        // Refused for archive resources and for absolute paths. Only relative paths inside the
        // folder can be created.
        if (!m_pManager || m_pArchive || !IsAcceptablePath(szPath) || szPath[0] == '/')
            return nullptr;
        CFileSystem* pFileSystem = m_pManager->GetFileSystem();
        std::string strPath = JoinPath(szPath);
        return strPath.empty() || !pFileSystem ? nullptr : pFileSystem->Create(strPath.c_str());
    }

    bool CResource::FileExists(const char* szPath, bool bFiles, bool bDirectories)
    {
        if (!m_pManager || !LoadFileSystem() || !IsAcceptablePath(szPath))
            return false;
        CFileSystem* pFileSystem = m_pManager->GetFileSystem();
        if (!pFileSystem)
            return false;
        // Lookups follow the same order as OpenFile: absolute paths on the file system, then the
        // archive, then the folder.
        if (szPath[0] == '/')
            return pFileSystem->Exists(szPath, bFiles, bDirectories);
        if (m_pArchive && m_pArchive->Exists(szPath, bFiles, bDirectories))
            return true;
        std::string strPath = JoinPath(szPath);
        return !strPath.empty() && pFileSystem->Exists(strPath.c_str(), bFiles, bDirectories);
    }
}
