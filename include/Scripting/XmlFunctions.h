// XML access for scripts: XmlDocument loads an element document (XML text or the chunked
// binary form) from a stream, and XmlElement is a read view of one element of the tree.
#pragma once

#include <Engine/RefCounted.h>

#include <vector>

class ReflectedClass;

namespace Torvane3D
{
    class CElementChunk;
    class CScripting;
    class CXmlInterface;

    // One element. It owns its chunk; its children own theirs. Scripts may keep any element
    // after its document or parent is gone: it stays readable.
    class CXmlElement : public CBaseObject
    {
    public:
        // Takes ownership of the chunk (a new empty one when none is given).
        CXmlElement(const CXmlInterface* pInterface, CElementChunk* pChunk = nullptr);
        ~CXmlElement() override;

        // Makes one element per element chunk below this one's chunk, recursively. Chunks of
        // other types (binary documents may hold any) are not elements and are skipped.
        void BuildChildren(const CXmlInterface* pInterface);
        // Detaches every child: each keeps its own chunk.
        void Clear();

        CElementChunk* GetChunk() const { return m_pChunk; }
        CXmlElement* GetParent() const { return m_pParent.Get(); }
        const std::vector<Strong<CXmlElement>>& GetChildren() const { return m_Children; }

    private:
        CElementChunk* m_pChunk;
        Weak<CXmlElement> m_pParent;
        std::vector<Strong<CXmlElement>> m_Children;
    };

    class CXmlDocument : public CBaseObject
    {
    public:
        CXmlElement* GetRootElement() const { return m_pRoot; }
        void SetRootElement(CXmlElement* pRoot) { m_pRoot = pRoot; }

    private:
        Strong<CXmlElement> m_pRoot;
    };

    // The registration record of the two classes; it must outlive the registry's use of them.
    class CXmlInterface
    {
    public:
        // Registers XmlElement and XmlDocument in the global namespace.
        void RegisterFunctions(CScripting* pScripting);

        ReflectedClass* GetElementClass() const { return m_pElementClass; }
        ReflectedClass* GetDocumentClass() const { return m_pDocumentClass; }

    private:
        ReflectedClass* m_pElementClass = nullptr;
        ReflectedClass* m_pDocumentClass = nullptr;
    };
}
