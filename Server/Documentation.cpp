/*
 * Writes the server's scripting reference as XML files in one folder: the defines, the event
 * types, the console commands and the reflected API tree. CDocumentationWriter holds pointers to
 * those registries. Each Write method builds a TinyXML document from one registry and saves it,
 * and a null pointer yields a file with only its empty root. Dump creates the folder and tries
 * every file, including index.html through WriteIndex. CDumpDocumentationCommandHandler runs Dump
 * as a console command, by default into a Documentation folder beside the executable.
 */
#include "Documentation.h"

#include "Startup.h"

#include <Engine/Context.h>
#include <Engine/DefineHandlers.h>
#include <Engine/Scripting.h>
#include <Scripting/EventHandlers.h>

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_map>
#include <sys/stat.h>
#include <vector>

using namespace Torvane3D;

namespace
{
    // The same legend text is returned by GetMaskLegend and written as the opening comment of
    // Documentation.xml.
    const char s_szMaskLegend[] = "\n"
                                  "        Mask Values\n"
                                  "\n"
                                  "        b - bool\n"
                                  "        i - int32\n"
                                  "        f - float\n"
                                  "        s - string\n"
                                  "        c - function/callback\n"
                                  "        x - class/instance\n"
                                  "        z - vector2D\n"
                                  "        v - vector3D\n"
                                  "        t - thiscall\n"
                                  "        | - optional arguments\n"
                                  "        * - infinite arguments\n"
                                  "        . - any type\n"
                                  "    ";

    // The type names the documentation knows; other codes write no Type.
    const char* DocumentedTypeName(unsigned uiType)
    {
        // Float and double share the type name "number". Any code not listed returns null, so
        // AddProperty leaves out the Type attribute.
        switch (uiType) {
        case ARGUMENT_NIL: return "void";
        case ARGUMENT_BOOLEAN: return "bool";
        case ARGUMENT_STRING: return "string";
        case ARGUMENT_INTEGER: return "int";
        case ARGUMENT_FLOAT:
        case ARGUMENT_DOUBLE: return "number";
        case ARGUMENT_NETOBJECT: return "NetObject";
        case ARGUMENT_OBJECT: return "Object";
        case ARGUMENT_VECTOR2D: return "Vector2D";
        case ARGUMENT_VECTOR3D: return "Vector3D";
        case ARGUMENT_VECTOR4D: return "Vector4D";
        case ARGUMENT_MATRIX4X4: return "Matrix4x4";
        case ARGUMENT_LONGINTEGER: return "int64";
        default: return nullptr;
        }
    }

    const char* BoolText(bool bValue)
    {
        return bValue ? "true" : "false";
    }

    // LinkEndChild gives each new node to the document, which frees them when it is destroyed; the
    // same holds for every node linked in this file.
    TiXmlElement* NewRoot(TiXmlDocument& document, const char* szName)
    {
        document.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
        auto* pRoot = new TiXmlElement(szName);
        document.LinkEndChild(pRoot);
        return pRoot;
    }

    bool Save(TiXmlDocument& document, const std::string& path)
    {
        // A failed save is logged with its path and reported as false to Dump.
        if (document.SaveFile(path.c_str()))
            return true;
        LogMessage(LOG_ERROR, "Unable to write %s", path.c_str());
        return false;
    }

    // The registries' hash tables have no useful order: the files list by name.
    template <class T>
    std::vector<T*> SortedByName(const std::unordered_map<uint32_t, Strong<T>>& table)
    {
        std::vector<T*> items;
        for (const auto& entry : table)
            items.push_back(entry.second.Get());
        // Items are sorted by ascending GetName. The vector holds raw pointers, which stay valid
        // only while the table keeps its Strong references.
        std::sort(items.begin(), items.end(), [](T* a, T* b) { return a->GetName() < b->GetName(); });
        return items;
    }

    void AddProperty(TiXmlElement* pParent, const ReflectedProperty& property)
    {
        auto* pElement = new TiXmlElement("Property");
        pElement->SetAttribute("Name", property.GetName());
        // ReadOnly and Obsolete are written as the text "true" or "false", never omitted.
        pElement->SetAttribute("ReadOnly", BoolText(property.IsReadOnly()));
        pElement->SetAttribute("Obsolete", BoolText(property.m_bObsolete));
        if (const char* szType = DocumentedTypeName(property.m_ucType))
            pElement->SetAttribute("Type", szType);
        pParent->LinkEndChild(pElement);
    }

