// Registered classes as constructors and prototypes, natives as function objects, and the
// lifetime of native objects seen from JavaScript (one wrapper each, parked at count 0).
#include "JSInternal.h"

#include <atomic>
#include <cstring>

namespace Torvane3D
{
    // Tells the collector what a wrapper keeps alive outside its heap (the native object and
    // the binding data), so that loops creating many objects collect in time.
    static constexpr size_t ASSOCIATED_BYTES = 256;
    // The same size and use are passed when memory is added and when it is removed, so the
    // collector's accounting balances.
    static constexpr JS::MemoryUse MEMORY_USE = JS::MemoryUse::Embedding1;

    // Counts the records of every engine: raised in the constructor and lowered in the destructor.
    static std::atomic<size_t> g_LiveReferenceables{0};

    size_t CJSScripting::GetLiveReferenceableCount()
    {
        return g_LiveReferenceables.load();
    }

    // --- Binding data ---------------------------------------------------------------------

    CJSReferenceable::CJSReferenceable(CJSScripting* pScripting, CJSScriptingClass* pClass, CBaseObject* pObject)
        : m_pScripting(pScripting), m_pClass(pClass), m_pObject(pObject)
    {
        // Registered so that the engine can reach each of its records; Orphan and the destructor
        // remove it.
        ++g_LiveReferenceables;
        pScripting->GetState()->m_Referenceables.insert(this);
    }

    // The count drops even for an orphaned record. An orphaned record has no engine, set entry or
    // wrapper left to clear.
    CJSReferenceable::~CJSReferenceable()
    {
        --g_LiveReferenceables;
        if (!m_pScripting)
            return;
        m_pScripting->GetState()->m_Referenceables.erase(this);
        // The root is dropped before the wrapper is emptied, so the husk can be collected; its
        // finaliser then finds no record in the slot.
        m_Strong.reset();
        // The native object died first: its wrapper becomes an empty husk.
        if (m_pWrapper)
            JS::SetReservedSlot(m_pWrapper, 0, JS::UndefinedValue());
    }

    // Drops the root that keeps the wrapper alive. It returns true while a wrapper still exists,
    // meaning its finaliser has yet to run. An orphaned record returns false.
    bool CJSReferenceable::Destruct()
    {
        if (!m_pScripting)
            return false;
        m_Strong.reset();
        return m_pWrapper != nullptr;
    }

    // Slot 0 holds the record for the hooks and GetReferenceable. m_Strong keeps the wrapper alive
    // while the record holds it: it is set up once and reassigned when a later wrapper is bound.
    void CJSReferenceable::Bind(JSContext* pContext, JSObject* pWrapper, bool bSealed)
    {
        m_pWrapper = pWrapper;
        m_bSealed = bSealed;
        JS::SetReservedSlot(pWrapper, 0, JS::PrivateValue(this));
        if (m_Strong.initialized())
            m_Strong = pWrapper;
        else
            m_Strong.init(pContext, pWrapper);
    }

    // Detaches the record from an engine that is going away.
    void CJSReferenceable::Orphan()
    {
        if (m_pScripting)
            m_pScripting->GetState()->m_Referenceables.erase(this);
        m_pScripting = nullptr;
        m_pWrapper = nullptr;
        m_Strong.reset();
        // Nothing can finalise a parked object any more.
        if (m_pObject && m_pObject->GetRefCount() == 0 && !m_pObject->IsBeingDestroyed())
            m_pObject->Obliterate();
        else if (!m_pObject)
            delete this;
    }

    // --- Class records --------------------------------------------------------------------

    static bool MethodAddProperty(JSContext* pContext, JS::HandleObject object, JS::HandleId id, JS::HandleValue);
    static void MethodFinalise(JS::GCContext* pGC, JSObject* pObject);
    static bool MethodConstruct(JSContext* pContext, unsigned argc, JS::Value* vp);

    static const JSClassOps s_ClassOps = {
        MethodAddProperty, nullptr, nullptr, nullptr, nullptr, nullptr, MethodFinalise, nullptr, nullptr, nullptr};

    // The name is cut to fit m_szName and always terminated. m_pOwner lets GetClassRecord find
    // this record from any object of the class.
    CJSScriptingClass::CJSScriptingClass(CJSScripting* pScripting, ReflectedClass* pClass, const char* szName)
        : m_pScripting(pScripting), m_pReflectedClass(pClass)
    {
        size_t length = strnlen(szName, sizeof(m_szName) - 1);
        memcpy(m_szName, szName, length);
        m_szName[length] = '\0';
        m_Class.name = m_szName;
        // One reserved slot, holding the record pointer that Bind stores.
        m_Class.flags = JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE;
        m_Class.cOps = &s_ClassOps;
        m_Class.m_pOwner = this;
        pScripting->GetState()->m_Classes.push_back(this);
    }

