// Start-up's resource steps: the configured resources and the command file.
#include "BaseServer.h"
#include "ServerResourceMgr.h"

#include <Engine/Context.h>
#include <Engine/TextReader.h>

using namespace Torvane3D;

int CBaseServer::StartResources()
{
    return m_pResourceMgr->StartConfiguredResources(m_StartResources);
}

bool CBaseServer::RunCommandFile(const char* szPath)
{
    CFileSystem* pFileSystem = m_pResourceMgr->GetFileSystem();
    Strong<Stream> pStream = pFileSystem ? pFileSystem->Open(szPath, false) : nullptr;
    if (!pStream)
        return false;
    auto pReader = MakeStrong<CTextReader>(pStream);
    std::string strLine;
    uint32_t uiCharacter;
    while (pReader->ReadCharacter(uiCharacter) && uiCharacter != 0) {
        if (uiCharacter == '\r')
            continue;
        if (uiCharacter == '\n') {
            m_pCommandHandlers->ConsoleCommand(strLine.c_str(), nullptr, true);
            strLine.clear();
            continue;
        }
        // A line longer than any command is refused whole; no need to keep all of it.
        if (strLine.size() <= CCommandHandlers::MAX_TEXT_LENGTH)
            strLine.push_back(uiCharacter > 255 ? '?' : static_cast<char>(uiCharacter));
    }
    return true;
}
