/*
 * Builds, reads and writes a tree of typed chunks. A registry maps type numbers to factories, and
 * Create falls back to a raw CDataChunk so that unknown types survive a read. Each chunk owns its
 * children, deletes them with itself, and keeps its parent and its index among its siblings in
 * step through AddChild and Orphan. ReadNested reads a chunk's name, payload and child count in
 * the version 7 layout or the older padded one, gives the payload to ReadData through a window
 * stream bounded to its size, then creates, reads and processes each child in turn. WriteNested
 * always writes the version 7 layout, and the parent writes each child's type number before the
 * child's body.
 */
#include <Engine/Chunk.h>

#include <Engine/BinaryIO.h>
#include <Engine/ElementChunk.h>
#include <Engine/StreamRangeStream.h>
#include <Engine/TextureChunk.h>

#include <unordered_map>

namespace Torvane3D
{
    // --- Type registry -------------------------------------------------------------------

    template <class T>
    static CChunk* MakeChunk(uint32_t)
    {
        // The type number is ignored.
        return new T();
    }

    static std::unordered_map<uint32_t, CChunkTypes::Factory>& Registry()
    {
        // Built on first use, so a registration made from another static initialiser still finds
        // the map ready.
        static std::unordered_map<uint32_t, CChunkTypes::Factory> s_Registry = {
            {CHUNK_DATA, [](uint32_t) -> CChunk* { return new CDataChunk(CHUNK_DATA); }},
            {CHUNK_IMAGE_DATA, MakeChunk<CImageDataChunk>},
            {CHUNK_HISTORY, MakeChunk<CHistoryChunk>},
            {CHUNK_TEXTURE, MakeChunk<CTextureChunk>},
            {CHUNK_ELEMENT, MakeChunk<CElementChunk>},
        };
        return s_Registry;
    }

    void CChunkTypes::RegisterCustomChunk(uint32_t uiType, Factory factory)
    {
        // A null factory is ignored; a known type number has its factory replaced, built-in ones
        // included.
        if (factory)
            Registry()[uiType] = factory;
    }

    CChunk* CChunkTypes::Create(uint32_t uiType)
    {
        auto& registry = Registry();
        auto it = registry.find(uiType);
        // A missing factory, or one that returns null, falls back to a raw data chunk that keeps
        // the type number, so ReadNested can use the result without a null check.
        CChunk* pChunk = it != registry.end() ? it->second(uiType) : nullptr;
        return pChunk ? pChunk : new CDataChunk(uiType);
    }

    // --- Tree ----------------------------------------------------------------------------

    CChunk::CChunk(uint32_t uiType) : m_uiType(uiType)
    {
    }

    CChunk::~CChunk()
    {
        // Children are owned: deleting a chunk deletes its whole subtree.
        for (CChunk* pChild : m_Children)
            delete pChild;
    }

    void CChunk::AddChild(CChunk* pChild)
    {
        // This only stops a chunk adopting itself.
        if (!pChild || pChild == this)
            return;
        // Detaching from any current parent first keeps a chunk from being listed twice; re-adding
        // a child of this chunk moves it to the end.
        pChild->Orphan();
        pChild->m_pParent = this;
        pChild->m_uiIndex = m_Children.size();
        m_Children.push_back(pChild);
    }

    void CChunk::Orphan()
    {
        if (!m_pParent)
            return;
        auto& siblings = m_pParent->m_Children;
        // The entry is erased only when the stored index still points at this chunk, so a stale
        // index cannot remove a sibling.
        if (m_uiIndex < siblings.size() && siblings[m_uiIndex] == this) {
            siblings.erase(siblings.begin() + static_cast<long>(m_uiIndex));
            // Later siblings shift down by one: removing index 1 of four renumbers the old 2 and 3
            // as 1 and 2.
            for (size_t i = m_uiIndex; i < siblings.size(); i++)
                siblings[i]->m_uiIndex = i;
        }
        m_pParent = nullptr;
        m_uiIndex = 0;
    }

