/*
 * Builds texture chunks in memory, saves them into a binary element document, loads that document
 * back and checks the mip levels the loaded texture decoded. PNG payloads are made with libpng
 * through WritePngTo, and raw payloads are plain byte vectors. Both kinds go through LoadTexture,
 * which keeps the loaded document alive in the fixture. CLogLines collects every log line so tests
 * can count errors and warnings by level and text. The fixture turns console logging off while it
 * lives and back on when destroyed. The last test reads and writes the raw chunk payload directly
 * through ReadData and WriteData.
 */
#include <Engine/Context.h>
#include <Engine/ElementChunk.h>
#include <Engine/TextureChunk.h>

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <mutex>

using namespace Torvane3D;

namespace
{
    typedef std::vector<uint8_t> Bytes;

    struct tPngImage
    {
        uint32_t m_uiWidth;
        uint32_t m_uiHeight;
        int m_iColourType;
        int m_iBitDepth;
        // Must hold png_get_rowbytes bytes per row times the height, because WritePngTo points
        // each row into this buffer without checking its size.
        Bytes m_Samples; // rows packed as libpng expects them
        std::vector<png_color> m_Palette = {};
        // Alpha for palette entries in index order; entries past its length stay opaque, as the
        // palette transparency case shows for index 1.
        Bytes m_Transparency = {}; // tRNS entries for a palette
        bool m_bInterlaced = false;
    };

    // libpng write callback: appends each block to the Bytes vector that png_set_write_fn
    // registered as the io pointer.
    void AppendBytes(png_structp pPng, png_bytep pData, size_t size)
    {
        auto* pOut = static_cast<Bytes*>(png_get_io_ptr(pPng));
        pOut->insert(pOut->end(), pData, pData + size);
    }

