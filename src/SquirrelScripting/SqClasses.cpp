// Registered classes as Squirrel classes, native objects as their instances, and namespaces
// as tables whose delegate reaches the namespace's properties.
//
// An instance holds one count on its native object (in its user pointer); the object's
// binding data holds only a weak reference to the instance, so neither keeps the other
// alive. The release hook gives the count back and clears the weak reference.
#include "SqInternal.h"

#include <cstring>

namespace Torvane3D
{
    namespace SqBinding
    {
        // Registered as the destructor in DefineClass's AddUserData; it nulls the slot after
        // deleting so the data is not freed twice.
        static void DestroyClassData(void** ppData)
        {
            delete static_cast<CSqClassData*>(*ppData);
            *ppData = nullptr;
        }

        static CSqClassData* FindClassData(CSqScripting* pScripting, ReflectedClass* pClass)
        {
            // Walks up through the parents, so an object gets the nearest projected ancestor: with
            // C derived from B derived from A and only A defined, a C object gets A's data.
            for (; pClass; pClass = pClass->GetParent()) {
                if (void* pData = pClass->m_UserData.GetUserData(pScripting->GetKey()))
                    return static_cast<CSqClassData*>(pData);
            }
            return nullptr;
        }

        static CSqClassData* GetInstanceClass(CSqVM* pVM, int iIndex)
        {
            // Only instances carry a class tag, so tables, classes and null are rejected before
            // anything is pushed.
            if (pVM->GetType(iIndex) != SQ_INSTANCE)
                return nullptr;
            // Made absolute because GetClass pushes, which would shift a negative index.
            iIndex = pVM->ToAbsolute(iIndex);
            const void* pTag = nullptr;
            pVM->GetClass(iIndex);
            pVM->GetTypeTag(-1, &pTag);
            pVM->Pop(1);
            // The IsOwnClass check keeps a tag set by other code from being read as CSqClassData.
            if (!pTag || !CSqScripting::FromVM(pVM)->IsOwnClass(pTag))
                return nullptr;
            return static_cast<CSqClassData*>(const_cast<void*>(pTag));
        }

        CBaseObject* GetInstanceObject(CSqVM* pVM, int iIndex, bool* pbOwnClass)
        {
            // pbOwnClass lets callers tell "not our instance" apart from "our instance with no
            // bound object"; both of these return null.
            bool bOwn = GetInstanceClass(pVM, iIndex) != nullptr;
            if (pbOwnClass)
                *pbOwnClass = bOwn;
            void* pBox = nullptr;
            // An instance of our class whose user pointer was never set, such as one built without
            // a native constructor, yields null.
            if (!bOwn || !pVM->GetInstanceUP(iIndex, &pBox, nullptr) || !pBox)
                return nullptr;
            return static_cast<CSqObjectBox*>(pBox)->m_pObject.Get();
        }

        static void ReleaseBox(CSqObjectBox* pBox)
        {
            CBaseObject* pObject = pBox->m_pObject.Get();
            auto* pReference = pObject ? static_cast<CSqScriptReference*>(pObject->GetSqScriptReference()) : nullptr;
            // The back-reference is cleared only if it still names this box; once the object has
            // been bound to a newer instance, the reference belongs to that instance and must
            // stay.
            if (pReference && pReference->m_pBox == pBox) {
                pReference->m_pBox = nullptr;
                pReference->m_WeakInstance.Reset();
            }
            // The box is deleted before the count is given back, since Release may destroy the
            // object.
            delete pBox;
            if (pObject)
                pObject->Release();
        }

        static void ReleaseHook(void* pUserPointer, void*)
        {
            // Instances whose user pointer was never set also run the hook, so null is skipped.
            if (pUserPointer)
                ReleaseBox(static_cast<CSqObjectBox*>(pUserPointer));
        }

