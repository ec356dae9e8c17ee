/*
 * Tests the script bindings for XML documents and elements by calling their reflected
 * constructors, property getters and methods the way a script would. Run builds a CNativeState on
 * m_Scripting for each call and records whether the call succeeded, the last error text and a
 * clone of the return value. The other helpers build on Run. Load creates a document, wraps the
 * given bytes in a memory stream inside a script stream tagged with the Stream class, and calls
 * load on it. The tests cover attribute parsing, detaching children, elements that outlive their
 * document, failed loads, and binary chunk files.
 */
#include "ScriptTestSupport.h"

#include <Engine/ElementChunk.h>
#include <Engine/Stream.h>
#include <Scripting/ScriptStream.h>
#include <Scripting/XmlFunctions.h>

#include <list>

using namespace ScriptTest;

namespace
{
    class XmlFunctionsTest : public ::testing::Test
    {
    protected:
        // Both registrations go onto m_Scripting, which is the instance every CNativeState in Run
        // is built on. That same instance supplies the Stream class that Load tags its streams
        // with.
        XmlFunctionsTest()
        {
            RegisterStreamNatives(&m_Scripting);
            m_Xml.RegisterFunctions(&m_Scripting);
        }

        // Runs a constructor, method or property getter of a class as a script would.
        tResult Run(const ScriptFunction& function, void* pUser, CBaseObject* pThis, CArgumentArray& arguments)
        {
            // A fresh state is made for each call, so nothing carries over between calls. pThis is
            // nullptr for constructors and the target object for getters and methods.
            CNativeState state(&m_Scripting, FakeResource(0), &arguments);
            state.m_pThis = pThis;
            tResult result;
            // When Invoke returns false, the error text is read straight away from GetLastError.
            // Tests compare it word for word, for example "attribute X doesn't exist".
            result.m_bOk = state.Invoke(function, pUser);
            if (!result.m_bOk)
                result.m_strError = GetLastError();
            // The return slot belongs to state, which is destroyed when Run returns. The value is
            // therefore cloned and adopted into a Strong so the caller can still use it.
            if (CArgument* pValue = state.m_RVal.GetReturnArgument())
                result.m_pValue = Strong<CArgument>::Adopt(pValue->Clone());
            return result;
        }
        Strong<CBaseObject> New(ReflectedClass* pClass)
        {
            // Constructors take no this and no arguments here. A failed call, or a result that is
            // not an object, gives nullptr.
            tResult result = Run(pClass->m_Constructor.m_Function, pClass->m_Constructor.m_pUser, nullptr, *CArgs());
            return result.m_pValue && result.m_pValue->IsObject() ? result.m_pValue->ToObject() : nullptr;
        }
        tResult Get(CBaseObject* pThis, const char* szProperty)
        {
            ReflectedClass* pClass = pThis->GetReflectedClass();
            // A missing class or property gives a default tResult with no value. Text then reports
            // "<not a string>" and Int reports -12345.
            ReflectedProperty* pProperty = pClass ? pClass->GetProperty(szProperty) : nullptr;
            if (!pProperty)
                return tResult();
            return Run(pProperty->m_Getter, pProperty->m_pUser, pThis, *CArgs());
        }
        tResult Method(CBaseObject* pThis, const char* szName, CArgumentArray& arguments)
        {
            // Unlike Get, this looks up the reflected class without a null check, so pThis must
            // carry one.
            ReflectedFunction* pFunction = pThis->GetReflectedClass()->FindFunction(szName);
            if (!pFunction)
                return tResult();
            return Run(pFunction->m_Function, pFunction->m_pUser, pThis, arguments);
        }
        tResult Attribute(CBaseObject* pElement, const char* szMethod, const char* szName)
        {
            // The attribute name is passed as the single string argument of the getter method.
            return Method(pElement, szMethod, *CArgs().S(szName));
        }

