// Shared pieces of the module wrappers: reference counting, the per-object link record that
// caches an object's wrappers, and the registry wrappers' tables.
#pragma once

#include <Module/ModuleLoader.h>

#include <Engine/RefCounted.h>

#include <unordered_map>

namespace Torvane3D
{
    class CArgumentArray;
    class CNativeState;
    class Stream;

    namespace ModuleInterfaces
    {
        using namespace Interfaces;

        // Reference counting of every wrapper; the last Release runs TDerived::Destroy.
        template <class TDerived, class TInterface>
        class CWrapper : public TInterface
        {
        public:
            int AddRef() override { return ++m_iRefCount; }
            int Release() override
            {
                int iCount = --m_iRefCount;
                if (iCount <= 0) {
                    static_cast<TDerived*>(this)->Destroy();
                    return 0;
                }
                return iCount;
            }

        protected:
            int m_iRefCount = 1;
        };

        // Hands out an interface with a new reference; the usual tail of GetInterface.
        template <class T>
        int Give(T* pInterface, void** ppOut)
        {
            if (!pInterface)
                return MODULE_NOT_FOUND;
            *ppOut = static_cast<IUnknown*>(pInterface);
            return MODULE_OK;
        }

        template <class T>
        int Hand(T* pInterface, T** ppOut)
        {
            *ppOut = pInterface;
            return pInterface ? MODULE_OK : MODULE_NOT_FOUND;
        }

        enum eLinkSlot
        {
            LINK_ARGUMENT,
            LINK_ARRAY,
            LINK_DICTIONARY,
            LINK_OBJECT,
            LINK_FUNCTION,
            LINK_STREAM,
            LINK_COUNT
        };

        // The engine object a linked wrapper stands for; emptied when the object dies first.
        struct CTarget
        {
            void* m_pEngine = nullptr;
        };

        // Cached in the object's module-interface slot: its wrappers, one per interface, and
        // what a module stored in it. Deleting it (with the object) detaches live wrappers.
        class CModuleLink : public CBase
        {
        public:
            ~CModuleLink() override
            {
                for (CTarget* pTarget : m_rgpWrappers) {
                    if (pTarget)
                        pTarget->m_pEngine = nullptr;
                }
            }
            bool IsEmpty() const
            {
                for (CTarget* pTarget : m_rgpWrappers) {
                    if (pTarget)
                        return false;
                }
                return !m_pPrivate && !m_bHasDestructor && !m_bModuleObject;
            }

            CTarget* m_rgpWrappers[LINK_COUNT] = {};
            void* m_pPrivate = nullptr;
            bool m_bHasDestructor = false;
            // Made by CreateInstance: may take a module class.
            bool m_bModuleObject = false;
        };

        CModuleLink* LinkOf(CArgument* pArgument, bool bCreate);
        CModuleLink* LinkOf(CBaseObject* pObject, bool bCreate);

        // Registry wrappers are cached by the address of what they wrap.
        template <class TWrapper>
        std::unordered_map<const void*, TWrapper*>& WrapperTable()
        {
            static std::unordered_map<const void*, TWrapper*> s_Table;
            return s_Table;
        }

        IStream* GetStream(CBaseObject* pObject);
        IArray* GetArray(CArgument* pArgument);
        IDictionary* GetDictionary(CArgument* pArgument);
        IScripting* GetScripting(CScripting* pScripting);
        IArgumentFactory* CreateArgumentFactory();
        CScripting* ScriptingOf(IScripting* pScripting);
        CArgumentArray* ArrayOf(IArray* pArray);
        Stream* StreamOf(IStream* pStream);
        // A new plain engine object, marked as the module's (it may take a module class).
        IBaseObject* CreatePlainObject();

        // Counts a callback the server now holds.
        void NoteCallback();
        bool IsRegistrationOpen();
        bool IsModuleClass(const ReflectedClass* pClass);
        void AddModuleClass(const ReflectedClass* pClass);
        // Detaches the wrappers of everything below the namespace, before it is cleared.
        void ForgetBelow(ReflectedNamespace* pNamespace);
        // Drops every registry wrapper (the registry is gone).
        void ForgetRegistry();

        // The caller installed into ScriptFunction: runs a module native over the frame.
        bool CallModuleNative(CNativeState* pState, tModuleNative pfnNative, int iArgumentCount, void* pUser);
    }
}
