// Pieces of the Squirrel binding shared between its source files.
#pragma once

#include <SquirrelScripting/SquirrelScripting.h>

#include <Squirrel/SqStdLib.h>

#include <string>

namespace Torvane3D
{
    namespace SqBinding
    {
        using namespace Squirrel;

        // Values nest at most this deep in either direction.
        constexpr int MAX_DEPTH = 32;
        constexpr int STACK_SIZE = 1024;

        // Per-class data, stored with the registered class under the engine key; its address
        // is the Squirrel class's type tag.
        struct CSqClassData
        {
            ReflectedClass* m_pClass = nullptr;
            CSqLinkedHandle m_Class;
        };

        // The user pointer of an instance bound to a native object: a weak pointer (null once
        // the object has been destroyed by force) plus one count, given back by the release hook.
        struct CSqObjectBox
        {
            Weak<CBaseObject> m_pObject;
        };

        // The binding data of a native object: a weak handle on the one instance that
        // represents it (cleared when that instance is freed).
        class CSqScriptReference : public IUserData
        {
        public:
            CSqObjectBox* m_pBox = nullptr;
            CSqLinkedHandle m_WeakInstance;
        };

        // The native object bound to the instance at the index, or null (not an instance of a
        // projected class, or not bound yet).
        CBaseObject* GetInstanceObject(CSqVM* pVM, int iIndex, bool* pbOwnClass = nullptr);
        // Pushes the one instance of the object (null for null or a class the binding does
        // not know), made on first use.
        void PushObject(CSqVM* pVM, CBaseObject* pObject);
        // Binds the instance at the index to the object.
        void BindInstance(CSqVM* pVM, int iIndex, CBaseObject* pObject);

        // Squirrel value to script value: a new value (count 1), or null with strError set.
        CArgument* CreateArgument(CSqVM* pVM, int iIndex, std::string& strError, int iDepth = 0);
        // Script value to Squirrel: always pushes exactly one value.
        void PushArgument(CSqVM* pVM, const CArgument* pArgument, int iDepth = 0);

        // Calls a native with the Squirrel arguments from iFirst on: 0 or 1 (pushed result),
        // or SQ_ERROR after raising the native's error.
        int InvokeNative(CSqVM* pVM, const ScriptFunction& function, void* pUser, int iFirst, CBaseObject* pThis);
        // The same, with the first result handed over instead of pushed; false after raising.
        bool CallNative(CSqVM* pVM, const ScriptFunction& function, void* pUser, int iFirst, CBaseObject* pThis,
            Strong<CArgument>* pResult);

        // Projects a namespace into the table on top of the stack.
        void ProjectNamespace(CSqVM* pVM, ReflectedNamespace* pNamespace);
        // The class of objects none of whose classes has a Squirrel class (owned by the caller).
        CSqClassData* DefineRootClass(CSqVM* pVM, CSqScripting* pScripting);
        // Defines every class of the namespace (and its children) that has no Squirrel data.
        void DefineNamespaceClasses(CSqVM* pVM, CSqScripting* pScripting, ReflectedNamespace* pNamespace);

        // The runtime report for the error value on top (left there): logged at error level.
        void ReportRuntimeError(CSqVM* pVM, const char* szError);
        // The text of the last error of the thread.
        std::string LastErrorText(CSqVM* pVM);
        // After a failed run or call: sets the error text as the last error, and logs it when
        // the watchdog interrupted the script (the error handler leaves that report out).
        std::string FailedCallText(CSqVM* pVM);
    }
}