        std::string Text(CBaseObject* pElement, const char* szProperty)
        {
            tResult value = Get(pElement, szProperty);
            // The sentinel differs from every expected value, including the empty string that a
            // new element reports.
            return value.m_pValue && value.m_pValue->IsString() ? value.m_pValue->ToString() : "<not a string>";
        }
        int32_t Int(const tResult& value)
        {
            // The sentinel keeps a missing or non-numeric result from passing as 0, which is a
            // real answer for "w".
            int32_t i = -12345;
            if (value.m_pValue && value.m_pValue->IsNumber())
                value.m_pValue->ToNumber(i);
            return i;
        }
        CBaseObject* Object(const tResult& value)
        {
            return value.m_pValue && value.m_pValue->IsObject() ? value.m_pValue->ToObject() : nullptr;
        }
        std::vector<Strong<CBaseObject>> Children(CBaseObject* pElement)
        {
            std::vector<Strong<CBaseObject>> children;
            tResult value = Get(pElement, "children");
            if (!value.m_pValue || !value.m_pValue->IsArray())
                return children;
            auto* pArray = static_cast<CArgumentArray*>(value.m_pValue.Get());
            for (size_t i = 0; i < pArray->GetCount(); ++i)
                children.push_back(pArray->Get(i)->IsObject() ? pArray->Get(i)->ToObject() : nullptr);
            return children;
        }

        // A loaded document: a Stream instance over the bytes, handed to load().
        Strong<CBaseObject> Load(const std::string& bytes, bool bExpected = true)
        {
            Strong<CBaseObject> pDocument = New(m_Xml.GetDocumentClass());
            // m_Keep is a std::list, so adding a string never moves the earlier ones. The memory
            // stream can therefore keep pointing at the bytes for the whole test.
            auto pStream = MakeStrong<CScriptStream>(
                MakeStrong<CMemoryStream>(m_Keep.emplace_back(bytes).data(), bytes.size()));
            // load rejects a stream that is not an instance of Stream (see the untagged stream
            // near the end of the empty-objects test), so the class is set here.
            pStream->SetReflectedClass(m_Scripting.m_Global.m_pStreamClass);
            tResult loaded = Method(pDocument, "load", *CArgs().O(pStream));
            // A parse failure is not a call failure: the call still succeeds and returns false.
            // That is why bExpected is compared separately.
            EXPECT_TRUE(loaded.m_bOk) << loaded.m_strError;
            EXPECT_EQ(loaded.Boolean(), bExpected);
            return pDocument;
        }

        CFakeResourceInfo m_Info;
        CScripting m_Scripting;
        CXmlInterface m_Xml;
        std::list<std::string> m_Keep;
    };
}

TEST_F(XmlFunctionsTest, ADocumentReadsAsElementsWithTheirAttributes)
{
    Strong<CBaseObject> pDocument = Load("<a x=\"1\" n=\"12abc\" w=\"abc\" f=\"2.5\" b=\"false\" t=\"TRUE\" y=\"yes\">"
                                         "<b/><c>hi</c></a>");
    Strong<CBaseObject> pRoot = Object(Get(pDocument, "rootElement"));
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(Text(pRoot, "name"), "a");
    EXPECT_EQ(Int(Get(pRoot, "childrenCount")), 2);
    std::vector<Strong<CBaseObject>> children = Children(pRoot);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(Text(children[0], "name"), "b");
    EXPECT_EQ(Text(children[1], "text"), "hi");
    EXPECT_EQ(Object(Get(children[0], "parent")), pRoot.Get());
    EXPECT_TRUE(Get(pRoot, "parent").IsNull());

    // Integers as strtol reads them, floats as strtod, booleans only from the four words.
    EXPECT_EQ(Int(Attribute(pRoot, "getIntegerAttribute", "x")), 1);
    // strtol stops at the first non-digit, so "12abc" gives 12 and "abc" gives 0 without any
    // error.
    EXPECT_EQ(Int(Attribute(pRoot, "getIntegerAttribute", "n")), 12);
    EXPECT_EQ(Int(Attribute(pRoot, "getIntegerAttribute", "w")), 0);
    tResult f = Attribute(pRoot, "getFloatAttribute", "f");
    float fValue = 0;
    ASSERT_TRUE(f.m_pValue && f.m_pValue->IsNumber());
    f.m_pValue->ToNumber(fValue);
    EXPECT_EQ(fValue, 2.5f);
    EXPECT_TRUE(Attribute(pRoot, "getBoolAttribute", "x").Boolean());
    tResult b = Attribute(pRoot, "getBoolAttribute", "b");
    EXPECT_TRUE(b.m_bOk && b.m_pValue && b.m_pValue->IsBoolean() && !b.Boolean());
    // Only exact spellings are accepted. "TRUE" and "yes" fail the call with the same message as
    // an absent attribute.
    EXPECT_EQ(Attribute(pRoot, "getBoolAttribute", "t").m_strError, "attribute t doesn't exist");
    EXPECT_EQ(Attribute(pRoot, "getBoolAttribute", "y").m_strError, "attribute y doesn't exist");
    tResult s = Attribute(pRoot, "getStringAttribute", "n");
    EXPECT_TRUE(s.m_bOk && s.m_pValue->IsString() && std::string(s.m_pValue->ToString()) == "12abc");
    // Names are case-sensitive.
    tResult missing = Attribute(pRoot, "getStringAttribute", "X");
    EXPECT_FALSE(missing.m_bOk);
    EXPECT_EQ(missing.m_strError, "attribute X doesn't exist");
    // A non-string name argument makes the call fail.
    EXPECT_FALSE(Method(pRoot, "getStringAttribute", *CArgs().I(1)).m_bOk);

    tResult attributes = Get(pRoot, "attributes");
    ASSERT_TRUE(attributes.m_pValue && attributes.m_pValue->IsMap());
    auto* pMap = static_cast<CArgumentMap*>(attributes.m_pValue.Get());
    // The map holds all seven attributes as their raw text, so "2.5" stays a string here.
    EXPECT_EQ(pMap->GetCount(), 7u);
    ASSERT_NE(pMap->Get("f"), nullptr);
    EXPECT_STREQ(pMap->Get("f")->ToString(), "2.5");
}

