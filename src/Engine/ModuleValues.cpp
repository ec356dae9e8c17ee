// Module wrappers of script values and engine objects, and the argument factory.
#include "ModuleInternal.h"

#include <Engine/Arguments.h>
#include <Engine/Context.h>
#include <Engine/NativeState.h>
#include <Engine/Scripting.h>
#include <Engine/Stream.h>

#include <cstring>

namespace Torvane3D
{
    namespace ModuleInterfaces
    {
        // Returns the CModuleLink stored in the argument's module-interface slot. The dynamic_cast
        // means an interface of any other type there counts as no link. With bCreate a fresh link
        // is attached and returned; without it the result may be null.
        CModuleLink* LinkOf(CArgument* pArgument, bool bCreate)
        {
            auto* pLink = dynamic_cast<CModuleLink*>(pArgument->GetModuleInterface());
            if (!pLink && bCreate) {
                pLink = new CModuleLink;
                pArgument->SetModuleInterface(pLink);
            }
            return pLink;
        }

        // The same lookup for engine objects. Object wrappers, function wrappers, stream wrappers,
        // private data and the destructor flag all share this one link, each in its own field or
        // slot.
        CModuleLink* LinkOf(CBaseObject* pObject, bool bCreate)
        {
            auto* pLink = dynamic_cast<CModuleLink*>(pObject->GetModuleInterface());
            if (!pLink && bCreate) {
                pLink = new CModuleLink;
                pObject->SetModuleInterface(pLink);
            }
            return pLink;
        }

        // Detaches the link from the argument once no slot or field in it is in use, so the next
        // LinkOf without bCreate reports none.
        static void DropLink(CArgument* pArgument, CModuleLink* pLink)
        {
            if (pLink->IsEmpty())
                pArgument->SetModuleInterface(nullptr);
        }

        // Detaches the link once it is empty and frees it, so the caller must not touch pLink
        // after this returns.
        static void DropLink(CBaseObject* pObject, CModuleLink* pLink)
        {
            if (pLink->IsEmpty()) {
                pObject->SetModuleInterface(nullptr);
                delete pLink;
            }
        }

        // A wrapper cached in its object's link. It holds one count on the object, except
        // when made while the object is being destroyed (a destructor callback).
        template <class TDerived, class TInterface, class TObject, class TOwner, eLinkSlot SLOT>
        class CLinked : public CWrapper<TDerived, TInterface>, public CTarget
        {
        public:
            // The object must be non-null; For filters null before it gets here. The wrapper
            // registers itself in the owner's slot, so the next For on the same object finds it
            // instead of building another.
            explicit CLinked(TObject* pObject)
            {
                m_pEngine = pObject;
                // An object that is already being destroyed gets no extra count. Destroy checks
                // m_bHolds, so it releases only a count that was actually taken.
                m_bHolds = !IsDying(pObject);
                if (m_bHolds)
                    pObject->AddRef();
                // The slot is written without a check; For constructs only when the slot is empty,
                // which keeps one wrapper per slot per owner.
                LinkOf(Owner(), true)->m_rgpWrappers[SLOT] = this;
            }

            TObject* Get() const { return static_cast<TObject*>(m_pEngine); }

            // Teardown order: clear the slot first so no later For hands out this wrapper, drop
            // the link if that emptied it, release the held count, then free the wrapper.
            void Destroy()
            {
                if (TObject* pObject = Get()) {
                    TOwner* pOwner = Owner();
                    // Looked up without creating, because the link may already have been dropped,
                    // and teardown must not attach a new one.
                    if (CModuleLink* pLink = LinkOf(pOwner, false)) {
                        pLink->m_rgpWrappers[SLOT] = nullptr;
                        DropLink(pOwner, pLink);
                    }
                    if (m_bHolds)
                        pObject->Release();
                }
                // The delete goes through the final class pointer, so the whole derived wrapper is
                // destroyed.
                delete static_cast<TDerived*>(this);
            }

