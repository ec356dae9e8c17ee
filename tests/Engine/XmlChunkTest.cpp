/*
 * Feeds XML text to CElementChunk::Load and LoadXmlDocument and checks the element tree they
 * build, written out by Outline as a compact string. The tests cover documents that must load and
 * documents both loaders must refuse. They also cover non-UTF-8 bytes and repeated attributes that
 * load with warnings, limits on nesting depth and attribute count, and UTF-16 input. A final test
 * requires a binary save to read back with the same outline.
 */
#include <Engine/Arguments.h>
#include <Engine/Context.h>
#include <Engine/ElementChunk.h>
#include <Engine/XmlStructure.h>

#include <gtest/gtest.h>

#include <cstdio>

using namespace Torvane3D;

namespace
{
    // The stream reads straight from strText's buffer, so the text has to outlive the load, which
    // it does within this call.
    std::unique_ptr<CElementChunk> LoadText(const std::string& strText)
    {
        auto pStream = MakeStrong<CMemoryStream>(strText.data(), strText.size());
        return CElementChunk::Load(pStream);
    }

    // Renders an element as name[text], then {key=value} for each attribute, sorted as text so
    // their order does not matter, then its children in parentheses separated by commas. A
    // non-string value prints as ?, and so does a child that is not an element. For example, <a
    // x="1"><b/></a> gives a[]{x=1}(b[]()).
    std::string Outline(const CElementChunk* pElement)
    {
        std::string out = pElement->GetName() + "[" + pElement->GetText() + "]";
        std::vector<std::string> attributes;
        for (const auto& [strKey, pValue] : pElement->GetAttributes()->GetEntries())
            attributes.push_back(strKey + "=" + (pValue->IsString() ? pValue->ToString() : "?"));
        std::sort(attributes.begin(), attributes.end());
        for (const std::string& a : attributes)
            out += "{" + a + "}";
        out += "(";
        for (size_t i = 0; i < pElement->GetChildCount(); i++) {
            auto* pChild = dynamic_cast<const CElementChunk*>(pElement->GetChild(i));
            out += (i ? "," : "") + (pChild ? Outline(pChild) : "?");
        }
        return out + ")";
    }

    // Nested(2) is <e><e></e></e>: iDepth elements, each inside the previous one.
    std::string Nested(int iDepth)
    {
        std::string out;
        for (int i = 0; i < iDepth; i++)
            out += "<e>";
        for (int i = 0; i < iDepth; i++)
            out += "</e>";
        return out;
    }
}

TEST(XmlDocument, WellFormedDocuments)
{
    // A second root element is dropped and only the first is kept, and an end tag may have space
    // before its '>'. Comments, processing instructions, the DOCTYPE and the byte order mark leave
    // no trace in the outline.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"<a>hello</a>", "a[hello]()"},
        {"<a><b/>hello</a>", "a[](b[]())"},
        {"<a x=\"1\" y='two' z=\"&amp;&lt;&#65;&#x42;\"/>", "a[]{x=1}{y=two}{z=&<AB}()"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- note -->\n<!DOCTYPE config>\n"
         "<config>\n  <port>22000</port>\n  <resource src=\"chat\" />\n</config >\n",
            "config[](port[22000](),resource[]{src=chat}())"},
        {"<a><![CDATA[<not> & markup]]></a>", "a[<not> & markup]()"},
        {"<a>\xC3\xA9t\xC3\xA9 \xE2\x82\xAC</a>", "a[\xC3\xA9t\xC3\xA9 \xE2\x82\xAC]()"},
        {"<r><x a=\"1\"/><!-- c --><?pi data?><y>t</y></r>", "r[](x[]{a=1}(),y[t]())"},
        {"<first/><second/>", "first[]()"},
        {"<n.a-m_e:x attr = \"v\" ></n.a-m_e:x>", "n.a-m_e:x[]{attr=v}()"},
    };
    for (const auto& [strText, szOutline] : cases) {
        auto pLoaded = LoadText(strText);
        ASSERT_TRUE(pLoaded) << strText;
        EXPECT_EQ(Outline(pLoaded.get()), szOutline) << strText;
        // Text documents load at the current chunk version.
        EXPECT_EQ(pLoaded->GetVersion(), CHUNK_VERSION_CURRENT);
    }
}

