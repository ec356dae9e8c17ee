/*
 * Implements the object model: creating, cloning and freeing reference-counted script objects,
 * interning strings and the coalesced hash table that tables and class member lookups share.
 * Freeing goes through SqFreeObject, which clears the object's weak reference, unlinks strings
 * from the intern table and queues it; a per-thread loop then runs Destroy, which unlinks
 * collectable objects from the shared state's doubly linked collector list before deleting them.
 * Objects other than strings, weak references and prototypes are put on that list by SqGcLink when
 * created. Classes keep a member table of encoded integers that index their field and method
 * vectors, and instances copy the field defaults.
 */
#include "SqVM.h"

#include <algorithm>
#include <new>

namespace Torvane3D::Squirrel
{
    // ---------------------------------------------------------------- freeing
    // Freeing an object releases its children, which may free further objects: the work is
    // queued so a long chain of objects never recurses on the C stack.
    namespace
    {
        // Objects waiting for Destroy on this thread, popped from the back, so the most recently
        // released child is destroyed first.
        thread_local std::vector<CSqRefObj*> t_Pending;
        // True while the drain loop in SqFreeObject is running, so a nested call only queues its
        // object instead of draining again.
        thread_local bool t_bFreeing = false;

        // Removes a collectable object from the circular collector list; it does nothing when
        // m_pGcPrev is null, so an object that was never linked or is already unlinked is left
        // alone.
        void GcUnlink(CSqGcObj* p)
        {
            // The neighbours' links are patched before this object's own links are cleared, so the
            // list stays closed around the gap.
            if (p->m_pGcPrev) {
                p->m_pGcPrev->m_pGcNext = p->m_pGcNext;
                p->m_pGcNext->m_pGcPrev = p->m_pGcPrev;
                p->m_pGcPrev = p->m_pGcNext = nullptr;
            }
        }

        // Runs the type's destructor and releases its memory; each collectable type is unlinked
        // from the collector list first, so no stale node remains in the list once its memory is
        // gone.
        void Destroy(CSqRefObj* p)
        {
            switch (p->m_eType) {
            case SQ_STRING: {
                CSqString* s = static_cast<CSqString*>(p);
                // Strings are allocated with a raw operator new sized to their text and built with
                // placement new, so they are taken apart the same way rather than with delete.
                s->~CSqString();
                ::operator delete(s);
                break;
            }
            case SQ_TABLE:
                GcUnlink(static_cast<CSqGcObj*>(p));
                delete static_cast<CSqTable*>(p);
                break;
            case SQ_ARRAY:
                GcUnlink(static_cast<CSqGcObj*>(p));
                delete static_cast<CSqArray*>(p);
                break;
            case SQ_CLOSURE:
                GcUnlink(static_cast<CSqGcObj*>(p));
                delete static_cast<CSqClosure*>(p);
                break;
            case SQ_NATIVECLOSURE:
                GcUnlink(static_cast<CSqGcObj*>(p));
                delete static_cast<CSqNativeClosure*>(p);
                break;
            case SQ_GENERATOR:
                GcUnlink(static_cast<CSqGcObj*>(p));
                delete static_cast<CSqGenerator*>(p);
                break;
            case SQ_THREAD:
                GcUnlink(static_cast<CSqGcObj*>(p));
                // The cast goes through CSqGcObj, the base this pointer is known to point at.
                delete static_cast<CSqThread*>(static_cast<CSqGcObj*>(p));
                break;
            case SQ_CLASS:
                GcUnlink(static_cast<CSqGcObj*>(p));
                delete static_cast<CSqClass*>(p);
                break;
            case SQ_INSTANCE:
                GcUnlink(static_cast<CSqGcObj*>(p));
                delete static_cast<CSqInstance*>(p);
                break;
            case SQ_OUTER:
                GcUnlink(static_cast<CSqGcObj*>(p));
                delete static_cast<CSqOuter*>(p);
                break;
            // A weak reference dying first clears its target's back pointer, so the target no
            // longer points at freed memory.
            case SQ_WEAKREF: {
                CSqWeakRef* w = static_cast<CSqWeakRef*>(p);
                if (w->m_pTarget)
                    w->m_pTarget->m_pWeakRef = nullptr;
                delete w;
                break;
            }
            // Prototypes are not on the collector list, so there is nothing to unlink.
            case SQ_FUNCPROTO:
                delete static_cast<CSqFuncProto*>(p);
                break;
            // Any other type tag is left untouched.
            default:
                break;
            }
        }
    }

