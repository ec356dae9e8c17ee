// Built-in methods of every type (the default delegates).
#include "SqApi.h"
#include "SqBaseLib.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace Torvane3D::Squirrel
{
    namespace
    {
        // T converts the VM handle every native receives into its thread; Self is argument 1, the
        // value the method was called on, so explicit script arguments start at index 2.
        CSqThread* T(CSqVM* p) { return CSqThread::From(p); }
        SqValue& Self(CSqThread* t) { return SqArg(t, 1); }
        int Argc(CSqThread* t) { return SqArgCount(t); }

        // Reads a number argument as an integer, sending floats through SqFloatToInteger, so
        // natives declared with "n" masks accept either kind.
        SqInteger IntArg(const SqValue& v)
        {
            if (v.Type() == SQ_FLOAT)
                return SqFloatToInteger(v.m_fValue);
            return v.m_iValue;
        }

        // ------------------------------------------------------------ shared
        int obj_tostring(CSqVM* v)
        {
            // Converts the receiver with the thread's own ToString; a false return means an error
            // was already raised, so SQ_ERROR is passed up unchanged.
            CSqThread* t = T(v);
            SqValue out;
            if (!t->ToString(Self(t), out))
                return SQ_ERROR;
            return SqReturn(t, out);
        }

        // Shared by every delegate below: asks the VM for a weak reference to argument 1, the
        // receiver, and returns 1 directly instead of going through SqReturn.
        int obj_weakref(CSqVM* v)
        {
            CSqThread* t = T(v);
            v->WeakRef(1);
            (void)t;
            return 1;
        }

        // ------------------------------------------------------------ numbers
        int num_tointeger(CSqVM* v)
        {
            // Floats go through SqFloatToInteger; integers and bools (the "n|b" mask) are returned
            // from m_iValue as they are.
            CSqThread* t = T(v);
            const SqValue& s = Self(t);
            return SqReturn(t, SqValue::Integer(s.Type() == SQ_FLOAT ? SqFloatToInteger(s.m_fValue) : s.m_iValue));
        }

        int num_tofloat(CSqVM* v)
        {
            CSqThread* t = T(v);
            const SqValue& s = Self(t);
            // Integers and bools are widened from m_iValue with a static_cast; a float receiver
            // comes back unchanged.
            return SqReturn(t, SqValue::Float(s.Type() == SQ_FLOAT ? s.m_fValue : static_cast<SqFloat>(s.m_iValue)));
        }

        int num_tochar(CSqVM* v)
        {
            CSqThread* t = T(v);
            const SqValue& s = Self(t);
            // Only the low 8 bits are kept, so the result is always a one-byte string: 321 & 0xFF
            // is 65, giving "A", and -1 gives the byte 0xFF.
            char c = static_cast<char>(static_cast<uint64_t>(s.Type() == SQ_FLOAT ? SqFloatToInteger(s.m_fValue) : s.m_iValue) & 0xFF);
            return SqReturn(t, SqValue(t->m_pState->Intern(&c, 1)));
        }

        // ------------------------------------------------------------ strings
        locale_t CLocale()
        {
            // Created once on first use by a function-local static; strtod_l with the "C" locale
            // reads '.' as the decimal point whatever locale the process has set.
            static locale_t s_Locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
            return s_Locale;
        }

        // String to number as C strtoll/strtod read it: the float path when the text has a
        // '.', or an 'e'/'E' with a base of 13 or less. False when no number can be read.
        bool StringToNumber(const CSqString* s, int iBase, bool bFloat, SqValue& out)
        {
            // strnlen stops at the first NUL, so bytes after an embedded NUL are never parsed.
            std::string text(s->Data(), strnlen(s->Data(), s->Length()));
            bool bHasDot = text.find('.') != std::string::npos;
            bool bHasExp = text.find_first_of("eE") != std::string::npos;
            // A dot sends any base to strtod, while an 'e' does so only for bases up to 13.
            // Example: "1e5" in base 10 gives 100000, but in base 16 it goes to strtoll and reads
            // 0x1e5 = 485.
            if (bHasDot || (bHasExp && iBase <= 13)) {
                char* pEnd = nullptr;
                double d = strtod_l(text.c_str(), &pEnd, CLocale());
                // Only a total failure is an error: strtod stops at the first character it cannot
                // use, so "12.5abc" yields 12.5 and the trailing text is ignored.
                if (pEnd == text.c_str())
                    return false;
                if (bFloat)
                    out.SetFloat(SqToFloat(d));
                else
                    out.SetInteger(SqFloatToInteger(d));
                return true;
            }
            // strtoll accepts base 0 or 2 to 36, and base 0 reaches it so a 0x or leading-0 prefix
            // picks the base; the other rejected bases yield a zero of the requested kind instead
            // of an error.
            if (iBase == 1 || iBase < 0 || iBase > 36) {
                if (bFloat)
                    out.SetFloat(0);
                else
                    out.SetInteger(0);
                return true;
            }
            char* pEnd = nullptr;
            errno = 0;
            // strtoll saturates at LLONG_MIN or LLONG_MAX for values that do not fit.
            long long n = strtoll(text.c_str(), &pEnd, iBase);
            // pEnd equal to the start means not one digit was read, as with "xyz" in base 10,
            // which is reported as failure.
            if (pEnd == text.c_str())
                return false;
            if (bFloat)
                out.SetFloat(static_cast<SqFloat>(n));
            else
                out.SetInteger(n);
            return true;
        }

        int str_len(CSqVM* v)
        {
            CSqThread* t = T(v);
            // The length counts bytes of the stored string, embedded NULs included, not
            // characters.
            return SqReturn(t, SqValue::Integer(static_cast<SqInteger>(Self(t).String()->Length())));
        }

        int str_tointeger(CSqVM* v)
        {
            CSqThread* t = T(v);
            // The optional base is clamped to [-1, 100] before the int cast, so a large script
            // value cannot wrap when narrowed; StringToNumber then turns -1, 1 and anything above
            // 36 into 0. Without an argument the base is 10.
            int iBase = Argc(t) >= 2 ? static_cast<int>(std::clamp<SqInteger>(IntArg(SqArg(t, 2)), -1, 100)) : 10;
            SqValue out;
            if (!StringToNumber(Self(t).String(), iBase, false, out))
                return v->ThrowError("cannot convert the string");
            return SqReturn(t, out);
        }

        int str_tofloat(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue out;
            // Always base 10 with float output; a string without '.' or 'e' goes through strtoll
            // and is widened, so "42" gives 42.0.
            if (!StringToNumber(Self(t).String(), 10, true, out))
                return v->ThrowError("cannot convert the string");
            return SqReturn(t, out);
        }

        // Start and end of a slice with negative positions from the end.
        bool SliceBounds(CSqThread* t, SqInteger nLength, SqInteger* pStart, SqInteger* pEnd)
        {
            // A missing start defaults to 0 and a missing end to the length; each is shifted once
            // by the length when negative. For length 5, (-2) gives [3, 5) and (1, -1) gives [1,
            // 4).
            SqInteger s = Argc(t) >= 2 ? IntArg(SqArg(t, 2)) : 0;
            SqInteger e = Argc(t) >= 3 ? IntArg(SqArg(t, 3)) : nLength;
            if (s < 0)
                s += nLength;
            if (e < 0)
                e += nLength;
            // Order is checked before range, so (4, 2) reports "wrong indexes", while a start of
            // -10 on length 5 becomes -5 and reports "slice out of range". s == e passes and
            // yields an empty range.
            if (s > e)
                return t->Raise("wrong indexes");
            if (s < 0 || e > nLength)
                return t->Raise("slice out of range");
            *pStart = s;
            *pEnd = e;
            return true;
        }

        int str_slice(CSqVM* v)
        {
            CSqThread* t = T(v);
            CSqString* s = Self(t).String();
            SqInteger a, b;
            if (!SliceBounds(t, static_cast<SqInteger>(s->Length()), &a, &b))
                return SQ_ERROR;
            // The bounds are already within [0, length], so the pointer arithmetic stays inside
            // the string; the piece is interned into the shared state.
            return SqReturn(t, SqValue(t->m_pState->Intern(s->Data() + a, static_cast<size_t>(b - a))));
        }

        int str_find(CSqVM* v)
        {
            CSqThread* t = T(v);
            CSqString* s = Self(t).String();
            CSqString* sub = SqArg(t, 2).String();
            // Unlike slice, a negative start is not counted from the end: it, or a start at or
            // past the length, returns 0 without a result, so an empty receiver never matches even
            // an empty needle.
            SqInteger iStart = Argc(t) >= 3 ? IntArg(SqArg(t, 3)) : 0;
            SqInteger n = static_cast<SqInteger>(s->Length());
            if (iStart < 0 || iStart >= n)
                return 0;
            std::string_view hay = s->View().substr(static_cast<size_t>(iStart));
            // Searching from iStart and adding it back gives the index in the full string:
            // "abcabc".find("c", 3) searches "abc", finds 2 and returns 5.
            size_t pos = hay.find(sub->View());
            if (pos == std::string_view::npos)
                return 0;
            return SqReturn(t, SqValue::Integer(iStart + static_cast<SqInteger>(pos)));
        }

        int CaseMap(CSqVM* v, bool bUpper)
        {
            CSqThread* t = T(v);
            CSqString* s = Self(t).String();
            // Works on a copy; the changed text becomes a new string through String() and the
            // receiver stays as it was.
            std::string text(s->Data(), s->Length());
            // Optional range [start, end) as slice takes it: only that part changes.
            SqInteger iStart, iEnd;
            if (!SliceBounds(t, static_cast<SqInteger>(text.size()), &iStart, &iEnd))
                return SQ_ERROR;
            // Only ASCII letters are shifted by 32; other bytes, including those of multi-byte
            // UTF-8 sequences, pass through. Example: "Hello".toupper(1, 3) changes indices 1 and
            // 2 and gives "HELlo".
            for (SqInteger i = iStart; i < iEnd; ++i) {
                char& c = text[static_cast<size_t>(i)];
                if (bUpper && c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 32);
                else if (!bUpper && c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c + 32);
            }
            return SqReturn(t, t->m_pState->String(text));
        }
        int str_tolower(CSqVM* v) { return CaseMap(v, false); }
        int str_toupper(CSqVM* v) { return CaseMap(v, true); }

        // ------------------------------------------------------------ tables
        int tab_len(CSqVM* v) { return SqReturn(T(v), SqValue::Integer(static_cast<SqInteger>(Self(T(v)).Table()->Count()))); }

        int tab_clear(CSqVM* v)
        {
            CSqThread* t = T(v);
            // The copy of the receiver keeps the table referenced while Clear runs and is what
            // gets returned, so calls can be chained.
            SqValue self = Self(t);
            self.Table()->Clear();
            return SqReturn(t, self);
        }

        int tab_map(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t), fn = SqArg(t, 2);
            // result holds the new array so it stays referenced while the script callbacks run.
            CSqArray* a = CSqArray::Create(t->m_pState, 0);
            SqValue result(a);
            SqValue args[2];
            // Next returns a negative position once iteration ends. CallFunction gets the table as
            // self and the key and value as its two arguments; results are appended in iteration
            // order and the keys are dropped.
            for (int64_t it = self.Table()->Next(0, &args[0], &args[1]); it >= 0; it = self.Table()->Next(it, &args[0], &args[1])) {
                SqValue r;
                // A failing callback stops the walk and propagates SQ_ERROR; the partial array is
                // not returned.
                if (!t->CallFunction(fn, self, args, 2, &r))
                    return SQ_ERROR;
                a->m_Values.push_back(r);
            }
            return SqReturn(t, result);
        }

        int tab_filter(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t), fn = SqArg(t, 2);
            CSqTable* out = CSqTable::Create(t->m_pState, 0);
            SqValue result(out);
            SqValue args[2];
            for (int64_t it = self.Table()->Next(0, &args[0], &args[1]); it >= 0; it = self.Table()->Next(it, &args[0], &args[1])) {
                SqValue r;
                if (!t->CallFunction(fn, self, args, 2, &r))
                    return SQ_ERROR;
                // Any result IsFalse does not accept keeps the pair in the new table under the
                // same key; the receiver itself is never changed.
                if (!r.IsFalse())
                    out->NewSlot(args[0], args[1]);
            }
            return SqReturn(t, result);
        }

        int obj_rawget(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue out;
            // Shared by tables, classes and instances per the masks in the lists below; a false
            // RawGet has already raised, so SQ_ERROR is returned.
            if (!t->RawGet(Self(t), SqArg(t, 2), out))
                return SQ_ERROR;
            return SqReturn(t, out);
        }

        int obj_rawset(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t);
            // Returns the receiver on success so rawset calls can be chained.
            if (!SqRawSet(t, self, SqArg(t, 2), SqArg(t, 3)))
                return SQ_ERROR;
            return SqReturn(t, self);
        }

        int obj_rawin(CSqVM* v)
        {
            CSqThread* t = T(v);
            bool b;
            // In takes the key first and the container second, the reverse of the order of the
            // script call's arguments.
            t->In(SqArg(t, 2), Self(t), &b);
            return SqReturn(t, SqValue::Bool(b));
        }

        int tab_rawdelete(CSqVM* v)
        {
            CSqThread* t = T(v);
            CSqTable* tab = Self(t).Table();
            // A missing key is not an error: 0 is returned without a result.
            SqNode* n = tab->Find(SqArg(t, 2));
            if (!n)
                return 0;
            // The value is copied out before Remove, since the node holding it belongs to the
            // table and is gone once the key is removed.
            SqValue old = n->m_Value;
            tab->Remove(SqArg(t, 2));
            return SqReturn(t, old);
        }

        int tab_getdelegate(CSqVM* v)
        {
            CSqThread* t = T(v);
            // A table without a delegate yields null rather than an error.
            CSqTable* d = Self(t).Table()->m_pDelegate;
            return SqReturn(t, d ? SqValue(d) : SqValue());
        }

        int tab_setdelegate(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t);
            // Checking the new delegate (a table or null per the ".t|o" mask) is left to
            // SqSetDelegate; the receiver is returned.
            if (!SqSetDelegate(t, self.Table(), SqArg(t, 2)))
                return SQ_ERROR;
            return SqReturn(t, self);
        }

        int TableList(CSqVM* v, bool bKeys)
        {
            CSqThread* t = T(v);
            CSqTable* tab = Self(t).Table();
            CSqArray* a = CSqArray::Create(t->m_pState, 0);
            SqValue result(a);
            SqValue k, val;
            // Keys or values are collected in the order Next yields them; the table is only read.
            for (int64_t it = tab->Next(0, &k, &val); it >= 0; it = tab->Next(it, &k, &val))
                a->m_Values.push_back(bKeys ? k : val);
            return SqReturn(t, result);
        }
        int tab_keys(CSqVM* v) { return TableList(v, true); }
        int tab_values(CSqVM* v) { return TableList(v, false); }

        // ------------------------------------------------------------ arrays
        std::vector<SqValue>& Vec(CSqThread* t) { return Self(t).Array()->m_Values; }

        int arr_len(CSqVM* v) { return SqReturn(T(v), SqValue::Integer(static_cast<SqInteger>(Vec(T(v)).size()))); }

        int arr_push(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t);
            // Argument 2 is appended as is; append and push both map here, and the receiver is
            // returned.
            Vec(t).push_back(SqArg(t, 2));
            return SqReturn(t, self);
        }

        int arr_pop(CSqVM* v)
        {
            CSqThread* t = T(v);
            std::vector<SqValue>& a = Vec(t);
            // Popping an empty array throws rather than returning null.
            if (a.empty())
                return v->ThrowError("empty array");
            // Moving the last element out before pop_back transfers it without an extra copy; the
            // moved-from slot is then destroyed.
            SqValue last = std::move(a.back());
            a.pop_back();
            return SqReturn(t, last);
        }

        int arr_top(CSqVM* v)
        {
            CSqThread* t = T(v);
            std::vector<SqValue>& a = Vec(t);
            if (a.empty())
                return v->ThrowError("top() on a empty array");
            // Returns the last element while leaving the array unchanged.
            return SqReturn(t, a.back());
        }

        int arr_insert(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t);
            std::vector<SqValue>& a = Vec(t);
            SqInteger idx = IntArg(SqArg(t, 2));
            // idx may equal the size, which appends: insert(3, x) on a 3-element array puts x at
            // the end. Float indices come through IntArg.
            if (idx < 0 || idx > static_cast<SqInteger>(a.size()))
                return v->ThrowError("index out of range");
            a.insert(a.begin() + idx, SqArg(t, 3));
            return SqReturn(t, self);
        }

        int arr_remove(CSqVM* v)
        {
            CSqThread* t = T(v);
            std::vector<SqValue>& a = Vec(t);
            SqInteger idx = IntArg(SqArg(t, 2));
            // Here idx must name an existing element, so idx == size is rejected, unlike insert.
            if (idx < 0 || idx >= static_cast<SqInteger>(a.size()))
                return v->ThrowError("idx out of range");
            // Copied before erase, which shifts later elements down over this slot.
            SqValue old = a[static_cast<size_t>(idx)];
            a.erase(a.begin() + idx);
            return SqReturn(t, old);
        }

        int arr_resize(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t);
            SqInteger n = IntArg(SqArg(t, 2));
            if (n < 0)
                return v->ThrowError("resizing to negative length");
            // Caps the new length at 1 << 26 = 67108864 elements; shrinking drops the tail and
            // growing fills with argument 3, or with null when it is absent.
            if (n > (1 << 26))
                return v->ThrowError("array size too large");
            SqValue fill = Argc(t) >= 3 ? SqArg(t, 3) : SqValue();
            Vec(t).resize(static_cast<size_t>(n), fill);
            return SqReturn(t, self);
        }

        int arr_reverse(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t);
            // Reverses in place and returns the same array.
            std::reverse(Vec(t).begin(), Vec(t).end());
            return SqReturn(t, self);
        }

        int arr_clear(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t);
            // The elements move into a local vector, so they are released when the function
            // returns, after the array is already empty.
            std::vector<SqValue> old;
            old.swap(Vec(t));
            return SqReturn(t, self);
        }

        int arr_extend(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t);
            // Argument 2's values are copied first so a.extend(a) is defined: [1, 2] extended by
            // itself gives [1, 2, 1, 2], whereas std::vector does not allow inserting its own
            // range into itself.
            std::vector<SqValue> other = SqArg(t, 2).Array()->m_Values;
            Vec(t).insert(Vec(t).end(), other.begin(), other.end());
            return SqReturn(t, self);
        }

        int arr_slice(CSqVM* v)
        {
            CSqThread* t = T(v);
            std::vector<SqValue>& a = Vec(t);
            SqInteger s, e;
            // Same rules as string slice: [10, 20, 30, 40].slice(-3, -1) gives [20, 30].
            if (!SliceBounds(t, static_cast<SqInteger>(a.size()), &s, &e))
                return SQ_ERROR;
            CSqArray* r = CSqArray::Create(t->m_pState, 0);
            SqValue result(r);
            r->m_Values.assign(a.begin() + s, a.begin() + e);
            return SqReturn(t, result);
        }

        int arr_find(CSqVM* v)
        {
            CSqThread* t = T(v);
            std::vector<SqValue>& a = Vec(t);
            // Linear scan with CSqThread::Equals; the first matching index is returned, and no
            // match returns 0 without a result.
            for (size_t i = 0; i < a.size(); ++i)
                if (CSqThread::Equals(a[i], SqArg(t, 2)))
                    return SqReturn(t, SqValue::Integer(static_cast<SqInteger>(i)));
            return 0;
        }

        // Number of parameters a callback takes, not counting `this`; -1 for varargs/native.
        int CallbackParams(const SqValue& fn)
        {
            // m_nParams counts the implicit this, so function(x) has 2 and yields 1. Native
            // closures and any other value report -1.
            if (fn.Type() == SQ_CLOSURE) {
                const CSqFuncProto* p = fn.Closure()->m_pProto;
                return p->m_bVarArgs ? -1 : p->m_nParams - 1;
            }
            return -1;
        }

        // map and apply: f(value), f(value, index) or f(value, index, array).
        int MapOrApply(CSqVM* v, bool bInPlace)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t), fn = SqArg(t, 2);
            int nParams = CallbackParams(fn);
            // A script callback must take 1 to 3 parameters; zero or more than three is rejected
            // with this message. Varargs and natives (-1) are called with the value alone.
            if (nParams == 0 || nParams > 3)
                return v->ThrowError("attempt to call 'array'");
            if (nParams < 0)
                nParams = 1;
            // The in-place variant writes back into the receiver and returns it; the other
            // collects results in a new array held by result.
            CSqArray* out = nullptr;
            SqValue result;
            if (!bInPlace) {
                out = CSqArray::Create(t->m_pState, 0);
                result = SqValue(out);
            }
            // The size is re-read on every pass, so a callback that grows the array lengthens the
            // loop and one that shrinks it ends the loop early.
            for (size_t i = 0; i < self.Array()->m_Values.size(); ++i) {
                // The arguments are ordered value, index, array so that nParams takes a prefix: 1
                // passes only the value, 3 passes all three.
                SqValue args[3] = {self.Array()->m_Values[i], SqValue::Integer(static_cast<SqInteger>(i)), self};
                SqValue r;
                if (!t->CallFunction(fn, self, args, nParams, &r))
                    return SQ_ERROR;
                if (bInPlace) {
                    // The callback may have shrunk the array, so the write-back is skipped when
                    // index i no longer exists.
                    if (i < self.Array()->m_Values.size())
                        self.Array()->m_Values[i] = r;
                } else {
                    out->m_Values.push_back(r);
                }
            }
            return SqReturn(t, bInPlace ? self : result);
        }
        int arr_map(CSqVM* v) { return MapOrApply(v, false); }
        int arr_apply(CSqVM* v) { return MapOrApply(v, true); }

        int arr_reduce(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t), fn = SqArg(t, 2);
            // Iterates a copy, so callbacks that change the array do not affect which values are
            // folded.
            std::vector<SqValue> values = self.Array()->m_Values;
            size_t i = 0;
            SqValue acc;
            // With an initial value every element is folded; without one the first element seeds
            // the accumulator, and an empty array returns 0 with no result. Example: [1, 2,
            // 3].reduce(f) computes f(f(1, 2), 3).
            if (Argc(t) >= 3)
                acc = SqArg(t, 3);
            else if (values.empty())
                return 0;
            else
                acc = values[i++];
            for (; i < values.size(); ++i) {
                SqValue args[2] = {acc, values[i]};
                // The callback's result overwrites acc directly and becomes the first argument of
                // the next call.
                if (!t->CallFunction(fn, self, args, 2, &acc))
                    return SQ_ERROR;
            }
            return SqReturn(t, acc);
        }

        int arr_filter(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t), fn = SqArg(t, 2);
            CSqArray* out = CSqArray::Create(t->m_pState, 0);
            SqValue result(out);
            for (size_t i = 0; i < self.Array()->m_Values.size(); ++i) {
                // Arguments are index then value, the reverse of map's value-first order; the kept
                // element is args[1], the value as read before the call.
                SqValue args[2] = {SqValue::Integer(static_cast<SqInteger>(i)), self.Array()->m_Values[i]};
                SqValue r;
                if (!t->CallFunction(fn, self, args, 2, &r))
                    return SQ_ERROR;
                if (!r.IsFalse())
                    out->m_Values.push_back(args[1]);
            }
            return SqReturn(t, result);
        }

        // Heap sort; the sequence of comparisons is part of the observable behaviour.
        struct SqSorter
        {
            // Thread used for comparisons, for laying out comparator calls on its stack and for
            // raising errors.
            CSqThread* t;
            // Holds the array being sorted, keeping it referenced; it is also passed to the
            // comparator as this.
            SqValue array;
            // Comparator; null selects the thread's built-in Compare.
            SqValue fn;
            // Element count captured when Run starts; Cmp compares against it after every script
            // call.
            size_t nSize;

            std::vector<SqValue>& A() { return array.Array()->m_Values; }

            // Writes the verdict for elements i and j into *pResult; a false return means an error
            // is already raised and the whole sort stops.
            bool Cmp(size_t i, size_t j, SqInteger* pResult)
            {
                // A script comparator counts its own step when the interpreter enters it.
                if (fn.Type() != SQ_CLOSURE && !t->CountStep())
                    return false;
                if (fn.IsNull()) {
                    int c;
                    if (!t->Compare(A()[i], A()[j], &c))
                        return false;
                    *pResult = c;
                    return true;
                }
                // The call is laid out on the stack directly: this runs n log n times.
                int iFunc = t->m_iTop;
                if (!t->EnsureStack(iFunc + 4))
                    return false;
                SqValue* s = t->m_pStack;
                s[iFunc] = fn;
                s[iFunc + 1] = array;
                s[iFunc + 2] = A()[i];
                s[iFunc + 3] = A()[j];
                t->m_iTop = iFunc + 4;
                // CallAt gets 3 arguments, the array as this and the two elements; the callee
                // leaves its return value in the function's slot at iFunc.
                bool bOk = t->CallAt(iFunc, 3, true);
                // The top is raised to at least iFunc + 1 so the return slot is in range while it
                // is read and then dropped by PopTo.
                if (t->m_iTop < iFunc + 1)
                    t->m_iTop = iFunc + 1;
                const SqValue& r = t->m_pStack[iFunc];
                eSqType eType = r.Type();
                // The result is read before PopTo clears the slot; integers pass through, floats
                // go through SqFloatToInteger, and a bool passes the type check below but is read
                // as 0.
                SqInteger iResult = eType == SQ_INTEGER ? r.m_iValue : eType == SQ_FLOAT ? SqFloatToInteger(r.m_fValue) : 0;
                t->PopTo(iFunc);
                if (!bOk)
                    return false;
                // A script comparator can change the array; once its size differs from nSize the
                // indices no longer hold, so the sort stops with an error.
                if (A().size() != nSize)
                    return t->Raise("array resized during sort operation");
                if (eType != SQ_INTEGER && eType != SQ_FLOAT && eType != SQ_BOOL)
                    return t->Raise("numeric value expected as return value of the compare function");
                *pResult = iResult;
                return true;
            }

            bool Sift(size_t root, size_t bottom)
            {
                // Sift-down over child positions root*2 and root*2+1, with bottom as the last
                // index included. At root 0, root*2 is 0 itself, so the root is first weighed
                // against element 1.
                while (root * 2 <= bottom) {
                    size_t child;
                    SqInteger c;
                    if (root * 2 == bottom) {
                        child = root * 2;
                    } else {
                        if (!Cmp(root * 2, root * 2 + 1, &c))
                            return false;
                        // A result above 0 means the left child is larger and is chosen; a tie
                        // picks the right child.
                        child = c > 0 ? root * 2 : root * 2 + 1;
                    }
                    if (!Cmp(root, child, &c))
                        return false;
                    // A negative result means the root sorts before the larger child, so they swap
                    // and sifting continues from the child; otherwise the heap order holds and the
                    // loop stops.
                    if (c < 0) {
                        // Only reachable at root 0, where the chosen child can be the root; a
                        // comparator claiming an element is less than itself is reported instead
                        // of swapping it with itself.
                        if (root == child)
                            return t->Raise("inconsistent compare function");
                        std::swap(A()[root], A()[child]);
                        root = child;
                    } else {
                        break;
                    }
                }
                return true;
            }

            bool Run()
            {
                nSize = A().size();
                if (nSize < 2)
                    return true;
                // i starts at nSize / 2 + 1 but the post-decrement makes the first Sift run at
                // nSize / 2; for 5 elements the heap is built by Sift(2, 4), Sift(1, 4), Sift(0,
                // 4).
                for (size_t i = nSize / 2 + 1; i-- > 0;)
                    if (!Sift(i, nSize - 1))
                        return false;
                // Each pass moves the current largest element to index i and re-sifts the prefix
                // [0, i - 1]; nSize is at least 2 here, so the loop ends after i = 1.
                for (size_t i = nSize - 1; i >= 1; --i) {
                    std::swap(A()[0], A()[i]);
                    if (!Sift(0, i - 1))
                        return false;
                }
                return true;
            }
        };

        int arr_sort(CSqVM* v)
        {
            CSqThread* t = T(v);
            // Without a comparator fn is null and the elements are ordered by t->Compare; the
            // receiver array is sorted in place and returned.
            SqSorter sorter{t, Self(t), Argc(t) >= 2 ? SqArg(t, 2) : SqValue(), 0};
            if (!sorter.Run())
                return SQ_ERROR;
            return SqReturn(t, sorter.array);
        }

        // ------------------------------------------------------------ functions
        int CallWithThis(CSqVM* v, bool bRaise, const SqValue* pArgs, int nArgs)
        {
            // Places the receiver function on top of the stack followed by pArgs, whose first
            // element serves as this; nArgs therefore includes this.
            CSqThread* t = T(v);
            SqValue fn = Self(t);
            int iFunc = t->m_iTop;
            // EnsureStack may grow the stack, so m_pStack is read only after it succeeds.
            if (!t->EnsureStack(iFunc + nArgs + 1))
                return SQ_ERROR;
            t->m_pStack[iFunc] = fn;
            for (int k = 0; k < nArgs; ++k)
                t->m_pStack[iFunc + 1 + k] = pArgs[k];
            t->m_iTop = iFunc + 1 + nArgs;
            bool bOk = t->CallAt(iFunc, nArgs, bRaise);
            // The return value is copied out of the function's slot before PopTo discards it; on
            // failure a null is kept instead.
            SqValue result = bOk ? t->m_pStack[iFunc] : SqValue();
            if (t->m_iTop < iFunc + 1)
                t->m_iTop = iFunc + 1;
            t->PopTo(iFunc);
            if (!bOk)
                return SQ_ERROR;
            return SqReturn(t, result);
        }

        int fn_call(CSqVM* v)
        {
            CSqThread* t = T(v);
            std::vector<SqValue> args;
            // Every argument after the receiver is forwarded, the first as this: f.call(obj, 1, 2)
            // calls f with this = obj and arguments 1 and 2.
            for (int k = 2; k <= Argc(t); ++k)
                args.push_back(SqArg(t, k));
            return CallWithThis(v, true, args.data(), static_cast<int>(args.size()));
        }

        int fn_pcall(CSqVM* v)
        {
            CSqThread* t = T(v);
            std::vector<SqValue> args;
            for (int k = 2; k <= Argc(t); ++k)
                args.push_back(SqArg(t, k));
            // Same forwarding as call, but false is passed as bRaise to CallAt.
            return CallWithThis(v, false, args.data(), static_cast<int>(args.size()));
        }

        int fn_acall(CSqVM* v)
        {
            CSqThread* t = T(v);
            // The array's elements become the arguments, the first as this; working on a copy
            // means the call does not see later changes to the array.
            std::vector<SqValue> args = SqArg(t, 2).Array()->m_Values;
            return CallWithThis(v, true, args.data(), static_cast<int>(args.size()));
        }

        int fn_pacall(CSqVM* v)
        {
            CSqThread* t = T(v);
            std::vector<SqValue> args = SqArg(t, 2).Array()->m_Values;
            return CallWithThis(v, false, args.data(), static_cast<int>(args.size()));
        }

        int fn_bindenv(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t);
            const SqValue& env = SqArg(t, 2);
            // The closure keeps only a weak reference to the new environment; keepWeak holds that
            // weak reference across the clone's allocation.
            CSqWeakRef* w = CSqWeakRef::Of(env.m_pObj);
            SqValue keepWeak(w);
            if (self.Type() == SQ_CLOSURE) {
                // The receiver is not changed: a clone gets the new environment and is returned.
                CSqClosure* c = self.Closure()->Clone(t->m_pState);
                SqValue r(c);
                // The clone carries its own reference to the previous environment, released here
                // before it is overwritten.
                if (c->m_pEnv)
                    SqRelease(c->m_pEnv);
                c->m_pEnv = w;
                SqAddRef(w);
                // UpdateFastPath runs after the environment change so the script closure's cached
                // state matches it; native closures skip this step.
                c->UpdateFastPath();
                return SqReturn(t, r);
            }
            CSqNativeClosure* c = self.NativeClosure()->Clone(t->m_pState);
            SqValue r(c);
            if (c->m_pEnv)
                SqRelease(c->m_pEnv);
            c->m_pEnv = w;
            SqAddRef(w);
            return SqReturn(t, r);
        }

        int fn_getinfos(CSqVM* v)
        {
            CSqThread* t = T(v);
            CSqSharedState* S = t->m_pState;
            const SqValue& self = Self(t);
            CSqTable* info = CSqTable::Create(S, 0);
            // result keeps the info table referenced while strings and arrays are allocated for
            // it.
            SqValue result(info);
            if (self.Type() == SQ_CLOSURE) {
                const CSqFuncProto* p = self.Closure()->m_pProto;
                info->NewSlot(S->String("native"), SqValue::Bool(false));
                info->NewSlot(S->String("name"), p->m_Name);
                info->NewSlot(S->String("src"), p->m_Source);
                CSqArray* params = CSqArray::Create(S, 0);
                // Each array is stored in the table before being filled, so it is already
                // referenced during later allocations.
                info->NewSlot(S->String("parameters"), SqValue(params));
                params->m_Values = p->m_ParamNames;
                // Varargs functions list the state's vargv name as one extra, final parameter
                // name.
                if (p->m_bVarArgs)
                    params->m_Values.push_back(S->m_strVargv);
                CSqArray* defaults = CSqArray::Create(S, 0);
                info->NewSlot(S->String("defparams"), SqValue(defaults));
                defaults->m_Values = self.Closure()->m_Defaults;
                // varargs is reported as the integer 1 or 0, while native is a bool.
                info->NewSlot(S->String("varargs"), SqValue::Integer(p->m_bVarArgs ? 1 : 0));
            } else {
                const CSqNativeClosure* c = self.NativeClosure();
                info->NewSlot(S->String("native"), SqValue::Bool(true));
                info->NewSlot(S->String("name"), c->m_Name);
                info->NewSlot(S->String("paramscheck"), SqValue::Integer(c->m_nParamsCheck));
                // typecheck is null when the native has no type masks; otherwise each mask is
                // converted with SqPublicTypeMask.
                if (c->m_TypeMasks.empty()) {
                    info->NewSlot(S->String("typecheck"), SqValue());
                } else {
                    CSqArray* masks = CSqArray::Create(S, 0);
                    info->NewSlot(S->String("typecheck"), SqValue(masks));
                    for (uint32_t m : c->m_TypeMasks)
                        masks->m_Values.push_back(SqValue::Integer(SqPublicTypeMask(m)));
                }
            }
            return SqReturn(t, result);
        }

        int fn_getroot(CSqVM* v)
        {
            CSqThread* t = T(v);
            // Native closures are rejected here, although setroot accepts both kinds.
            if (Self(t).Type() != SQ_CLOSURE)
                return v->ThrowError("closure expected");
            return SqReturn(t, t->RootOf(Self(t).m_pObj));
        }

        int fn_setroot(CSqVM* v)
        {
            CSqThread* t = T(v);
            const SqValue& self = Self(t);
            // The new weak reference gains its reference before the old one is released, so
            // passing the current root again keeps it alive. The method returns 0, with no result.
            CSqWeakRef* w = CSqWeakRef::Of(SqArg(t, 2).m_pObj);
            SqAddRef(w);
            // pp points at the root field of whichever closure kind the receiver is.
            CSqWeakRef** pp = self.Type() == SQ_CLOSURE ? &self.Closure()->m_pRoot : &self.NativeClosure()->m_pRoot;
            if (*pp)
                SqRelease(*pp);
            *pp = w;
            return 0;
        }

        // ------------------------------------------------------------ classes and instances
        int cls_instance(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue out;
            t->CreateInstanceOf(Self(t).Class(), out);
            return SqReturn(t, out);
        }

        int cls_getattributes(CSqVM* v)
        {
            CSqThread* t = T(v);
            CSqClass* c = Self(t).Class();
            const SqValue& key = SqArg(t, 2);
            // A null key selects the attributes of the class itself; any other key must name a
            // member found by GetMemberIndex.
            if (key.IsNull())
                return SqReturn(t, c->m_Attributes);
            SqInteger i;
            if (!c->GetMemberIndex(key, &i))
                return v->ThrowError("wrong index");
            return SqReturn(t, c->MemberInfo(i)->m_Attributes);
        }

        int cls_setattributes(CSqVM* v)
        {
            CSqThread* t = T(v);
            CSqClass* c = Self(t).Class();
            const SqValue& key = SqArg(t, 2);
            SqValue old;
            // Both branches return the previous attributes, so a caller can restore them later.
            if (key.IsNull()) {
                old = c->m_Attributes;
                c->m_Attributes = SqArg(t, 3);
                return SqReturn(t, old);
            }
            SqInteger i;
            if (!c->GetMemberIndex(key, &i))
                return v->ThrowError("wrong index");
            old = c->MemberInfo(i)->m_Attributes;
            c->MemberInfo(i)->m_Attributes = SqArg(t, 3);
            return SqReturn(t, old);
        }

        int cls_getbase(CSqVM* v)
        {
            CSqThread* t = T(v);
            CSqClass* b = Self(t).Class()->m_pBase;
            return SqReturn(t, b ? SqValue(b) : SqValue());
        }

        int NewMember(CSqVM* v, bool bRaw)
        {
            CSqThread* t = T(v);
            // Script arguments: 2 key, 3 value and 4 attributes (each null when absent), 5 the
            // static flag, set only when present and not IsFalse. bRaw goes to AddClassMember
            // unchanged, and success returns 0 with no result.
            SqValue attrs = Argc(t) >= 4 ? SqArg(t, 4) : SqValue();
            bool bStatic = Argc(t) >= 5 && !SqArg(t, 5).IsFalse();
            if (!t->AddClassMember(Self(t), SqArg(t, 2), Argc(t) >= 3 ? SqArg(t, 3) : SqValue(), attrs, bStatic, bRaw))
                return SQ_ERROR;
            return 0;
        }
        int cls_newmember(CSqVM* v) { return NewMember(v, false); }
        int cls_rawnewmember(CSqVM* v) { return NewMember(v, true); }

        int inst_getclass(CSqVM* v)
        {
            CSqThread* t = T(v);
            return SqReturn(t, SqValue(Self(t).Instance()->m_pClass));
        }

        // ------------------------------------------------------------ generators and threads
        int gen_getstatus(CSqVM* v)
        {
            // m_eState indexes s_szStates directly, so generator states 0, 1 and 2 are named
            // suspended, running and dead in that order.
            CSqThread* t = T(v);
            static const char* const s_szStates[] = {"suspended", "running", "dead"};
            return SqReturn(t, t->m_pState->String(s_szStates[Self(t).Generator()->m_eState]));
        }

        int thread_call(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t);
            std::vector<SqValue> args;
            for (int k = 2; k <= Argc(t); ++k)
                args.push_back(SqArg(t, k));
            SqValue result;
            if (!self.Thread()->RunThread(t, args.data(), static_cast<int>(args.size()), &result, false, false, true))
                return SQ_ERROR;
            return SqReturn(t, result);
        }

        int WakeUp(CSqVM* v, bool bThrow)
        {
            CSqThread* t = T(v);
            SqValue self = Self(t);
            // wakeup forwards at most one value, and only when given; otherwise RunThread gets
            // zero arguments.
            SqValue arg = Argc(t) >= 2 ? SqArg(t, 2) : SqValue();
            SqValue result;
            // Read before RunThread, since running the thread changes m_eState.
            bool bWasSuspended = self.Thread()->m_eState == SQ_THREAD_SUSPENDED;
            if (!self.Thread()->RunThread(t, &arg, Argc(t) >= 2 ? 1 : 0, &result, true, bThrow, true)) {
                // wakeupthrow(e, false): an error the thread does not catch stays there.
                if (bThrow && bWasSuspended && Argc(t) >= 3 && SqArg(t, 3).IsFalse()) {
                    // Clearing m_LastError and returning 0 ends the call with no result instead of
                    // an error.
                    t->m_LastError.SetNull();
                    return 0;
                }
                return SQ_ERROR;
            }
            return SqReturn(t, result);
        }
        int thread_wakeup(CSqVM* v) { return WakeUp(v, false); }
        int thread_wakeupthrow(CSqVM* v) { return WakeUp(v, true); }

        int thread_getstatus(CSqVM* v)
        {
            CSqThread* t = T(v);
            // Same direct indexing for threads: state 0 is idle, 1 running, 2 suspended.
            static const char* const s_szStates[] = {"idle", "running", "suspended"};
            return SqReturn(t, t->m_pState->String(s_szStates[Self(t).Thread()->m_eState]));
        }

        int thread_getstackinfos(CSqVM* v)
        {
            CSqThread* t = T(v);
            // The stack level in argument 2 is read with IntArg, so a float level is accepted too.
            return SqReturn(t, SqStackInfos(t, Self(t).Thread(), IntArg(SqArg(t, 2))));
        }

        int weak_ref(CSqVM* v)
        {
            CSqThread* t = T(v);
            return SqReturn(t, Self(t).WeakRef()->Get());
        }

        // Entries are name, native, parameter count and type mask; argument 1, the receiver, is
        // counted and takes the first mask letter. Negative counts pair with the optional
        // arguments the functions test with Argc, and the all-null entry ends each list.
        const SSqNativeEntry s_NumberDelegate[] = {
            {"tointeger", num_tointeger, 1, "n|b"},
            {"tofloat", num_tofloat, 1, "n|b"},
            {"tostring", obj_tostring, 1, "."},
            {"tochar", num_tochar, 1, "n|b"},
            {"weakref", obj_weakref, 1, nullptr},
            {nullptr, nullptr, 0, nullptr},
        };

        // tointeger's -1 leaves the base optional; find's -2 matches str_find, which always reads
        // argument 2 while argument 3 stays optional.
        const SSqNativeEntry s_StringDelegate[] = {
            {"len", str_len, 1, "s"},
            {"tointeger", str_tointeger, -1, "sn"},
            {"tofloat", str_tofloat, 1, "s"},
            {"tostring", obj_tostring, 1, "."},
            {"slice", str_slice, -1, "snn"},
            {"find", str_find, -2, "ssn"},
            {"tolower", str_tolower, -1, "snn"},
            {"toupper", str_toupper, -1, "snn"},
            {"weakref", obj_weakref, 1, nullptr},
            {nullptr, nullptr, 0, nullptr},
        };

        const SSqNativeEntry s_TableDelegate[] = {
            {"len", tab_len, 1, "t"},
            {"rawget", obj_rawget, 2, "t"},
            {"rawset", obj_rawset, 3, "t"},
            {"rawdelete", tab_rawdelete, 2, "t"},
            {"rawin", obj_rawin, 2, "t"},
            {"weakref", obj_weakref, 1, nullptr},
            {"tostring", obj_tostring, 1, "."},
            {"clear", tab_clear, 1, "."},
            {"setdelegate", tab_setdelegate, 2, ".t|o"},
            {"getdelegate", tab_getdelegate, 1, "."},
            {"filter", tab_filter, 2, "tc"},
            {"map", tab_map, 2, "tc"},
            {"keys", tab_keys, 1, "t"},
            {"values", tab_values, 1, "t"},
            {nullptr, nullptr, 0, nullptr},
        };

        // append and push share arr_push; resize is -2 because its fill value is optional, and
        // reduce likewise takes an optional initial value.
        const SSqNativeEntry s_ArrayDelegate[] = {
            {"len", arr_len, 1, "a"},
            {"append", arr_push, 2, "a"},
            {"extend", arr_extend, 2, "aa"},
            {"push", arr_push, 2, "a"},
            {"pop", arr_pop, 1, "a"},
            {"top", arr_top, 1, "a"},
            {"insert", arr_insert, 3, "an"},
            {"remove", arr_remove, 2, "an"},
            {"resize", arr_resize, -2, "an"},
            {"reverse", arr_reverse, 1, "a"},
            {"sort", arr_sort, -1, "ac"},
            {"slice", arr_slice, -1, "ann"},
            {"weakref", obj_weakref, 1, nullptr},
            {"tostring", obj_tostring, 1, "."},
            {"clear", arr_clear, 1, "."},
            {"map", arr_map, 2, "ac"},
            {"apply", arr_apply, 2, "ac"},
            {"reduce", arr_reduce, -2, "ac"},
            {"filter", arr_filter, 2, "ac"},
            {"find", arr_find, 2, "a."},
            {nullptr, nullptr, 0, nullptr},
        };

        // acall and pacall take exactly the argument array, while call and pcall take any number
        // of arguments after the receiver.
        const SSqNativeEntry s_ClosureDelegate[] = {
            {"call", fn_call, -1, "c"},
            {"pcall", fn_pcall, -1, "c"},
            {"acall", fn_acall, 2, "ca"},
            {"pacall", fn_pacall, 2, "ca"},
            {"weakref", obj_weakref, 1, nullptr},
            {"tostring", obj_tostring, 1, "."},
            {"bindenv", fn_bindenv, 2, "ct|y|x"},
            {"getinfos", fn_getinfos, 1, "c"},
            {"getroot", fn_getroot, 1, "c"},
            {"setroot", fn_setroot, 2, "ct"},
            {nullptr, nullptr, 0, nullptr},
        };

        // newmember and rawnewmember are -3: the key is argument 2, and NewMember reads arguments
        // 3 to 5 only when present.
        const SSqNativeEntry s_ClassDelegate[] = {
            {"getattributes", cls_getattributes, 2, "y."},
            {"setattributes", cls_setattributes, 3, "y.."},
            {"rawget", obj_rawget, 2, "y"},
            {"rawset", obj_rawset, 3, "y"},
            {"rawin", obj_rawin, 2, "y"},
            {"weakref", obj_weakref, 1, nullptr},
            {"tostring", obj_tostring, 1, "."},
            {"instance", cls_instance, 1, "y"},
            {"getbase", cls_getbase, 1, "y"},
            {"newmember", cls_newmember, -3, "y"},
            {"rawnewmember", cls_rawnewmember, -3, "y"},
            {nullptr, nullptr, 0, nullptr},
        };

        const SSqNativeEntry s_InstanceDelegate[] = {
            {"getclass", inst_getclass, 1, "x"},
            {"rawget", obj_rawget, 2, "x"},
            {"rawset", obj_rawset, 3, "x"},
            {"rawin", obj_rawin, 2, "x"},
            {"weakref", obj_weakref, 1, nullptr},
            {"tostring", obj_tostring, 1, "."},
            {nullptr, nullptr, 0, nullptr},
        };

        const SSqNativeEntry s_GeneratorDelegate[] = {
            {"getstatus", gen_getstatus, 1, "g"},
            {"weakref", obj_weakref, 1, nullptr},
            {"tostring", obj_tostring, 1, "."},
            {nullptr, nullptr, 0, nullptr},
        };

        // wakeupthrow requires the thrown value and allows the optional bool that WakeUp reads as
        // argument 3.
        const SSqNativeEntry s_ThreadDelegate[] = {
            {"call", thread_call, -1, "v"},
            {"wakeup", thread_wakeup, -1, "v"},
            {"wakeupthrow", thread_wakeupthrow, -2, "v.b"},
            {"getstatus", thread_getstatus, 1, "v"},
            {"weakref", obj_weakref, 1, nullptr},
            {"getstackinfos", thread_getstackinfos, 2, "vn"},
            {"tostring", obj_tostring, 1, "."},
            {nullptr, nullptr, 0, nullptr},
        };

        const SSqNativeEntry s_WeakRefDelegate[] = {
            {"ref", weak_ref, 1, "w"},
            {"weakref", obj_weakref, 1, nullptr},
            {"tostring", obj_tostring, 1, "."},
            {nullptr, nullptr, 0, nullptr},
        };

        // v keeps the new table referenced while SqRegisterNatives fills it.
        SqValue MakeDelegate(CSqThread* t, const SSqNativeEntry* pEntries)
        {
            CSqTable* d = CSqTable::Create(t->m_pState, 0);
            SqValue v(d);
            SqRegisterNatives(t, d, pEntries);
            return v;
        }
    }

    // Builds one delegate table per built-in type and stores it on the shared state; the
    // assignments replace earlier values, so each call installs fresh tables.
    void SqRegisterDelegates(CSqThread* t)
    {
        CSqSharedState* S = t->m_pState;
        S->m_NumberDelegate = MakeDelegate(t, s_NumberDelegate);
        S->m_StringDelegate = MakeDelegate(t, s_StringDelegate);
        S->m_TableDelegate = MakeDelegate(t, s_TableDelegate);
        S->m_ArrayDelegate = MakeDelegate(t, s_ArrayDelegate);
        S->m_ClosureDelegate = MakeDelegate(t, s_ClosureDelegate);
        S->m_ClassDelegate = MakeDelegate(t, s_ClassDelegate);
        S->m_InstanceDelegate = MakeDelegate(t, s_InstanceDelegate);
        S->m_GeneratorDelegate = MakeDelegate(t, s_GeneratorDelegate);
        S->m_ThreadDelegate = MakeDelegate(t, s_ThreadDelegate);
        S->m_WeakRefDelegate = MakeDelegate(t, s_WeakRefDelegate);
    }
}