        void BindInstance(CSqVM* pVM, int iIndex, CBaseObject* pObject)
        {
            // Made absolute because WeakRef pushes later, shifting negative indices.
            iIndex = pVM->ToAbsolute(iIndex);
            void* pOld = nullptr;
            pVM->GetInstanceUP(iIndex, &pOld, nullptr);
            auto* pBox = new CSqObjectBox();
            pBox->m_pObject = pObject;
            // The new count is taken before any old box is released, so rebinding an instance to
            // the object it already holds never drops the count to zero in between.
            pObject->AddRef();
            pVM->SetInstanceUP(iIndex, pBox);
            pVM->SetReleaseHook(iIndex, ReleaseHook);
            if (pOld)
                ReleaseBox(static_cast<CSqObjectBox*>(pOld));
            // One reference per object is created on first bind and reused after that; it always
            // points to the latest box and instance.
            auto* pReference = static_cast<CSqScriptReference*>(pObject->GetSqScriptReference());
            if (!pReference) {
                pReference = new CSqScriptReference();
                pObject->AddSqScriptReference(pReference);
            }
            pReference->m_pBox = pBox;
            // WeakRef pushes a weak reference to the instance, Set stores it, and the Pop removes
            // it, leaving the stack as it was. Being weak, it does not keep the instance alive.
            pVM->WeakRef(iIndex);
            pReference->m_WeakInstance.Set(CSqScripting::FromVM(pVM)->GetLink(), pVM, -1);
            pVM->Pop(1);
        }

        void PushObject(CSqVM* pVM, CBaseObject* pObject)
        {
            if (!pObject) {
                pVM->PushNull();
                return;
            }
            auto* pReference = static_cast<CSqScriptReference*>(pObject->GetSqScriptReference());
            // Reusing the live instance keeps one script identity per object. GetWeakRefValue
            // pushes the referenced value and Remove drops the weak reference; if the instance was
            // collected, the value is not an instance, so it is popped and a new one is made.
            if (pReference && pReference->m_pBox && pReference->m_WeakInstance.Push(pVM)) {
                pVM->GetWeakRefValue(-1);
                pVM->Remove(-2);
                if (pVM->GetType(-1) == SQ_INSTANCE)
                    return;
                pVM->Pop(1);
            }
            CSqScripting* pScripting = CSqScripting::FromVM(pVM);
            CSqClassData* pData = FindClassData(pScripting, pObject->GetReflectedClass());
            // An object none of whose classes has a Squirrel class still arrives as an object.
            if (!pData)
                pData = pScripting->GetRootClass();
            // When neither the object's classes nor the root class can be pushed, the object
            // arrives as null.
            if (!pData || !pData->m_Class.Push(pVM)) {
                pVM->PushNull();
                return;
            }
            // CreateInstance does not run the constructor. Remove drops the class, leaving the
            // instance on top, and BindInstance gives it the object.
            pVM->CreateInstance(-1);
            pVM->Remove(-2);
            BindInstance(pVM, -1, pObject);
        }

        static ReflectedFunction* UserFunction(CSqVM* pVM)
        {
            // The user pointer is the ReflectedFunction that AddNative attached to this closure.
            return static_cast<ReflectedFunction*>(pVM->GetNativeUserPointer());
        }

        // Calls a native and hands its first result over; false after raising the error.
        static bool CallForResult(CSqVM* pVM, const ReflectedFunction& function, int iFirst, CBaseObject* pThis,
            Strong<CArgument>& pResult)
        {
            return CallNative(pVM, function.m_Function, function.m_pUser, iFirst, pThis, &pResult);
        }

        // Set while the binding derives its own classes from one another.
        static bool s_bDefiningClasses = false;

        static int Inherited(CSqVM* pVM)
        {
            // Returns without error only during NewTaggedClass's own NewClass call; deriving from
            // a bound class in script raises the error.
            if (s_bDefiningClasses)
                return 0;
            return pVM->ThrowError("this class cannot be inherited");
        }

        // this: the instance being constructed.
        static int Construct(CSqVM* pVM)
        {
            // Slot 1 is this; the script's constructor arguments start at slot 2 and go to the
            // native.
            if (!GetInstanceClass(pVM, 1))
                return pVM->ThrowError("the object is not a class instance");
            Strong<CArgument> pResult;
            if (!CallForResult(pVM, *UserFunction(pVM), 2, nullptr, pResult))
                return SQ_ERROR;
            CBaseObject* pObject = pResult ? pResult->ToObject() : nullptr;
            // Without a reflected class, PushObject and MemberClass could not resolve members, so
            // such results are refused.
            if (!pObject || !pObject->GetReflectedClass())
                return pVM->ThrowError("Class not part of reflection");
            // The instance already exists, so the object is bound to it in place.
            BindInstance(pVM, 1, pObject);
            return 0;
        }

