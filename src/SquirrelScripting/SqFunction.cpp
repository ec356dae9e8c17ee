// Squirrel values held by native code: closures called back later, and other values.
#include "SqInternal.h"

#include <Engine/Context.h>

namespace Torvane3D
{
    using namespace SqBinding;

    // "name (source)" of a closure, for error and watchdog messages.
    static std::string DescribeClosure(CSqVM* pVM, int iIndex)
    {
        // Calls the closure's getinfos method and reads name and src from the table it returns,
        // giving for example "update (main.nut)". Without a source only the name is returned, and
        // "anonymous" when no name is found. The stack is reset to its starting height.
        int iTop = pVM->GetTop();
        std::string strName = "anonymous";
        std::string strSource;
        pVM->Push(iIndex);
        pVM->PushString("getinfos");
        if (pVM->Get(-2)) {
            pVM->Push(-2);
            if (pVM->Call(1, true, false) && pVM->GetType(-1) == SQ_TABLE) {
                const char* sz = nullptr;
                pVM->PushString("name");
                if (pVM->Get(-2) && pVM->GetString(-1, &sz))
                    strName = sz;
                pVM->Pop(1);
                pVM->PushString("src");
                if (pVM->Get(-2) && pVM->GetString(-1, &sz))
                    strSource = sz;
            }
        }
        pVM->SetTop(iTop);
        return strSource.empty() ? strName : strName + " (" + strSource + ")";
    }

    // The description is worked out once here, for later error and watchdog messages.
    CSqFunction::CSqFunction(CSqScriptEnvironment* pEnvironment, CSqVM* pVM, int iIndex)
        : m_pEnvironment(pEnvironment), m_Closure(CSqScripting::FromVM(pVM)->GetLink(), pVM, iIndex)
    {
        CSqScripting* pScripting = CSqScripting::FromVM(pVM);
        SetReflectedClass(pScripting->m_pScripting->m_pFunctionClass);
        m_strDescription = DescribeClosure(pVM, iIndex);
    }

    // Fails with an error when the VM is closed or the resource's thread is gone. Otherwise it
    // pushes the closure, the environment's root table as this, and each argument, then calls the
    // closure on the resource's thread between Enter and Leave. A result that cannot be converted
    // is dropped, and the call still counts as successful.
    bool CSqFunction::Call(const CArgumentArray* pArguments, CReturnValue* pReturn)
    {
        if (!m_Closure.IsAlive()) {
            SetError("The Squirrel VM of this function is closed");
            return false;
        }
        CSqVM* pThread = m_pEnvironment ? m_pEnvironment->GetThread() : nullptr;
        if (!pThread) {
            SetError("The resource of this function has stopped");
            return false;
        }
        // Both holds keep the function and its environment alive even if the callee releases them.
        Strong<CSqFunction> pHold(this);
        Strong<CSqScriptEnvironment> pEnvironment(m_pEnvironment);
        CScriptWatchdog::CScope scope(pEnvironment->GetScripting(), pEnvironment->GetName(), m_strDescription.c_str());
        int iTop = pThread->GetTop();
        size_t count = pArguments ? pArguments->GetCount() : 0;
        pEnvironment->Enter();
        m_Closure.Push(pThread);
        pEnvironment->PushRootTable(pThread);
        for (size_t i = 0; i < count; ++i)
            SqBinding::PushArgument(pThread, pArguments->Get(i));
        bool bOk = pThread->Call(static_cast<int>(count) + 1, true, true);
        if (bOk) {
            std::string strError;
            CArgument* pResult = pReturn ? SqBinding::CreateArgument(pThread, -1, strError) : nullptr;
            if (pResult)
                pReturn->Push(pResult);
        } else {
            FailedCallText(pThread);
        }
        pThread->SetTop(iTop);
        pEnvironment->Leave();
        return bOk;
    }

    // Returns null when the VM is gone. Otherwise it pushes the held value, makes a new handle on
    // it, then pops the pushed copy.
    CArgument* CArgumentSqValue::Clone() const
    {
        CSqVMLink* pLink = GetLink();
        CSqVM* pVM = pLink ? pLink->m_pVM : nullptr;
        if (!pVM || !m_Value.Push(pVM))
            return nullptr;
        auto* pCopy = new CArgumentSqValue(pLink, pVM, -1);
        pVM->Pop(1);
        return pCopy;
    }
}