    // Removes the first entry that is this record from the engine's list.
    CJSScriptingClass::~CJSScriptingClass()
    {
        if (m_pScripting) {
            auto& classes = m_pScripting->GetState()->m_Classes;
            for (size_t i = 0; i < classes.size(); ++i) {
                if (classes[i] == this) {
                    classes.erase(classes.begin() + static_cast<ptrdiff_t>(i));
                    break;
                }
            }
        }
    }

    // The returned pointer is put into a function object's reserved slot, so the entry must keep
    // its address for as long as that function lives.
    const CJSNative* CJSScriptingClass::AddNative(const ScriptFunction* pFunction, void* pUser)
    {
        m_Natives.push_back({pFunction, pUser, m_pReflectedClass});
        return &m_Natives.back();
    }

    // Lets the collector take the constructor and prototype; the prototype's record is deleted by
    // MethodFinalise, because it has no native object.
    void CJSScriptingClass::ReleaseRoots()
    {
        m_Constructor.reset();
        // The prototype's record goes with the prototype's finaliser.
        if (m_pPrototype)
            m_pPrototype->m_Strong.reset();
        m_pPrototype = nullptr;
    }

    // Clears the user-data slot before anything else. A record with an engine is not deleted here,
    // because finalisers of its objects still read it through GetClassRecord; it is queued in
    // m_ClassesToFree.
    void DestroyClassData(void** ppData)
    {
        auto* pClass = static_cast<CJSScriptingClass*>(*ppData);
        *ppData = nullptr;
        if (!pClass)
            return;
        if (!pClass->m_pScripting) {
            delete pClass;
            return;
        }
        // Objects of the class may still exist: freed at a collection once none does.
        pClass->ReleaseRoots();
        pClass->m_pScripting->GetState()->m_ClassesToFree.push_back(pClass);
    }

    // Every class record shares the one s_ClassOps table; foreign functions use another table and
    // are not matched.
    bool IsRegisteredClassObject(JSObject* pObject)
    {
        return JS::GetClass(pObject)->cOps == &s_ClassOps;
    }

    // Null for other objects and for a husk whose slot was emptied.
    CJSReferenceable* GetReferenceable(JSObject* pObject)
    {
        if (!IsRegisteredClassObject(pObject))
            return nullptr;
        return JS::GetMaybePtrFromReservedSlot<CJSReferenceable>(pObject, 0);
    }

    // Only valid for objects of registered classes: the JSClass is read as the CJSClassDescription
    // that holds m_pOwner.
    static CJSScriptingClass* GetClassRecord(JSObject* pObject)
    {
        return static_cast<const CJSClassDescription*>(JS::GetClass(pObject))->m_pOwner;
    }

    // A new object of the class, counted and accounted to the collector.
    static JSObject* NewClassObject(JSContext* pContext, CJSScriptingClass* pClass, JS::HandleObject prototype)
    {
        // The count and memory added here are both undone in MethodFinalise.
        JSObject* pObject = JS_NewObjectWithGivenProto(pContext, &pClass->m_Class, prototype);
        if (!pObject)
            return nullptr;
        ++pClass->m_ObjectCount;
        JS::AddAssociatedMemory(pObject, ASSOCIATED_BYTES, MEMORY_USE);
        return pObject;
    }

    // --- Hooks ----------------------------------------------------------------------------

    static std::string DescribeId(JSContext* pContext, JS::HandleId id)
    {
        // Integer ids become decimal text and strings become UTF-8. Symbols, and strings that fail
        // to convert, become "symbol".
        if (id.isInt())
            return std::to_string(id.toInt());
        if (id.isString()) {
            JS::RootedString name(pContext, id.toString());
            std::string strName;
            if (GetUTF8(pContext, name, strName))
                return strName;
        }
        return "symbol";
    }

    // Unsealed objects and objects whose slot is empty accept new properties. Unsealed objects are
    // a prototype while its members are defined, and subclass instances.
    static bool MethodAddProperty(JSContext* pContext, JS::HandleObject object, JS::HandleId id, JS::HandleValue)
    {
        CJSReferenceable* pReferenceable = JS::GetMaybePtrFromReservedSlot<CJSReferenceable>(object, 0);
        if (!pReferenceable || !pReferenceable->m_bSealed)
            return true;
        std::string strName = DescribeId(pContext, id);
        JS_ReportErrorUTF8(pContext, "can't define property \"%s\": Object is not extensible", strName.c_str());
        return false;
    }