        // The class whose members the instance at the index has: its projected class or, for
        // the root class, the native object's own class (null when it has none).
        static ReflectedClass* MemberClass(CSqVM* pVM, int iInstance)
        {
            // m_pClass is null only for the root class's data, as DefineRootClass leaves it unset.
            auto* pData = static_cast<CSqClassData*>(pVM->GetNativeUserPointer());
            if (pData->m_pClass)
                return pData->m_pClass;
            CBaseObject* pObject = GetInstanceObject(pVM, iInstance);
            return pObject ? pObject->GetReflectedClass() : nullptr;
        }

        // this: the new copy; argument: the original.
        static int Cloned(CSqVM* pVM)
        {
            const ReflectedFunction* pClone = nullptr;
            // Searches from the original's class (slot 2) up to the first ancestor with a clone
            // function.
            for (ReflectedClass* p = MemberClass(pVM, 2); p && !pClone; p = p->GetParent())
                pClone = p->m_Clone.IsEmpty() ? nullptr : &p->m_Clone;
            if (!pClone)
                return pVM->ThrowError("instances of this class cannot be cloned");
            Strong<CArgument> pResult;
            // A first index of GetTop() + 1 passes no script arguments; the original's object is
            // this.
            if (!CallForResult(pVM, *pClone, pVM->GetTop() + 1, GetInstanceObject(pVM, 2), pResult))
                return SQ_ERROR;
            CBaseObject* pObject = pResult ? pResult->ToObject() : nullptr;
            if (!pObject)
                return pVM->ThrowError("instances of this class cannot be cloned");
            BindInstance(pVM, 1, pObject);
            return 0;
        }

        static int PushToString(CSqVM* pVM, const ReflectedFunction& function)
        {
            Strong<CArgument> pResult;
            if (!CallForResult(pVM, function, pVM->GetTop() + 1, GetInstanceObject(pVM, 1), pResult))
                return SQ_ERROR;
            PushArgument(pVM, pResult);
            // Any non-string result becomes "", so _tostring always yields a string.
            if (pVM->GetType(-1) != SQ_STRING) {
                pVM->Pop(1);
                pVM->PushString("");
            }
            return 1;
        }

        static int ToStringNative(CSqVM* pVM) { return PushToString(pVM, *UserFunction(pVM)); }

        // Reported by TypeOf for root instances whose object has no reflected class.
        static const char* const ROOT_CLASS_NAME = "Referenceable";

        static int TypeOf(CSqVM* pVM)
        {
            ReflectedClass* pClass = MemberClass(pVM, 1);
            pVM->PushString(pClass ? pClass->GetName() : ROOT_CLASS_NAME);
            return 1;
        }

        static const char* KeyText(CSqVM* pVM, int iIndex)
        {
            const char* sz = nullptr;
            // Gives the key's text for error messages when it is a string, else the name of its
            // type.
            return pVM->GetString(iIndex, &sz) ? sz : CSqVM::GetTypeName(pVM->GetType(iIndex));
        }

        static ReflectedProperty* FindProperty(CSqVM* pVM, ReflectedClass* pClass, int iKey)
        {
            const char* szKey = nullptr;
            // Non-string keys match no property.
            if (!pVM->GetString(iKey, &szKey))
                return nullptr;
            // Each class is searched before its parent, so a child's property hides a parent's
            // property of the same name.
            for (; pClass; pClass = pClass->GetParent()) {
                for (const auto& pProperty : pClass->m_Properties) {
                    if (pProperty->m_strName == szKey)
                        return pProperty.get();
                }
            }
            return nullptr;
        }

        static int PushGetterResult(CSqVM* pVM, ReflectedProperty* pProperty, CBaseObject* pThis)
        {
            // Called with no script arguments; a getter that returns nothing yields null, so the
            // result is one value unless the call raised an error.
            int iResult = InvokeNative(pVM, pProperty->m_Getter, pProperty->m_pUser, pVM->GetTop() + 1, pThis);
            if (iResult == 0)
                pVM->PushNull();
            return iResult == SQ_ERROR ? SQ_ERROR : 1;
        }

