// The script classes Stream and TextReader. A script holds a handle that can be closed: the
// file is released at close, and every later use is a script error, not a crash.
#pragma once

#include <Engine/Scripting.h>
#include <Engine/Stream.h>
#include <Engine/TextReader.h>

namespace Torvane3D
{
    class CScriptStream : public CBaseObject
    {
    public:
        // Lines of readLine and TextReader.readLine come in pieces of at most this many bytes.
        static constexpr size_t MAX_LINE_LENGTH = 1023;

        explicit CScriptStream(Stream* pStream) : m_pStream(pStream) {}

        Stream* GetStream() const { return m_pStream; }
        // The reader behind readLine, made on first use.
        CTextReader* GetLineReader();
        void Close();

    private:
        Strong<Stream> m_pStream;
        Strong<CTextReader> m_pLineReader;
    };

    class CScriptTextReader : public CBaseObject
    {
    public:
        explicit CScriptTextReader(Stream* pStream) : m_pReader(MakeStrong<CTextReader>(pStream)) {}

        CTextReader* GetReader() const { return m_pReader; }
        void Close() { m_pReader = nullptr; }

    private:
        Strong<CTextReader> m_pReader;
    };

    // A stream as a script value (an instance of Stream); none gives null.
    void ReturnScriptStream(CNativeState* pState, Stream* pStream);
    // Fills the global Stream and TextReader classes.
    void RegisterStreamNatives(CScripting* pScripting);
}
