/*
 * Keeps named command handlers in a map keyed by a CRC32 of the name, each handler optionally
 * owned by a resource, and turns console text into calls on them. ConsoleCommand routes plain text
 * to "say" and splits slash text into a command name and arguments. Trigger then runs the matching
 * handler; when nothing runs, Unhandled passes the command to the single fallback handler.
 * Handlers are reference counted. Whenever one leaves the map, its owner pointer is cleared, so a
 * copy still held during a call no longer points at the registry.
 */
#include <Engine/Hash.h>
#include <Scripting/CommandHandlers.h>

#include <cstdio>
#include <cstring>

namespace Torvane3D
{
    CCommandHandlers::CCommandHandlers() = default;

    CCommandHandlers::~CCommandHandlers()
    {
        // Handlers may still be held elsewhere after the map goes, so each one's back pointer is
        // cleared first.
        for (auto& entry : m_Handlers)
            entry.second->m_pOwner = nullptr;
    }

    // Names that hash to the same key share one slot, so a second handler for it is refused rather
    // than stored next to the first.
    uint32_t CCommandHandlers::GetCommandKey(const char* szName)
    {
        CRC32Hash hash;
        hash.AddString(szName, true);
        return hash.GetHash();
    }

    bool CCommandHandlers::AddCommandHandler(CCommandHandler* pHandler, const char* szName)
    {
        return AddResourceCommandHandler(pHandler, szName, nullptr, false);
    }

    bool CCommandHandlers::AddResourceCommandHandler(CCommandHandler* pHandler, const char* szName,
        CResource* pResource, bool bReplace)
    {
        // The handler is adopted before any check, so a refused handler is released along with
        // pNew when this returns false.
        Strong<CCommandHandler> pNew = Strong<CCommandHandler>::Adopt(pHandler);
        if (!pNew)
            return false;
        uint32_t uiKey = GetCommandKey(szName);
        auto it = m_Handlers.find(uiKey);
        if (it != m_Handlers.end()) {
            CCommandHandler* pOld = it->second;
            // Replacing needs three things: bReplace set, a resource given, and the existing
            // handler belonging to that same resource. So AddCommandHandler never replaces, and
            // one resource cannot take another's command.
            if (!bReplace || !pResource || pOld->m_pResource != pResource)
                return false;
            pOld->m_pOwner = nullptr;
            m_Handlers.erase(it);
        }
        pNew->m_pOwner = this;
        pNew->m_pResource = pResource;
        pNew->m_uiKey = uiKey;
        pNew->m_strName = szName ? szName : "";
        m_Handlers.emplace(uiKey, std::move(pNew));
        return true;
    }

    bool CCommandHandlers::RemoveCommandHandler(const char* szName, CResource* pCaller)
    {
        auto it = m_Handlers.find(GetCommandKey(szName));
        if (it == m_Handlers.end())
            return false;
        // A null caller may remove any handler; a resource may remove only its own.
        if (pCaller && it->second->m_pResource != pCaller)
            return false;
        // A handler running right now keeps its own count (Trigger) and finishes safely.
        it->second->m_pOwner = nullptr;
        m_Handlers.erase(it);
        return true;
    }

    bool CCommandHandlers::HasCommandHandler(const char* szName) const
    {
        return m_Handlers.count(GetCommandKey(szName)) != 0;
    }

    CCommandHandler* CCommandHandlers::GetCommandHandler(const char* szName) const
    {
        auto it = m_Handlers.find(GetCommandKey(szName));
        return it == m_Handlers.end() ? nullptr : it->second.Get();
    }

    void CCommandHandlers::RemoveHandlers(CResource* pResource)
    {
        if (!pResource)
            return;
        for (auto it = m_Handlers.begin(); it != m_Handlers.end();) {
            if (it->second->m_pResource == pResource) {
                it->second->m_pOwner = nullptr;
                // erase returns the next element, so the iterator only advances by hand when
                // nothing was erased.
                it = m_Handlers.erase(it);
            } else {
                ++it;
            }
        }
    }

