// The script classes Stream (files from openFile and createFile) and TextReader.
#include <Scripting/ScriptStream.h>

#include <Engine/BinaryIO.h>

#include <vector>

namespace Torvane3D
{
    // The line reader is made on first use and kept, so successive readLine calls continue from
    // the same reader. It stays null once the stream is closed.
    CTextReader* CScriptStream::GetLineReader()
    {
        if (!m_pLineReader && m_pStream)
            m_pLineReader = MakeStrong<CTextReader>(m_pStream);
        return m_pLineReader;
    }

    void CScriptStream::Close()
    {
        // The reader is dropped first, then the stream. Afterwards GetStream is null and the
        // members below report the stream closed.
        m_pLineReader = nullptr;
        m_pStream = nullptr;
    }

    // A null stream, such as a file that could not be opened or created, reaches the script as
    // null rather than as an object.
    void ReturnScriptStream(CNativeState* pState, Stream* pStream)
    {
        if (!pStream) {
            pState->m_RVal.AddNull();
            return;
        }
        auto pObject = MakeStrong<CScriptStream>(pStream);
        pObject->SetReflectedClass(pState->m_pScripting->m_Global.m_pStreamClass);
        pState->m_RVal.AddObject(pObject);
    }

    static bool GetThisStream(CNativeState* pState, CScriptStream*& pObject)
    {
        return pState->GetThis(pState->m_pScripting->m_Global.m_pStreamClass, &pObject);
    }

    // The open stream behind 'this'; szClosed is the error once it has been closed.
    static bool GetOpenStream(CNativeState* pState, Stream*& pStream, const char* szClosed = "stream closed")
    {
        CScriptStream* pObject;
        if (!GetThisStream(pState, pObject))
            return false;
        pStream = pObject->GetStream();
        // A closed stream becomes an error carrying szClosed, so no member acts on a released
        // stream.
        return pStream ? true : pState->Error("%s", szClosed);
    }

    static bool StreamClose(CNativeState* pState, int, void*)
    {
        CScriptStream* pObject;
        if (!GetThisStream(pState, pObject))
            return false;
        // Closing twice is an error rather than a no-op.
        if (!pObject->GetStream())
            return pState->Error("stream already closed");
        pObject->Close();
        return true;
    }

    static bool StreamGetLength(CNativeState* pState, int, void*)
    {
        Stream* pStream;
        if (!GetOpenStream(pState, pStream, "stream already closed"))
            return false;
        // Length and position are returned as 64-bit numbers.
        pState->m_RVal.AddNumber(static_cast<int64_t>(pStream->GetLength()));
        return true;
    }

    static bool StreamGetPosition(CNativeState* pState, int, void*)
    {
        Stream* pStream;
        if (!GetOpenStream(pState, pStream, "stream already closed"))
            return false;
        pState->m_RVal.AddNumber(static_cast<int64_t>(pStream->Tell()));
        return true;
    }

    static bool StreamReadBytes(CNativeState* pState, int, void*)
    {
        Stream* pStream;
        int32_t iCount;
        if (!GetOpenStream(pState, pStream) || !pState->CheckNumber(0, iCount))
            return false;
        // Never allocate for bytes the stream does not have.
        if (iCount < 0 || iCount > pStream->GetRemaining())
            return pState->Error("unable to read");
        // Example: with 10 bytes remaining, readBytes(12) fails before any buffer is made, while
        // readBytes(0) returns empty bytes.
        std::vector<unsigned char> buffer(static_cast<size_t>(iCount));
        if (pStream->Read(buffer.data(), buffer.size()) != buffer.size())
            return pState->Error("unable to read");
        pState->m_RVal.AddBytes(buffer.data(), buffer.size());
        return true;
    }

    static bool StreamReadString(CNativeState* pState, int, void*)
    {
        Stream* pStream;
        if (!GetOpenStream(pState, pStream))
            return false;
        std::string strText;
        // How much is consumed depends on CBinaryReader's string format, and a failed read becomes
        // a script error.
        if (!CBinaryReader(pStream).ReadString(strText))
            return pState->Error("unable to read string");
        pState->m_RVal.AddString(strText.data(), strText.size());
        return true;
    }

    static void ReturnLine(CNativeState* pState, CTextReader* pReader)
    {
        // The buffer has room for MAX_LINE_LENGTH characters plus one more. A null reader or a
        // failed ReadLine gives null.
        char szLine[CScriptStream::MAX_LINE_LENGTH + 1];
        size_t length;
        if (pReader && pReader->ReadLine(szLine, sizeof(szLine), length))
            pState->m_RVal.AddString(szLine, length);
        else
            pState->m_RVal.AddNull();
    }

