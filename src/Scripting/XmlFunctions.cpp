#include <Scripting/XmlFunctions.h>

#include <Engine/ElementChunk.h>
#include <Engine/Scripting.h>
#include <Scripting/ScriptStream.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Torvane3D
{
    // ---- Elements ----

    CXmlElement::CXmlElement(const CXmlInterface* pInterface, CElementChunk* pChunk)
        : m_pChunk(pChunk ? pChunk : new CElementChunk())
    {
        if (pInterface)
            SetReflectedClass(pInterface->GetElementClass());
    }

    CXmlElement::~CXmlElement()
    {
        // Children that scripts still hold keep their subtrees; what is left goes with this chunk.
        // Last first: a chunk leaving from the end moves no siblings, so large documents go in
        // linear time.
        for (auto it = m_Children.rbegin(); it != m_Children.rend(); ++it)
            (*it)->m_pChunk->Orphan();
        m_pChunk->Orphan();
        delete m_pChunk;
        m_pChunk = nullptr;
        m_Children.clear();
    }

    void CXmlElement::BuildChildren(const CXmlInterface* pInterface)
    {
        for (size_t i = 0; i < m_pChunk->GetChildCount(); ++i) {
            auto* pChunk = dynamic_cast<CElementChunk*>(m_pChunk->GetChild(i));
            if (!pChunk)
                continue;
            auto pChild = MakeStrong<CXmlElement>(pInterface, pChunk);
            pChild->m_pParent = this;
            pChild->BuildChildren(pInterface);
            m_Children.push_back(std::move(pChild));
        }
    }

    void CXmlElement::Clear()
    {
        for (auto it = m_Children.rbegin(); it != m_Children.rend(); ++it) {
            (*it)->m_pChunk->Orphan();
            (*it)->m_pParent = nullptr;
        }
        // Moved out first: a child that nothing else holds is destroyed with its subtree.
        std::vector<Strong<CXmlElement>> removed;
        removed.swap(m_Children);
    }

    // ---- Script functions ----

    namespace XmlFunctions
    {
        static const CXmlInterface* Interface(void* pUser)
        {
            return static_cast<const CXmlInterface*>(pUser);
        }

        static bool GetThisElement(CNativeState* pState, void* pUser, CXmlElement*& pElement)
        {
            return pState->GetThis(Interface(pUser)->GetElementClass(), &pElement);
        }

        static bool GetThisDocument(CNativeState* pState, void* pUser, CXmlDocument*& pDocument)
        {
            return pState->GetThis(Interface(pUser)->GetDocumentClass(), &pDocument);
        }

        static bool ElementConstruct(CNativeState* pState, int, void* pUser)
        {
            pState->m_RVal.AddObject(MakeStrong<CXmlElement>(Interface(pUser)));
            return true;
        }

        static bool ElementGetChildrenCount(CNativeState* pState, int, void* pUser)
        {
            CXmlElement* pElement;
            if (!GetThisElement(pState, pUser, pElement))
                return false;
            pState->m_RVal.AddNumber(static_cast<int32_t>(pElement->GetChildren().size()));
            return true;
        }

        static bool ElementGetChildren(CNativeState* pState, int, void* pUser)
        {
            CXmlElement* pElement;
            if (!GetThisElement(pState, pUser, pElement))
                return false;
            auto pArray = Strong<CArgumentArray>::Adopt(new CArgumentArray(pElement->GetChildren().size()));
            for (const auto& pChild : pElement->GetChildren())
                pArray->AddObject(pChild);
            pState->m_RVal.Push(pArray.Detach());
            return true;
        }

        static bool ElementGetParent(CNativeState* pState, int, void* pUser)
        {
            CXmlElement* pElement;
            if (!GetThisElement(pState, pUser, pElement))
                return false;
            pState->m_RVal.AddObject(pElement->GetParent());
            return true;
        }

        static bool ElementGetName(CNativeState* pState, int, void* pUser)
        {
            CXmlElement* pElement;
            if (!GetThisElement(pState, pUser, pElement))
                return false;
            const std::string& strName = pElement->GetChunk()->GetName();
            pState->m_RVal.AddString(strName.data(), strName.size());
            return true;
        }

        static bool ElementGetText(CNativeState* pState, int, void* pUser)
        {
            CXmlElement* pElement;
            if (!GetThisElement(pState, pUser, pElement))
                return false;
            const std::string& strText = pElement->GetChunk()->GetText();
            pState->m_RVal.AddString(strText.data(), strText.size());
            return true;
        }

        // A copy: scripts read the attributes, they do not edit the document through them.
        static bool ElementGetAttributes(CNativeState* pState, int, void* pUser)
        {
            CXmlElement* pElement;
            if (!GetThisElement(pState, pUser, pElement))
                return false;
            CArgument* pCopy = pElement->GetChunk()->GetAttributes()->Clone();
            if (pCopy)
                pState->m_RVal.Push(pCopy);
            else
                pState->m_RVal.AddNull();
            return true;
        }

        static bool ElementClear(CNativeState* pState, int, void* pUser)
        {
            CXmlElement* pElement;
            if (!GetThisElement(pState, pUser, pElement))
                return false;
            pElement->Clear();
            return true;
        }

        // The text of the named attribute (argument 0); none fails the call.
        static const char* GetAttributeText(CNativeState* pState, void* pUser, size_t& length)
        {
            CXmlElement* pElement;
            if (!GetThisElement(pState, pUser, pElement))
                return nullptr;
            const char* szName = pState->CheckString(0);
            if (!szName)
                return nullptr;
            const char* szText = pElement->GetChunk()->Attribute(szName, &length);
            if (!szText)
                pState->Error("attribute %s doesn't exist", szName);
            return szText;
        }

        static bool ElementGetStringAttribute(CNativeState* pState, int, void* pUser)
        {
            size_t length;
            const char* szText = GetAttributeText(pState, pUser, length);
            if (!szText)
                return false;
            pState->m_RVal.AddString(szText, length);
            return true;
        }

        static bool Equals(const char* szText, size_t length, const char* szWord)
        {
            return length == strlen(szWord) && memcmp(szText, szWord, length) == 0;
        }

        static bool ElementGetBoolAttribute(CNativeState* pState, int, void* pUser)
        {
            size_t length;
            const char* szText = GetAttributeText(pState, pUser, length);
            if (!szText)
                return false;
            if (Equals(szText, length, "true") || Equals(szText, length, "1"))
                pState->m_RVal.AddBoolean(true);
            else if (Equals(szText, length, "false") || Equals(szText, length, "0"))
                pState->m_RVal.AddBoolean(false);
            else
                return pState->Error("attribute %s doesn't exist", pState->CheckString(0));
            return true;
        }

        // strtol's reading; a number beyond 32 bits stays at the nearest end of the range.
        static bool ElementGetIntegerAttribute(CNativeState* pState, int, void* pUser)
        {
            size_t length;
            const char* szText = GetAttributeText(pState, pUser, length);
            if (!szText)
                return false;
            long lValue = strtol(szText, nullptr, 10);
            lValue = lValue < INT32_MIN ? INT32_MIN : lValue > INT32_MAX ? INT32_MAX : lValue;
            pState->m_RVal.AddNumber(static_cast<int32_t>(lValue));
            return true;
        }

        static bool ElementGetFloatAttribute(CNativeState* pState, int, void* pUser)
        {
            size_t length;
            const char* szText = GetAttributeText(pState, pUser, length);
            if (!szText)
                return false;
            pState->m_RVal.AddNumber(static_cast<float>(strtod(szText, nullptr)));
            return true;
        }

        static bool DocumentConstruct(CNativeState* pState, int, void* pUser)
        {
            auto pDocument = MakeStrong<CXmlDocument>();
            pDocument->SetReflectedClass(Interface(pUser)->GetDocumentClass());
            pState->m_RVal.AddObject(pDocument);
            return true;
        }

        static bool DocumentGetRootElement(CNativeState* pState, int, void* pUser)
        {
            CXmlDocument* pDocument;
            if (!GetThisDocument(pState, pUser, pDocument))
                return false;
            pState->m_RVal.AddObject(pDocument->GetRootElement());
            return true;
        }

        static bool DocumentLoad(CNativeState* pState, int, void* pUser)
        {
            CXmlDocument* pDocument;
            if (!GetThisDocument(pState, pUser, pDocument))
                return false;
            ReflectedClass* pStreamClass = pState->m_pScripting->m_Global.m_pStreamClass;
            CBaseObject* pObject;
            if (!pStreamClass || !pState->CheckClass(pStreamClass, 0, false, &pObject))
                return pStreamClass ? false : pState->Error("Expected Stream for argument 1");
            auto* pStream = dynamic_cast<CScriptStream*>(pObject);
            if (!pStream)
                return pState->Error("Expected Stream for argument 1");
            if (!pStream->GetStream())
                return pState->Error("stream closed");
            std::unique_ptr<CElementChunk> pRoot = CElementChunk::Load(pStream->GetStream());
            if (!pRoot) {
                pState->m_RVal.AddBoolean(false);
                return true;
            }
            auto pElement = MakeStrong<CXmlElement>(Interface(pUser), pRoot.release());
            pElement->BuildChildren(Interface(pUser));
            pDocument->SetRootElement(pElement);
            pState->m_RVal.AddBoolean(true);
            return true;
        }
    }

    void CXmlInterface::RegisterFunctions(CScripting* pScripting)
    {
        using namespace XmlFunctions;
        ReflectedNamespace* pGlobal = pScripting->GetGlobal();

        m_pElementClass = pGlobal->NewClass("XmlElement");
        ReflectedClass* pElement = m_pElementClass;
        pElement->RegisterConstructor("t", ElementConstruct, this);
        // The documented type of childrenCount is the object code, as the API has always listed it.
        pElement->AddProperty(this, "childrenCount", ARGUMENT_OBJECT, ElementGetChildrenCount);
        pElement->AddProperty(this, "children", ARGUMENT_ARRAY, ElementGetChildren);
        pElement->AddProperty(this, "parent", ARGUMENT_OBJECT, ElementGetParent);
        pElement->AddProperty(this, "name", ARGUMENT_STRING, ElementGetName);
        pElement->AddProperty(this, "text", ARGUMENT_STRING, ElementGetText);
        pElement->AddProperty(this, "attributes", ARGUMENT_MAP, ElementGetAttributes);
        pElement->RegisterFunction("clear", "t", ElementClear, this);
        pElement->RegisterFunction("getStringAttribute", "ts", ElementGetStringAttribute, this);
        pElement->RegisterFunction("getBoolAttribute", "ts", ElementGetBoolAttribute, this);
        pElement->RegisterFunction("getIntegerAttribute", "ts", ElementGetIntegerAttribute, this);
        pElement->RegisterFunction("getFloatAttribute", "ts", ElementGetFloatAttribute, this);

        m_pDocumentClass = pGlobal->NewClass("XmlDocument");
        m_pDocumentClass->RegisterConstructor("t", DocumentConstruct, this);
        m_pDocumentClass->AddProperty(this, "rootElement", ARGUMENT_OBJECT, DocumentGetRootElement);
        m_pDocumentClass->RegisterFunction("load", "tx", DocumentLoad, this);
    }
}
