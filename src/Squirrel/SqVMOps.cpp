// Semantics of the slow paths: indexing with delegates and metamethods, arithmetic on
// mixed types, comparison, text conversion, cloning, iteration.
#include "SqVM.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace Torvane3D::Squirrel
{
    enum
    {
        LOOKUP_FOUND,
        LOOKUP_MISSING,
        LOOKUP_ERROR
    };

    // Maps a value type to the shared state's delegate table for that type. Integers, floats and
    // bools share one delegate, and script and native closures share another. Any type without a
    // case, null among them, gets a null SqValue, which Lookup's `SQ_TABLE` check then skips.
    SqValue CSqThread::DefaultDelegate(eSqType eType) const
    {
        switch (eType) {
        case SQ_INTEGER:
        case SQ_FLOAT:
        case SQ_BOOL: return m_pState->m_NumberDelegate;
        case SQ_STRING: return m_pState->m_StringDelegate;
        case SQ_TABLE: return m_pState->m_TableDelegate;
        case SQ_ARRAY: return m_pState->m_ArrayDelegate;
        case SQ_CLOSURE:
        case SQ_NATIVECLOSURE: return m_pState->m_ClosureDelegate;
        case SQ_GENERATOR: return m_pState->m_GeneratorDelegate;
        case SQ_THREAD: return m_pState->m_ThreadDelegate;
        case SQ_CLASS: return m_pState->m_ClassDelegate;
        case SQ_INSTANCE: return m_pState->m_InstanceDelegate;
        case SQ_WEAKREF: return m_pState->m_WeakRefDelegate;
        default: return SqValue();
        }
    }

    // For tables, only the delegate chain is searched, by the name held in m_MetaNames, and never
    // the table itself. The first delegate that has the key wins, even when the stored value is
    // null. For instances, the class's m_MetaMethods array is read by index, and a null entry
    // counts as absent. Every other type has no metamethods here.
    bool CSqThread::GetMetaMethod(const SqValue& obj, eSqMetaMethod eMeta, SqValue& out) const
    {
        if (obj.m_eType == SQ_TABLE) {
            const SqValue& name = m_pState->m_MetaNames[eMeta];
            for (CSqTable* d = obj.Table()->m_pDelegate; d; d = d->m_pDelegate) {
                if (SqNode* n = d->FindString(name.String())) {
                    out = n->m_Value;
                    return true;
                }
            }
            return false;
        }
        if (obj.m_eType == SQ_INSTANCE) {
            const SqValue& mm = obj.Instance()->m_pClass->m_MetaMethods[eMeta];
            if (mm.IsNull())
                return false;
            out = mm;
            return true;
        }
        return false;
    }

    // The object becomes `this` of the call, followed by the nArgs arguments.
    bool CSqThread::CallMetaMethod(const SqValue& fn, const SqValue& obj, const SqValue* pArgs, int nArgs, SqValue& out)
    {
        return CallFunction(fn, obj, pArgs, nArgs, &out);
    }

    // Integer keys pass through unchanged, and float keys are truncated toward zero: 2.9 gives 2
    // and -0.5 gives 0. A float outside about ±9.2e18, or a NaN (both comparisons fail), becomes
    // INT64_MIN, which every caller's `idx >= 0` check rejects. A non-numeric key returns false,
    // so the caller can fall back to a delegate or raise an error.
    static bool ArrayIndex(const SqValue& key, SqInteger* pIndex)
    {
        if (key.m_eType == SQ_INTEGER) {
            *pIndex = key.m_iValue;
            return true;
        }
        if (key.m_eType == SQ_FLOAT) {
            float f = key.m_fValue;
            *pIndex = (f >= -9.2e18f && f <= 9.2e18f) ? static_cast<SqInteger>(f) : INT64_MIN;
            return true;
        }
        return false;
    }

    // Returns LOOKUP_MISSING without raising, so Get, RawGet-free paths and ForEachStep can choose
    // what a miss means. A failing `_get` that leaves m_LastError null is treated as a miss, not
    // an error.
    int CSqThread::Lookup(const SqValue& obj, const SqValue& key, SqValue& out)
    {
        switch (obj.m_eType) {
        case SQ_TABLE: {
            // The table is searched first, then each delegate in chain order. The first node found
            // wins, even if its value is null.
            for (CSqTable* p = obj.Table(); p; p = p->m_pDelegate) {
                if (SqNode* n = p->Find(key)) {
                    SqAssignReal(out, n->m_Value);
                    return LOOKUP_FOUND;
                }
            }
            // A delegate is a table itself: its default delegate comes before _get.
            if (obj.Table()->m_pDelegate) {
                // For a table with no delegate this branch is skipped, and the same default
                // delegate is searched later at the common fallback, after `_get`. So `_get` runs
                // after the default delegate only when the table has a delegate.
                if (SqNode* n = m_pState->m_TableDelegate.Table()->Find(key)) {
                    out = n->m_Value;
                    return LOOKUP_FOUND;
                }
            }
            SqValue mm;
            if (GetMetaMethod(obj, MT_GET, mm)) {
                if (CallFunction(mm, obj, &key, 1, &out))
                    return LOOKUP_FOUND;
                if (!m_LastError.IsNull())
                    return LOOKUP_ERROR;
            }
            break;
        }
        // A numeric key that is out of range raises an index error instead of missing. Negative
        // indices are not wrapped here, so `a[-1]` fails. Only non-numeric keys reach the array
        // default delegate.
        case SQ_ARRAY: {
            SqInteger idx;
            if (ArrayIndex(key, &idx)) {
                std::vector<SqValue>& v = obj.Array()->m_Values;
                if (idx >= 0 && static_cast<uint64_t>(idx) < v.size()) {
                    SqAssignReal(out, v[static_cast<size_t>(idx)]);
                    return LOOKUP_FOUND;
                }
                RaiseIndexError(key);
                return LOOKUP_ERROR;
            }
            break;
        }
        // A negative index is wrapped once: with length 5, -1 becomes 4, while -6 stays -6 and
        // raises.
        case SQ_STRING: {
            SqInteger idx;
            if (ArrayIndex(key, &idx)) {
                CSqString* s = obj.String();
                SqInteger n = static_cast<SqInteger>(s->Length());
                if (idx < 0 && idx >= -n)
                    idx += n;
                if (idx >= 0 && idx < n) {
                    // The byte is read as signed char, so a byte of 0xE9 yields -23 rather than
                    // 233.
                    out.SetInteger(static_cast<signed char>(s->Data()[idx]));
                    return LOOKUP_FOUND;
                }
                RaiseIndexError(key);
                return LOOKUP_ERROR;
            }
            break;
        }
        // Instance fields and class members come first, and `_get` is consulted only when those
        // miss.
        case SQ_INSTANCE: {
            if (obj.Instance()->Get(key, out))
                return LOOKUP_FOUND;
            SqValue mm;
            if (GetMetaMethod(obj, MT_GET, mm)) {
                if (CallFunction(mm, obj, &key, 1, &out))
                    return LOOKUP_FOUND;
                if (!m_LastError.IsNull())
                    return LOOKUP_ERROR;
            }
            break;
        }
        // Classes have no `_get` step. A miss goes straight to the class default delegate.
        case SQ_CLASS:
            if (obj.Class()->Get(key, out))
                return LOOKUP_FOUND;
            break;
        default:
            break;
        }
        // The common fallback: the delegate for the object's type, reached by every miss that does
        // not end in an error.
        SqValue d = DefaultDelegate(obj.m_eType);
        if (d.m_eType == SQ_TABLE) {
            if (SqNode* n = d.Table()->Find(key)) {
                out = n->m_Value;
                return LOOKUP_FOUND;
            }
        }
        return LOOKUP_MISSING;
    }

    // The root fallback looks in the root table of the closure of the top frame. With no frames,
    // RootOf gets nullptr. The fallback is skipped when obj already is that root, so the same
    // table is not searched twice. An error from either lookup is returned as is, with no further
    // fallback.
    bool CSqThread::Get(const SqValue& obj, const SqValue& key, SqValue& out, bool bRootFallback)
    {
        int r = Lookup(obj, key, out);
        if (r == LOOKUP_FOUND)
            return true;
        if (r == LOOKUP_ERROR)
            return false;
        if (bRootFallback) {
            SqValue root = RootOf(m_Frames.empty() ? nullptr : m_Frames.back().m_pClosure);
            if (root.m_eType == SQ_TABLE && !root.RawEquals(obj)) {
                r = Lookup(root, key, out);
                if (r == LOOKUP_FOUND)
                    return true;
                if (r == LOOKUP_ERROR)
                    return false;
            }
        }
        return RaiseIndexError(key);
    }

    // Reads only the object's own storage: no delegates, no metamethods, no default delegate.
    // Strings and all other types always fail. The failure raises a generic message instead of an
    // index error that names the key.
    bool CSqThread::RawGet(const SqValue& obj, const SqValue& key, SqValue& out)
    {
        switch (obj.m_eType) {
        case SQ_TABLE:
            if (SqNode* n = obj.Table()->Find(key)) {
                SqAssignReal(out, n->m_Value);
                return true;
            }
            break;
        case SQ_ARRAY: {
            SqInteger idx;
            if (ArrayIndex(key, &idx)) {
                std::vector<SqValue>& v = obj.Array()->m_Values;
                if (idx >= 0 && static_cast<uint64_t>(idx) < v.size()) {
                    SqAssignReal(out, v[static_cast<size_t>(idx)]);
                    return true;
                }
            }
            break;
        }
        case SQ_INSTANCE:
            if (obj.Instance()->Get(key, out))
                return true;
            break;
        case SQ_CLASS:
            if (obj.Class()->Get(key, out))
                return true;
            break;
        default:
            break;
        }
        return Raise("the index doesn't exist");
    }

    // Assigns to an existing slot. On a miss it tries `_set`, then optionally the root table, and
    // otherwise raises an index error.
    bool CSqThread::Set(const SqValue& obj, const SqValue& key, const SqValue& value, bool bRootFallback)
    {
        switch (obj.m_eType) {
        case SQ_TABLE: {
            if (key.IsNull())
                return Raise("null cannot be used as index");
            // The chain is walked in order, and the first table whose Set reports success takes
            // the value. A write can therefore land in a delegate rather than in the table itself.
            for (CSqTable* p = obj.Table(); p; p = p->m_pDelegate)
                if (p->Set(key, value))
                    return true;
            SqValue mm;
            if (GetMetaMethod(obj, MT_SET, mm)) {
                SqValue args[2] = {key, value};
                SqValue out;
                if (CallFunction(mm, obj, args, 2, &out))
                    return true;
                // As in Lookup, a `_set` failure that leaves m_LastError null falls through to the
                // root fallback.
                if (!m_LastError.IsNull())
                    return false;
            }
            break;
        }
        // Arrays never grow through Set. An index outside 0..size-1, negative ones included,
        // raises an index error, and a float index is truncated (1.7 writes slot 1).
        case SQ_ARRAY: {
            SqInteger idx;
            if (!ArrayIndex(key, &idx))
                return Raise("indexing array with %s", SqTypeName(key.Type()));
            std::vector<SqValue>& v = obj.Array()->m_Values;
            if (idx >= 0 && static_cast<uint64_t>(idx) < v.size()) {
                v[static_cast<size_t>(idx)] = value;
                return true;
            }
            return RaiseIndexError(key);
        }
        case SQ_INSTANCE: {
            if (obj.Instance()->Set(key, value))
                return true;
            SqValue mm;
            if (GetMetaMethod(obj, MT_SET, mm)) {
                SqValue args[2] = {key, value};
                SqValue out;
                if (CallFunction(mm, obj, args, 2, &out))
                    return true;
                if (!m_LastError.IsNull())
                    return false;
            }
            break;
        }
        // Strings, classes and every other type raise immediately, before any root fallback.
        default:
            return Raise("trying to set '%s'", SqTypeName(obj.Type()));
        }
        if (bRootFallback) {
            SqValue root = RootOf(m_Frames.empty() ? nullptr : m_Frames.back().m_pClosure);
            if (root.m_eType == SQ_TABLE && !root.RawEquals(obj))
                return Set(root, key, value, false);
        }
        return RaiseIndexError(key);
    }

    // Creates or overwrites a slot with `<-`. bStatic is only used for classes.
    bool CSqThread::NewSlot(const SqValue& obj, const SqValue& key, const SqValue& value, bool bStatic)
    {
        switch (obj.m_eType) {
        case SQ_TABLE: {
            if (key.IsNull())
                return Raise("null cannot be used as index");
            CSqTable* t = obj.Table();
            // `_newslot` is consulted only when the table has a delegate and lacks the key itself.
            // Its result is returned directly, with no default insertion afterwards.
            if (t->m_pDelegate && !t->Find(key)) {
                SqValue mm;
                if (GetMetaMethod(obj, MT_NEWSLOT, mm)) {
                    SqValue args[2] = {key, value};
                    SqValue out;
                    return CallFunction(mm, obj, args, 2, &out);
                }
            }
            t->NewSlot(key, value);
            return true;
        }
        case SQ_CLASS: {
            if (key.IsNull())
                return Raise("null cannot be used as index");
            // Members added this way get null attributes. NewMember reporting false is what
            // produces the "already been instantiated" error.
            if (!obj.Class()->NewMember(m_pState, key, value, SqValue(), bStatic))
                return Raise("trying to modify a class that has already been instantiated");
            return true;
        }
        case SQ_INSTANCE:
            return Raise("class instances do not support the new slot operator");
        case SQ_ARRAY:
            return Raise("indexing array with %s", SqTypeName(key.Type()));
        default:
            return Raise("indexing %s with %s", SqTypeName(obj.Type()), SqTypeName(key.Type()));
        }
    }

    // Removes a key and stores its old value in out.
    bool CSqThread::DeleteSlot(const SqValue& obj, const SqValue& key, SqValue& out)
    {
        switch (obj.m_eType) {
        case SQ_TABLE: {
            CSqTable* t = obj.Table();
            SqValue mm;
            // `_delslot` takes over entirely, even when the key exists in the table. Without it,
            // only the table itself is searched, not its delegates.
            if (GetMetaMethod(obj, MT_DELSLOT, mm))
                return CallFunction(mm, obj, &key, 1, &out);
            SqNode* n = t->Find(key);
            if (!n)
                return RaiseIndexError(key);
            out = n->m_Value;
            t->Remove(key);
            return true;
        }
        case SQ_INSTANCE: {
            SqValue mm;
            if (GetMetaMethod(obj, MT_DELSLOT, mm))
                return CallFunction(mm, obj, &key, 1, &out);
            return Raise("cannot delete a slot from instance");
        }
        case SQ_CLASS:
            return Raise("attempt to delete a slot from a class");
        default:
            return Raise("attempt to delete a slot from a %s", SqTypeName(obj.Type()));
        }
    }

    // ---------------------------------------------------------------- arithmetic
    static eSqMetaMethod ArithMeta(int iOp)
    {
        // Any op other than `+ - * /` maps to `_modulo`, so callers may pass only those five ops.
        switch (iOp) {
        case '+': return MT_ADD;
        case '-': return MT_SUB;
        case '*': return MT_MUL;
        case '/': return MT_DIV;
        default: return MT_MODULO;
        }
    }

    // Integer-only operations run first, then mixed numbers, then string concatenation, and
    // finally the left operand's metamethod.
    bool CSqThread::Arith(int iOp, const SqValue& a, const SqValue& b, SqValue& out)
    {
        if (a.m_eType == SQ_INTEGER && b.m_eType == SQ_INTEGER) {
            // Add, subtract and multiply run on uint64_t, so they wrap instead of overflowing:
            // INT64_MAX + 1 gives INT64_MIN.
            uint64_t x = static_cast<uint64_t>(a.m_iValue), y = static_cast<uint64_t>(b.m_iValue);
            SqInteger ix = a.m_iValue, iy = b.m_iValue;
            switch (iOp) {
            case '+': out.SetInteger(static_cast<SqInteger>(x + y)); return true;
            case '-': out.SetInteger(static_cast<SqInteger>(x - y)); return true;
            case '*': out.SetInteger(static_cast<SqInteger>(x * y)); return true;
            case '/':
                if (iy == 0)
                    return Raise("division by zero");
                // INT64_MIN / -1 is the one quotient that does not fit, so it raises instead of
                // dividing. Other quotients truncate toward zero, as in C++: -7 / 2 is -3.
                if (iy == -1 && ix == INT64_MIN)
                    return Raise("integer overflow");
                out.SetInteger(ix / iy);
                return true;
            default:
                if (iy == 0)
                    return Raise("modulo by zero");
                // A divisor of -1 returns 0 directly, which avoids the overflowing INT64_MIN % -1.
                // Otherwise the sign follows the dividend: -7 % 3 is -1.
                out.SetInteger(iy == -1 ? 0 : ix % iy);
                return true;
            }
        }
        // Reached when at least one operand is a float. Division and fmod by zero raise nothing;
        // the result is whatever the float operation gives. fmod keeps the dividend's sign.
        if (a.IsNumeric() && b.IsNumeric()) {
            SqFloat x = a.ToFloat(), y = b.ToFloat();
            switch (iOp) {
            case '+': out.SetFloat(x + y); return true;
            case '-': out.SetFloat(x - y); return true;
            case '*': out.SetFloat(x * y); return true;
            case '/': out.SetFloat(x / y); return true;
            default: out.SetFloat(std::fmod(x, y)); return true;
            }
        }
        // Numeric pairs were handled above, so this branch only concatenates when a string is
        // involved. Either side may go through `_tostring`: "a" + 1 gives "a1", and 1.5 + "x"
        // gives "1.5x" through PlainText's `%g`.
        if (iOp == '+' && (a.m_eType == SQ_STRING || b.m_eType == SQ_STRING)) {
            SqValue sa, sb;
            if (!ToString(a, sa) || !ToString(b, sb))
                return false;
            // The combined length is checked before any buffer is built.
            if (sa.String()->Length() + sb.String()->Length() > MAX_STRING_LENGTH)
                return Raise("string too long");
            std::string s;
            s.reserve(sa.String()->Length() + sb.String()->Length());
            s.append(sa.String()->View());
            s.append(sb.String()->View());
            out = m_pState->String(s);
            return true;
        }
        // Only the left operand's metamethod is tried, with b as its single argument. So `t + 1`
        // can use t's `_add`, but `1 + t` raises.
        if (a.m_eType == SQ_TABLE || a.m_eType == SQ_INSTANCE) {
            SqValue mm;
            if (GetMetaMethod(a, ArithMeta(iOp), mm))
                return CallFunction(mm, a, &b, 1, &out);
        }
        return Raise("arith op %c on between '%s' and '%s'", iOp, SqTypeName(a.Type()), SqTypeName(b.Type()));
    }

    bool CSqThread::BitOp(int iOp, const SqValue& a, const SqValue& b, SqValue& out)
    {
        if (a.m_eType != SQ_INTEGER || b.m_eType != SQ_INTEGER)
            return Raise("bitwise op between '%s' and '%s'", SqTypeName(a.Type()), SqTypeName(b.Type()));
        SqInteger x = a.m_iValue, y = b.m_iValue;
        // The shift count uses only its low 6 bits: shifting 1 left by 65 gives 2.
        unsigned s = static_cast<unsigned>(y & 63);
        switch (iOp) {
        case OP_BAND: out.SetInteger(x & y); break;
        case OP_BOR: out.SetInteger(x | y); break;
        case OP_BXOR: out.SetInteger(x ^ y); break;
        // The left shift runs on unsigned bits, so moving a bit into the sign position does not
        // overflow.
        case OP_SHL: out.SetInteger(static_cast<SqInteger>(static_cast<uint64_t>(x) << s)); break;
        case OP_SHR: out.SetInteger(x >> s); break;
        // OP_SHR shifts the signed value (-8 by 1 gives -4). Any other op shifts the unsigned bits
        // and fills with zeros: -1 by 60 gives 15.
        default: out.SetInteger(static_cast<SqInteger>(static_cast<uint64_t>(x) >> s)); break;
        }
        return true;
    }

    bool CSqThread::Negate(const SqValue& a, SqValue& out)
    {
        if (a.m_eType == SQ_INTEGER) {
            // The subtraction is unsigned, so INT64_MIN negates to itself instead of overflowing.
            out.SetInteger(static_cast<SqInteger>(0 - static_cast<uint64_t>(a.m_iValue)));
            return true;
        }
        if (a.m_eType == SQ_FLOAT) {
            out.SetFloat(-a.m_fValue);
            return true;
        }
        SqValue mm;
        // `_unm` gets no arguments. GetMetaMethod returns false for anything but tables and
        // instances, so other types raise.
        if (GetMetaMethod(a, MT_UNM, mm))
            return CallFunction(mm, a, nullptr, 0, &out);
        return Raise("attempt to negate a %s", SqTypeName(a.Type()));
    }

    // ---------------------------------------------------------------- comparison
    bool CSqThread::Equals(const SqValue& a, const SqValue& b)
    {
        // Equality never calls `_cmp`. For the same type, floats compare by value (a NaN is
        // unequal to itself, and 0.0 equals -0.0), nulls are always equal, and every other type
        // compares its raw payload m_uRaw.
        if (a.m_eType == b.m_eType) {
            if (a.m_eType == SQ_FLOAT)
                return a.m_fValue == b.m_fValue;
            if (a.m_eType == SQ_NULL)
                return true;
            return a.m_uRaw == b.m_uRaw;
        }
        // Mixed numeric types compare as floats, so 1 == 1.0 is true. Any other pair of different
        // types, such as null and false, is unequal.
        if (a.IsNumeric() && b.IsNumeric())
            return a.ToFloat() == b.ToFloat();
        return false;
    }

    // A NaN on either side is neither equal nor less, so it orders as 1.
    static int FloatOrder(SqFloat x, SqFloat y) { return x == y ? 0 : (x < y ? -1 : 1); }

    bool CSqThread::Compare(const SqValue& a, const SqValue& b, int* pResult)
    {
        // Same-type pairs are handled by type. Different types are then compared as numbers, or
        // with null first, or the comparison raises.
        if (a.m_eType == b.m_eType) {
            switch (a.m_eType) {
            case SQ_INTEGER:
            case SQ_BOOL:
                *pResult = a.m_iValue < b.m_iValue ? -1 : (a.m_iValue > b.m_iValue ? 1 : 0);
                return true;
            case SQ_FLOAT:
                // Identical bits are equal (so a NaN equals itself here), otherwise by `<`.
                *pResult = a.m_uRaw == b.m_uRaw ? 0 : (a.m_fValue < b.m_fValue ? -1 : 1);
                return true;
            case SQ_STRING: {
                // Byte-wise up to the first zero byte, as C strcmp.
                int c = strcmp(a.String()->Data(), b.String()->Data());
                *pResult = c < 0 ? -1 : (c > 0 ? 1 : 0);
                return true;
            }
            case SQ_NULL:
                *pResult = 0;
                return true;
            case SQ_TABLE:
            case SQ_INSTANCE: {
                SqValue mm;
                // The `_cmp` result is reduced to its sign, so returning 42 counts as 1. A
                // non-integer result raises.
                if (GetMetaMethod(a, MT_CMP, mm)) {
                    SqValue r;
                    if (!CallFunction(mm, a, &b, 1, &r))
                        return false;
                    if (r.m_eType != SQ_INTEGER)
                        return Raise("_cmp must return an integer");
                    *pResult = r.m_iValue < 0 ? -1 : (r.m_iValue > 0 ? 1 : 0);
                    return true;
                }
                break;
            }
            default:
                break;
            }
            // Objects without _cmp: by identity (an unspecified but consistent order).
            *pResult = a.m_uRaw == b.m_uRaw ? 0 : (a.m_uRaw < b.m_uRaw ? -1 : 1);
            return true;
        }
        if (a.IsNumeric() && b.IsNumeric()) {
            *pResult = FloatOrder(a.ToFloat(), b.ToFloat());
            return true;
        }
        // Null sorts below every other type: comparing null with 5 gives -1. Null against null was
        // already handled in the same-type case.
        if (a.m_eType == SQ_NULL) {
            *pResult = -1;
            return true;
        }
        if (b.m_eType == SQ_NULL) {
            *pResult = 1;
            return true;
        }
        // Numbers and strings appear in the message by value, while other values appear by their
        // type name.
        std::string x = ErrorText(a), y = ErrorText(b);
        return Raise("comparison between '%s' and '%s'", x.c_str(), y.c_str());
    }

    bool CSqThread::CompareOp(int iCmp, const SqValue& a, const SqValue& b, bool* pResult)
    {
        // `==` and `!=` go through Equals and never call Compare or `_cmp`.
        if (iCmp == CMP_EQ || iCmp == CMP_NE) {
            *pResult = Equals(a, b) == (iCmp == CMP_EQ);
            return true;
        }
        int c;
        if (!Compare(a, b, &c))
            return false;
        switch (iCmp) {
        case CMP_LT: *pResult = c < 0; break;
        case CMP_LE: *pResult = c <= 0; break;
        case CMP_GT: *pResult = c > 0; break;
        // Any comparison code other than EQ, NE, LT, LE and GT is treated as GE.
        default: *pResult = c >= 0; break;
        }
        return true;
    }

    // ---------------------------------------------------------------- text
    std::string CSqThread::PlainText(const SqValue& v) const
    {
        char buffer[64];
        switch (v.m_eType) {
        case SQ_NULL: return "null";
        case SQ_INTEGER:
            snprintf(buffer, sizeof(buffer), "%" PRId64, v.m_iValue);
            return buffer;
        case SQ_FLOAT:
            // `%g` keeps six significant digits, so 1.0/3 shows as 0.333333, while ErrorText shows
            // more digits with `%.14g`.
            snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(v.m_fValue));
            return buffer;
        case SQ_BOOL: return v.m_iValue ? "true" : "false";
        case SQ_STRING: return std::string(v.String()->View());
        default:
            // Null, integers, floats, bools and strings have cases above; every other type is
            // shown by its type name and pointer.
            snprintf(buffer, sizeof(buffer), "(%s : 0x%p)", SqTypeName(v.Type()), v.m_pPointer);
            return buffer;
        }
    }

    // Null and bools fall to the default case and show as their type name.
    std::string CSqThread::ErrorText(const SqValue& v) const
    {
        char buffer[64];
        switch (v.m_eType) {
        case SQ_INTEGER:
            snprintf(buffer, sizeof(buffer), "%" PRId64, v.m_iValue);
            return buffer;
        case SQ_FLOAT:
            snprintf(buffer, sizeof(buffer), "%.14g", static_cast<double>(v.m_fValue));
            return buffer;
        case SQ_STRING: return std::string(v.String()->View());
        default: return SqTypeName(v.Type());
        }
    }

    bool CSqThread::ToString(const SqValue& v, SqValue& out)
    {
        if (v.m_eType == SQ_STRING) {
            out = v;
            return true;
        }
        // A `_tostring` result is used only when it is a string. A non-string result falls back to
        // PlainText silently, while a failed call returns false.
        if (v.m_eType == SQ_TABLE || v.m_eType == SQ_INSTANCE) {
            SqValue mm;
            if (GetMetaMethod(v, MT_TOSTRING, mm)) {
                SqValue r;
                if (!CallFunction(mm, v, nullptr, 0, &r))
                    return false;
                if (r.m_eType == SQ_STRING) {
                    out = std::move(r);
                    return true;
                }
            }
        }
        out = m_pState->String(PlainText(v));
        return true;
    }

    // A `_typeof` result is returned as is, whatever its type. Otherwise the raw type name is
    // used, so native closures also report `function`.
    bool CSqThread::TypeOf(const SqValue& v, SqValue& out)
    {
        if (v.m_eType == SQ_TABLE || v.m_eType == SQ_INSTANCE) {
            SqValue mm;
            if (GetMetaMethod(v, MT_TYPEOF, mm))
                return CallFunction(mm, v, nullptr, 0, &out);
        }
        out = m_pState->String(SqTypeName(v.Type()));
        return true;
    }

    // Produces a copy of a table, array or instance. Every other type, numbers and strings
    // included, raises.
    bool CSqThread::Clone(const SqValue& v, SqValue& out)
    {
        switch (v.m_eType) {
        case SQ_TABLE: {
            SqValue copy(v.Table()->Clone());
            SqValue mm;
            // `_cloned` is looked up on the copy and called with the copy as `this` and the
            // original as its argument. Its return value is discarded, and only a failure matters.
            if (GetMetaMethod(copy, MT_CLONED, mm)) {
                SqValue r;
                if (!CallFunction(mm, copy, &v, 1, &r))
                    return false;
            }
            out = std::move(copy);
            return true;
        }
        case SQ_ARRAY: {
            // The new array is wrapped in `copy` before its values vector is assigned from the
            // source.
            CSqArray* a = CSqArray::Create(m_pState, 0);
            SqValue copy(a);
            a->m_Values = v.Array()->m_Values;
            out = std::move(copy);
            return true;
        }
        case SQ_INSTANCE: {
            SqValue copy(v.Instance()->Clone(m_pState));
            SqValue mm;
            if (GetMetaMethod(copy, MT_CLONED, mm)) {
                SqValue r;
                if (!CallFunction(mm, copy, &v, 1, &r))
                    return false;
            }
            out = std::move(copy);
            return true;
        }
        default:
            return Raise("cloning a %s", SqTypeName(v.Type()));
        }
    }

    // The right side must be a class, or the operation raises. The message names b's type before
    // a's. A left side that is not an instance gives false without error.
    bool CSqThread::InstanceOf(const SqValue& a, const SqValue& b, bool* pResult)
    {
        if (b.m_eType != SQ_CLASS)
            return Raise("cannot apply instanceof between a %s and a %s", SqTypeName(b.Type()), SqTypeName(a.Type()));
        *pResult = a.m_eType == SQ_INSTANCE && a.Instance()->InstanceOf(b.Class());
        return true;
    }

    // Tests membership without delegates, metamethods or the default delegate.
    bool CSqThread::In(const SqValue& key, const SqValue& obj, bool* pResult)
    {
        SqInteger idx;
        switch (obj.m_eType) {
        case SQ_TABLE:
            *pResult = obj.Table()->Find(key) != nullptr;
            return true;
        case SQ_ARRAY:
            *pResult = ArrayIndex(key, &idx) && idx >= 0 && static_cast<uint64_t>(idx) < obj.Array()->m_Values.size();
            return true;
        case SQ_STRING:
            *pResult = ArrayIndex(key, &idx) && idx >= 0 && static_cast<uint64_t>(idx) < obj.String()->Length();
            return true;
        // Checks only the class's member table, so for an instance the answer is the same as for
        // its class.
        case SQ_INSTANCE:
            *pResult = obj.Instance()->m_pClass->m_pMembers->Find(key) != nullptr;
            return true;
        case SQ_CLASS:
            *pResult = obj.Class()->m_pMembers->Find(key) != nullptr;
            return true;
        default:
            *pResult = false;
            return true;
        }
    }

    // ---------------------------------------------------------------- classes
    bool CSqThread::CreateClass(const SqValue& base, const SqValue& attributes, SqValue& out)
    {
        CSqClass* pBase = nullptr;
        if (!base.IsNull()) {
            if (base.m_eType != SQ_CLASS)
                return Raise("trying to inherit from a %s", SqTypeName(base.Type()));
            pBase = base.Class();
        }
        CSqClass* c = CSqClass::Create(m_pState, pBase);
        SqValue cls(c);
        // The attributes are set before `_inherited` runs. That call gets the new class as `this`
        // and the attributes as its argument. If it fails, out is left untouched.
        c->m_Attributes = attributes;
        if (pBase && !pBase->m_MetaMethods[MT_INHERITED].IsNull()) {
            SqValue mm = pBase->m_MetaMethods[MT_INHERITED];
            SqValue r;
            if (!CallFunction(mm, cls, &attributes, 1, &r))
                return false;
        }
        out = std::move(cls);
        return true;
    }

    bool CSqThread::AddClassMember(const SqValue& cls, const SqValue& key, const SqValue& value, const SqValue& attributes,
                                   bool bStatic, bool bRaw)
    {
        if (cls.m_eType != SQ_CLASS)
            return Raise("trying to add a member to a %s", SqTypeName(cls.Type()));
        CSqClass* c = cls.Class();
        // Unless bRaw is set, `_newmember` replaces the default insertion entirely and receives
        // key, value, attributes and the static flag. It must add the member itself, and its
        // result is discarded. The null-key check applies only to the default path.
        if (!bRaw && !c->m_MetaMethods[MT_NEWMEMBER].IsNull()) {
            SqValue mm = c->m_MetaMethods[MT_NEWMEMBER];
            SqValue args[4] = {key, value, attributes, SqValue::Bool(bStatic)};
            SqValue r;
            return CallFunction(mm, cls, args, 4, &r);
        }
        if (key.IsNull())
            return Raise("null key");
        if (!c->NewMember(m_pState, key, value, attributes, bStatic))
            return Raise("trying to modify a class that has already been instantiated");
        return true;
    }

    // Always succeeds and leaves the constructor to the caller.
    bool CSqThread::CreateInstanceOf(CSqClass* pClass, SqValue& out)
    {
        out = SqValue(CSqInstance::Create(m_pState, pClass));
        return true;
    }

    // ---------------------------------------------------------------- iteration
    bool CSqThread::ForEachStep(int iAbs, bool* pDone)
    {
        SqValue container = m_pStack[iAbs];
        SqValue iterator = m_pStack[iAbs + 3];
        SqInteger iPos = iterator.m_eType == SQ_INTEGER ? iterator.m_iValue : 0;
        *pDone = false;
        switch (container.m_eType) {
        case SQ_ARRAY: {
            std::vector<SqValue>& v = container.Array()->m_Values;
            // The size is read on every step, so elements appended during the loop are visited.
            // For [a, b], state 0 yields key 0 and value a, then state 1; state 2 ends the loop.
            if (iPos >= static_cast<SqInteger>(v.size())) {
                *pDone = true;
                return true;
            }
            m_pStack[iAbs + 1].SetInteger(iPos);
            SqAssignReal(m_pStack[iAbs + 2], v[static_cast<size_t>(iPos)]);
            m_pStack[iAbs + 3].SetInteger(iPos + 1);
            return true;
        }
        case SQ_TABLE: {
            SqValue k, v;
            // Next takes the saved position and returns the position to resume from, or a negative
            // number at the end.
            int64_t iNext = container.Table()->Next(iPos, &k, &v);
            if (iNext < 0) {
                *pDone = true;
                return true;
            }
            m_pStack[iAbs + 1] = std::move(k);
            SqAssignReal(m_pStack[iAbs + 2], v);
            m_pStack[iAbs + 3].SetInteger(iNext);
            return true;
        }
        case SQ_CLASS: {
            CSqClass* c = container.Class();
            SqValue k, enc;
            int64_t iNext = c->m_pMembers->Next(iPos, &k, &enc);
            if (iNext < 0) {
                *pDone = true;
                return true;
            }
            m_pStack[iAbs + 1] = std::move(k);
            // The member table stores an encoded value, and MemberSlot turns its integer into the
            // member's actual storage.
            m_pStack[iAbs + 2] = *c->MemberSlot(enc.m_iValue);
            m_pStack[iAbs + 3].SetInteger(iNext);
            return true;
        }
        case SQ_STRING: {
            CSqString* s = container.String();
            if (iPos >= static_cast<SqInteger>(s->Length())) {
                *pDone = true;
                return true;
            }
            m_pStack[iAbs + 1].SetInteger(iPos);
            // Bytes are read as signed char, the same as string indexing.
            m_pStack[iAbs + 2].SetInteger(static_cast<signed char>(s->Data()[iPos]));
            m_pStack[iAbs + 3].SetInteger(iPos + 1);
            return true;
        }
        case SQ_GENERATOR: {
            CSqGenerator* g = container.Generator();
            if (g->m_eState == GENERATOR_DEAD) {
                *pDone = true;
                return true;
            }
            // Each step resumes the generator once, and the key is a counter from 0. When the
            // generator dies during this resume, its final value is discarded and the loop ends.
            SqValue out;
            if (!ResumeGenerator(g, out))
                return false;
            if (g->m_eState == GENERATOR_DEAD) {
                *pDone = true;
                return true;
            }
            m_pStack[iAbs + 1].SetInteger(iPos);
            m_pStack[iAbs + 2] = std::move(out);
            m_pStack[iAbs + 3].SetInteger(iPos + 1);
            return true;
        }
        case SQ_INSTANCE: {
            SqValue mm;
            if (!GetMetaMethod(container, MT_NEXTI, mm))
                return Raise("_nexti failed");
            // `_nexti` gets null on the first step, while the state slot is still null, and the
            // previous key after that.
            SqValue prev = iterator.m_eType == SQ_NULL ? SqValue() : m_pStack[iAbs + 1];
            SqValue next;
            if (!CallFunction(mm, container, &prev, 1, &next))
                return false;
            if (next.IsNull()) {
                *pDone = true;
                return true;
            }
            SqValue value;
            // The key from `_nexti` is read back through Lookup, so instance fields, `_get` and
            // the default delegate all apply. A miss raises.
            int r = Lookup(container, next, value);
            if (r == LOOKUP_ERROR)
                return false;
            if (r == LOOKUP_MISSING)
                return Raise("_nexti returned an invalid idx");
            m_pStack[iAbs + 1] = next;
            m_pStack[iAbs + 2] = std::move(value);
            // The state is set to 1 only so later steps know they are not the first. `_nexti`
            // carries the real position in the key.
            m_pStack[iAbs + 3].SetInteger(1);
            return true;
        }
        default:
            return Raise("cannot iterate %s", SqTypeName(container.Type()));
        }
    }
}