    // Writes the image through libpng; C-style because libpng reports errors by longjmp.
    bool WritePngTo(const tPngImage* pImage, Bytes* pOut)
    {
        // No error or warning handlers are passed, so libpng's defaults apply and an error
        // longjmps back to the setjmp below.
        png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop pInfo = png_create_info_struct(pPng);
        // The row table is allocated before setjmp so that the error branch can free it, whichever
        // later call failed.
        png_bytep* ppRows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * pImage->m_uiHeight));
        // A nonzero return means a libpng call jumped back here after an error; the structures and
        // row table are released and the caller sees false.
        if (setjmp(png_jmpbuf(pPng))) {
            png_destroy_write_struct(&pPng, &pInfo);
            free(ppRows);
            return false;
        }
        png_set_write_fn(pPng, pOut, AppendBytes, nullptr);
        png_set_IHDR(pPng, pInfo, pImage->m_uiWidth, pImage->m_uiHeight, pImage->m_iBitDepth, pImage->m_iColourType,
            pImage->m_bInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
            PNG_FILTER_TYPE_DEFAULT);
        if (!pImage->m_Palette.empty())
            png_set_PLTE(pPng, pInfo, pImage->m_Palette.data(), static_cast<int>(pImage->m_Palette.size()));
        if (!pImage->m_Transparency.empty())
            png_set_tRNS(pPng, pInfo, pImage->m_Transparency.data(), static_cast<int>(pImage->m_Transparency.size()),
                nullptr);
        png_write_info(pPng, pInfo);
        // The row size is read from libpng after the header is set, so it follows bit depth and
        // colour type: a row of two 1-bit grey pixels is 1 byte, and a row of one 16-bit RGB pixel
        // is 6.
        size_t rowBytes = png_get_rowbytes(pPng, pInfo);
        // For interlaced images png_write_image still takes whole rows and produces the Adam7
        // passes itself.
        for (uint32_t y = 0; y < pImage->m_uiHeight; ++y)
            ppRows[y] = const_cast<png_bytep>(pImage->m_Samples.data()) + rowBytes * y;
        png_write_image(pPng, ppRows);
        png_write_end(pPng, pInfo);
        png_destroy_write_struct(&pPng, &pInfo);
        free(ppRows);
        return true;
    }

    Bytes WritePng(const tPngImage& image)
    {
        Bytes out;
        // A failed write is recorded as a test failure, but the partial bytes are still returned
        // and reach the texture under test.
        EXPECT_TRUE(WritePngTo(&image, &out));
        return out;
    }

    // Log listener that records every message with its level while it exists; it registers itself
    // on construction and unregisters on destruction.
    class CLogLines : public ILogListener
    {
    public:
        CLogLines() { AddLogListener(this); }
        ~CLogLines() override { RemoveLogListener(this); }
        void OnLogMessage(eLogType level, const char* szText) override
        {
            // Every access to m_Lines takes m_Mutex, so a message delivered on another thread
            // cannot race Count or Size.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Lines.emplace_back(level, szText);
        }
        size_t Count(eLogType level, const std::string& part)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            size_t n = 0;
            for (auto& line : m_Lines)
                n += line.first == level && line.second.find(part) != std::string::npos;
            return n;
        }
        size_t Size()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Lines.size();
        }

    private:
        std::mutex m_Mutex;
        std::vector<std::pair<eLogType, std::string>> m_Lines;
    };

    class TextureChunkTest : public ::testing::Test
    {
    protected:
        // The listener in m_Log still receives the lines that the tests count while console
        // logging is off.
        TextureChunkTest() { SetConsoleLogging(false); }
        ~TextureChunkTest() override { SetConsoleLogging(true); }

        // A binary document whose top element holds one texture chunk with these levels,
        // saved and loaded back as the server loads documents; the texture chunk it read.
        CTextureChunk* LoadTexture(uint16_t usFormat, uint32_t uiWidth, uint32_t uiHeight, const std::vector<Bytes>& levels)
        {
            CElementChunk root;
            root.SetName("textures");
            auto* pTexture = new CTextureChunk();
            pTexture->SetName("tex");
            pTexture->m_usFormat = usFormat;
            pTexture->m_uiWidth = uiWidth;
            pTexture->m_uiHeight = uiHeight;
            // Nonzero reserved values give the round-trip check in
            // RawLevelsHalveAndNeedTheirWholePayload something to compare; zeros would pass even
            // if the fields were dropped.
            pTexture->m_usReserved = 0xBEEF;
            pTexture->m_uiReserved = 0xCAFEF00D;
            for (const Bytes& level : levels) {
                auto* pLevel = new CImageDataChunk();
                pLevel->m_Data = level;
                // Each payload becomes one image-data child in order, so payload i becomes mip
                // level i.
                pTexture->AddChild(pLevel);
            }
            root.AddChild(pTexture);
            auto pSaved = MakeStrong<CUnlimitedStream>();
            // A failed save is recorded, but loading still goes ahead from whatever was written.
            EXPECT_TRUE(root.Save(pSaved));
            // Rewound so that Load reads from the first byte written.
            pSaved->Seek(0, SEEK_ORIGIN_BEGIN);
            // Replacing m_pDocument destroys the document from the previous call. A texture
            // pointer from LoadTexture is therefore valid only until the next call, and the loops
            // in the tests finish with each one before loading the next.
            m_pDocument = CElementChunk::Load(pSaved);
            if (!m_pDocument || m_pDocument->GetChildCount() != 1)
                return nullptr;
            // Null when the loaded child is not a CTextureChunk, which the callers' ASSERT_NE then
            // reports.
            return dynamic_cast<CTextureChunk*>(m_pDocument->GetChild(0));
        }

        static Bytes Pixels(CMipLevel* pLevel)
        {
            // A null lock gives an empty result. Unlock is called either way, so the lock count
            // checked in the first test returns to 0.
            const uint8_t* p = pLevel->Lock();
            Bytes out = p ? Bytes(p, p + pLevel->GetByteCount()) : Bytes();
            pLevel->Unlock();
            return out;
        }

        std::unique_ptr<CElementChunk> m_pDocument;
        CLogLines m_Log;
    };
}

