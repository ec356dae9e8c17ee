// A strict structural check of XML text, run before the text reaches the XML parser.
//
// The parser recurses once per nested element, keeps a partial tree for some malformed
// documents, and in places reads over markup (a multi-byte sequence or a numeric entity
// swallows whatever follows). So a document is parsed only when this check, which reads
// markup the way the parser does, finds it well formed: valid UTF-8 without zero bytes,
// matching tags, quoted attribute values, strict numeric entities, no text outside the
// root, no deeper nesting than allowed, and at most 1024 attributes on an element (the
// parser's check for repeated names takes time that grows with their square). A repeated
// attribute name is allowed: the check lists the earlier occurrences, which the parser
// refuses, so that the caller can blank them out and keep the last value.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace Torvane3D
{
    // Where an attribute stands in the text: its name through its closing quote.
    struct tXmlRepeatedAttribute
    {
        size_t m_Start;
        size_t m_End;
        std::string_view m_Name;
        std::string_view m_Element;
    };

    struct tXmlStructure
    {
        size_t m_uiElements = 0;
        int m_iMaxDepth = 0; // the top element is at depth 1
        // Where the check stopped on a malformed document (0 for bad bytes).
        size_t m_uiErrorOffset = 0;
        // Earlier occurrences of attribute names repeated on one element, each listed when
        // the next occurrence of its name is read.
        std::vector<tXmlRepeatedAttribute> m_RepeatedAttributes;
    };

    bool CheckXmlStructure(std::string_view text, int iMaxDepth, tXmlStructure* pInfo = nullptr);

    // True when the bytes are UTF-8 without overlong forms, surrogates or values past U+10FFFF.
    bool IsValidUTF8(std::string_view text);
    // The length of the valid UTF-8 sequence at text[i] (i inside the text), or 0.
    size_t GetUTF8SequenceLength(std::string_view text, size_t i);
}
