// The binding's VM: shared libraries, print and error functions, error reports, the
// watchdog's interrupt check, and the handles that outlive it safely.
#include "SqInternal.h"

#include <Engine/Context.h>

#include <cstdarg>
#include <cstdio>

namespace Torvane3D
{
    using namespace SqBinding;

    // Construction goes through Set, so a handle made here and one retargeted later take the same
    // path.
    CSqLinkedHandle::CSqLinkedHandle(CSqVMLink* pLink, CSqVM* pVM, int iIndex)
    {
        Set(pLink, pVM, iIndex);
    }

    // Reset runs first so any handle already held is dropped before the new value is read from
    // stack slot iIndex of pVM. The link, not pVM, is stored: Reset consults it later to learn
    // whether the VM is still open.
    void CSqLinkedHandle::Set(CSqVMLink* pLink, CSqVM* pVM, int iIndex)
    {
        Reset();
        m_pLink = pLink;
        pVM->GetHandle(iIndex, &m_Handle);
    }

    // With no link, or once the link's VM is cleared, the raw value is blanked before
    // m_Handle.Reset runs. With a live VM, m_Handle.Reset works on the stored value as it is.
    void CSqLinkedHandle::Reset()
    {
        // Once the VM is closed its objects are gone: the handle is only forgotten.
        if (!m_pLink || !m_pLink->m_pVM)
            m_Handle.m_Value = SSqRawValue();
        m_Handle.Reset();
    }

    // The stack grows by one only when this returns true. A caller must check the result before
    // using the top slot.
    bool CSqLinkedHandle::Push(CSqVM* pVM) const
    {
        if (!IsAlive())
            return false;
        pVM->PushHandle(m_Handle);
        return true;
    }

    namespace SqBinding
    {
        // vsnprintf writes into a fixed 4096-byte buffer, so longer text is cut to 4095 characters
        // plus the terminator before escaping.
        static void LogFormatted(eLogType level, const char* szFormat, va_list args)
        {
            char szText[4096];
            vsnprintf(szText, sizeof(szText), szFormat, args);
            // Printed text often comes from players: no control characters reach the log.
            LogText(level, EscapeControlCharacters(szText).c_str());
        }

        // The print and error functions differ only in log level. Both ignore the VM argument and
        // end the argument list after formatting.
        static void PrintFunction(CSqVM*, const char* szFormat, ...)
        {
            va_list args;
            va_start(args, szFormat);
            LogFormatted(LOG_INFO, szFormat, args);
            va_end(args);
        }

        static void ErrorFunction(CSqVM*, const char* szFormat, ...)
        {
            va_list args;
            va_start(args, szFormat);
            LogFormatted(LOG_ERROR, szFormat, args);
            va_end(args);
        }

        // The message is both logged and stored with SetError as "source:line:column:
        // description". After a failed compile, the caller can read the same text from the error
        // slot.
        static void CompileErrorHandler(CSqVM*, const char* szDescription, const char* szSource, int iLine, int iColumn)
        {
            LogMessage(LOG_ERROR, "sqvm: '%s' (Ln:%d Col:%d) : %s.", szSource, iLine, iColumn, szDescription);
            SetError("%s:%d:%d: %s", szSource, iLine, iColumn, szDescription);
        }

        // LastErrorText gives the watchdog's message when the script was interrupted. Only that
        // case is logged here, because RuntimeErrorHandler returns without reporting on a timeout.
        // Every other runtime error has already been logged with its stack dump.
        std::string FailedCallText(CSqVM* pVM)
        {
            std::string strError = LastErrorText(pVM);
            if (CScriptWatchdog::HasTimedOut())
                LogMessage(LOG_ERROR, "%s", strError.c_str());
            SetError("%s", strError.c_str());
            return strError;
        }

