// What game clients learn of running resources: the client payload of each resource inside
// the resource-information packet (8), and the resource-stopped packet (9). The resource
// manager describes its resources in these plain records and calls the writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Torvane3D
{
    class Packet;
    class Stream;

    enum eClientScriptKind : uint8_t
    {
        CLIENT_SCRIPT_UNKNOWN = 0,
        CLIENT_SCRIPT_LUA = 1,
        CLIENT_SCRIPT_SQUIRREL = 2,
        CLIENT_SCRIPT_JAVASCRIPT = 3,
        CLIENT_SCRIPT_MAP = 4,
    };

    struct CClientScriptEntry
    {
        eClientScriptKind m_Kind = CLIENT_SCRIPT_UNKNOWN;
        std::string m_strPath;
        std::string m_strContent;
    };

    struct CClientFileEntry
    {
        std::string m_strName;     // the src value, at most 255 bytes
        std::string m_strHashName; // see MakeClientFileHashName
        uint64_t m_ullSize = 0;
        uint32_t m_uiChecksum = 0; // CRC-32 of the content
    };

    struct CResourceClientInfo
    {
        std::string m_strName;
        std::vector<CClientScriptEntry> m_Scripts; // client maps, then client scripts
        std::vector<CClientFileEntry> m_Files;
    };

    // 64 upper-case hexadecimal digits: SHA-256 of the name with ASCII letters lowered.
    std::string MakeClientFileHashName(const std::string& fileName);
    // The staged path of a client file, relative to the document root.
    std::string MakeStagedFilePath(const std::string& resourceName, const std::string& hashName);
    // Only entries whose sizes fit their 32-bit fields are written: a file of 4 GiB or more
    // (or a script or a file name that cannot be carried) is left out, and the count says so.
    bool CanAnnounceFile(const CClientFileEntry& file);
    bool WriteResourceClientInfo(Stream* pStream, const CResourceClientInfo& resource);
    // Packet 8 with the given resources, in order.
    bool WriteResourceInfoPacket(Packet* pPacket, const std::vector<const CResourceClientInfo*>& resources);
    // Packet 9's payload: the key of the resource's name (CRC-32 of the name lowered).
    bool WriteResourceStoppedPacket(Packet* pPacket, const std::string& resourceName);
}