    static void MethodFinalise(JS::GCContext*, JSObject* pObject)
    {
        // The record must still exist here, which is why DestroyClassData defers freeing it.
        CJSScriptingClass* pClass = GetClassRecord(pObject);
        // Never goes below zero.
        if (pClass->m_ObjectCount > 0)
            --pClass->m_ObjectCount;
        JS::RemoveAssociatedMemory(pObject, ASSOCIATED_BYTES, MEMORY_USE);
        CJSReferenceable* pReferenceable = JS::GetMaybePtrFromReservedSlot<CJSReferenceable>(pObject, 0);
        // Records of an engine that is gone were settled when it went.
        if (!pReferenceable || !pReferenceable->m_pScripting)
            return;
        // A newer wrapper of the same native object has taken over.
        if (pReferenceable->m_pWrapper && pReferenceable->m_pWrapper != pObject)
            return;
        // The record forgets this wrapper.
        pReferenceable->m_pWrapper = nullptr;
        CBaseObject* pNative = pReferenceable->m_pObject;
        // A record without a native object belongs to a prototype and dies with it.
        if (!pNative) {
            delete pReferenceable;
            return;
        }
        // Parked: nothing native holds it any more. Otherwise the record stays with the
        // object, and its next transfer makes a new wrapper.
        if (pNative->GetRefCount() == 0 && !pNative->IsBeingDestroyed())
            pNative->Obliterate();
    }

    // --- Wrappers -------------------------------------------------------------------------

    static CJSScriptingClass* FindClassRecord(CJSScripting* pScripting, ReflectedClass* pClass)
    {
        // Walks from the object's class up through its parents to the first one this engine has
        // registered, so an unregistered subclass wraps with its parent's prototype.
        for (; pClass; pClass = pClass->GetParent()) {
            if (void* pData = pClass->m_UserData.GetUserData(pScripting->GetKey()))
                return static_cast<CJSScriptingClass*>(pData);
        }
        // An object of a class no script sees (a client before its class is registered)
        // still reaches scripts as an object, as it does in the other engines.
        return pScripting->GetState()->m_pReferenceable;
    }

    // A null object gives undefined and success.
    bool WrapObject(CJSScripting* pScripting, JSContext* pContext, CBaseObject* pObject, JS::MutableHandleValue value)
    {
        value.setUndefined();
        if (!pObject)
            return true;
        auto* pReferenceable = static_cast<CJSReferenceable*>(pObject->GetJSScriptReference());
        // One wrapper per native object: an existing wrapper is handed out again and exposed to
        // running code first.
        if (pReferenceable && pReferenceable->m_pWrapper) {
            JS::ExposeObjectToActiveJS(pReferenceable->m_pWrapper);
            value.setObject(*pReferenceable->m_pWrapper);
            return true;
        }
        // An existing record keeps the class it was created with, even after its wrapper was
        // finalised.
        CJSScriptingClass* pClass = pReferenceable ? pReferenceable->m_pClass
                                                   : FindClassRecord(pScripting, pObject->GetReflectedClass());
        // Without a class or prototype the result is undefined, but the call still succeeds.
        if (!pClass || !pClass->m_pPrototype)
            return true;
        JS::RootedObject wrapper(pContext);
        {
            // Wrappers live in the scratch realm, so that none keeps a resource's global alive.
            JSAutoRealm realm(pContext, pScripting->GetState()->m_ScratchGlobal);
            JS::RootedObject prototype(pContext, pClass->m_pPrototype->m_pWrapper);
            wrapper = NewClassObject(pContext, pClass, prototype);
        }
        if (!wrapper)
            return false;
        // The first wrap creates the record and hands it to the native object.
        if (!pReferenceable) {
            pReferenceable = new CJSReferenceable(pScripting, pClass, pObject);
            pObject->AddJSScriptReference(pReferenceable);
        }
        // Wrappers made here are sealed: scripts cannot add properties to them.
        pReferenceable->Bind(pContext, wrapper, true);
        value.setObject(*wrapper);
        return true;
    }

    // --- Calling natives ------------------------------------------------------------------

    // The native object behind 'this'; false when 'this' is no instance of "Referenceable".
    static bool GetNativeThis(CJSScripting* pScripting, JSContext* pContext, JS::HandleValue thisv, CBaseObject** ppThis)
    {
        *ppThis = nullptr;
        // Primitive values are never a native 'this'.
        if (!thisv.isObject())
            return false;
        JSObject* pObject = &thisv.toObject();
        // A wrapper that cannot be unwrapped yields null and falls through to the instance test
        // below.
        if (js::IsWrapper(pObject))
            pObject = js::CheckedUnwrapStatic(pObject);
        // An object of a registered class succeeds even when its slot holds no record; *ppThis is
        // then null.
        if (pObject && IsRegisteredClassObject(pObject)) {
            CJSReferenceable* pReferenceable = JS::GetMaybePtrFromReservedSlot<CJSReferenceable>(pObject, 0);
            *ppThis = pReferenceable ? pReferenceable->m_pObject : nullptr;
            return true;
        }
        JSObject* pRoot = pScripting->GetState()->m_pReferenceable->m_Constructor;
        JS::RootedObject root(pContext, pRoot);
        bool bInstance = false;
        // Fails when there is no root constructor or the instance test throws. An object that only
        // inherits from Referenceable passes with a null *ppThis.
        if (!root || !JS_HasInstance(pContext, root, thisv, &bInstance))
            return false;
        return bInstance;
    }

