/*
 * Tests the script-facing natives for resources, exports, files, streams and text readers by
 * calling each reflected function directly, as an engine would from a script of a given resource.
 * The fixture writes two resources into a temporary root and refreshes the manager. Every call
 * then goes through CallAs, which binds a native state to a caller resource and an optional this
 * object. Global, Method and Property differ only in where they look up the reflected function.
 * Each returns a Result holding success, the last error text and any return value, so tests can
 * check both values and exact messages.
 */
#include "../Engine/ScriptingTesting.h"
#include "ResourceTesting.h"

#include <Scripting/ScriptStream.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace ResourceTesting;
using namespace ScriptingTesting;

namespace
{
    // A function whose call does nothing and reports success; the Exports test compares its
    // identity, so its body never matters.
    class CNativeFunction : public CFunction
    {
    public:
        bool Call(const CArgumentArray*, CReturnValue*) override { return true; }
    };

    class ResourceNativesTest : public ::testing::Test, public CResourceFixture
    {
    protected:
        // Runs before each test: "mine" gets meta attributes, a four-byte binary file and a text
        // file with a CRLF line break, and "other" gets an empty meta. Both must be written before
        // RefreshResources(false) so the manager sees them; only then can Find resolve "mine".
        void SetUp() override
        {
            AddResource("mine", "<meta author=\"me\" version=\"3\" description=\"desc\"/>",
                {{"data.bin", std::string("\x01\x02\x03\x04", 4)}, {"text.txt", "a\r\nb"}});
            AddResource("other", "<meta/>", {{"x.txt", "other"}});
            m_pManager->RefreshResources(false);
            m_pMine = Find("mine");
            m_pScripting = m_pManager->GetScripting();
        }

        // A call as an engine makes it from a script of the resource.
        Result CallAs(CResource* pCaller, const ReflectedFunction& function, CBaseObject* pThis,
            const std::vector<Value>& arguments)
        {
            // The arguments are copied into a fresh array for each call, so one call never sees
            // another's values.
            auto pArguments = MakeStrong<CArgumentArray>();
            for (const Value& v : arguments)
                pArguments->Add(v);
            // The caller resource decides which resource the file natives act on; null stands for
            // a call from no resource.
            CNativeState state(m_pScripting, pCaller, pArguments);
            state.m_pThis = pThis;
            Result result;
            result.m_bOk = state.Invoke(function);
            // The error text is read right after Invoke, so it reflects this call; tests compare
            // it only where they expect a failure.
            result.m_strError = GetLastError();
            if (CArgument* pValue = state.m_RVal.GetReturnArgument())
                result.m_pValue = pValue;
            return result;
        }
        Result Global(const char* szName, const std::vector<Value>& arguments = {}, CResource* pCaller = nullptr)
        {
            // A missing native records a test failure but still yields an empty Result, so the
            // test goes on. Without an explicit caller, the call is made as "mine".
            ReflectedFunction* pFunction = m_pScripting->m_Global.FindFunction(szName);
            EXPECT_NE(pFunction, nullptr) << szName;
            return pFunction ? CallAs(pCaller ? pCaller : m_pMine, *pFunction, nullptr, arguments) : Result();
        }
        Result Method(CBaseObject* pThis, const char* szName, const std::vector<Value>& arguments = {})
        {
            ReflectedFunction* pFunction = pThis->GetReflectedClass()->FindFunction(szName);
            EXPECT_NE(pFunction, nullptr) << szName;
            return pFunction ? CallAs(m_pMine, *pFunction, pThis, arguments) : Result();
        }
        Result Property(CBaseObject* pThis, const char* szName)
        {
            ReflectedProperty* pProperty = pThis->GetReflectedClass()->GetProperty(szName);
            EXPECT_NE(pProperty, nullptr) << szName;
            // A property is read by wrapping its getter and user data in a ReflectedFunction and
            // invoking that with no arguments.
            return pProperty ? CallAs(m_pMine, ReflectedFunction(pProperty->m_Getter, pProperty->m_pUser, false), pThis, {})
                             : Result();
        }
        Strong<CBaseObject> Open(const char* szPath, bool bWritable = false)
        {
            // The writable flag is always passed, false by default, so this opens read-only unless
            // asked otherwise.
            Result r = Global("openFile", {Str(szPath), Bool(bWritable)});
            EXPECT_TRUE(r.m_bOk) << r.m_strError;
            return r.Object();
        }
        std::string DiskFile(const std::string& path)
        {
            // Reads the file's raw bytes from the temporary root directly, not through the
            // engine's file system, to check exactly what a native wrote to disk.
            std::ifstream in(m_Root.Path() + "/" + path, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }

        CResource* m_pMine = nullptr;
        CScripting* m_pScripting = nullptr;
    };