TEST(XmlDocument, MalformedDocumentsFail)
{
    // Every case must fail in both loaders. These include text after the root, character
    // references without ';' such as &#65, space after '/' in an empty tag and a name starting
    // with a digit. The nul-byte case is built with an explicit length so the zero and the text
    // after it reach the parser.
    const std::vector<std::string> cases = {
        "", "   ", "no markup", "<a>", "<a></b>", "<a><b></a>", "<a></a><", "<a/>trailing text", "text<a/>",
        "<a x=1/>", "<a x=\"1/>", "<a x/>", "<a =\"1\"/>", "<a/ >", "</a>", "<a></a></a>", "<a><b/></a junk>",
        "<a>&#x41</a>", "<a>&#;</a>", "<a>&#x\"/><b>x41;</a>", "<a v=\"&#\"></a>", "<a>&#65</a>",
        "<a x=\"1\" x=\"2\">",                  // a repeated attribute does not mend a broken tree
        "<a><b x=\"1\" x=\"2\"/></c>", "<a>\xE9</b>", "<a x=\"\xE9/>", "<a\xE9/></a\xE8>",
        "<a><!-- open</a>", "<a><![CDATA[open</a>", "<?xml version=\"1.0\"<a/>", "<?xml version=\"?>\"?><a/>",
        "<?xmlfoo?><a/>", "<![CDATA[x]]><a/>", "< a/>", "<1a/>",
        std::string("<a>nul\0byte</a>", 15),
        // Bytes that are not UTF-8 beside the code points that carry such bytes through the parser.
        "<a>\xF4\x8F\xBF\xA9\xE9</a>",
    };
    for (const std::string& strText : cases) {
        EXPECT_FALSE(LoadText(strText)) << strText;
        EXPECT_FALSE(LoadXmlDocument(strText)) << strText;
    }
}

namespace
{
    // Keeps only warning lines, and unlike CLogLines it takes no lock.
    class CWarnings : public ILogListener
    {
    public:
        CWarnings() { AddLogListener(this); }
        ~CWarnings() override { RemoveLogListener(this); }
        void OnLogMessage(eLogType level, const char* szText) override
        {
            if (level == LOG_WARN)
                m_Lines.push_back(szText);
        }
        std::vector<std::string> m_Lines;
    };
}