TEST_F(XmlFunctionsTest, IntegerAttributesStayInThirtyTwoBits)
{
    // 99999999999 overflows 32 bits and is clamped to INT32_MAX or INT32_MIN. For pad, strtol
    // skips the leading spaces and stops at the x, giving -42.
    Strong<CBaseObject> pDocument = Load("<a big=\"99999999999\" small=\"-99999999999\" pad=\"  -42x\"/>");
    Strong<CBaseObject> pRoot = Object(Get(pDocument, "rootElement"));
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(Int(Attribute(pRoot, "getIntegerAttribute", "big")), INT32_MAX);
    EXPECT_EQ(Int(Attribute(pRoot, "getIntegerAttribute", "small")), INT32_MIN);
    EXPECT_EQ(Int(Attribute(pRoot, "getIntegerAttribute", "pad")), -42);
}

TEST_F(XmlFunctionsTest, ClearDetachesChildrenThatStayReadable)
{
    Strong<CBaseObject> pDocument = Load("<a x=\"1\"><b k=\"v\"><d/></b><c>hi</c></a>");
    Strong<CBaseObject> pRoot = Object(Get(pDocument, "rootElement"));
    ASSERT_NE(pRoot, nullptr);
    // A strong reference to b is taken before clear, so b stays alive after its parent lets it go.
    Strong<CBaseObject> pKept = Children(pRoot).at(0);
    EXPECT_TRUE(Method(pRoot, "clear", *CArgs()).m_bOk);
    EXPECT_EQ(Int(Get(pRoot, "childrenCount")), 0);
    EXPECT_TRUE(Children(pRoot).empty());
    EXPECT_EQ(Text(pKept, "name"), "b");
    // After clear, b has no parent but still has its own child d, so its childrenCount is 1.
    EXPECT_TRUE(Get(pKept, "parent").IsNull());
    EXPECT_EQ(Int(Get(pKept, "childrenCount")), 1);

    // The kept element outlives its document and former parent.
    pDocument = nullptr;
    pRoot = nullptr;
    // Dropping the document and the old root frees neither b nor its subtree; d and the attribute
    // k are still read through b.
    EXPECT_EQ(Text(Children(pKept).at(0), "name"), "d");
    EXPECT_STREQ(Attribute(pKept, "getStringAttribute", "k").m_pValue->ToString(), "v");
}

TEST_F(XmlFunctionsTest, AChildOutlivesItsDocumentWithoutClear)
{
    Strong<CBaseObject> pDocument = Load("<a><b k=\"v\"><d/></b></a>");
    Strong<CBaseObject> pChild = Children(Object(Get(pDocument, "rootElement"))).at(0);
    pDocument = nullptr;
    // With no clear, releasing the document alone leaves the child readable, with its parent
    // reported as null.
    EXPECT_TRUE(Get(pChild, "parent").IsNull());
    EXPECT_EQ(Text(pChild, "name"), "b");
    EXPECT_EQ(Int(Get(pChild, "childrenCount")), 1);
    EXPECT_STREQ(Attribute(pChild, "getStringAttribute", "k").m_pValue->ToString(), "v");
}

