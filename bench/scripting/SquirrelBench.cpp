// The Squirrel engine in the scripting benchmark, with a plain native closure for comparison.
#include "ScriptingBench.h"

#include <Engine/Stream.h>
#include <SquirrelScripting/SquirrelScripting.h>

#include <cstring>

using namespace ScriptingBench;
using namespace Torvane3D::Squirrel;

namespace
{
    // The same work as the registered native, as a plain Squirrel native closure.
    int PlainAdd3(CSqVM* pVM)
    {
        // Index 1 holds the this object, so the three arguments are at 2 to 4; a failed read
        // returns the error raised by ThrowError.
        SqInteger a = 0, b = 0, c = 0;
        if (!pVM->GetInteger(2, &a) || !pVM->GetInteger(3, &b) || !pVM->GetInteger(4, &c))
            return pVM->ThrowError("integers expected");
        pVM->PushInteger(a + b + c);
        return 1;
    }

    // The loops count i from 1 to n inclusive, the same n calls as the Lua loops.
    const char s_szLoops[] = R"(
        local function scriptAdd3(a, b, c) { return a + b + c; }
        function nativeLoop(n) { local s = 0; for (local i = 1; i <= n; ++i) s = add3(i, 2, 3); return s; }
        function scriptLoop(n) { local s = 0; for (local i = 1; i <= n; ++i) s = scriptAdd3(i, 2, 3); return s; }
        function plainLoop(n) { local s = 0; for (local i = 1; i <= n; ++i) s = plainAdd3(i, 2, 3); return s; }
    )";

    class CSquirrelBenchEngine : public CBenchEngine
    {
    public:
        explicit CSquirrelBenchEngine(CScripting* pScripting) : m_VM(pScripting) {}
        ~CSquirrelBenchEngine() override
        {
            // Null when Prepare failed before creating the environment.
            if (m_pEnvironment)
                m_pEnvironment->Destroy();
        }

        bool Prepare() override
        {
            if (!m_VM.DefineClasses())
                return false;
            m_pEnvironment = static_cast<CSqScriptEnvironment*>(m_VM.CreateEnvironment("bench"));
            if (!m_pEnvironment)
                return false;
            // Stack: root table, key, closure; NewSlot at -3 puts the pair into the root table,
            // and the final pop removes the table.
            CSqVM* pThread = m_pEnvironment->GetThread();
            m_pEnvironment->PushRootTable(pThread);
            pThread->PushString("plainAdd3");
            pThread->NewClosure(PlainAdd3);
            pThread->NewSlot(-3, false);
            pThread->Pop(1);
            auto pStream = Strong<CMemoryStream>::Adopt(new CMemoryStream(s_szLoops, strlen(s_szLoops)));
            // The loops land in the root table, where RunLoop looks them up by name.
            return m_pEnvironment->DoFile(pStream, "bench.nut");
        }

        bool RunLoop(const char* szLoop, int64_t iCalls) override
        {
            CSqVM* pThread = m_pEnvironment->GetThread();
            // The saved top is restored whether the lookup or the call succeeds or fails, so
            // repeated loops do not let the stack grow.
            int iTop = pThread->GetTop();
            // Enter and Leave bracket the whole lookup and call; Leave comes after the stack has
            // been restored.
            m_pEnvironment->Enter();
            m_pEnvironment->PushRootTable(pThread);
            pThread->PushString(szLoop);
            // Replaces the key with the root table's value under that name; a missing loop makes
            // this false and skips the call.
            bool bOk = pThread->Get(-2);
            if (bOk) {
                // The second root table is the this argument, so the call takes two parameters:
                // this and the count.
                m_pEnvironment->PushRootTable(pThread);
                pThread->PushInteger(iCalls);
                bOk = pThread->Call(2, false, true);
            }
            pThread->SetTop(iTop);
            m_pEnvironment->Leave();
            return bOk;
        }

        std::vector<std::string> ExtraLoops() override { return {"plainLoop"}; }
        CScriptEnvironment* CreateEnvironment(const char* szName) override { return m_VM.CreateEnvironment(szName); }
        void CollectGarbage() override { m_VM.CollectGarbage(); }

    private:
        CSqScripting m_VM;
        CSqScriptEnvironment* m_pEnvironment = nullptr;
    };

    // Constructed during static initialization, so Squirrel is already in Engines() when the
    // driver's main starts.
    CRegisterEngine s_Squirrel("Squirrel",
        [](CScripting* pScripting) { return std::make_unique<CSquirrelBenchEngine>(pScripting); });
}