    void CCommandHandlers::SetUnhandledCommandHandler(CUnhandledCommandHandler* pHandler)
    {
        // Replaces any earlier fallback; passing null clears it.
        m_pUnhandled = Strong<CUnhandledCommandHandler>::Adopt(pHandler);
        if (m_pUnhandled)
            m_pUnhandled->m_pOwner = this;
    }

    CCommandReplyLogger* CCommandHandlers::SetReplyLogger(CCommandReplyLogger* pLogger)
    {
        // Unlike handlers, the logger is not adopted. The old pointer is handed back so the caller
        // can restore it.
        CCommandReplyLogger* pPrevious = m_pReplyLogger;
        m_pReplyLogger = pLogger;
        return pPrevious;
    }

    bool CCommandHandlers::Trigger(const char* szCommand, const char* szArguments, CBaseObject* pSource,
        bool bAdministrator)
    {
        auto it = m_Handlers.find(GetCommandKey(szCommand));
        if (it == m_Handlers.end())
            return false;
        // Held for the call: the handler may remove itself, or stop its resource, as it runs.
        Strong<CCommandHandler> pHandler = it->second;
        // A non-administrator gets false here, the same as an unknown command, so
        // ConsoleCommandOnly passes it on to the fallback.
        if (pHandler->m_bAdministratorOnly && !bAdministrator)
            return false;
        char szBuffer[MAX_ARGUMENTS_LENGTH + 1];
        // Arguments longer than MAX_ARGUMENTS_LENGTH are cut, and snprintf always terminates.
        // Trailing CR and LF are then stripped, so "hi\r\n" becomes "hi".
        snprintf(szBuffer, sizeof(szBuffer), "%s", szArguments ? szArguments : "");
        size_t length = strlen(szBuffer);
        while (length > 0 && (szBuffer[length - 1] == '\r' || szBuffer[length - 1] == '\n'))
            szBuffer[--length] = '\0';
        pHandler->Execute(szCommand ? szCommand : "", szBuffer, pSource);
        return true;
    }

    void CCommandHandlers::Unhandled(const char* szCommand, const char* szArguments, CBaseObject* pSource,
        bool bAdministrator)
    {
        // Held for the call so that replacing the fallback from inside Execute cannot free it
        // mid-run.
        Strong<CUnhandledCommandHandler> pFallback = m_pUnhandled;
        if (pFallback && (!pFallback->m_bAdministratorOnly || bAdministrator))
            pFallback->Execute(szCommand, szArguments, pSource);
    }

    bool CCommandHandlers::ConsoleCommandOnly(const char* szLine, CBaseObject* pSource, bool bAdministrator)
    {
        char szBuffer[MAX_LINE_LENGTH + 1];
        snprintf(szBuffer, sizeof(szBuffer), "%s", szLine ? szLine : "");
        const char* szArguments = "";
        // Splits at the first space, CR or LF: "kick bob now" gives command "kick" and arguments
        // "bob now". Only one separator is consumed, so "kick  bob" passes " bob". With no
        // separator, the arguments stay empty.
        size_t separator = strcspn(szBuffer, " \r\n");
        if (szBuffer[separator] != '\0') {
            szBuffer[separator] = '\0';
            szArguments = szBuffer + separator + 1;
        }
        if (Trigger(szBuffer, szArguments, pSource, bAdministrator))
            return true;
        Unhandled(szBuffer, szArguments, pSource, bAdministrator);
        return false;
    }

    bool CCommandHandlers::ConsoleCommand(const char* szText, CBaseObject* pSource, bool bAdministrator)
    {
        if (!szText)
            return false;
        size_t length = strlen(szText);
        // Empty text and text over MAX_TEXT_LENGTH are refused before any handler sees them.
        if (length == 0 || length > MAX_TEXT_LENGTH)
            return false;
        // Text without a leading slash counts as chat: "hi there" runs "say" with "hi there" as
        // its arguments.
        if (szText[0] != '/') {
            bool bResult = Trigger("say", szText, pSource, bAdministrator);
            if (!bResult)
                Unhandled("say", szText, pSource, bAdministrator);
            return bResult;
        }
        // A lone "/" names no command.
        if (length == 1)
            return false;
        return ConsoleCommandOnly(szText + 1, pSource, bAdministrator);
    }
}