    std::string Bytes(const Result& r)
    {
        size_t length = 0;
        // A missing or non-byte value yields the marker text instead of bytes, so a failed
        // comparison prints something readable.
        const unsigned char* p = r.m_pValue && r.m_pValue->IsBytes() ? r.m_pValue->ToBytes(&length) : nullptr;
        return p ? std::string(reinterpret_cast<const char*>(p), length) : "<not bytes>";
    }
}

TEST_F(ResourceNativesTest, ResourceLookupAndProperties)
{
    ReflectedProperty* pThis = m_pScripting->m_Global.FindProperty("thisResource");
    ASSERT_NE(pThis, nullptr);
    // The same getter returns the caller itself, or null when the call comes from no resource.
    EXPECT_EQ(CallAs(m_pMine, ReflectedFunction(pThis->m_Getter, pThis->m_pUser, false), nullptr, {}).Object(), m_pMine);
    EXPECT_TRUE(CallAs(nullptr, ReflectedFunction(pThis->m_Getter, pThis->m_pUser, false), nullptr, {}).m_pValue->IsNull());

    // "MINE" still finds "mine", so the lookup ignores case.
    EXPECT_EQ(Global("findResourceByName", {Str("MINE")}).Object(), m_pMine);
    EXPECT_TRUE(Global("findResourceByName", {Str("none")}).m_pValue->IsNull());
    EXPECT_EQ(Global("findResourceByName", {Int(1)}).m_strError, "Expected string for argument 1");
    Result all = Global("getResources");
    ASSERT_TRUE(all.m_pValue && all.m_pValue->IsArray());
    // Exactly the two resources written in SetUp.
    EXPECT_EQ(static_cast<CArgumentArray*>(all.m_pValue.Get())->GetCount(), 2u);

    EXPECT_EQ(Property(m_pMine, "name").String(), "mine");
    EXPECT_EQ(Property(m_pMine, "author").String(), "me");
    EXPECT_EQ(Property(m_pMine, "version").String(), "3");
    EXPECT_EQ(Property(m_pMine, "description").String(), "desc");
    EXPECT_FALSE(Property(m_pMine, "isStarted").m_pValue->ToBoolean());
    EXPECT_TRUE(Method(m_pMine, "start").m_pValue->ToBoolean());
    EXPECT_TRUE(Property(m_pMine, "isStarted").m_pValue->ToBoolean());
    EXPECT_FALSE(Property(m_pMine, "isStarting").m_pValue->ToBoolean());
    EXPECT_TRUE(Method(m_pMine, "restart").m_pValue->ToBoolean());
    EXPECT_TRUE(Method(m_pMine, "stop").m_pValue->ToBoolean());
    // A second stop of an already stopped resource reports false.
    EXPECT_FALSE(Method(m_pMine, "stop").m_pValue->ToBoolean());
}

TEST_F(ResourceNativesTest, Exports)
{
    // The resource is started first so its exports have running environments to belong to.
    ASSERT_TRUE(m_pMine->Start());
    auto pFunction = MakeStrong<CNativeFunction>();
    EXPECT_TRUE(Global("exportFunction", {Str("add"), Fn(pFunction)}).m_bOk);
    EXPECT_EQ(Global("exportFunction", {Str("bad"), Int(1)}).m_strError, "Expected Function for argument 2");
    Result value = Method(m_pMine, "getExport", {Str("add")});
    ASSERT_TRUE(value.m_pValue && value.m_pValue->IsFunction());
    // The export hands back the very function object that was registered.
    EXPECT_EQ(value.m_pValue->ToFunction(), pFunction.Get());
    EXPECT_TRUE(Method(m_pMine, "getExport", {Str("never")}).m_pValue->IsNull());
    Result map = Property(m_pMine, "exports");
    ASSERT_TRUE(map.m_pValue && map.m_pValue->IsMap());
    EXPECT_EQ(static_cast<CArgumentMap*>(map.m_pValue.Get())->GetCount(), 1u);
    // Exported functions go with the environments that made them.
    ASSERT_TRUE(m_pMine->Stop(false));
    EXPECT_TRUE(Method(m_pMine, "getExport", {Str("add")}).m_pValue->IsNull());
}

TEST_F(ResourceNativesTest, FileNativesActOnTheCallingResource)
{
    EXPECT_NE(Open("data.bin"), nullptr);
    // A relative path that climbs out of the caller's folder gives null, but the absolute path
    // into another resource opens read-only. Asking for write access there gives null.
    EXPECT_TRUE(Global("openFile", {Str("../other/x.txt")}).m_pValue->IsNull());
    EXPECT_NE(Open("/resources/other/x.txt"), nullptr);
    EXPECT_TRUE(Global("openFile", {Str("/resources/other/x.txt"), Bool(true)}).m_pValue->IsNull());
    EXPECT_TRUE(Global("fileExists", {Str("data.bin")}).m_pValue->ToBoolean());
    // With false as the second argument, the same file is reported absent.
    EXPECT_FALSE(Global("fileExists", {Str("data.bin"), Bool(false)}).m_pValue->ToBoolean());
    EXPECT_FALSE(Global("fileExists", {Str("x.txt")}).m_pValue->ToBoolean());
    // Whether a relative path exists depends on the caller: x.txt is found only when "other"
    // calls.
    EXPECT_TRUE(Global("fileExists", {Str("x.txt")}, Find("other")).m_pValue->ToBoolean());

    EXPECT_EQ(Global("loadTextFile", {Str("text.txt")}).String(), "a\r\nb");
    EXPECT_TRUE(Global("loadTextFile", {Str("none.txt")}).m_pValue->IsNull());
    // Even empty text produces a three-byte prefix on disk, and non-empty text follows that
    // prefix.
    EXPECT_TRUE(Global("saveTextFile", {Str("saved.txt"), Str("")}).m_pValue->ToBoolean());
    EXPECT_EQ(DiskFile("resources/mine/saved.txt"), "\xEF\xBB\xBF");
    EXPECT_TRUE(Global("saveTextFile", {Str("saved.txt"), Str("hi")}).m_pValue->ToBoolean());
    EXPECT_EQ(DiskFile("resources/mine/saved.txt"), "\xEF\xBB\xBFhi");
    // Saving through an absolute path, even into the caller's own folder, gives null.
    EXPECT_TRUE(Global("saveTextFile", {Str("/resources/mine/x.txt"), Str("hi")}).m_pValue->IsNull());
    // UTF-16 little-endian text is loaded as UTF-8.
    Write("resources/mine/utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
    EXPECT_EQ(Global("loadTextFile", {Str("utf16.txt")}).String(), "hi");
    EXPECT_NE(Global("createFile", {Str("made.bin")}).Object(), nullptr);
}

TEST_F(ResourceNativesTest, StreamReadsAndWritesEveryType)
{
    // createFile returns a writable stream, which this test fills and then reads back.
    Strong<CBaseObject> pStream = Global("createFile", {Str("numbers.bin")}).Object();
    ASSERT_NE(pStream, nullptr);
    struct tType
    {
        const char* m_szName;
        Value m_Value;
        size_t m_Size;
    };
    // Each entry is a native name suffix, a value inside that type's range, and its width in
    // bytes. Summed, the widths give total = 42.
    const tType types[] = {
        {"Int8", Int(-2), 1}, {"UInt8", Int(200), 1}, {"Int16", Int(-300), 2}, {"UInt16", Int(60000), 2},
        {"Int32", Int(-70000), 4}, {"UInt32", Long(4000000000LL), 4}, {"Int64", Long(-5000000000LL), 8},
        {"UInt64", Long(5000000000LL), 8}, {"Float", Float(1.5f), 4}, {"Double", Double(2.25), 8},
    };
    size_t total = 0;
    for (const tType& t : types) {
        Result r = Method(pStream, (std::string("write") + t.m_szName).c_str(), {t.m_Value});
        EXPECT_TRUE(r.m_bOk) << t.m_szName << ": " << r.m_strError;
        // Float and Double reject a string as "number"; all the integer writes reject it as
        // "integer".
        EXPECT_EQ(Method(pStream, (std::string("write") + t.m_szName).c_str(), {Str("x")}).m_strError,
            "Expected " + std::string(t.m_szName[0] == 'F' || t.m_szName[0] == 'D' ? "number" : "integer") +
                " for argument 1")
            << t.m_szName;
        total += t.m_Size;
    }
    EXPECT_TRUE(Method(pStream, "writeString", {Str("text")}).m_bOk);
    auto pBytes = Own(new CArgumentBytes("\x00\x01", 2));
    EXPECT_TRUE(Method(pStream, "writeBytes", {pBytes}).m_bOk);
    EXPECT_EQ(Method(pStream, "writeBytes", {Str("no")}).m_strError, "Expected bytes for argument 1");
    // "text" takes 5 bytes and the byte array 2, so the length is 42 + 5 + 2 = 49.
    EXPECT_EQ(Property(pStream, "length").Integer(), static_cast<int32_t>(total + 5 + 2));
    EXPECT_TRUE(Method(pStream, "close").m_bOk);

    Strong<CBaseObject> pRead = Open("numbers.bin");
    ASSERT_NE(pRead, nullptr);
    for (const tType& t : types) {
        Result r = Method(pRead, (std::string("read") + t.m_szName).c_str());
        ASSERT_TRUE(r.m_bOk) << t.m_szName << ": " << r.m_strError;
        double dExpected = 0, dActual = 0;
        // Values are compared as doubles, so 1.5f and 2.25 must survive the round trip exactly.
        t.m_Value->ToNumber(dExpected);
        r.m_pValue->ToNumber(dActual);
        EXPECT_EQ(dActual, dExpected) << t.m_szName;
    }
    EXPECT_EQ(Method(pRead, "readString").String(), "text");
    EXPECT_EQ(Bytes(Method(pRead, "readBytes", {Int(2)})), std::string("\x00\x01", 2));
    // After everything is read back, the position is 42 + 7 = 49, the end of the file.
    EXPECT_EQ(Property(pRead, "position").Integer(), static_cast<int32_t>(total + 7));
    EXPECT_EQ(Method(pRead, "readInt32").m_strError, "unable to read");
    // Reads past the end fail; a huge byte count fails with the same message as a short integer
    // read.
    EXPECT_EQ(Method(pRead, "readBytes", {Int(1 << 30)}).m_strError, "unable to read");
    EXPECT_EQ(Method(pRead, "readString").m_strError, "unable to read string");
    // A read-only stream refuses writes.
    EXPECT_EQ(Method(pRead, "writeInt8", {Int(1)}).m_strError, "unable to write");
}

TEST_F(ResourceNativesTest, ClosedStreamsAndReadersFailWithTheirMessages)
{
    Strong<CBaseObject> pStream = Open("text.txt");
    ASSERT_NE(pStream, nullptr);
    // readLine removes the CRLF line break, so "a\r\nb" yields "a", then "b", then null.
    EXPECT_EQ(Method(pStream, "readLine").String(), "a");
    EXPECT_EQ(Method(pStream, "readLine").String(), "b");
    EXPECT_TRUE(Method(pStream, "readLine").m_pValue->IsNull());

    Strong<CBaseObject> pReader = New(m_pScripting, m_pScripting->m_pTextReaderClass, {Obj(Open("text.txt"))});
    ASSERT_NE(pReader, nullptr);
    EXPECT_EQ(Method(pReader, "readCharacter").Integer(), 'a');
    // After readCharacter has taken 'a', the rest of that line is empty, and loadText returns
    // everything left.
    EXPECT_EQ(Method(pReader, "readLine").String(), "");
    EXPECT_EQ(Method(pReader, "loadText").String(), "b");
    EXPECT_TRUE(Method(pReader, "readLine").m_pValue->IsNull());
    EXPECT_TRUE(Method(pReader, "readCharacter").m_pValue->IsNull());
    EXPECT_TRUE(Method(pReader, "close").m_bOk);
    for (const char* szMember : {"close", "readLine", "loadText", "readCharacter"})
        EXPECT_EQ(Method(pReader, szMember).m_strError, "TextReader is closed") << szMember;

    EXPECT_TRUE(Method(pStream, "close").m_bOk);
    // Closing twice, and reading length or position after closing, report "already closed"; reads
    // and writes report "stream closed" instead.
    EXPECT_EQ(Method(pStream, "close").m_strError, "stream already closed");
    EXPECT_EQ(Property(pStream, "length").m_strError, "stream already closed");
    EXPECT_EQ(Property(pStream, "position").m_strError, "stream already closed");
    for (const char* szMember : {"readLine", "readString", "readInt8", "readDouble"})
        EXPECT_EQ(Method(pStream, szMember).m_strError, "stream closed") << szMember;
    EXPECT_EQ(Method(pStream, "readBytes", {Int(1)}).m_strError, "stream closed");
    EXPECT_EQ(Method(pStream, "writeString", {Str("x")}).m_strError, "stream closed");
    // A TextReader cannot be built over a closed stream, and its constructor rejects anything that
    // is not a Stream.
    Result constructed = Call(m_pScripting, m_pScripting->m_pTextReaderClass->m_Constructor, nullptr, {Obj(pStream)});
    EXPECT_EQ(constructed.m_strError, "stream closed");
    constructed = Call(m_pScripting, m_pScripting->m_pTextReaderClass->m_Constructor, nullptr, {Int(1)});
    EXPECT_EQ(constructed.m_strError, "Expected Stream for argument 1");
}

TEST_F(ResourceNativesTest, LongLinesComeInPieces)
{
    Write("resources/mine/long.txt", std::string(1500, 'x') + "\nend");
    Strong<CBaseObject> pStream = Open("long.txt");
    // readLine returns at most 1023 characters per call: the 1500 x's come back as 1023 and then
    // the remaining 477, before "end".
    EXPECT_EQ(Method(pStream, "readLine").String().size(), 1023u);
    EXPECT_EQ(Method(pStream, "readLine").String().size(), 477u);
    EXPECT_EQ(Method(pStream, "readLine").String(), "end");
}
