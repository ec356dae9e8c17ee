/*
 * Writes log lines to one file opened for appending; each line carries an optional strftime
 * timestamp and a fixed-width level tag and ends with CRLF. Open and Close frame a session with
 * banner lines that go through Print and WriteToLog like any message, so a banner only reaches the
 * file while m_pFile is set. Every entry point takes the shared recursive log mutex, which lets
 * Open and Close call Print, and Print call WriteToLog, while already holding it.
 */
#include <Engine/Context.h>
#include <Engine/FileLog.h>
#include <Engine/TextWriter.h>

#include "LogLock.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/utsname.h>

namespace Torvane3D
{
    static constexpr size_t LOG_BUFFER_SIZE = 4096;
    static constexpr size_t TIMESTAMP_SIZE = 512;
    static const char* const RULE = "------------------------------------------------------------";

    const char* GetLogTag(eLogType level)
    {
        // Each tag is ten characters wide so messages line up; LOG_NONE and unknown levels get no
        // tag.
        switch (level) {
        case LOG_VERBOSE: return "[VERBOSE] ";
        case LOG_DEBUG: return "[DEBUG]   ";
        case LOG_INFO: return "[INFO]    ";
        case LOG_WARN: return "[WARN]    ";
        case LOG_ERROR: return "[ERROR]   ";
        case LOG_CRITICAL: return "[CRITICAL]";
        default: return "";
        }
    }

    CFileLog::CFileLog(Context* pContext) : m_pContext(pContext)
    {
        // Timestamps are on from the start.
        SetTimestampFormat(DEFAULT_TIMESTAMP_FORMAT);
    }

    CFileLog::~CFileLog()
    {
        Close();
    }

    void CFileLog::SetTimestampFormat(const char* szFormat)
    {
        std::lock_guard<std::recursive_mutex> lock(GetLogMutex());
        // Copied with truncation to the buffer; null becomes empty, which turns timestamps off in
        // WriteToLog.
        snprintf(m_szTimestampFormat, sizeof(m_szTimestampFormat), "%s", szFormat ? szFormat : "");
    }

    Strong<Stream> CFileLog::OpenForAppending(const char* szPath)
    {
        Strong<Stream> pFile;
        CFileSystem* pFileSystem = m_pContext ? m_pContext->GetFileSystem() : nullptr;
        // An absolute path names a place on disk, as the owner wrote it.
        if (pFileSystem && szPath[0] != '/') {
            // The existing file is opened first; it is created only when that fails.
            pFile = pFileSystem->Open(szPath, true, PATH_OWNER);
            if (!pFile)
                pFile = pFileSystem->Create(szPath, PATH_OWNER);
        } else {
            // An absolute path, or no file system (tools, tests): the path as the operating
            // system sees it.
            FILE* pHandle = fopen(szPath, "r+b");
            if (!pHandle)
                pHandle = fopen(szPath, "w+b");
            if (pHandle)
                pFile = Strong<Stream>::Adopt(new CStandardStream(pHandle));
        }
        // Writes then append at the end; a stream that cannot seek there is dropped.
        if (pFile && !pFile->Seek(0, SEEK_ORIGIN_END))
            pFile = nullptr;
        return pFile;
    }

    bool CFileLog::Open(const char* szPath)
    {
        std::lock_guard<std::recursive_mutex> lock(GetLogMutex());
        // Closing first writes the end banner to any previous file, even when the new path turns
        // out empty.
        Close();
        if (!szPath || !*szPath)
            return false;
        m_pFile = OpenForAppending(szPath);
        if (!m_pFile)
            return false;
        utsname name = {};
        uname(&name);
        Print("%s", RULE);
        Print("--------------------- Logging Started ----------------------");
        Print("%s", RULE);
        Print("Torvane %d.%d.%d", ENGINE_VERSION_MAJOR, ENGINE_VERSION_MINOR, ENGINE_VERSION_PATCH);
        // System name and machine come from uname; if it fails, the zeroed struct prints empty
        // fields.
        Print("Platform: %s", "Linux");
        Print("%s %s", name.sysname, name.machine);
        Print("%s", RULE);
        return true;
    }

    void CFileLog::Close()
    {
        std::lock_guard<std::recursive_mutex> lock(GetLogMutex());
        if (!m_pFile)
            return;
        Print("%s", RULE);
        Print("---------------------- Logging Ended -----------------------");
        Print("%s", RULE);
        // Dropped only after the banner, because WriteToLog writes nothing once m_pFile is null.
        m_pFile = nullptr;
    }

    void CFileLog::WriteToLog(eLogType level, const char* szText)
    {
        std::lock_guard<std::recursive_mutex> lock(GetLogMutex());
        if (!m_pFile)
            return;
        // A local reference keeps the stream alive through this write.
        Strong<Stream> pFile = m_pFile;
        std::string strLine;
        if (m_szTimestampFormat[0]) {
            char szTimestamp[TIMESTAMP_SIZE];
            time_t now = time(nullptr);
            tm local = {};
            localtime_r(&now, &local);
            // strftime returns zero when the result does not fit or is empty, leaving the buffer's
            // contents undefined, so it is emptied and the line starts with "<> ".
            if (strftime(szTimestamp, sizeof(szTimestamp), m_szTimestampFormat, &local) == 0)
                szTimestamp[0] = '\0';
            strLine += '<';
            strLine += szTimestamp;
            strLine += "> ";
        }
        strLine += GetLogTag(level);
        strLine += szText ? szText : "";
        strLine += "\r\n"; // always: a message cut to the buffer size still ends its line
        CTextWriter writer(pFile);
        writer.Write(strLine);
        // Standard streams are flushed after each line so the file stays current.
        if (CStandardStream* pStandard = dynamic_cast<CStandardStream*>(pFile.Get()))
            fflush(pStandard->GetFile());
    }

    void CFileLog::Print(const char* szFormat, ...)
    {
        char szBuffer[LOG_BUFFER_SIZE];
        va_list args;
        va_start(args, szFormat);
        // Text past 4095 characters is cut.
        vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
        va_end(args);
        // LOG_NONE gives the line no tag.
        WriteToLog(LOG_NONE, szBuffer);
    }
}
