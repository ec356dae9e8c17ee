// The io library: the file class (a stream over a C file), the stdout, stdin and stderr
// instances, and the script loading functions. The server removes file and the loaders
// from the root table; the standalone interpreter keeps them.
#include "SqStdInternal.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace Torvane3D::Squirrel
{
    namespace
    {
        // Its address is the type tag of the file class and its instances.
        const char s_FileTag = 0;
        const char* const FILE_CLASS_KEY = "std.file";
        // Scripts loaded from disk are text; anything larger is refused rather than read.
        constexpr long MAX_SCRIPT_FILE = 64L << 20;

        class CFileStream : public ISqStream
        {
        public:
            // bOwns is false for the standard streams, so Close never calls fclose on stdout,
            // stdin or stderr.
            CFileStream(FILE* pFile, bool bOwns) : m_pFile(pFile), m_bOwns(bOwns) {}
            ~CFileStream() override { Close(); }

            size_t Read(void* pBuffer, size_t nSize) override { return fread(pBuffer, 1, nSize, m_pFile); }
            size_t Write(const void* pBuffer, size_t nSize) override { return fwrite(pBuffer, 1, nSize, m_pFile); }
            int Flush() override { return fflush(m_pFile) == 0 ? 0 : -1; }
            SqInteger Tell() override { return ftell(m_pFile); }

            SqInteger Length() override
            {
                // Finds the size by seeking to the end and back to the saved position; an
                // unreadable position or a failed seek gives -1.
                long iPos = ftell(m_pFile);
                if (iPos < 0 || fseek(m_pFile, 0, SEEK_END) != 0)
                    return -1;
                long iEnd = ftell(m_pFile);
                fseek(m_pFile, iPos, SEEK_SET);
                return iEnd;
            }

            int Seek(SqInteger iOffset, eSqSeekOrigin eOrigin) override
            {
                int iWhence = eOrigin == SQ_SEEK_SET ? SEEK_SET : eOrigin == SQ_SEEK_CUR ? SEEK_CUR : SEEK_END;
                return fseek(m_pFile, static_cast<long>(iOffset), iWhence) == 0 ? 0 : -1;
            }

            // At the end once the position reaches the length, not only after a failed read.
            bool IsEOF() override
            {
                if (feof(m_pFile))
                    return true;
                long iPos = ftell(m_pFile);
                // A stream whose length cannot be found counts as at the end only once feof is
                // set.
                SqInteger iLength = iPos < 0 ? -1 : Length();
                return iLength >= 0 && iPos >= iLength;
            }
            bool IsOpen() const override { return m_pFile != nullptr; }

            // Clearing the pointer makes any later Close, including the destructor's, do nothing.
            void Close()
            {
                if (m_pFile && m_bOwns)
                    fclose(m_pFile);
                m_pFile = nullptr;
            }

        private:
            FILE* m_pFile;
            bool m_bOwns;
        };

        CFileStream* SelfFile(CSqVM* v)
        {
            void* p = nullptr;
            if (!v->GetInstanceUP(1, &p, &s_FileTag) || !p)
                return nullptr;
            return static_cast<CFileStream*>(static_cast<ISqStream*>(p));
        }

        // fopen modes: r, w or a, optionally + and b in either order. Anything else is
        // refused instead of being passed to the C library.
        bool ValidMode(const char* szMode)
        {
            // For example, rb+ and r+b pass, while r++, rt and an empty mode are refused.
            if (szMode[0] != 'r' && szMode[0] != 'w' && szMode[0] != 'a')
                return false;
            bool bPlus = false, bBinary = false;
            for (const char* p = szMode + 1; *p; ++p) {
                if (*p == '+' && !bPlus)
                    bPlus = true;
                else if (*p == 'b' && !bBinary)
                    bBinary = true;
                else
                    return false;
            }
            return true;
        }

        int file_constructor(CSqVM* v)
        {
            const char* szPath = "";
            const char* szMode = "";
            size_t nPath = 0;
            v->GetString(2, &szPath, &nPath);
            v->GetString(3, &szMode);
            // A path whose length differs from strlen holds a NUL byte and would be cut short by
            // fopen, so it is refused.
            if (strlen(szPath) != nPath)
                return v->ThrowError("cannot open file");
            if (!ValidMode(szMode))
                return v->ThrowError("cannot open file");
            FILE* f = fopen(szPath, szMode);
            if (!f)
                return v->ThrowError("cannot open file");
            SqStdBindStream(v, 1, new CFileStream(f, true));
            return 0;
        }

        int file_close(CSqVM* v)
        {
            if (CFileStream* f = SelfFile(v))
                f->Close();
            return 0;
        }

        int file_typeof(CSqVM* v)
        {
            v->PushString("file");
            return 1;
        }

        const SSqStdFunction s_FileMethods[] = {
            {"constructor", file_constructor, 3, "xss"},
            {"close", file_close, 1, "x"},
            {"_typeof", file_typeof, 1, "x"},
            {nullptr, nullptr, 0, nullptr},
        };

        // Reads the whole file into strOut in 64 KiB chunks. Going over MAX_SCRIPT_FILE or a read
        // error returns false, with the part read so far left in strOut.
        bool ReadScript(const char* szPath, std::string& strOut)
        {
            FILE* f = fopen(szPath, "rb");
            if (!f)
                return false;
            char buffer[65536];
            size_t n;
            bool bOk = true;
            while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
                if (strOut.size() + n > static_cast<size_t>(MAX_SCRIPT_FILE)) {
                    bOk = false;
                    break;
                }
                strOut.append(buffer, n);
            }
            bOk = bOk && !ferror(f);
            fclose(f);
            // These three leading bytes are dropped before the text reaches the compiler, whether
            // or not the read succeeded.
            if (strOut.compare(0, 3, "\xEF\xBB\xBF") == 0)
                strOut.erase(0, 3);
            return bOk;
        }

        // Pushes the compiled main function of the file.
        int LoadFile(CSqVM* v)
        {
            const char* szPath = "";
            size_t nPath = 0;
            v->GetString(2, &szPath, &nPath);
            // The optional third argument is handed to the VM as the raise-error flag for
            // compiling or reading.
            bool bRaise = v->GetTop() >= 3 && v->IsTrue(3);
            std::string strSource;
            if (strlen(szPath) != nPath || !ReadScript(szPath, strSource))
                return v->ThrowError("cannot open the file");
            // A file from writeclosuretofile holds a compiled closure, anything else is text.
            bool bOk = CSqVM::IsClosureBytes(strSource.data(), strSource.size())
                           ? v->ReadClosure(strSource.data(), strSource.size(), bRaise)
                           : v->Compile(strSource.data(), strSource.size(), szPath, bRaise);
            // On success the compiled closure on top of the stack is the result.
            return bOk ? 1 : SQ_ERROR;
        }

        int io_loadfile(CSqVM* v) { return LoadFile(v); }

        // Loads the file as loadfile does, then calls the result at once and returns its value.
        int io_dofile(CSqVM* v)
        {
            bool bRaise = v->GetTop() >= 3 && v->IsTrue(3);
            if (LoadFile(v) != 1)
                return SQ_ERROR;
            // Pushes argument 1 as the single argument of the call, and the true flag keeps the
            // return value that the final return of 1 hands back.
            v->Push(1);
            if (!v->Call(1, true, bRaise))
                return SQ_ERROR;
            return 1;
        }

        int io_writeclosuretofile(CSqVM* v)
        {
            const char* szPath = "";
            size_t nPath = 0;
            v->GetString(2, &szPath, &nPath);
            char* pBytes = nullptr;
            size_t nBytes = 0;
            // If the closure in slot 3 cannot be serialised, SQ_ERROR is returned before any file
            // is opened.
            if (!v->WriteClosure(3, &pBytes, &nBytes))
                return SQ_ERROR;
            FILE* f = strlen(szPath) == nPath ? fopen(szPath, "wb") : nullptr;
            bool bOk = f && fwrite(pBytes, 1, nBytes, f) == nBytes;
            if (f && fclose(f) != 0)
                bOk = false;
            // The bytes are freed on every path past serialisation, before either error is raised.
            // A failed open is reported ahead of a write or close failure.
            CSqVM::FreeClosureBytes(pBytes);
            if (!f)
                return v->ThrowError("cannot open the file");
            if (!bOk)
                return v->ThrowError("io error");
            return 0;
        }

        const SSqStdFunction s_IOFunctions[] = {
            {"loadfile", io_loadfile, -2, ".sb"},
            {"dofile", io_dofile, -2, ".sb"},
            {"writeclosuretofile", io_writeclosuretofile, 3, ".sc"},
            {nullptr, nullptr, 0, nullptr},
        };

        void AddStandardFile(CSqVM* v, const char* szName, FILE* pFile)
        {
            // Expects the root table and the file class on the stack and leaves them there. The
            // new instance wraps pFile without owning it.
            v->Push(-1); // the class
            v->CreateInstance(-1);
            v->Remove(-2);
            SqStdBindStream(v, -1, new CFileStream(pFile, false));
            // Stack: root, class, instance -> root.name = instance, class stays.
            v->PushString(szName);
            v->Push(-2);
            // Index -5 is the root table, below the class, the instance, the name and the instance
            // copy.
            v->NewSlot(-5, false);
            v->Pop(1);
        }
    }

    void SqStdRegisterIO(CSqVM* pVM)
    {
        // The stream class becomes the root slot stream, and NewClass builds the file class from a
        // second copy of it. A copy of the file class goes to the registry, stdout, stdin and
        // stderr are created from it, it becomes the root slot file, and the loaders go into the
        // root table.
        pVM->PushRootTable();
        SqStdPushStreamClass(pVM);
        SqStdAddSlot(pVM, "stream");
        SqStdPushStreamClass(pVM);
        pVM->NewClass(true);
        pVM->SetTypeTag(-1, &s_FileTag);
        SqStdAddFunctions(pVM, s_FileMethods);
        pVM->Push(-1);
        SqStdSetRegistry(pVM, FILE_CLASS_KEY);
        AddStandardFile(pVM, "stdout", stdout);
        AddStandardFile(pVM, "stdin", stdin);
        AddStandardFile(pVM, "stderr", stderr);
        SqStdAddSlot(pVM, "file");
        SqStdAddFunctions(pVM, s_IOFunctions);
        pVM->Pop(1);
    }
}