    // Called for an object being freed; the work that can reach other objects (the destructors) is
    // deferred to the queue, while the steps before it happen at once.
    void SqFreeObject(CSqRefObj* p)
    {
        // Weak references see the death at once.
        if (p->m_pWeakRef) {
            p->m_pWeakRef->m_pTarget = nullptr;
            p->m_pWeakRef = nullptr;
        }
        // The string leaves the intern table immediately, so Intern can no longer hand out an
        // object that is about to be destroyed.
        if (p->m_eType == SQ_STRING) {
            CSqString* s = static_cast<CSqString*>(p);
            s->m_pState->RemoveString(s);
        }
        // The object is queued even when a drain is already under way; the outer call's loop will
        // reach it.
        t_Pending.push_back(p);
        if (t_bFreeing)
            return;
        t_bFreeing = true;
        // Destructors run here may free more objects, which land in t_Pending and are handled by
        // this same loop, keeping the C stack depth constant.
        while (!t_Pending.empty()) {
            CSqRefObj* q = t_Pending.back();
            t_Pending.pop_back();
            Destroy(q);
        }
        t_bFreeing = false;
    }

    void SqGcLink(CSqSharedState* pState, CSqGcObj* pObj)
    {
        // m_GcHead is a sentinel of a circular list, so its next pointer is never null and new
        // objects are linked right after it.
        CSqGcObj* pHead = &pState->m_GcHead;
        pObj->m_pGcNext = pHead->m_pGcNext;
        pObj->m_pGcPrev = pHead;
        pHead->m_pGcNext->m_pGcPrev = pObj;
        pHead->m_pGcNext = pObj;
    }

    // ---------------------------------------------------------------- strings
    uint64_t CSqString::Hash(const char* p, size_t nLength)
    {
        // Samples at most 32 bytes of long strings, from the end.
        uint64_t h = nLength;
        // The step grows with length so the loop takes at most about 32 samples: for a length of
        // 100 the step is 4 and bytes 99, 95, ..., 3 are mixed in, 25 in all. An empty string
        // hashes to 0.
        size_t nStep = (nLength >> 5) + 1;
        // The loop stops once fewer than nStep bytes remain, so i - 1 never goes below zero.
        for (size_t i = nLength; i >= nStep; i -= nStep)
            h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>(p[i - 1]);
        return h;
    }

    CSqString* CSqString::Create(CSqSharedState* pState, const char* p, size_t nLength)
    {
        return pState->Intern(p, nLength);
    }

