// Module wrappers of the registry (namespaces, classes, the scripting front object and the
// define list) and the module interface given to RegisterModule.
#include "ModuleInternal.h"

#include <Engine/Context.h>
#include <Engine/DefineHandlers.h>
#include <Engine/NativeState.h>
#include <Engine/Scripting.h>

#include <cstring>
#include <unordered_set>

namespace Torvane3D
{
    namespace ModuleInterfaces
    {
        // The loader sets this flag only around RegisterModule and around creating the MODULE_NAME
        // namespace. The callback count only grows; the loader compares it before and after a
        // registration to decide whether a failed library stays mapped.
        static bool g_bRegistrationOpen = false;
        static unsigned g_uiCallbacks = 0;

        // Holds the classes made by NewClass; only these may serve as a base for a later module
        // class. ForgetClass and ForgetRegistry remove entries.
        static std::unordered_set<const ReflectedClass*>& ModuleClasses()
        {
            static std::unordered_set<const ReflectedClass*> s_Classes;
            return s_Classes;
        }

        void SetRegistrationOpen(bool bOpen) { g_bRegistrationOpen = bOpen; }
        bool IsRegistrationOpen() { return g_bRegistrationOpen; }
        void NoteCallback() { ++g_uiCallbacks; }
        unsigned GetCallbackCount() { return g_uiCallbacks; }
        bool IsModuleClass(const ReflectedClass* pClass) { return ModuleClasses().count(pClass) != 0; }
        void AddModuleClass(const ReflectedClass* pClass) { ModuleClasses().insert(pClass); }

        // A registry wrapper: cached by address in its own table, no count on what it wraps.
        template <class TDerived, class TInterface, class TObject>
        class CRegistryWrapper : public CWrapper<TDerived, TInterface>
        {
        public:
            explicit CRegistryWrapper(TObject* pObject) : m_pObject(pObject) {}

            TObject* Get() const { return m_pObject; }
            void Detach()
            {
                // The table entry goes first, so a later For on the same address builds a new
                // wrapper. Once detached, the wrapper's methods see a null Get() and report
                // MODULE_WRONG_STATE or an empty name. A second Detach finds null and does
                // nothing.
                if (m_pObject)
                    WrapperTable<TDerived>().erase(m_pObject);
                m_pObject = nullptr;
            }
            void Destroy()
            {
                // Runs at the last Release. A wrapper that was already detached skips the erase.
                Detach();
                delete Self();
            }

            static TDerived* For(TObject* pObject)
            {
                // There is one cached wrapper per address, returned with an added reference. A new
                // wrapper's starting count of 1 is the caller's reference. The table holds no
                // reference of its own, so the wrapper is deleted at its last Release and the next
                // For builds another. A null object gives null.
                if (!pObject)
                    return nullptr;
                auto& table = WrapperTable<TDerived>();
                auto it = table.find(pObject);
                if (it != table.end()) {
                    it->second->AddRef();
                    return it->second;
                }
                // Cached only once whole: while this base is being built it is no TDerived yet.
                auto* pWrapper = new TDerived(pObject);
                table[pObject] = pWrapper;
                return pWrapper;
            }

            // The tail of GetInterface for an interface that answers only its own identifier.
            int Answer(const tUUID& id, const tUUID& own, void** ppOut)
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                // On a match, the AddRef gives the reference the caller later releases.
                if (!(id == own))
                    return MODULE_NOT_FOUND;
                this->AddRef();
                return Give<TInterface>(this, ppOut);
            }

        private:
            TDerived* Self() { return static_cast<TDerived*>(this); }
            TObject* m_pObject;
        };

        static int Closed(const char* szWhat)
        {
            // Returns MODULE_REFUSED. The Clear methods ignore that code and return
            // MODULE_WRONG_STATE instead.
            SetError("%s: the registry takes changes only while modules register", szWhat);
            return MODULE_REFUSED;
        }

