// Element trees from XML text.
#include <Engine/ElementChunk.h>

#include <Engine/Context.h>
#include <Engine/TextReader.h>
#include <Engine/XmlStructure.h>

#include <tinyxml.h>

#include <algorithm>
#include <string>

namespace Torvane3D
{
    namespace
    {
        // Bytes that are not valid UTF-8 (a Latin-1 name typed into a hand-edited file) are
        // kept as they stand. The parser would take such a byte for the start of a longer
        // sequence and swallow the markup after it, so each one travels through it as one of
        // the code points U+10FF80 to U+10FFFF (F4 8F BE/BF xx) and is put back afterwards.
        constexpr size_t MAX_LINE_WARNINGS = 10;

        bool IsByteEscape(std::string_view text, size_t i)
        {
            return i + 3 < text.size() && static_cast<unsigned char>(text[i]) == 0xF4 &&
                static_cast<unsigned char>(text[i + 1]) == 0x8F &&
                (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
        }

        class CXmlText
        {
        public:
            // False when the text holds those code points itself as well: they could not be
            // told apart from the bytes.
            bool Escape(std::string_view text);
            void KeepLastRepeatedAttributes(const tXmlStructure& info);
            std::string Restore(const std::string& strText) const;

            std::string m_strText;
            bool m_bEscaped = false;

        private:
            size_t LineAt(size_t pos) const
            {
                return 1 + static_cast<size_t>(std::count(m_strText.begin(), m_strText.begin() + pos, '\n'));
            }
        };

        bool CXmlText::Escape(std::string_view text)
        {
            m_strText.clear();
            m_strText.reserve(text.size());
            bool bReserved = false;
            size_t line = 1, warnedLine = 0, lines = 0;
            for (size_t i = 0; i < text.size();) {
                size_t length = GetUTF8SequenceLength(text, i);
                if (length == 0) {
                    unsigned char b = static_cast<unsigned char>(text[i++]);
                    if (warnedLine != line && ++lines <= MAX_LINE_WARNINGS)
                        LogMessage(LOG_WARN, "XML line %zu holds bytes that are not valid UTF-8: kept as they stand.",
                            line);
                    warnedLine = line;
                    m_strText += {'\xF4', '\x8F', static_cast<char>(b < 0xC0 ? 0xBE : 0xBF),
                        static_cast<char>(0x80 | (b & 0x3F))};
                    m_bEscaped = true;
                    continue;
                }
                bReserved = bReserved || IsByteEscape(text, i);
                line += text[i] == '\n';
                m_strText.append(text.substr(i, length));
                i += length;
            }
            if (lines > MAX_LINE_WARNINGS)
                LogMessage(LOG_WARN, "XML: %zu more lines hold bytes that are not valid UTF-8: kept as they stand.",
                    lines - MAX_LINE_WARNINGS);
            return !(m_bEscaped && bReserved);
        }

        // The parser refuses a repeated attribute; the last value is the one that counts.
        void CXmlText::KeepLastRepeatedAttributes(const tXmlStructure& info)
        {
            for (const tXmlRepeatedAttribute& repeat : info.m_RepeatedAttributes) {
                LogMessage(LOG_WARN, "XML line %zu: attribute %s of <%s> is repeated: the last value is kept.",
                    LineAt(repeat.m_Start), Restore(std::string(repeat.m_Name)).c_str(),
                    Restore(std::string(repeat.m_Element)).c_str());
            }
            // Blanked after the messages: the names point into the text.
            for (const tXmlRepeatedAttribute& repeat : info.m_RepeatedAttributes) {
                for (size_t i = repeat.m_Start; i < repeat.m_End; i++) {
                    if (m_strText[i] != '\n')
                        m_strText[i] = ' ';
                }
            }
        }

        std::string CXmlText::Restore(const std::string& strText) const
        {
            if (!m_bEscaped)
                return strText;
            std::string strResult;
            strResult.reserve(strText.size());
            for (size_t i = 0; i < strText.size();) {
                if (IsByteEscape(strText, i)) {
                    strResult += static_cast<char>(0x80 | (strText[i + 2] & 1) << 6 | (strText[i + 3] & 0x3F));
                    i += 4;
                } else {
                    strResult += strText[i++];
                }
            }
            return strResult;
        }
    }

    static std::unique_ptr<CElementChunk> BuildElement(const TiXmlElement* pXml, int iDepth, const CXmlText& text)
    {
        if (iDepth > MAX_CHUNK_DEPTH)
            return nullptr;
        std::unique_ptr<CChunk> pChunk(CChunkTypes::Create(CHUNK_ELEMENT));
        auto* pElement = dynamic_cast<CElementChunk*>(pChunk.get());
        if (!pElement)
            return nullptr;
        pChunk.release();
        std::unique_ptr<CElementChunk> pResult(pElement);
        pElement->SetName(text.Restore(pXml->ValueStr()));
        const TiXmlNode* pFirst = pXml->FirstChild();
        if (pFirst && pFirst->ToText())
            pElement->SetText(text.Restore(pFirst->ValueStr()));
        for (const TiXmlAttribute* pAttribute = pXml->FirstAttribute(); pAttribute; pAttribute = pAttribute->Next())
            pElement->SetAttribute(text.Restore(pAttribute->NameTStr()), text.Restore(pAttribute->ValueStr()));
        for (const TiXmlElement* pChild = pXml->FirstChildElement(); pChild; pChild = pChild->NextSiblingElement()) {
            std::unique_ptr<CElementChunk> pChildChunk = BuildElement(pChild, iDepth + 1, text);
            if (!pChildChunk)
                return nullptr;
            pElement->AddChild(pChildChunk.release());
        }
        return pResult;
    }

    std::unique_ptr<CElementChunk> LoadXmlDocument(std::string_view text)
    {
        // The parser sees only text that the structural check accepts, and its own error
        // flag is checked too: it keeps a partial root for some malformed documents.
        CXmlText xml;
        tXmlStructure info;
        if (text.find('\0') != std::string_view::npos || !xml.Escape(text) ||
            !CheckXmlStructure(xml.m_strText, MAX_CHUNK_DEPTH, &info))
            return nullptr;
        xml.KeepLastRepeatedAttributes(info);
        TiXmlDocument document;
        document.Parse(xml.m_strText.c_str(), nullptr, TIXML_ENCODING_UTF8);
        if (document.Error())
            return nullptr;
        const TiXmlElement* pRoot = document.RootElement();
        return pRoot ? BuildElement(pRoot, 1, xml) : nullptr;
    }

    std::unique_ptr<CElementChunk> LoadXmlStream(Stream* pStream)
    {
        auto pReader = MakeStrong<CTextReader>(pStream);
        const std::string* pText = pReader->GetText();
        return pText ? LoadXmlDocument(*pText) : nullptr;
    }
}
