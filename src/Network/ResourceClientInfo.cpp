/*
 * Builds the binary messages that describe resources to clients: each resource's name, its client
 * scripts with their contents, and its files with hash names, sizes and checksums. Entries whose
 * length would not fit a 32-bit field, and file names over 255 bytes, are left out rather than
 * truncated. Counts are taken before writing, so each count written matches the entries that
 * follow it.
 */
#include <Network/ResourceClientInfo.h>
#include <Network/Packet.h>

#include <Engine/BinaryIO.h>
#include <Engine/Hash.h>

namespace Torvane3D
{
    static constexpr size_t MAX_FILE_NAME = 255;

    // Lower-cases ASCII letters before hashing, so "Tex.PNG" and "tex.png" get the same name; hex
    // letters a–f in the digest text are then upper-cased. Non-ASCII bytes are hashed unchanged.
    std::string MakeClientFileHashName(const std::string& fileName)
    {
        std::string lowered = fileName;
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        std::string hex = CDigest::ToHex(CSHA256::Hash(lowered));
        for (char& c : hex) {
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
        }
        return hex;
    }

    std::string MakeStagedFilePath(const std::string& resourceName, const std::string& hashName)
    {
        return "resources/" + resourceName + "/" + hashName;
    }

    bool CanAnnounceFile(const CClientFileEntry& file)
    {
        return file.m_ullSize <= UINT32_MAX && file.m_strName.size() <= MAX_FILE_NAME;
    }

    static bool CanSendScript(const CClientScriptEntry& script)
    {
        return script.m_strContent.size() <= UINT32_MAX;
    }

    // Writes the name, then the script count, then for each script a kind byte, its path, a 32-bit
    // content length and the content bytes. Next come the file count and, for each file, its name,
    // hash name, 32-bit size and checksum. Returns false at the first write the writer refuses.
    bool WriteResourceClientInfo(Stream* pStream, const CResourceClientInfo& resource)
    {
        CBinaryWriter writer(pStream);
        if (!writer.WriteString(resource.m_strName))
            return false;
        // Counted first because the count precedes the entries; the loop below applies the same
        // filter, so the two stay in step.
        uint32_t uiScripts = 0;
        for (const CClientScriptEntry& script : resource.m_Scripts)
            uiScripts += CanSendScript(script) ? 1 : 0;
        if (!writer.WriteUInt32(uiScripts))
            return false;
        for (const CClientScriptEntry& script : resource.m_Scripts) {
            if (!CanSendScript(script))
                continue;
            if (!writer.WriteUInt8(script.m_Kind) || !writer.WriteString(script.m_strPath) ||
                !writer.WriteUInt32(static_cast<uint32_t>(script.m_strContent.size())) ||
                !writer.WriteBytes(script.m_strContent.data(), script.m_strContent.size()))
                return false;
        }
        uint32_t uiFiles = 0;
        for (const CClientFileEntry& file : resource.m_Files)
            uiFiles += CanAnnounceFile(file) ? 1 : 0;
        if (!writer.WriteUInt32(uiFiles))
            return false;
        for (const CClientFileEntry& file : resource.m_Files) {
            if (!CanAnnounceFile(file))
                continue;
            if (!writer.WriteString(file.m_strName) || !writer.WriteString(file.m_strHashName) ||
                !writer.WriteUInt32(static_cast<uint32_t>(file.m_ullSize)) || !writer.WriteUInt32(file.m_uiChecksum))
                return false;
        }
        return true;
    }

    // Writes the resource count, then each resource in order; every pointer in resources must be
    // non-null. Stops at the first failing write.
    bool WriteResourceInfoPacket(Packet* pPacket, const std::vector<const CResourceClientInfo*>& resources)
    {
        if (!CBinaryWriter(pPacket).WriteUInt32(static_cast<uint32_t>(resources.size())))
            return false;
        for (const CResourceClientInfo* pResource : resources) {
            if (!WriteResourceClientInfo(pPacket, *pResource))
                return false;
        }
        return true;
    }

    // A stopped resource is identified only by the CRC32Name value of its name.
    bool WriteResourceStoppedPacket(Packet* pPacket, const std::string& resourceName)
    {
        return CBinaryWriter(pPacket).WriteUInt32(CRC32Name(resourceName, true));
    }
}