    CSqString* CSqSharedState::Intern(const char* p, size_t nLength)
    {
        uint64_t uHash = CSqString::Hash(p, nLength);
        // Masking picks a bucket only because m_nStringBuckets is kept a power of two; the table
        // grows only by doubling.
        size_t iBucket = uHash & (m_nStringBuckets - 1);
        // Comparing the cached hash and length first avoids most memcmp calls; a match returns the
        // existing object, which is why equal strings share one pointer.
        for (CSqString* s = m_ppStrings[iBucket]; s; s = s->m_pNextInBucket) {
            if (s->m_uHash == uHash && s->m_uLength == nLength && memcmp(s->m_szData, p, nLength) == 0)
                return s;
        }
        if (nLength > MAX_STRING_LENGTH)
            nLength = MAX_STRING_LENGTH; // callers refuse longer strings before they get here
        // One block holds the object and its text; m_szData[1] already supplies the byte for the
        // terminating zero.
        void* pMemory = ::operator new(sizeof(CSqString) + nLength);
        CSqString* s = new (pMemory) CSqString();
        s->m_pState = this;
        s->m_uHash = uHash;
        s->m_uLength = static_cast<uint32_t>(nLength);
        if (nLength)
            memcpy(s->m_szData, p, nLength);
        // Every string is zero-terminated, including the empty one, so Data() can be passed to C
        // string functions.
        s->m_szData[nLength] = 0;
        s->m_pNextInBucket = m_ppStrings[iBucket];
        m_ppStrings[iBucket] = s;
        // The table doubles once there are more strings than buckets; rehashing uses each string's
        // cached hash, so no text is read again.
        if (++m_nStrings > m_nStringBuckets) {
            size_t nNew = m_nStringBuckets * 2;
            CSqString** ppNew = new CSqString*[nNew]();
            for (size_t i = 0; i < m_nStringBuckets; ++i) {
                for (CSqString* q = m_ppStrings[i]; q;) {
                    CSqString* pNext = q->m_pNextInBucket;
                    // A string in old bucket i lands either in bucket i or in i plus the old
                    // bucket count, depending on one more hash bit.
                    size_t j = q->m_uHash & (nNew - 1);
                    q->m_pNextInBucket = ppNew[j];
                    ppNew[j] = q;
                    q = pNext;
                }
            }
            delete[] m_ppStrings;
            m_ppStrings = ppNew;
            m_nStringBuckets = nNew;
        }
        return s;
    }

    void CSqSharedState::RemoveString(CSqString* pString)
    {
        // Walks the bucket through pointers to the links, so unlinking the first string and a
        // later one are the same step; a string not found leaves the count unchanged.
        CSqString** pp = &m_ppStrings[pString->m_uHash & (m_nStringBuckets - 1)];
        while (*pp) {
            if (*pp == pString) {
                *pp = pString->m_pNextInBucket;
                --m_nStrings;
                return;
            }
            pp = &(*pp)->m_pNextInBucket;
        }
    }

