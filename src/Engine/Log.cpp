/*
 * Sends each log message to the context's file log, to the console and to registered listeners, or
 * instead to a per-thread redirect. The free functions log through the process-wide context and
 * the Context members through their own; both format into a fixed buffer and then call EmitLine.
 * The recursive mutex from GetLogMutex guards the listener list and the file log, and lets a
 * listener or the file log log again on the same thread. The file also has helpers that find
 * bidirectional control characters in UTF-8 text and escape control and invalid bytes for display.
 */
#include <Engine/Context.h>

#include "LogLock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Torvane3D
{
    static constexpr size_t LOG_BUFFER_SIZE = 4096;

    std::recursive_mutex& GetLogMutex()
    {
        // Built on first use and shared with the file log.
        static std::recursive_mutex s_Mutex;
        return s_Mutex;
    }

    static std::vector<ILogListener*>& Listeners()
    {
        static std::vector<ILogListener*> s_Listeners;
        return s_Listeners;
    }

    // Written without the lock, so it is atomic.
    static std::atomic<bool> s_bConsoleLogging{true};

    void SetConsoleLogging(bool bEnabled)
    {
        s_bConsoleLogging = bEnabled;
    }

    // ANSI colour sequences for the console: bold yellow for warnings, bold red for errors, white
    // on red for critical, bold green otherwise; EmitLine resets the colour after the text.
    const char* GetLogColour(eLogType level)
    {
        switch (level) {
        case LOG_WARN: return "\033[33;1m";
        case LOG_ERROR: return "\033[31;1m";
        case LOG_CRITICAL: return "\033[37;41m";
        default: return "\033[32;1m";
        }
    }

    void AddLogListener(ILogListener* pListener)
    {
        std::lock_guard<std::recursive_mutex> lock(GetLogMutex());
        // Duplicates are kept and each one is called; RemoveLogListener drops every copy.
        Listeners().push_back(pListener);
    }

    void RemoveLogListener(ILogListener* pListener)
    {
        std::lock_guard<std::recursive_mutex> lock(GetLogMutex());
        auto& list = Listeners();
        list.erase(std::remove(list.begin(), list.end(), pListener), list.end());
    }

    // One message: the file line, the console line (flushed, so that a process reading the
    // output sees it at once) and the listeners, all under the log's lock. A null context
    // means the process-wide one, which is read under the lock: the context clears it under
    // the same lock when it goes.
    static thread_local Logger* t_pRedirect = nullptr;

    // Redirects nest: each scope saves the thread's current redirect and restores it on
    // destruction, so scopes must end in reverse order, as block scopes do.
    CScopedLogRedirect::CScopedLogRedirect(Logger* pLogger) : m_pPrevious(t_pRedirect)
    {
        t_pRedirect = pLogger;
    }

    CScopedLogRedirect::~CScopedLogRedirect()
    {
        t_pRedirect = m_pPrevious;
    }

    static void EmitLine(Context* pContext, eLogType level, const char* szText)
    {
        // A redirect replaces every other output for this thread's messages, and the lock is not
        // taken.
        if (Logger* pRedirect = t_pRedirect) {
            // The redirect may log for real: it runs with no redirect of its own.
            CScopedLogRedirect none(nullptr);
            // Logger::Log itself calls LogText, so without the cleared redirect it would come
            // straight back here again and again.
            pRedirect->Log(level, szText ? szText : "");
            return;
        }
        char szLine[LOG_BUFFER_SIZE];
        // Copied so the text can be trimmed; anything past 4095 characters is cut.
        snprintf(szLine, sizeof(szLine), "%s", szText ? szText : "");
        size_t length = strlen(szLine);
        // Only one trailing newline is removed, because the console and the file log each end the
        // line themselves.
        if (length > 0 && szLine[length - 1] == '\n')
            szLine[length - 1] = '\0';

        std::lock_guard<std::recursive_mutex> lock(GetLogMutex());
        if (!pContext)
            pContext = g_pContext;
        // With no context at all the file line is skipped, but the console and listeners still get
        // the message.
        if (pContext)
            pContext->GetFileLog().WriteToLog(level, szLine);
        if (s_bConsoleLogging) {
            fprintf(stdout, "%s%s\033[0;0m\n", GetLogColour(level), szLine);
            fflush(stdout);
        }
        for (ILogListener* pListener : Listeners())
            pListener->OnLogMessage(level, szLine);
    }

    void LogText(eLogType level, const char* szText)
    {
        // A null context selects the process-wide one inside EmitLine.
        EmitLine(nullptr, level, szText);
    }

    void LogMessageV(eLogType level, const char* szFormat, va_list args)
    {
        char szBuffer[LOG_BUFFER_SIZE];
        // Longer output is cut to 4095 characters.
        vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
        EmitLine(nullptr, level, szBuffer);
    }

    void LogMessage(eLogType level, const char* szFormat, ...)
    {
        va_list args;
        va_start(args, szFormat);
        LogMessageV(level, szFormat, args);
        va_end(args);
    }

    void Context::LogMessageV(eLogType level, const char* szFormat, va_list args)
    {
        char szBuffer[LOG_BUFFER_SIZE];
        vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
        // This context's own file log gets the line, even when it is not the process-wide one.
        EmitLine(this, level, szBuffer);
    }

    void Context::LogMessage(eLogType level, const char* szFormat, ...)
    {
        va_list args;
        va_start(args, szFormat);
        LogMessageV(level, szFormat, args);
        va_end(args);
    }

// Defines variadic Context members that forward to LogMessageV with a fixed level.
#define TORVANE_CONTEXT_LOG(name, level)                 \
    void Context::name(const char* szFormat, ...)        \
    {                                                    \
        va_list args;                                    \
        va_start(args, szFormat);                        \
        LogMessageV(level, szFormat, args);              \
        va_end(args);                                    \
    }
    TORVANE_CONTEXT_LOG(Log, LOG_INFO)
    TORVANE_CONTEXT_LOG(LogWarn, LOG_WARN)
    TORVANE_CONTEXT_LOG(LogError, LOG_ERROR)
#undef TORVANE_CONTEXT_LOG

    void Logger::Log(eLogType level, const char* szText)
    {
        // The default sends the text down the normal path; an override replaces it, and
        // LogFormatted then follows that override.
        LogText(level, szText);
    }

    void Logger::LogFormatted(eLogType level, const char* szFormat, ...)
    {
        char szBuffer[LOG_BUFFER_SIZE];
        va_list args;
        va_start(args, szFormat);
        vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
        va_end(args);
        // A virtual call, so a derived logger receives the formatted text.
        Log(level, szBuffer);
    }

    bool IsBidiControl(uint32_t uiCodePoint)
    {
        // The marks U+200E and U+200F, the embeddings and overrides U+202A to U+202E, and the
        // isolates U+2066 to U+2069.
        return uiCodePoint == 0x200E || uiCodePoint == 0x200F || (uiCodePoint >= 0x202A && uiCodePoint <= 0x202E) ||
            (uiCodePoint >= 0x2066 && uiCodePoint <= 0x2069);
    }

    bool ContainsBidiControl(std::string_view text)
    {
        // Each of them is three bytes in UTF-8: E2 80 8E/8F/AA-AE or E2 81 A6-A9.
        for (size_t i = 0; i + 2 < text.size(); ++i) {
            if (static_cast<unsigned char>(text[i]) != 0xE2)
                continue;
            // With lead byte E2 the top bits are 0x2000, so E2 80 8F gives 0x200F; the value
            // counts only if both following bytes are continuation bytes.
            uint32_t cp = 0x2000 | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                (static_cast<unsigned char>(text[i + 2]) & 0x3F);
            if ((static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80 && IsBidiControl(cp))
                return true;
        }
        return false;
    }

    std::string EscapeControlCharacters(std::string_view text)
    {
        std::string strResult;
        strResult.reserve(text.size());
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
        size_t n = text.size();
        char szEscape[8];
        for (size_t i = 0; i < n;) {
            unsigned char c = p[i];
            // Printable ASCII passes through unchanged.
            if (c >= 0x20 && c < 0x7F) {
                strResult += static_cast<char>(c);
                i++;
                continue;
            }
            switch (c) {
            case '\n': strResult += "\\n"; i++; continue;
            case '\r': strResult += "\\r"; i++; continue;
            case '\t': strResult += "\\t"; i++; continue;
            default: break;
            }
            size_t length = 0;
            // Leads C0, C1, and F5 and above start no valid sequence and stay at length zero, so
            // they are escaped as single bytes.
            if (c >= 0xC2 && c <= 0xDF)
                length = 2;
            else if (c >= 0xE0 && c <= 0xEF)
                length = 3;
            else if (c >= 0xF0 && c <= 0xF4)
                length = 4;
            // The whole sequence must fit in what is left of the text.
            bool bValid = length > 0 && length <= n - i;
            uint32_t cp = 0;
            for (size_t k = 1; bValid && k < length; k++)
                bValid = (p[i + k] & 0xC0) == 0x80;
            if (bValid && length == 3) {
                cp = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
                // Rejects overlong forms below U+0800 and the surrogates U+D800 to U+DFFF.
                bValid = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
            } else if (bValid && length == 4) {
                uint32_t cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12);
                // The lead and second byte alone settle this range: F0 80 to F0 8F is overlong,
                // and F4 90 or higher is past U+10FFFF.
                bValid = cp >= 0x10000 && cp <= 0x10FFFF;
            }
            if (!bValid) { // a control byte, DEL, or a byte that is not UTF-8
                // Escaping one byte at a time lets the scan pick up again at the next byte; a lone
                // 0x80 becomes \x80.
                snprintf(szEscape, sizeof(szEscape), "\\x%02x", c);
                strResult += szEscape;
                i++;
            } else if (length == 2 && c == 0xC2 && p[i + 1] < 0xA0) { // U+0080 to U+009F
                snprintf(szEscape, sizeof(szEscape), "\\u%04x", p[i + 1]);
                strResult += szEscape;
                i += 2;
            } else if (length == 3 && IsBidiControl(cp)) {
                snprintf(szEscape, sizeof(szEscape), "\\u%04x", static_cast<unsigned>(cp));
                strResult += szEscape;
                i += 3;
            } else {
                // Any other valid sequence is copied whole.
                strResult.append(reinterpret_cast<const char*>(p + i), length);
                i += length;
            }
        }
        return strResult;
    }
}