    // Any exception thrown while reading "name" is cleared, so it does not replace the error the
    // caller raises. A non-string name gives an empty string.
    static std::string GetCalleeName(JSContext* pContext, JS::HandleObject callee)
    {
        JS::RootedValue name(pContext);
        std::string strName;
        if (JS_GetProperty(pContext, callee, "name", &name) && name.isString()) {
            JS::RootedString string(pContext, name.toString());
            GetUTF8(pContext, string, strName);
        }
        JS_ClearPendingException(pContext);
        return strName;
    }

    // The script's arguments appended to the frame's list; numbers and booleans directly.
    static bool AddArguments(CJSScripting* pScripting, JSContext* pContext, const JS::CallArgs& args,
        CArgumentArray* pList, CJSScriptEnvironment* pEnvironment)
    {
        // Int32 and double values both become numbers. Other values go through AddJSValue, and the
        // first failure stops the loop.
        for (unsigned i = 0; i < args.length(); ++i) {
            JS::HandleValue value = args[i];
            if (value.isInt32())
                pList->AddNumber(value.toInt32());
            else if (value.isDouble())
                pList->AddNumber(value.toDouble());
            else if (value.isBoolean())
                pList->AddBoolean(value.toBoolean());
            else if (!AddJSValue(pScripting, pContext, pList, pEnvironment, value))
                return false;
        }
        return true;
    }

    // A number or boolean result, which needs neither a realm nor an allocation.
    static bool SetPlainResult(const CArgument* pResult, JS::MutableHandleValue value)
    {
        // A float is widened to double. Any other type returns false, so that GetJSValue converts
        // it.
        switch (pResult->GetType()) {
        case ARGUMENT_INTEGER: value.setInt32(static_cast<const CArgumentInteger*>(pResult)->m_Value); return true;
        case ARGUMENT_FLOAT:
            value.setNumber(static_cast<double>(static_cast<const CArgumentFloat*>(pResult)->m_Value));
            return true;
        case ARGUMENT_DOUBLE: value.setNumber(static_cast<const CArgumentDouble*>(pResult)->m_Value); return true;
        case ARGUMENT_BOOLEAN: value.setBoolean(static_cast<const CArgumentBoolean*>(pResult)->m_bValue); return true;
        default: return false;
        }
    }

    // Runs a native with the script's arguments (the sequence every binding follows).
    static bool MethodGeneric(JSContext* pContext, const JS::CallArgs& args, const CJSNative& native, bool bMethod)
    {
        CJSScripting* pScripting = GetJSScripting(pContext);
        CJSScriptEnvironment* pEnvironment = pScripting->GetCurrentEnvironment();
        // A frame taken from the engine's pool, tied to the current environment's resource, or to
        // none outside an environment.
        CPooledNativeState state(pScripting->GetState()->m_Frames, pEnvironment ? pEnvironment->m_pResource : nullptr);
        // Arguments are converted before 'this' is checked.
        if (!AddArguments(pScripting, pContext, args, state->m_pArguments, pEnvironment))
            return false;
        if (bMethod) {
            CBaseObject* pThis = nullptr;
            if (!GetNativeThis(pScripting, pContext, args.thisv(), &pThis)) {
                JS::RootedObject callee(pContext, &args.callee());
                // Example: "'f' called on an object that does not implement interface X.", where X
                // is the native's class name, or "Referenceable" when it has none.
                std::string strText = "'" + GetCalleeName(pContext, callee) +
                    "' called on an object that does not implement interface " +
                    (native.m_pClass ? native.m_pClass->GetName() : "Referenceable") + ".";
                return RaiseError(pScripting, pContext, strText.c_str());
            }
            state->m_pThis = pThis;
        }
        // This is also the failure path for a native that reports an error.
        if (!state->Invoke(*native.m_pFunction, native.m_pUser)) {
            // A script stopped by the watchdog below this call stops the caller too.
            if (pScripting->m_bTimedOut)
                return false;
            return RaiseError(pScripting, pContext, GetLastError());
        }
        // A native with no return value gives undefined.
        CArgument* pResult = state->m_RVal.GetReturnArgument();
        if (!pResult) {
            args.rval().setUndefined();
            return true;
        }
        // Numbers and booleans are set here; anything else is converted further down.
        if (SetPlainResult(pResult, args.rval()))
            return true;
        // Methods run in the realm that defined the classes; their results belong to the
        // calling script's realm. Static functions are defined in the caller's realm already.
        JSObject* pGlobal = bMethod && pEnvironment ? pEnvironment->GetGlobal() : nullptr;
        if (!pGlobal)
            return GetJSValue(pScripting, pContext, pResult, args.rval(), true);
        JSAutoRealm realm(pContext, pGlobal);
        return GetJSValue(pScripting, pContext, pResult, args.rval(), true);
    }