    void AddFunction(TiXmlElement* pParent, const ReflectedFunction& function)
    {
        auto* pElement = new TiXmlElement("Function");
        pElement->SetAttribute("Name", function.GetName());
        pElement->SetAttribute("Mask", function.m_Function.GetMask());
        // RequiredArguments is written as an integer attribute next to the raw argument mask.
        pElement->SetAttribute("RequiredArguments", function.m_Function.GetRequiredArgumentCount());
        pElement->SetAttribute("Obsolete", BoolText(function.m_bObsolete));
        pParent->LinkEndChild(pElement);
    }

    // Builds the Namespace tree; classes go inside the Class element of their base.
    class CApiBuilder
    {
    public:
        // Within each Namespace element the order is properties, functions, classes, then child
        // namespaces, added recursively. The global namespace is written with an empty Name.
        void AddNamespace(TiXmlElement* pParent, ReflectedNamespace* pNamespace, bool bGlobal)
        {
            auto* pElement = new TiXmlElement("Namespace");
            pElement->SetAttribute("Name", bGlobal ? "" : pNamespace->GetName());
            pParent->LinkEndChild(pElement);
            for (const auto& pProperty : pNamespace->m_Properties)
                AddProperty(pElement, *pProperty);
            for (const auto& pFunction : pNamespace->m_Functions)
                AddFunction(pElement, *pFunction);
            for (const auto& pClass : pNamespace->m_Classes)
                AddClass(pElement, pClass.get());
            for (const auto& pChild : pNamespace->m_Namespaces)
                AddNamespace(pElement, pChild.get(), false);
        }

    private:
        // A class nests inside its base's Class element when that base was written earlier.
        // Otherwise it goes in pNamespace. For example, a class whose base was added first ends up
        // as a child of the base's element, even across namespaces.
        void AddClass(TiXmlElement* pNamespace, ReflectedClass* pClass)
        {
            auto* pElement = new TiXmlElement("Class");
            pElement->SetAttribute("Name", pClass->GetName());
            for (const auto& pProperty : pClass->m_Properties)
                AddProperty(pElement, *pProperty);
            for (const auto& pFunction : pClass->m_Functions)
                AddFunction(pElement, *pFunction);
            // A base registered later than its class is not written yet: the class then
            // stays in its own namespace.
            auto it = pClass->GetParent() ? m_Classes.find(pClass->GetParent()) : m_Classes.end();
            (it != m_Classes.end() ? it->second : pNamespace)->LinkEndChild(pElement);
            // Each class is recorded after it is linked, so classes added later can nest inside
            // it.
            m_Classes[pClass] = pElement;
        }

        // Maps each class written so far to its element. WriteApi uses a fresh builder on every
        // call, so this map never outlives one document.
        std::unordered_map<const ReflectedClass*, TiXmlElement*> m_Classes;
    };
}

// Any of the four pointers may be null. The matching Write method then saves only its empty root.
CDocumentationWriter::CDocumentationWriter(ReflectedNamespace* pGlobal, const CDefineHandlers* pDefines,
    const CEventHandlers* pEvents, const CCommandHandlers* pCommands)
    : m_pGlobal(pGlobal), m_pDefines(pDefines), m_pEvents(pEvents), m_pCommands(pCommands)
{
}

const char* CDocumentationWriter::GetMaskLegend()
{
    return s_szMaskLegend;
}

bool CDocumentationWriter::WriteDefines(const std::string& path) const
{
    TiXmlDocument document;
    TiXmlElement* pRoot = NewRoot(document, "Defines");
    if (m_pDefines) {
        for (const IntDefine& define : *m_pDefines) {
            auto* pElement = new TiXmlElement("Define");
            pElement->SetAttribute("Name", define.m_strName);
            // Values are written as decimal text, so a negative colour appears with its minus
            // sign.
            pElement->SetAttribute("Value", std::to_string(define.GetValue()));
            pRoot->LinkEndChild(pElement);
        }
    }
    return Save(document, path);
}