TEST_F(XmlFunctionsTest, NewObjectsAreEmptyAndAFailedLoadChangesNothing)
{
    Strong<CBaseObject> pDocument = New(m_Xml.GetDocumentClass());
    ASSERT_NE(pDocument, nullptr);
    EXPECT_TRUE(Get(pDocument, "rootElement").IsNull());

    Strong<CBaseObject> pElement = New(m_Xml.GetElementClass());
    ASSERT_NE(pElement, nullptr);
    // A new element has an empty name and text, no children and an empty attributes map rather
    // than null.
    EXPECT_EQ(Text(pElement, "name"), "");
    EXPECT_EQ(Text(pElement, "text"), "");
    EXPECT_EQ(Int(Get(pElement, "childrenCount")), 0);
    tResult attributes = Get(pElement, "attributes");
    ASSERT_TRUE(attributes.m_pValue && attributes.m_pValue->IsMap());
    EXPECT_EQ(static_cast<CArgumentMap*>(attributes.m_pValue.Get())->GetCount(), 0u);

    Strong<CBaseObject> pFailed = Load("not xml <", false);
    EXPECT_TRUE(Get(pFailed, "rootElement").IsNull());
    Strong<CBaseObject> pLoaded = Load("<first/>");
    Strong<CBaseObject> pFirstRoot = Object(Get(pLoaded, "rootElement"));
    // This stream never received the Stream class, so the call fails and the earlier root element
    // is kept.
    tResult again = Method(pLoaded, "load", *CArgs().O(MakeStrong<CScriptStream>(MakeStrong<CMemoryStream>("<", 1))));
    EXPECT_FALSE(again.m_bOk); // not an instance of Stream
    EXPECT_EQ(Object(Get(pLoaded, "rootElement")), pFirstRoot.Get());

    // A closed stream and a wrong 'this' fail the call.
    auto pClosed = MakeStrong<CScriptStream>(nullptr);
    pClosed->SetReflectedClass(m_Scripting.m_Global.m_pStreamClass);
    EXPECT_EQ(Method(pLoaded, "load", *CArgs().O(pClosed)).m_strError, "stream closed");
    ReflectedFunction* pName = m_Xml.GetElementClass()->FindFunction("getStringAttribute");
    // An element method called with a document as this fails.
    EXPECT_FALSE(Run(pName->m_Function, pName->m_pUser, pDocument, *CArgs().S("x")).m_bOk);
}

TEST_F(XmlFunctionsTest, BinaryDocumentsSkipChunksThatAreNotElements)
{
    // The root is built in memory and saved with Save. Its bytes then go through the same load
    // path as text. Load receives only the raw bytes and no format hint.
    CElementChunk root;
    root.SetName("map");
    root.SetAttribute("x", "3");
    // An attribute stored as a CArgumentInteger instead of text; getIntegerAttribute reports it as
    // missing.
    root.GetAttributes()->Set("n", new CArgumentInteger(5));
    auto* pData = new CDataChunk(CHUNK_DATA);
    pData->SetName("blob");
    pData->m_Data = {1, 2, 3};
    root.AddChild(pData);
    auto* pObject = new CElementChunk();
    pObject->SetName("object");
    pObject->SetText("inside");
    auto* pNested = new CDataChunk(200);
    pObject->AddChild(pNested);
    root.AddChild(pObject);
    auto* pHistory = new CHistoryChunk();
    root.AddChild(pHistory);
    auto pSaved = MakeStrong<CUnlimitedStream>();
    ASSERT_TRUE(root.Save(pSaved));

    Strong<CBaseObject> pDocument = Load(std::string(reinterpret_cast<const char*>(pSaved->GetData()), pSaved->GetSize()));
    Strong<CBaseObject> pRoot = Object(Get(pDocument, "rootElement"));
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(Text(pRoot, "name"), "map");
    EXPECT_EQ(Int(Attribute(pRoot, "getIntegerAttribute", "x")), 3);
    // An attribute stored as a number is not text.
    EXPECT_EQ(Attribute(pRoot, "getIntegerAttribute", "n").m_strError, "attribute n doesn't exist");
    // Of the three children (data, element, history) only the element chunk becomes an element.
    // The nested data chunk under object is skipped too, which leaves object with no children.
    EXPECT_EQ(Int(Get(pRoot, "childrenCount")), 1);
    std::vector<Strong<CBaseObject>> children = Children(pRoot);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(Text(children[0], "name"), "object");
    EXPECT_EQ(Text(children[0], "text"), "inside");
    EXPECT_EQ(Int(Get(children[0], "childrenCount")), 0);

    // Clearing and dropping everything frees the chunks that had no element of their own.
    EXPECT_TRUE(Method(pRoot, "clear", *CArgs()).m_bOk);
    pDocument = nullptr;
    pRoot = nullptr;
    EXPECT_EQ(Text(children[0], "text"), "inside");
}