TEST_F(TextureChunkTest, PngLevelsAreStoredAsRedGreenBlueAlpha)
{
    // Each image lists width, height, colour type, bit depth and samples, then an optional
    // palette, tRNS entries and interlace flag. Expected bytes are four per pixel: grey is copied
    // into red, green and blue, and missing alpha becomes 255. For the palette with transparency,
    // indices {1, 0} give 4,5,6 with alpha 255 and then 1,2,3 with alpha 9, since tRNS covers only
    // index 0.
    struct tCase
    {
        const char* m_szName;
        tPngImage m_Image;
        Bytes m_Expected;
    } cases[] = {
        {"rgba", {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"rgb", {2, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 40, 50, 60}}, {10, 20, 30, 255, 40, 50, 60, 255}},
        {"grey with alpha", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {200, 100}}, {200, 200, 200, 100}},
        {"grey", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 250}}, {7, 7, 7, 255, 250, 250, 250, 255}},
        // Two 1-bit pixels (0b10......): grey depths below 8 are widened to the full range.
        {"grey 1-bit", {2, 1, PNG_COLOR_TYPE_GRAY, 1, {0x80}}, {255, 255, 255, 255, 0, 0, 0, 255}},
        // 16-bit channels keep their high byte.
        {"rgb 16-bit", {1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}}, {0x12, 0x56, 0x9A, 255}},
        {"palette", {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {{1, 2, 3}, {4, 5, 6}}, {}}, {4, 5, 6, 255, 1, 2, 3, 255}},
        {"palette with transparency", {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {{1, 2, 3}, {4, 5, 6}}, {9}},
            {4, 5, 6, 255, 1, 2, 3, 9}},
        {"interlaced", {3, 2, PNG_COLOR_TYPE_GRAY, 8, {1, 2, 3, 4, 5, 6}, {}, {}, true},
            {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255, 5, 5, 5, 255, 6, 6, 6, 255}},
    };
    for (const tCase& c : cases) {
        // Encoded textures pass width and height 0 here; each level's size must come from its PNG
        // header, as the checks against the image show.
        CTextureChunk* pTexture = LoadTexture(TEXTURE_FORMAT_ENCODED, 0, 0, {WritePng(c.m_Image)});
        ASSERT_NE(pTexture, nullptr) << c.m_szName;
        // One payload gives exactly one level.
        ASSERT_EQ(pTexture->GetTexture()->GetLevelCount(), 1u);
        CMipLevel* pLevel = pTexture->GetTexture()->GetLevel(0);
        EXPECT_EQ(pLevel->GetWidth(), c.m_Image.m_uiWidth) << c.m_szName;
        EXPECT_EQ(pLevel->GetHeight(), c.m_Image.m_uiHeight) << c.m_szName;
        EXPECT_EQ(Pixels(pLevel), c.m_Expected) << c.m_szName;
        EXPECT_EQ(pLevel->GetLockCount(), 0);
    }
    // A log line from any case fails the test, so every PNG variant listed must decode without a
    // warning.
    EXPECT_EQ(m_Log.Size(), 0u);
}

TEST_F(TextureChunkTest, RawLevelsHalveAndNeedTheirWholePayload)
{
    std::vector<Bytes> levels;
    for (uint32_t i = 0; i < 3; ++i) {
        // Level i of a 64 × 32 texture is (64 >> i) × (32 >> i) at four bytes per pixel: 8192,
        // 2048 and 512 bytes for i = 0, 1, 2.
        Bytes level((64u >> i) * (32u >> i) * 4);
        for (size_t b = 0; b < level.size(); ++b)
            level[b] = static_cast<uint8_t>(b * 7 + i);
        levels.push_back(level);
    }
    levels.push_back(Bytes(8 * 4 * 4 - 1)); // one byte short of 8 × 4
    levels.push_back(Bytes(4 * 2 * 4 + 100)); // longer than needed: the rest is ignored
    // The declared 64 × 32 sizes level 0, and the five levels run 64×32, 32×16, 16×8, 8×4 and 4×2.
    CTextureChunk* pTexture = LoadTexture(TEXTURE_FORMAT_RAW, 64, 32, levels);
    ASSERT_NE(pTexture, nullptr);
    Texture* p = pTexture->GetTexture();
    ASSERT_EQ(p->GetLevelCount(), 5u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p->GetLevel(i)->GetWidth(), 64u >> i);
        EXPECT_EQ(p->GetLevel(i)->GetHeight(), 32u >> i);
        EXPECT_EQ(Pixels(p->GetLevel(i)), levels[i]);
    }
    // Level 3 (8 × 4) needs 128 bytes and got 127, so it stays empty rather than holding a partial
    // image.
    EXPECT_TRUE(p->GetLevel(3)->IsEmpty());
    EXPECT_EQ(p->GetLevel(4)->GetWidth(), 4u);
    // Level 4 (4 × 2) keeps only its first 32 bytes, all zero.
    EXPECT_EQ(Pixels(p->GetLevel(4)), Bytes(4 * 2 * 4));
    // The uninterpreted fields went through the save and the load unchanged.
    EXPECT_EQ(pTexture->m_usReserved, 0xBEEF);
    EXPECT_EQ(pTexture->m_uiReserved, 0xCAFEF00Du);
    EXPECT_EQ(m_Log.Size(), 0u);
}