        // Registration is refused when closed, for an empty or taken name, or without a callback.
        template <class TFind>
        static int CheckRegistration(const char* szName, const void* pCallback, TFind find)
        {
            // The order of the tests matters. A null name or callback is MODULE_NULL_POINTER even
            // while registration is closed. A closed registry refuses before the name is looked
            // at. find is the caller's duplicate test; callers that allow replacement pass one
            // that always returns false.
            if (!szName || !pCallback)
                return MODULE_NULL_POINTER;
            if (!IsRegistrationOpen())
                return Closed(szName);
            if (!*szName) {
                SetError("An empty name cannot be registered");
                return MODULE_REFUSED;
            }
            if (find(szName)) {
                SetError("%s is already registered", szName);
                return MODULE_REFUSED;
            }
            return MODULE_OK;
        }

        static std::unique_ptr<ReflectedProperty> ModuleProperty(void* pUser, const char* szName, unsigned char ucType,
            tModuleNative pfnGetter, tModuleNative pfnSetter, const char* szMask)
        {
            // The getter and setter are ScriptFunctions with the property's name and the same
            // mask. Without a setter, m_Setter keeps its default. NoteCallback is called once per
            // property, whether or not a setter is given.
            auto pProperty = std::make_unique<ReflectedProperty>();
            pProperty->m_Getter = ScriptFunction(szName, szMask, nullptr, pfnGetter);
            if (pfnSetter)
                pProperty->m_Setter = ScriptFunction(szName, szMask, nullptr, pfnSetter);
            pProperty->m_strName = szName;
            pProperty->m_ucType = ucType;
            pProperty->m_pUser = pUser;
            NoteCallback();
            return pProperty;
        }

        // A method or namespace function with a module callback.
        template <class TOwner>
        static int AddFunction(TOwner* pOwner, const char* szName, const char* szMask, const char* szDefaultMask,
            tModuleNative pfn, void* pUser)
        {
            // An owner of null, as from a detached wrapper, gives MODULE_WRONG_STATE before any
            // other check. The default mask is "t" for class methods and "" for namespace
            // functions, as their callers pass.
            if (!pOwner)
                return MODULE_WRONG_STATE;
            int iResult = CheckRegistration(szName, reinterpret_cast<const void*>(pfn),
                [pOwner](const char* sz) { return pOwner->FindFunction(sz) != nullptr; });
            if (iResult != MODULE_OK)
                return iResult;
            ScriptFunction function(szName, szMask ? szMask : szDefaultMask, nullptr, pfn);
            pOwner->RegisterFunction(&function, pUser);
            // The callback is counted only after RegisterFunction, so refused registrations leave
            // the count unchanged.
            NoteCallback();
            return MODULE_OK;
        }

        template <class TOwner>
        static int AddProperty(TOwner* pOwner, void* pUser, const char* szName, unsigned char ucType,
            tModuleNative pfnGetter, tModuleNative pfnSetter, const char* szMask)
        {
            if (!pOwner)
                return MODULE_WRONG_STATE;
            // Duplicates are found by comparing every existing property name with strcmp. Only the
            // getter counts as the required callback; the setter may be null.
            int iResult = CheckRegistration(szName, reinterpret_cast<const void*>(pfnGetter), [pOwner](const char* sz) {
                for (const auto& pProperty : pOwner->m_Properties) {
                    if (strcmp(pProperty->GetName(), sz) == 0)
                        return true;
                }
                return false;
            });
            if (iResult != MODULE_OK)
                return iResult;
            pOwner->m_Properties.push_back(ModuleProperty(pUser, szName, ucType, pfnGetter, pfnSetter, szMask));
            return MODULE_OK;
        }

        // --- IReflectedClass --------------------------------------------------------------

        class CReflectedClassImpl final : public CRegistryWrapper<CReflectedClassImpl, IReflectedClass, ReflectedClass>
        {
        public:
            using CRegistryWrapper::CRegistryWrapper;

            int GetInterface(const tUUID& id, void** ppOut) override { return Answer(id, ID_ReflectedClass, ppOut); }
            const char* GetName() override { return Get() ? Get()->GetName() : ""; }

