// Textures in chunked documents: a texture chunk (type 72) describes the texture, and its
// image-data children hold the mip levels as PNG files or raw 32-bit pixels. Process()
// decodes them into a Texture kept with the chunk.
#pragma once

#include <Engine/Chunk.h>
#include <Engine/RefCounted.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Torvane3D
{
    // One mip level: width × height pixels of four bytes each (red, green, blue, alpha).
    class CMipLevel
    {
    public:
        // Levels are at most this wide and high; larger ones are refused.
        static constexpr uint32_t MAX_DIMENSION = 16384;

        // Sizes the level with zeroed pixels; false (and left empty) beyond MAX_DIMENSION.
        bool Create(uint32_t uiWidth, uint32_t uiHeight);
        // Decodes a PNG from the stream's position to its end. False, with the reason in
        // strError and the level left empty, when the data is not a PNG libpng accepts,
        // is larger than MAX_DIMENSION either way, or claims more pixels than its
        // compressed bytes could hold.
        bool LoadPNG(Stream* pStream, std::string& strError);
        void Clear();

        uint32_t GetWidth() const { return m_uiWidth; }
        uint32_t GetHeight() const { return m_uiHeight; }
        bool IsEmpty() const { return m_Pixels.empty(); }
        size_t GetByteCount() const { return m_Pixels.size(); }

        // The pixels, row by row, between Lock and Unlock; null for an empty level.
        uint8_t* Lock();
        void Unlock();
        int32_t GetLockCount() const { return m_iLockCount; }

    private:
        uint32_t m_uiWidth = 0;
        uint32_t m_uiHeight = 0;
        std::vector<uint8_t> m_Pixels;
        int32_t m_iLockCount = 0;
    };

    class Texture : public CRefCounted
    {
    public:
        explicit Texture(size_t levelCount) : m_Levels(levelCount) {}

        size_t GetLevelCount() const { return m_Levels.size(); }
        CMipLevel* GetLevel(size_t index) { return index < m_Levels.size() ? &m_Levels[index] : nullptr; }

    private:
        std::vector<CMipLevel> m_Levels;
    };

    enum eTextureFormat : uint16_t
    {
        TEXTURE_FORMAT_ENCODED = 0, // PNG levels
        TEXTURE_FORMAT_RAW = 1,     // 32-bit pixels
    };

    class CTextureChunk : public CChunk
    {
    public:
        static constexpr size_t PAYLOAD_SIZE = 16;

        CTextureChunk() : CChunk(CHUNK_TEXTURE) {}

        // Five little-endian fields; an empty payload leaves them all 0, and a short one
        // leaves the fields it does not reach at 0.
        bool ReadData(Stream* pStream) override;
        bool WriteData(Stream* pStream) const override;
        // A new texture with one level per child. A level that cannot be decoded stays empty;
        // the document loads on.
        void Process() override;

        Texture* GetTexture() const { return m_pTexture; }

        uint16_t m_usFormat = 0;
        uint16_t m_usReserved = 0;  // kept and written back as read
        uint32_t m_uiWidth = 0;
        uint32_t m_uiHeight = 0;
        uint32_t m_uiReserved = 0;  // kept and written back as read

    private:
        void DecodeLevel(CMipLevel& level, size_t index, const CChunk* pChild);

        Strong<Texture> m_pTexture;
    };
}