bool CDocumentationWriter::WriteEventTypes(const std::string& path) const
{
    TiXmlDocument document;
    TiXmlElement* pRoot = NewRoot(document, "EventTypes");
    if (m_pEvents) {
        for (CEventType* pType : SortedByName(m_pEvents->GetEventTypes())) {
            auto* pComment = new TiXmlComment();
            // Each event type's description goes into an XML comment placed just before its
            // element.
            pComment->SetValue(pType->GetDescription());
            pRoot->LinkEndChild(pComment);
            auto* pElement = new TiXmlElement("EventType");
            pElement->SetAttribute("Name", pType->GetName());
            pElement->SetAttribute("Hash", std::to_string(pType->GetKey()));
            // A required count of -1 leaves out the Arguments attribute altogether.
            if (pType->GetRequiredArgumentCount() != -1)
                pElement->SetAttribute("Arguments", pType->GetRequiredArgumentCount());
            pElement->SetAttribute("CanPreventDefault", BoolText(pType->IsCancellable()));
            pRoot->LinkEndChild(pElement);
        }
    }
    return Save(document, path);
}

bool CDocumentationWriter::WriteCommands(const std::string& path) const
{
    TiXmlDocument document;
    TiXmlElement* pRoot = NewRoot(document, "Commands");
    if (m_pCommands) {
        for (CCommandHandler* pCommand : SortedByName(m_pCommands->GetHandlers())) {
            auto* pElement = new TiXmlElement("Command");
            pElement->SetAttribute("Name", pCommand->GetName());
            pElement->SetAttribute("Hash", std::to_string(pCommand->GetKey()));
            pRoot->LinkEndChild(pElement);
        }
    }
    return Save(document, path);
}

bool CDocumentationWriter::WriteApi(const std::string& path) const
{
    TiXmlDocument document;
    TiXmlElement* pRoot = NewRoot(document, "Documentation");
    auto* pLegend = new TiXmlComment();
    pLegend->SetValue(s_szMaskLegend);
    pRoot->LinkEndChild(pLegend);
    if (m_pGlobal)
        CApiBuilder().AddNamespace(pRoot, m_pGlobal, true);
    return Save(document, path);
}

bool CDocumentationWriter::Dump(const std::string& folder) const
{
    // mkdir creates only the last path component, so a missing parent folder fails here. An
    // existing folder (EEXIST) is accepted. An empty folder name also fails here, before any file
    // is written.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        LogMessage(LOG_ERROR, "Unable to create the documentation folder %s", folder.c_str());
        return false;
    }
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    // Every file is tried, whatever happened to the one before.
    bool bWritten = WriteDefines(base + "Defines.xml");
    // Each Write call comes before the && so that an earlier failure cannot skip it by
    // short-circuit. Dump returns true only when all five files were saved.
    bWritten = WriteEventTypes(base + "EventTypes.xml") && bWritten;
    bWritten = WriteCommands(base + "Commands.xml") && bWritten;
    bWritten = WriteApi(base + "Documentation.xml") && bWritten;
    bWritten = WriteIndex(base + "index.html") && bWritten;
    return bWritten;
}

// The writer is copied into the handler, so the handler keeps its own copy of the registry
// pointers.
CDumpDocumentationCommandHandler::CDumpDocumentationCommandHandler(CDocumentationWriter writer, std::string folder)
    : m_Writer(writer), m_strFolder(std::move(folder))
{
}

// The command's arguments are ignored. With no folder configured, "/srv/game" as the executable
// folder gives "/srv/game/Documentation".
void CDumpDocumentationCommandHandler::Execute(const char*, const char*, CBaseObject*)
{
    std::string folder = m_strFolder;
    if (folder.empty()) {
        folder = GetExecutableFolder();
        if (folder.empty()) {
            LogMessage(LOG_ERROR, "Unable to find the server folder: no documentation was written");
            return;
        }
        if (folder.back() != '/')
            folder += '/';
        folder += "Documentation";
    }
    // A false result may still leave some files written, which is why the message calls the dump
    // incomplete.
    if (m_Writer.Dump(folder))
        LogMessage(LOG_INFO, "Documentation dumped");
    else
        LogMessage(LOG_ERROR, "The documentation dump is incomplete");
}
