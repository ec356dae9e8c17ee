// Behaviour every script engine shares, as one table of cases. Each engine's test gives its
// own script text for every case name (a case without a text fails, so a gap shows at once)
// and runs it against the test registry below; the expectations are the same in all engines.
#pragma once

#include <Engine/Scripting.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace ScriptCases
{
    using namespace Torvane3D;

    // What a script gave to record(): the type code and a text form, e.g. "4:-1",
    // "17:[4:10,4:20]", "18:{a=4:1}", "9:(1,2,3)", "7:Probe".
    inline std::string Describe(const CArgument* pValue, int iDepth = 0)
    {
        // A missing argument gives "none". A script null still has a type, which the default case
        // prints as its bare code ("0" in the "record nil" case).
        if (!pValue)
            return "none";
        std::string strCode = std::to_string(pValue->GetType());
        char sz[128];
        switch (pValue->GetType()) {
        case ARGUMENT_BOOLEAN: return strCode + (pValue->ToBoolean() ? ":true" : ":false");
        case ARGUMENT_INTEGER:
        case ARGUMENT_LONGINTEGER: {
            // Both integer widths are read as int64_t, so 1 << 40 prints as 1099511627776 rather
            // than being cut short.
            int64_t i;
            pValue->ToNumber(i);
            return strCode + ":" + std::to_string(i);
        }
        case ARGUMENT_FLOAT:
        case ARGUMENT_DOUBLE: {
            double d;
            pValue->ToNumber(d);
            // %g gives six significant digits: 1.5 prints as "1.5" and 2.25 as "2.25".
            snprintf(sz, sizeof(sz), "%g", d);
            return strCode + ":" + sz;
        }
        case ARGUMENT_STRING: {
            size_t length;
            const char* szText = pValue->ToString(&length);
            std::string strText;
            // The length comes from ToString, not a terminator. A zero byte becomes the two
            // characters backslash and zero, so the 3-byte "a\0b" is written as "2:a\0b".
            for (size_t i = 0; i < length; ++i)
                strText += szText[i] ? std::string(1, szText[i]) : std::string("\\0");
            return strCode + ":" + strText;
        }
        case ARGUMENT_VECTOR2D: {
            CVector2D v;
            pValue->ToVector2D(v);
            snprintf(sz, sizeof(sz), ":(%g,%g)", v.x, v.y);
            return strCode + sz;
        }
        case ARGUMENT_VECTOR3D: {
            CVector3D v;
            pValue->ToVector3D(v);
            snprintf(sz, sizeof(sz), ":(%g,%g,%g)", v.x, v.y, v.z);
            return strCode + sz;
        }
        case ARGUMENT_OBJECT:
        case ARGUMENT_NETOBJECT: {
            CBaseObject* pObject = pValue->ToObject();
            ReflectedClass* pClass = pObject ? pObject->GetReflectedClass() : nullptr;
            // An object shows its reflected class name, "?" if it has no class, and "null" if
            // there is no object.
            return strCode + ":" + (pClass ? pClass->GetName() : pObject ? "?" : "null");
        }
        case ARGUMENT_FUNCTION: return strCode + ":function";
        case ARGUMENT_ARRAY: {
            auto* pArray = static_cast<const CArgumentArray*>(pValue);
            std::string strText = strCode + ":[";
            // From depth 8 on, elements are no longer listed, so a deeper array is written as
            // "[]".
            for (size_t i = 0; i < pArray->GetCount() && iDepth < 8; ++i)
                strText += (i ? "," : "") + Describe(pArray->Get(i), iDepth + 1);
            return strText + "]";
        }
        case ARGUMENT_MAP: {
            auto* pMap = static_cast<const CArgumentMap*>(pValue);
            // Copying into a std::map sorts the keys, so the text does not depend on the map's own
            // order: entries b then a are written as "a=...,b=...".
            std::map<std::string, std::string> sorted;
            for (const auto& entry : pMap->GetEntries())
                sorted[entry.first] = Describe(entry.second, iDepth + 1);
            std::string strText = strCode + ":{";
            bool bFirst = true;
            for (const auto& entry : sorted) {
                strText += (bFirst ? "" : ",") + entry.first + "=" + entry.second;
                bFirst = false;
            }
            return strText + "}";
        }
        // Types with no text form, such as null, give only the code.
        default: return strCode;
        }
    }

    // A test object class: Probe(value) with a read-write `value`, a read-only `name`, a
    // method `twice()`, a toString, and a subclass SubProbe. Live instances are counted.
    class CProbe : public CBaseObject
    {
    public:
        CProbe() { ++LiveCount(); }
        ~CProbe() override { --LiveCount(); }
        // A function-local static atomic holds the count. Constructors add one and destructors
        // subtract one, so it equals the number of probes alive.
        static std::atomic<int>& LiveCount()
        {
            static std::atomic<int> s_iCount{0};
            return s_iCount;
        }
        // Backs the script property value: ProbeGetValue reads it and ProbeSetValue writes it.
        int32_t m_iValue = 0;
    };

    // Record fills it: m_pLast holds a clone of the last argument and m_iCalls the number of
    // record() calls.
    struct CRecorder
    {
        Strong<CArgument> m_pLast;
        int m_iCalls = 0;
    };

    namespace Natives
    {
        inline bool Record(CNativeState* pState, int, void* pUser)
        {
            auto* pRecorder = static_cast<CRecorder*>(pUser);
            CArgument* pValue = pState->GetArgument(0);
            // The value is cloned so it outlives the call's argument state, and Adopt takes the
            // new clone's reference. With no argument, null is stored and Describe later gives
            // "none".
            pRecorder->m_pLast = Strong<CArgument>::Adopt(pValue ? pValue->Clone() : nullptr);
            pRecorder->m_iCalls++;
            return true;
        }

        inline bool Give(CNativeState* pState, int, void*)
        {
            // A non-string argument returns false here, before any value is pushed.
            const char* szKind = pState->CheckString(0);
            if (!szKind)
                return false;
            std::string kind = szKind;
            CReturnValue& r = pState->m_RVal;
            // Each known kind pushes one value. For example, "long" pushes 1 << 40, which does not
            // fit in 32 bits, and "string" passes an explicit length of 3 so the zero byte is
            // kept.
            if (kind == "int")
                r.AddNumber(int32_t(-5));
            else if (kind == "long")
                r.AddNumber(int64_t(1) << 40);
            else if (kind == "float")
                r.AddNumber(1.5f);
            else if (kind == "double")
                r.AddNumber(2.25);
            else if (kind == "string")
                r.AddString("a\0b", 3);
            else if (kind == "bool")
                r.AddBoolean(true);
            else if (kind == "bytes")
                r.AddBytes("xyz", 3);
            else if (kind == "vec3")
                r.AddVector3D(CVector3D(1, 2, 3));
            else if (kind == "vec2")
                r.AddVector2D(CVector2D(4, 5));
            else if (kind == "array") {
                auto* pArray = new CArgumentArray();
                pArray->AddNumber(int32_t(1));
                pArray->AddString("x");
                r.Push(pArray);
            } else if (kind == "map") {
                auto* pMap = new CArgumentMap();
                pMap->Set("k", new CArgumentInteger(7));
                r.Push(pMap);
            } else if (kind == "null")
                r.AddNull();
            else if (kind != "nothing")
                return pState->Error("unknown kind %s", szKind);
            return true;
        }

        // Three checked integers; the benchmark's native as well.
        inline bool Add3(CNativeState* pState, int, void*)
        {
            int32_t a, b, c;
            // The first failed check returns false. The cases expect add3(1, 2, "x") to fail with
            // "Expected integer for argument 3", so the message counts from 1 where the index
            // counts from 0.
            if (!pState->CheckNumber(0, a) || !pState->CheckNumber(1, b) || !pState->CheckNumber(2, c))
                return false;
            pState->m_RVal.AddNumber(int32_t(a + b + c));
            return true;
        }

        // Calls its function argument with the rest of the arguments and returns its result.
        inline bool CallBack(CNativeState* pState, int iCount, void*)
        {
            // Argument 0 must be a function, and the rest are passed on in order. For
            // callBack(function(a, b) { return a * b; }, 6, 7), the function gets 6 and 7 and
            // returns 42, which is recorded as "4:42".
            CFunction* pFunction = pState->CheckFunction(0);
            if (!pFunction)
                return false;
            auto pArguments = MakeStrong<CArgumentArray>();
            for (int i = 1; i < iCount; ++i)
                pArguments->Add(pState->GetArgument(i));
            auto pReturn = MakeStrong<CReturnValue>();
            if (!pFunction->Call(pArguments, pReturn))
                return pState->Error("%s", GetLastError());
            // A function that returns nothing adds nothing here.
            if (CArgument* pResult = pReturn->GetReturnArgument())
                pState->m_RVal.Add(pResult);
            return true;
        }

        inline bool ProbeConstruct(CNativeState* pState, int, void* pUser)
        {
            auto pProbe = MakeStrong<CProbe>();
            // pUser is the class this constructor was registered for, so the one native builds
            // both Probe and SubProbe. This is why "record subclass object" sees "7:SubProbe".
            pProbe->SetReflectedClass(static_cast<ReflectedClass*>(pUser));
            // The argument is optional: without it the value stays 0, and a non-integer makes
            // construction fail.
            if (pState->GetArgument(0) && !pState->CheckNumber(0, pProbe->m_iValue))
                return false;
            pState->m_RVal.AddObject(pProbe);
            return true;
        }

        inline bool ProbeGetValue(CNativeState* pState, int, void*)
        {
            CProbe* pProbe;
            // This fails when the method is not called on a probe, and the native returns false.
            if (!pState->GetThis(nullptr, &pProbe))
                return false;
            pState->m_RVal.AddNumber(pProbe->m_iValue);
            return true;
        }

        inline bool ProbeSetValue(CNativeState* pState, int, void*)
        {
            CProbe* pProbe;
            // CheckNumber writes the new value straight into the probe.
            if (!pState->GetThis(nullptr, &pProbe) || !pState->CheckNumber(0, pProbe->m_iValue))
                return false;
            return true;
        }

        inline bool ProbeName(CNativeState* pState, int, void*)
        {
            // The value is the same for every instance. No setter is registered, so writes are
            // refused.
            pState->m_RVal.AddString("probe");
            return true;
        }

        inline bool ProbeTwice(CNativeState* pState, int, void*)
        {
            CProbe* pProbe;
            if (!pState->GetThis(nullptr, &pProbe))
                return false;
            pState->m_RVal.AddNumber(pProbe->m_iValue * 2);
            return true;
        }

        inline bool ProbeToString(CNativeState* pState, int, void*)
        {
            CProbe* pProbe;
            if (!pState->GetThis(nullptr, &pProbe))
                return false;
            // For a probe with value 5 this gives "Probe 5", which is recorded as "2:Probe 5".
            pState->m_RVal.AddString(("Probe " + std::to_string(pProbe->m_iValue)).c_str());
            return true;
        }

        inline bool Constant(CNativeState* pState, int, void* pUser)
        {
            // The user pointer carries the integer itself rather than an address: 3 for version
            // and 1 for weather.
            pState->m_RVal.AddNumber(static_cast<int32_t>(reinterpret_cast<intptr_t>(pUser)));
            return true;
        }

        // Used as the weather setter: writes are accepted and dropped, so reads still give 1.
        inline bool Ignore(CNativeState*, int, void*) { return true; }
    }

    // record, give, add3, callBack, the Probe classes and a namespace "gta" (alias "game")
    // with a read-only property `version` and a read-write one `weather`.
    inline void RegisterTestNatives(CScripting* pScripting, CRecorder* pRecorder)
    {
        ReflectedNamespace& global = pScripting->m_Global;
        // The recorder reaches Record as user data, so it must stay alive for as long as scripts
        // can call record().
        global.RegisterFunction("record", ".", Natives::Record, pRecorder);
        global.RegisterFunction("give", "s", Natives::Give);
        global.RegisterFunction("add3", "iii", Natives::Add3);
        global.RegisterFunction("callBack", "c*", Natives::CallBack);
        ReflectedClass* pProbe = global.NewClass("Probe");
        // The class itself is passed as user data for ProbeConstruct to stamp on each new
        // instance.
        pProbe->RegisterConstructor("t|i", Natives::ProbeConstruct, pProbe);
        pProbe->AddProperty(nullptr, "value", ARGUMENT_INTEGER, Natives::ProbeGetValue, Natives::ProbeSetValue);
        // No setter is given here, which is why assigning name fails with "property 'name'
        // readonly".
        pProbe->AddProperty(nullptr, "name", ARGUMENT_STRING, Natives::ProbeName);
        pProbe->RegisterFunction("twice", "t", Natives::ProbeTwice);
        pProbe->SetToString(Natives::ProbeToString);
        // With Probe as its parent, SubProbe instances get twice and value through inheritance.
        // Its own constructor passes pSubProbe, so instances carry the subclass.
        ReflectedClass* pSubProbe = global.NewClass("SubProbe", pProbe);
        pSubProbe->RegisterConstructor("t|i", Natives::ProbeConstruct, pSubProbe);
        ReflectedNamespace* pGame = global.AddNamespace("gta");
        pGame->SetAlias("game");
        // version gets no setter, so assigning to it fails with "property 'version' readonly".
        pGame->AddProperty(reinterpret_cast<void*>(intptr_t(3)), "version", ARGUMENT_INTEGER, Natives::Constant);
        pGame->AddProperty(reinterpret_cast<void*>(intptr_t(1)), "weather", ARGUMENT_INTEGER, Natives::Constant,
            Natives::Ignore);
    }

    // One shared expectation. m_szName is the key under which each engine's map gives the script.
    struct CCase
    {
        const char* m_szName;
        bool m_bRuns;              // the script runs to its end without error
        const char* m_szRecorded;  // Describe() of what record() last received; null: not checked
        const char* m_szError;     // part of the script error; null when none is expected
    };

    // Language-neutral expectations. Each engine supplies the script for every name.
    inline const CCase g_rgCases[] = {
        // Script values to natives.
        {"record nil", true, "0", nullptr},
        {"record boolean", true, "1:true", nullptr},
        {"record small integer", true, "4:-1", nullptr},
        {"record lowest 32-bit integer", true, "4:-2147483648", nullptr},
        {"record 2147483647 as 64-bit", true, "15:2147483647", nullptr},
        {"record large integer", true, "15:1099511627776", nullptr},
        {"record fraction", true, "16:1.5", nullptr},
        {"record string with zero byte", true, "2:a\\0b", nullptr},
        {"record array", true, "17:[4:10,4:20]", nullptr},
        {"record map", true, "18:{a=4:1}", nullptr},
        {"record empty table", true, "18:{}", nullptr},
        {"record nested", true, "18:{list=17:[4:1,18:{x=2:y}]}", nullptr},
        {"record function", true, "19:function", nullptr},
        {"record Vec3 instance", true, "9:(1,2,3)", nullptr},
        {"record object", true, "7:Probe", nullptr},
        {"record subclass object", true, "7:SubProbe", nullptr},
        // Native values to scripts (each script checks what it got, then records true).
        {"give integer", true, "1:true", nullptr},
        {"give 64-bit integer", true, "1:true", nullptr},
        {"give float", true, "1:true", nullptr},
        {"give string with zero byte", true, "1:true", nullptr},
        {"give bytes", true, "1:true", nullptr},
        {"give Vec3", true, "1:true", nullptr},
        {"give Vec2", true, "1:true", nullptr},
        {"give array", true, "1:true", nullptr},
        {"give map", true, "1:true", nullptr},
        {"give nothing", true, "1:true", nullptr},
        {"round trip through a native", true, "4:42", nullptr},
        // Classes.
        {"construct and read property", true, "4:7", nullptr},
        {"write property", true, "4:9", nullptr},
        {"call method", true, "4:14", nullptr},
        {"inherited method", true, "4:10", nullptr},
        {"is_a through parents", true, "1:true", nullptr},
        {"toString", true, "2:Probe 5", nullptr},
        {"read-only property refuses", false, nullptr, "property 'name' readonly"},
        {"unknown property refuses", false, nullptr, "property 'nothing' not found"},
        {"namespace property", true, "4:3", nullptr},
        {"namespace alias", true, "1:true", nullptr},
        {"namespace read-only property refuses", false, nullptr, "property 'version' readonly"},
        {"namespace unknown name refuses", false, nullptr, "property 'foo' not found"},
        // Errors.
        {"native argument error", false, nullptr, "Expected integer for argument 3"},
        {"native error caught by the script", true, "2:caught", nullptr},
        {"script error", false, nullptr, "boom"},
    };
    // The Squirrel script of every case.
    inline const std::map<std::string, std::string> g_SquirrelScripts = {
        {"record nil", "record(null);"},
        {"record boolean", "record(true);"},
        {"record small integer", "record(-1);"},
        {"record lowest 32-bit integer", "record(-2147483648);"},
        {"record 2147483647 as 64-bit", "record(2147483647);"},
        {"record large integer", "record(1 << 40);"},
        {"record fraction", "record(1.5);"},
        {"record string with zero byte", "record(\"a\\0b\");"},
        {"record array", "record([10, 20]);"},
        {"record map", "record({a = 1});"},
        {"record empty table", "record({});"},
        {"record nested", "record({list = [1, {x = \"y\"}]});"},
        {"record function", "record(function() {});"},
        {"record Vec3 instance", "record(Vec3(1, 2, 3));"},
        {"record object", "record(Probe(1));"},
        {"record subclass object", "record(SubProbe(1));"},
        {"give integer", "local v = give(\"int\"); record(v == -5 && typeof v == \"integer\");"},
        {"give 64-bit integer", "local v = give(\"long\"); record(v == (1 << 40) && typeof v == \"integer\");"},
        {"give float", "local v = give(\"float\"); record(v == 1.5 && typeof v == \"float\");"},
        {"give string with zero byte", "local v = give(\"string\"); record(v.len() == 3 && v == \"a\\0b\");"},
        {"give bytes", "local v = give(\"bytes\"); record(typeof v == \"blob\" && v.len() == 3 && v.readn('b') == 'x');"},
        {"give Vec3", "local v = give(\"vec3\"); record(v instanceof Vec3 && v.x == 1 && v.y == 2 && v.z == 3);"},
        {"give Vec2", "local v = give(\"vec2\"); record(v instanceof Vec2 && v.x == 4 && v.y == 5);"},
        {"give array", "local v = give(\"array\"); record(v.len() == 2 && v[0] == 1 && v[1] == \"x\");"},
        {"give map", "local v = give(\"map\"); record(v.k == 7);"},
        {"give nothing", "record(give(\"nothing\") == null && give(\"null\") == null);"},
        {"round trip through a native", "record(callBack(function(a, b) { return a * b; }, 6, 7));"},
        {"construct and read property", "record(Probe(7).value);"},
        {"write property", "local p = Probe(1); p.value = 9; record(p.value);"},
        {"call method", "record(Probe(7).twice());"},
        {"inherited method", "record(SubProbe(5).twice());"},
        {"is_a through parents",
            "local s = SubProbe(); record(s instanceof SubProbe && s instanceof Probe && !(Probe() instanceof SubProbe));"},
        {"toString", "record(Probe(5).tostring());"},
        {"read-only property refuses", "Probe().name = \"x\";"},
        {"unknown property refuses", "Probe().nothing = 1;"},
        {"namespace property", "record(gta.version);"},
        {"namespace alias", "record(game == gta);"},
        {"namespace read-only property refuses", "gta.version = 4;"},
        {"namespace unknown name refuses", "gta.foo = 1;"},
        {"native argument error", "add3(1, 2, \"x\");"},
        {"native error caught by the script",
            "try { add3(1); } catch (e) { if (e.find(\"Expected integer for argument 2\") != null) record(\"caught\"); }"},
        {"script error", "throw \"boom\";"},
    };

    // Where Squirrel records something else on purpose: its floats are single precision
    // (code 5), and its tables reach natives as references (code 20), so that a table handed
    // through a native comes back as the same table.
    inline const std::map<std::string, std::string> g_SquirrelRecorded = {
        {"record fraction", "5:1.5"},
        {"record map", "20"},
        {"record empty table", "20"},
        {"record nested", "20"},
    };
}
