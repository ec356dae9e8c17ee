/*
 * Checks XML text before the parser sees it. Text with a NUL byte or with bytes that are not valid
 * UTF-8 is refused first. A scanner then walks the markup in the parser's order of tests,
 * requiring end tags that match, a bounded depth, strict numeric references and plain declaration
 * values. The scanner keeps a stack of open element names and, for the start tag being read, the
 * spans of its attributes; spans of attributes repeated later in the same tag are collected.
 * CheckXmlStructure returns these with the element count and deepest level, or the offset where
 * scanning stopped.
 */
#include <Engine/XmlStructure.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace Torvane3D
{
    // The parser looks for a repeated name among an element's attributes one by one.
    static constexpr int MAX_ATTRIBUTES = 1024;

    // True only when the whole text splits into sequences that GetUTF8SequenceLength accepts;
    // empty text is valid.
    bool IsValidUTF8(std::string_view text)
    {
        for (size_t i = 0; i < text.size();) {
            size_t length = GetUTF8SequenceLength(text, i);
            if (length == 0)
                return false;
            i += length;
        }
        return true;
    }

    // Precondition: i < text.size(). Lead bytes C0, C1 and F5 to FF give 0. Narrowing the second
    // byte's range shuts out overlong forms, surrogates and code points above U+10FFFF. Example:
    // E2 82 AC gives 3; ED A0 80 gives 0 because A0 is above 9F.
    size_t GetUTF8SequenceLength(std::string_view text, size_t i)
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
        size_t n = text.size();
        unsigned char c = p[i];
        if (c < 0x80)
            return 1;
        size_t length;
        // The default continuation range, narrowed below for the lead bytes E0, ED, F0 and F4.
        unsigned char lowest = 0x80, highest = 0xBF; // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                lowest = 0xA0; // overlong
            else if (c == 0xED)
                highest = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                lowest = 0x90;
            else if (c == 0xF4)
                highest = 0x8F;
        } else {
            return 0;
        }
        // Because i < n, n - i cannot wrap, so a sequence cut off by the end of the text is caught
        // here. Example: F4 90 80 80 fails because 90 is above 8F.
        if (length > n - i || p[i + 1] < lowest || p[i + 1] > highest)
            return 0;
        // Bytes after the second only need the 10xxxxxx continuation form.
        for (size_t k = 2; k < length; k++) {
            if ((p[i + k] & 0xC0) != 0x80)
                return 0;
        }
        return length;
    }

    namespace
    {
        // One forward pass over m_Text from m_Pos: each reader consumes what it accepts and
        // returns false at the first refusal, leaving m_Pos near the fault for CheckXmlStructure
        // to report.
        class CXmlScanner
        {
        public:
            CXmlScanner(std::string_view text, int iMaxDepth) : m_Text(text), m_iMaxDepth(iMaxDepth) {}

            bool Run();
            tXmlStructure& GetInfo() { return m_Info; }
            size_t GetPosition() const { return m_Pos; }

        private:
            static bool IsSpace(unsigned char c)
            {
                return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
            }
            static bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
            static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
            static bool IsHexDigit(unsigned char c)
            {
                return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            }
            // The parser takes every byte from 127 up as a letter.
            static bool IsNameStart(unsigned char c) { return c >= 127 || IsAlpha(c) || c == '_'; }
            // After the first character a name may also hold digits, '-', '.' and ':'; for example
            // "a-1:b" is one name.
            static bool IsNameChar(unsigned char c)
            {
                return c >= 127 || IsAlpha(c) || IsDigit(c) || c == '_' || c == '-' || c == '.' || c == ':';
            }

            bool AtEnd() const { return m_Pos >= m_Text.size(); }
            // Callers check AtEnd first.
            unsigned char Peek() const { return static_cast<unsigned char>(m_Text[m_Pos]); }
            bool StartsWith(std::string_view s) const { return m_Text.substr(m_Pos).starts_with(s); }
            // s must be lower case, because only the text's letters are folded; "<?XmL" matches
            // "<?xml".
            bool StartsWithIgnoringCase(std::string_view s) const;
            void SkipSpace()
            {
                while (!AtEnd() && IsSpace(Peek()))
                    m_Pos++;
            }
            // On failure m_Pos is left where it was, for example for an unterminated comment.
            bool SkipPast(std::string_view end)
            {
                size_t found = m_Text.find(end, m_Pos);
                if (found == std::string_view::npos)
                    return false;
                m_Pos = found + end.size();
                return true;
            }
            // An empty view means that no name starts here; a non-empty view points into m_Text.
            std::string_view ReadName();
            bool CheckEntities(size_t start, size_t end) const;
            bool QuotedValue(bool bPlain);

            bool Markup();
            bool EndTag();
            bool StartTag();
            bool Declaration();

            // Remembers an attribute of the element being read; an earlier one of the same
            // name is listed for removal (the last value is kept).
            void NoteAttribute(std::string_view element, std::string_view name, size_t start,
                std::unordered_map<std::string_view, size_t>& seen);

            // A view: the text must outlive the scanner and the views kept in m_Info.
            std::string_view m_Text;
            size_t m_Pos = 0;
            int m_iMaxDepth;
            // Names of the open elements, innermost last; an end tag must match the back.
            std::vector<std::string_view> m_Open;
            std::vector<tXmlRepeatedAttribute> m_Attributes; // of the element being read
            // Filled as scanning goes and handed out only when Run succeeds.
            tXmlStructure m_Info;
        };

        bool CXmlScanner::StartsWithIgnoringCase(std::string_view s) const
        {
            if (m_Text.size() - m_Pos < s.size())
                return false;
            for (size_t i = 0; i < s.size(); i++) {
                unsigned char a = static_cast<unsigned char>(m_Text[m_Pos + i]);
                if (a >= 'A' && a <= 'Z')
                    a = static_cast<unsigned char>(a - 'A' + 'a');
                if (a != static_cast<unsigned char>(s[i]))
                    return false;
            }
            return true;
        }

        std::string_view CXmlScanner::ReadName()
        {
            size_t start = m_Pos;
            if (AtEnd() || !IsNameStart(Peek()))
                return {};
            m_Pos++;
            while (!AtEnd() && IsNameChar(Peek()))
                m_Pos++;
            return m_Text.substr(start, m_Pos - start);
        }

        // The parser resolves '&#' references by searching for the next ';' wherever it is,
        // so only the strict forms "&#123;" and "&#x1F;" are let through.
        bool CXmlScanner::CheckEntities(size_t start, size_t end) const
        {
            // Only '&#' is examined; named references such as "&amp;" pass untouched.
            for (size_t i = start; i < end; i++) {
                if (m_Text[i] != '&' || i + 1 >= end || m_Text[i + 1] != '#')
                    continue;
                size_t j = i + 2;
                bool bHex = j < end && m_Text[j] == 'x';
                if (bHex)
                    j++;
                size_t digits = j;
                while (j < end && (bHex ? IsHexDigit(m_Text[j]) : IsDigit(m_Text[j])))
                    j++;
                // Refused: no digits ("&#x;"), no ';' before end, or anything between the digits
                // and ';' ("&#12 ;").
                if (j == digits || j >= end || m_Text[j] != ';')
                    return false;
                // Continues after the ';'.
                i = j;
            }
            return true;
        }

        // A quoted attribute value. In a declaration (bPlain) values hold no blanks, markup,
        // quotes or references, so that the parser's token skipping stays in step.
        bool CXmlScanner::QuotedValue(bool bPlain)
        {
            // Either quote may open a value; the other kind may appear inside it unless bPlain.
            if (AtEnd() || (Peek() != '"' && Peek() != '\''))
                return false;
            char quote = m_Text[m_Pos++];
            // Values have no escaped quotes, so the first matching quote closes them.
            size_t end = m_Text.find(quote, m_Pos);
            if (end == std::string_view::npos)
                return false;
            // In plain mode '&' is refused here, so the reference check below always passes then.
            for (size_t i = m_Pos; bPlain && i < end; i++) {
                unsigned char c = static_cast<unsigned char>(m_Text[i]);
                if (IsSpace(c) || c == '<' || c == '>' || c == '"' || c == '\'' || c == '&')
                    return false;
            }
            // Value ends at end; the closing quote is consumed just after this check.
            if (!CheckEntities(m_Pos, end))
                return false;
            m_Pos = end + 1;
            return true;
        }

        // Text ends well only when no element is open: inside an element, a missing '<' makes the
        // find below fail.
        bool CXmlScanner::Run()
        {
            for (;;) {
                if (m_Open.empty()) {
                    SkipSpace(); // only blanks between top-level nodes
                    if (AtEnd())
                        break;
                    if (Peek() != '<')
                        return false;
                } else {
                    // Content before the next '<' is skipped once its numeric references pass.
                    size_t lt = m_Text.find('<', m_Pos);
                    if (lt == std::string_view::npos || !CheckEntities(m_Pos, lt))
                        return false;
                    m_Pos = lt;
                }
                if (!Markup())
                    return false;
            }
            // A text with only declarations, comments or blanks is refused.
            return m_Info.m_uiElements > 0;
        }

        // At a '<': the same order of tests as the parser.
        bool CXmlScanner::Markup()
        {
            // Order matters: "<?xml" is tested before the general "<?", and "<!--" and "<![CDATA["
            // before the general "<!".
            if (StartsWith("</"))
                return EndTag();
            if (StartsWithIgnoringCase("<?xml"))
                return Declaration();
            if (StartsWith("<!--")) {
                m_Pos += 4;
                return SkipPast("-->");
            }
            if (StartsWith("<![CDATA[")) {
                m_Pos += 9;
                // CDATA is taken only inside an element.
                return !m_Open.empty() && SkipPast("]]>");
            }
            if (StartsWith("<!") || StartsWith("<?"))
                return SkipPast(">"); // read up to the first '>', quotes or not
            // A start tag needs a name start right after '<', so "< a>" and "<1>" are refused.
            if (m_Pos + 1 < m_Text.size() && IsNameStart(static_cast<unsigned char>(m_Text[m_Pos + 1])))
                return StartTag();
            return false;
        }

        // The name must equal the innermost open name exactly: "<a></A>" is refused. Blanks may
        // come before '>' but not after "</".
        bool CXmlScanner::EndTag()
        {
            // A stray end tag at the top level.
            if (m_Open.empty())
                return false;
            m_Pos += 2;
            if (ReadName() != m_Open.back())
                return false;
            SkipSpace();
            if (AtEnd() || Peek() != '>')
                return false;
            m_Pos++;
            m_Open.pop_back();
            return true;
        }

        // Markup has checked that a name start follows '<', so name is never empty.
        bool CXmlScanner::StartTag()
        {
            m_Pos++;
            std::string_view name = ReadName();
            // The root has depth 1; with iMaxDepth 3, a fourth nested element is refused.
            int iDepth = static_cast<int>(m_Open.size()) + 1;
            if (iDepth > m_iMaxDepth)
                return false;
            // Self-closing elements count too.
            m_Info.m_uiElements++;
            if (iDepth > m_Info.m_iMaxDepth)
                m_Info.m_iMaxDepth = iDepth;
            // Fresh for each start tag, so repeats are only found within one element.
            std::unordered_map<std::string_view, size_t> seen; // name -> index in m_Attributes
            m_Attributes.clear();
            for (int iAttributes = 0;; iAttributes++) {
                SkipSpace();
                if (AtEnd())
                    return false;
                // "/>" closes the element at once: nothing is pushed on m_Open.
                if (Peek() == '/') {
                    if (!StartsWith("/>"))
                        return false;
                    m_Pos += 2;
                    return true;
                }
                if (Peek() == '>') {
                    m_Pos++;
                    // Only an open tag is pushed; its end tag pops it.
                    m_Open.push_back(name);
                    return true;
                }
                size_t start = m_Pos;
                // After MAX_ATTRIBUTES attributes the empty name makes the tag fail, so at most
                // 1024 attributes are accepted.
                std::string_view attribute = iAttributes < MAX_ATTRIBUTES ? ReadName() : std::string_view();
                if (attribute.empty())
                    return false;
                SkipSpace();
                if (AtEnd() || Peek() != '=')
                    return false;
                m_Pos++;
                SkipSpace();
                // Ordinary values may hold blanks and named references; numeric references are
                // still checked.
                if (!QuotedValue(false))
                    return false;
                NoteAttribute(name, attribute, start, seen);
            }
        }

        // The span runs from the start of the attribute name through its closing quote, so
        // blanking it removes the whole attribute.
        void CXmlScanner::NoteAttribute(std::string_view element, std::string_view name, size_t start,
            std::unordered_map<std::string_view, size_t>& seen)
        {
            tXmlRepeatedAttribute span{start, m_Pos, name, element};
            // For a name seen before, the earlier span is listed and the map points at the new
            // one. Example: a="1" a="2" a="3" lists the first two spans and keeps the third.
            auto [it, bNew] = seen.try_emplace(name, m_Attributes.size());
            if (!bNew) {
                m_Info.m_RepeatedAttributes.push_back(m_Attributes[it->second]);
                it->second = m_Attributes.size();
            }
            m_Attributes.push_back(span);
        }

        // "<?xml" then blank-separated name="value" tokens, then "?>".
        bool CXmlScanner::Declaration()
        {
            // Skips "<?xml", matched without regard to case.
            m_Pos += 5;
            // "<?xml-stylesheet ...>" is refused here instead of being skipped as a processing
            // instruction.
            if (!AtEnd() && !IsSpace(Peek()) && Peek() != '?')
                return false;
            for (;;) {
                SkipSpace();
                if (AtEnd())
                    return false;
                if (Peek() == '?') {
                    if (!StartsWith("?>"))
                        return false;
                    m_Pos += 2;
                    return true;
                }
                // No blanks are allowed around '='; the value's quote must follow it directly, as
                // in version="1.0".
                if (ReadName().empty() || AtEnd() || Peek() != '=')
                    return false;
                m_Pos++;
                if (!QuotedValue(true))
                    return false;
                // Each value must be followed by a blank, '?' or the end of text.
                if (!AtEnd() && !IsSpace(Peek()) && Peek() != '?')
                    return false;
            }
        }
    }

    // pInfo may be null. On failure only its m_uiErrorOffset is written; on success it is replaced
    // whole.
    bool CheckXmlStructure(std::string_view text, int iMaxDepth, tXmlStructure* pInfo)
    {
        // The scanner relies on these checks: no NUL byte and only whole UTF-8 sequences.
        if (text.find('\0') != std::string_view::npos || !IsValidUTF8(text))
            return false;
        CXmlScanner scanner(text, iMaxDepth);
        if (!scanner.Run()) {
            // Clamped so that the offset never points past the text.
            if (pInfo)
                pInfo->m_uiErrorOffset = std::min(scanner.GetPosition(), text.size());
            return false;
        }
        if (pInfo)
            *pInfo = std::move(scanner.GetInfo());
        return true;
    }
}