            int Clear() override
            {
                if (!Get())
                    return MODULE_WRONG_STATE;
                // Clearing is allowed only while modules register. An empty wrapper is reported
                // first.
                if (!IsRegistrationOpen()) {
                    Closed(Get()->GetName());
                    return MODULE_WRONG_STATE;
                }
                Get()->Clear();
                return MODULE_OK;
            }

            int IsA(IReflectedClass* pOther) override
            {
                // The result follows ReflectedClass::IsA on the wrapped class. A pOther that
                // ClassOf cannot map, or a detached wrapper, gives MODULE_NULL_POINTER.
                ReflectedClass* pBase = ClassOf(pOther);
                if (!pBase || !Get())
                    return MODULE_NULL_POINTER;
                return Get()->IsA(pBase) ? MODULE_OK : MODULE_NO;
            }

            // Constructor and special functions: one each, replaced by a later registration.
            int Special(ReflectedFunction& slot, const char* szName, const char* szMask, tModuleNative pfn, void* pUser)
            {
                if (!Get())
                    return MODULE_WRONG_STATE;
                // The duplicate test always passes, so a later registration overwrites the slot. A
                // null mask is checked only after the registration checks. For example,
                // RegisterClone passes the name "clone" and the mask "t".
                int iResult = CheckRegistration(szName, reinterpret_cast<const void*>(pfn), [](const char*) { return false; });
                if (iResult != MODULE_OK || !szMask)
                    return iResult != MODULE_OK ? iResult : MODULE_NULL_POINTER;
                slot = ReflectedFunction(ScriptFunction(szName, szMask, nullptr, pfn), pUser, false);
                NoteCallback();
                return MODULE_OK;
            }

            int RegisterConstructor(const char* szMask, tModuleNative pfn, void* pUser) override
            {
                // The constructor slot takes the class's own name and the module's mask.
                return Get() ? Special(Get()->m_Constructor, Get()->GetName(), szMask, pfn, pUser) : MODULE_WRONG_STATE;
            }
            int RegisterClone(tModuleNative pfn, void* pUser) override
            {
                return Get() ? Special(Get()->m_Clone, "clone", "t", pfn, pUser) : MODULE_WRONG_STATE;
            }
            int RegisterMove(tModuleNative pfn, void* pUser) override
            {
                return Get() ? Special(Get()->m_Move, "move", "t", pfn, pUser) : MODULE_WRONG_STATE;
            }
            int RegisterToString(tModuleNative pfn, void* pUser) override
            {
                return Get() ? Special(Get()->m_ToString, "toString", "t", pfn, pUser) : MODULE_WRONG_STATE;
            }

            int RegisterFunction(const char* szName, const char* szMask, tModuleNative pfn, void* pUser) override
            {
                // Class methods default to the mask "t" when the module gives none.
                return AddFunction(Get(), szName, szMask, "t", pfn, pUser);
            }

            int AddProperty(void* pUser, const char* szName, unsigned char ucType, tModuleNative pfnGetter,
                tModuleNative pfnSetter) override
            {
                return ModuleInterfaces::AddProperty(Get(), pUser, szName, ucType, pfnGetter, pfnSetter, "t");
            }
        };

        // --- IReflectedNamespace ----------------------------------------------------------