        // A missing member: throwing null gives the language's own "does not exist" error.
        static int NotFound(CSqVM* pVM)
        {
            pVM->PushNull();
            return pVM->ThrowObject();
        }

        // Declared ahead because PushOwnMethod creates closures of it.
        static int MethodNative(CSqVM* pVM);

        // A method of the object's own class, for instances of the root class (the projected
        // classes hold their methods as members).
        static bool PushOwnMethod(CSqVM* pVM, ReflectedClass* pClass, int iKey)
        {
            const char* szKey = nullptr;
            // Projected classes hold their methods as real members, so a lookup that reaches _get
            // is not a method; only root-class data (m_pClass null) searches here.
            if (static_cast<CSqClassData*>(pVM->GetNativeUserPointer())->m_pClass || !pVM->GetString(iKey, &szKey))
                return false;
            for (; pClass; pClass = pClass->GetParent()) {
                for (const auto& pFunction : pClass->m_Functions) {
                    if (strcmp(pFunction->GetName(), szKey) == 0) {
                        // A fresh closure is made on each access, with the ReflectedFunction as
                        // the user pointer, as MethodNative expects.
                        pVM->NewClosure(MethodNative, 0, pFunction.get());
                        pVM->SetNativeClosureName(-1, szKey);
                        return true;
                    }
                }
            }
            return false;
        }

        static int InstanceGet(CSqVM* pVM)
        {
            ReflectedClass* pClass = MemberClass(pVM, 1);
            ReflectedProperty* pProperty = FindProperty(pVM, pClass, 2);
            // Properties are tried before methods; a key matching neither raises the
            // missing-member error.
            if (!pProperty)
                return PushOwnMethod(pVM, pClass, 2) ? 1 : NotFound(pVM);
            return PushGetterResult(pVM, pProperty, GetInstanceObject(pVM, 1));
        }

        static int InstanceSet(CSqVM* pVM)
        {
            ReflectedProperty* pProperty = FindProperty(pVM, MemberClass(pVM, 1), 2);
            if (!pProperty)
                return pVM->ThrowError("property '%s' not found", KeyText(pVM, 2));
            if (pProperty->IsReadOnly())
                return pVM->ThrowError("property '%s' readonly", KeyText(pVM, 2));
            // Trims the stack to this, key and value, so the value at slot 3 is the setter's only
            // argument.
            pVM->SetTop(3);
            if (InvokeNative(pVM, pProperty->m_Setter, pProperty->m_pUser, 3, GetInstanceObject(pVM, 1)) == SQ_ERROR)
                return SQ_ERROR;
            return 0;
        }

        // The root class's text: the object's own toString, else its class name.
        static int RootToString(CSqVM* pVM)
        {
            // Uses the nearest ancestor with a ToString function.
            for (ReflectedClass* p = MemberClass(pVM, 1); p; p = p->GetParent()) {
                if (!p->m_ToString.IsEmpty())
                    return PushToString(pVM, p->m_ToString);
            }
            return TypeOf(pVM);
        }

        static int StaticNative(CSqVM* pVM)
        {
            ReflectedFunction* pFunction = UserFunction(pVM);
            // Static functions get no this, and the script's arguments start at slot 2.
            return InvokeNative(pVM, pFunction->m_Function, pFunction->m_pUser, 2, nullptr);
        }

        static int MethodNative(CSqVM* pVM)
        {
            bool bOwn = false;
            CBaseObject* pThis = GetInstanceObject(pVM, 1, &bOwn);
            // Rejects a method called on something other than our instance; our instance with no
            // bound object passes, and pThis is null.
            if (!bOwn)
                return pVM->ThrowError("the object is not a class instance");
            ReflectedFunction* pFunction = UserFunction(pVM);
            return InvokeNative(pVM, pFunction->m_Function, pFunction->m_pUser, 2, pThis);
        }

        // Adds a native closure under the name to the table or class at iTarget.
        static void AddNative(CSqVM* pVM, int iTarget, const char* szName, SqNativeFunction pfn, void* pUser)
        {
            pVM->PushString(szName);
            pVM->NewClosure(pfn, 0, pUser);
            pVM->SetNativeClosureName(-1, szName);
            // NewSlot pops the key and the closure, leaving the target where it was.
            pVM->NewSlot(iTarget, false);
        }

