// The embedding interface (Squirrel.h) over the thread object.
#include "SqApi.h"

#include "SqCompiler.h"
#include "SqGC.h"
#include "SqVM.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace Torvane3D::Squirrel
{
    namespace
    {
        // T turns a public CSqVM pointer into the thread object behind it through CSqThread::From.
        // Every API method below reaches thread and shared-state data this way.
        CSqThread* T(CSqVM* p) { return CSqThread::From(p); }
        const CSqThread* T(const CSqVM* p) { return CSqThread::From(p); }

        // The returned value takes its own reference for ref-counted types, so the handle it was
        // read from keeps its reference independently.
        SqValue FromRaw(const SSqRawValue& raw)
        {
            SqValue v;
            v.m_eType = raw.eType;
            v.m_uRaw = raw.uBits;
            if (IsRefCounted(v.m_eType))
                SqAddRef(v.m_pObj);
            return v;
        }

        // Maps one type-mask letter to bits indexed by eSqType. 'n' and 'c' each cover two types.
        // A result of zero means the parameter accepts any type, as for '.'.
        uint32_t MaskOfLetter(char c)
        {
            switch (c) {
            case 'o': return 1u << SQ_NULL;
            case 'i': return 1u << SQ_INTEGER;
            case 'f': return 1u << SQ_FLOAT;
            case 'n': return (1u << SQ_INTEGER) | (1u << SQ_FLOAT);
            case 's': return 1u << SQ_STRING;
            case 't': return 1u << SQ_TABLE;
            case 'a': return 1u << SQ_ARRAY;
            case 'c': return (1u << SQ_CLOSURE) | (1u << SQ_NATIVECLOSURE);
            case 'g': return 1u << SQ_GENERATOR;
            case 'p': return 1u << SQ_USERPOINTER;
            case 'v': return 1u << SQ_THREAD;
            case 'x': return 1u << SQ_INSTANCE;
            case 'y': return 1u << SQ_CLASS;
            case 'b': return 1u << SQ_BOOL;
            case 'w': return 1u << SQ_WEAKREF;
            default: return 0; // '.' and unknown letters: any type
            }
        }
    }

    // Converts the internal layout, one bit at position eSqType, into the fixed bit values scripts
    // read. A zero mask means no constraint and reports -1. For example, a mask holding the
    // SQ_INTEGER and SQ_FLOAT bits yields 0x2 | 0x4 = 0x6.
    SqInteger SqPublicTypeMask(uint32_t uMask)
    {
        if (uMask == 0)
            return -1;
        // Bit of each type as scripts see it in getinfos().typecheck.
        static const std::pair<eSqType, SqInteger> s_Bits[] = {
            {SQ_NULL, 0x1},          {SQ_INTEGER, 0x2},   {SQ_FLOAT, 0x4},     {SQ_BOOL, 0x8},
            {SQ_STRING, 0x10},       {SQ_TABLE, 0x20},    {SQ_ARRAY, 0x40},    {SQ_CLOSURE, 0x100},
            {SQ_NATIVECLOSURE, 0x200}, {SQ_GENERATOR, 0x400}, {SQ_USERPOINTER, 0x800}, {SQ_THREAD, 0x1000},
            {SQ_CLASS, 0x4000},      {SQ_INSTANCE, 0x8000}, {SQ_WEAKREF, 0x10000},
        };
        SqInteger iOut = 0;
        // Internal bits with no entry in s_Bits are dropped from the result.
        for (const auto& [eType, iBit] : s_Bits)
            if (uMask & (1u << eType))
                iOut |= iBit;
        return iOut;
    }

    // Builds one mask per parameter position. A '|' joins the next letter into the previous entry
    // instead of starting a new one. Example "s|ia": 's' pushes the string mask, 'i' is ORed into
    // it, and 'a' pushes a second entry, giving two masks. A null or empty szMask yields an empty
    // vector.
    std::vector<uint32_t> SqParseTypeMask(const char* szMask)
    {
        std::vector<uint32_t> masks;
        bool bJoin = false;
        for (const char* p = szMask; p && *p; ++p) {
            if (*p == '|') {
                bJoin = true;
                continue;
            }
            uint32_t m = MaskOfLetter(*p);
            // A '|' before any letter has nothing to join, so the letter starts a new entry.
            if (bJoin && !masks.empty()) {
                // Once an entry is zero ("any type") it stays zero. Joining a letter that maps to
                // zero also widens the entry to zero.
                if (masks.back() != 0)
                    masks.back() = m == 0 ? 0 : (masks.back() | m);
            } else {
                masks.push_back(m);
            }
            bJoin = false;
        }
        return masks;
    }

    // Creates a native closure, sets its name, parameter count and optional type masks, then
    // leaves it on top of the thread's stack. A null szMask leaves m_TypeMasks as the closure was
    // created.
    void SqPushNative(CSqThread* t, const char* szName, SqNativeFunction pFunction, int nParams, const char* szMask)
    {
        CSqNativeClosure* c = CSqNativeClosure::Create(t->m_pState, pFunction);
        SqValue v(c);
        c->m_Name = t->m_pState->String(szName);
        c->m_nParamsCheck = nParams;
        if (szMask)
            c->m_TypeMasks = SqParseTypeMask(szMask);
        t->PushValue(v);
    }

    // Walks pEntries until an entry whose szName is null. Each function is stored into pTable as a
    // new slot keyed by its name string. Nothing is left on the stack.
    void SqRegisterNatives(CSqThread* t, CSqTable* pTable, const SSqNativeEntry* pEntries)
    {
        for (const SSqNativeEntry* e = pEntries; e->szName; ++e) {
            CSqNativeClosure* c = CSqNativeClosure::Create(t->m_pState, e->pFunction);
            SqValue v(c);
            c->m_Name = t->m_pState->String(e->szName);
            c->m_nParamsCheck = e->nParams;
            if (e->szMask)
                c->m_TypeMasks = SqParseTypeMask(e->szMask);
            pTable->NewSlot(c->m_Name, v);
        }
    }

    // ---------------------------------------------------------------- handles
    CSqHandle::CSqHandle(const CSqHandle& other) : m_Value(other.m_Value)
    {
        // A copy holds its own reference, so both handles must be reset or destroyed before the
        // object loses this pair of references.
        if (IsRefCounted(m_Value.eType))
            SqAddRef(reinterpret_cast<CSqRefObj*>(m_Value.uBits));
    }

    CSqHandle::CSqHandle(CSqHandle&& other) noexcept : m_Value(other.m_Value)
    {
        // The moved-from handle is left with a default raw value, so its destructor releases
        // nothing.
        other.m_Value = SSqRawValue();
    }

    CSqHandle& CSqHandle::operator=(const CSqHandle& other)
    {
        if (this != &other) {
            // The copy takes its reference before the move-assignment resets this handle. The old
            // value is released only after the new one is secured.
            CSqHandle copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    CSqHandle& CSqHandle::operator=(CSqHandle&& other) noexcept
    {
        if (this != &other) {
            // Drops the current reference before taking over the other handle's raw value, which
            // already carries its reference.
            Reset();
            m_Value = other.m_Value;
            other.m_Value = SSqRawValue();
        }
        return *this;
    }

    CSqHandle::~CSqHandle() { Reset(); }

    void CSqHandle::Reset()
    {
        // m_Value is cleared before SqRelease runs, so the handle already reads as empty while the
        // old object is released.
        SSqRawValue old = m_Value;
        m_Value = SSqRawValue();
        if (IsRefCounted(old.eType))
            SqRelease(reinterpret_cast<CSqRefObj*>(old.uBits));
    }

    // ---------------------------------------------------------------- VMs and threads
    CSqVM* CSqVM::Open(int iStackSize)
    {
        // Each VM owns one shared state. The main thread created here is what Open returns and
        // what Close later checks for.
        CSqSharedState* S = new CSqSharedState();
        CSqThread* t = CSqThread::Create(S, iStackSize);
        SqAddRef(t); // held by the embedder until Close
        S->m_pMainThread = t;
        // The root table exists before the delegates and base library are registered on this
        // thread.
        t->m_RootTable = SqValue(CSqTable::Create(S, 0));
        SqRegisterDelegates(t);
        t->RegisterBaseLibrary();
        return t;
    }

    void CSqVM::Close()
    {
        // Close acts only on the main thread. Called through any other thread, it returns without
        // doing anything.
        CSqThread* t = T(this);
        CSqSharedState* S = t->m_pState;
        if (S->m_pMainThread != t)
            return;
        // The state is marked as closing before any of its values or objects are released.
        S->m_bClosing = true;
        t->PopTo(0);
        S->m_ConstTable.SetNull();
        S->m_Registry.SetNull();
        S->m_TableDelegate.SetNull();
        S->m_ArrayDelegate.SetNull();
        S->m_StringDelegate.SetNull();
        S->m_NumberDelegate.SetNull();
        S->m_ClosureDelegate.SetNull();
        S->m_GeneratorDelegate.SetNull();
        S->m_ThreadDelegate.SetNull();
        S->m_ClassDelegate.SetNull();
        S->m_InstanceDelegate.SetNull();
        S->m_WeakRefDelegate.SetNull();
        S->m_DebugHook.SetNull();
        // Everything held by the state is freed before the main thread's Open reference is
        // dropped.
        SqFreeEverything(S);
        SqRelease(t);
        // The metamethod name strings and the cached constructor, this and vargv strings are
        // released last, after all other objects, just before the state is deleted.
        for (SqValue& v : S->m_MetaNames)
            v.SetNull();
        S->m_strConstructor.SetNull();
        S->m_strThis.SetNull();
        S->m_strVargv.SetNull();
        delete S;
    }

    CSqVM* CSqVM::NewThread(int iStackSize)
    {
        CSqThread* t = T(this);
        // The new thread shares the caller's state and starts with the caller's root table and
        // error handler. It is pushed as a value onto the calling thread's stack, and the same
        // pointer is returned to the host.
        CSqThread* n = CSqThread::Create(t->m_pState, iStackSize);
        SqValue v(static_cast<CSqGcObj*>(n));
        n->m_RootTable = t->m_RootTable;
        n->m_ErrorHandler = t->m_ErrorHandler;
        t->PushValue(v);
        return n;
    }

    CSqVM* CSqVM::GetMainVM() { return T(this)->m_pState->m_pMainThread; }
    void CSqVM::SetForeignPointer(void* p) { T(this)->m_pForeignPointer = p; }
    void* CSqVM::GetForeignPointer() const { return T(this)->m_pForeignPointer; }
    eSqThreadState CSqVM::GetState() const { return T(this)->m_eState; }

    // A null message is stored as an empty string.
    void CSqVM::RefuseSuspend(const char* szMessage) { T(this)->m_strSuspendRefusal = szMessage ? szMessage : ""; }

    bool CSqVM::WakeUp(bool bPushedValue, bool bReturnValue, bool bRaiseError, bool bThrow)
    {
        CSqThread* t = T(this);
        SqValue value;
        // The value to pass in is taken from the top and popped before the state check. When the
        // check fails, that value is consumed anyway.
        if (bPushedValue && t->m_iTop > t->ApiBase()) {
            value = t->m_pStack[t->m_iTop - 1];
            t->PopTo(t->m_iTop - 1);
        }
        if (t->m_eState != SQ_THREAD_SUSPENDED)
            return t->Raise("cannot wakeup a %s thread", t->m_eState == SQ_THREAD_IDLE ? "idle" : "running");
        SqValue result;
        // One value is handed over whenever bPushedValue is set, even if the stack held nothing to
        // pop. In that case the value passed is null.
        bool bOk = t->RunThread(t, &value, bPushedValue ? 1 : 0, &result, true, bThrow, bRaiseError);
        if (bOk && bReturnValue)
            t->PushValue(result);
        return bOk;
    }

    // ---------------------------------------------------------------- stack
    int CSqVM::GetTop() const { return T(this)->m_iTop - T(this)->ApiBase(); }

    // Indices are relative to ApiBase, the same base GetTop counts from. A non-negative iTop is a
    // count from the base, while a negative one counts from the top: with base 10 and top 15,
    // SetTop(2) pops to 12 and SetTop(-2) pops to 14. The result is never below the base. Growing
    // calls EnsureStack first and leaves the stack unchanged if that fails.
    void CSqVM::SetTop(int iTop)
    {
        CSqThread* t = T(this);
        int iAbs = iTop >= 0 ? t->ApiBase() + iTop : t->m_iTop + iTop + 1;
        if (iAbs < t->ApiBase())
            iAbs = t->ApiBase();
        if (iAbs > t->m_iTop) {
            if (!t->EnsureStack(iAbs))
                return;
            t->m_iTop = iAbs;
        } else {
            t->PopTo(iAbs);
        }
    }

    void CSqVM::Pop(int n)
    {
        CSqThread* t = T(this);
        // n larger than the stack area clamps to the base, so Pop never removes values below
        // ApiBase.
        int iAbs = t->m_iTop - n;
        t->PopTo(iAbs < t->ApiBase() ? t->ApiBase() : iAbs);
    }

    int CSqVM::ToAbsolute(int iIndex) const
    {
        // Positive indices are returned unchanged. A negative index counts from the top, so with
        // five values -1 gives 5 and -5 gives 1.
        return iIndex > 0 ? iIndex : GetTop() + iIndex + 1;
    }

    void CSqVM::Remove(int iIndex)
    {
        CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex))
            return;
        // Positive indices are 1-based from ApiBase. Negative ones count back from the top, so -1
        // addresses m_iTop - 1.
        int iAbs = iIndex > 0 ? t->ApiBase() + iIndex - 1 : t->m_iTop + iIndex;
        // Each value above the removed slot moves down one place, and the now-duplicate last slot
        // is popped.
        for (int k = iAbs; k < t->m_iTop - 1; ++k)
            t->m_pStack[k] = std::move(t->m_pStack[k + 1]);
        t->PopTo(t->m_iTop - 1);
    }

    void CSqVM::Push(int iIndex)
    {
        CSqThread* t = T(this);
        // An invalid index pushes null instead of failing.
        SqValue v = t->ValidIndex(iIndex) ? t->ApiSlot(iIndex) : SqValue();
        t->PushValue(v);
    }

    eSqType CSqVM::GetType(int iIndex) const
    {
        const CSqThread* t = T(this);
        // An invalid index reports SQ_NULL, the same as a slot that actually holds null.
        return t->ValidIndex(iIndex) ? t->ApiSlot(iIndex).Type() : SQ_NULL;
    }

    void CSqVM::PushNull() { T(this)->PushValue(SqValue()); }
    void CSqVM::PushInteger(SqInteger i) { T(this)->PushValue(SqValue::Integer(i)); }
    void CSqVM::PushFloat(SqFloat f) { T(this)->PushValue(SqValue::Float(f)); }
    void CSqVM::PushBool(bool b) { T(this)->PushValue(SqValue::Bool(b)); }
    void CSqVM::PushUserPointer(void* p) { T(this)->PushValue(SqValue::UserPointer(p)); }

    void CSqVM::PushString(const char* p, size_t nLength)
    {
        CSqThread* t = T(this);
        // A null pointer pushes the empty string and ignores nLength.
        t->PushValue(SqValue(t->m_pState->Intern(p ? p : "", p ? nLength : 0)));
    }

    void CSqVM::PushString(const char* sz) { PushString(sz, sz ? strlen(sz) : 0); }

    bool CSqVM::GetInteger(int iIndex, SqInteger* pOut) const
    {
        const CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex))
            return false;
        const SqValue& v = t->ApiSlot(iIndex);
        switch (v.Type()) {
        // A bool reads as an integer through its stored m_iValue.
        case SQ_INTEGER:
        case SQ_BOOL:
            *pOut = v.m_iValue;
            return true;
        // A float is converted by SqFloatToInteger. Other types return false and leave *pOut
        // untouched.
        case SQ_FLOAT:
            *pOut = SqFloatToInteger(v.m_fValue);
            return true;
        default:
            return false;
        }
    }

    bool CSqVM::GetFloat(int iIndex, SqFloat* pOut) const
    {
        const CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex))
            return false;
        const SqValue& v = t->ApiSlot(iIndex);
        // Accepts any value for which IsNumeric holds and converts it with ToFloat.
        if (!v.IsNumeric())
            return false;
        *pOut = v.ToFloat();
        return true;
    }

    bool CSqVM::GetBool(int iIndex, bool* pOut) const
    {
        const CSqThread* t = T(this);
        // Only a real SQ_BOOL succeeds. Truthiness of other types is what IsTrue reports.
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_BOOL)
            return false;
        *pOut = t->ApiSlot(iIndex).m_iValue != 0;
        return true;
    }

    bool CSqVM::GetString(int iIndex, const char** ppText, size_t* pnLength) const
    {
        const CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_STRING)
            return false;
        // *ppText points into the string object's own data, without a copy. pnLength may be null
        // when the caller does not need the length.
        CSqString* s = t->ApiSlot(iIndex).String();
        *ppText = s->Data();
        if (pnLength)
            *pnLength = s->Length();
        return true;
    }

    bool CSqVM::GetUserPointer(int iIndex, void** ppOut) const
    {
        const CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_USERPOINTER)
            return false;
        *ppOut = t->ApiSlot(iIndex).m_pPointer;
        return true;
    }

    bool CSqVM::IsTrue(int iIndex) const
    {
        const CSqThread* t = T(this);
        // An invalid index counts as false.
        return t->ValidIndex(iIndex) && !t->ApiSlot(iIndex).IsFalse();
    }

    bool CSqVM::ToString(int iIndex)
    {
        CSqThread* t = T(this);
        // An invalid index converts null. On failure nothing is pushed.
        SqValue v = t->ValidIndex(iIndex) ? t->ApiSlot(iIndex) : SqValue();
        SqValue out;
        if (!t->ToString(v, out))
            return false;
        t->PushValue(out);
        return true;
    }

    SqInteger CSqVM::GetSize(int iIndex) const
    {
        const CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex))
            return -1;
        const SqValue& v = t->ApiSlot(iIndex);
        // Strings report their length, tables and classes their member count, and arrays their
        // element count. Any other type, or an invalid index, gives -1.
        switch (v.Type()) {
        case SQ_STRING: return static_cast<SqInteger>(v.String()->Length());
        case SQ_TABLE: return static_cast<SqInteger>(v.Table()->Count());
        case SQ_ARRAY: return static_cast<SqInteger>(v.Array()->m_Values.size());
        case SQ_CLASS: return static_cast<SqInteger>(v.Class()->m_pMembers->Count());
        default: return -1;
        }
    }

    const char* CSqVM::GetTypeName(eSqType eType) { return SqTypeName(eType); }

    // ---------------------------------------------------------------- slots
    void CSqVM::NewTable(int iCapacityHint)
    {
        CSqThread* t = T(this);
        // A zero or negative capacity hint becomes 0.
        t->PushValue(SqValue(CSqTable::Create(t->m_pState, static_cast<size_t>(iCapacityHint > 0 ? iCapacityHint : 0))));
    }

    bool CSqVM::Clone(int iIndex)
    {
        CSqThread* t = T(this);
        // An invalid index clones null. On failure nothing is pushed.
        SqValue v = t->ValidIndex(iIndex) ? t->ApiSlot(iIndex) : SqValue();
        SqValue out;
        if (!t->Clone(v, out))
            return false;
        t->PushValue(out);
        return true;
    }

    void CSqVM::NewArray(SqInteger nSize)
    {
        CSqThread* t = T(this);
        // A negative size is treated as an empty array.
        if (nSize < 0)
            nSize = 0;
        t->PushValue(SqValue(CSqArray::Create(t->m_pState, static_cast<size_t>(nSize))));
    }

    bool CSqVM::ArrayAppend(int iIndex)
    {
        CSqThread* t = T(this);
        // The array is found at iIndex, and the value to append is the top of the stack.
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_ARRAY || GetTop() < 1)
            return t->Raise("array expected");
        // The value is copied out before Pop releases its stack slot.
        SqValue v = t->m_pStack[t->m_iTop - 1];
        t->ApiSlot(iIndex).Array()->m_Values.push_back(v);
        Pop(1);
        return true;
    }

    bool CSqVM::NewSlot(int iIndex, bool bStatic)
    {
        CSqThread* t = T(this);
        // Expects the key at top-2 and the value at top-1.
        if (GetTop() < 2 || !t->ValidIndex(iIndex))
            return t->Raise("not enough values on the stack");
        // obj is read before the pop, so a negative iIndex counts from the top with key and value
        // still present: -3 names the slot just below them.
        SqValue obj = t->ApiSlot(iIndex);
        SqValue key = t->m_pStack[t->m_iTop - 2], value = t->m_pStack[t->m_iTop - 1];
        // Key and value are popped before the operation runs, so they are gone whether it succeeds
        // or fails.
        Pop(2);
        return t->NewSlot(obj, key, value, bStatic);
    }

    bool CSqVM::Set(int iIndex)
    {
        CSqThread* t = T(this);
        if (GetTop() < 2 || !t->ValidIndex(iIndex))
            return t->Raise("not enough values on the stack");
        // Same layout as NewSlot: object at iIndex, then key and value on top.
        SqValue obj = t->ApiSlot(iIndex);
        SqValue key = t->m_pStack[t->m_iTop - 2], value = t->m_pStack[t->m_iTop - 1];
        Pop(2);
        return t->Set(obj, key, value, false);
    }

    bool CSqVM::Get(int iIndex)
    {
        CSqThread* t = T(this);
        // The key at the top is replaced by the looked-up value. On failure the key is gone and
        // nothing is pushed.
        if (GetTop() < 1 || !t->ValidIndex(iIndex))
            return t->Raise("not enough values on the stack");
        SqValue obj = t->ApiSlot(iIndex);
        SqValue key = t->m_pStack[t->m_iTop - 1];
        Pop(1);
        SqValue out;
        if (!t->Get(obj, key, out, false))
            return false;
        t->PushValue(out);
        return true;
    }

    bool CSqVM::RawGet(int iIndex)
    {
        CSqThread* t = T(this);
        // Same stack protocol as Get, but the lookup goes through RawGet.
        if (GetTop() < 1 || !t->ValidIndex(iIndex))
            return t->Raise("not enough values on the stack");
        SqValue obj = t->ApiSlot(iIndex);
        SqValue key = t->m_pStack[t->m_iTop - 1];
        Pop(1);
        SqValue out;
        if (!t->RawGet(obj, key, out))
            return false;
        t->PushValue(out);
        return true;
    }

    // Stores without calling any metamethods, choosing the action by the object's type. Tables
    // create or overwrite the slot. Arrays only overwrite an existing index in [0, size), so with
    // 3 elements key 3 fails with an index error. Instances fail when Set reports no such member.
    bool SqRawSet(CSqThread* t, const SqValue& obj, const SqValue& key, const SqValue& value)
    {
        switch (obj.Type()) {
        case SQ_TABLE:
            if (key.IsNull())
                return t->Raise("null key");
            obj.Table()->NewSlot(key, value);
            return true;
        case SQ_ARRAY: {
            if (key.Type() != SQ_INTEGER)
                return t->Raise("indexing array with %s", SqTypeName(key.Type()));
            std::vector<SqValue>& v = obj.Array()->m_Values;
            if (key.m_iValue < 0 || static_cast<uint64_t>(key.m_iValue) >= v.size())
                return t->RaiseIndexError(key);
            v[static_cast<size_t>(key.m_iValue)] = value;
            return true;
        }
        case SQ_INSTANCE:
            if (!obj.Instance()->Set(key, value))
                return t->RaiseIndexError(key);
            return true;
        case SQ_CLASS:
            // After the first instance a class is locked: the write is ignored.
            if (obj.Class()->m_bLocked)
                return true;
            // An existing member is updated in place. Only when SetMember finds none is the key
            // added as a new member.
            if (!obj.Class()->SetMember(key, value))
                obj.Class()->NewMember(t->m_pState, key, value, SqValue(), false);
            return true;
        default:
            return t->Raise("trying to set '%s'", SqTypeName(obj.Type()));
        }
    }

    bool CSqVM::RawSet(int iIndex)
    {
        CSqThread* t = T(this);
        if (GetTop() < 2 || !t->ValidIndex(iIndex))
            return t->Raise("not enough values on the stack");
        SqValue obj = t->ApiSlot(iIndex);
        SqValue key = t->m_pStack[t->m_iTop - 2], value = t->m_pStack[t->m_iTop - 1];
        Pop(2);
        return SqRawSet(t, obj, key, value);
    }

    bool CSqVM::DeleteSlot(int iIndex, bool bPushValue)
    {
        CSqThread* t = T(this);
        // The key at the top is popped. When bPushValue is set, the removed value is pushed in its
        // place.
        if (GetTop() < 1 || !t->ValidIndex(iIndex))
            return t->Raise("not enough values on the stack");
        SqValue obj = t->ApiSlot(iIndex);
        SqValue key = t->m_pStack[t->m_iTop - 1];
        Pop(1);
        SqValue out;
        if (!t->DeleteSlot(obj, key, out))
            return false;
        if (bPushValue)
            t->PushValue(out);
        return true;
    }

    // A null delegate detaches the current one and releases its reference. Any other non-table
    // value raises.
    bool SqSetDelegate(CSqThread* t, CSqTable* pTable, const SqValue& delegate)
    {
        if (delegate.IsNull()) {
            if (pTable->m_pDelegate) {
                CSqTable* d = pTable->m_pDelegate;
                pTable->m_pDelegate = nullptr;
                SqRelease(d);
            }
            return true;
        }
        if (delegate.Type() != SQ_TABLE)
            return t->Raise("only tables can be delegates");
        // Walks the candidate's delegate chain. If pTable appears anywhere in it, including as the
        // candidate itself, linking would form a loop. Example: A's delegate is B; setting B's
        // delegate to A walks A, then B, finds B and raises.
        for (CSqTable* p = delegate.Table(); p; p = p->m_pDelegate)
            if (p == pTable)
                return t->Raise("delegate cycle");
        // The new delegate gains its reference before the old one is released. Re-setting the same
        // table therefore never lets its count drop in between.
        SqAddRef(delegate.Table());
        if (pTable->m_pDelegate)
            SqRelease(pTable->m_pDelegate);
        pTable->m_pDelegate = delegate.Table();
        return true;
    }

    bool CSqVM::SetDelegate(int iIndex)
    {
        CSqThread* t = T(this);
        // The object at iIndex must be a table, and the delegate to set is popped from the top.
        if (GetTop() < 1 || !t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_TABLE)
            return t->Raise("table expected");
        SqValue obj = t->ApiSlot(iIndex);
        SqValue d = t->m_pStack[t->m_iTop - 1];
        Pop(1);
        return SqSetDelegate(t, obj.Table(), d);
    }

    bool CSqVM::GetDelegate(int iIndex)
    {
        CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_TABLE)
            return t->Raise("table expected");
        CSqTable* d = t->ApiSlot(iIndex).Table()->m_pDelegate;
        // A table without a delegate pushes null.
        t->PushValue(d ? SqValue(d) : SqValue());
        return true;
    }

    // The iterator sits on top of the stack. Null, or any non-integer, starts at position 0. On
    // success it is advanced in place and the key and value are pushed above it, so the host pops
    // two values per step. At the end false is returned, nothing is pushed, and the iterator
    // remains.
    bool CSqVM::Next(int iIndex)
    {
        CSqThread* t = T(this);
        if (GetTop() < 1 || !t->ValidIndex(iIndex))
            return false;
        SqValue obj = t->ApiSlot(iIndex);
        SqValue& it = t->m_pStack[t->m_iTop - 1];
        int64_t iPos = it.Type() == SQ_INTEGER ? it.m_iValue : 0;
        SqValue k, v;
        switch (obj.Type()) {
        case SQ_TABLE: {
            // Table::Next returns the position to resume from, or a negative value when no entries
            // are left.
            int64_t iNext = obj.Table()->Next(iPos, &k, &v);
            if (iNext < 0)
                return false;
            // The iterator slot is updated before anything is pushed.
            it.SetInteger(iNext);
            break;
        }
        case SQ_ARRAY: {
            std::vector<SqValue>& a = obj.Array()->m_Values;
            // For arrays the position is simply the element index: it resumes at iPos and stores
            // iPos + 1.
            if (iPos >= static_cast<int64_t>(a.size()))
                return false;
            k = SqValue::Integer(iPos);
            v = a[static_cast<size_t>(iPos)];
            it.SetInteger(iPos + 1);
            break;
        }
        case SQ_CLASS: {
            SqValue enc;
            // The class member table maps each name to an encoded integer. That integer selects
            // the member's storage slot through MemberSlot, which is where the pushed value comes
            // from.
            int64_t iNext = obj.Class()->m_pMembers->Next(iPos, &k, &enc);
            if (iNext < 0)
                return false;
            v = *obj.Class()->MemberSlot(enc.m_iValue);
            it.SetInteger(iNext);
            break;
        }
        default:
            return false;
        }
        t->PushValue(k);
        t->PushValue(v);
        return true;
    }

    void CSqVM::PushRootTable() { T(this)->PushValue(T(this)->m_RootTable); }

    bool CSqVM::SetRootTable()
    {
        CSqThread* t = T(this);
        // An empty stack returns false without raising an error.
        if (GetTop() < 1)
            return false;
        SqValue v = t->m_pStack[t->m_iTop - 1];
        Pop(1);
        // Only a table or null is accepted. Either way the popped value is gone.
        if (v.Type() != SQ_TABLE && v.Type() != SQ_NULL)
            return t->Raise("invalid type");
        // The root table is set per thread. Threads made by NewThread copy it once at creation.
        t->m_RootTable = v;
        return true;
    }

    void CSqVM::PushConstTable() { T(this)->PushValue(T(this)->m_pState->m_ConstTable); }

    bool CSqVM::SetConstTable()
    {
        CSqThread* t = T(this);
        if (GetTop() < 1)
            return false;
        SqValue v = t->m_pStack[t->m_iTop - 1];
        Pop(1);
        // Unlike the root table, the const table cannot be set to null. It is shared by all
        // threads of the state.
        if (v.Type() != SQ_TABLE)
            return t->Raise("invalid type");
        t->m_pState->m_ConstTable = v;
        return true;
    }

    void CSqVM::PushRegistryTable() { T(this)->PushValue(T(this)->m_pState->m_Registry); }

    // ---------------------------------------------------------------- functions
    void CSqVM::NewClosure(SqNativeFunction pFunction, int nFreeVars, void* pUserPointer)
    {
        // The top nFreeVars values become free variables in stack order, deepest first. With a, b,
        // c on top and nFreeVars 2, the closure stores b then c. The count is clamped to the
        // number of values on the stack, and the captured values are popped before the closure is
        // pushed.
        CSqThread* t = T(this);
        CSqNativeClosure* c = CSqNativeClosure::Create(t->m_pState, pFunction);
        SqValue v(c);
        c->m_pUserPointer = pUserPointer;
        if (nFreeVars > GetTop())
            nFreeVars = GetTop();
        for (int k = nFreeVars; k > 0; --k)
            c->m_FreeVars.push_back(t->m_pStack[t->m_iTop - k]);
        Pop(nFreeVars);
        t->PushValue(v);
    }

    bool CSqVM::SetNativeClosureName(int iIndex, const char* szName)
    {
        CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_NATIVECLOSURE)
            return false;
        // A null name stores the empty string.
        t->ApiSlot(iIndex).NativeClosure()->m_Name = t->m_pState->String(szName ? szName : "");
        return true;
    }

    bool CSqVM::SetParamsCheck(int iIndex, int nParams, const char* szTypeMask)
    {
        CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_NATIVECLOSURE)
            return false;
        CSqNativeClosure* c = t->ApiSlot(iIndex).NativeClosure();
        c->m_nParamsCheck = nParams;
        // A null szTypeMask yields an empty mask list.
        c->m_TypeMasks = SqParseTypeMask(szTypeMask);
        return true;
    }

    void* CSqVM::GetNativeUserPointer() const
    {
        const CSqThread* t = T(this);
        // The user pointer comes only from the innermost frame, and only when that frame is a
        // native closure. Otherwise the result is null.
        if (t->m_Frames.empty() || !t->m_Frames.back().m_bNative)
            return nullptr;
        return static_cast<CSqNativeClosure*>(t->m_Frames.back().m_pClosure)->m_pUserPointer;
    }

    // Compiles source text into a closure without touching the stack. On failure the compile error
    // handler is called only if bRaiseError is set and a handler exists. The error message is
    // raised as a string value in every case.
    bool SqCompileToClosure(CSqThread* t, const char* pText, size_t nLength, const char* szSource, bool bRaiseError, SqValue& out)
    {
        SSqCompileError error;
        CSqFuncProto* p = SqCompile(t->m_pState, pText, nLength, szSource, &error);
        if (!p) {
            if (bRaiseError && t->m_pState->m_pCompileErrorHandler)
                t->m_pState->m_pCompileErrorHandler(t, error.strMessage.c_str(), szSource ? szSource : "", error.iLine, error.iColumn);
            t->RaiseValue(t->m_pState->String(error.strMessage));
            return false;
        }
        // The closure is bound to a weak reference to this thread's root table, or to none when
        // the root table is not a table.
        CSqWeakRef* pRoot = t->m_RootTable.Type() == SQ_TABLE ? CSqWeakRef::Of(t->m_RootTable.m_pObj) : nullptr;
        out = SqValue(CSqClosure::Create(t->m_pState, p, pRoot));
        // Drops the reference to the prototype returned by SqCompile once the closure has been
        // built from it.
        SqRelease(p);
        return true;
    }

    bool CSqVM::Compile(const char* pText, size_t nLength, const char* szSourceName, bool bRaiseError)
    {
        CSqThread* t = T(this);
        SqValue closure;
        // Pushes the compiled closure only on success. On failure the error has already been
        // raised.
        if (!SqCompileToClosure(t, pText, nLength, szSourceName, bRaiseError, closure))
            return false;
        t->PushValue(closure);
        return true;
    }

    // ---- written closures: tag, function number, source name, chunk text ----
    namespace
    {
        // Written data begins with this tag, which IsClosureBytes compares byte for byte.
        constexpr char CLOSURE_TAG[] = "\xFA\xFATVSQ";
        constexpr size_t CLOSURE_TAG_LENGTH = sizeof(CLOSURE_TAG) - 1;

        // Appends the low nBytes bytes of u, least significant first. 0x01020304 written with 4
        // bytes gives 04 03 02 01.
        void PutLE(std::string& out, uint64_t u, int nBytes)
        {
            for (int i = 0; i < nBytes; ++i, u >>= 8)
                out += static_cast<char>(u & 0xFF);
        }

        // Reads nBytes bytes as little-endian by folding from the last byte down to the first.
        // When fewer than nBytes remain, it fails without moving p.
        bool GetLE(const char*& p, const char* pEnd, int nBytes, uint64_t* pOut)
        {
            if (pEnd - p < nBytes)
                return false;
            uint64_t u = 0;
            for (int i = nBytes; i-- > 0;)
                u = (u << 8) | static_cast<uint8_t>(p[i]);
            p += nBytes;
            *pOut = u;
            return true;
        }

        // Depth-first search through nested prototypes for the one whose m_uChunkIndex equals
        // uIndex. Null if none matches.
        const CSqFuncProto* FindChunkFunction(const CSqFuncProto* p, uint32_t uIndex)
        {
            if (p->m_uChunkIndex == uIndex)
                return p;
            for (const SqValue& f : p->m_Functions)
                if (const CSqFuncProto* pFound = FindChunkFunction(static_cast<const CSqFuncProto*>(f.m_pObj), uIndex))
                    return pFound;
            return nullptr;
        }
    }

    // No compiled code is stored. The output holds the whole chunk's source text plus the index of
    // this function inside it, and reading compiles the text again. Closures with outers are
    // rejected, since their bound variables could not be restored.
    bool CSqVM::WriteClosure(int iIndex, char** ppBytes, size_t* pnLength)
    {
        CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_CLOSURE)
            return t->Raise("closure expected");
        const CSqFuncProto* p = t->ApiSlot(iIndex).Closure()->m_pProto;
        if (!p->m_Outers.empty())
            return t->Raise("a closure with free variables bound cannot be serialized");
        if (p->m_ChunkText.Type() != SQ_STRING)
            return t->Raise("closure expected");
        std::string out(CLOSURE_TAG, CLOSURE_TAG_LENGTH);
        PutLE(out, p->m_uChunkIndex, 4);
        // A prototype without a string source name writes a zero length and no name bytes.
        std::string_view name = p->m_Source.Type() == SQ_STRING ? p->m_Source.String()->View() : std::string_view();
        PutLE(out, name.size(), 4);
        out += name;
        std::string_view text = p->m_ChunkText.String()->View();
        PutLE(out, text.size(), 8);
        out += text;
        *ppBytes = new char[out.size()];
        memcpy(*ppBytes, out.data(), out.size());
        *pnLength = out.size();
        return true;
    }

    void CSqVM::FreeClosureBytes(char* pBytes) { delete[] pBytes; }

    bool CSqVM::IsClosureBytes(const char* pBytes, size_t nLength)
    {
        // Checks only the tag prefix, not the lengths or contents after it.
        return nLength >= CLOSURE_TAG_LENGTH && memcmp(pBytes, CLOSURE_TAG, CLOSURE_TAG_LENGTH) == 0;
    }

    bool CSqVM::ReadClosure(const char* pBytes, size_t nLength, bool bRaiseError)
    {
        CSqThread* t = T(this);
        const char* p = pBytes + CLOSURE_TAG_LENGTH;
        const char* pEnd = pBytes + nLength;
        uint64_t uIndex = 0, uNameLength = 0, uTextLength = 0;
        // Reads the function index and name length. The name must fit inside the remaining bytes.
        if (!IsClosureBytes(pBytes, nLength) || !GetLE(p, pEnd, 4, &uIndex) || !GetLE(p, pEnd, 4, &uNameLength) ||
            static_cast<uint64_t>(pEnd - p) < uNameLength)
            return t->Raise("the data is not a written closure");
        std::string strName(p, static_cast<size_t>(uNameLength));
        p += uNameLength;
        // The text length must match the remaining bytes exactly, so trailing data is also
        // rejected.
        if (!GetLE(p, pEnd, 8, &uTextLength) || static_cast<uint64_t>(pEnd - p) != uTextLength)
            return t->Raise("the data is not a written closure");
        SqValue main;
        // The whole chunk is recompiled. Its main closure is used only to search for the written
        // function and is not pushed.
        if (!SqCompileToClosure(t, p, static_cast<size_t>(uTextLength), strName.c_str(), bRaiseError, main))
            return false;
        const CSqFuncProto* pFound = FindChunkFunction(main.Closure()->m_pProto, static_cast<uint32_t>(uIndex));
        // The function found must also have no outers, matching the rule WriteClosure enforces.
        if (!pFound || !pFound->m_Outers.empty())
            return t->Raise("the data is not a written closure");
        // The new closure is bound to this thread's current root table, not to the one active when
        // the data was written.
        CSqWeakRef* pRoot = t->m_RootTable.Type() == SQ_TABLE ? CSqWeakRef::Of(t->m_RootTable.m_pObj) : nullptr;
        CSqClosure* c = CSqClosure::Create(t->m_pState, const_cast<CSqFuncProto*>(pFound), pRoot);
        SqValue closure(c);
        // Default values of parameters are not part of the written form.
        c->m_Defaults.resize(static_cast<size_t>(pFound->m_nDefaults));
        t->PushValue(closure);
        return true;
    }

    bool CSqVM::Call(int nParams, bool bReturnValue, bool bRaiseError)
    {
        CSqThread* t = T(this);
        // The function sits just below its nParams arguments. With top 7 and nParams 2, it is at
        // 4.
        int iFunc = t->m_iTop - nParams - 1;
        // At least one argument must be above the function within this frame's area.
        if (nParams < 1 || iFunc < t->ApiBase())
            return t->Raise("not enough values on the stack");
        SqValue fn = t->m_pStack[iFunc];
        // A call from the host (not from inside a running script) starts uninterrupted.
        if (t->m_pState->m_iNativeDepth == 0)
            t->m_pState->m_bInterrupted = false;
        bool bOk = t->CallAt(iFunc, nParams, bRaiseError);
        // When the call suspended the thread, the stack is left as the call left it. The transfer
        // value stands in for the result.
        if (t->m_eState == SQ_THREAD_SUSPENDED) {
            if (bReturnValue)
                t->PushValue(t->m_TransferValue);
            return bOk;
        }
        // The call leaves its result in the function's slot. The function is written back there
        // and everything above it is popped. In the example above, the function stays at 4, top
        // becomes 5, and the result, when requested, is pushed as 6.
        SqValue result = t->m_pStack[iFunc];
        t->m_pStack[iFunc] = fn;
        // Raises the top to just above the function if the call left it lower, so PopTo trims to
        // exactly that slot.
        if (t->m_iTop < iFunc + 1)
            t->m_iTop = iFunc + 1;
        t->PopTo(iFunc + 1);
        if (bOk && bReturnValue)
            t->PushValue(result);
        return bOk;
    }

    void CSqVM::SetInterruptCheck(SqInterruptCheck pCheck, void* pData, int nInterval)
    {
        CSqSharedState* S = T(this)->m_pState;
        S->m_pInterruptCheck = pCheck;
        S->m_pInterruptData = pData;
        // The interval is at least 1.
        S->m_nInterruptInterval = nInterval > 0 ? nInterval : 1;
        // Without a check function, the step counter is set to INT64_MAX.
        S->m_iStepsLeft = pCheck ? S->m_nInterruptInterval : INT64_MAX;
    }

    int CSqVM::ThrowError(const char* szFormat, ...)
    {
        char buffer[1024];
        va_list args;
        va_start(args, szFormat);
        // vsnprintf returns the full length it wanted to write, so a longer message is cut at 1023
        // characters, the part actually in the buffer. A negative result gives an empty message.
        int n = vsnprintf(buffer, sizeof(buffer), szFormat, args);
        va_end(args);
        if (n < 0)
            n = 0;
        if (n >= static_cast<int>(sizeof(buffer)))
            n = sizeof(buffer) - 1;
        CSqThread* t = T(this);
        t->RaiseValue(SqValue(t->m_pState->Intern(buffer, static_cast<size_t>(n))));
        // Returns SQ_ERROR so a native function can end with return vm->ThrowError(...).
        return SQ_ERROR;
    }

    int CSqVM::ThrowObject()
    {
        CSqThread* t = T(this);
        // Raises the top value, or null on an empty stack. The value is popped first.
        SqValue v = GetTop() > 0 ? t->m_pStack[t->m_iTop - 1] : SqValue();
        Pop(1);
        t->RaiseValue(v);
        return SQ_ERROR;
    }

    void CSqVM::PushLastError() { T(this)->PushValue(T(this)->m_LastError); }
    void CSqVM::ResetError() { T(this)->m_LastError.SetNull(); }

    bool CSqVM::GetStackInfo(int iLevel, SSqStackInfo* pInfo) const
    {
        const CSqThread* t = T(this);
        // Level 0 is the innermost frame, level 1 its caller, and so on. Levels beyond the
        // outermost frame return false.
        int idx = static_cast<int>(t->m_Frames.size()) - 1 - iLevel;
        if (iLevel < 0 || idx < 0)
            return false;
        const SqCallInfo& f = t->m_Frames[static_cast<size_t>(idx)];
        if (f.m_bNative) {
            const CSqNativeClosure* c = static_cast<const CSqNativeClosure*>(f.m_pClosure);
            pInfo->szFunction = c->m_Name.Type() == SQ_STRING ? c->m_Name.String()->Data() : nullptr;
            // Native frames report the fixed source "NATIVE", line -1, and the closure's name when
            // it has a string one.
            pInfo->szSource = "NATIVE";
            pInfo->iLine = -1;
            pInfo->bNative = true;
            return true;
        }
        const CSqClosure* c = static_cast<const CSqClosure*>(f.m_pClosure);
        const CSqFuncProto* p = c->m_pProto;
        pInfo->szFunction = p->m_Name.Type() == SQ_STRING ? p->m_Name.String()->Data() : nullptr;
        pInfo->szSource = p->m_Source.Type() == SQ_STRING ? p->m_Source.String()->Data() : nullptr;
        // The line is taken for the instruction before the saved m_pPc, or for null when no pc is
        // saved.
        pInfo->iLine = p->LineOf(f.m_pPc ? f.m_pPc - 1 : nullptr);
        pInfo->bNative = false;
        return true;
    }

    const char* CSqVM::GetLocal(int iLevel, int iIndex)
    {
        CSqThread* t = T(this);
        int idx = static_cast<int>(t->m_Frames.size()) - 1 - iLevel;
        if (iLevel < 0 || idx < 0 || iIndex < 0)
            return nullptr;
        const SqCallInfo& f = t->m_Frames[static_cast<size_t>(idx)];
        if (f.m_bNative)
            return nullptr;
        const CSqFuncProto* p = static_cast<const CSqClosure*>(f.m_pClosure)->m_pProto;
        // The saved position is past the instruction being executed.
        uint32_t uPc = f.m_pPc && f.m_pPc > p->m_Code.data() ? static_cast<uint32_t>(f.m_pPc - p->m_Code.data()) - 1 : 0;
        // iIndex counts only locals that are visible here: those whose name does not start with
        // '@' and that are live at uPc. They are counted in m_Locals order. A match pushes the
        // value from the frame's register and returns its name. Otherwise nothing is pushed and
        // the result is null.
        for (const SqLocalInfo& l : p->m_Locals) {
            if (l.m_Name.Type() != SQ_STRING || l.m_Name.String()->Data()[0] == '@')
                continue;
            if (uPc < l.m_uStartPc || uPc >= l.m_uEndPc)
                continue;
            if (iIndex-- == 0) {
                t->PushValue(t->m_pStack[f.m_iBase + static_cast<int>(l.m_uRegister)]);
                return l.m_Name.String()->Data();
            }
        }
        return nullptr;
    }

    void CSqVM::SetErrorHandler()
    {
        CSqThread* t = T(this);
        // The handler is popped from the top and stored for this thread only. An empty stack
        // leaves it unchanged.
        if (GetTop() < 1)
            return;
        t->m_ErrorHandler = t->m_pStack[t->m_iTop - 1];
        Pop(1);
    }

    // The handler is state-wide. SqCompileToClosure calls it only when bRaiseError is set.
    void CSqVM::SetCompileErrorHandler(SqCompileErrorHandler pHandler) { T(this)->m_pState->m_pCompileErrorHandler = pHandler; }

    // Both functions are stored on the shared state, so every thread of the VM uses them.
    void CSqVM::SetPrintFunctions(SqPrintFunction pPrint, SqPrintFunction pError)
    {
        T(this)->m_pState->m_pPrint = pPrint;
        T(this)->m_pState->m_pError = pError;
    }

    SqPrintFunction CSqVM::GetPrintFunction() const { return T(this)->m_pState->m_pPrint; }
    SqPrintFunction CSqVM::GetErrorFunction() const { return T(this)->m_pState->m_pError; }

    // ---------------------------------------------------------------- classes
    bool CSqVM::NewClass(bool bHasBase)
    {
        CSqThread* t = T(this);
        SqValue base;
        // When bHasBase is set, the base class is popped from the top and must be a class.
        if (bHasBase) {
            if (GetTop() < 1)
                return t->Raise("not enough values on the stack");
            base = t->m_pStack[t->m_iTop - 1];
            Pop(1);
            if (base.Type() != SQ_CLASS)
                return t->Raise("invalid base type");
        }
        SqValue out;
        if (!t->CreateClass(base, SqValue(), out))
            return false;
        t->PushValue(out);
        return true;
    }

    bool CSqVM::SetTypeTag(int iIndex, const void* pTag)
    {
        CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex))
            return false;
        SqValue& v = t->ApiSlot(iIndex);
        // For an instance, the tag is set on its class, so every instance of that class sees the
        // new tag.
        if (v.Type() == SQ_CLASS)
            v.Class()->m_pTypeTag = pTag;
        else if (v.Type() == SQ_INSTANCE)
            v.Instance()->m_pClass->m_pTypeTag = pTag;
        else
            return false;
        return true;
    }

    bool CSqVM::GetTypeTag(int iIndex, const void** ppTag) const
    {
        const CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex))
            return false;
        const SqValue& v = t->ApiSlot(iIndex);
        // An instance reports its class's tag. Values that are neither a class nor an instance
        // return false.
        if (v.Type() == SQ_CLASS)
            *ppTag = v.Class()->m_pTypeTag;
        else if (v.Type() == SQ_INSTANCE)
            *ppTag = v.Instance()->m_pClass->m_pTypeTag;
        else
            return false;
        return true;
    }

    bool CSqVM::CreateInstance(int iIndex)
    {
        CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_CLASS)
            return t->Raise("class expected");
        SqValue out;
        // The result of CreateInstanceOf is not checked. After the class check this method always
        // pushes out and returns true.
        t->CreateInstanceOf(t->ApiSlot(iIndex).Class(), out);
        t->PushValue(out);
        return true;
    }

    bool CSqVM::SetInstanceUP(int iIndex, void* p)
    {
        CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_INSTANCE)
            return false;
        t->ApiSlot(iIndex).Instance()->m_pUserPointer = p;
        return true;
    }

    bool CSqVM::GetInstanceUP(int iIndex, void** pp, const void* pTypeTag) const
    {
        const CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_INSTANCE)
            return false;
        CSqInstance* inst = t->ApiSlot(iIndex).Instance();
        // With a tag, the class chain is walked from the instance's class through its bases, and
        // any level carrying the tag is accepted. Example: Derived extends Base, which is tagged
        // X; an instance of Derived passes with X. A null tag skips the check.
        if (pTypeTag) {
            bool bFound = false;
            for (CSqClass* c = inst->m_pClass; c && !bFound; c = c->m_pBase)
                bFound = c->m_pTypeTag == pTypeTag;
            if (!bFound)
                return false;
        }
        *pp = inst->m_pUserPointer;
        return true;
    }

    bool CSqVM::SetReleaseHook(int iIndex, SqReleaseHook pHook, void* pHookData)
    {
        CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex))
            return false;
        SqValue& v = t->ApiSlot(iIndex);
        // Instances and classes keep their own hook and data. Any other type returns false.
        if (v.Type() == SQ_INSTANCE) {
            v.Instance()->m_pReleaseHook = pHook;
            v.Instance()->m_pReleaseHookData = pHookData;
        } else if (v.Type() == SQ_CLASS) {
            v.Class()->m_pReleaseHook = pHook;
            v.Class()->m_pReleaseHookData = pHookData;
        } else {
            return false;
        }
        return true;
    }

    bool CSqVM::GetClass(int iIndex)
    {
        CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_INSTANCE)
            return t->Raise("instance expected");
        t->PushValue(SqValue(t->ApiSlot(iIndex).Instance()->m_pClass));
        return true;
    }

    bool CSqVM::GetBase(int iIndex)
    {
        CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_CLASS)
            return t->Raise("class expected");
        CSqClass* b = t->ApiSlot(iIndex).Class()->m_pBase;
        // A class without a base pushes null.
        t->PushValue(b ? SqValue(b) : SqValue());
        return true;
    }

    bool CSqVM::InstanceOf()
    {
        CSqThread* t = T(this);
        if (GetTop() < 2)
            return false;
        // Reads the instance at -2 and the class at -1 without popping either.
        const SqValue& inst = t->m_pStack[t->m_iTop - 2];
        const SqValue& cls = t->m_pStack[t->m_iTop - 1];
        return inst.Type() == SQ_INSTANCE && cls.Type() == SQ_CLASS && inst.Instance()->InstanceOf(cls.Class());
    }

    // ---------------------------------------------------------------- handles
    bool CSqVM::GetHandle(int iIndex, CSqHandle* pHandle) const
    {
        const CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex))
            return false;
        const SqValue& v = t->ApiSlot(iIndex);
        // Any value the handle already held is released before the new one is stored.
        pHandle->Reset();
        if (IsRefCounted(v.Type()))
            SqAddRef(v.m_pObj);
        // The handle takes the raw type and bits plus its own reference, so it stays valid after
        // the stack slot changes.
        pHandle->m_Value.eType = v.Type();
        pHandle->m_Value.uBits = v.m_uRaw;
        return true;
    }

    // FromRaw gives the pushed value its own reference, so the handle keeps holding the object
    // after the push.
    void CSqVM::PushHandle(const CSqHandle& handle) { T(this)->PushValue(FromRaw(handle.m_Value)); }

    void CSqVM::WeakRef(int iIndex)
    {
        CSqThread* t = T(this);
        SqValue v = t->ValidIndex(iIndex) ? t->ApiSlot(iIndex) : SqValue();
        // Ref-counted values get a weak reference object. A weak reference, or a plain value such
        // as an integer, is pushed unchanged.
        if (IsRefCounted(v.Type()) && v.Type() != SQ_WEAKREF)
            t->PushValue(SqValue(CSqWeakRef::Of(v.m_pObj)));
        else
            t->PushValue(v);
    }

    bool CSqVM::GetWeakRefValue(int iIndex)
    {
        CSqThread* t = T(this);
        if (!t->ValidIndex(iIndex))
            return false;
        SqValue v = t->ApiSlot(iIndex);
        // A value that is not a weak reference is pushed as it is. A weak reference pushes
        // whatever its Get returns.
        if (v.Type() != SQ_WEAKREF) {
            t->PushValue(v);
            return true;
        }
        t->PushValue(v.WeakRef()->Get());
        return true;
    }

    // Runs SqCollectGarbage over the whole shared state, not just this thread, and returns its
    // result.
    SqInteger CSqVM::CollectGarbage() { return SqCollectGarbage(T(this)->m_pState); }
}