        class CReflectedNamespaceImpl final
            : public CRegistryWrapper<CReflectedNamespaceImpl, IReflectedNamespace, ReflectedNamespace>
        {
        public:
            using CRegistryWrapper::CRegistryWrapper;

            int GetInterface(const tUUID& id, void** ppOut) override
            {
                return Answer(id, ID_ReflectedNamespace, ppOut);
            }
            const char* GetName() override { return Get() ? Get()->GetName() : ""; }

            int Clear() override
            {
                if (!Get())
                    return MODULE_WRONG_STATE;
                if (!IsRegistrationOpen()) {
                    Closed(Get()->GetName());
                    return MODULE_WRONG_STATE;
                }
                // ForgetBelow runs before Clear, while the classes and namespaces beneath can
                // still be looked up, so their wrappers and module-class entries are detached.
                // This namespace's own wrapper stays attached.
                ForgetBelow(Get());
                Get()->Clear();
                return MODULE_OK;
            }

            int GetNamespace(const char* szName, IReflectedNamespace** ppOut) override
            {
                if (!szName || !ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                // A detached wrapper and a missing child both end as MODULE_NOT_FOUND with the
                // error text set. On success, For returns a new reference.
                ReflectedNamespace* pChild = Get() ? Get()->FindNamespace(szName) : nullptr;
                if (!pChild) {
                    SetError("Namespace %s not found.", szName);
                    return MODULE_NOT_FOUND;
                }
                *ppOut = For(pChild);
                return MODULE_OK;
            }

            int AddNamespace(const char* szName, IReflectedNamespace** ppOut) override
            {
                if (!szName || !ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                if (!Get())
                    return MODULE_WRONG_STATE;
                // An existing child is returned without any registration check, so it can be
                // reopened while registration is closed; only creating one needs it open. szName
                // doubles as the callback argument so that the null-callback test passes.
                ReflectedNamespace* pChild = Get()->FindNamespace(szName);
                if (!pChild) {
                    int iResult = CheckRegistration(szName, szName, [](const char*) { return false; });
                    if (iResult != MODULE_OK)
                        return iResult;
                    pChild = Get()->AddNamespace(szName);
                }
                *ppOut = For(pChild);
                return MODULE_OK;
            }

            int RegisterFunction(const char* szName, const char* szMask, tModuleNative pfn, void* pUser) override
            {
                return AddFunction(Get(), szName, szMask, "", pfn, pUser);
            }

            int AddProperty(void* pUser, const char* szName, unsigned char ucType, tModuleNative pfnGetter,
                tModuleNative pfnSetter) override
            {
                return ModuleInterfaces::AddProperty(Get(), pUser, szName, ucType, pfnGetter, pfnSetter, "");
            }

            int NewClass(IReflectedClass** ppOut, const char* szName, IReflectedClass* pBase) override
            {
                if (!ppOut || !szName)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                if (!Get())
                    return MODULE_WRONG_STATE;
                ReflectedClass* pParent = nullptr;
                // The base is checked before the registration checks, so a base that is not a
                // module class is refused even while registration is closed. The new class joins
                // ModuleClasses, so later classes can derive from it.
                if (pBase) {
                    pParent = ClassOf(pBase);
                    // Deriving from an engine class would let plain objects pass as engine objects.
                    if (!pParent || !IsModuleClass(pParent)) {
                        SetError("A module class derives only from classes of modules");
                        return MODULE_REFUSED;
                    }
                }
                ReflectedNamespace* pNamespace = Get();
                int iResult = CheckRegistration(szName, szName,
                    [pNamespace](const char* sz) { return pNamespace->FindClass(sz) != nullptr; });
                if (iResult != MODULE_OK)
                    return iResult;
                ReflectedClass* pClass = pNamespace->NewClass(szName, pParent);
                AddModuleClass(pClass);
                *ppOut = GetClass(pClass);
                return MODULE_OK;
            }
        };

        IReflectedNamespace* GetNamespace(ReflectedNamespace* pNamespace)
        {
            return CReflectedNamespaceImpl::For(pNamespace);
        }

        IReflectedClass* GetClass(ReflectedClass* pClass)
        {
            return CReflectedClassImpl::For(pClass);
        }

        ReflectedClass* ClassOf(IReflectedClass* pClass)
        {
            // The dynamic_cast returns null for any IReflectedClass this file did not create, so
            // such an object never yields an engine class.
            auto* pImpl = dynamic_cast<CReflectedClassImpl*>(pClass);
            return pImpl ? pImpl->Get() : nullptr;
        }

        static void ForgetClass(ReflectedClass* pClass)
        {
            // The wrapper is detached, not deleted. A module that still holds it keeps a valid
            // object that reports an empty state.
            ModuleClasses().erase(pClass);
            auto& table = WrapperTable<CReflectedClassImpl>();
            auto it = table.find(pClass);
            if (it != table.end())
                it->second->Detach();
        }

        void ForgetBelow(ReflectedNamespace* pNamespace)
        {
            // The walk is depth first: this namespace's classes, then each child's subtree, then
            // the child's own wrapper.
            for (const auto& pClass : pNamespace->m_Classes)
                ForgetClass(pClass.get());
            for (const auto& pChild : pNamespace->m_Namespaces) {
                ForgetBelow(pChild.get());
                auto& table = WrapperTable<CReflectedNamespaceImpl>();
                auto it = table.find(pChild.get());
                if (it != table.end())
                    it->second->Detach();
            }
        }

        // --- IDefineHandlers and IScripting -----------------------------------------------

        class CDefineHandlersImpl final
            : public CRegistryWrapper<CDefineHandlersImpl, IDefineHandlers, CDefineHandlers>
        {
        public:
            using CRegistryWrapper::CRegistryWrapper;

            int GetInterface(const tUUID& id, void** ppOut) override { return Answer(id, ID_DefineHandlers, ppOut); }

            int DefineSigned(const char* szName, int iValue) override
            {
                if (!szName)
                    return MODULE_NULL_POINTER;
                if (!Get())
                    return MODULE_WRONG_STATE;
                // The int32_t and uint32_t casts choose which Define overload receives the value.
                Get()->Define(szName, int32_t(iValue));
                return MODULE_OK;
            }

            int DefineUnsigned(const char* szName, unsigned uiValue) override
            {
                if (!szName)
                    return MODULE_NULL_POINTER;
                if (!Get())
                    return MODULE_WRONG_STATE;
                Get()->Define(szName, uint32_t(uiValue));
                return MODULE_OK;
            }
        };

        class CScriptingImpl final : public CRegistryWrapper<CScriptingImpl, IScripting, CScripting>
        {
        public:
            using CRegistryWrapper::CRegistryWrapper;

            int GetInterface(const tUUID& id, void** ppOut) override { return Answer(id, ID_Scripting, ppOut); }

            int GetGlobal(IReflectedNamespace** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = Get() ? GetNamespace(Get()->GetGlobal()) : nullptr;
                return *ppOut ? MODULE_OK : MODULE_WRONG_STATE;
            }

            int CollectGarbage() override
            {
                if (!Get())
                    return MODULE_WRONG_STATE;
                Get()->CollectGarbage();
                return MODULE_OK;
            }

            int GetDefineHandlers(IDefineHandlers** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = Get() ? CDefineHandlersImpl::For(Get()->m_pDefineHandlers) : nullptr;
                // A null m_pDefineHandlers makes For return null, which gives MODULE_NOT_FOUND.
                return *ppOut ? MODULE_OK : MODULE_NOT_FOUND;
            }
        };

        IScripting* GetScripting(CScripting* pScripting)
        {
            return CScriptingImpl::For(pScripting);
        }

        CScripting* ScriptingOf(IScripting* pScripting)
        {
            auto* pImpl = dynamic_cast<CScriptingImpl*>(pScripting);
            return pImpl ? pImpl->Get() : nullptr;
        }

        template <class TWrapper>
        static void DetachAll()
        {
            // Detach erases the entry it is called on, so taking begin() on each pass empties the
            // table without keeping an iterator. The wrappers stay allocated for whoever still
            // holds them.
            auto& table = WrapperTable<TWrapper>();
            while (!table.empty())
                table.begin()->second->Detach();
        }

        void ForgetRegistry()
        {
            DetachAll<CReflectedNamespaceImpl>();
            DetachAll<CReflectedClassImpl>();
            DetachAll<CDefineHandlersImpl>();
            DetachAll<CScriptingImpl>();
            // Clearing the set as well means a class address reused by a later registry is not
            // taken as a module class.
            ModuleClasses().clear();
        }

        // --- IModuleInterface -------------------------------------------------------------

        class CModuleInterfaceImpl final : public CWrapper<CModuleInterfaceImpl, IModuleInterface>
        {
        public:
            explicit CModuleInterfaceImpl(CScripting* pScripting) : m_pScripting(pScripting) {}
            void Destroy()
            {
                // Releases the namespace reference that SetInternalName stored.
                if (m_pNamespace)
                    m_pNamespace->Release();
                delete this;
            }

            int GetInterface(const tUUID& id, void** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                if (!(id == ID_ModuleInterface))
                    return MODULE_NOT_FOUND;
                AddRef();
                return Give<IModuleInterface>(this, ppOut);
            }

            int GetAPIVersion(unsigned& uiMajor, unsigned& uiMinor) override
            {
                uiMajor = 1;
                uiMinor = 1;
                return MODULE_OK;
            }

            int CreateInstance(const tUUID& id, void** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                // Give returns MODULE_NOT_FOUND when the creator returns null. Only these two
                // identifiers are answered.
                if (id == ID_ArgumentFactory)
                    return Give(CreateArgumentFactory(), ppOut);
                if (id == ID_BaseObject)
                    return Give(CreatePlainObject(), ppOut);
                return MODULE_NOT_FOUND;
            }

            int GetScripting(IScripting** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = ModuleInterfaces::GetScripting(m_pScripting);
                return MODULE_OK;
            }

            int GetNamespace(IReflectedNamespace** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                // A namespace exists only after SetInternalName has succeeded. The caller receives
                // its own added reference.
                if (!m_pNamespace) {
                    Torvane3D::SetError("Module not registered");
                    return MODULE_FAILED;
                }
                m_pNamespace->AddRef();
                *ppOut = m_pNamespace;
                return MODULE_OK;
            }

            int SetInternalName(const char* szName) override
            {
                // An empty name is reported as MODULE_NULL_POINTER. A second successful call is
                // refused. The name goes through the wrapper's AddNamespace, so creating a new
                // child needs registration open, while reopening an existing one does not.
                if (!szName || !*szName)
                    return MODULE_NULL_POINTER;
                if (m_pNamespace) {
                    Torvane3D::SetError("Module already registered");
                    return MODULE_FAILED;
                }
                IReflectedNamespace* pModules = ModuleInterfaces::GetNamespace(m_pScripting->m_pModule);
                int iResult = pModules->AddNamespace(szName, &m_pNamespace);
                pModules->Release();
                return iResult;
            }

            int Log(unsigned uiLevel, const char* szText) override
            {
                // The level is checked against LOG_CRITICAL before the cast, so the log never
                // receives an out-of-range eLogType.
                if (uiLevel > LOG_CRITICAL)
                    return MODULE_OUT_OF_RANGE;
                if (!szText)
                    return MODULE_NULL_POINTER;
                // The module's text is data, never a format.
                LogMessage(static_cast<eLogType>(uiLevel), "%s", szText);
                return MODULE_OK;
            }

            int SetError(const char* szText) override
            {
                if (!szText)
                    return MODULE_NULL_POINTER;
                Torvane3D::SetError("%s", szText);
                // This flag is what HasError reads; it makes Register report failure even after a
                // normal return.
                m_bError = true;
                return MODULE_OK;
            }

            const char* GetError() override
            {
                // The global error text is copied into this object's buffer, truncated at 1023
                // characters. The pointer stays valid until the next GetError or until the
                // interface is destroyed.
                snprintf(m_szError, sizeof(m_szError), "%s", GetLastError());
                return m_szError;
            }

            bool m_bError = false;

        private:
            CScripting* m_pScripting;
            IReflectedNamespace* m_pNamespace = nullptr;
            char m_szError[1024] = {};
        };

        IModuleInterface* CreateModuleInterface(CScripting* pScripting)
        {
            return new CModuleInterfaceImpl(pScripting);
        }

        bool HasError(IModuleInterface* pInterface)
        {
            // An interface not created by CreateModuleInterface counts as having no error.
            auto* pImpl = dynamic_cast<CModuleInterfaceImpl*>(pInterface);
            return pImpl && pImpl->m_bError;
        }
    }
}