TEST_F(TextureChunkTest, UntrustedSizesNeverAllocateBeyondThePayload)
{
    // Huge declared sizes with tiny payloads: every level stays empty.
    for (auto size : {std::pair<uint32_t, uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}, {16385, 1}, {1, 16385}, {65536, 65536}}) {
        // Two 64-byte payloads cannot cover even the first level of any of these sizes. For
        // example, 65536 × 65536 at four bytes per pixel is 2^34 bytes, more than a 32-bit count
        // holds.
        CTextureChunk* pTexture = LoadTexture(TEXTURE_FORMAT_RAW, size.first, size.second, {Bytes(64), Bytes(64)});
        ASSERT_NE(pTexture, nullptr);
        EXPECT_TRUE(pTexture->GetTexture()->GetLevel(0)->IsEmpty()) << size.first << "x" << size.second;
    }
    // Levels past the 32nd shift to nothing rather than wrapping around.
    std::vector<Bytes> many(40, Bytes(4));
    // With 1 × 1 at the top, every level from 1 on is 0 wide; level 35 asks for a shift by 35,
    // past the width of a 32-bit value.
    CTextureChunk* pTexture = LoadTexture(TEXTURE_FORMAT_RAW, 1, 1, many);
    ASSERT_NE(pTexture, nullptr);
    EXPECT_EQ(Pixels(pTexture->GetTexture()->GetLevel(0)), Bytes(4));
    EXPECT_TRUE(pTexture->GetTexture()->GetLevel(35)->IsEmpty());
}

TEST_F(TextureChunkTest, UnknownFormatsAreLoggedOncePerLevelAndTheDocumentLoads)
{
    // Format 2 is neither raw nor encoded. Each of the three children logs one error and still
    // becomes a level, so the level count matches the children.
    CTextureChunk* pTexture = LoadTexture(2, 4, 4, {Bytes(64), Bytes(16), Bytes(4)});
    ASSERT_NE(pTexture, nullptr);
    EXPECT_EQ(m_Log.Count(LOG_ERROR, "Unknown texture format 2 in texture tex!"), 3u);
    ASSERT_EQ(pTexture->GetTexture()->GetLevelCount(), 3u);
    EXPECT_TRUE(pTexture->GetTexture()->GetLevel(0)->IsEmpty());

    // Without children there is nothing to log and no level.
    CTextureChunk* pEmpty = LoadTexture(2, 4, 4, {});
    ASSERT_NE(pEmpty, nullptr);
    EXPECT_EQ(pEmpty->GetTexture()->GetLevelCount(), 0u);
    // m_Log lives for the whole test, so the total still holds only the three lines from the first
    // texture.
    EXPECT_EQ(m_Log.Size(), 3u);
}