        // Pushes a new class (derived from the class on top with bDerived) tagged with the data,
        // with the members every class of the binding has; false (nothing pushed) on failure.
        static bool NewTaggedClass(CSqVM* pVM, CSqScripting* pScripting, CSqClassData* pData, bool bDerived)
        {
            // The flag is set only around NewClass, so Inherited lets through only the binding's
            // own derivation.
            s_bDefiningClasses = true;
            bool bMade = pVM->NewClass(bDerived);
            s_bDefiningClasses = false;
            if (!bMade)
                return false;
            int iClass = pVM->GetTop();
            pVM->SetTypeTag(iClass, pData);
            // Recording the tag is what lets GetInstanceClass accept instances of this class.
            pScripting->AddOwnClass(pData);
            AddNative(pVM, iClass, "_inherited", Inherited, nullptr);
            // These metamethods get the class data as their user pointer, which MemberClass and
            // PushOwnMethod read.
            AddNative(pVM, iClass, "_cloned", Cloned, pData);
            AddNative(pVM, iClass, "_typeof", TypeOf, pData);
            AddNative(pVM, iClass, "_get", InstanceGet, pData);
            AddNative(pVM, iClass, "_set", InstanceSet, pData);
            return true;
        }

        static CSqClassData* DefineClass(CSqVM* pVM, CSqScripting* pScripting, ReflectedClass* pClass)
        {
            // A class that already has data is reused, so a parent shared by many classes is
            // defined once.
            if (void* pExisting = pClass->m_UserData.GetUserData(pScripting->GetKey()))
                return static_cast<CSqClassData*>(pExisting);
            // The parent is defined first, recursively up to the top, so its class exists to
            // derive from.
            CSqClassData* pParent = pClass->GetParent() ? DefineClass(pVM, pScripting, pClass->GetParent()) : nullptr;
            auto* pData = new CSqClassData();
            pData->m_pClass = pClass;
            if (!pClass->m_UserData.AddUserData(pScripting->GetKey(), DestroyClassData, pData)) {
                delete pData;
                return nullptr;
            }
            int iTop = pVM->GetTop();
            // Pushing the parent class leaves it as the base for NewClass; if it cannot be pushed,
            // the class is made without a base.
            bool bDerived = pParent && pParent->m_Class.Push(pVM);
            if (!NewTaggedClass(pVM, pScripting, pData, bDerived)) {
                pVM->SetTop(iTop);
                return nullptr;
            }
            int iClass = pVM->GetTop();
            if (!pClass->m_Constructor.IsEmpty())
                AddNative(pVM, iClass, "constructor", Construct, &pClass->m_Constructor);
            // Only the nearest ToString in the chain is installed.
            for (ReflectedClass* p = pClass; p; p = p->GetParent()) {
                if (!p->m_ToString.IsEmpty()) {
                    AddNative(pVM, iClass, "_tostring", ToStringNative, &p->m_ToString);
                    break;
                }
            }
            // Only the class's own functions are added; those of its ancestors come through the
            // Squirrel base class.
            for (const auto& pFunction : pClass->m_Functions)
                AddNative(pVM, iClass, pFunction->GetName(), MethodNative, pFunction.get());
            // The stored reference is what PushObject and ProjectNamespace push later to reach the
            // class.
            pData->m_Class.Set(pScripting->GetLink(), pVM, iClass);
            // Restores the stack, removing the new class and any parent pushed as its base.
            pVM->SetTop(iTop);
            return pData;
        }

        CSqClassData* DefineRootClass(CSqVM* pVM, CSqScripting* pScripting)
        {
            // m_pClass stays null, which MemberClass and PushOwnMethod treat as the root class.
            auto* pData = new CSqClassData();
            int iTop = pVM->GetTop();
            if (!NewTaggedClass(pVM, pScripting, pData, false)) {
                pVM->SetTop(iTop);
                delete pData;
                return nullptr;
            }
            // iTop + 1 is the new class, the only value pushed since iTop was read.
            AddNative(pVM, iTop + 1, "_tostring", RootToString, pData);
            pData->m_Class.Set(pScripting->GetLink(), pVM, iTop + 1);
            pVM->SetTop(iTop);
            return pData;
        }