        // The timeout message takes priority over whatever the VM holds as its last error. The
        // stack top is saved and restored, so the call leaves the stack as it found it.
        std::string LastErrorText(CSqVM* pVM)
        {
            if (CScriptWatchdog::HasTimedOut())
                return CScriptWatchdog::GetTimeoutMessage();
            int iTop = pVM->GetTop();
            pVM->PushLastError();
            std::string strText;
            const char* sz = nullptr;
            size_t length = 0;
            // A non-string error value is converted in place by ToString and read again; if
            // neither read works, the text falls back to "unknown error".
            if (pVM->GetString(-1, &sz, &length) || (pVM->ToString(-1) && pVM->GetString(-1, &sz, &length)))
                strText.assign(sz, length);
            else
                strText = "unknown error";
            pVM->SetTop(iTop);
            return strText;
        }

        // Frames are logged from level 1 upward but numbered from 0, so the caller of the handler
        // appears as [0]. Missing function or source names are logged as placeholders.
        void ReportRuntimeError(CSqVM* pVM, const char* szError)
        {
            LogMessage(LOG_ERROR, "sqvm: %s.", szError);
            LogText(LOG_ERROR, "Stack Dump:");
            // Level 0 is the handler itself.
            SSqStackInfo info;
            // At most 63 frames are written (levels 1 to 63), which bounds the dump for deep
            // recursion.
            for (int iLevel = 1; iLevel < 64 && pVM->GetStackInfo(iLevel, &info); ++iLevel) {
                LogMessage(LOG_ERROR, "[%d]: function [%s()] %s line [%d]", iLevel - 1,
                    info.szFunction ? info.szFunction : "unknown_function", info.szSource ? info.szSource : "unknown_source_file",
                    info.iLine);
            }
        }

        // The VM's error handler: runs before the stack unwinds, so it can walk it.
        static int RuntimeErrorHandler(CSqVM* pVM)
        {
            // An interrupted call is reported once by whoever entered the script.
            if (CScriptWatchdog::HasTimedOut())
                return 0;
            std::string strError;
            const char* sz = nullptr;
            size_t length = 0;
            // The error value is taken from stack slot 2, and only when the stack holds at least
            // two slots. In the ToString branch, the converted text is read from the top of the
            // stack.
            if (pVM->GetTop() >= 2 && (pVM->GetString(2, &sz, &length) || (pVM->ToString(2) && pVM->GetString(-1, &sz, &length))))
                strError.assign(sz, length);
            else
                strError = "unknown error";
            // The error text can carry strings a script built, so control characters are escaped
            // before it reaches the log.
            ReportRuntimeError(pVM, EscapeControlCharacters(strError).c_str());
            return 0;
        }

        // The VM polls this and stops the running script once the watchdog has timed out. The
        // pointer registered at 193 is not used.
        static bool InterruptCheck(CSqVM*, void*)
        {
            return CScriptWatchdog::HasTimedOut();
        }

        // This becomes the file class's constructor, so every construction of that class from a
        // script throws "cannot open file".
        static int RefuseFile(CSqVM* pVM)
        {
            return pVM->ThrowError("cannot open file");
        }

