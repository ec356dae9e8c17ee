/*
 * Tests the argument value types. They cover the factory that builds a value from a type code,
 * script-facing type names, numeric conversions, accessors used on the wrong type, object lookup
 * through reflected classes, cloning, array and map ownership, return values, and the recycling of
 * array lists. Values are held through Strong. Own adopts the single reference a fresh value
 * starts with, so the tests can check exact reference counts. CProbe and CDeleteProbe count their
 * destruction through an int the test owns, which shows exactly when a held object or a module
 * wrapper is released.
 */
#include "ArgumentTesting.h"

#include <Engine/Reflection.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Torvane3D;
using namespace ArgumentTesting;

namespace
{
    // Adopt takes over the reference rather than adding one, which is why the factory test expects
    // a count of 1.
    Strong<CArgument> Own(CArgument* p)
    {
        return Strong<CArgument>::Adopt(p);
    }

    struct CProbe : CBaseObject
    {
        // With no counter pointer, as at 462, destruction is simply not counted.
        explicit CProbe(int* pDestroyed = nullptr) : m_pDestroyed(pDestroyed) {}
        ~CProbe() override
        {
            if (m_pDestroyed)
                ++*m_pDestroyed;
        }
        int* m_pDestroyed;
    };

    struct CDeleteProbe : CBase
    {
        // The counter pointer must not be null, because the destructor increments it unchecked.
        // The probe is attached as a module interface at 537 and 596.
        explicit CDeleteProbe(int* pDeleted) : m_pDeleted(pDeleted) {}
        ~CDeleteProbe() override { ++*m_pDeleted; }
        int* m_pDeleted;
    };

    // A value whose engine cannot copy it.
    struct CUncopyable : CArgumentSqRef
    {
        // Clone returns null. ArrayAddOperations expects an ARGUMENT_UNDEFINED element where such
        // a value is added.
        CArgument* Clone() const override { return nullptr; }
    };

    // The start value lets a test tell "left alone" from "written". At 444 the string "12" leaves
    // 77 unchanged, while at 380 the 9 is overwritten with 0.
    template <class T>
    T Convert(const CArgument* p, T start = T{})
    {
        T value = start;
        p->ToNumber(value);
        return value;
    }
}

TEST(Arguments, FactoryMakesTheClassOfEachReadableCode)
{
    const unsigned readable[] = {0, 1, 2, 4, 5, 6, 8, 9, 11, 12, 15, 16, 17, 18, 19, 21};
    // All 256 codes are tried. Only the 16 listed ones may produce a value, and each one must
    // report the code it was made with and a reference count of 1.
    for (unsigned code = 0; code < 256; ++code) {
        Strong<CArgument> p = Own(CArgument::Create(code));
        bool bReadable = std::find(std::begin(readable), std::end(readable), code) != std::end(readable);
        EXPECT_EQ(p.Get() != nullptr, bReadable) << code;
        if (p) {
            EXPECT_EQ(p->GetType(), code);
            EXPECT_EQ(p->GetRefCount(), 1);
        }
    }
    // Zero-valued.
    EXPECT_STREQ(Own(CArgument::Create(2))->ToString(), "");
    EXPECT_EQ(Convert<int64_t>(Own(CArgument::Create(15)), 9), 0);
    EXPECT_EQ(Own(CArgument::Create(6))->ToObject(), nullptr);
    EXPECT_EQ(static_cast<CArgumentArray*>(Own(CArgument::Create(17)).Get())->GetCount(), 0u);
}

TEST(Arguments, TypeNames)
{
    EXPECT_STREQ(g_rgpszArgumentTypes[ARGUMENT_VECTOR3D], "ARGUMENT_VECTOR3D");
    // Several codes share one script-facing name: float and double are both "number". Code 22 lies
    // past the known codes and gives "unknown".
    EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_NIL), "null");
    EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_FLOAT), "number");
    EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_DOUBLE), "number");
    EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_LONGINTEGER), "integer");
    EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_OBJECT), "instance");
    EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_NETOBJECT), "element");
    EXPECT_STREQ(GetArgumentTypeName(ARGUMENT_BYTES), "bytes");
    EXPECT_STREQ(GetArgumentTypeName(22), "unknown");
}