            // The cached wrapper with a new count, made when there is none.
            static TDerived* For(TObject* pObject)
            {
                // A null object yields a null wrapper, so GetArgument(nullptr) and the other
                // getters below return null rather than failing.
                if (!pObject)
                    return nullptr;
                // The link lives on the owner base, for example CArgument for an array or
                // CBaseObject for a function. An array's IArray and IArgument wrappers therefore
                // share one link and sit in different slots.
                CModuleLink* pLink = LinkOf(static_cast<TOwner*>(pObject), false);
                // On a cache hit the existing wrapper gets one more count, so repeated requests
                // for the same value return the same interface address.
                if (pLink && pLink->m_rgpWrappers[SLOT]) {
                    auto* pWrapper = static_cast<TDerived*>(pLink->m_rgpWrappers[SLOT]);
                    pWrapper->AddRef();
                    return pWrapper;
                }
                return new TDerived(pObject);
            }

        private:
            TOwner* Owner() const { return static_cast<TOwner*>(Get()); }
            // Engine objects report whether they are mid-destruction; arguments have no such
            // state, so their wrappers always hold a count.
            static bool IsDying(CBaseObject* pObject) { return pObject->IsBeingDestroyed(); }
            static bool IsDying(CArgument*) { return false; }

            // True when the constructor took a count on the object, and so Destroy owes one
            // Release.
            bool m_bHolds = false;
        };

        // --- IArgument --------------------------------------------------------------------

        class CArgumentImpl final : public CLinked<CArgumentImpl, IArgument, CArgument, CArgument, LINK_ARGUMENT>
        {
        public:
            using CLinked::CLinked;

            // The self request is answered even with no target. The other interfaces are given
            // only when the value has that type; for example, asking a string for ID_Array gives
            // MODULE_NOT_FOUND. GetArray and the other getters already return a new count, so only
            // the self case needs its own AddRef.
            int GetInterface(const tUUID& id, void** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                CArgument* p = Get();
                if (id == ID_Argument) {
                    AddRef();
                    return Give<IArgument>(this, ppOut);
                }
                if (!p)
                    return MODULE_NOT_FOUND;
                if (id == ID_Array && p->IsArray())
                    return Give(GetArray(p), ppOut);
                if (id == ID_Dictionary && p->IsMap())
                    return Give(GetDictionary(p), ppOut);
                if (id == ID_Function && p->IsFunction())
                    return Give(GetFunction(p->ToFunction()), ppOut);
                return MODULE_NOT_FOUND;
            }

            // Counting trace: Clone returns the copy with one count. GetArgument builds a wrapper
            // that adds a second, because arguments are never dying. The Release brings it back to
            // one, which the wrapper owns.
            int Clone(IArgument** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                CArgument* pCopy = Get() ? Get()->Clone() : nullptr;
                if (!pCopy)
                    return MODULE_NOT_AVAILABLE;
                *ppOut = GetArgument(pCopy);
                pCopy->Release();
                return MODULE_OK;
            }

            // A wrapper with no target reads as nil, so IsNull is true and every other type test
            // is false.
            unsigned GetType() override { return Get() ? Get()->GetType() : unsigned(ARGUMENT_NIL); }
            const char* GetTypeName() override { return GetArgumentTypeName(GetType()); }
            bool IsNull() override { return !Get() || Get()->IsNull(); }
            bool IsBoolean() override { return Get() && Get()->IsBoolean(); }
            bool IsString() override { return Get() && Get()->IsString(); }
            bool IsObject() override { return Get() && Get()->IsObject(); }
            bool IsVector2D() override { return Get() && Get()->IsVector2D(); }
            bool IsVector3D() override { return Get() && Get()->IsVector3D(); }
            bool IsVector4D() override { return Get() && Get()->IsVector4D(); }
            bool IsMatrix4x4() override { return Get() && Get()->IsMatrix4x4(); }
            bool IsNumber() override { return Get() && Get()->IsNumber(); }
            bool IsArray() override { return Get() && Get()->IsArray(); }
            bool IsDictionary() override { return Get() && Get()->IsMap(); }
            bool IsFunction() override { return Get() && Get()->IsFunction(); }

            // Returns MODULE_OK only for a boolean that is true; a false boolean and a value of
            // any other type both give MODULE_NO.
            int ToBoolean() override { return IsBoolean() && Get()->ToBoolean() ? MODULE_OK : MODULE_NO; }