    // METHOD chooses whether 'this' must be a native object; the CJSNative comes from the callee's
    // reserved slot 0, which NewNativeFunction set.
    template <bool METHOD>
    static bool CallNative(JSContext* pContext, unsigned argc, JS::Value* vp)
    {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        const JS::Value& slot = js::GetFunctionNativeReserved(&args.callee(), 0);
        return MethodGeneric(pContext, args, *static_cast<const CJSNative*>(slot.toPrivate()), METHOD);
    }

    // The function keeps only a pointer to pNative, so the record must outlive it. Class natives
    // live in their class record; static natives live in the engine state's map.
    JSObject* NewNativeFunction(JSContext* pContext, const char* szName, const CJSNative* pNative, unsigned nargs,
        bool bMethod)
    {
        JSFunction* pFunction =
            js::NewFunctionWithReserved(pContext, bMethod ? CallNative<true> : CallNative<false>, nargs, 0, szName);
        if (!pFunction)
            return nullptr;
        JSObject* pObject = JS_GetFunctionObject(pFunction);
        js::SetFunctionNativeReserved(pObject, 0, JS::PrivateValue(const_cast<CJSNative*>(pNative)));
        return pObject;
    }

    // --- Functions of other engines ---------------------------------------------------------

    static bool CallForeignFunction(JSContext* pContext, unsigned argc, JS::Value* vp);
    static void FinaliseForeignFunction(JS::GCContext*, JSObject* pObject);

    // The call hook makes instances callable; the finaliser gives back the count taken in
    // NewForeignFunction.
    static const JSClassOps s_ForeignFunctionOps = {
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, FinaliseForeignFunction, CallForeignFunction, nullptr, nullptr};
    static const JSClass s_ForeignFunctionClass = {
        "Function", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &s_ForeignFunctionOps, nullptr, nullptr, nullptr};

    // Null for objects of any other class.
    CFunction* GetForeignFunction(JSObject* pObject)
    {
        if (JS::GetClass(pObject) != &s_ForeignFunctionClass)
            return nullptr;
        return JS::GetMaybePtrFromReservedSlot<CFunction>(pObject, 0);
    }

    // The prototype is the current realm's Function.prototype, so these objects inherit the
    // ordinary function methods.
    JSObject* NewForeignFunction(CJSScripting*, JSContext* pContext, CFunction* pFunction)
    {
        JS::RootedObject prototype(pContext, JS::GetRealmFunctionPrototype(pContext));
        if (!prototype)
            return nullptr;
        JSObject* pObject = JS_NewObjectWithGivenProto(pContext, &s_ForeignFunctionClass, prototype);
        if (!pObject)
            return nullptr;
        // The function object holds a count on the callee for as long as it lives.
        pFunction->AddRef();
        JS::SetReservedSlot(pObject, 0, JS::PrivateValue(pFunction));
        return pObject;
    }

    // The CJSNative lives on the stack for one call. The trampoline runs with the CFunction as its
    // user data, and 'this' is not checked.
    static bool CallForeignFunction(JSContext* pContext, unsigned argc, JS::Value* vp)
    {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        CFunction* pFunction = GetForeignFunction(&args.callee());
        CJSScripting* pScripting = GetJSScripting(pContext);
        if (!pFunction)
            return RaiseError(pScripting, pContext, "Cannot call function");
        // Keeps the callee alive for the whole call, even if the function object is finalised
        // meanwhile.
        Strong<CFunction> pHold(pFunction);
        CJSNative native = {&pScripting->m_Trampoline, pFunction, nullptr};
        return MethodGeneric(pContext, args, native, false);
    }

    static void FinaliseForeignFunction(JS::GCContext*, JSObject* pObject)
    {
        if (CFunction* pFunction = JS::GetMaybePtrFromReservedSlot<CFunction>(pObject, 0))
            pFunction->Release();
    }

    // --- Construction -----------------------------------------------------------------------