    static bool StreamReadLine(CNativeState* pState, int, void*)
    {
        CScriptStream* pObject;
        if (!GetThisStream(pState, pObject))
            return false;
        // This is checked before GetLineReader, which would return null for a closed stream and
        // give null instead of an error.
        if (!pObject->GetStream())
            return pState->Error("stream closed");
        ReturnLine(pState, pObject->GetLineReader());
        return true;
    }

    static bool StreamWriteBytes(CNativeState* pState, int, void*)
    {
        Stream* pStream;
        if (!GetOpenStream(pState, pStream))
            return false;
        CArgument* pArgument = pState->GetArgument(0);
        // Only a bytes value is accepted. Empty bytes write nothing and succeed.
        if (!pArgument || !pArgument->IsBytes())
            return pState->Error("Expected %s for argument %d", "bytes", 1);
        size_t length;
        const unsigned char* pData = pArgument->ToBytes(&length);
        if (length && pStream->Write(pData, length) != length)
            return pState->Error("unable to write bytes");
        return true;
    }

    static bool StreamWriteString(CNativeState* pState, int, void*)
    {
        Stream* pStream;
        size_t length;
        const char* szText;
        if (!GetOpenStream(pState, pStream) || !(szText = pState->CheckString(0, &length)))
            return false;
        // The text is written in CBinaryWriter's string format with the length from CheckString.
        if (!CBinaryWriter(pStream).WriteString(szText, length))
            return pState->Error("unable to write string");
        return true;
    }

    // Numbers as scripts get them: the widest value that holds the type.
    template <class T>
    static void ReturnNumber(CNativeState* pState, T value)
    {
        // Example: a uint16 of 65535 and any int32 come back as int32. A uint32 of 4000000000 does
        // not fit int32, so it comes back as int64.
        if constexpr (std::is_floating_point_v<T>)
            pState->m_RVal.AddNumber(value);
        else if constexpr (sizeof(T) < 4 || std::is_same_v<T, int32_t>)
            pState->m_RVal.AddNumber(static_cast<int32_t>(value));
        else
            pState->m_RVal.AddNumber(static_cast<int64_t>(value));
    }

    template <class T>
    static bool StreamReadNumber(CNativeState* pState, int, void*)
    {
        Stream* pStream;
        if (!GetOpenStream(pState, pStream))
            return false;
        T value;
        // The value's bytes are copied straight from the stream in the machine's byte order. A
        // short read is an error.
        if (pStream->Read(&value, sizeof(value)) != sizeof(value))
            return pState->Error("unable to read");
        ReturnNumber(pState, value);
        return true;
    }

    // TCheck: the type the argument is checked as before it is cut to T.
    template <class T, class TCheck>
    static bool StreamWriteNumber(CNativeState* pState, int, void*)
    {
        Stream* pStream;
        TCheck checked;
        if (!GetOpenStream(pState, pStream) || !pState->CheckNumber(0, checked))
            return false;
        // The cast cuts the value to T's width. For example, writeUInt16(70000) is checked as
        // uint32 and stores 70000 mod 65536 = 4464.
        T value = static_cast<T>(checked);
        if (pStream->Write(&value, sizeof(value)) != sizeof(value))
            return pState->Error("unable to write");
        return true;
    }

    // ---- TextReader ----

    static bool TextReaderConstruct(CNativeState* pState, int, void*)
    {
        CScriptStream* pStream;
        // The constructor's first argument must be a Stream object that is still open.
        if (!pState->CheckClass(pState->m_pScripting->m_Global.m_pStreamClass, 0, false, &pStream))
            return false;
        if (!pStream->GetStream())
            return pState->Error("stream closed");
        // The reader is built over the Stream object's underlying stream, not over the script
        // object.
        auto pReader = MakeStrong<CScriptTextReader>(pStream->GetStream());
        pReader->SetReflectedClass(pState->m_pScripting->m_pTextReaderClass);
        pState->m_RVal.AddObject(pReader);
        return true;
    }

    // Works like GetOpenStream for a TextReader 'this'. When ppObject is given, it receives the
    // script object so close can reach it.
    static bool GetOpenReader(CNativeState* pState, CTextReader*& pReader, CScriptTextReader** ppObject = nullptr)
    {
        CScriptTextReader* pObject;
        if (!pState->GetThis(pState->m_pScripting->m_pTextReaderClass, &pObject))
            return false;
        pReader = pObject->GetReader();
        if (ppObject)
            *ppObject = pObject;
        return pReader ? true : pState->Error("TextReader is closed");
    }