    uint64_t SqHashValue(const SqValue& key)
    {
        switch (key.m_eType) {
        case SQ_INTEGER:
            return static_cast<uint64_t>(key.m_iValue);
        case SQ_FLOAT: {
            uint32_t u;
            // The float is hashed by its four bytes rather than its value, so equal bit patterns
            // land in the same bucket.
            memcpy(&u, &key.m_fValue, 4);
            return u;
        }
        case SQ_BOOL:
            return static_cast<uint64_t>(key.m_iValue);
        case SQ_STRING:
            return key.String()->m_uHash;
        default:
            // Other values hash by object address with the low three bits dropped, since
            // allocations aligned to eight bytes have those bits all zero.
            return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key.m_pPointer) >> 3);
        }
    }

    // ---------------------------------------------------------------- tables
    CSqTable* CSqTable::Create(CSqSharedState* pState, size_t nCapacityHint)
    {
        CSqTable* t = new CSqTable();
        t->m_pState = pState;
        // Capacity becomes the smallest power of two above the hint, at least 4 and at most 2^30:
        // hint 0 gives 4, hint 4 gives 8, hint 10 gives 16.
        uint32_t uCapacity = 4;
        while (uCapacity <= nCapacityHint && uCapacity < (1u << 30))
            uCapacity <<= 1;
        t->Allocate(uCapacity);
        SqGcLink(pState, t);
        return t;
    }

    CSqTable::~CSqTable()
    {
        delete[] m_pNodes;
        if (m_pDelegate)
            SqRelease(m_pDelegate);
    }

    void CSqTable::Allocate(uint32_t uCapacity)
    {
        // Allocate does not free an earlier node array; Rebuild and Clear keep the old pointer and
        // delete it themselves.
        m_pNodes = new SqNode[uCapacity];
        m_uCapacity = uCapacity;
        // The free cursor starts past the last slot and only moves down, so each slot is offered
        // by FreePosition at most once per allocation.
        m_uFreeCursor = uCapacity;
        m_uCount = 0;
    }

    SqNode* CSqTable::FreePosition()
    {
        // Tombstones are skipped since IsFree needs both a null type and zero raw bits; once the
        // cursor reaches 0 the table has no free slot until rebuilt.
        while (m_uFreeCursor > 0) {
            --m_uFreeCursor;
            if (m_pNodes[m_uFreeCursor].IsFree())
                return &m_pNodes[m_uFreeCursor];
        }
        return nullptr;
    }

    void CSqTable::Insert(const SqValue& key, const SqValue& value)
    {
        // The key's main position; m_uCapacity is always a power of two, so masking is enough.
        SqNode* mp = &m_pNodes[SqHashValue(key) & (m_uCapacity - 1)];
        // A tombstone in the main position also counts as null here and is reused in place,
        // keeping its m_pNext so the chain through it stays whole.
        if (!mp->m_Key.IsNull()) {
            SqNode* f = FreePosition();
            if (!f) {
                // Tombstones and slots freed above the cursor: rebuild (smaller when mostly
                // empty) and try again.
                uint32_t uCapacity = m_uCapacity;
                // Halves while fewer than a quarter of the slots are live, down to 4: capacity 64
                // with 10 keys rebuilds at 32, since 10 is not below 8.
                while (uCapacity > 4 && m_uCount < uCapacity / 4)
                    uCapacity /= 2;
                Rebuild(uCapacity);
                // The rebuilt table has no tombstones and a fresh cursor, so the retry finds room.
                Insert(key, value);
                return;
            }
            SqNode* pOther = &m_pNodes[SqHashValue(mp->m_Key) & (m_uCapacity - 1)];
            // The occupant collided into this slot from another chain: its predecessor is found by
            // walking from the occupant's own main position, relinked to the free slot, and the
            // occupant moved there, so the new key gets its main position.
            if (pOther != mp) {
                // The occupant is not in its main position: move it to the free slot.
                while (pOther->m_pNext != mp)
                    pOther = pOther->m_pNext;
                pOther->m_pNext = f;
                f->m_Key = std::move(mp->m_Key);
                f->m_Value = std::move(mp->m_Value);
                f->m_pNext = mp->m_pNext;
                mp->m_pNext = nullptr;
            } else {
                // The occupant belongs here, so the new key goes into the free slot, linked right
                // after the main position.
                f->m_pNext = mp->m_pNext;
                mp->m_pNext = f;
                mp = f;
            }
        }
        mp->m_Key = key;
        mp->m_Value = value;
        ++m_uCount;
    }

    void CSqTable::NewSlot(const SqValue& key, const SqValue& value)
    {
        // An existing key keeps its slot and only the value changes, so iteration positions stay
        // valid.
        if (SqNode* n = Find(key)) {
            n->m_Value = value;
            return;
        }
        Insert(key, value);
        // Growing once the table is full means the next Insert always has a slot; the fourth key
        // in a 4-slot table triggers a rebuild to 8.
        if (m_uCount >= m_uCapacity)
            Rebuild(m_uCapacity * 2);
    }

    void CSqTable::Rebuild(uint32_t uCapacity)
    {
        SqNode* pOld = m_pNodes;
        uint32_t uOld = m_uCapacity;
        Allocate(uCapacity);
        for (uint32_t i = 0; i < uOld; ++i) {
            // Free slots and tombstones both have null keys and are skipped, so a rebuild drops
            // every tombstone and recounts m_uCount from the inserts.
            if (!pOld[i].m_Key.IsNull())
                Insert(pOld[i].m_Key, pOld[i].m_Value);
        }
        delete[] pOld;
    }

    bool CSqTable::Remove(const SqValue& key)
    {
        SqNode* n = Find(key);
        if (!n)
            return false;
        // SetNull first gives the key the null type; the raw bits are then set to 1 so IsFree
        // tells it apart from a never-used slot.
        n->m_Key.SetNull();
        n->m_Key.m_uRaw = 1; // tombstone: the chain through this node stays intact
        n->m_Value.SetNull();
        // The free cursor is not moved back, so this slot is only reused by a key whose main
        // position it is, or after a rebuild.
        --m_uCount;
        return true;
    }

    void CSqTable::Clear()
    {
        SqNode* pOld = m_pNodes;
        // The delegate is kept; only the keys and values go, along with the old array.
        Allocate(4);
        delete[] pOld;
    }

    int64_t CSqTable::Next(int64_t iSlot, SqValue* pKey, SqValue* pValue) const
    {
        // A negative slot starts from the beginning; with keys in slots 2 and 5, Next(-1) yields
        // slot 2 and returns 3, Next(3) yields slot 5 and returns 6, Next(6) returns -1.
        for (int64_t i = iSlot < 0 ? 0 : iSlot; i < m_uCapacity; ++i) {
            const SqNode& n = m_pNodes[i];
            if (!n.m_Key.IsNull()) {
                if (pKey)
                    *pKey = n.m_Key;
                if (pValue)
                    *pValue = n.m_Value;
                // The return value is the slot after the one read, so the caller passes it back
                // unchanged to continue.
                return i + 1;
            }
        }
        return -1;
    }

    CSqTable* CSqTable::Clone() const
    {
        CSqTable* t = new CSqTable();
        t->m_pState = m_pState;
        t->Allocate(m_uCapacity);
        for (uint32_t i = 0; i < m_uCapacity; ++i) {
            t->m_pNodes[i].m_Key = m_pNodes[i].m_Key;
            t->m_pNodes[i].m_Value = m_pNodes[i].m_Value;
            // The layout is copied slot for slot, so each chain pointer is carried over as the
            // same offset into the new array.
            t->m_pNodes[i].m_pNext = m_pNodes[i].m_pNext ? t->m_pNodes + (m_pNodes[i].m_pNext - m_pNodes) : nullptr;
        }
        t->m_uCount = m_uCount;
        // Copying the cursor makes later inserts into the clone pick the same free slots as the
        // original would.
        t->m_uFreeCursor = m_uFreeCursor;
        t->m_pDelegate = m_pDelegate;
        if (m_pDelegate)
            SqAddRef(m_pDelegate);
        SqGcLink(m_pState, t);
        return t;
    }

    // ---------------------------------------------------------------- arrays
    CSqArray* CSqArray::Create(CSqSharedState* pState, size_t nSize)
    {
        CSqArray* a = new CSqArray();
        // New elements are default-constructed values.
        a->m_Values.resize(nSize);
        SqGcLink(pState, a);
        return a;
    }

    // ---------------------------------------------------------------- functions
    int CSqFuncProto::LineOf(const SqInstr* pInstr) const
    {
        // A function without line entries, or no instruction, gives -1.
        if (m_Lines.empty() || !pInstr)
            return -1;
        uint32_t uPc = static_cast<uint32_t>(pInstr - m_Code.data());
        auto it = std::upper_bound(m_Lines.begin(), m_Lines.end(), uPc,
                                   [](uint32_t pc, const SqLineInfo& l) { return pc < l.m_uPc; });
        // A pc before the first entry is reported at the first entry's line.
        if (it == m_Lines.begin())
            return m_Lines.front().m_iLine;
        return (it - 1)->m_iLine;
    }

    CSqOuter* CSqOuter::Create(CSqSharedState* pState, CSqThread* pThread, int iStackIndex)
    {
        CSqOuter* o = new CSqOuter();
        o->m_pThread = pThread;
        o->m_iStackIndex = iStackIndex;
        // An open outer points straight at the stack slot; it takes no reference on the thread.
        o->m_pValue = &pThread->m_pStack[iStackIndex];
        SqGcLink(pState, o);
        return o;
    }

    CSqClosure* CSqClosure::Create(CSqSharedState* pState, CSqFuncProto* pProto, CSqWeakRef* pRoot)
    {
        CSqClosure* c = new CSqClosure();
        c->m_pProto = pProto;
        // The closure holds one reference on its prototype and on the root's weak reference
        // object, not on the root table itself.
        SqAddRef(pProto);
        c->m_pRoot = pRoot;
        if (pRoot)
            SqAddRef(pRoot);
        // Run after the fields are set; at creation m_pEnv is null, so the fast path depends only
        // on the prototype.
        c->UpdateFastPath();
        SqGcLink(pState, c);
        return c;
    }

    CSqClosure::~CSqClosure()
    {
        for (CSqOuter* o : m_Outers)
            if (o)
                SqRelease(o);
        m_Outers.clear();
        if (m_pEnv)
            SqRelease(m_pEnv);
        if (m_pRoot)
            SqRelease(m_pRoot);
        if (m_pBase)
            SqRelease(m_pBase);
        if (m_pProto)
            SqRelease(m_pProto);
    }

    CSqClosure* CSqClosure::Clone(CSqSharedState* pState) const
    {
        CSqClosure* c = new CSqClosure();
        c->m_pProto = m_pProto;
        SqAddRef(m_pProto);
        c->m_Outers = m_Outers;
        for (CSqOuter* o : c->m_Outers)
            if (o)
                SqAddRef(o);
        c->m_Defaults = m_Defaults;
        c->m_pEnv = m_pEnv;
        if (m_pEnv)
            SqAddRef(m_pEnv);
        c->m_pRoot = m_pRoot;
        if (m_pRoot)
            SqAddRef(m_pRoot);
        c->m_pBase = m_pBase;
        if (m_pBase)
            SqAddRef(m_pBase);
        // Run after m_pEnv is copied, so a clone of an environment-bound closure also takes the
        // full call path.
        c->UpdateFastPath();
        SqGcLink(pState, c);
        return c;
    }

    CSqNativeClosure* CSqNativeClosure::Create(CSqSharedState* pState, SqNativeFunction pFunction)
    {
        CSqNativeClosure* c = new CSqNativeClosure();
        c->m_pFunction = pFunction;
        SqGcLink(pState, c);
        return c;
    }

    CSqNativeClosure::~CSqNativeClosure()
    {
        if (m_pEnv)
            SqRelease(m_pEnv);
        if (m_pRoot)
            SqRelease(m_pRoot);
    }

    CSqNativeClosure* CSqNativeClosure::Clone(CSqSharedState* pState) const
    {
        CSqNativeClosure* c = new CSqNativeClosure();
        c->m_pFunction = m_pFunction;
        c->m_pUserPointer = m_pUserPointer;
        c->m_FreeVars = m_FreeVars;
        c->m_Name = m_Name;
        c->m_nParamsCheck = m_nParamsCheck;
        c->m_TypeMasks = m_TypeMasks;
        c->m_pEnv = m_pEnv;
        if (m_pEnv)
            SqAddRef(m_pEnv);
        c->m_pRoot = m_pRoot;
        if (m_pRoot)
            SqAddRef(m_pRoot);
        SqGcLink(pState, c);
        return c;
    }

    CSqGenerator* CSqGenerator::Create(CSqSharedState* pState, CSqThread* pThread)
    {
        CSqGenerator* g = new CSqGenerator();
        g->m_pThread = pThread;
        // The generator holds a reference on its thread, dropped in its destructor.
        SqAddRef(pThread);
        SqGcLink(pState, g);
        return g;
    }

    CSqGenerator::~CSqGenerator()
    {
        if (m_pThread)
            SqRelease(m_pThread);
    }

    // ---------------------------------------------------------------- classes
    CSqClass* CSqClass::Create(CSqSharedState* pState, CSqClass* pBase)
    {
        CSqClass* c = new CSqClass();
        if (pBase) {
            c->m_pBase = pBase;
            SqAddRef(pBase);
            // A derived class gets its own copy of the base's member table and member vectors, so
            // the encoded indices in the copied table point at the same entries, and later
            // additions do not touch the base.
            c->m_pMembers = pBase->m_pMembers->Clone();
            c->m_Fields = pBase->m_Fields;
            c->m_Methods = pBase->m_Methods;
            for (int i = 0; i < MT_COUNT; ++i)
                c->m_MetaMethods[i] = pBase->m_MetaMethods[i];
            c->m_Constructor = pBase->m_Constructor;
            // The type tag is not inherited; the release hook and its data are.
            c->m_pTypeTag = nullptr;
            c->m_pReleaseHook = pBase->m_pReleaseHook;
            c->m_pReleaseHookData = pBase->m_pReleaseHookData;
        } else {
            c->m_pMembers = CSqTable::Create(pState, 0);
        }
        // Both branches hold one reference on the member table, released in the destructor.
        SqAddRef(c->m_pMembers);
        SqGcLink(pState, c);
        return c;
    }

    CSqClass::~CSqClass()
    {
        if (m_pMembers)
            SqRelease(m_pMembers);
        if (m_pBase)
            SqRelease(m_pBase);
    }

    bool CSqClass::GetMemberIndex(const SqValue& key, SqInteger* pEncoded) const
    {
        SqNode* n = m_pMembers->Find(key);
        if (!n)
            return false;
        *pEncoded = n->m_Value.m_iValue;
        return true;
    }

    bool CSqClass::Get(const SqValue& key, SqValue& out) const
    {
        SqNode* n = m_pMembers->Find(key);
        if (!n)
            return false;
        SqInteger i = n->m_Value.m_iValue;
        // The low two bits give the kind and the rest the index: encoded 9 is 2 << 2 | 1, field 2.
        // Weak references stored as values are dereferenced.
        SqAssignReal(out, (i & 3) == MEMBER_FIELD ? m_Fields[static_cast<size_t>(i >> 2)].m_Value : m_Methods[static_cast<size_t>(i >> 2)].m_Value);
        return true;
    }

    bool CSqClass::SetMember(const SqValue& key, const SqValue& value)
    {
        SqInteger i;
        if (!GetMemberIndex(key, &i))
            return false;
        *MemberSlot(i) = value;
        return true;
    }

    bool CSqClass::NewMember(CSqSharedState* pState, const SqValue& key, const SqValue& value, const SqValue& attributes, bool bStatic)
    {
        bool bFunction = value.Type() == SQ_CLOSURE || value.Type() == SQ_NATIVECLOSURE;
        // Functions and statics live in the class itself, so they may still be added once
        // instances exist; fields are laid out in every instance and may not.
        bool bClassOwned = bFunction || bStatic;
        // m_bLocked is set by CSqInstance::Create, so new fields are refused only once an instance
        // exists.
        if (m_bLocked && !bClassOwned)
            return false;
        SqInteger iExisting;
        bool bExists = GetMemberIndex(key, &iExisting);
        // An existing field keeps its kind and index even when the new value is a function or
        // static; a null attributes value leaves the old attributes in place.
        if (bExists && (iExisting & 3) == MEMBER_FIELD) {
            SqClassMember* m = MemberInfo(iExisting);
            m->m_Value = value;
            if (!attributes.IsNull())
                m->m_Attributes = attributes;
            return true;
        }
        if (!bClassOwned) {
            SqClassMember m;
            m.m_Value = value;
            m.m_Attributes = attributes;
            m_Fields.push_back(std::move(m));
            // The new field's index is encoded with its kind: the third field becomes 2 << 2 | 1 =
            // 9.
            m_pMembers->NewSlot(key, SqValue::Integer(static_cast<SqInteger>((m_Fields.size() - 1) << 2) | MEMBER_FIELD));
            return true;
        }
        // A function named like a metamethod is only a metamethod, not a member.
        if (bFunction && key.Type() == SQ_STRING) {
            for (int i = 0; i < MT_COUNT; ++i) {
                // Pointer comparison is enough because strings are interned: equal text means the
                // same object.
                if (key.m_pObj == pState->m_MetaNames[i].m_pObj) {
                    m_MetaMethods[i] = value;
                    return true;
                }
            }
        }
        SqValue stored = value;
        if (value.Type() == SQ_CLOSURE && m_pBase) {
            // A method knows the base class for `base`; a closure already bound elsewhere is copied.
            CSqClosure* c = value.Closure();
            // A closure bound to a different base is cloned so the other binding is left as it
            // was; an unbound closure is bound in place.
            if (c->m_pBase != m_pBase) {
                if (c->m_pBase) {
                    c = c->Clone(pState);
                    stored = SqValue(c);
                }
                // Drops the reference the clone took on the old base before binding the new one.
                if (c->m_pBase)
                    SqRelease(c->m_pBase);
                c->m_pBase = m_pBase;
                SqAddRef(m_pBase);
            }
        }
        // Replacing an existing method reuses its index, so the encoded value in the member table
        // stays right.
        if (bExists) {
            SqClassMember* m = MemberInfo(iExisting);
            m->m_Value = stored;
            if (!attributes.IsNull())
                m->m_Attributes = attributes;
            m->m_bStatic = bStatic;
        } else {
            SqClassMember m;
            m.m_Value = stored;
            m.m_Attributes = attributes;
            m.m_bStatic = bStatic;
            m_Methods.push_back(std::move(m));
            m_pMembers->NewSlot(key, SqValue::Integer(static_cast<SqInteger>((m_Methods.size() - 1) << 2) | MEMBER_METHOD));
        }
        // The constructor is cached separately so creating an instance does not need a member
        // lookup.
        if (key.Type() == SQ_STRING && key.m_pObj == pState->m_strConstructor.m_pObj)
            m_Constructor = stored;
        return true;
    }

    CSqInstance* CSqInstance::Create(CSqSharedState* pState, CSqClass* pClass)
    {
        CSqInstance* inst = new CSqInstance();
        inst->m_pClass = pClass;
        SqAddRef(pClass);
        // Each instance starts with a copy of the class's field defaults, in field order, so field
        // indices match.
        inst->m_Values.reserve(pClass->m_Fields.size());
        for (const SqClassMember& m : pClass->m_Fields)
            inst->m_Values.push_back(m.m_Value);
        inst->m_pReleaseHook = pClass->m_pReleaseHook;
        inst->m_pReleaseHookData = pClass->m_pReleaseHookData;
        // After the first instance, NewMember refuses new fields, which keeps every instance's
        // value vector as long as the field list.
        pClass->m_bLocked = true;
        SqGcLink(pState, inst);
        return inst;
    }

    CSqInstance::~CSqInstance()
    {
        // The hook sees the user pointer while the field values and the class are still alive.
        if (m_pReleaseHook)
            m_pReleaseHook(m_pUserPointer, m_pReleaseHookData);
        m_Values.clear();
        if (m_pClass)
            SqRelease(m_pClass);
    }

    bool CSqInstance::Get(const SqValue& key, SqValue& out) const
    {
        SqNode* n = m_pClass->m_pMembers->Find(key);
        if (!n)
            return false;
        SqInteger i = n->m_Value.m_iValue;
        size_t idx = static_cast<size_t>(i >> 2);
        // An index past the instance's own values falls back to the class default; methods are
        // returned without weak-reference dereferencing.
        if ((i & 3) == MEMBER_FIELD)
            SqAssignReal(out, idx < m_Values.size() ? m_Values[idx] : m_pClass->m_Fields[idx].m_Value);
        else
            out = m_pClass->m_Methods[idx].m_Value;
        return true;
    }

    bool CSqInstance::Set(const SqValue& key, const SqValue& value)
    {
        SqNode* n = m_pClass->m_pMembers->Find(key);
        if (!n)
            return false;
        SqInteger i = n->m_Value.m_iValue;
        size_t idx = static_cast<size_t>(i >> 2);
        // Only fields held by the instance can be set; a method or static name returns false.
        if ((i & 3) != MEMBER_FIELD || idx >= m_Values.size())
            return false;
        m_Values[idx] = value;
        return true;
    }

    CSqInstance* CSqInstance::Clone(CSqSharedState* pState) const
    {
        CSqInstance* inst = new CSqInstance();
        inst->m_pClass = m_pClass;
        SqAddRef(m_pClass);
        // The clone copies the class and field values but has no user pointer or release hook.
        inst->m_Values = m_Values;
        SqGcLink(pState, inst);
        return inst;
    }

    // ---------------------------------------------------------------- weak references
    CSqWeakRef* CSqWeakRef::Of(CSqRefObj* pTarget)
    {
        // Created on first request and then shared: the target keeps the one pointer, which is
        // cleared from either side when the target or the weak reference is destroyed.
        if (!pTarget->m_pWeakRef) {
            CSqWeakRef* w = new CSqWeakRef();
            w->m_pTarget = pTarget;
            pTarget->m_pWeakRef = w;
        }
        return pTarget->m_pWeakRef;
    }
}
