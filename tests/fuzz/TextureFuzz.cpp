// Decodes arbitrary texture chunks: the first 16 bytes are the texture description, the rest
// are the levels, each a 16-bit little-endian length and that many bytes. Every level must
// come out empty or exactly sized, within the largest level, and raw levels at their halving
// sizes.
#include <Engine/Context.h>
#include <Engine/TextureChunk.h>

#include <algorithm>

using namespace Torvane3D;

namespace
{
    void Check(bool bCondition)
    {
        if (!bCondition)
            __builtin_trap();
    }

    constexpr size_t MAX_LEVELS = 64;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetConsoleLogging(false); // the refusal lines
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    CTextureChunk texture;
    size_t description = std::min(size, CTextureChunk::PAYLOAD_SIZE);
    Check(texture.ReadData(MakeStrong<CMemoryStream>(pData, description)));
    size_t at = description;
    while (at + 2 <= size && texture.GetChildCount() < MAX_LEVELS) {
        size_t length = std::min<size_t>(pData[at] | (pData[at + 1] << 8), size - at - 2);
        auto* pLevel = new CImageDataChunk();
        pLevel->m_Data.assign(pData + at + 2, pData + at + 2 + length);
        texture.AddChild(pLevel);
        at += 2 + length;
    }
    texture.Process();

    Texture* pTexture = texture.GetTexture();
    Check(pTexture && pTexture->GetLevelCount() == texture.GetChildCount());
    for (size_t i = 0; i < pTexture->GetLevelCount(); ++i) {
        CMipLevel* pLevel = pTexture->GetLevel(i);
        Check(pLevel->GetWidth() <= CMipLevel::MAX_DIMENSION && pLevel->GetHeight() <= CMipLevel::MAX_DIMENSION);
        Check(pLevel->GetByteCount() == uint64_t(pLevel->GetWidth()) * pLevel->GetHeight() * 4);
        if (texture.m_usFormat == TEXTURE_FORMAT_RAW && !pLevel->IsEmpty()) {
            Check(pLevel->GetWidth() == (texture.m_uiWidth >> i) && pLevel->GetHeight() == (texture.m_uiHeight >> i));
            Check(pLevel->GetByteCount() <= static_cast<const CDataChunk*>(texture.GetChild(i))->m_Data.size());
        }
        if (texture.m_usFormat > TEXTURE_FORMAT_RAW)
            Check(pLevel->IsEmpty());
        uint8_t* pPixels = pLevel->Lock();
        Check((pPixels != nullptr) == !pLevel->IsEmpty());
        if (pPixels) {
            // The whole buffer is there (the sanitizer checks the read).
            volatile uint8_t ucLast = pPixels[pLevel->GetByteCount() - 1];
            (void)ucLast;
        }
        pLevel->Unlock();
    }
    return 0;
}