    // Binds a new object to the native object a constructor produced.
    static bool BindConstructed(CJSScripting* pScripting, JSContext* pContext, CBaseObject* pNative,
        JS::HandleObject object, bool bSubclass, JS::MutableHandleValue result)
    {
        // Two wraps of one native object would give two wrappers, so an existing wrapper is
        // returned instead of object.
        auto* pReferenceable = static_cast<CJSReferenceable*>(pNative->GetJSScriptReference());
        if (pReferenceable && pReferenceable->m_pWrapper) {
            // The constructor gave an object scripts already hold: that wrapper is the result.
            JS::ExposeObjectToActiveJS(pReferenceable->m_pWrapper);
            result.setObject(*pReferenceable->m_pWrapper);
            return true;
        }
        // Unlike FindClassRecord, only the native object's exact class is looked up, not its
        // parents.
        if (!pReferenceable) {
            CJSScriptingClass* pClass = static_cast<CJSScriptingClass*>(
                pNative->GetReflectedClass()->m_UserData.GetUserData(pScripting->GetKey()));
            if (!pClass)
                return RaiseError(pScripting, pContext, "CJSScriptingClass::Set returned null!");
            pReferenceable = new CJSReferenceable(pScripting, pClass, pNative);
            pNative->AddJSScriptReference(pReferenceable);
        }
        // Subclass instances stay unsealed so that derived constructors can add their own
        // properties.
        pReferenceable->Bind(pContext, object, !bSubclass);
        result.setObject(*object);
        return true;
    }

    static bool MethodConstruct(JSContext* pContext, unsigned argc, JS::Value* vp)
    {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        CJSScripting* pScripting = GetJSScripting(pContext);
        // InitialiseClass stored the class record in the constructor's slot.
        auto* pClass = static_cast<CJSScriptingClass*>(js::GetFunctionNativeReserved(&args.callee(), 0).toPrivate());
        if (!pClass || !pClass->HasConstructor())
            return RaiseError(pScripting, pContext, "Illegal constructor.");
        // Calling the constructor without 'new' is refused.
        if (!args.isConstructing()) {
            std::string strText = std::string("Constructor ") + pClass->GetName() + " requires 'new'";
            return RaiseError(pScripting, pContext, strText.c_str());
        }
        // newTarget differs from the callee when construction comes through a derived class: for
        // class B extends A, new B() reaches A with newTarget B.
        bool bSubclass = &args.newTarget().toObject() != &args.callee();
        if (bSubclass && !pClass->m_bInheritable)
            return RaiseError(pScripting, pContext, "Illegal constructor.");

        JS::RootedObject newTarget(pContext, &args.newTarget().toObject());
        JS::RootedValue prototypeValue(pContext);
        // The prototype comes from newTarget, so subclass instances get the subclass prototype.
        if (!JS_GetProperty(pContext, newTarget, "prototype", &prototypeValue))
            return false;
        // Falls back to the class's own prototype when newTarget.prototype is not an object.
        if (!prototypeValue.isObject() && !pClass->m_pPrototype)
            return RaiseError(pScripting, pContext, "Illegal constructor.");
        JS::RootedObject prototype(pContext, prototypeValue.isObject() ? &prototypeValue.toObject()
                                                                       : pClass->m_pPrototype->m_pWrapper);
        // Made before the native constructor runs. If that constructor fails, the object has no
        // record and its finaliser only settles the count and memory.
        JS::RootedObject object(pContext, NewClassObject(pContext, pClass, prototype));
        if (!object)
            return false;

        CJSScriptEnvironment* pEnvironment = pScripting->GetCurrentEnvironment();
        CPooledNativeState state(pScripting->GetState()->m_Frames, pEnvironment ? pEnvironment->m_pResource : nullptr);
        if (!AddArguments(pScripting, pContext, args, state->m_pArguments, pEnvironment))
            return false;
        // Runs the reflected class's constructor with the script's arguments.
        if (!state->Invoke(pClass->m_pReflectedClass->m_Constructor)) {
            if (pScripting->m_bTimedOut)
                return false;
            return RaiseError(pScripting, pContext, GetLastError());
        }
        CArgument* pResult = state->m_RVal.GetReturnArgument();
        // The result must be a native object with a reflected class; anything else fails.
        CBaseObject* pNative = pResult && pResult->IsObject() ? pResult->ToObject() : nullptr;
        if (!pNative || !pNative->GetReflectedClass())
            return RaiseError(pScripting, pContext, "Constructor failed!");
        return BindConstructed(pScripting, pContext, pNative, object, bSubclass, args.rval());
    }

    // --- Class definition -------------------------------------------------------------------

    // Constructor and prototype of a class record, the prototype inheriting from parentPrototype.
    static bool InitialiseClass(CJSScripting* pScripting, JSContext* pContext, CJSScriptingClass* pClass,
        JS::HandleObject parentPrototype)
    {
        // The constructor's reserved slot holds the class record for MethodConstruct.
        JSFunction* pConstructor =
            js::NewFunctionWithReserved(pContext, MethodConstruct, 0, JSFUN_CONSTRUCTOR, pClass->GetName());
        if (!pConstructor)
            return false;
        JS::RootedObject constructor(pContext, JS_GetFunctionObject(pConstructor));
        js::SetFunctionNativeReserved(constructor, 0, JS::PrivateValue(pClass));
        // The prototype is itself an object of the class, counted like any instance.
        JS::RootedObject prototype(pContext, NewClassObject(pContext, pClass, parentPrototype));
        if (!prototype)
            return false;
        // The prototype's record has no native object, so MethodFinalise deletes it along with the
        // prototype.
        pClass->m_pPrototype = new CJSReferenceable(pScripting, pClass, nullptr);
        // Bound unsealed, so that members can still be defined on it.
        pClass->m_pPrototype->Bind(pContext, prototype, false);
        pClass->m_Constructor.init(pContext, constructor);
        // Sets constructor.prototype and prototype.constructor.
        return JS_LinkConstructorAndPrototype(pContext, constructor, prototype);
    }