    static bool TextReaderLoadText(CNativeState* pState, int, void*)
    {
        CTextReader* pReader;
        if (!GetOpenReader(pState, pReader))
            return false;
        // A reader with no text gives null. Otherwise everything Read still yields is gathered in
        // 64 KiB chunks until Read returns zero.
        if (!pReader->GetText()) {
            pState->m_RVal.AddNull();
            return true;
        }
        std::string strText;
        char buffer[65536];
        size_t uiRead;
        while ((uiRead = pReader->Read(buffer, sizeof(buffer))) > 0)
            strText.append(buffer, uiRead);
        pState->m_RVal.AddString(strText.data(), strText.size());
        return true;
    }

    static bool TextReaderReadLine(CNativeState* pState, int, void*)
    {
        CTextReader* pReader;
        if (!GetOpenReader(pState, pReader))
            return false;
        ReturnLine(pState, pReader);
        return true;
    }

    static bool TextReaderReadCharacter(CNativeState* pState, int, void*)
    {
        CTextReader* pReader;
        if (!GetOpenReader(pState, pReader))
            return false;
        uint32_t uiCodePoint;
        // The code point is returned as an int32 number, or null when ReadCharacter fails.
        if (pReader->ReadCharacter(uiCodePoint))
            pState->m_RVal.AddNumber(static_cast<int32_t>(uiCodePoint));
        else
            pState->m_RVal.AddNull();
        return true;
    }

    static bool TextReaderClose(CNativeState* pState, int, void*)
    {
        CTextReader* pReader;
        CScriptTextReader* pObject;
        if (!GetOpenReader(pState, pReader, &pObject))
            return false;
        pObject->Close();
        return true;
    }

    template <class T, class TCheck>
    static void RegisterNumberMembers(ReflectedClass* pStream, const char* szType)
    {
        // Each call adds one read and one write member named from szType, for example readUInt16
        // and writeUInt16.
        std::string strRead = std::string("read") + szType;
        std::string strWrite = std::string("write") + szType;
        pStream->RegisterFunction(strRead.c_str(), "t", StreamReadNumber<T>);
        pStream->RegisterFunction(strWrite.c_str(), "ti", StreamWriteNumber<T, TCheck>);
    }

    void RegisterStreamNatives(CScripting* pScripting)
    {
        ReflectedNamespace* pGlobal = &pScripting->m_Global;
        // A Stream class already in the namespace is reused and extended; a new one is made only
        // when there is none.
        ReflectedClass* pStream = pGlobal->m_pStreamClass ? pGlobal->m_pStreamClass : pGlobal->NewClass("Stream");
        pStream->RegisterFunction("close", "t", StreamClose);
        pStream->AddProperty(nullptr, "length", ARGUMENT_LONGINTEGER, StreamGetLength);
        pStream->AddProperty(nullptr, "position", ARGUMENT_LONGINTEGER, StreamGetPosition);
        pStream->RegisterFunction("readBytes", "ti", StreamReadBytes);
        pStream->RegisterFunction("readString", "t", StreamReadString);
        pStream->RegisterFunction("readLine", "t", StreamReadLine);
        pStream->RegisterFunction("writeBytes", "t.", StreamWriteBytes);
        pStream->RegisterFunction("writeString", "ts", StreamWriteString);
        // Signed 8- and 16-bit writes are checked as int32, and unsigned 16-bit writes as uint32.
        // Values outside T's range therefore pass the check and are cut by StreamWriteNumber.
        RegisterNumberMembers<int8_t, int32_t>(pStream, "Int8");
        RegisterNumberMembers<uint8_t, uint8_t>(pStream, "UInt8");
        RegisterNumberMembers<int16_t, int32_t>(pStream, "Int16");
        RegisterNumberMembers<uint16_t, uint32_t>(pStream, "UInt16");
        RegisterNumberMembers<int32_t, int32_t>(pStream, "Int32");
        RegisterNumberMembers<uint32_t, uint32_t>(pStream, "UInt32");
        RegisterNumberMembers<int64_t, int64_t>(pStream, "Int64");
        RegisterNumberMembers<uint64_t, uint64_t>(pStream, "UInt64");
        RegisterNumberMembers<float, float>(pStream, "Float");
        RegisterNumberMembers<double, double>(pStream, "Double");

        // The TextReader class is made once per scripting instance and kept in m_pTextReaderClass,
        // where the constructor and GetOpenReader find it.
        ReflectedClass* pReader = pScripting->m_pTextReaderClass;
        if (!pReader)
            pReader = pScripting->m_pTextReaderClass = pGlobal->NewClass("TextReader");
        pReader->RegisterConstructor("tx", TextReaderConstruct);
        pReader->RegisterFunction("loadText", "t", TextReaderLoadText);
        pReader->RegisterFunction("readLine", "t", TextReaderReadLine);
        pReader->RegisterFunction("readCharacter", "t", TextReaderReadCharacter);
        pReader->RegisterFunction("close", "t", TextReaderClose);
    }
}