TEST(Arguments, NumberConversions)
{
    // 2^63 is exactly representable as a double. INT64_MAX rounds up to it when converted, which
    // is why the "long max" row expects TWO_63.
    constexpr double TWO_63 = 9223372036854775808.0;
    struct Case
    {
        const char* szName;
        Strong<CArgument> pValue;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double d;
    };
    // Out-of-range doubles clamp: 2^63 gives INT32_MAX and INT64_MAX but exactly 2^63 as uint64_t.
    // Narrowing an integer keeps its low bits: INT64_MAX gives -1 and 0xFFFFFFFF. Fractions
    // truncate toward zero: -2.9 gives -2, which reads as 0xFFFFFFFE unsigned.
    const Case cases[] = {
        {"int -1", Own(new CArgumentInteger(-1)), -1, 0xFFFFFFFFu, -1, UINT64_MAX, -1.0},
        {"int min", Own(new CArgumentInteger(INT32_MIN)), INT32_MIN, 0x80000000u, INT32_MIN,
            static_cast<uint64_t>(int64_t(INT32_MIN)), -2147483648.0},
        {"long max", Own(new CArgumentLongInteger(INT64_MAX)), -1, 0xFFFFFFFFu, INT64_MAX, uint64_t(INT64_MAX), TWO_63},
        {"double 2.9", Own(new CArgumentDouble(2.9)), 2, 2, 2, 2, 2.9},
        {"double -2.9", Own(new CArgumentDouble(-2.9)), -2, 0xFFFFFFFEu, -2, UINT64_MAX - 1, -2.9},
        {"float 7.5", Own(new CArgumentFloat(7.5f)), 7, 7, 7, 7, 7.5},
        {"double 2^63", Own(new CArgumentDouble(TWO_63)), INT32_MAX, 0xFFFFFFFFu, INT64_MAX, uint64_t(1) << 63, TWO_63},
        {"double 1.5 * 2^63", Own(new CArgumentDouble(TWO_63 * 1.5)), INT32_MAX, 0xFFFFFFFFu, INT64_MAX,
            (uint64_t(1) << 63) + (uint64_t(1) << 62), TWO_63 * 1.5},
        {"double 1e30", Own(new CArgumentDouble(1e30)), INT32_MAX, 0xFFFFFFFFu, INT64_MAX, UINT64_MAX, 1e30},
        {"double -1e30", Own(new CArgumentDouble(-1e30)), INT32_MIN, 0, INT64_MIN, uint64_t(1) << 63, -1e30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Convert<int32_t>(c.pValue), c.i32) << c.szName;
        EXPECT_EQ(Convert<uint32_t>(c.pValue), c.u32) << c.szName;
        EXPECT_EQ(Convert<int64_t>(c.pValue), c.i64) << c.szName;
        EXPECT_EQ(Convert<uint64_t>(c.pValue), c.u64) << c.szName;
        EXPECT_DOUBLE_EQ(Convert<double>(c.pValue), c.d) << c.szName;
        // The float result is compared with the row's double narrowed to float, not with a
        // separate expected value.
        EXPECT_FLOAT_EQ(Convert<float>(c.pValue), static_cast<float>(c.d)) << c.szName;
    }
    // NaN converts to 0 for the integer types, overwriting the start value 5, and stays NaN as a
    // double.
    Strong<CArgument> pNaN = Own(new CArgumentFloat(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(Convert<int32_t>(pNaN, 5), 0);
    EXPECT_EQ(Convert<uint64_t>(pNaN, 5), 0u);
    EXPECT_TRUE(std::isnan(Convert<double>(pNaN)));
}

TEST(Arguments, AccessorsOnTheWrongCodeLeaveTheOutputAlone)
{
    // Six misuses follow: the string-to-number conversion, ToVector3D, ToString, ToBoolean,
    // ToFunction and ToObject. Each logs one error.
    CLogCapture errors(LOG_ERROR);
    Strong<CArgument> pString = Own(new CArgumentString("12"));
    Strong<CArgument> pNumber = Own(new CArgumentInteger(12));
    EXPECT_EQ(Convert<int32_t>(pString, 77), 77);
    CVector3D vec(1, 2, 3);
    pNumber->ToVector3D(vec);
    EXPECT_EQ(vec, CVector3D(1, 2, 3));
    size_t length = 5;
    EXPECT_EQ(pNumber->ToString(&length), nullptr);
    EXPECT_EQ(length, 5u);
    // An integer does not convert to a boolean: 12 reads as false, as a misuse.
    EXPECT_FALSE(pNumber->ToBoolean());
    EXPECT_EQ(pNumber->ToFunction(), nullptr);
    EXPECT_EQ(pNumber->ToObject(), nullptr);
    EXPECT_EQ(errors.m_Lines.size(), 6u); // each misuse is reported
}

TEST(Arguments, ObjectsByReflectedClass)
{
    ReflectedClass base("Base", nullptr);
    ReflectedClass derived("Derived", &base);
    ReflectedClass other("Other", nullptr);
    auto pObject = MakeStrong<CProbe>();
    // The class is read at call time. Clearing it at 471 makes the base-class query fail, while
    // ToObject without a class does not consult it.
    pObject->SetReflectedClass(&derived);

    Strong<CArgument> pValue = Own(pObject->CreateArgument());
    EXPECT_EQ(pValue->GetType(), ARGUMENT_OBJECT);
    EXPECT_EQ(pValue->ToObject(), pObject.Get());
    EXPECT_EQ(pValue->ToObject(&derived), pObject.Get());
    EXPECT_EQ(pValue->ToObject(&base), pObject.Get());
    EXPECT_EQ(pValue->ToObject(&other), nullptr);
    pObject->SetReflectedClass(nullptr);
    EXPECT_EQ(pValue->ToObject(&base), nullptr);
}

TEST(Arguments, ClonesAreDeepForDataAndSharedForObjects)
{
    int destroyed = 0;
    auto pObject = Strong<CProbe>::Adopt(new CProbe(&destroyed));
    auto pArray = MakeStrong<CArgumentArray>();
    pArray->AddString("text");
    pArray->AddObject(pObject);
    // The count is 2: the test's Strong plus the array element.
    EXPECT_EQ(pObject->GetRefCount(), 2);

    Strong<CArgument> pCopy = Own(pArray->Clone());
    auto* pCopyArray = static_cast<CArgumentArray*>(pCopy.Get());
    // Strings are copied, so the change at 487 leaves the copy reading "text". Objects are shared,
    // which is why the count rises to 3 with the clone.
    EXPECT_NE(pCopyArray->Get(0), pArray->Get(0));
    static_cast<CArgumentString*>(pArray->Get(0))->SetString("changed", 7);
    EXPECT_STREQ(pCopyArray->Get(0)->ToString(), "text");
    EXPECT_EQ(pCopyArray->Get(1)->ToObject(), pObject.Get());
    EXPECT_EQ(pObject->GetRefCount(), 3);

    // Dropping both arrays returns the count to 1, and the probe is destroyed only when the last
    // Strong goes.
    pArray = nullptr;
    pCopy = nullptr;
    EXPECT_EQ(pObject->GetRefCount(), 1);
    pObject = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(Arguments, ArrayAddOperations)
{
    // Eight values are added to an array created with 4 as its argument, so the array must grow
    // past that.
    auto pArray = MakeStrong<CArgumentArray>(4);
    pArray->AddNumber(int32_t(1));
    pArray->AddNumber(int64_t(2));
    pArray->AddNumber(3.0f);
    pArray->AddNumber(4.0);
    pArray->AddObject(nullptr);
    pArray->AddString(nullptr);
    pArray->Add(Own(new CUncopyable()));
    // A null object, a null string and a null value each become ARGUMENT_NIL. A Get past the end
    // returns null instead of failing.
    pArray->Add(nullptr);
    const uint8_t expected[] = {ARGUMENT_INTEGER, ARGUMENT_LONGINTEGER, ARGUMENT_FLOAT, ARGUMENT_DOUBLE, ARGUMENT_NIL,
        ARGUMENT_NIL, ARGUMENT_UNDEFINED, ARGUMENT_NIL};
    ASSERT_EQ(pArray->GetCount(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(pArray->Get(i)->GetType(), expected[i]) << i;
    EXPECT_EQ(pArray->Get(99), nullptr);
}

TEST(Arguments, MoveHandsElementsOverWithoutCounting)
{
    auto pSource = MakeStrong<CArgumentArray>();
    auto pDestination = MakeStrong<CArgumentArray>();
    pSource->AddBoolean(true);
    pDestination->AddNumber(1);
    CArgument* pElement = pSource->Get(0);
    // The destination's earlier element is replaced, not appended to. The moved element keeps its
    // single reference, so no count changes hands.
    pSource->Move(pDestination);
    EXPECT_EQ(pSource->GetCount(), 0u);
    ASSERT_EQ(pDestination->GetCount(), 1u);
    EXPECT_EQ(pDestination->Get(0), pElement);
    EXPECT_EQ(pElement->GetRefCount(), 1);
}

TEST(Arguments, MapOwnership)
{
    int deleted = 0;
    auto pMap = MakeStrong<CArgumentMap>(8);
    auto* pFirst = new CArgumentInteger(1);
    pFirst->SetModuleInterface(new CDeleteProbe(&deleted));
    // Set adopts the caller's reference. Setting the same pointer again must not release it, or
    // its count would fall to zero.
    pMap->Set("a", pFirst);
    EXPECT_EQ(pFirst->GetRefCount(), 1); // adopted, not counted again
    pMap->Set("a", pFirst);              // the same value: nothing changes
    EXPECT_EQ(pMap->Get("a"), pFirst);
    EXPECT_EQ(deleted, 0);

    // Replacing a value releases the old one together with its module interface, which the probe's
    // count shows.
    pMap->Set("a", new CArgumentInteger(2)); // the old value is released with its wrapper
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(Convert<int32_t>(pMap->Get("a")), 2);

    // Keys are length-counted: "a\0b" is a second key, not "a". Lookup is case-sensitive, so "A"
    // is absent.
    pMap->Set(std::string_view("a\0b", 3), new CArgumentBoolean(true));
    EXPECT_EQ(pMap->GetCount(), 2u);
    EXPECT_EQ(pMap->Get("A"), nullptr);
    EXPECT_TRUE(pMap->Remove("a"));
    EXPECT_FALSE(pMap->Remove("a"));
    // Setting a null value adds no entry, so the count stays at 1.
    pMap->Set("x", nullptr);
    EXPECT_EQ(pMap->GetCount(), 1u);
    pMap->Clear();
    EXPECT_EQ(pMap->GetCount(), 0u);
}

TEST(Arguments, ReturnValueIsTheFirstElement)
{
    CReturnValue rval;
    // An empty return value gives null. Later elements are ignored, and the container itself
    // reports ARGUMENT_ARRAY.
    EXPECT_EQ(rval.GetReturnArgument(), nullptr);
    rval.AddString("first");
    rval.AddString("ignored");
    EXPECT_STREQ(rval.GetReturnArgument()->ToString(), "first");
    EXPECT_EQ(rval.GetType(), ARGUMENT_ARRAY);
}

TEST(Arguments, PlainValuesAreOnlyNullOrUndefined)
{
    CLogCapture errors(LOG_ERROR);
    EXPECT_EQ(Own(new CArgument())->GetType(), ARGUMENT_NIL);
    EXPECT_EQ(Own(new CArgument(ARGUMENT_UNDEFINED))->GetType(), ARGUMENT_UNDEFINED);
    // A plain CArgument keeps only ARGUMENT_UNDEFINED. Any other code, such as ARGUMENT_STRING,
    // yields ARGUMENT_NIL. Cloning keeps UNDEFINED, and IsNull is true for it.
    EXPECT_EQ(Own(new CArgument(ARGUMENT_STRING))->GetType(), ARGUMENT_NIL);
    EXPECT_EQ(Own(Own(new CArgument(ARGUMENT_UNDEFINED))->Clone())->GetType(), ARGUMENT_UNDEFINED);
    EXPECT_TRUE(Own(new CArgument(ARGUMENT_UNDEFINED))->IsNull());
}

// A recycled list hands its plain values out again for values of the same code at the same
// place; anything held elsewhere, wrapped by a module, too long or not plain is let go.
TEST(Arguments, RecycleReusesOnlyPlainValuesNobodyHolds)
{
    int destroyed = 0, deleted = 0;
    auto pList = MakeStrong<CArgumentArray>();
    pList->AddNumber(int32_t(1));
    pList->AddString("abc");
    pList->AddNumber(2.0);
    pList->AddObject(Strong<CProbe>::Adopt(new CProbe(&destroyed)));
    pList->AddBoolean(true);
    pList->AddString(std::string(300, 'x').c_str());
    pList->AddNumber(int64_t(7));
    std::vector<CArgument*> before;
    for (size_t i = 0; i < pList->GetCount(); ++i)
        before.push_back(pList->Get(i));
    // Strong made from a raw pointer adds a reference, so this double has a count of 2 until
    // Recycle drops the list's one, as 603 checks.
    Strong<CArgument> pHeld(before[2]);
    before[6]->SetModuleInterface(new CDeleteProbe(&deleted));

    pList->Recycle();
    EXPECT_EQ(pList->GetCount(), 0u);
    EXPECT_EQ(pList->Get(0), nullptr);
    EXPECT_EQ(destroyed, 1); // the object is not kept alive by the list
    EXPECT_EQ(deleted, 1);   // nor the wrapped value
    EXPECT_EQ(pHeld->GetRefCount(), 1);

    // Slots 0 and 1 get back their old integer and string. Slot 2's double is held elsewhere, so a
    // new one is made. Slot 4 was a boolean, so the int32 9 gets a new value. The 300-character
    // string and the wrapped int64 are not reused.
    pList->AddNumber(int32_t(5));
    // The reused string takes the embedded NUL and the explicit length of 4.
    pList->AddString("xy\0z", 4);
    pList->AddNumber(3.0);
    pList->AddBoolean(false);
    pList->AddNumber(int32_t(9)); // a boolean was kept here
    pList->AddString("long");
    pList->AddNumber(int64_t(8));
    ASSERT_EQ(pList->GetCount(), 7u);
    EXPECT_EQ(pList->Get(0), before[0]);
    EXPECT_EQ(pList->Get(1), before[1]);
    EXPECT_NE(pList->Get(2), pHeld.Get());
    EXPECT_EQ(Convert<double>(pHeld), 2.0); // the held value kept its own

    const uint8_t codes[] = {ARGUMENT_INTEGER, ARGUMENT_STRING, ARGUMENT_DOUBLE, ARGUMENT_BOOLEAN, ARGUMENT_INTEGER,
        ARGUMENT_STRING, ARGUMENT_LONGINTEGER};
    for (size_t i = 0; i < std::size(codes); ++i)
        EXPECT_EQ(pList->Get(i)->GetType(), codes[i]) << i;
    EXPECT_EQ(Convert<int32_t>(pList->Get(0)), 5);
    size_t length = 0;
    EXPECT_EQ(std::string(pList->Get(1)->ToString(&length), 4), std::string("xy\0z", 4));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(Convert<double>(pList->Get(2)), 3.0);
    EXPECT_FALSE(pList->Get(3)->ToBoolean());
    EXPECT_EQ(Convert<int32_t>(pList->Get(4)), 9);
    EXPECT_EQ(Convert<int64_t>(pList->Get(6)), 8);
    for (size_t i = 0; i < pList->GetCount(); ++i)
        EXPECT_EQ(pList->Get(i)->GetRefCount(), 1) << i;

    // A refilled list is an ordinary list: it writes, clones and moves what it holds now.
    size_t size = 0;
    ASSERT_TRUE(pList->GetSize(size));
    // The expected size is a leading 1 plus, per element in order, 1 and its payload: 4 for each
    // int32, 5 for each four-character string, 8 for the double and the int64, and 1 for the
    // boolean.
    EXPECT_EQ(size, 1 + (1 + 4) + (1 + 5) + (1 + 8) + (1 + 1) + (1 + 4) + (1 + 5) + (1 + 8));
    auto pCopy = Strong<CArgument>::Adopt(pList->Clone());
    EXPECT_EQ(static_cast<CArgumentArray*>(pCopy.Get())->GetCount(), 7u);
    auto pMoved = MakeStrong<CArgumentArray>();
    pList->Move(pMoved);
    EXPECT_EQ(pList->GetCount(), 0u);
    EXPECT_EQ(pMoved->GetCount(), 7u);
    pList->AddNumber(int32_t(1));
    EXPECT_EQ(pList->GetCount(), 1u);
}

// A list that grew past what is worth keeping keeps nothing; fewer values leave the rest kept.
TEST(Arguments, RecycleOfLongAndShortLists)
{
    auto pList = MakeStrong<CArgumentArray>();
    // Forty values are more than Recycle keeps, so the first Add afterwards gets a new value.
    for (int i = 0; i < 40; ++i)
        pList->AddNumber(int32_t(i));
    CArgument* pFirst = pList->Get(0);
    pList->Recycle();
    pList->AddNumber(int32_t(1));
    EXPECT_NE(pList->Get(0), pFirst);

    pList->AddNumber(int32_t(2));
    pList->AddNumber(int32_t(3));
    CArgument* pThird = pList->Get(2);
    pList->Recycle();
    // Null and undefined take slots 0 and 1 without using the integers kept there. The third add
    // lands on slot 2 and reuses its kept integer, now holding 4.
    pList->AddNull();
    pList->AddUndefined();
    pList->AddNumber(int32_t(4));
    EXPECT_EQ(pList->GetCount(), 3u);
    EXPECT_EQ(pList->Get(0)->GetType(), ARGUMENT_NIL);
    EXPECT_EQ(pList->Get(1)->GetType(), ARGUMENT_UNDEFINED);
    EXPECT_EQ(pList->Get(2), pThird);
    EXPECT_EQ(Convert<int32_t>(pThird), 4);
}
