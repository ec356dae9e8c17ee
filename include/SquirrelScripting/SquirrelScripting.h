// The Squirrel binding: one VM for the server, one Squirrel thread per resource with its
// own root table and constant table, and the projection of the reflection registry.
#pragma once

#include <Engine/Function.h>
#include <Engine/Scripting.h>
#include <Scripting/ScriptWatchdog.h>
#include <Squirrel/Squirrel.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace Torvane3D
{
    class CSqScriptEnvironment;
    namespace SqBinding
    {
        struct CSqClassData;
    }

    // The VM as seen by everything that may outlive the binding (handles held by values,
    // functions and native objects); emptied before the VM closes.
    class CSqVMLink : public CRefCounted
    {
    public:
        Squirrel::CSqVM* m_pVM = nullptr;
    };

    // A strong handle that is given up without touching the VM once the VM is gone.
    class CSqLinkedHandle
    {
    public:
        CSqLinkedHandle() = default;
        // Holds the value at the index of pVM (any thread of the linked VM).
        CSqLinkedHandle(CSqVMLink* pLink, Squirrel::CSqVM* pVM, int iIndex);
        CSqLinkedHandle(const CSqLinkedHandle&) = delete;
        CSqLinkedHandle& operator=(const CSqLinkedHandle&) = delete;
        ~CSqLinkedHandle() { Reset(); }

        void Set(CSqVMLink* pLink, Squirrel::CSqVM* pVM, int iIndex);
        void Reset();
        // Pushes the value; false (nothing pushed) once the VM is gone or nothing is held.
        bool Push(Squirrel::CSqVM* pVM) const;
        bool IsAlive() const { return m_pLink && m_pLink->m_pVM && !m_Handle.IsNull(); }
        CSqVMLink* GetLink() const { return m_pLink; }

    private:
        Strong<CSqVMLink> m_pLink;
        Squirrel::CSqHandle m_Handle;
    };

    class CSqScripting : public CScriptingVM, public IScriptInterrupt
    {
    public:
        // Creates the VM with the shared libraries, the print and error functions and the
        // error handlers; the registry is projected later by DefineClasses.
        explicit CSqScripting(CScripting* pScripting);
        ~CSqScripting() override;

        bool DefineClasses() override;
        void CollectGarbage() override;
        // The new environment (count 1, given to the caller); Destroy gives that count back.
        CScriptEnvironment* CreateEnvironment(const char* szName) override;
        // Nothing to do from the watchdog thread: the VM asks CScriptWatchdog itself every
        // few steps (SetInterruptCheck).
        void RequestInterrupt() override {}

        Squirrel::CSqVM* GetVM() const { return m_pVM; }
        CSqVMLink* GetLink() const { return m_pLink; }
        uint32_t GetKey() const { return m_uiKey; }
        static CSqScripting* FromVM(Squirrel::CSqVM* pVM);

        // The environment whose code runs now (natives take the calling resource from it).
        CSqScriptEnvironment* GetCurrentEnvironment() const { return m_Executing.empty() ? nullptr : m_Executing.back(); }
        void PushEnvironment(CSqScriptEnvironment* pEnvironment);
        void PopEnvironment();

        // Argument lists of native calls, and the plain integers in them, are reused once
        // nobody else holds them, so that a call with integer arguments allocates nothing.
        CArgumentArray* TakeArguments();
        void GiveArguments(CArgumentArray* pArguments);
        CArgument* NewInteger(int32_t iValue);

        // Whether the class data belongs to this binding (type tags of projected classes).
        bool IsOwnClass(const void* pTag) const { return m_OwnClasses.count(pTag) != 0; }
        void AddOwnClass(const void* pTag) { m_OwnClasses.insert(pTag); }
        // The class of objects none of whose classes has a Squirrel class ("Referenceable").
        SqBinding::CSqClassData* GetRootClass() const { return m_pRootClass.get(); }

    private:
        Strong<CSqVMLink> m_pLink;
        Squirrel::CSqVM* m_pVM = nullptr;
        uint32_t m_uiKey;
        bool m_bClassesDefined = false;
        std::vector<CSqScriptEnvironment*> m_Executing;
        std::unordered_set<const void*> m_OwnClasses;
        std::unique_ptr<SqBinding::CSqClassData> m_pRootClass;
        std::vector<CArgumentArray*> m_SpareLists;
        std::vector<CArgumentInteger*> m_SpareIntegers;
    };

    // Reference counted: script functions of the resource hold it, so that a function of a
    // stopped resource fails cleanly instead of reaching a freed environment.
    class CSqScriptEnvironment : public CRefCounted, public CScriptEnvironment
    {
    public:
        CSqScriptEnvironment(CSqScripting* pScripting, const char* szName);
        ~CSqScriptEnvironment() override;

        // Marks the environment stopped, frees its thread and tables unless it is running,
        // and releases the count CreateEnvironment gave.
        void Destroy() override;
        bool DoFile(Stream* pStream, const char* szName) override;

        bool Build();
        const char* GetName() const { return m_strName.c_str(); }
        bool IsDestroyed() const { return m_bDestroyed; }
        CSqScripting* GetScripting() const { return m_pScripting; }
        // The resource's thread (null once destroyed).
        Squirrel::CSqVM* GetThread() const { return m_bDestroyed ? nullptr : m_pThread; }
        bool PushRootTable(Squirrel::CSqVM* pVM) const { return m_RootTable.Push(pVM); }

        // The constant-table switch around every run and call into the resource's code.
        void Enter();
        void Leave();

    private:
        void FreeHandles();

        CSqScripting* m_pScripting;
        std::string m_strName;
        Squirrel::CSqVM* m_pThread = nullptr;
        CSqLinkedHandle m_Thread;
        CSqLinkedHandle m_RootTable;
        CSqLinkedHandle m_ConstTable;
        std::vector<Squirrel::CSqHandle> m_SavedConstTables;
        int m_iDepth = 0;
        bool m_bDestroyed = false;
    };

    // A Squirrel closure held by native code (timers, events, other resources).
    class CSqFunction : public CFunction
    {
    public:
        // The closure at the index, run in the environment when called.
        CSqFunction(CSqScriptEnvironment* pEnvironment, Squirrel::CSqVM* pVM, int iIndex);

        // Gives the closure's result back as the first return value.
        bool Call(const CArgumentArray* pArguments, CReturnValue* pReturn) override;
        const char* GetDescription() const { return m_strDescription.c_str(); }

    private:
        Strong<CSqScriptEnvironment> m_pEnvironment;
        CSqLinkedHandle m_Closure;
        std::string m_strDescription; // the function's name, named by the watchdog
    };

    // Any other Squirrel value (tables, classes, threads, native closures) held as a value.
    class CArgumentSqValue : public CArgumentSqRef
    {
    public:
        CArgumentSqValue(CSqVMLink* pLink, Squirrel::CSqVM* pVM, int iIndex) : m_Value(pLink, pVM, iIndex) {}

        CArgument* Clone() const override;
        bool Push(Squirrel::CSqVM* pVM) const { return m_Value.Push(pVM); }
        CSqVMLink* GetLink() const { return m_Value.GetLink(); }

    private:
        CSqLinkedHandle m_Value;
    };
}