TEST_F(TextureChunkTest, BadPngDataIsRefusedWithALineAndOtherDataSilently)
{
    // A 4 × 4 RGB image of 48 samples, all 9, which decodes to opaque pixels.
    Bytes good = WritePng({4, 4, PNG_COLOR_TYPE_RGB, 8, Bytes(48, 9)});
    // Only the first half of a valid PNG.
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    Bytes badCrc = good;
    // In the standard layout, the 8-byte signature is followed by IHDR's length at 8, its type at
    // 12, 13 data bytes at 16 and the checksum at 29 to 32, so byte 30 lies in the checksum.
    badCrc[30] ^= 0xFF; // IHDR's checksum
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
    Bytes signatureOnly = {0x89, 'P', 'N', 'G'};
    // 20000 × 1 in its header, beyond the largest level.
    Bytes wide = WritePng({20000, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes(20000)});
    // 16000 × 16000 grey (a quarter of a gigabyte) claimed by a few hundred bytes: the
    // header is real, the pixel data cannot hold it.
    Bytes claim = WritePng({16000, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes(16000)});
    // Bytes 20 to 23 are IHDR's big-endian height, so the header now claims 16000 rows while the
    // data holds one.
    claim[20] = 0, claim[21] = 0, claim[22] = 0x3E, claim[23] = 0x80; // height 16000
    // The checksum covers the chunk type and its data, 4 + 13 = 17 bytes from offset 12. It is
    // recomputed so the header passes its check and the refusal has to come from the size test.
    uint32_t uiCrc = static_cast<uint32_t>(crc32(0, claim.data() + 12, 17));
    // Stored big-endian into bytes 29 to 32.
    for (int i = 0; i < 4; ++i)
        claim[29 + i] = static_cast<uint8_t>(uiCrc >> (24 - 8 * i));

    // Payloads in level order: 0 truncated, 1 bad checksum, 2 JPEG, 3 signature only, 4 wide, 5
    // claim, 6 good, 7 empty.
    CTextureChunk* pTexture =
        LoadTexture(TEXTURE_FORMAT_ENCODED, 0, 0, {truncated, badCrc, jpeg, signatureOnly, wide, claim, good, {}});
    ASSERT_NE(pTexture, nullptr);
    Texture* p = pTexture->GetTexture();
    ASSERT_EQ(p->GetLevelCount(), 8u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(p->GetLevel(i)->IsEmpty()) << i;
    EXPECT_EQ(p->GetLevel(6)->GetWidth(), 4u);
    // Byte 3 is the first pixel's alpha, filled with 255 because RGB has none.
    EXPECT_EQ(Pixels(p->GetLevel(6))[3], 255);
    EXPECT_TRUE(p->GetLevel(7)->IsEmpty());
    // One line for each PNG refused (the bare signature is one too short to read); the JPEG and
    // the empty payload are not PNGs and leave their levels empty without a word.
    for (size_t i : {0, 1, 3, 4, 5})
        EXPECT_EQ(m_Log.Count(LOG_WARN, "Unable to decode level " + std::to_string(i) + " of texture tex: "), 1u) << i;
    // Exactly the five refusals, and nothing for the other three levels.
    EXPECT_EQ(m_Log.Size(), 5u);
    // The claimed size is refused before anything is allocated for it.
    EXPECT_EQ(m_Log.Count(LOG_WARN, "level 5 of texture tex: image larger than its data"), 1u);
}

TEST_F(TextureChunkTest, PayloadFieldsReadAndWriteInPlace)
{
    // Layout as the expectations read it, little-endian: format (2 bytes), reserved (2), width
    // (4), height (4) and reserved (4), 16 bytes in all.
    const uint8_t payload[] = {2, 1, 0xEF, 0xBE, 0x40, 0, 0, 0, 0x20, 0, 0, 0, 0x0D, 0xF0, 0xFE, 0xCA};
    CTextureChunk chunk;
    ASSERT_TRUE(chunk.ReadData(MakeStrong<CMemoryStream>(payload, sizeof(payload))));
    EXPECT_EQ(chunk.m_usFormat, 0x0102);
    EXPECT_EQ(chunk.m_usReserved, 0xBEEF);
    EXPECT_EQ(chunk.m_uiWidth, 64u);
    EXPECT_EQ(chunk.m_uiHeight, 32u);
    EXPECT_EQ(chunk.m_uiReserved, 0xCAFEF00Du);
    auto pOut = MakeStrong<CUnlimitedStream>();
    ASSERT_TRUE(chunk.WriteData(pOut));
    // Writing back gives the same 16 bytes, so field order and byte order agree between ReadData
    // and WriteData.
    EXPECT_EQ(Bytes(pOut->GetData(), pOut->GetData() + pOut->GetSize()), Bytes(payload, payload + sizeof(payload)));

    // An empty payload sets every field to 0; a short one the fields it does not reach.
    ASSERT_TRUE(chunk.ReadData(MakeStrong<CMemoryStream>(payload, 0)));
    // Even an empty payload reads successfully, and it clears the values read just before.
    EXPECT_EQ(chunk.m_usFormat, 0);
    EXPECT_EQ(chunk.m_uiReserved, 0u);
    // Six bytes end two bytes into width. Its two bytes read are 0x40 and 0 and the rest count as
    // 0, giving 0x40, and height stays 0.
    ASSERT_TRUE(chunk.ReadData(MakeStrong<CMemoryStream>(payload, 6)));
    EXPECT_EQ(chunk.m_usReserved, 0xBEEF);
    EXPECT_EQ(chunk.m_uiWidth, 0x40u);
    EXPECT_EQ(chunk.m_uiHeight, 0u);
    // The chunk type registry creates a texture chunk for CHUNK_TEXTURE; the caller owns it and
    // deletes it.
    CChunk* pMade = CChunkTypes::Create(CHUNK_TEXTURE);
    ASSERT_NE(pMade, nullptr);
    EXPECT_EQ(pMade->GetType(), uint32_t(CHUNK_TEXTURE));
    delete pMade;
}
