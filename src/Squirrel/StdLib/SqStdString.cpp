// The string library: format/printf, strip, lstrip, rstrip, split, escape, startswith,
// endswith, and the regexp class over our regexp engine.
#include "SqStdInternal.h"
#include "SqStdRegexp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace Torvane3D::Squirrel
{
    namespace
    {
        // A non-string argument reads as an empty string of length 0, so callers never get a null
        // pointer.
        const char* StringArg(CSqVM* v, int iIndex, size_t* pnLength)
        {
            const char* p;
            if (v->GetString(iIndex, &p, pnLength))
                return p;
            *pnLength = 0;
            return "";
        }

        // ---------------------------------------------------------------- format
        struct SConversion
        {
            // The flags are the printf flags '-', '+', ' ', '#' and '0', read in any order and
            // repeatable.
            bool bMinus = false, bPlus = false, bSpace = false, bHash = false, bZero = false;
            // Here -1 means the width or precision was not given. ParseNumber keeps given values
            // within 0..99.
            int iWidth = -1;
            int iPrecision = -1;
        };

        // Used for %c and %s. The '0' flag is ignored here, so padding is always spaces, placed on
        // the right when '-' is set.
        void Pad(std::string& out, const char* p, size_t n, const SConversion& conv)
        {
            size_t nPad = conv.iWidth > 0 && static_cast<size_t>(conv.iWidth) > n ? static_cast<size_t>(conv.iWidth) - n : 0;
            if (!conv.bMinus)
                out.append(nPad, ' ');
            out.append(p, n);
            if (conv.bMinus)
                out.append(nPad, ' ');
        }

        // Writes 0..99 (width and precision are at most two digits).
        char* PutSmall(char* p, int i)
        {
            // Only tens and units are written, which is enough because ParseNumber rejects a third
            // digit.
            if (i >= 10)
                *p++ = static_cast<char>('0' + i / 10);
            *p++ = static_cast<char>('0' + i % 10);
            return p;
        }

        // A float conversion through the C library, rebuilt from the validated parts.
        void FormatFloat(std::string& out, const SConversion& conv, char cConversion, double fValue)
        {
            // The worst case is "%-+ #099.99e": 12 characters plus the terminator, which fits in
            // 16.
            char szConversion[16];
            char* p = szConversion;
            *p++ = '%';
            if (conv.bMinus)
                *p++ = '-';
            if (conv.bPlus)
                *p++ = '+';
            if (conv.bSpace)
                *p++ = ' ';
            if (conv.bHash)
                *p++ = '#';
            if (conv.bZero)
                *p++ = '0';
            if (conv.iWidth >= 0)
                p = PutSmall(p, conv.iWidth);
            if (conv.iPrecision >= 0) {
                *p++ = '.';
                p = PutSmall(p, conv.iPrecision);
            }
            *p++ = cConversion;
            *p = '\0';
            // The longest text is a float of 39 digits with 99 decimals.
            char szBuffer[256];
            // snprintf returns the length it wanted, which can exceed the buffer.
            int n = snprintf(szBuffer, sizeof(szBuffer), szConversion, fValue);
            // Clamped to 255 so that a truncated result never appends past the bytes actually
            // written.
            if (n > 0)
                out.append(szBuffer, std::min(static_cast<size_t>(n), sizeof(szBuffer) - 1));
        }

        // d i u o x X as C defines them: sign or prefix, at least `precision` digits (none for
        // a zero with precision 0), zero padding only without '-' and without a precision.
        void FormatInteger(std::string& out, const SConversion& conv, char cConversion, SqInteger iValue)
        {
            bool bSigned = cConversion == 'd' || cConversion == 'i';
            uint64_t u = static_cast<uint64_t>(iValue);
            char szSign[3] = {};
            if (bSigned) {
                if (iValue < 0) {
                    // Negation in unsigned arithmetic also gives the magnitude of the most
                    // negative SqInteger.
                    u = 0 - u;
                    szSign[0] = '-';
                } else if (conv.bPlus) {
                    szSign[0] = '+';
                } else if (conv.bSpace) {
                    szSign[0] = ' ';
                }
            }
            // Conversions u, o, x and X print the two's-complement bits as unsigned, so -1 with
            // 'x' prints 16 f digits.
            unsigned uBase = cConversion == 'o' ? 8 : (cConversion == 'x' || cConversion == 'X') ? 16 : 10;
            const char* szDigits = cConversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char szNumber[24];
            char* pEnd = szNumber + sizeof(szNumber);
            char* p = pEnd;
            // A zero value yields no digits at all. The default precision of 1 then adds the
            // single '0'.
            for (uint64_t v = u; v != 0; v /= uBase)
                *--p = szDigits[v % uBase];
            size_t nDigits = static_cast<size_t>(pEnd - p);
            size_t nPrecision = conv.iPrecision >= 0 ? static_cast<size_t>(conv.iPrecision) : 1;
            // With '#', octal gets a leading zero by raising the precision. For example, 8 gives
            // digits "10" and precision 3, so it prints "010"; a zero with precision 0 prints "0".
            if (conv.bHash && cConversion == 'o' && nPrecision <= nDigits && (nDigits == 0 || *p != '0'))
                nPrecision = nDigits + 1;
            // The prefix 0x or 0X uses the sign slot, which is free because hex conversions are
            // unsigned. A zero value gets no prefix.
            if (conv.bHash && uBase == 16 && u != 0) {
                szSign[0] = '0';
                szSign[1] = cConversion;
            }
            size_t nSign = strlen(szSign);
            size_t nZeros = nPrecision > nDigits ? nPrecision - nDigits : 0;
            size_t nLength = nSign + nZeros + nDigits;
            // For example, "%5.3d" of 7 gives two zeros, three characters and two spaces: "  007".
            size_t nPad = conv.iWidth > 0 && static_cast<size_t>(conv.iWidth) > nLength ? static_cast<size_t>(conv.iWidth) - nLength : 0;
            // Zero padding goes between the sign and the digits. For example, "%06d" of -42 gives
            // nLength 3, and the padding becomes zeros: "-00042".
            if (conv.bZero && !conv.bMinus && conv.iPrecision < 0) {
                nZeros += nPad;
                nPad = 0;
            }
            if (!conv.bMinus)
                out.append(nPad, ' ');
            out.append(szSign, nSign);
            out.append(nZeros, '0');
            out.append(p, nDigits);
            if (conv.bMinus)
                out.append(nPad, ' ');
        }

        // Parses up to two digits; false when there are more.
        bool ParseNumber(const char* f, size_t n, size_t* pi, int* pOut)
        {
            // Width and precision default to 0 when no digit follows. For example, "%.f" means
            // precision 0.
            int iDigits = 0, iValue = 0;
            while (*pi < n && f[*pi] >= '0' && f[*pi] <= '9') {
                iValue = iValue * 10 + (f[*pi] - '0');
                ++iDigits;
                ++*pi;
                // A third digit fails at once, so a value of 100 or more is never returned.
                if (iDigits > 2)
                    return false;
            }
            *pOut = iValue;
            return true;
        }

        // Appends the formatted text; SQ_ERROR after throwing.
        int Format(CSqVM* v, int iFormat, std::string& out)
        {
            // Conversions take arguments in order starting just after the format string. Each one
            // bumps iArg, and running past the stack top throws.
            size_t n;
            const char* f = StringArg(v, iFormat, &n);
            int iArg = iFormat + 1;
            int nTop = v->GetTop();
            size_t i = 0;
            while (i < n) {
                // Everything before the next '%' (or the rest of the text) is copied verbatim.
                const char* pPercent = static_cast<const char*>(memchr(f + i, '%', n - i));
                size_t iEnd = pPercent ? static_cast<size_t>(pPercent - f) : n;
                out.append(f + i, iEnd - i);
                i = iEnd + 1;
                // No '%' was found, so iEnd = n and i = n + 1; this is the only normal way out of
                // the loop.
                if (i > n)
                    break;
                // "%%" emits one '%' and uses no argument.
                if (i < n && f[i] == '%') {
                    out += '%';
                    ++i;
                    continue;
                }
                SConversion conv;
                for (bool bFlag = true; bFlag && i < n; ) {
                    switch (f[i]) {
                    case '-': conv.bMinus = true; break;
                    case '+': conv.bPlus = true; break;
                    case ' ': conv.bSpace = true; break;
                    case '#': conv.bHash = true; break;
                    case '0': conv.bZero = true; break;
                    // continue skips the ++i below, so the first non-flag character stays for the
                    // width parsing.
                    default: bFlag = false; continue;
                    }
                    ++i;
                }
                if (i < n && f[i] >= '0' && f[i] <= '9' && !ParseNumber(f, n, &i, &conv.iWidth))
                    return v->ThrowError("width format too long");
                if (i < n && f[i] == '.') {
                    ++i;
                    if (!ParseNumber(f, n, &i, &conv.iPrecision))
                        return v->ThrowError("precision format too long");
                }
                if (iArg > nTop)
                    return v->ThrowError("not enough parameters for the given format string");
                // A '%' at the very end of the text gives '\0', which falls to the default case
                // and throws "invalid format". This happens only once the argument check above has
                // passed.
                char cConversion = i < n ? f[i++] : '\0';
                eSqType eType = v->GetType(iArg);
                switch (cConversion) {
                case 'd':
                case 'i':
                case 'u':
                case 'o':
                case 'x':
                case 'X':
                case 'c': {
                    SqInteger iValue;
                    // Floats and bools are accepted too and converted by GetInteger. %c keeps only
                    // the low byte of the value.
                    if ((eType != SQ_INTEGER && eType != SQ_FLOAT && eType != SQ_BOOL) || !v->GetInteger(iArg, &iValue))
                        return v->ThrowError("integer expected for the specified format");
                    if (cConversion == 'c') {
                        char c = static_cast<char>(iValue);
                        Pad(out, &c, 1, conv);
                    } else {
                        FormatInteger(out, conv, cConversion, iValue);
                    }
                    break;
                }
                case 'e':
                case 'E':
                case 'f':
                case 'g':
                case 'G': {
                    SqFloat fValue;
                    // Integers are accepted and converted by GetFloat.
                    if ((eType != SQ_INTEGER && eType != SQ_FLOAT) || !v->GetFloat(iArg, &fValue))
                        return v->ThrowError("float expected for the specified format");
                    FormatFloat(out, conv, cConversion, static_cast<double>(fValue));
                    break;
                }
                case 's': {
                    const char* s;
                    size_t nLength;
                    if (eType != SQ_STRING || !v->GetString(iArg, &s, &nLength))
                        return v->ThrowError("string expected for the specified format");
                    // As C text: the string ends at its first zero byte.
                    nLength = strnlen(s, nLength);
                    // The precision caps the number of bytes taken from the string. For example,
                    // "%.2s" of "abc" gives "ab".
                    if (conv.iPrecision >= 0 && static_cast<size_t>(conv.iPrecision) < nLength)
                        nLength = static_cast<size_t>(conv.iPrecision);
                    Pad(out, s, nLength, conv);
                    break;
                }
                default: return v->ThrowError("invalid format");
                }
                // Only reached after a conversion consumed its argument. Extra arguments beyond
                // the format are ignored.
                ++iArg;
            }
            return 0;
        }

        // Returns the formatted text as a string. A format error has already thrown, so SQ_ERROR
        // is passed through.
        int string_format(CSqVM* v)
        {
            std::string out;
            if (Format(v, 2, out) != 0)
                return SQ_ERROR;
            v->PushString(out.data(), out.size());
            return 1;
        }

        // Formats as format does and sends the text to the VM's print function. Nothing is printed
        // when none is set.
        int string_printf(CSqVM* v)
        {
            std::string out;
            if (Format(v, 2, out) != 0)
                return SQ_ERROR;
            // The text is passed as the argument to a "%s" format, so '%' characters in it are not
            // read as conversions again.
            if (SqPrintFunction pPrint = v->GetPrintFunction())
                pPrint(v, "%s", out.c_str());
            return 0;
        }

        // ---------------------------------------------------------------- text functions
        bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

        int Strip(CSqVM* v, bool bLeft, bool bRight)
        {
            size_t n;
            const char* s = StringArg(v, 2, &n);
            size_t iBegin = 0, iEnd = n;
            while (bLeft && iBegin < iEnd && IsSpace(s[iBegin]))
                ++iBegin;
            // The iEnd > iBegin guard stops the right scan where the left scan ended, so an
            // all-space string gives "".
            while (bRight && iEnd > iBegin && IsSpace(s[iEnd - 1]))
                --iEnd;
            v->PushString(s + iBegin, iEnd - iBegin);
            return 1;
        }

        int string_strip(CSqVM* v) { return Strip(v, true, true); }
        int string_lstrip(CSqVM* v) { return Strip(v, true, false); }
        int string_rstrip(CSqVM* v) { return Strip(v, false, true); }

        // Each byte of the second argument separates fields; empty fields are kept except a
        // trailing one. Both strings end at their first zero byte, as C text.
        int string_split(CSqVM* v)
        {
            size_t n, nSeparators;
            const char* s = StringArg(v, 2, &n);
            const char* szSeparators = StringArg(v, 3, &nSeparators);
            n = strnlen(s, n);
            nSeparators = strnlen(szSeparators, nSeparators);
            if (nSeparators == 0)
                return v->ThrowError("empty separators string");
            // A lookup table indexed by byte value, so each text byte is tested in constant time.
            bool bSeparator[256] = {};
            for (size_t k = 0; k < nSeparators; ++k)
                bSeparator[static_cast<uint8_t>(szSeparators[k])] = true;
            // With the optional bool argument 4 set, all empty fields are dropped, not only the
            // trailing one.
            bool bSkipEmpty = false;
            if (v->GetTop() >= 4)
                v->GetBool(4, &bSkipEmpty);
            v->NewArray(0);
            size_t iField = 0;
            for (size_t k = 0; k < n; ++k) {
                if (bSeparator[static_cast<uint8_t>(s[k])]) {
                    // For example, "a,,b," split by "," gives "a", "", "b", and with skipping
                    // gives "a", "b". A leading separator gives a first field of "".
                    if (!bSkipEmpty || k > iField) {
                        v->PushString(s + iField, k - iField);
                        v->ArrayAppend(-2);
                    }
                    iField = k + 1;
                }
            }
            // The last field is added only when non-empty, so an empty text gives an empty array.
            if (iField < n) {
                v->PushString(s + iField, n - iField);
                v->ArrayAppend(-2);
            }
            return 1;
        }

        // Quotes and backslashes get a backslash, a zero byte is \0, every other byte outside
        // printable ASCII is \x with two hex digits.
        int string_escape(CSqVM* v)
        {
            size_t n;
            const char* s = StringArg(v, 2, &n);
            std::string out;
            out.reserve(n + 8);
            static const char s_szHex[] = "0123456789abcdef";
            for (size_t k = 0; k < n; ++k) {
                uint8_t c = static_cast<uint8_t>(s[k]);
                switch (c) {
                case '"': out += "\\\""; break;
                case '\'': out += "\\'"; break;
                case '\\': out += "\\\\"; break;
                case 0: out += "\\0"; break;
                default:
                    // For example, byte 0x1B becomes "\x1b". The byte 0x7F (DEL) is escaped too.
                    if (c < 0x20 || c >= 0x7F) {
                        out += "\\x";
                        out += s_szHex[c >> 4];
                        out += s_szHex[c & 15];
                    } else {
                        out += static_cast<char>(c);
                    }
                    break;
                }
            }
            v->PushString(out.data(), out.size());
            return 1;
        }

        int string_startswith(CSqVM* v)
        {
            size_t n, nPrefix;
            const char* s = StringArg(v, 2, &n);
            const char* p = StringArg(v, 3, &nPrefix);
            // The length test comes first, so memcmp never reads past s. An empty prefix is always
            // true.
            v->PushBool(nPrefix <= n && memcmp(s, p, nPrefix) == 0);
            return 1;
        }

        int string_endswith(CSqVM* v)
        {
            size_t n, nSuffix;
            const char* s = StringArg(v, 2, &n);
            const char* p = StringArg(v, 3, &nSuffix);
            // The && skips the pointer arithmetic when the suffix is longer than the text.
            v->PushBool(nSuffix <= n && memcmp(s + n - nSuffix, p, nSuffix) == 0);
            return 1;
        }

        // Parameter counts include the `this` slot, and a negative count sets a minimum number of
        // arguments. In the masks, '.' accepts any type, 's' a string, 'b' a bool, 'n' a number
        // and 'x' an instance.
        const SSqStdFunction s_StringFunctions[] = {
            {"format", string_format, -2, ".s"},
            {"printf", string_printf, -2, ".s"},
            {"strip", string_strip, 2, ".s"},
            {"lstrip", string_lstrip, 2, ".s"},
            {"rstrip", string_rstrip, 2, ".s"},
            {"split", string_split, -3, ".ssb"},
            {"escape", string_escape, 2, ".s"},
            {"startswith", string_startswith, 3, ".ss"},
            {"endswith", string_endswith, 3, ".ss"},
            {nullptr, nullptr, 0, nullptr},
        };

        // ---------------------------------------------------------------- regexp class
        const char s_RegexpTag = 0;

        // The release hook set by BindRegexp deletes the compiled pattern with its instance.
        void ReleaseRegexp(void* p, void*) { delete static_cast<CSqRegexp*>(p); }

        // Returns null when the value at iIndex is not an instance tagged with s_RegexpTag. The
        // pointer itself can still be null when no pattern was ever bound.
        CSqRegexp* GetRegexp(CSqVM* v, int iIndex)
        {
            void* p = nullptr;
            if (!v->GetInstanceUP(iIndex, &p, &s_RegexpTag))
                return nullptr;
            return static_cast<CSqRegexp*>(p);
        }

        // The new pattern and its hook are installed before any pattern already bound is deleted.
        void BindRegexp(CSqVM* v, CSqRegexp* pRegexp)
        {
            CSqRegexp* pOld = GetRegexp(v, 1);
            v->SetInstanceUP(1, pRegexp);
            v->SetReleaseHook(1, ReleaseRegexp);
            delete pOld;
        }

        // Compiles argument 2. On failure the pattern is freed and the compiler's message is
        // thrown, passed through "%s" so a '%' in it is not formatted.
        int regexp_constructor(CSqVM* v)
        {
            size_t n;
            const char* p = StringArg(v, 2, &n);
            CSqRegexp* pRegexp = new CSqRegexp();
            std::string strError;
            if (!pRegexp->Compile(p, n, strError)) {
                delete pRegexp;
                return v->ThrowError("%s", strError.c_str());
            }
            BindRegexp(v, pRegexp);
            return 0;
        }

        // A group that took no part gives the span {begin = 0, end = 0}.
        void PushSpan(CSqVM* v, size_t iBegin, size_t iEnd)
        {
            if (iBegin == CSqRegexp::UNSET || iEnd == CSqRegexp::UNSET)
                iBegin = iEnd = 0;
            v->NewTable();
            v->PushString("begin");
            v->PushInteger(static_cast<SqInteger>(iBegin));
            v->NewSlot(-3, false);
            v->PushString("end");
            v->PushInteger(static_cast<SqInteger>(iEnd));
            v->NewSlot(-3, false);
        }

        // Runs the regexp of `this` over argument 2 from the start in argument 3 (default 0).
        // Returns 1 on a match, 0 on none, SQ_ERROR after throwing.
        int Execute(CSqVM* v, bool bFull, std::vector<size_t>& captures)
        {
            CSqRegexp* pRegexp = GetRegexp(v, 1);
            if (!pRegexp)
                return v->ThrowError("invalid regexp");
            size_t n;
            const char* s = StringArg(v, 2, &n);
            SqInteger iStart = 0;
            if (v->GetTop() >= 3)
                v->GetInteger(3, &iStart);
            // A start below 0 or past the end of the text is no match rather than an error. A
            // start equal to the length is allowed, so an empty pattern can still match there.
            if (iStart < 0 || static_cast<uint64_t>(iStart) > n)
                return 0;
            // Running out of the engine's step budget becomes a script error instead of a wrong
            // "no match".
            switch (pRegexp->Exec(s, n, static_cast<size_t>(iStart), bFull, captures)) {
            case CSqRegexp::REGEXP_MATCH: return 1;
            case CSqRegexp::REGEXP_NO_MATCH: return 0;
            default: return v->ThrowError("the regular expression needs too many steps on this text");
            }
        }

        // The full form: the match must cover the text from the start offset to its end, giving
        // true or false.
        int regexp_match(CSqVM* v)
        {
            std::vector<size_t> captures;
            int r = Execute(v, true, captures);
            if (r == SQ_ERROR)
                return r;
            v->PushBool(r == 1);
            return 1;
        }

        // Pushes the {begin, end} span of the leftmost match. No match returns nothing, and errors
        // pass through.
        int regexp_search(CSqVM* v)
        {
            std::vector<size_t> captures;
            int r = Execute(v, false, captures);
            if (r != 1)
                return r;
            PushSpan(v, captures[0], captures[1]);
            return 1;
        }

        // Pushes one span per capture, the whole match first. Groups that did not take part appear
        // as {0, 0}.
        int regexp_capture(CSqVM* v)
        {
            std::vector<size_t> captures;
            int r = Execute(v, false, captures);
            if (r != 1)
                return r;
            v->NewArray(0);
            for (size_t k = 0; k + 1 < captures.size(); k += 2) {
                PushSpan(v, captures[k], captures[k + 1]);
                v->ArrayAppend(-2);
            }
            return 1;
        }

        // The count includes the whole match, so a pattern with no groups reports 1.
        int regexp_subexpcount(CSqVM* v)
        {
            CSqRegexp* pRegexp = GetRegexp(v, 1);
            if (!pRegexp)
                return v->ThrowError("invalid regexp");
            v->PushInteger(static_cast<SqInteger>(pRegexp->GetCaptureCount()));
            return 1;
        }

        // Makes typeof report "regexp" for instances instead of the generic instance type.
        int regexp_typeof(CSqVM* v)
        {
            v->PushString("regexp");
            return 1;
        }

        // Argument 2 is the instance being cloned and `this` is the new one.
        int regexp_cloned(CSqVM* v)
        {
            CSqRegexp* pOriginal = GetRegexp(v, 2);
            if (!pOriginal)
                return v->ThrowError("invalid regexp");
            // The copy duplicates the compiled program by value. Each instance then owns its own
            // CSqRegexp, which its release hook deletes.
            BindRegexp(v, new CSqRegexp(*pOriginal));
            return 0;
        }

        const SSqStdFunction s_RegexpMethods[] = {
            {"constructor", regexp_constructor, 2, "xs"},
            {"search", regexp_search, -2, "xsn"},
            {"match", regexp_match, 2, "xs"},
            {"capture", regexp_capture, -2, "xsn"},
            {"subexpcount", regexp_subexpcount, 1, "x"},
            {"_typeof", regexp_typeof, 1, "x"},
            {"_cloned", regexp_cloned, 2, "xx"},
            {nullptr, nullptr, 0, nullptr},
        };
    }

    // The string functions go directly into the root table. The regexp class is then built on top
    // of the stack and bound as "regexp", and finally the root table pushed at the start is
    // popped.
    void SqStdRegisterString(CSqVM* pVM)
    {
        pVM->PushRootTable();
        SqStdAddFunctions(pVM, s_StringFunctions);
        pVM->NewClass(false);
        pVM->SetTypeTag(-1, &s_RegexpTag);
        SqStdAddFunctions(pVM, s_RegexpMethods);
        SqStdAddSlot(pVM, "regexp");
        pVM->Pop(1);
    }
}
