// The documentation dump: the script API described from the live registries, as the XML
// files Defines.xml, EventTypes.xml, Commands.xml and Documentation.xml plus a one-page
// index.html for script authors, all in one folder.
#pragma once

#include <Engine/Reflection.h>
#include <Scripting/CommandHandlers.h>

#include <string>

namespace Torvane3D
{
    class CDefineHandlers;
    class CEventHandlers;
}

class CDocumentationWriter
{
public:
    // Any registry may be none; its file is then written empty. The API is the tree below
    // the global namespace.
    CDocumentationWriter(ReflectedNamespace* pGlobal, const Torvane3D::CDefineHandlers* pDefines,
        const Torvane3D::CEventHandlers* pEvents, const Torvane3D::CCommandHandlers* pCommands);

    // Creates the folder (mode 0755) when missing and writes every file into it. Each file
    // that could not be written is logged as an error; true when all were written.
    bool Dump(const std::string& folder) const;

    // The mask legend that heads Documentation.xml.
    static const char* GetMaskLegend();

private:
    bool WriteDefines(const std::string& path) const;
    bool WriteEventTypes(const std::string& path) const;
    bool WriteCommands(const std::string& path) const;
    bool WriteApi(const std::string& path) const;
    bool WriteIndex(const std::string& path) const;

    ReflectedNamespace* m_pGlobal;
    const Torvane3D::CDefineHandlers* m_pDefines;
    const Torvane3D::CEventHandlers* m_pEvents;
    const Torvane3D::CCommandHandlers* m_pCommands;
};

// `dumpdoc`: writes the documentation into "Documentation" beside the executable (the
// folder the virtual root is mounted on); its arguments are ignored.
class CDumpDocumentationCommandHandler : public Torvane3D::CCommandHandler
{
public:
    // The folder is the one the files go to; empty means "Documentation" beside the program.
    CDumpDocumentationCommandHandler(CDocumentationWriter writer, std::string folder = std::string());
    void Execute(const char* szCommand, const char* szArguments, Torvane3D::CBaseObject* pSource) override;

private:
    CDocumentationWriter m_Writer;
    std::string m_strFolder;
};