            // The text pointer comes straight from the engine string and is not copied here. The
            // length is optional. For a non-string value the result is MODULE_WRONG_STATE and
            // *pszText is left null.
            int ToString(const char** pszText, size_t* pLength) override
            {
                if (!pszText)
                    return MODULE_NULL_POINTER;
                *pszText = nullptr;
                if (!IsString())
                    return MODULE_WRONG_STATE;
                size_t length = 0;
                *pszText = Get()->ToString(&length);
                if (pLength)
                    *pLength = length;
                return MODULE_OK;
            }

            // With a class given, the engine's class-checked conversion is used; a mismatch gives
            // a null object. That null reaches Hand as a null wrapper.
            int ToObject(IBaseObject** ppOut, IReflectedClass* pClass) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                if (!IsObject())
                    return MODULE_NOT_FOUND;
                CBaseObject* pObject = pClass ? Get()->ToObject(ClassOf(pClass)) : Get()->ToObject();
                return Hand(GetObject(pObject), ppOut);
            }

            // pf must hold two floats here and three in ToVector3D. Type is checked before
            // anything is written, so a wrong type leaves the buffer untouched.
            int ToVector2D(float* pf) override
            {
                if (!pf)
                    return MODULE_NULL_POINTER;
                if (!IsVector2D())
                    return MODULE_WRONG_STATE;
                CVector2D v;
                Get()->ToVector2D(v);
                pf[0] = v.x;
                pf[1] = v.y;
                return MODULE_OK;
            }

            int ToVector3D(float* pf) override
            {
                if (!pf)
                    return MODULE_NULL_POINTER;
                if (!IsVector3D())
                    return MODULE_WRONG_STATE;
                CVector3D v;
                Get()->ToVector3D(v);
                pf[0] = v.x;
                pf[1] = v.y;
                pf[2] = v.z;
                return MODULE_OK;
            }

            // Never converts and never writes to the buffer; callers always get
            // MODULE_NOT_AVAILABLE.
            int ToVector4D(float*) override { return MODULE_NOT_AVAILABLE; }

            // pf must have room for sizeof(CMatrix4x4::m) bytes, the exact amount the memcpy
            // copies.
            int ToMatrix4x4(float* pf) override
            {
                if (!pf)
                    return MODULE_NULL_POINTER;
                if (!IsMatrix4x4())
                    return MODULE_WRONG_STATE;
                CMatrix4x4 m;
                Get()->ToMatrix4x4(m);
                memcpy(pf, m.m, sizeof(m.m));
                return MODULE_OK;
            }

            // A non-number yields the value-initialised zero, so ToInt32 on a string returns 0.
            // Only IsNumber can tell that apart from a real zero. The conversion itself is the
            // engine's ToNumber overload for T.
            template <class T>
            T Number()
            {
                T value{};
                if (IsNumber())
                    Get()->ToNumber(value);
                return value;
            }
            int32_t ToInt32() override { return Number<int32_t>(); }
            uint32_t ToUInt32() override { return Number<uint32_t>(); }
            int64_t ToInt64() override { return Number<int64_t>(); }
            uint64_t ToUInt64() override { return Number<uint64_t>(); }
            float ToSingle() override { return Number<float>(); }
            double ToDouble() override { return Number<double>(); }

            // A function value gives its wrapper with a new count; anything else leaves *ppOut
            // null and gives MODULE_WRONG_STATE.
            int ToFunction(IFunction** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = IsFunction() ? GetFunction(Get()->ToFunction()) : nullptr;
                return *ppOut ? MODULE_OK : MODULE_WRONG_STATE;
            }

            // Object values that are not a Stream fail the dynamic_cast in GetStream, come back
            // null, and so give MODULE_WRONG_STATE.
            int ToStream(IStream** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = IsObject() ? GetStream(Get()->ToObject()) : nullptr;
                return *ppOut ? MODULE_OK : MODULE_WRONG_STATE;
            }
        };

        // --- IArray and IDictionary -------------------------------------------------------

        class CArrayImpl final : public CLinked<CArrayImpl, IArray, CArgumentArray, CArgument, LINK_ARRAY>
        {
        public:
            using CLinked::CLinked;