    static bool EqualsIgnoringCase(const std::string& a, const char* b)
    {
        size_t i = 0;
        for (; i < a.size(); i++) {
            // Case folding covers ASCII letters only; other bytes compare as they are.
            unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
            // b ended before a did.
            if (cb == '\0')
                return false;
            if (ca >= 'A' && ca <= 'Z')
                ca = static_cast<unsigned char>(ca - 'A' + 'a');
            if (cb >= 'A' && cb <= 'Z')
                cb = static_cast<unsigned char>(cb - 'A' + 'a');
            if (ca != cb)
                return false;
        }
        // Equal only when b ends exactly where a does, so "Mesh" matches "MESH" but not "Meshes".
        return b[i] == '\0';
    }

    CElementChunk* CChunk::FindChunk(size_t start, const char* szName) const
    {
        if (!szName)
            return nullptr;
        // Starting at start lets a caller find the next match after one at index k by passing k +
        // 1.
        for (size_t i = start; i < m_Children.size(); i++) {
            // The type number is checked before the cast, and dynamic_cast still rejects a custom
            // factory for this type that returns another class.
            if (m_Children[i]->m_uiType != CHUNK_ELEMENT)
                continue;
            auto* pElement = dynamic_cast<CElementChunk*>(m_Children[i]);
            if (pElement && EqualsIgnoringCase(pElement->m_strName, szName))
                return pElement;
        }
        return nullptr;
    }

    // --- Reading -------------------------------------------------------------------------

    static bool Skip(Stream* pStream, uint64_t count)
    {
        // Refuses to move past the end of the stream; a count of zero succeeds without a seek.
        if (count > static_cast<uint64_t>(pStream->GetRemaining()))
            return false;
        return count == 0 || pStream->Seek(static_cast<long>(count), SEEK_ORIGIN_CURRENT);
    }

    bool CChunk::ReadPayload(Stream* pStream, uint32_t uiDataSize)
    {
        // A payload longer than what is left of the stream fails before any window is made.
        if (uiDataSize > static_cast<uint64_t>(pStream->GetRemaining()))
            return false;
        long lStart = pStream->Tell();
        // ReadData sees only the payload bytes and cannot read into the children that follow.
        Strong<Stream> pWindow = Strong<Stream>::Adopt(new CStreamRangeStream(pStream, lStart, uiDataSize));
        // The reader goes on after the payload however much of it ReadData took.
        return ReadData(pWindow) && pStream->Seek(lStart + static_cast<long>(uiDataSize), SEEK_ORIGIN_BEGIN);
    }

    bool CChunk::ReadHeaderAndPayload(Stream* pStream, uint32_t& uiChildCount)
    {
        CBinaryReader reader(pStream);
        // Version 7 layout: name, 32-bit payload size, payload, 32-bit child count.
        if (m_uiVersion >= 7) {
            uint32_t uiDataSize;
            if (!reader.ReadString(m_strName) || !reader.ReadUInt32(uiDataSize) || !ReadPayload(pStream, uiDataSize))
                return false;
            return reader.ReadUInt32(uiChildCount);
        }
        // Version 6: a padded header and a padded data block.
        uint16_t usHeaderSize;
        if (!reader.ReadUInt16(usHeaderSize) || !reader.ReadString(m_strName))
            return false;
        // The header size counts the name plus one byte, and the rest is padding: a header size of
        // 10 with the name "Mesh" skips 5 bytes. A negative result fails.
        int64_t iHeaderPadding = static_cast<int64_t>(usHeaderSize) - static_cast<int64_t>(m_strName.size()) - 1;
        uint32_t uiBlockSize, uiDataSize;
        if (iHeaderPadding < 0 || !Skip(pStream, static_cast<uint64_t>(iHeaderPadding)) ||
            !reader.ReadUInt32(uiBlockSize) || !reader.ReadUInt32(uiDataSize))
            return false;
        // The block size covers four bytes beyond the payload and its padding: a block of 20 with
        // 12 payload bytes leaves 4 bytes to skip.
        int64_t iBlockPadding = static_cast<int64_t>(uiBlockSize) - 4 - static_cast<int64_t>(uiDataSize);
        uint16_t usChildCount;
        if (iBlockPadding < 0 || !ReadPayload(pStream, uiDataSize) ||
            !Skip(pStream, static_cast<uint64_t>(iBlockPadding)) || !reader.ReadUInt16(usChildCount))
            return false;
        uiChildCount = usChildCount;
        return true;
    }