        // The standard streams stay, but their class can no longer open files, and stdin reads
        // an empty file: a script read never waits for the console.
        static void SecureStreams(CSqVM* pVM)
        {
            // All slots pushed below are dropped at the end by restoring this top.
            int iTop = pVM->GetTop();
            pVM->PushRootTable();
            int iRoot = pVM->GetTop();
            pVM->PushString("file");
            // The stream work is done only when the root table's "file" slot holds a class.
            // Otherwise only the deletions below run.
            if (pVM->RawGet(iRoot) && pVM->GetType(-1) == SQ_CLASS) {
                int iClass = pVM->GetTop();
                // The class is called with the root table as its receiver and "/dev/null" opened
                // "rb" as its arguments. The result is kept on the stack only if the call
                // succeeds.
                pVM->Push(iClass);
                pVM->PushRootTable();
                pVM->PushString("/dev/null");
                pVM->PushString("rb");
                bool bEmpty = pVM->Call(3, true, false);
                pVM->PushString("stdin");
                // stdin becomes the empty stream when it opened, and null otherwise. This has to
                // happen before the constructor is replaced, because after that the class can no
                // longer open anything.
                if (bEmpty)
                    pVM->Push(-2);
                else
                    pVM->PushNull();
                pVM->Set(iRoot);
                // Dropping back to the class slot removes the stream instance and leaves the class
                // as the target of NewSlot.
                pVM->SetTop(iClass);
                pVM->PushString("constructor");
                pVM->NewClosure(RefuseFile);
                pVM->SetNativeClosureName(-1, "constructor");
                pVM->NewSlot(iClass, false);
            }
            pVM->SetTop(iRoot);
            // Each global name is pushed and deleted from the root table. This includes "file"
            // itself, so scripts lose the class's name while the stdin instance made above stays
            // reachable.
            for (const char* szName : {"file", "system", "remove", "rename", "loadfile", "dofile", "writeclosuretofile"}) {
                pVM->PushString(szName);
                pVM->DeleteSlot(iRoot, false);
            }
            pVM->SetTop(iTop);
        }
    }

    // If Open fails, m_pVM stays null, and DefineClasses, CollectGarbage, CreateEnvironment and
    // the destructor all check for that. The foreign pointer set here is what FromVM reads back.
    CSqScripting::CSqScripting(CScripting* pScripting)
        : CScriptingVM(pScripting), m_pLink(MakeStrong<CSqVMLink>()), m_uiKey(CScripting::GetVMKey("Squirrel"))
    {
        m_pVM = CSqVM::Open(STACK_SIZE);
        if (!m_pVM) {
            LogMessage(LOG_ERROR, "Unable to create the Squirrel VM");
            return;
        }
        m_pLink->m_pVM = m_pVM;
        m_pVM->SetForeignPointer(this);
        m_pVM->SetPrintFunctions(PrintFunction, ErrorFunction);
        m_pVM->SetCompileErrorHandler(CompileErrorHandler);
        // NewClosure leaves the handler on top of the stack, where SetErrorHandler takes it.
        m_pVM->NewClosure(RuntimeErrorHandler);
        m_pVM->SetErrorHandler();
        RegisterStandardLibraries(m_pVM);
        // SecureStreams edits what RegisterStandardLibraries put in the root table, so it must run
        // after it.
        SecureStreams(m_pVM);
        m_pVM->SetInterruptCheck(InterruptCheck, this, 1000);
        m_pVM->CollectGarbage();
    }

    CSqScripting::~CSqScripting()
    {
        if (m_pVM) {
            // Handles held elsewhere are forgotten from now on; release hooks give the native
            // objects back while the VM frees its instances.
            m_pLink->m_pVM = nullptr;
            m_pVM->Close();
            m_pVM = nullptr;
        }
        // The spare lists and integers are released only after the VM is closed.
        for (CArgumentArray* pList : m_SpareLists)
            pList->Release();
        for (CArgumentInteger* pValue : m_SpareIntegers)
            pValue->Release();
    }

    // The caller gets a list holding one reference and hands it back through GiveArguments. When
    // no spare exists, a new list is made with 8 as its constructor argument.
    CArgumentArray* CSqScripting::TakeArguments()
    {
        if (m_SpareLists.empty())
            return new CArgumentArray(8);
        CArgumentArray* pList = m_SpareLists.back();
        m_SpareLists.pop_back();
        return pList;
    }

    // An integer value the next call may overwrite in place: nobody else holds it.
    static bool IsSpareInteger(const CArgument* pValue)
    {
        // The value is reused only when it is an integer whose single reference is the list's own
        // and that carries neither a module interface nor a net-object resolver.
        return pValue->GetType() == ARGUMENT_INTEGER && pValue->GetRefCount() == 1 && !pValue->GetModuleInterface() &&
            !pValue->GetNetObjectResolver();
    }