            // ID_Argument returns the plain argument wrapper for the same engine value, which
            // shares this wrapper's link.
            int GetInterface(const tUUID& id, void** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                if (id == ID_Array) {
                    AddRef();
                    return Give<IArray>(this, ppOut);
                }
                if (id == ID_Argument)
                    return Give(GetArgument(Get()), ppOut);
                return MODULE_NOT_FOUND;
            }

            size_t GetCount() override { return Get() ? Get()->GetCount() : 0; }

            // Bounds are checked against the live count. For example, with three elements, index 3
            // gives MODULE_OUT_OF_RANGE and *ppOut stays null.
            int GetAt(size_t index, IArgument** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                if (!Get() || index >= Get()->GetCount())
                    return MODULE_OUT_OF_RANGE;
                *ppOut = GetArgument(Get()->Get(index));
                return MODULE_OK;
            }

            int Clear() override
            {
                if (!Get())
                    return MODULE_WRONG_STATE;
                Get()->Clear();
                return MODULE_OK;
            }

            // The engine's arrays grow on demand; emptying is what callers rely on.
            int Resize(size_t) override { return Clear(); }

            // ArgumentOf yields null for any interface not made by this code, so a module's own
            // IArgument is rejected as MODULE_NULL_POINTER.
            int Insert(IArgument* pValue) override
            {
                CArgument* pArgument = ArgumentOf(pValue);
                if (!pArgument)
                    return MODULE_NULL_POINTER;
                if (!Get())
                    return MODULE_WRONG_STATE;
                // A copy: an array inserted into itself would otherwise hold itself.
                Get()->Add(pArgument);
                return MODULE_OK;
            }

            // Moving an array onto itself is skipped and still reports MODULE_OK. The target must
            // be a wrapper from this code, or the call gives MODULE_NULL_POINTER.
            int Move(IArray* pTarget) override
            {
                CArgumentArray* pDestination = ArrayOf(pTarget);
                if (!pDestination)
                    return MODULE_NULL_POINTER;
                if (!Get())
                    return MODULE_WRONG_STATE;
                if (pDestination != Get())
                    Get()->Move(pDestination);
                return MODULE_OK;
            }
        };

