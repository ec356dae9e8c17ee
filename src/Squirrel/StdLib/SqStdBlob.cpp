// The blob library: a growable byte buffer with the stream methods, byte indexing and byte
// swapping, the bit-cast functions, and the C side of blobs.
#include "SqStdInternal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Torvane3D::Squirrel
{
    // The bytes the script sees are [0, m_nLength); m_Data may be larger (resize() only
    // reserves when growing, and writes grow it geometrically). Bytes past the length are zero.
    class CSqBlob : public ISqStream
    {
    public:
        // Starts with nSize zero bytes, all of them visible, and the position at 0.
        explicit CSqBlob(size_t nSize) : m_Data(nSize), m_nLength(nSize) {}

        size_t Read(void* pBuffer, size_t nSize) override
        {
            // Copies at most the bytes between the position and the length and advances by that
            // count, so at the end it returns 0. This relies on m_nPos never exceeding m_nLength,
            // which Seek and Resize keep.
            size_t n = std::min(nSize, m_nLength - m_nPos);
            if (n > 0)
                memcpy(pBuffer, m_Data.data() + m_nPos, n);
            m_nPos += n;
            return n;
        }

        size_t Write(const void* pBuffer, size_t nSize) override
        {
            // Written as a subtraction so m_nPos + nSize cannot wrap; a write that would pass
            // SQ_BLOB_MAX_SIZE writes nothing and returns 0.
            if (nSize > static_cast<size_t>(SQ_BLOB_MAX_SIZE) - m_nPos)
                return 0;
            size_t nEnd = m_nPos + nSize;
            // Grows to at least double the storage, capped at the maximum: with 8 stored bytes, a
            // 4-byte write at position 6 needs 10 and gets 16. The extra bytes come zeroed from
            // resize.
            if (nEnd > m_Data.size())
                m_Data.resize(std::min(std::max(nEnd, m_Data.size() * 2), static_cast<size_t>(SQ_BLOB_MAX_SIZE)));
            memcpy(m_Data.data() + m_nPos, pBuffer, nSize);
            m_nPos = nEnd;
            // Overwriting inside the length leaves it unchanged; only a write past the end extends
            // it.
            m_nLength = std::max(m_nLength, nEnd);
            return nSize;
        }

        int Flush() override { return 0; }
        SqInteger Tell() override { return static_cast<SqInteger>(m_nPos); }
        SqInteger Length() override { return static_cast<SqInteger>(m_nLength); }

        int Seek(SqInteger iOffset, eSqSeekOrigin eOrigin) override
        {
            SqInteger iBase = eOrigin == SQ_SEEK_SET ? 0 : eOrigin == SQ_SEEK_CUR ? Tell() : Length();
            // Both are far from the integer limits, so the range check cannot overflow.
            if (iOffset < -SQ_BLOB_MAX_SIZE || iOffset > SQ_BLOB_MAX_SIZE)
                return -1;
            SqInteger iTarget = iBase + iOffset;
            // Only positions inside [0, length] are accepted, so a write can only append at the
            // end: with length 10 and position 4, Seek(-5, SQ_SEEK_CUR) returns -1 and the
            // position stays 4.
            if (iTarget < 0 || iTarget > Length())
                return -1;
            m_nPos = static_cast<size_t>(iTarget);
            return 0;
        }

        bool IsEOF() override { return m_nPos >= m_nLength; }

        // Shrinking cuts the length and pulls the position back, while growing only adds zeroed
        // storage and keeps the length: with length 4, Resize(10) keeps length 4, and Resize(2)
        // sets the length to 2 and caps the position at 2.
        void Resize(size_t nSize)
        {
            m_Data.resize(nSize);
            m_Data.shrink_to_fit();
            m_nLength = std::min(m_nLength, nSize);
            m_nPos = std::min(m_nPos, nSize);
        }

        void SwapGroups(size_t nGroup)
        {
            // Reverses each whole group of nGroup bytes within the length and leaves trailing
            // bytes that do not fill a group: with length 5 and groups of 2, bytes 0-1 and 2-3 are
            // swapped and byte 4 stays.
            for (size_t i = 0; i + nGroup <= m_nLength; i += nGroup)
                std::reverse(m_Data.begin() + static_cast<ptrdiff_t>(i), m_Data.begin() + static_cast<ptrdiff_t>(i + nGroup));
        }

        uint8_t* Data() { return m_Data.data(); }
        size_t Size() const { return m_nLength; }
        size_t Position() const { return m_nPos; }
        // Copies only the visible bytes, so the copy's storage is exactly its length, and it keeps
        // the source's read position.
        void CopyFrom(const CSqBlob& other)
        {
            m_Data.assign(other.m_Data.begin(), other.m_Data.begin() + static_cast<ptrdiff_t>(other.m_nLength));
            m_nLength = other.m_nLength;
            m_nPos = other.m_nPos;
        }

    private:
        std::vector<uint8_t> m_Data;
        size_t m_nLength;
        size_t m_nPos = 0;
    };

    namespace
    {
        // Only its address matters: it is the type tag that marks the blob class and its
        // instances.
        const char s_BlobTag = 0;
        const char* const BLOB_CLASS_KEY = "std.blob";

        // Argument 1 is the instance the method was called on; the result is null when that is not
        // a bound blob.
        CSqBlob* Self(CSqVM* v) { return SqStdGetBlob(v, 1); }
        int ThrowInvalid(CSqVM* v) { return v->ThrowError("invalid blob"); }

        // Index of a byte (integers and truncated floats); false for other key types.
        bool ByteIndex(CSqVM* v, int iIndex, SqInteger* pOut)
        {
            eSqType t = v->GetType(iIndex);
            return (t == SQ_INTEGER || t == SQ_FLOAT) && v->GetInteger(iIndex, pOut);
        }

        int ThrowMissing(CSqVM* v)
        {
            // A null error makes the VM report "the index '...' does not exist".
            v->PushNull();
            return v->ThrowObject();
        }

        int blob_constructor(CSqVM* v)
        {
            // The size argument is optional and defaults to 0. It is checked before the stream is
            // bound, so an error leaves the instance without one.
            SqInteger n = 0;
            if (v->GetTop() >= 2)
                v->GetInteger(2, &n);
            if (n < 0)
                return v->ThrowError("cannot create blob with negative size");
            if (n > SQ_BLOB_MAX_SIZE)
                return v->ThrowError("blob size too large");
            SqStdBindStream(v, 1, new CSqBlob(static_cast<size_t>(n)));
            return 0;
        }

        int blob_resize(CSqVM* v)
        {
            CSqBlob* b = Self(v);
            if (!b)
                return ThrowInvalid(v);
            SqInteger n;
            v->GetInteger(2, &n);
            if (n < 0)
                return v->ThrowError("resizing to negative length");
            if (n > SQ_BLOB_MAX_SIZE)
                return v->ThrowError("blob size too large");
            b->Resize(static_cast<size_t>(n));
            return 0;
        }

        int SwapWith(CSqVM* v, size_t nGroup)
        {
            CSqBlob* b = Self(v);
            if (!b)
                return ThrowInvalid(v);
            b->SwapGroups(nGroup);
            return 0;
        }

        // These methods reverse byte order in place in 16-bit and 32-bit groups across the blob's
        // own bytes.
        int blob_swap2(CSqVM* v) { return SwapWith(v, 2); }
        int blob_swap4(CSqVM* v) { return SwapWith(v, 4); }

        int blob_get(CSqVM* v)
        {
            CSqBlob* b = Self(v);
            if (!b)
                return ThrowInvalid(v);
            SqInteger i;
            // A key that is not a number raises the VM's missing-index error. A numeric index
            // outside [0, length) is a range error instead, and the byte is pushed as a value from
            // 0 to 255.
            if (!ByteIndex(v, 2, &i))
                return ThrowMissing(v);
            if (i < 0 || static_cast<uint64_t>(i) >= b->Size())
                return v->ThrowError("index out of range");
            v->PushInteger(b->Data()[i]);
            return 1;
        }

        int blob_set(CSqVM* v)
        {
            CSqBlob* b = Self(v);
            if (!b)
                return ThrowInvalid(v);
            SqInteger i, iValue = 0;
            if (!ByteIndex(v, 2, &i))
                return ThrowMissing(v);
            if (i < 0 || static_cast<uint64_t>(i) >= b->Size())
                return v->ThrowError("index out of range");
            // Only the low 8 bits are stored: 300 becomes 44 and -1 becomes 255.
            v->GetInteger(3, &iValue);
            b->Data()[i] = static_cast<uint8_t>(iValue);
            // Returns the value argument itself, not the truncated byte.
            v->Push(3);
            return 1;
        }

        int blob_nexti(CSqVM* v)
        {
            CSqBlob* b = Self(v);
            if (!b)
                return ThrowInvalid(v);
            // Drives foreach: a null key starts at 0, each other key steps by one, and returning
            // no value ends the loop. For length 3 the keys are 0, 1 and 2, then key 2 yields 3
            // and iteration stops.
            SqInteger iNext = 0;
            if (v->GetType(2) != SQ_NULL) {
                if (!v->GetInteger(2, &iNext))
                    return v->ThrowError("internal error (_nexti) wrong argument type");
                ++iNext;
            }
            if (iNext < 0 || static_cast<uint64_t>(iNext) >= b->Size())
                return 0;
            v->PushInteger(iNext);
            return 1;
        }

        int blob_typeof(CSqVM* v)
        {
            v->PushString("blob");
            return 1;
        }

        int blob_cloned(CSqVM* v)
        {
            // Runs on the fresh instance in slot 1, with the source blob in slot 2. The copy owns
            // its own bytes, so later changes to either blob do not reach the other.
            CSqBlob* pOriginal = SqStdGetBlob(v, 2);
            if (!pOriginal)
                return ThrowInvalid(v);
            CSqBlob* pCopy = new CSqBlob(0);
            pCopy->CopyFrom(*pOriginal);
            SqStdBindStream(v, 1, pCopy);
            return 0;
        }

        const SSqStdFunction s_BlobMethods[] = {
            {"constructor", blob_constructor, -1, "xn"},
            {"resize", blob_resize, 2, "xn"},
            {"swap2", blob_swap2, 1, "x"},
            {"swap4", blob_swap4, 1, "x"},
            {"_get", blob_get, 2, "x."},
            {"_set", blob_set, 3, "x.n"},
            {"_nexti", blob_nexti, 2, "x."},
            {"_typeof", blob_typeof, 1, "x"},
            {"_cloned", blob_cloned, 2, "xx"},
            {nullptr, nullptr, 0, nullptr},
        };

        // Reinterprets the first four bytes of the float argument as an unsigned integer without
        // converting the value.
        uint32_t FloatBits(CSqVM* v)
        {
            SqFloat f = 0;
            v->GetFloat(2, &f);
            uint32_t u;
            memcpy(&u, &f, 4);
            return u;
        }

        uint32_t Swap32(uint32_t u)
        {
            // Reverses the four bytes of u: 0x11223344 becomes 0x44332211.
            return (u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24);
        }

        int blob_casti2f(CSqVM* v)
        {
            SqInteger i;
            v->GetInteger(2, &i);
            // Keeps only the low 32 bits of the integer and reinterprets them as float bytes.
            uint32_t u = static_cast<uint32_t>(i);
            SqFloat f;
            memcpy(&f, &u, 4);
            v->PushFloat(f);
            return 1;
        }

        int blob_castf2i(CSqVM* v)
        {
            v->PushInteger(FloatBits(v));
            return 1;
        }

        int blob_swap2_global(CSqVM* v)
        {
            SqInteger i;
            v->GetInteger(2, &i);
            uint16_t u = static_cast<uint16_t>(i);
            // Only the low 16 bits take part: 0x51234 is cut to 0x1234, and 0x3412 is returned.
            v->PushInteger(static_cast<uint16_t>((u >> 8) | (u << 8)));
            return 1;
        }

        int blob_swap4_global(CSqVM* v)
        {
            SqInteger i;
            v->GetInteger(2, &i);
            v->PushInteger(Swap32(static_cast<uint32_t>(i)));
            return 1;
        }

        int blob_swapfloat(CSqVM* v)
        {
            uint32_t u = Swap32(static_cast<uint32_t>(FloatBits(v)));
            SqFloat f;
            memcpy(&f, &u, 4);
            v->PushFloat(f);
            return 1;
        }

        // Installed in the root table beside the class, so these swap2 and swap4 take a number
        // argument, while the methods of the same names act on a blob's bytes.
        const SSqStdFunction s_BlobFunctions[] = {
            {"casti2f", blob_casti2f, 2, ".n"},
            {"castf2i", blob_castf2i, 2, ".n"},
            {"swap2", blob_swap2_global, 2, ".n"},
            {"swap4", blob_swap4_global, 2, ".n"},
            {"swapfloat", blob_swapfloat, 2, ".n"},
            {nullptr, nullptr, 0, nullptr},
        };
    }

    CSqBlob* SqStdGetBlob(CSqVM* pVM, int iIndex)
    {
        void* p = nullptr;
        // Returns null unless the value at iIndex is an instance tagged as a blob with a non-null
        // user pointer.
        if (!pVM->GetInstanceUP(iIndex, &p, &s_BlobTag) || !p)
            return nullptr;
        // Every stream-tagged user pointer holds an ISqStream*; the blob tag says which one.
        return static_cast<CSqBlob*>(static_cast<ISqStream*>(p));
    }

    // Creates a blob of nSize bytes on top of the stack and copies pData into it. On failure
    // nothing is pushed and null is returned.
    CSqBlob* SqStdPushBlob(CSqVM* pVM, const void* pData, size_t nSize)
    {
        void* pBytes = nullptr;
        if (!CreateBlob(pVM, static_cast<SqInteger>(nSize), &pBytes))
            return nullptr;
        if (nSize > 0)
            memcpy(pBytes, pData, nSize);
        return SqStdGetBlob(pVM, -1);
    }

    const uint8_t* SqStdBlobData(const CSqBlob* pBlob) { return const_cast<CSqBlob*>(pBlob)->Data(); }
    size_t SqStdBlobLength(const CSqBlob* pBlob) { return pBlob->Size(); }

    void SqStdRegisterBlob(CSqVM* pVM)
    {
        // Stack: root table, then the new class tagged with s_BlobTag. A copy goes to the registry
        // under BLOB_CLASS_KEY so CreateBlob can find it, the class becomes the root slot blob,
        // and the free functions land in the root table before it is popped.
        pVM->PushRootTable();
        SqStdPushStreamClass(pVM);
        pVM->NewClass(true);
        pVM->SetTypeTag(-1, &s_BlobTag);
        SqStdAddFunctions(pVM, s_BlobMethods);
        pVM->Push(-1);
        SqStdSetRegistry(pVM, BLOB_CLASS_KEY);
        SqStdAddSlot(pVM, "blob");
        SqStdAddFunctions(pVM, s_BlobFunctions);
        pVM->Pop(1);
    }

    // ---- The C side ----
    bool CreateBlob(CSqVM* pVM, SqInteger nSize, void** ppData)
    {
        if (nSize < 0 || nSize > SQ_BLOB_MAX_SIZE)
            return false;
        SqStdGetRegistry(pVM, BLOB_CLASS_KEY);
        // A missing or non-class registry entry, or a failed instantiation, pops the looked-up
        // value and reports failure.
        if (pVM->GetType(-1) != SQ_CLASS || !pVM->CreateInstance(-1)) {
            pVM->Pop(1);
            return false;
        }
        // Drops the class, leaving the new instance on top.
        pVM->Remove(-2);
        CSqBlob* b = new CSqBlob(static_cast<size_t>(nSize));
        SqStdBindStream(pVM, -1, b);
        // This pointer is only good until a growing write or Resize changes the vector, since
        // either may move the bytes.
        if (ppData)
            *ppData = b->Data();
        return true;
    }

    bool GetBlob(CSqVM* pVM, int iIndex, void** ppData, SqInteger* pnSize)
    {
        // pnSize receives the visible length, not the storage size, and either out pointer may be
        // null.
        CSqBlob* b = SqStdGetBlob(pVM, iIndex);
        if (!b)
            return false;
        if (ppData)
            *ppData = b->Data();
        if (pnSize)
            *pnSize = static_cast<SqInteger>(b->Size());
        return true;
    }

    bool IsBlob(CSqVM* pVM, int iIndex) { return SqStdGetBlob(pVM, iIndex) != nullptr; }
}
