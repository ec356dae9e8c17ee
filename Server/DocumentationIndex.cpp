// index.html: one page for script authors, built from the same registries as the XML files.
#include "Documentation.h"

#include <Engine/Context.h>
#include <Engine/Scripting.h>
#include <Scripting/EventHandlers.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace Torvane3D;

namespace
{
    // Replaces the four HTML-special characters with entities and passes every other byte through
    // unchanged, so "a<b" becomes "a&lt;b". Names and descriptions land in element text, where a
    // raw '<' would open a tag.
    std::string Escape(const std::string& text)
    {
        std::string out;
        for (char c : text) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
            }
        }
        return out;
    }

    // "(string, int [, bool])" from a mask; the object of a method ('t') is not an argument.
    std::string ArgumentList(const char* szMask)
    {
        // For example, mask "si|b" gives "(string, int [, bool])". 's' writes "string", 'i' writes
        // ", int", '|' sets iOptional to 1, and 'b' writes " [" and then ", bool". The closing "]"
        // goes on at the end.
        std::string out = "(";
        bool bFirst = true;
        // 0 means no '|' seen yet, 1 means '|' seen but no bracket written yet, and 2 means "["
        // has been written and needs closing.
        int iOptional = 0;
        for (const char* p = szMask; *p; ++p) {
            const char* szKind = nullptr;
            switch (*p) {
            case 'b': szKind = "bool"; break;
            case 'i': szKind = "int"; break;
            case 'f': szKind = "float"; break;
            case 's': szKind = "string"; break;
            case 'c': szKind = "function"; break;
            case 'x': szKind = "object"; break;
            case 'z': szKind = "Vec2"; break;
            case 'v': szKind = "Vec3"; break;
            case '.': szKind = "any"; break;
            case '*': szKind = "..."; break;
            case '|': ++iOptional; continue;
            // Any other character, including the method object 't', adds nothing.
            default: continue;
            }
            if (iOptional == 1) {
                out += bFirst ? "[" : " [";
                iOptional = 2;
            }
            out += bFirst ? "" : ", ";
            out += szKind;
            bFirst = false;
        }
        if (iOptional == 2)
            out += "]";
        return out + ")";
    }

    // Accumulates the page in m_strHtml; Namespace walks the tree depth first and hands classes to
    // Class.
    class CIndexBuilder
    {
    public:
        std::string m_strHtml;

        // Members are listed with a dotted prefix: a child "Math" of the global namespace is
        // "Math", and its child "Vec" becomes "Math.Vec".
        void Namespace(const ReflectedNamespace* pNamespace, const std::string& path)
        {
            m_strHtml += "<h2>" + Escape(path.empty() ? "Global namespace" : "Namespace " + path) + "</h2>\n";
            std::string prefix = path.empty() ? "" : path + ".";
            // An empty list is skipped rather than written as an empty <ul>.
            if (!pNamespace->m_Properties.empty() || !pNamespace->m_Functions.empty()) {
                m_strHtml += "<ul>\n";
                for (const auto& pProperty : pNamespace->m_Properties)
                    Property(prefix, *pProperty);
                for (const auto& pFunction : pNamespace->m_Functions)
                    Function(prefix, *pFunction);
                m_strHtml += "</ul>\n";
            }
            for (const auto& pClass : pNamespace->m_Classes)
                Class(prefix, *pClass);
            for (const auto& pChild : pNamespace->m_Namespaces)
                Namespace(pChild.get(), prefix + pChild->GetName());
        }

        void Events(const CEventHandlers& events)
        {
            std::vector<const CEventType*> types;
            for (const auto& entry : events.GetEventTypes())
                types.push_back(entry.second.Get());
            // Sorting by name makes the list alphabetical whatever order the registry yields.
            std::sort(types.begin(), types.end(), [](auto a, auto b) { return a->GetName() < b->GetName(); });
            m_strHtml += "<h2>Events</h2>\n<ul>\n";
            for (const CEventType* pType : types) {
                m_strHtml += "<li><code>" + Escape(pType->GetName()) + "</code> (";
                int32_t iArguments = pType->GetRequiredArgumentCount();
                // A negative count means any number of arguments; 1 gives "1 argument" and 2 gives
                // "2 arguments".
                m_strHtml += iArguments < 0 ? std::string("any number of arguments")
                                            : std::to_string(iArguments) + (iArguments == 1 ? " argument" : " arguments");
                m_strHtml += pType->IsCancellable() ? ", cancellable" : "";
                m_strHtml += "): " + Escape(pType->GetDescription()) + "</li>\n";
            }
            m_strHtml += "</ul>\n";
        }

    private:
        void Property(const std::string& prefix, const ReflectedProperty& property)
        {
            // GetTypeName can return null, in which case the type text is left empty.
            const char* szType = ReflectedProperty::GetTypeName(property.m_ucType);
            m_strHtml += "<li><code>" + Escape(prefix + property.GetName()) + "</code>: " + Escape(szType ? szType : "") +
                (property.IsReadOnly() ? ", read-only" : "") + (property.m_bObsolete ? ", obsolete" : "") + "</li>\n";
        }

        void Function(const std::string& prefix, const ReflectedFunction& function)
        {
            m_strHtml += "<li><code>" + Escape(prefix + function.GetName() + ArgumentList(function.m_Function.GetMask())) +
                "</code>" + (function.m_bObsolete ? " (obsolete)" : "") + "</li>\n";
        }

        void Class(const std::string& prefix, const ReflectedClass& reflected)
        {
            m_strHtml += "<h3>Class " + Escape(prefix + reflected.GetName()) + "</h3>\n";
            if (const ReflectedClass* pParent = reflected.GetParent())
                m_strHtml += "<p>Derived from <code>" + Escape(pParent->GetName()) + "</code>.</p>\n";
            if (reflected.m_Properties.empty() && reflected.m_Functions.empty())
                return;
            m_strHtml += "<ul>\n";
            for (const auto& pProperty : reflected.m_Properties)
                Property("", *pProperty);
            for (const auto& pFunction : reflected.m_Functions)
                Function("", *pFunction);
            m_strHtml += "</ul>\n";
        }
    };
}

// The whole page is built in memory and written with a single fwrite. A missing namespace or event
// registry leaves out its section.
bool CDocumentationWriter::WriteIndex(const std::string& path) const
{
    CIndexBuilder builder;
    builder.m_strHtml = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                        "<title>Server script API</title>\n</head>\n<body>\n<h1>Server script API</h1>\n";
    if (m_pGlobal)
        builder.Namespace(m_pGlobal, "");
    if (m_pEvents)
        builder.Events(*m_pEvents);
    builder.m_strHtml += "</body>\n</html>\n";

    FILE* pFile = fopen(path.c_str(), "wb");
    // Success needs an open file, a complete write and a successful fclose, since a failed close
    // can mean buffered data was lost.
    bool bWritten = pFile && fwrite(builder.m_strHtml.data(), 1, builder.m_strHtml.size(), pFile) == builder.m_strHtml.size();
    if (pFile && fclose(pFile) != 0)
        bWritten = false;
    if (!bWritten)
        LogMessage(LOG_ERROR, "Unable to write %s", path.c_str());
    return bWritten;
}