    // A list referenced elsewhere, or arriving when 16 lists are already kept, is released. For
    // example, [plain int, string] is not all integers: the int is moved to the spare pool and the
    // list is cleared and kept. An empty list passes the integer check and is kept as it is.
    void CSqScripting::GiveArguments(CArgumentArray* pArguments)
    {
        constexpr size_t MAX_SPARES = 64;
        if (pArguments->GetRefCount() != 1 || m_SpareLists.size() >= 16) {
            pArguments->Release();
            return;
        }
        bool bAllIntegers = true;
        for (size_t i = 0; i < pArguments->GetCount() && bAllIntegers; ++i)
            bAllIntegers = IsSpareInteger(pArguments->Get(i));
        // A list of plain integers is kept whole: the next call of the same shape refills it.
        if (!bAllIntegers) {
            for (size_t i = 0; i < pArguments->GetCount(); ++i) {
                CArgument* pValue = pArguments->Get(i);
                if (IsSpareInteger(pValue) && m_SpareIntegers.size() < MAX_SPARES) {
                    // The extra reference keeps the integer alive when Clear drops the list's own.
                    pValue->AddRef();
                    m_SpareIntegers.push_back(static_cast<CArgumentInteger*>(pValue));
                }
            }
            pArguments->Clear();
        }
        m_SpareLists.push_back(pArguments);
    }

    // A reused integer keeps the one reference the pool held, and that reference passes to the
    // caller. Only its value is overwritten.
    CArgument* CSqScripting::NewInteger(int32_t iValue)
    {
        if (m_SpareIntegers.empty())
            return new CArgumentInteger(iValue);
        CArgumentInteger* pValue = m_SpareIntegers.back();
        m_SpareIntegers.pop_back();
        pValue->m_Value = iValue;
        return pValue;
    }

    CSqScripting* CSqScripting::FromVM(CSqVM* pVM)
    {
        // Threads of one VM all reach the same object, because the pointer is read from the main
        // VM.
        return static_cast<CSqScripting*>(pVM->GetMainVM()->GetForeignPointer());
    }

    // The root class is defined only on the first call and kept in m_pRootClass. The namespace
    // classes are defined on every call, and the stack top is restored afterwards.
    bool CSqScripting::DefineClasses()
    {
        if (!m_pVM)
            return false;
        int iTop = m_pVM->GetTop();
        if (!m_pRootClass)
            m_pRootClass.reset(DefineRootClass(m_pVM, this));
        DefineNamespaceClasses(m_pVM, this, &m_pScripting->m_Global);
        m_pVM->SetTop(iTop);
        m_bClassesDefined = true;
        return true;
    }

    void CSqScripting::CollectGarbage()
    {
        if (m_pVM)
            m_pVM->CollectGarbage();
    }

    CScriptEnvironment* CSqScripting::CreateEnvironment(const char* szName)
    {
        // Classes are defined lazily, on the first environment. A failed Build destroys the
        // half-made environment and returns null.
        if (!m_pVM || (!m_bClassesDefined && !DefineClasses()))
            return nullptr;
        auto* pEnvironment = new CSqScriptEnvironment(this, szName);
        if (!pEnvironment->Build()) {
            pEnvironment->Destroy();
            return nullptr;
        }
        return pEnvironment;
    }

    // Null may be pushed, for a call made with no environment. Each push adds a reference that the
    // matching PopEnvironment releases, so the two calls must stay paired, and popping requires a
    // prior push.
    void CSqScripting::PushEnvironment(CSqScriptEnvironment* pEnvironment)
    {
        if (pEnvironment)
            pEnvironment->AddRef();
        m_Executing.push_back(pEnvironment);
    }

    void CSqScripting::PopEnvironment()
    {
        CSqScriptEnvironment* pEnvironment = m_Executing.back();
        m_Executing.pop_back();
        if (pEnvironment)
            pEnvironment->Release();
    }
}
