// Compiles and runs arbitrary text as a Squirrel script with the standard libraries, minus
// everything that reaches the file system, the shell or standard input. An input starting
// with byte 1 is instead a list of fragment numbers assembled into a program, so random
// inputs also reach the VM with mostly well-formed code. A step limit and a memory limit
// (checked at every backward jump and call) stop runaway scripts; the compiled code is also
// listed, which walks every instruction.
#include <Squirrel/SqStdLib.h>
#include <Squirrel/Squirrel.h>

#include <cstddef>
#include <cstdint>
#include <string>

#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#define TORVANE_FUZZ_HEAP_BYTES() __sanitizer_get_current_allocated_bytes()
#else
#define TORVANE_FUZZ_HEAP_BYTES() size_t(0)
#endif

using namespace Torvane3D::Squirrel;

namespace
{
    constexpr int MAX_STEPS = 200000;
    constexpr size_t MAX_HEAP_GROWTH = size_t(192) << 20;

    struct SLimits
    {
        int nSteps = 0;
        size_t nHeapStart = 0;
    };

    bool OverLimit(CSqVM*, void* p)
    {
        auto* pLimits = static_cast<SLimits*>(p);
        return ++pLimits->nSteps > MAX_STEPS || TORVANE_FUZZ_HEAP_BYTES() > pLimits->nHeapStart + MAX_HEAP_GROWTH;
    }

    void Quiet(CSqVM*, const char*, ...) {}

    // Root-table slots a fuzzed script must not reach.
    const char* const REMOVED[] = {"file", "loadfile", "dofile", "writeclosuretofile", "system", "remove", "rename",
                                   "stdin", "stdout", "stderr"};

    const char* const FRAGMENTS[] = {
        "local ", "a", "b", "c", "x", " = ", "<-", "0", "1", "-7", "2.5", "0x7fffffffffffffff", "\"s\"", "@\"v\"", "'c'",
        "null", "true", "false", "[", "]", "{", "}", "(", ")", ",", ";", "\n", ".", "::", "+", "-", "*", "/", "%", "<<",
        ">>>", "&", "|", "^", "~", "!", "&&", "||", "==", "!=", "<", ">=", "<=>", "?", ":", "++", "--", "+=", "in ",
        "function ", "function[", "@(x) ", "return ", "yield ", "resume ", "class ", "extends ", "constructor",
        "static ", "base", "this", "while (", "do ", "for (", "foreach (", "if (", "else ", "switch (", "case ",
        "default:", "break;", "continue;", "try ", "catch (e) ", "throw ", "clone ", "typeof ", "delete ",
        "instanceof ", "enum ", "const ", "</ a = 1 />", "...", "vargv", "newthread(", "suspend(", ".call(",
        ".wakeup(", ".wakeupthrow(", ".bindenv(", ".sort(", ".push(", ".len()", ".weakref()", ".ref()", "regexp(",
        "blob(", "format(", "split(", "array(", "compilestring(", "getstackinfos(", "_get", "_set", "_add",
        "_tostring", "_nexti", "_cmp", "_call", "_newslot", "_delslot", "_inherited", "_cloned", "collectgarbage()",
        "setdelegate(", "getroottable()", "getconsttable()", "seterrorhandler(", "{ x = 1 }", "(function() {})",
    };

    std::string Assemble(const uint8_t* pData, size_t nSize)
    {
        std::string strText;
        for (size_t i = 0; i < nSize; ++i)
            strText += FRAGMENTS[pData[i] % (sizeof(FRAGMENTS) / sizeof(FRAGMENTS[0]))];
        return strText;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    std::string strSource = nSize > 0 && pData[0] == 1 ? Assemble(pData + 1, nSize - 1)
                                                         : std::string(reinterpret_cast<const char*>(pData), nSize);
    CSqVM* vm = CSqVM::Open(1024);
    vm->SetPrintFunctions(Quiet, Quiet);
    RegisterStandardLibraries(vm);
    vm->PushRootTable();
    for (const char* szName : REMOVED) {
        vm->PushString(szName);
        if (!vm->DeleteSlot(-2, false))
            vm->ResetError();
    }
    vm->Pop(1);
    SLimits limits;
    limits.nHeapStart = TORVANE_FUZZ_HEAP_BYTES();
    vm->SetInterruptCheck(OverLimit, &limits, 1);
    if (vm->Compile(strSource.data(), strSource.size(), "fuzz.nut", false)) {
        vm->DumpFunction(-1, Quiet);
        vm->PushRootTable();
        vm->Call(1, false, false);
    }
    vm->Close();
    return 0;
}