    bool DefineRootClass(CJSScripting* pScripting, JSContext* pContext)
    {
        // The root class has no reflected class; FindClassRecord falls back to it for unregistered
        // classes.
        auto* pClass = new CJSScriptingClass(pScripting, nullptr, "Referenceable");
        // Stored before InitialiseClass, so the state refers to the record even if initialising
        // fails.
        pScripting->GetState()->m_pReferenceable = pClass;
        JS::RootedObject objectPrototype(pContext, JS::GetRealmObjectPrototype(pContext));
        if (!InitialiseClass(pScripting, pContext, pClass, objectPrototype))
            return false;
        // Sealed at once: the root prototype gets no members.
        pClass->m_pPrototype->m_bSealed = true;
        return true;
    }

    // An accessor on an object: getter "get name" and, with a setter, "set name".
    static bool DefineAccessor(JSContext* pContext, JS::HandleObject object, const char* szName,
        const CJSNative* pGetter, const CJSNative* pSetter, bool bMethod)
    {
        // Getters take no arguments and setters one; a property without a setter has only a
        // getter.
        std::string strGetter = std::string("get ") + szName;
        JS::RootedObject getter(pContext, NewNativeFunction(pContext, strGetter.c_str(), pGetter, 0, bMethod));
        if (!getter)
            return false;
        JS::RootedObject setter(pContext);
        if (pSetter) {
            std::string strSetter = std::string("set ") + szName;
            setter = NewNativeFunction(pContext, strSetter.c_str(), pSetter, 1, bMethod);
            if (!setter)
                return false;
        }
        return JS_DefineProperty(pContext, object, szName, getter, setter, 0);
    }

    static bool DefineClassMembers(CJSScripting* pScripting, JSContext* pContext, CJSScriptingClass* pClass)
    {
        ReflectedClass* pReflected = pClass->m_pReflectedClass;
        JS::RootedObject prototype(pContext, pClass->m_pPrototype->m_pWrapper);
        // Methods go on the prototype, read-only, so scripts cannot assign over them.
        for (const auto& pFunction : pReflected->m_Functions) {
            const CJSNative* pNative = pClass->AddNative(&pFunction->m_Function, pFunction->m_pUser);
            JS::RootedObject function(pContext, NewNativeFunction(pContext, pFunction->GetName(), pNative,
                static_cast<unsigned>(pFunction->m_Function.GetRequiredArgumentCount()), true));
            if (!function || !JS_DefineProperty(pContext, prototype, pFunction->GetName(), function, JSPROP_READONLY))
                return false;
        }
        ReflectedNamespace* pGlobal = &pScripting->m_pScripting->m_Global;
        static const char* const s_rgszIndexes[] = {"0", "1", "2"};
        static const char* const s_rgszComponents[] = {"x", "y", "z"};
        // Vector2 gets the aliases "0" and "1", Vector3 gets "0" to "2", and every other class
        // gets none.
        size_t aliases = pReflected == pGlobal->m_pVector2Class ? 2 : pReflected == pGlobal->m_pVector3Class ? 3 : 0;
        for (const auto& pProperty : pReflected->m_Properties) {
            const CJSNative* pGetter = pClass->AddNative(&pProperty->m_Getter, pProperty->m_pUser);
            const CJSNative* pSetter =
                pProperty->m_Setter.IsEmpty() ? nullptr : pClass->AddNative(&pProperty->m_Setter, pProperty->m_pUser);
            if (!DefineAccessor(pContext, prototype, pProperty->GetName(), pGetter, pSetter, true))
                return false;
            // v[0] reads v.x on the vector classes.
            for (size_t i = 0; i < aliases; ++i) {
                // Example: property "y" on Vector3 matches i = 1 and adds an accessor "1" that
                // shares y's natives.
                if (strcmp(pProperty->GetName(), s_rgszComponents[i]) == 0) {
                    if (!DefineAccessor(pContext, prototype, s_rgszIndexes[i], pGetter, pSetter, true))
                        return false;
                }
            }
        }
        return true;
    }