// Files edited by hand: bytes that are not valid UTF-8 stay as they stand and a repeated
// attribute keeps its last value, each with a warning that names the line.
TEST(XmlDocument, ForeignBytesAndRepeatedAttributesAreKeptWithAWarning)
{
    const char UTF8[] = "XML line %d holds bytes that are not valid UTF-8: kept as they stand.";
    // Builds the exact warning text for a given line from the UTF8 pattern.
    auto Utf8Warning = [&](int iLine) {
        char szText[128];
        snprintf(szText, sizeof(szText), UTF8, iLine);
        return std::string(szText);
    };
    const struct
    {
        std::string text;
        std::string outline;
        std::vector<std::string> warnings;
    } cases[] = {
        {"<a x=\"1\" x=\"2\"/>", "a[]{x=2}()", {"XML line 1: attribute x of <a> is repeated: the last value is kept."}},
        {"<a>\n<b y='1' x=\"1\"\n x=\"2\" y='3' x='4'/></a>", "a[](b[]{x=4}{y=3}())",
            {"XML line 2: attribute x of <b> is repeated: the last value is kept.",
                "XML line 2: attribute y of <b> is repeated: the last value is kept.",
                "XML line 3: attribute x of <b> is repeated: the last value is kept."}},
        // A Latin-1 name: the parser would read 0xE9 as the start of three bytes and swallow the quote.
        {"<server>\n<servername>Caf\xE9</servername>\n<x n=\"Caf\xE9\"/>\n</server>",
            "server[](servername[Caf\xE9](),x[]{n=Caf\xE9}())", {Utf8Warning(2), Utf8Warning(3)}},
        {"<a>\xFF</a>", "a[\xFF]()", {Utf8Warning(1)}},
        {"<a>\xC3</a>", "a[\xC3]()", {Utf8Warning(1)}},
        {"<a\xC0\xAF/>", "a\xC0\xAF[]()", {Utf8Warning(1)}},
        {"<a>\xED\xA0\x80 \xE2\x82\xAC</a>", "a[\xED\xA0\x80 \xE2\x82\xAC]()", {Utf8Warning(1)}},
        {"<a v='\xE9' v='\xE8'/>", "a[]{v=\xE8}()",
            {Utf8Warning(1), "XML line 1: attribute v of <a> is repeated: the last value is kept."}},
        // The code points used to carry such bytes are kept as they are when no such byte is there.
        {"<a>\xF4\x8F\xBF\xA9</a>", "a[\xF4\x8F\xBF\xA9]()", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh listener per case, so each case sees only its own warnings.
        CWarnings warnings;
        auto pLoaded = LoadText(c.text);
        ASSERT_TRUE(pLoaded);
        EXPECT_EQ(Outline(pLoaded.get()), c.outline);
        EXPECT_EQ(warnings.m_Lines, c.warnings);
    }

    // One warning per line, at most ten, then a count of the rest.
    std::string strMany = "<a>";
    for (int i = 0; i < 15; i++)
        strMany += "\xE9\xE9\n";
    CWarnings warnings;
    ASSERT_TRUE(LoadText(strMany + "</a>"));
    ASSERT_EQ(warnings.m_Lines.size(), 11u);
    EXPECT_EQ(warnings.m_Lines[9], Utf8Warning(10));
    EXPECT_EQ(warnings.m_Lines[10], "XML: 5 more lines hold bytes that are not valid UTF-8: kept as they stand.");
}

TEST(XmlDocument, NestingIsBounded)
{
    tXmlStructure info;
    // For MAX_CHUNK_DEPTH nested elements, the structure check passes at exactly that limit and
    // reports that depth and the same number of elements.
    ASSERT_TRUE(CheckXmlStructure(Nested(MAX_CHUNK_DEPTH), MAX_CHUNK_DEPTH, &info));
    EXPECT_EQ(info.m_iMaxDepth, MAX_CHUNK_DEPTH);
    EXPECT_EQ(info.m_uiElements, static_cast<size_t>(MAX_CHUNK_DEPTH));
    EXPECT_TRUE(LoadText(Nested(MAX_CHUNK_DEPTH)));
    // One level more is refused.
    EXPECT_FALSE(LoadText(Nested(MAX_CHUNK_DEPTH + 1)));
    // Far deeper than any stack would take: refused before parsing.
    EXPECT_FALSE(LoadText(Nested(200000)));

    // The names a0, a1 and so on are distinct, so only the count is tested: 1024 attributes load
    // and 1025 do not.
    auto Attributes = [](int iCount) {
        std::string out = "<a";
        for (int i = 0; i < iCount; i++)
            out += " a" + std::to_string(i) + "=\"\"";
        return out + "/>";
    };
    EXPECT_TRUE(LoadText(Attributes(1024)));
    EXPECT_FALSE(LoadText(Attributes(1025)));
}

TEST(XmlDocument, TextEncodings)
{
    // UTF-16 little-endian with a mark, as some editors save it.
    std::string strUTF16 = "\xFF\xFE";
    // Each byte followed by a zero byte is its UTF-16 little-endian code unit, since every byte
    // here is below 0x100. The single byte 0xE9 thus arrives as one code unit and comes out as two
    // bytes of UTF-8.
    for (char c : std::string("<a t=\"\xE9\"/>")) {
        strUTF16 += c;
        strUTF16 += '\0';
    }
    auto pLoaded = LoadText(strUTF16);
    ASSERT_TRUE(pLoaded);
    EXPECT_STREQ(pLoaded->Attribute("t"), "\xC3\xA9");
    // UTF-32 and big-endian texts are not read.
    EXPECT_FALSE(LoadText(std::string("\xFF\xFE\x00\x00<\x00\x00\x00", 8)));
    EXPECT_FALSE(LoadText(std::string("\xFE\xFF\x00<\x00/\x00>", 8)));
}

TEST(XmlDocument, SavedAsBinaryReadsBackTheSame)
{
    auto pLoaded = LoadText("<meta><info name=\"x\" author=\"y\">about</info><script src=\"a.js\" type=\"server\"/></meta>");
    ASSERT_TRUE(pLoaded);
    // Both the plain and the compressed binary forms must give the same outline, text and
    // attributes included.
    for (bool bCompress : {false, true}) {
        auto pStream = MakeStrong<CUnlimitedStream>();
        ASSERT_TRUE(pLoaded->Save(pStream, bCompress));
        pStream->Seek(0, SEEK_ORIGIN_BEGIN);
        auto pBack = CElementChunk::Load(pStream);
        ASSERT_TRUE(pBack);
        EXPECT_EQ(Outline(pBack.get()), Outline(pLoaded.get()));
    }
}
