// The stream interface of blob and file instances: binary reads and writes of numbers
// (little-endian), blobs, seeking.
#include "SqStdInternal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Torvane3D::Squirrel
{
    // Only this variable's address matters: SetTypeTag stamps it on the stream class, and
    // GetInstanceUP checks it to find stream instances.
    const char g_SqStreamTag = 0;

    namespace
    {
        // The stream class is built once per VM and then cached in the registry under this key.
        const char* const STREAM_CLASS_KEY = "std.stream";

        // Release hook installed by SqStdBindStream, so the bound ISqStream is deleted together
        // with its instance.
        void ReleaseStream(void* p, void*) { delete static_cast<ISqStream*>(p); }

        // Shared by every method whose SqStdGetStream call found no stream, an unbound one or a
        // closed one.
        int ThrowInvalid(CSqVM* v) { return v->ThrowError("the stream is invalid"); }

        // The byte count of a readn/writen format character, 0 for an unknown one.
        size_t FormatSize(SqInteger iFormat)
        {
            // Letter pairs share a size and differ only in how readn widens the bytes: c/s/i/l are
            // signed, b/w are unsigned, and f/d are IEEE floats.
            switch (iFormat) {
            case 'c':
            case 'b': return 1;
            case 's':
            case 'w': return 2;
            case 'i':
            case 'f': return 4;
            case 'l':
            case 'd': return 8;
            default: return 0;
            }
        }

        // Builds the value from the last byte down to the first. For example, bytes {0x34, 0x12}
        // with n = 2 give 0x1234.
        uint64_t LoadLE(const uint8_t* p, size_t n)
        {
            uint64_t u = 0;
            for (size_t i = n; i-- > 0;)
                u = (u << 8) | p[i];
            return u;
        }

        // Writes the low byte first and shifts right each step, so bytes above n are dropped. For
        // example, 0x1234 with n = 2 gives {0x34, 0x12}.
        void StoreLE(uint8_t* p, uint64_t u, size_t n)
        {
            for (size_t i = 0; i < n; ++i, u >>= 8)
                p[i] = static_cast<uint8_t>(u);
        }

        // Reads up to argument 2 bytes (clamped to SQ_BLOB_MAX_SIZE) into a new blob, which may be
        // shorter when the data runs out. A zero or negative count throws.
        int stream_readblob(CSqVM* v)
        {
            ISqStream* s = SqStdGetStream(v, 1);
            if (!s)
                return ThrowInvalid(v);
            SqInteger n;
            v->GetInteger(2, &n);
            if (n <= 0 || s->IsEOF())
                return v->ThrowError("no data left to read");
            if (n > SQ_BLOB_MAX_SIZE)
                n = SQ_BLOB_MAX_SIZE;
            // Files do not know what is left: read into a buffer that grows with the data.
            std::vector<uint8_t> buffer;
            size_t nWanted = static_cast<size_t>(n), nGot = 0;
            while (nGot < nWanted) {
                // Chunks of at most 64 KiB keep a huge request from allocating before the data
                // exists. For example, n = 150000 reads 65536, then 65536, then 18928.
                size_t nChunk = std::min<size_t>(nWanted - nGot, 65536);
                buffer.resize(nGot + nChunk);
                size_t nRead = s->Read(buffer.data() + nGot, nChunk);
                nGot += nRead;
                // A short read means the stream had no more to give, so the loop stops with what
                // it has.
                if (nRead < nChunk)
                    break;
            }
            // The stream had not reported EOF, yet nothing came back. This is treated the same as
            // the EOF case above.
            if (nGot == 0)
                return v->ThrowError("no data left to read");
            if (!SqStdPushBlob(v, buffer.data(), nGot))
                return v->ThrowError("cannot create blob");
            return 1;
        }

        // Reads exactly FormatSize bytes and throws on a short read. The cast chooses sign or zero
        // extension: byte 0xFF gives -1 with 'c' and 255 with 'b'.
        int stream_readn(CSqVM* v)
        {
            ISqStream* s = SqStdGetStream(v, 1);
            if (!s)
                return ThrowInvalid(v);
            SqInteger iFormat;
            v->GetInteger(2, &iFormat);
            size_t n = FormatSize(iFormat);
            if (n == 0)
                return v->ThrowError("invalid format");
            uint8_t bytes[8];
            if (s->Read(bytes, n) != n)
                return v->ThrowError("io error");
            uint64_t u = LoadLE(bytes, n);
            switch (iFormat) {
            case 'c': v->PushInteger(static_cast<int8_t>(u)); break;
            case 'b': v->PushInteger(static_cast<uint8_t>(u)); break;
            case 's': v->PushInteger(static_cast<int16_t>(u)); break;
            case 'w': v->PushInteger(static_cast<uint16_t>(u)); break;
            case 'i': v->PushInteger(static_cast<int32_t>(u)); break;
            // All 64 bits are reinterpreted as the signed integer.
            case 'l': v->PushInteger(static_cast<SqInteger>(u)); break;
            case 'f': {
                float f;
                uint32_t u32 = static_cast<uint32_t>(u);
                // The bits are copied, not converted, so the 4 bytes are read as an IEEE float.
                memcpy(&f, &u32, 4);
                v->PushFloat(f);
                break;
            }
            default: {
                double d;
                memcpy(&d, &u, 8);
                v->PushFloat(static_cast<SqFloat>(d));
                break;
            }
            }
            return 1;
        }

        // Argument 2 is the value and argument 3 the format letter. Integers are cut to the low n
        // bytes: 300 (0x12C) written with 'b' stores 0x2C.
        int stream_writen(CSqVM* v)
        {
            ISqStream* s = SqStdGetStream(v, 1);
            if (!s)
                return ThrowInvalid(v);
            SqInteger iFormat;
            v->GetInteger(3, &iFormat);
            size_t n = FormatSize(iFormat);
            if (n == 0)
                return v->ThrowError("invalid format");
            uint64_t u;
            if (iFormat == 'f' || iFormat == 'd') {
                SqFloat f = 0;
                v->GetFloat(2, &f);
                if (iFormat == 'f') {
                    uint32_t u32;
                    memcpy(&u32, &f, 4);
                    u = u32;
                } else {
                    // The value is widened to double first, so 'd' always writes 8 bytes of a
                    // double.
                    double d = f;
                    memcpy(&u, &d, 8);
                }
            } else {
                SqInteger i = 0;
                v->GetInteger(2, &i);
                u = static_cast<uint64_t>(i);
            }
            uint8_t bytes[8];
            StoreLE(bytes, u, n);
            if (s->Write(bytes, n) != n)
                return v->ThrowError("io error");
            // Returns nothing on success; a short write throws.
            return 0;
        }

        int stream_writeblob(CSqVM* v)
        {
            ISqStream* s = SqStdGetStream(v, 1);
            if (!s)
                return ThrowInvalid(v);
            CSqBlob* b = SqStdGetBlob(v, 2);
            if (!b)
                return v->ThrowError("the parameter is not a blob");
            // An empty blob writes nothing and reports 0.
            size_t n = SqStdBlobLength(b);
            if (n == 0) {
                v->PushInteger(0);
                return 1;
            }
            // Writing a blob into itself: copy first, the write may move its bytes.
            std::vector<uint8_t> copy(SqStdBlobData(b), SqStdBlobData(b) + n);
            if (s->Write(copy.data(), n) != n)
                return v->ThrowError("io error");
            // The result is the byte count, always the full blob length, since a short write has
            // already thrown.
            v->PushInteger(static_cast<SqInteger>(n));
            return 1;
        }

        // The origin letter is optional and defaults to 'b' (from the start). 'c' means from the
        // current position and 'e' from the end.
        int stream_seek(CSqVM* v)
        {
            ISqStream* s = SqStdGetStream(v, 1);
            if (!s)
                return ThrowInvalid(v);
            SqInteger iOffset, iOrigin = 'b';
            v->GetInteger(2, &iOffset);
            if (v->GetTop() >= 3)
                v->GetInteger(3, &iOrigin);
            eSqSeekOrigin eOrigin;
            switch (iOrigin) {
            case 'b': eOrigin = SQ_SEEK_SET; break;
            case 'c': eOrigin = SQ_SEEK_CUR; break;
            case 'e': eOrigin = SQ_SEEK_END; break;
            default: return v->ThrowError("invalid origin");
            }
            // Whatever Seek returns is passed to the script unchanged.
            v->PushInteger(s->Seek(iOffset, eOrigin));
            return 1;
        }

        int stream_tell(CSqVM* v)
        {
            ISqStream* s = SqStdGetStream(v, 1);
            if (!s)
                return ThrowInvalid(v);
            v->PushInteger(s->Tell());
            return 1;
        }

        int stream_len(CSqVM* v)
        {
            ISqStream* s = SqStdGetStream(v, 1);
            if (!s)
                return ThrowInvalid(v);
            v->PushInteger(s->Length());
            return 1;
        }

        int stream_eos(CSqVM* v)
        {
            ISqStream* s = SqStdGetStream(v, 1);
            if (!s)
                return ThrowInvalid(v);
            // Not at the end returns null; at the end it returns 1.
            if (!s->IsEOF())
                return 0;
            v->PushInteger(1);
            return 1;
        }

        int stream_flush(CSqVM* v)
        {
            ISqStream* s = SqStdGetStream(v, 1);
            if (!s)
                return ThrowInvalid(v);
            // 1 when the flush worked, null when it failed.
            if (s->Flush() != 0)
                return 0;
            v->PushInteger(1);
            return 1;
        }

        // Parameter counts include `this`. A negative count sets a minimum, so seek may omit its
        // origin.
        const SSqStdFunction s_StreamMethods[] = {
            {"readblob", stream_readblob, 2, "xn"},
            {"readn", stream_readn, 2, "xn"},
            {"writeblob", stream_writeblob, 2, "xx"},
            {"writen", stream_writen, 3, "xnn"},
            {"seek", stream_seek, -2, "xnn"},
            {"tell", stream_tell, 1, "x"},
            {"len", stream_len, 1, "x"},
            {"eos", stream_eos, 1, "x"},
            {"flush", stream_flush, 1, "x"},
            {nullptr, nullptr, 0, nullptr},
        };
    }

    // In both paths the class is left on the stack top.
    void SqStdPushStreamClass(CSqVM* pVM)
    {
        SqStdGetRegistry(pVM, STREAM_CLASS_KEY);
        if (pVM->GetType(-1) == SQ_CLASS)
            return;
        // Drops whatever the registry lookup pushed when it was not a class.
        pVM->Pop(1);
        pVM->NewClass(false);
        pVM->SetTypeTag(-1, &g_SqStreamTag);
        SqStdAddFunctions(pVM, s_StreamMethods);
        // The class is duplicated so that one copy is stored in the registry and the other stays
        // for the caller.
        pVM->Push(-1);
        SqStdSetRegistry(pVM, STREAM_CLASS_KEY);
    }

    // Returns null for a non-stream value, an instance with no bound stream, or a closed stream.
    // Each method's single null check therefore covers all three cases.
    ISqStream* SqStdGetStream(CSqVM* pVM, int iIndex)
    {
        void* p = nullptr;
        if (!pVM->GetInstanceUP(iIndex, &p, &g_SqStreamTag) || !p)
            return nullptr;
        ISqStream* s = static_cast<ISqStream*>(p);
        return s->IsOpen() ? s : nullptr;
    }

    // Replaces any stream already bound to the instance. The old one is deleted only after the new
    // pointer and release hook are in place, and if the lookup found none, pOld stays null.
    void SqStdBindStream(CSqVM* pVM, int iIndex, ISqStream* pStream)
    {
        void* pOld = nullptr;
        pVM->GetInstanceUP(iIndex, &pOld, &g_SqStreamTag);
        pVM->SetInstanceUP(iIndex, pStream);
        pVM->SetReleaseHook(iIndex, ReleaseStream);
        delete static_cast<ISqStream*>(pOld);
    }
}