    bool DefineClass(CJSScripting* pScripting, JSContext* pContext, ReflectedClass* pReflected)
    {
        uint32_t uiKey = pScripting->GetKey();
        // A class this engine already defined is done, so shared parents are set up only once.
        if (pReflected->m_UserData.GetUserData(uiKey))
            return true;
        ReflectedClass* pParent = pReflected->GetParent();
        // Parents are defined first, so their prototypes exist to inherit from.
        if (pParent && !DefineClass(pScripting, pContext, pParent))
            return false;
        // A class without a parent inherits from the root Referenceable class.
        CJSScriptingClass* pParentClass = pParent
            ? static_cast<CJSScriptingClass*>(pParent->m_UserData.GetUserData(uiKey))
            : pScripting->GetState()->m_pReferenceable;
        if (!pParentClass || !pParentClass->m_pPrototype) {
            JS_ReportErrorUTF8(pContext, "no parent prototype");
            return false;
        }
        auto* pClass = new CJSScriptingClass(pScripting, pReflected, pReflected->GetName());
        // When the user data cannot be added, the new record goes through DestroyClassData and is
        // queued for freeing like any other record.
        if (!pReflected->m_UserData.AddUserData(uiKey, DestroyClassData, pClass)) {
            DestroyClassData(reinterpret_cast<void**>(&pClass));
            JS_ReportErrorUTF8(pContext, "%s", GetLastError());
            return false;
        }
        JS::RootedObject parentPrototype(pContext, pParentClass->m_pPrototype->m_pWrapper);
        if (!InitialiseClass(pScripting, pContext, pClass, parentPrototype))
            return false;
        // The prototype takes its members unsealed, then refuses new properties.
        bool bOk = DefineClassMembers(pScripting, pContext, pClass);
        // Sealed even when a member failed, so the prototype never stays open to new properties.
        pClass->m_pPrototype->m_bSealed = true;
        return bOk;
    }

    // --- Namespaces ---------------------------------------------------------------------------

    static const CJSNative* AddStaticNative(CJSScripting* pScripting, const ScriptFunction* pFunction, void* pUser)
    {
        // One record per registry entry, shared by every environment.
        auto result = pScripting->GetState()->m_StaticNatives.try_emplace(pFunction, CJSNative{pFunction, pUser, nullptr});
        // try_emplace returns the existing entry for a function added before, so every environment
        // gets the same record.
        return &result.first->second;
    }

    bool DefineNamespace(CJSScripting* pScripting, JSContext* pContext, ReflectedNamespace* pNamespace,
        JS::HandleObject object)
    {
        // Classes appear by their constructors, under their names.
        for (const auto& pReflected : pNamespace->m_Classes) {
            auto* pClass = static_cast<CJSScriptingClass*>(pReflected->m_UserData.GetUserData(pScripting->GetKey()));
            // Skips classes this engine has not registered and those whose constructor root was
            // released.
            if (!pClass || !pClass->m_Constructor.initialized() || !pClass->m_Constructor)
                continue;
            JS::RootedValue constructor(pContext, JS::ObjectValue(*pClass->m_Constructor));
            if (!JS_DefineProperty(pContext, object, pReflected->GetName(), constructor, 0))
                return false;
        }
        // Static functions and properties are bound with bMethod false, so 'this' is never
        // checked.
        for (const auto& pFunction : pNamespace->m_Functions) {
            const CJSNative* pNative = AddStaticNative(pScripting, &pFunction->m_Function, pFunction->m_pUser);
            JS::RootedObject function(pContext, NewNativeFunction(pContext, pFunction->GetName(), pNative,
                static_cast<unsigned>(pFunction->m_Function.GetRequiredArgumentCount()), false));
            if (!function || !JS_DefineProperty(pContext, object, pFunction->GetName(), function, JSPROP_READONLY))
                return false;
        }
        for (const auto& pProperty : pNamespace->m_Properties) {
            const CJSNative* pGetter = AddStaticNative(pScripting, &pProperty->m_Getter, pProperty->m_pUser);
            const CJSNative* pSetter = pProperty->m_Setter.IsEmpty()
                ? nullptr
                : AddStaticNative(pScripting, &pProperty->m_Setter, pProperty->m_pUser);
            if (!DefineAccessor(pContext, object, pProperty->GetName(), pGetter, pSetter, false))
                return false;
        }
        // Each child namespace is a plain object, defined under its name and its alias if it has
        // one; both point at the same object, which is then filled recursively.
        for (const auto& pChild : pNamespace->m_Namespaces) {
            JS::RootedObject child(pContext, JS_NewPlainObject(pContext));
            if (!child)
                return false;
            JS::RootedValue childValue(pContext, JS::ObjectValue(*child));
            if (!JS_DefineProperty(pContext, object, pChild->GetName(), childValue, 0))
                return false;
            if (const char* szAlias = pChild->GetAlias()) {
                if (!JS_DefineProperty(pContext, object, szAlias, childValue, 0))
                    return false;
            }
            if (!DefineNamespace(pScripting, pContext, pChild.get(), child))
                return false;
        }
        return true;
    }
}