        class CDictionaryImpl final
            : public CLinked<CDictionaryImpl, IDictionary, CArgumentMap, CArgument, LINK_DICTIONARY>
        {
        public:
            using CLinked::CLinked;
            // Needed because this class's own Get(szKey, ppOut) hides CLinked::Get inside the
            // class.
            CArgumentMap* Map() const { return CLinked::Get(); }

            int GetInterface(const tUUID& id, void** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                if (id == ID_Dictionary) {
                    AddRef();
                    return Give<IDictionary>(this, ppOut);
                }
                if (id == ID_Argument)
                    return Give(GetArgument(Map()), ppOut);
                return MODULE_NOT_FOUND;
            }

            int Clear() override
            {
                if (!Map())
                    return MODULE_WRONG_STATE;
                Map()->Clear();
                return MODULE_OK;
            }

            int Resize(size_t) override { return Clear(); }

            // A missing key and a missing map both give MODULE_NOT_FOUND.
            int Remove(const char* szKey) override
            {
                if (!szKey)
                    return MODULE_NULL_POINTER;
                return Map() && Map()->Remove(szKey) ? MODULE_OK : MODULE_NOT_FOUND;
            }

            // A missing key gives a null value and a null wrapper, and Hand turns that into the
            // return code.
            int Get(const char* szKey, IArgument** ppOut) override
            {
                if (!szKey || !ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                CArgument* pValue = Map() ? Map()->Get(szKey) : nullptr;
                return Hand(GetArgument(pValue), ppOut);
            }

            // The map receives a clone, so later changes to the caller's value do not reach the
            // stored entry. A failed clone gives MODULE_NOT_AVAILABLE and leaves the map
            // unchanged.
            int Set(const char* szKey, IArgument* pValue) override
            {
                CArgument* pArgument = ArgumentOf(pValue);
                if (!szKey || !pArgument)
                    return MODULE_NULL_POINTER;
                if (!Map())
                    return MODULE_WRONG_STATE;
                CArgument* pCopy = pArgument->Clone();
                if (!pCopy)
                    return MODULE_NOT_AVAILABLE;
                Map()->Set(szKey, pCopy);
                return MODULE_OK;
            }
        };

        // --- IBaseObject, IFunction, IStream ----------------------------------------------

        // The destructor record a module installs: runs its callback as the object goes.
        class CModuleDestructor : public IUserData
        {
        public:
            // Keeps the object pointer without a count. The record runs while the object is being
            // destroyed, so a count here could never be dropped by ordinary release.
            CModuleDestructor(CBaseObject* pObject, tModuleDestructor pfn, void* pUser)
                : m_pObject(pObject), m_pfn(pfn), m_pUser(pUser)
            {
            }
            // The wrapper made here is for a dying object, so it takes no count. Exceptions from
            // the module callback are caught and logged, so they never escape a destructor. The
            // wrapper's own count is released afterwards.
            ~CModuleDestructor() override
            {
                IBaseObject* pWrapper = GetObject(m_pObject);
                try {
                    m_pfn(pWrapper, m_pUser);
                } catch (...) {
                    LogMessage(LOG_ERROR, "A module's destructor callback raised an exception");
                }
                pWrapper->Release();
            }

        private:
            CBaseObject* m_pObject;
            tModuleDestructor m_pfn;
            void* m_pUser;
        };

        class CBaseObjectImpl final
            : public CLinked<CBaseObjectImpl, IBaseObject, CBaseObject, CBaseObject, LINK_OBJECT>
        {
        public:
            using CLinked::CLinked;

            // Stream and function requests succeed only when the object really is that class;
            // otherwise the getter returns null and Give decides the code.
            int GetInterface(const tUUID& id, void** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                if (id == ID_BaseObject) {
                    AddRef();
                    return Give<IBaseObject>(this, ppOut);
                }
                if (id == ID_Stream)
                    return Give(GetStream(Get()), ppOut);
                if (id == ID_Function)
                    return Give(GetFunction(dynamic_cast<CFunction*>(Get())), ppOut);
                return MODULE_NOT_FOUND;
            }

            // The private pointer lives on the shared link, so every wrapper of this object sees
            // the same value. The link is created on first use.
            int SetPrivate(void* pData) override
            {
                if (!Get())
                    return MODULE_WRONG_STATE;
                LinkOf(Get(), true)->m_pPrivate = pData;
                return MODULE_OK;
            }

            // Gives null when no pointer was ever set, or when the object has no link.
            void* GetPrivate() override
            {
                CModuleLink* pLink = Get() ? LinkOf(Get(), false) : nullptr;
                return pLink ? pLink->m_pPrivate : nullptr;
            }

            // An object with no class answers MODULE_NO rather than an error; only a null or
            // foreign class gives MODULE_NULL_POINTER.
            int IsA(IReflectedClass* pClass) override
            {
                ReflectedClass* pBase = ClassOf(pClass);
                if (!pBase)
                    return MODULE_NULL_POINTER;
                ReflectedClass* pOwn = Get() ? Get()->GetReflectedClass() : nullptr;
                return pOwn && pOwn->IsA(pBase) ? MODULE_OK : MODULE_NO;
            }

            // Each object accepts one module destructor; the link flag makes a second attempt give
            // MODULE_NOT_AVAILABLE. It is refused during destruction, when the notification could
            // no longer run.
            int AddDestructor(tModuleDestructor pfn, void* pUser) override
            {
                if (!pfn)
                    return MODULE_NULL_POINTER;
                if (!Get() || Get()->IsBeingDestroyed())
                    return MODULE_WRONG_STATE;
                CModuleLink* pLink = LinkOf(Get(), true);
                if (pLink->m_bHasDestructor)
                    return MODULE_NOT_AVAILABLE;
                pLink->m_bHasDestructor = true;
                Get()->SetDestroyNotification(new CModuleDestructor(Get(), pfn, pUser));
                NoteCallback();
                return MODULE_OK;
            }

            // Only module classes, and only on objects whose class is none or a module's:
            // an engine class on a foreign object would let the engine's natives misread it.
            int AssignClass(IReflectedClass* pClass) override
            {
                // The class is read back after setting, because the engine's SetReflectedClass may
                // decline the change. A refusal there gives MODULE_FAILED without setting an error
                // text.
                ReflectedClass* pNew = ClassOf(pClass);
                if (!pNew)
                    return MODULE_NULL_POINTER;
                if (!Get())
                    return MODULE_WRONG_STATE;
                ReflectedClass* pOld = Get()->GetReflectedClass();
                if (!IsModuleClass(pNew) || (pOld && !IsModuleClass(pOld))) {
                    SetError("Only classes of modules can be assigned, to objects of modules");
                    return MODULE_FAILED;
                }
                Get()->SetReflectedClass(pNew);
                return Get()->GetReflectedClass() == pNew ? MODULE_OK : MODULE_FAILED;
            }

            // An object without a class reaches Hand with a null wrapper.
            int GetReflectedClass(IReflectedClass** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                return Hand(GetClass(Get() ? Get()->GetReflectedClass() : nullptr), ppOut);
            }
        };

        class CFunctionImpl final : public CLinked<CFunctionImpl, IFunction, CFunction, CBaseObject, LINK_FUNCTION>
        {
        public:
            using CLinked::CLinked;

            int GetInterface(const tUUID& id, void** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                if (id == ID_Function) {
                    AddRef();
                    return Give<IFunction>(this, ppOut);
                }
                if (id == ID_BaseObject)
                    return Give(GetObject(Get()), ppOut);
                return MODULE_NOT_FOUND;
            }

            // Every given array must be a wrapper from this code. A null argument list is replaced
            // by an empty array. The results array is cleared and gets at most one value, the
            // return argument. On failure it is left untouched. Clearing the error first means any
            // error afterwards belongs to this call.
            int Call(IArray* pArguments, IArray* pResults) override
            {
                CArgumentArray* pResultArray = pResults ? ArrayOf(pResults) : nullptr;
                if (!Get() || (pArguments && !ArrayOf(pArguments)) || (pResults && !pResultArray))
                    return MODULE_NULL_POINTER;
                Strong<CFunction> pFunction = Get(); // the call may drop every other reference
                Strong<CArgumentArray> pEmpty;
                CArgumentArray* pList = pArguments ? ArrayOf(pArguments) : nullptr;
                if (!pList) {
                    pEmpty = MakeStrong<CArgumentArray>();
                    pList = pEmpty;
                }
                auto pReturn = MakeStrong<CReturnValue>();
                ClearError();
                if (!pFunction->Call(pList, pReturn))
                    return MODULE_FAILED;
                if (pResultArray) {
                    pResultArray->Clear();
                    if (CArgument* pValue = pReturn->GetReturnArgument())
                        pResultArray->Add(pValue);
                }
                return MODULE_OK;
            }
        };

        class CStreamImpl final : public CLinked<CStreamImpl, IStream, Stream, CBaseObject, LINK_STREAM>
        {
        public:
            using CLinked::CLinked;

            // Only interface lookup is implemented; other IStream methods come from the base or
            // are not defined here.
            int GetInterface(const tUUID& id, void** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                if (id == ID_Stream) {
                    AddRef();
                    return Give<IStream>(this, ppOut);
                }
                if (id == ID_BaseObject)
                    return Give(GetObject(Get()), ppOut);
                return MODULE_NOT_FOUND;
            }
        };

        IArgument* GetArgument(CArgument* pArgument) { return CArgumentImpl::For(pArgument); }
        IBaseObject* GetObject(CBaseObject* pObject) { return CBaseObjectImpl::For(pObject); }
        IFunction* GetFunction(CFunction* pFunction) { return CFunctionImpl::For(pFunction); }
        // Engine objects that are not streams fail the cast, and For turns null into a null
        // wrapper.
        IStream* GetStream(CBaseObject* pObject) { return CStreamImpl::For(dynamic_cast<Stream*>(pObject)); }

        // The type is checked before the static_cast, so non-array values give null instead of a
        // wrongly typed wrapper.
        IArray* GetArray(CArgument* pArgument)
        {
            return pArgument && pArgument->IsArray() ? CArrayImpl::For(static_cast<CArgumentArray*>(pArgument))
                                                      : nullptr;
        }

        IDictionary* GetDictionary(CArgument* pArgument)
        {
            return pArgument && pArgument->IsMap() ? CDictionaryImpl::For(static_cast<CArgumentMap*>(pArgument))
                                                    : nullptr;
        }

        // Interfaces from elsewhere (a module's own implementation) are refused by identity:
        // the address must be the wrapper cached in the object it names.
        CArgument* ArgumentOf(IArgument* pArgument)
        {
            // A null interface, or one not made by this code, fails the dynamic_cast and yields
            // null.
            auto* pImpl = dynamic_cast<CArgumentImpl*>(pArgument);
            return pImpl ? pImpl->Get() : nullptr;
        }

        CArgumentArray* ArrayOf(IArray* pArray)
        {
            auto* pImpl = dynamic_cast<CArrayImpl*>(pArray);
            return pImpl ? pImpl->Get() : nullptr;
        }

        CBaseObject* ObjectOf(IBaseObject* pObject)
        {
            auto* pImpl = dynamic_cast<CBaseObjectImpl*>(pObject);
            return pImpl ? pImpl->Get() : nullptr;
        }

        Stream* StreamOf(IStream* pStream)
        {
            auto* pImpl = dynamic_cast<CStreamImpl*>(pStream);
            return pImpl ? pImpl->Get() : nullptr;
        }

        // --- Functions made by modules ----------------------------------------------------

        class CModuleFunction : public CFunction
        {
        public:
            // Wraps a module callback and its user pointer as an engine function that scripts can
            // call.
            CModuleFunction(tModuleNative pfn, void* pUser) : m_pfn(pfn), m_pUser(pUser) {}

            // The native state is built over the copied list, so the module sees only the copy.
            // Failure of the native returns false and leaves pReturn untouched. On success the
            // state's return value is moved into pReturn when one is given.
            bool Call(const CArgumentArray* pArguments, CReturnValue* pReturn) override
            {
                // The module gets its own copy: a handler's arguments may be shared with others.
                Strong<CArgumentArray> pCopy = pArguments
                    ? Strong<CArgumentArray>::Adopt(static_cast<CArgumentArray*>(pArguments->Clone()))
                    : MakeStrong<CArgumentArray>();
                // Cloning can fail; that failure is reported as a script error before any module
                // code runs.
                if (!pCopy) {
                    SetError("The arguments could not be copied");
                    return false;
                }
                CNativeState state(nullptr, nullptr, pCopy);
                ClearError();
                if (!CallModuleNative(&state, m_pfn, state.GetArgumentCount(), m_pUser))
                    return false;
                if (pReturn)
                    state.m_RVal.Move(pReturn);
                return true;
            }

        private:
            tModuleNative m_pfn;
            void* m_pUser;
        };

        // --- IArgumentFactory -------------------------------------------------------------

        class CArgumentFactoryImpl final : public CWrapper<CArgumentFactoryImpl, IArgumentFactory>
        {
        public:
            // Frees the factory itself; it has no engine object or link to detach.
            void Destroy() { delete this; }

            int GetInterface(const tUUID& id, void** ppOut) override
            {
                if (!ppOut)
                    return MODULE_NULL_POINTER;
                *ppOut = nullptr;
                if (!(id == ID_ArgumentFactory))
                    return MODULE_NOT_FOUND;
                AddRef();
                return Give<IArgumentFactory>(this, ppOut);
            }

            // Hands the new value over; the wrapper keeps the only count.
            static int Made(IArgument** ppOut, CArgument* pValue)
            {
                if (!ppOut) {
                    pValue->Release();
                    return MODULE_NULL_POINTER;
                }
                *ppOut = GetArgument(pValue);
                pValue->Release();
                return MODULE_OK;
            }

            int CreateNull(IArgument** ppOut) override { return Made(ppOut, new CArgument(ARGUMENT_NIL)); }
            int CreateUndefined(IArgument** ppOut) override { return Made(ppOut, new CArgument(ARGUMENT_UNDEFINED)); }
            int CreateBoolean(IArgument** ppOut, bool b) override { return Made(ppOut, new CArgumentBoolean(b)); }
            // The length is taken as given, so the text need not be terminated. A null pointer is
            // allowed only with length 0 and then makes an empty string.
            int CreateString(IArgument** ppOut, const char* sz, size_t length) override
            {
                if (!sz && length)
                    return MODULE_NULL_POINTER;
                return Made(ppOut, new CArgumentString(sz ? sz : "", length));
            }
            // The length comes from strlen, so the text must be terminated.
            int CreateStringZ(IArgument** ppOut, const char* sz) override
            {
                if (!sz)
                    return MODULE_NULL_POINTER;
                return Made(ppOut, new CArgumentString(sz, strlen(sz)));
            }
            // Only object wrappers made by this code are accepted. The argument is the one the
            // engine object builds for itself.
            int CreateObject(IArgument** ppOut, IBaseObject* pObject) override
            {
                CBaseObject* p = ObjectOf(pObject);
                if (!p)
                    return MODULE_NULL_POINTER;
                return Made(ppOut, p->CreateArgument());
            }
            int CreateVector2D(IArgument** ppOut, float x, float y) override
            {
                return Made(ppOut, new CArgumentVector2D(CVector2D(x, y)));
            }
            int CreateVector3D(IArgument** ppOut, float x, float y, float z) override
            {
                return Made(ppOut, new CArgumentVector3D(CVector3D(x, y, z)));
            }
            // Never creates a value; *ppOut is nulled when given.
            int CreateVector4D(IArgument** ppOut, float, float, float, float) override
            {
                if (ppOut)
                    *ppOut = nullptr;
                return MODULE_NOT_AVAILABLE;
            }
            // Reads exactly sizeof(CMatrix4x4::m) bytes from pf.
            int CreateMatrix4x4(IArgument** ppOut, const float* pf) override
            {
                if (!pf)
                    return MODULE_NULL_POINTER;
                CMatrix4x4 m;
                memcpy(m.m, pf, sizeof(m.m));
                return Made(ppOut, new CArgumentMatrix4x4(m));
            }
            int CreateInt32(IArgument** ppOut, int32_t i) override { return Made(ppOut, new CArgumentInteger(i)); }
            // Widened to the 64-bit integer so values above the 32-bit signed range keep their
            // value; for example, 4000000000 stays 4000000000.
            int CreateUInt32(IArgument** ppOut, uint32_t u) override
            {
                return Made(ppOut, new CArgumentLongInteger(int64_t(u)));
            }
            int CreateInt64(IArgument** ppOut, int64_t i) override { return Made(ppOut, new CArgumentLongInteger(i)); }
            int CreateUInt64(IArgument** ppOut, uint64_t u) override
            {
                return Made(ppOut, new CArgumentLongInteger(static_cast<int64_t>(u)));
            }
            int CreateSingle(IArgument** ppOut, float f) override { return Made(ppOut, new CArgumentFloat(f)); }
            int CreateDouble(IArgument** ppOut, double d) override { return Made(ppOut, new CArgumentDouble(d)); }
            int CreateArray(IArgument** ppOut) override { return Made(ppOut, new CArgumentArray()); }
            int CreateDictionary(IArgument** ppOut) override { return Made(ppOut, new CArgumentMap()); }

            // The function gets the registry's function class, so scripts treat it like their
            // other functions. The scripting interface must come from this code, or the call gives
            // MODULE_NULL_POINTER.
            int CreateFunction(IArgument** ppOut, IScripting* pScripting, tModuleNative pfn, void* pUser) override
            {
                CScripting* pRegistry = ScriptingOf(pScripting);
                if (!ppOut || !pRegistry || !pfn)
                    return MODULE_NULL_POINTER;
                auto pFunction = MakeStrong<CModuleFunction>(pfn, pUser);
                pFunction->SetReflectedClass(pRegistry->m_pFunctionClass);
                NoteCallback();
                return Made(ppOut, new CArgumentFunction(pFunction));
            }
        };

        // Each call makes a separate factory; it is freed through Destroy.
        IArgumentFactory* CreateArgumentFactory()
        {
            return new CArgumentFactoryImpl;
        }

        // New plain engine object for IModuleInterface::CreateInstance.
        IBaseObject* CreatePlainObject()
        {
            // The flag marks this object as a module's own. The Strong drops its count at scope
            // end, which leaves the returned wrapper's count as the one keeping the object alive.
            auto pObject = MakeStrong<CBaseObject>();
            LinkOf(pObject.Get(), true)->m_bModuleObject = true;
            return GetObject(pObject);
        }
    }
}