    bool CChunk::ReadNested(Stream* pStream, int iDepth)
    {
        if (!pStream || iDepth > MAX_CHUNK_DEPTH)
            return false;
        uint32_t uiChildCount;
        if (!ReadHeaderAndPayload(pStream, uiChildCount))
            return false;
        // Every child takes at least its type number and an empty body.
        const uint64_t smallestChild = m_uiVersion >= 7 ? 4 + 1 + 4 + 4 : 4 + 2 + 1 + 4 + 4 + 2;
        if (uiChildCount > static_cast<uint64_t>(pStream->GetRemaining()) / smallestChild)
            return false;
        CBinaryReader reader(pStream);
        for (uint32_t i = 0; i < uiChildCount; i++) {
            uint32_t uiType;
            if (!reader.ReadUInt32(uiType))
                return false;
            std::unique_ptr<CChunk> pChild(CChunkTypes::Create(uiType));
            // Version, parent and index are set before the child reads, so its ReadData and
            // Process can use them.
            pChild->m_uiVersion = m_uiVersion;
            pChild->m_pParent = this;
            pChild->m_uiIndex = m_Children.size();
            // On failure the unique_ptr deletes the child; children already added stay.
            if (!pChild->ReadNested(pStream, iDepth + 1))
                return false;
            // Process runs only once the child and its whole subtree are read.
            pChild->Process();
            m_Children.push_back(pChild.release());
        }
        return true;
    }

    // --- Writing -------------------------------------------------------------------------

    bool CChunk::WriteNested(Stream* pStream, int iDepth) const
    {
        // The child count is written as 32 bits, so more children cannot be encoded.
        if (!pStream || iDepth > MAX_CHUNK_DEPTH || m_Children.size() > UINT32_MAX)
            return false;
        // On the heap: the buffer is large and this recurses.
        auto pPayload = MakeStrong<CUnlimitedStream>();
        CUnlimitedStream& payload = *pPayload;
        // The payload is built first because its size is written ahead of it.
        if (!WriteData(pPayload) || payload.GetSize() > UINT32_MAX)
            return false;
        CBinaryWriter writer(pStream);
        // Always the version 7 layout, whatever m_uiVersion holds.
        if (!writer.WriteString(m_strName) || !writer.WriteUInt32(static_cast<uint32_t>(payload.GetSize())) ||
            !writer.WriteBytes(payload.GetData(), payload.GetSize()) ||
            !writer.WriteUInt32(static_cast<uint32_t>(m_Children.size())))
            return false;
        for (const CChunk* pChild : m_Children) {
            // The parent writes the type number, matching the reader's loop, which reads it before
            // Create.
            if (!writer.WriteUInt32(pChild->m_uiType) || !pChild->WriteNested(pStream, iDepth + 1))
                return false;
        }
        return true;
    }

    // --- Payloads ------------------------------------------------------------------------

    bool CDataChunk::ReadData(Stream* pStream)
    {
        // The window's remaining bytes are exactly the payload, so all of it is taken; an empty
        // payload needs no read.
        m_Data.resize(static_cast<size_t>(pStream->GetRemaining()));
        return m_Data.empty() || pStream->Read(m_Data.data(), m_Data.size()) == m_Data.size();
    }

    bool CDataChunk::WriteData(Stream* pStream) const
    {
        return m_Data.empty() || pStream->Write(m_Data.data(), m_Data.size()) == m_Data.size();
    }

    bool CHistoryChunk::ReadData(Stream* pStream)
    {
        // Same as a raw data chunk, with the bytes kept as text.
        m_strText.resize(static_cast<size_t>(pStream->GetRemaining()));
        return m_strText.empty() || pStream->Read(m_strText.data(), m_strText.size()) == m_strText.size();
    }

    bool CHistoryChunk::WriteData(Stream* pStream) const
    {
        return m_strText.empty() || pStream->Write(m_strText.data(), m_strText.size()) == m_strText.size();
    }
}
