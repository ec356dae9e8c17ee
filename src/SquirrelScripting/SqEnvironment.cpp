// A resource's thread: its root table with the copied library slots and the registry's
// projection, its constant table with the global constants, and the thread prelude.
#include "SqInternal.h"

#include <Engine/Context.h>
#include <Engine/DefineHandlers.h>
#include <Engine/Stream.h>

namespace Torvane3D
{
    using namespace SqBinding;

    // thread.create(f) runs f in a new thread; while it stays suspended, a timer wakes it
    // again after the suspended value in milliseconds. An error in the thread is returned.
    static const char s_szPrelude[] = R"(
thread <- {
    function create(f) {
        local co = ::newthread(f);
        local step = null;
        step = function() {
            local delay = null;
            try {
                if (co.getstatus() == "idle")
                    delay = co.call();
                else
                    delay = co.wakeup();
            } catch (e) {
                return e;
            }
            if (co.getstatus() == "suspended")
                ::setTimeout(step, delay == null ? 0 : delay);
            return null;
        };
        return step();
    }
    wait = ::suspend
};
)";

    // What scripts may reach of the shared root table. Left out on purpose: file, system,
    // getenv, remove, rename, loadfile, dofile, writeclosuretofile.
    static const char* const s_rgszCopiedSlots[] = {"seterrorhandler", "setdebughook", "enabledebuginfo", "getstackinfos",
        "getroottable", "setroottable", "getconsttable", "setconsttable", "assert", "print", "error", "compilestring",
        "newthread", "suspend", "array", "type", "callee", "dummy", "collectgarbage", "resurrectunreachable",
        "_versionnumber_", "_version_", "_charsize_", "_intsize_", "_floatsize_", "blob", "casti2f", "castf2i", "swap2",
        "swap4", "swapfloat", "sqrt", "sin", "cos", "asin", "acos", "log", "log10", "tan", "atan", "atan2", "pow", "floor",
        "ceil", "exp", "srand", "rand", "fabs", "abs", "RAND_MAX", "PI", "clock", "time", "date", "regexp", "format",
        "strip", "lstrip", "rstrip", "split", "escape", "startswith", "endswith", "stdout", "stdin", "stderr"};

    // A null name is kept as an empty string.
    CSqScriptEnvironment::CSqScriptEnvironment(CSqScripting* pScripting, const char* szName)
        : m_pScripting(pScripting), m_strName(szName ? szName : "")
    {
    }

    CSqScriptEnvironment::~CSqScriptEnvironment()
    {
        FreeHandles();
    }

    // Copies each listed slot of the VM's root table into the table at iTable. Names the root
    // table lacks are skipped, and the stack is left as it was found.
    static void CopySharedSlots(CSqVM* pVM, int iTable)
    {
        pVM->PushRootTable();
        int iRoot = pVM->GetTop();
        for (const char* szName : s_rgszCopiedSlots) {
            pVM->PushString(szName);
            if (!pVM->RawGet(iRoot)) {
                pVM->SetTop(iRoot);
                continue;
            }
            // With the value at -1, pushes the name, copies the value above it and removes the old
            // copy, leaving name then value for NewSlot, which pops both.
            pVM->PushString(szName);
            pVM->Push(-2);
            pVM->Remove(-3);
            pVM->NewSlot(iTable, false);
            pVM->SetTop(iRoot);
        }
        // Pops the root table pushed at the start.
        pVM->SetTop(iRoot - 1);
    }

    // Sets up the resource's thread and its own root table, holding the copied slots and the
    // projected namespace. Its const table is cloned from the VM's, with the integer defines
    // added. The prelude then runs inside the environment. Fails when the thread cannot be made,
    // or when the prelude does not compile or run.
    bool CSqScriptEnvironment::Build()
    {
        CSqVM* pVM = m_pScripting->GetVM();
        CSqVMLink* pLink = m_pScripting->GetLink();
        int iTop = pVM->GetTop();
        m_pThread = pVM->NewThread(STACK_SIZE);
        if (!m_pThread)
            return false;
        // The handle keeps the new thread alive after SetTop drops it from the stack.
        m_Thread.Set(pLink, pVM, -1);
        pVM->SetTop(iTop);
        // Nothing ever wakes the resource's own thread up again: only threads it makes wait.
        m_pThread->RefuseSuspend("cannot suspend the resource's own thread; use thread.create");

        pVM->NewTable();
        int iTable = pVM->GetTop();
        CopySharedSlots(pVM, iTable);
        ProjectNamespace(pVM, &m_pScripting->m_pScripting->m_Global);
        m_RootTable.Set(pLink, pVM, iTable);
        // The table is pushed onto the thread, and SetRootTable makes it that thread's root table.
        m_RootTable.Push(m_pThread);
        m_pThread->SetRootTable();

        pVM->PushConstTable();
        // Defines go into a clone, so the VM's shared const table stays untouched.
        pVM->Clone(-1);
        int iConstants = pVM->GetTop();
        if (CDefineHandlers* pDefines = m_pScripting->m_pScripting->m_pDefineHandlers) {
            for (const IntDefine& define : *pDefines) {
                pVM->PushString(define.m_strName.c_str());
                pVM->PushInteger(define.GetValue());
                pVM->NewSlot(iConstants, false);
            }
        }
        m_ConstTable.Set(pLink, pVM, iConstants);
        pVM->SetTop(iTop);

        // Holds a count across Enter and Leave, since Leave may free the handles of a destroyed
        // environment.
        Strong<CSqScriptEnvironment> pHold(this);
        Enter();
        bool bOk = m_pThread->Compile(s_szPrelude, sizeof(s_szPrelude) - 1, "builtin", true);
        if (bOk) {
            m_RootTable.Push(m_pThread);
            // The root table pushed just above is the one argument, serving as this for the
            // compiled prelude.
            bOk = m_pThread->Call(1, false, true);
            m_pThread->Pop(1);
        }
        Leave();
        return bOk;
    }

    // Makes this environment current and swaps its const table into the VM, saving the previous
    // table on a stack. Each call must be paired with Leave; calls may nest, and m_iDepth counts
    // them.
    void CSqScriptEnvironment::Enter()
    {
        CSqVM* pVM = m_pScripting->GetVM();
        m_pScripting->PushEnvironment(this);
        m_SavedConstTables.emplace_back();
        pVM->PushConstTable();
        pVM->GetHandle(-1, &m_SavedConstTables.back());
        pVM->Pop(1);
        if (m_ConstTable.Push(pVM))
            pVM->SetConstTable();
        ++m_iDepth;
    }

    // Undoes the latest Enter and restores the saved const table. When Destroy came while calls
    // were running, the handles are freed once the last call returns.
    void CSqScriptEnvironment::Leave()
    {
        CSqVM* pVM = m_pScripting->GetVM();
        // Constants the script declared stay with its resource.
        pVM->PushConstTable();
        m_ConstTable.Set(m_pScripting->GetLink(), pVM, -1);
        pVM->Pop(1);
        pVM->PushHandle(m_SavedConstTables.back());
        pVM->SetConstTable();
        m_SavedConstTables.pop_back();
        --m_iDepth;
        if (m_bDestroyed && m_iDepth == 0)
            FreeHandles();
        m_pScripting->PopEnvironment();
    }

    void CSqScriptEnvironment::FreeHandles()
    {
        m_RootTable.Reset();
        m_ConstTable.Reset();
        m_Thread.Reset();
        m_pThread = nullptr;
    }

    // Only the first call does anything; it frees the handles at once when no call is running,
    // then drops a count with Release.
    void CSqScriptEnvironment::Destroy()
    {
        if (m_bDestroyed)
            return;
        m_bDestroyed = true;
        // A running thread (the resource stops itself) is freed once its calls return.
        if (m_iDepth == 0)
            FreeHandles();
        Release();
    }

    // Reads the whole stream in 4096-byte chunks and compiles it under szName, or "?" when there
    // is none. Runs it with the root table as this, inside a watchdog scope. A failed call sets
    // the error text as the last error, and the stack is restored before Leave.
    bool CSqScriptEnvironment::DoFile(Stream* pStream, const char* szName)
    {
        CSqVM* pThread = GetThread();
        if (!pThread || !pStream)
            return false;
        std::string strSource;
        char buffer[4096];
        for (size_t read; (read = pStream->Read(buffer, sizeof(buffer))) > 0;)
            strSource.append(buffer, read);
        const char* szSource = szName ? szName : "?";

        Strong<CSqScriptEnvironment> pHold(this);
        CScriptWatchdog::CScope scope(m_pScripting, m_strName.c_str(), szSource);
        int iTop = pThread->GetTop();
        Enter();
        bool bOk = pThread->Compile(strSource.data(), strSource.size(), szSource, true);
        if (bOk) {
            m_RootTable.Push(pThread);
            bOk = pThread->Call(1, false, true);
            if (!bOk)
                FailedCallText(pThread);
        }
        pThread->SetTop(iTop);
        Leave();
        return bOk;
    }
}
