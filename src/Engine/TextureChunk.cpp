/*
 * Holds texture images as mip levels of 8-bit red, green, blue, alpha pixels and fills them from a
 * texture chunk's children. ReadData reads a small header (format, width, height), and Process
 * then builds a Texture with one level per child chunk, decoding each one through DecodeLevel.
 * Encoded levels are decoded by libpng into a malloc'd buffer, widened to four channels and copied
 * into the level. Raw levels are copied directly once their halved sizes are checked against the
 * data. A level that fails is left empty, and PNG failures log a warning.
 */
#include <Engine/TextureChunk.h>

#include <Engine/BinaryIO.h>
#include <Engine/Context.h>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Torvane3D
{
    // ---- Mip levels ----

    bool CMipLevel::Create(uint32_t uiWidth, uint32_t uiHeight)
    {
        // Cleared first, so a refused size leaves an empty level rather than the old pixels.
        Clear();
        if (uiWidth > MAX_DIMENSION || uiHeight > MAX_DIMENSION)
            return false;
        m_uiWidth = uiWidth;
        m_uiHeight = uiHeight;
        // Four zeroed bytes per pixel, multiplied in 64 bits: 100 by 50 gives 20000 bytes.
        m_Pixels.assign(uint64_t(uiWidth) * uiHeight * 4, 0);
        return true;
    }

    void CMipLevel::Clear()
    {
        m_uiWidth = m_uiHeight = 0;
        m_Pixels.clear();
        // shrink_to_fit asks the vector to release its storage, not just to drop its size.
        m_Pixels.shrink_to_fit();
    }

    uint8_t* CMipLevel::Lock()
    {
        // The count rises even for an empty level, for which the pointer returned is null.
        ++m_iLockCount;
        return m_Pixels.empty() ? nullptr : m_Pixels.data();
    }

    void CMipLevel::Unlock()
    {
        // Never drops below zero, so an extra Unlock is ignored.
        if (m_iLockCount > 0)
            --m_iLockCount;
    }

    // ---- PNG decoding ----

    namespace
    {
        // The most a deflate stream can expand (about 1032 to 1), with room for small images.
        constexpr uint64_t MAX_DEFLATE_RATIO = 1040;
        constexpr uint64_t DEFLATE_SLACK = 4096;
        // Ancillary chunks (text, colour profiles) are never needed here.
        constexpr png_alloc_size_t MAX_PNG_CHUNK = 1 << 20;

        // Everything the decoder touches lives here, in plain memory: libpng leaves its errors
        // by longjmp, which would skip the destructors of C++ objects.
        struct tPngDecode
        {
            png_structp m_pPng;
            png_infop m_pInfo;
            Stream* m_pStream;
            // Bytes left in the stream when decoding starts; this bounds how large the image may
            // claim to be.
            uint64_t m_ullAvailable;
            uint8_t* m_pPixels;  // malloc'd: rows of m_RowBytes
            png_bytep* m_ppRows; // malloc'd
            png_uint_32 m_uiWidth;
            png_uint_32 m_uiHeight;
            int m_iColourType;
            size_t m_RowBytes;
            // Filled by PngError; an empty string means no message was left.
            char m_szError[192];
        };

        void PngReadData(png_structp pPng, png_bytep pOut, size_t count)
        {
            auto* p = static_cast<tPngDecode*>(png_get_io_ptr(pPng));
            // A short read is raised as a libpng error, which unwinds to RunPngDecode's setjmp.
            if (p->m_pStream->Read(pOut, count) != count)
                png_error(pPng, "truncated data");
        }

        // Keeps libpng's message in the decode state, then jumps back to RunPngDecode, which then
        // returns false.
        [[noreturn]] void PngError(png_structp pPng, png_const_charp szMessage)
        {
            auto* p = static_cast<tPngDecode*>(png_get_error_ptr(pPng));
            snprintf(p->m_szError, sizeof(p->m_szError), "%s", szMessage ? szMessage : "error");
            png_longjmp(pPng, 1);
        }

        // Warnings are dropped; only errors stop a decode.
        void PngWarning(png_structp, png_const_charp)
        {
        }

        // Reads the whole image into p->m_pPixels as 8-bit grey, grey-alpha, RGB or RGBA.
        // libpng's errors come back here through setjmp: no C++ object may live in this frame.
        bool RunPngDecode(tPngDecode* p)
        {
            // setjmp returns nonzero when a later png_error jumps back here, so each failure below
            // ends as false with its message already stored.
            if (setjmp(png_jmpbuf(p->m_pPng)))
                return false;
            // Dimensions beyond the mip level limit are refused inside png_read_info, before any
            // pixel memory is sized.
            png_set_user_limits(p->m_pPng, CMipLevel::MAX_DIMENSION, CMipLevel::MAX_DIMENSION);
            png_set_chunk_malloc_max(p->m_pPng, MAX_PNG_CHUNK);
            png_read_info(p->m_pPng, p->m_pInfo);
            // Palettes to RGB (RGBA with transparency), grey below 8 bits to 8, 16 bits to 8.
            png_set_expand(p->m_pPng);
            png_set_strip_16(p->m_pPng);
            png_set_interlace_handling(p->m_pPng);
            png_read_update_info(p->m_pPng, p->m_pInfo);

            p->m_uiWidth = png_get_image_width(p->m_pPng, p->m_pInfo);
            p->m_uiHeight = png_get_image_height(p->m_pPng, p->m_pInfo);
            p->m_iColourType = png_get_color_type(p->m_pPng, p->m_pInfo);
            p->m_RowBytes = png_get_rowbytes(p->m_pPng, p->m_pInfo);
            unsigned uiChannels = png_get_channels(p->m_pPng, p->m_pInfo);
            // After the transforms every channel must be one byte and each row exactly width times
            // channels, which is the layout StorePixels reads.
            if (png_get_bit_depth(p->m_pPng, p->m_pInfo) != 8 || uiChannels < 1 || uiChannels > 4 ||
                p->m_RowBytes != static_cast<size_t>(p->m_uiWidth) * uiChannels)
                png_error(p->m_pPng, "not 8 bits per channel after expansion");
            // An image larger than its compressed bytes could ever inflate to is corrupt: refuse
            // it before allocating for it.
            if ((uint64_t(p->m_RowBytes) + 1) * p->m_uiHeight > p->m_ullAvailable * MAX_DEFLATE_RATIO + DEFLATE_SLACK)
                png_error(p->m_pPng, "image larger than its data");

            // Reached only when the bound above holds. With 1000 compressed bytes the limit is
            // 1000 × 1040 + 4096 = 1044096, so 300 rows of 4096 bytes, each with its filter byte
            // (4097 × 300 = 1229100), have already been refused.
            p->m_pPixels = static_cast<uint8_t*>(malloc(p->m_RowBytes * p->m_uiHeight));
            p->m_ppRows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * p->m_uiHeight));
            if (!p->m_pPixels || !p->m_ppRows)
                png_error(p->m_pPng, "out of memory");
            // Row pointers into the single pixel block, as png_read_image expects; interlaced
            // passes are assembled in place through them.
            for (png_uint_32 y = 0; y < p->m_uiHeight; ++y)
                p->m_ppRows[y] = p->m_pPixels + p->m_RowBytes * y;
            png_read_image(p->m_pPng, p->m_ppRows);
            return true;
        }

        // Widens decoded rows to red, green, blue, alpha.
        void StorePixels(const tPngDecode& decode, uint8_t* pOut)
        {
            // One output pixel per input pixel. The input step depends on the colour type, from 4
            // bytes for RGBA down to 1 for grey.
            const uint64_t count = uint64_t(decode.m_uiWidth) * decode.m_uiHeight;
            const uint8_t* pIn = decode.m_pPixels;
            for (uint64_t i = 0; i < count; ++i, pOut += 4) {
                switch (decode.m_iColourType) {
                case PNG_COLOR_TYPE_RGB_ALPHA:
                    memcpy(pOut, pIn, 4);
                    pIn += 4;
                    break;
                case PNG_COLOR_TYPE_RGB:
                    memcpy(pOut, pIn, 3);
                    pOut[3] = 255;
                    pIn += 3;
                    break;
                case PNG_COLOR_TYPE_GRAY_ALPHA:
                    pOut[0] = pOut[1] = pOut[2] = pIn[0];
                    pOut[3] = pIn[1];
                    pIn += 2;
                    break;
                // Grey, so 0x80 becomes (128, 128, 128, 255).
                default:
                    pOut[0] = pOut[1] = pOut[2] = pIn[0];
                    pOut[3] = 255;
                    pIn += 1;
                    break;
                }
            }
        }
    }

    bool CMipLevel::LoadPNG(Stream* pStream, std::string& strError)
    {
        Clear();
        if (!pStream)
            return false;
        tPngDecode decode;
        // Zeroed so that every pointer starts null and the message starts empty, which the cleanup
        // and the error choice below rely on.
        memset(&decode, 0, sizeof(decode));
        decode.m_pStream = pStream;
        // Uses the remaining bytes rather than the total size, because decoding starts at the
        // stream's current position.
        decode.m_ullAvailable = static_cast<uint64_t>(pStream->GetRemaining());
        decode.m_pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decode, PngError, PngWarning);
        if (decode.m_pPng)
            decode.m_pInfo = png_create_info_struct(decode.m_pPng);
        bool bDecoded = false;
        if (decode.m_pInfo) {
            png_set_read_fn(decode.m_pPng, &decode, PngReadData);
            bDecoded = RunPngDecode(&decode);
        } else {
            snprintf(decode.m_szError, sizeof(decode.m_szError), "out of memory");
        }
        bool bStored = false;
        // The channel layouts are checked above; a colour type the decoder left otherwise is refused.
        bool bKnownType = decode.m_iColourType == PNG_COLOR_TYPE_RGB_ALPHA || decode.m_iColourType == PNG_COLOR_TYPE_RGB ||
            decode.m_iColourType == PNG_COLOR_TYPE_GRAY_ALPHA || decode.m_iColourType == PNG_COLOR_TYPE_GRAY;
        // A failed decode skips both branches and keeps the message PngError left.
        if (bDecoded && !bKnownType)
            snprintf(decode.m_szError, sizeof(decode.m_szError), "unsupported colour type %d", decode.m_iColourType);
        else if (bDecoded && Create(decode.m_uiWidth, decode.m_uiHeight)) {
            StorePixels(decode, m_Pixels.data());
            bStored = true;
        }
        // Cleanup runs on every path; free ignores the null pointers left when allocation was
        // never reached.
        if (decode.m_pPng)
            png_destroy_read_struct(&decode.m_pPng, decode.m_pInfo ? &decode.m_pInfo : nullptr, nullptr);
        free(decode.m_pPixels);
        free(decode.m_ppRows);
        if (!bStored) {
            // With no stored message, for instance when Create refuses the size, a fixed text is
            // reported.
            strError = decode.m_szError[0] ? decode.m_szError : "image refused";
            Clear();
        }
        return bStored;
    }

    // ---- The texture chunk ----

    static uint32_t ReadLE(const uint8_t* p, size_t size)
    {
        // Bytes are taken from last to first, so {0x34, 0x12} reads as 0x1234.
        uint32_t value = 0;
        for (size_t i = size; i-- > 0;)
            value = (value << 8) | p[i];
        return value;
    }

    bool CTextureChunk::ReadData(Stream* pStream)
    {
        // Zero-filled, so a payload shorter than PAYLOAD_SIZE leaves the later fields 0: with 8
        // bytes, the width is read but the height and the last reserved word are 0.
        uint8_t buffer[PAYLOAD_SIZE] = {};
        long lRemaining = pStream->GetRemaining();
        size_t count = lRemaining < static_cast<long>(PAYLOAD_SIZE) ? static_cast<size_t>(lRemaining) : PAYLOAD_SIZE;
        if (count && pStream->Read(buffer, count) != count)
            return false;
        m_usFormat = static_cast<uint16_t>(ReadLE(buffer, 2));
        m_usReserved = static_cast<uint16_t>(ReadLE(buffer + 2, 2));
        m_uiWidth = ReadLE(buffer + 4, 4);
        m_uiHeight = ReadLE(buffer + 8, 4);
        m_uiReserved = ReadLE(buffer + 12, 4);
        return true;
    }

    bool CTextureChunk::WriteData(Stream* pStream) const
    {
        CBinaryWriter writer(pStream);
        // Same field order as ReadData's offsets; && stops at the first failed write.
        return writer.WriteUInt16(m_usFormat) && writer.WriteUInt16(m_usReserved) && writer.WriteUInt32(m_uiWidth) &&
            writer.WriteUInt32(m_uiHeight) && writer.WriteUInt32(m_uiReserved);
    }

    void CTextureChunk::Process()
    {
        // Replaces any earlier texture, with one level per child in child order; the index is
        // passed on so raw levels can work out their size.
        m_pTexture = MakeStrong<Texture>(GetChildCount());
        for (size_t i = 0; i < GetChildCount(); ++i)
            DecodeLevel(*m_pTexture->GetLevel(i), i, GetChild(i));
    }

    void CTextureChunk::DecodeLevel(CMipLevel& level, size_t index, const CChunk* pChild)
    {
        static const uint8_t s_rgucPngSignature[4] = {0x89, 'P', 'N', 'G'};
        auto* pData = dynamic_cast<const CDataChunk*>(pChild);
        // A child that is not a data chunk gives no bytes, which both formats treat as an empty
        // level.
        const std::vector<unsigned char>* pBytes = pData ? &pData->m_Data : nullptr;
        switch (m_usFormat) {
        case TEXTURE_FORMAT_ENCODED: {
            // Anything but a PNG leaves the level empty.
            if (!pBytes || pBytes->size() < 4 || memcmp(pBytes->data(), s_rgucPngSignature, 4) != 0)
                return;
            std::string strError;
            // A failed decode leaves the level empty and logs the reason, with the name escaped so
            // that control characters stay out of the log.
            if (!level.LoadPNG(MakeStrong<CMemoryStream>(pBytes->data(), pBytes->size()), strError))
                LogMessage(LOG_WARN, "Unable to decode level %u of texture %s: %s", static_cast<unsigned>(index),
                    EscapeControlCharacters(GetName()).c_str(), strError.c_str());
            return;
        }
        case TEXTURE_FORMAT_RAW: {
            // Each level halves the one before; the sizes come from the file and are not trusted.
            uint64_t ullWidth = index < 32 ? m_uiWidth >> index : 0;
            uint64_t ullHeight = index < 32 ? m_uiHeight >> index : 0;
            // An index of 32 or more is treated as size 0, because shifting a 32-bit value that
            // far is undefined. Width 256 and height 128 at index 2 give 64 by 32, which needs at
            // least 8192 bytes; any extra bytes are ignored.
            if (!pBytes || ullWidth > CMipLevel::MAX_DIMENSION || ullHeight > CMipLevel::MAX_DIMENSION ||
                pBytes->size() < ullWidth * ullHeight * 4)
                return;
            // Zero-sized levels skip the copy, because Lock would return null for them.
            if (level.Create(static_cast<uint32_t>(ullWidth), static_cast<uint32_t>(ullHeight)) && !level.IsEmpty()) {
                memcpy(level.Lock(), pBytes->data(), level.GetByteCount());
                level.Unlock();
            }
            return;
        }
        default:
            // Reached once per child, so an unknown format is logged for each level.
            LogMessage(LOG_ERROR, "Unknown texture format %d in texture %s!", static_cast<int>(m_usFormat),
                EscapeControlCharacters(GetName()).c_str());
            return;
        }
    }
}