        void DefineNamespaceClasses(CSqVM* pVM, CSqScripting* pScripting, ReflectedNamespace* pNamespace)
        {
            // Classes are defined before child namespaces; a class reached twice, for instance as
            // a parent, is defined only once.
            for (const auto& pClass : pNamespace->m_Classes)
                DefineClass(pVM, pScripting, pClass.get());
            for (const auto& pChild : pNamespace->m_Namespaces)
                DefineNamespaceClasses(pVM, pScripting, pChild.get());
        }

        static ReflectedNamespace* UserNamespace(CSqVM* pVM)
        {
            return static_cast<ReflectedNamespace*>(pVM->GetNativeUserPointer());
        }

        static bool IsGlobal(CSqVM* pVM, ReflectedNamespace* pNamespace)
        {
            // Only the global namespace gets the language's own missing-variable error.
            return pNamespace == &CSqScripting::FromVM(pVM)->m_pScripting->m_Global;
        }

        static int NamespaceGet(CSqVM* pVM)
        {
            const char* szKey = nullptr;
            ReflectedNamespace* pNamespace = UserNamespace(pVM);
            // A non-string key finds no property.
            ReflectedProperty* pProperty = pVM->GetString(2, &szKey) ? pNamespace->FindProperty(szKey) : nullptr;
            if (!pProperty)
                return NotFound(pVM);
            return PushGetterResult(pVM, pProperty, nullptr);
        }

        static int NamespaceSet(CSqVM* pVM)
        {
            const char* szKey = nullptr;
            ReflectedNamespace* pNamespace = UserNamespace(pVM);
            ReflectedProperty* pProperty = pVM->GetString(2, &szKey) ? pNamespace->FindProperty(szKey) : nullptr;
            if (!pProperty) {
                // A plain global keeps the language's own error.
                if (IsGlobal(pVM, pNamespace))
                    return NotFound(pVM);
                return pVM->ThrowError("property '%s' not found", KeyText(pVM, 2));
            }
            if (pProperty->IsReadOnly())
                return pVM->ThrowError("property '%s' readonly", KeyText(pVM, 2));
            pVM->SetTop(3);
            if (InvokeNative(pVM, pProperty->m_Setter, pProperty->m_pUser, 3, nullptr) == SQ_ERROR)
                return SQ_ERROR;
            return 0;
        }

        void ProjectNamespace(CSqVM* pVM, ReflectedNamespace* pNamespace)
        {
            // The table to fill must be on top when this is called; it stays there afterwards.
            int iTable = pVM->GetTop();
            CSqScripting* pScripting = CSqScripting::FromVM(pVM);
            for (const auto& pFunction : pNamespace->m_Functions)
                AddNative(pVM, iTable, pFunction->GetName(), StaticNative, pFunction.get());
            for (const auto& pClass : pNamespace->m_Classes) {
                // Uses classes already made by DefineNamespaceClasses; a class without one is set
                // to null under its name.
                void* pData = pClass->m_UserData.GetUserData(pScripting->GetKey());
                pVM->PushString(pClass->GetName());
                if (!pData || !static_cast<CSqClassData*>(pData)->m_Class.Push(pVM))
                    pVM->PushNull();
                pVM->NewSlot(iTable, false);
            }
            for (const auto& pChild : pNamespace->m_Namespaces) {
                pVM->PushString(pChild->GetName());
                pVM->NewTable();
                // The recursive call fills the child table and leaves it on top.
                ProjectNamespace(pVM, pChild.get());
                if (const char* szAlias = pChild->GetAlias()) {
                    pVM->PushString(szAlias);
                    // Push(-2) copies the child table, so the alias and the name share one table;
                    // the alias is added first while the name and table stay below for the next
                    // NewSlot.
                    pVM->Push(-2);
                    pVM->NewSlot(iTable, false);
                }
                pVM->NewSlot(iTable, false);
            }
            // The delegate's _get and _set are consulted only for keys missing from the table,
            // routing them to the namespace's properties.
            pVM->NewTable();
            AddNative(pVM, iTable + 1, "_get", NamespaceGet, pNamespace);
            AddNative(pVM, iTable + 1, "_set", NamespaceSet, pNamespace);
            // SetDelegate takes the delegate from the top; SetTop then restores the stack to the
            // table.
            pVM->SetDelegate(iTable);
            pVM->SetTop(iTable);
        }
    }
}
