// The regexp engine: a recursive-descent parser to a small tree, code generation for a
// backtracking machine, and the machine itself (explicit stack, no C recursion).
#include "SqStdRegexp.h"

#include <algorithm>
#include <cstring>

namespace Torvane3D::Squirrel
{
    namespace
    {
        // INFINITE is the uMax of `*`, `+` and `{n,}`; every written count is checked against
        // MAX_COUNT, so the two never collide.
        constexpr uint32_t INFINITE = UINT32_MAX;
        constexpr uint32_t MAX_COUNT = 10000;     // largest {n,m} count
        constexpr int MAX_NESTING = 100;          // groups inside groups
        constexpr size_t MAX_PROGRAM = 20000;     // instructions after expanding counts
        // 1 << 20 frames of three 32-bit words cap the stack near 12 MiB; a push beyond it makes
        // the search report REGEXP_TOO_COMPLEX.
        constexpr size_t MAX_STACK = 1u << 20;    // backtracking entries (12 bytes each)
        // Below this many steps a search runs without the visited-state bitmap, so short searches
        // never allocate it.
        constexpr uint64_t MEMO_AFTER = 50000;    // steps before failed states are remembered
        // Bitmap cap in bits: 64 << 20 bits is 8 MiB of words; a larger program-by-positions grid
        // turns remembering off for that search.
        constexpr uint64_t MEMO_MAX_BITS = 64u << 20;

        using CSet = std::array<uint64_t, 4>;

        // A set is 256 bits: word c >> 6 holds bit c & 63, so 'A' (65) is bit 1 of word 1.
        void SetAdd(CSet& s, uint8_t c) { s[c >> 6] |= uint64_t(1) << (c & 63); }
        bool SetHas(const CSet& s, uint8_t c) { return (s[c >> 6] >> (c & 63)) & 1; }
        // Inclusive at both ends; the int counter lets a range that ends at 255 still terminate.
        void SetAddRange(CSet& s, int iFrom, int iTo)
        {
            for (int c = iFrom; c <= iTo; ++c)
                SetAdd(s, static_cast<uint8_t>(c));
        }
        void SetUnion(CSet& s, const CSet& o)
        {
            for (size_t i = 0; i < 4; ++i)
                s[i] |= o[i];
        }
        // Flips all 256 bits, so a negated set also takes every byte above 127.
        void SetInvert(CSet& s)
        {
            for (uint64_t& w : s)
                w = ~w;
        }

        // Same bytes as \w, used by \b and \B; bytes above 127 are never word bytes.
        bool IsWordByte(uint8_t c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        }

        // The class of a class escape letter (ASCII, as the C locale sees it); false for
        // letters that are not class escapes.
        bool EscapeClass(char cLetter, CSet& out)
        {
            CSet s{};
            // Setting bit 0x20 folds an ASCII capital to lower case ('D' to 'd') and leaves a
            // lower-case letter unchanged, which is how the check below tells a negated escape
            // from a plain one.
            char cLower = static_cast<char>(cLetter | 0x20);
            switch (cLower) {
            case 'd': SetAddRange(s, '0', '9'); break;
            case 'w':
                SetAddRange(s, 'a', 'z');
                SetAddRange(s, 'A', 'Z');
                SetAddRange(s, '0', '9');
                SetAdd(s, '_');
                break;
            case 's':
                SetAdd(s, ' ');
                // '\t' through '\r' covers tab, line feed, vertical tab, form feed and carriage
                // return.
                SetAddRange(s, '\t', '\r');
                break;
            case 'a':
                SetAddRange(s, 'a', 'z');
                SetAddRange(s, 'A', 'Z');
                break;
            case 'x':
                SetAddRange(s, '0', '9');
                SetAddRange(s, 'a', 'f');
                SetAddRange(s, 'A', 'F');
                break;
            case 'p':
                // These four ASCII ranges are every printable non-space byte that is not a letter
                // or digit.
                SetAddRange(s, 33, 47);
                SetAddRange(s, 58, 64);
                SetAddRange(s, 91, 96);
                SetAddRange(s, 123, 126);
                break;
            case 'c':
                SetAddRange(s, 0, 31);
                SetAdd(s, 127);
                break;
            case 'l':
                // \l lowercase, \u uppercase: no negated forms.
                if (cLetter != 'l')
                    return false;
                SetAddRange(s, 'a', 'z');
                break;
            case 'u':
                if (cLetter != 'u')
                    return false;
                SetAddRange(s, 'A', 'Z');
                break;
            default: return false;
            }
            // Upper-case letters negate (\D \W \S \A \X), except \P and \C which are not classes.
            if (cLetter != cLower && cLower != 'l' && cLower != 'u') {
                if (cLower == 'p' || cLower == 'c')
                    return false;
                // \D thus becomes the 246 bytes other than '0' to '9'.
                SetInvert(s);
            }
            out = s;
            return true;
        }

        // Escaped single characters (\t and friends); others stand for themselves.
        uint8_t EscapeChar(char c)
        {
            // Any byte not listed, such as '.', '\\' or '(', is returned as itself, which is how
            // escaped metacharacters become literals.
            switch (c) {
            case 't': return '\t';
            case 'n': return '\n';
            case 'r': return '\r';
            case 'f': return '\f';
            case 'v': return '\v';
            default: return static_cast<uint8_t>(c);
            }
        }
    }

    // ---------------------------------------------------------------- compiler
    class CSqRegexpCompiler
    {
    public:
        // Holds a reference to the CSqRegexp being filled; Run writes the program, sets and flags
        // straight into it.
        CSqRegexpCompiler(CSqRegexp& re, const char* p, size_t n) : m_Re(re), m_pText(p), m_nLength(n) {}

        // Parses the whole pattern into m_Nodes, then emits SAVE 0, the body, SAVE 1 and MATCH, so
        // instruction 0 is always the save of slot 0 and the body begins at instruction 1. The
        // matcher's leading-run skip relies on that layout. The anchored flag, first bytes and
        // can-be-empty flag all come from the same tree. On failure strError gets the first
        // message recorded.
        bool Run(std::string& strError)
        {
            int iRoot;
            // An empty pattern compiles to an empty node, so it matches the empty string wherever
            // the search starts.
            if (m_nLength == 0) {
                iRoot = NewNode(N_EMPTY);
            } else {
                iRoot = ParseAlternation(0);
                // Any text the top-level parse left unread is rejected.
                if (iRoot >= 0 && m_iPos < m_nLength)
                    iRoot = Fail("unexpected character");
            }
            if (iRoot < 0) {
                strError = m_strError;
                return false;
            }
            // Slot pair 0 is the whole match and pair g the g-th capturing group, so "(a)(b)" gets
            // three pairs.
            m_Re.m_nCaptures = m_nGroups + 1;
            Emit(SQ(CSqRegexp::OP_SAVE, 0));
            if (!Generate(iRoot)) {
                strError = m_strError;
                return false;
            }
            Emit(SQ(CSqRegexp::OP_SAVE, 1));
            Emit(SQ(CSqRegexp::OP_MATCH, 0));
            // Marks come only from loops whose body can match empty; the matcher sizes its mark
            // array from this count and turns memoising off when it is nonzero.
            m_Re.m_nMarks = m_nMarks;
            m_Re.m_bAnchored = IsAnchored(iRoot);
            bool bNullable = false;
            // These drive the matcher's start filter: when the pattern cannot match empty, start
            // positions at bytes outside this set are skipped.
            m_Re.m_FirstBytes = First(iRoot, &bNullable);
            m_Re.m_bCanBeEmpty = bNullable;
            return true;
        }

    private:
        enum eNodeKind
        {
            N_EMPTY,
            N_CHAR,
            N_SET,
            N_BOL,
            N_EOL,
            N_WORDB,
            N_NWORDB,
            N_BALANCE,
            N_CAT,
            N_ALT,
            N_GROUP,
            N_REPEAT,
        };
        // Tree node referenced by index into m_Nodes, with kids holding child indexes. For N_CHAR
        // a is the byte, for N_SET an index into m_Re.m_Sets, for N_GROUP the capture number (0
        // when not capturing), and for N_BALANCE a and b are the open and close bytes.
        struct SNode
        {
            eNodeKind eKind;
            int a = 0, b = 0; // char / set / group index / balance pair
            uint32_t uMin = 0, uMax = 0;
            bool bGreedy = true;
            bool bCapture = false;
            std::vector<int> kids;
        };

        using SInst = CSqRegexp::SInst;
        // Builds one instruction, leaving its other fields value-initialised.
        static SInst SQ(CSqRegexp::eOpcode eOp, int x, int y = 0)
        {
            SInst i{};
            i.eOp = eOp;
            i.x = x;
            i.y = y;
            return i;
        }

        // Only the first message is kept, so outer callers do not overwrite an inner failure as
        // they unwind; the -1 is returned as a node index.
        int Fail(const char* szMessage)
        {
            if (m_strError.empty())
                m_strError = szMessage;
            return -1;
        }

        // Returns the new node's index; the parse code indexes m_Nodes again after each call,
        // since push_back may reallocate the vector.
        int NewNode(eNodeKind eKind)
        {
            m_Nodes.push_back(SNode());
            m_Nodes.back().eKind = eKind;
            return static_cast<int>(m_Nodes.size()) - 1;
        }

        // Sets are stored in the compiled regexp so OP_SET, OP_REPEAT and the matcher refer to
        // them by index.
        int NewSet(const CSet& s)
        {
            m_Re.m_Sets.push_back(s);
            return static_cast<int>(m_Re.m_Sets.size()) - 1;
        }

        bool AtEnd() const { return m_iPos >= m_nLength; }
        // Only valid when AtEnd() is false; every caller checks that first.
        char Peek() const { return m_pText[m_iPos]; }

        // alternation := sequence ('|' sequence)*; no alternative may be empty.
        int ParseAlternation(int iDepth)
        {
            // iDepth rises by one for each '(' through ParseAtom, so more than 100 nested groups
            // fail.
            if (iDepth > MAX_NESTING)
                return Fail("too many nested groups");
            // A leading '|' is skipped but marks the regexp as never matching, so Exec returns no
            // match for any text.
            if (!AtEnd() && Peek() == '|') {
                m_Re.m_bNeverMatches = true;
                ++m_iPos;
            }
            int iFirst = ParseSequence(iDepth);
            // A single alternative is returned as is, with no N_ALT around it.
            if (iFirst < 0 || AtEnd() || Peek() != '|')
                return iFirst;
            int iAlt = NewNode(N_ALT);
            m_Nodes[iAlt].kids.push_back(iFirst);
            while (!AtEnd() && Peek() == '|') {
                ++m_iPos;
                int iNext = ParseSequence(iDepth);
                // An empty alternative, as in "a|" or "a||b", fails inside ParseSequence.
                if (iNext < 0)
                    return -1;
                m_Nodes[iAlt].kids.push_back(iNext);
            }
            return iAlt;
        }

        // Collects atoms and their quantifiers into an N_CAT until '|', the end, or a ')' closing
        // an enclosing group; a one-atom sequence collapses to that atom. Example: "ab*" gives
        // CAT(CHAR a, REPEAT(CHAR b, 0, INFINITE)).
        int ParseSequence(int iDepth)
        {
            int iCat = NewNode(N_CAT);
            while (!AtEnd() && Peek() != '|') {
                if (Peek() == ')') {
                    // Inside a group the ')' is left for ParseAtom to consume.
                    if (iDepth > 0)
                        break;
                    // A stray `)` ends the pattern.
                    m_Re.m_bNeverMatches = true;
                    // Everything after the stray ')' is ignored; when nothing came before it, an
                    // empty node is returned so the parse still succeeds.
                    m_iPos = m_nLength;
                    if (m_Nodes[iCat].kids.empty())
                        return NewNode(N_EMPTY);
                    break;
                }
                // `^` is an anchor at the start of an alternative, a plain character elsewhere.
                int iAtom;
                // Only the first atom of a sequence can be '^', so "a^" matches a literal caret
                // while "^a|^b" anchors both alternatives.
                if (Peek() == '^' && m_Nodes[iCat].kids.empty()) {
                    ++m_iPos;
                    // A '^' that ends the pattern, as in "^" or "a|^", is an error.
                    if (AtEnd())
                        return Fail("letter expected");
                    iAtom = NewNode(N_BOL);
                } else {
                    iAtom = ParseAtom(iDepth);
                }
                if (iAtom < 0)
                    return -1;
                // Every atom passes through here and comes back unchanged when no quantifier
                // follows.
                iAtom = ParseQuantifier(iAtom);
                if (iAtom < 0)
                    return -1;
                m_Nodes[iCat].kids.push_back(iAtom);
            }
            if (m_Nodes[iCat].kids.empty())
                return Fail("letter expected");
            return m_Nodes[iCat].kids.size() == 1 ? m_Nodes[iCat].kids[0] : iCat;
        }

        int ParseAtom(int iDepth)
        {
            // The byte is consumed before dispatch, so each case below sees m_iPos already past
            // it.
            char c = m_pText[m_iPos++];
            switch (c) {
            case '(': {
                bool bCapture = true;
                // Only "(?:" is accepted; any other byte after "(?" fails.
                if (!AtEnd() && Peek() == '?') {
                    if (m_iPos + 1 >= m_nLength || m_pText[m_iPos + 1] != ':')
                        return Fail("unexpected character");
                    m_iPos += 2;
                    bCapture = false;
                }
                // Numbers are given when the '(' is read, so "(a(b))" numbers the outer group 1
                // and the inner 2; non-capturing groups keep 0 and add no slot.
                int iGroupIndex = bCapture ? ++m_nGroups : 0;
                int iInner = ParseAlternation(iDepth + 1);
                if (iInner < 0)
                    return -1;
                // The inner parse stops at ')' or at the end, so reaching the end here means the
                // group was never closed.
                if (AtEnd() || Peek() != ')')
                    return Fail("expected ')'");
                ++m_iPos;
                int iGroup = NewNode(N_GROUP);
                m_Nodes[iGroup].a = iGroupIndex;
                m_Nodes[iGroup].bCapture = bCapture;
                m_Nodes[iGroup].kids.push_back(iInner);
                return iGroup;
            }
            case '[': return ParseClass();
            case '.': {
                CSet s;
                // All 256 bits are set, so '.' matches any byte, line feeds included.
                s.fill(~uint64_t(0));
                int n = NewNode(N_SET);
                m_Nodes[n].a = NewSet(s);
                return n;
            }
            case '$': return NewNode(N_EOL);
            case '\\': return ParseEscape();
            // A '{' followed by a digit with nothing to repeat falls through and becomes a literal
            // brace; a '{' not followed by a digit is an error.
            case '{':
                if (AtEnd() || Peek() < '0' || Peek() > '9')
                    return Fail("number expected");
                [[fallthrough]];
            case '*':
            case '+':
            case '?': {
                // A quantifier with nothing before it is accepted as a character.
                m_Re.m_bNeverMatches = true;
                int n = NewNode(N_CHAR);
                m_Nodes[n].a = static_cast<uint8_t>(c);
                return n;
            }
            default: {
                int n = NewNode(N_CHAR);
                m_Nodes[n].a = static_cast<uint8_t>(c);
                return n;
            }
            }
        }

        int ParseEscape()
        {
            // A backslash ending the pattern is an error.
            if (AtEnd())
                return Fail("letter expected for argument of escape sequence");
            char c = m_pText[m_iPos++];
            CSet s;
            if (EscapeClass(c, s)) {
                int n = NewNode(N_SET);
                m_Nodes[n].a = NewSet(s);
                return n;
            }
            if (c == 'b')
                return NewNode(N_WORDB);
            if (c == 'B')
                return NewNode(N_NWORDB);
            if (c == 'm') {
                // \m takes the next two raw bytes, open then close, so "\m()" matches a balanced
                // parenthesised span.
                if (m_iPos + 2 > m_nLength)
                    return Fail("letter expected for argument of escape sequence");
                int n = NewNode(N_BALANCE);
                m_Nodes[n].a = static_cast<uint8_t>(m_pText[m_iPos]);
                m_Nodes[n].b = static_cast<uint8_t>(m_pText[m_iPos + 1]);
                m_iPos += 2;
                return n;
            }
            int n = NewNode(N_CHAR);
            m_Nodes[n].a = EscapeChar(c);
            return n;
        }

        // One character of a class (after an optional backslash); -1 with *pSet filled for a
        // class escape, -2 on error.
        int ClassChar(CSet* pSet)
        {
            if (AtEnd()) {
                Fail("letter expected");
                return -2;
            }
            char c = m_pText[m_iPos++];
            // Outside an escape the byte is literal, so '.', '*' or '^' inside a class stand for
            // themselves.
            if (c != '\\')
                return static_cast<uint8_t>(c);
            if (AtEnd()) {
                Fail("letter expected for argument of escape sequence");
                return -2;
            }
            c = m_pText[m_iPos++];
            if (EscapeClass(c, *pSet))
                return -1;
            return EscapeChar(c);
        }

        int ParseClass()
        {
            CSet s{};
            // '^' negates only right after '['; anywhere else in the class it is a literal byte.
            bool bNegate = !AtEnd() && Peek() == '^';
            if (bNegate)
                ++m_iPos;
            // "[]" and "[^]" are errors; a ']' here can only close the class.
            if (!AtEnd() && Peek() == ']')
                return Fail("empty class");
            while (true) {
                if (AtEnd())
                    return Fail("letter expected");
                if (Peek() == ']') {
                    ++m_iPos;
                    break;
                }
                CSet escaped{};
                int iFrom = ClassChar(&escaped);
                if (iFrom == -2)
                    return -1;
                // A class escape such as \d adds its whole set and cannot start a range, so in
                // "[\d-x]" the '-' is read as a literal on the next pass.
                if (iFrom == -1) {
                    SetUnion(s, escaped);
                    continue;
                }
                if (!AtEnd() && Peek() == '-') {
                    ++m_iPos;
                    // A '-' right before ']' is an error, not a literal.
                    if (AtEnd() || Peek() == ']')
                        return Fail("invalid range");
                    int iTo = ClassChar(&escaped);
                    if (iTo == -2)
                        return -1;
                    // The range end must be a single byte not below the start: "[z-a]" and
                    // "[a-\d]" both fail.
                    if (iTo < 0 || iTo < iFrom)
                        return Fail("invalid range");
                    SetAddRange(s, iFrom, iTo);
                } else {
                    SetAdd(s, static_cast<uint8_t>(iFrom));
                }
            }
            // Negation is applied once after all items, so "[^a-c\d]" excludes both the letters
            // and the digits.
            if (bNegate)
                SetInvert(s);
            int n = NewNode(N_SET);
            m_Nodes[n].a = NewSet(s);
            return n;
        }

        bool ParseCount(uint32_t* pOut)
        {
            if (AtEnd() || Peek() < '0' || Peek() > '9')
                return false;
            uint32_t u = 0;
            while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
                // Saturating at MAX_COUNT + 1 keeps long digit strings from wrapping; "{99999}"
                // stays at 10001 and is rejected below as too large.
                u = u * 10 + static_cast<uint32_t>(Peek() - '0');
                if (u > MAX_COUNT)
                    u = MAX_COUNT + 1;
                ++m_iPos;
            }
            *pOut = u;
            return true;
        }

        int ParseQuantifier(int iAtom)
        {
            if (AtEnd())
                return iAtom;
            uint32_t uMin, uMax;
            switch (Peek()) {
            case '*': uMin = 0, uMax = INFINITE; break;
            case '+': uMin = 1, uMax = INFINITE; break;
            case '?': uMin = 0, uMax = 1; break;
            case '{': break;
            default: return iAtom;
            }
            if (Peek() == '{') {
                ++m_iPos;
                if (!ParseCount(&uMin))
                    return Fail("number expected");
                // "{n}" means exactly n; a following ',' gives "{n,}" with no upper bound, or
                // "{n,m}".
                uMax = uMin;
                if (!AtEnd() && Peek() == ',') {
                    ++m_iPos;
                    uMax = INFINITE;
                    if (!AtEnd() && Peek() != '}' && !ParseCount(&uMax))
                        return Fail("} expected");
                }
                if (AtEnd() || Peek() != '}')
                    return Fail(", or } expected");
                if (uMin > MAX_COUNT || (uMax != INFINITE && uMax > MAX_COUNT))
                    return Fail("repetition count too large");
                // "{3,2}" is accepted and repeats exactly three times, but marks the regexp as
                // never matching.
                if (uMax < uMin) {
                    m_Re.m_bNeverMatches = true;
                    uMax = uMin;
                }
            }
            // Consumes the quantifier symbol, or the '}' of a counted form.
            ++m_iPos;
            eNodeKind eAtom = m_Nodes[iAtom].eKind;
            // Zero-width assertions cannot be repeated directly.
            if (eAtom == N_BOL || eAtom == N_EOL || eAtom == N_WORDB || eAtom == N_NWORDB)
                return Fail("unexpected character");
            bool bGreedy = true;
            // A '?' after the quantifier makes it lazy.
            if (!AtEnd() && Peek() == '?') {
                bGreedy = false;
                ++m_iPos;
            }
            // A second quantifier, as in "a**" or "a+?+", is an error.
            if (!AtEnd() && (Peek() == '*' || Peek() == '+' || Peek() == '?' || Peek() == '{'))
                return Fail("unexpected character");
            int n = NewNode(N_REPEAT);
            m_Nodes[n].uMin = uMin;
            m_Nodes[n].uMax = uMax;
            m_Nodes[n].bGreedy = bGreedy;
            m_Nodes[n].kids.push_back(iAtom);
            return n;
        }

        // ---- analysis ----
        bool Nullable(int iNode) const
        {
            // Whether the node can match without consuming bytes; anchors, boundaries and empty
            // nodes fall to the default and count as nullable. GenerateRepeat uses this to decide
            // whether a loop needs MARK and CHECK.
            const SNode& n = m_Nodes[iNode];
            switch (n.eKind) {
            case N_CHAR:
            case N_SET:
            case N_BALANCE: return false;
            case N_CAT:
                for (int k : n.kids)
                    if (!Nullable(k))
                        return false;
                return true;
            case N_ALT:
                for (int k : n.kids)
                    if (Nullable(k))
                        return true;
                return false;
            case N_GROUP: return Nullable(n.kids[0]);
            case N_REPEAT: return n.uMin == 0 || Nullable(n.kids[0]);
            default: return true;
            }
        }

        // Bytes a match of the node can start with; *pNullable when it can match empty.
        CSet First(int iNode, bool* pNullable) const
        {
            const SNode& n = m_Nodes[iNode];
            CSet s{};
            *pNullable = false;
            switch (n.eKind) {
            case N_CHAR: SetAdd(s, static_cast<uint8_t>(n.a)); break;
            case N_SET: s = m_Re.m_Sets[static_cast<size_t>(n.a)]; break;
            case N_BALANCE: SetAdd(s, static_cast<uint8_t>(n.a)); break;
            case N_CAT:
                *pNullable = true;
                for (int k : n.kids) {
                    bool bKid;
                    SetUnion(s, First(k, &bKid));
                    if (!bKid) {
                        *pNullable = false;
                        break;
                    }
                }
                break;
            case N_ALT:
                for (int k : n.kids) {
                    bool bKid;
                    SetUnion(s, First(k, &bKid));
                    *pNullable = *pNullable || bKid;
                }
                break;
            case N_GROUP: s = First(n.kids[0], pNullable); break;
            case N_REPEAT:
                s = First(n.kids[0], pNullable);
                *pNullable = *pNullable || n.uMin == 0;
                break;
            // Anchors, boundaries and empty nodes start with no byte and are nullable.
            default: *pNullable = true; break;
            }
            return s;
        }

        bool IsAnchored(int iNode) const
        {
            // True only when every path through the node begins with '^', as in "^a|^b" but not
            // "^a|b"; the matcher then tries the start position only.
            const SNode& n = m_Nodes[iNode];
            switch (n.eKind) {
            case N_BOL: return true;
            case N_CAT: return IsAnchored(n.kids[0]);
            case N_GROUP: return IsAnchored(n.kids[0]);
            case N_ALT:
                for (int k : n.kids)
                    if (!IsAnchored(k))
                        return false;
                return true;
            default: return false;
            }
        }

        // ---- code generation ----
        int Here() const { return static_cast<int>(m_Re.m_Program.size()); }
        void Emit(const SInst& i) { m_Re.m_Program.push_back(i); }

        bool Generate(int iNode)
        {
            // Checked on entry to every node, so an expanded count stops soon after the program
            // passes MAX_PROGRAM instructions, not exactly at it.
            if (m_Re.m_Program.size() > MAX_PROGRAM) {
                Fail("regular expression too large");
                return false;
            }
            const SNode& n = m_Nodes[iNode];
            switch (n.eKind) {
            case N_EMPTY: return true;
            case N_CHAR: Emit(SQ(CSqRegexp::OP_CHAR, n.a)); return true;
            case N_SET: Emit(SQ(CSqRegexp::OP_SET, n.a)); return true;
            case N_BOL: Emit(SQ(CSqRegexp::OP_BOL, 0)); return true;
            case N_EOL: Emit(SQ(CSqRegexp::OP_EOL, 0)); return true;
            case N_WORDB: Emit(SQ(CSqRegexp::OP_WORDB, 0)); return true;
            case N_NWORDB: Emit(SQ(CSqRegexp::OP_NWORDB, 0)); return true;
            case N_BALANCE: Emit(SQ(CSqRegexp::OP_BALANCE, n.a, n.b)); return true;
            case N_CAT:
                for (int k : n.kids)
                    if (!Generate(k))
                        return false;
                return true;
            case N_ALT: return GenerateAlternation(n);
            case N_GROUP:
                // Group g saves its start in slot 2g and its end in slot 2g+1; a non-capturing
                // group emits only its body.
                if (n.bCapture)
                    Emit(SQ(CSqRegexp::OP_SAVE, 2 * n.a));
                if (!Generate(n.kids[0]))
                    return false;
                if (n.bCapture)
                    Emit(SQ(CSqRegexp::OP_SAVE, 2 * n.a + 1));
                return true;
            case N_REPEAT: return GenerateRepeat(n);
            }
            return true;
        }

        bool GenerateAlternation(const SNode& n)
        {
            // For "a|b|c" this emits SPLIT, a, JMP end, SPLIT, b, JMP end, c. Each SPLIT prefers
            // its own alternative and falls back to the next one, so earlier alternatives win; the
            // last alternative needs neither SPLIT nor JMP.
            std::vector<int> jumps;
            for (size_t k = 0; k < n.kids.size(); ++k) {
                int iSplit = -1;
                if (k + 1 < n.kids.size()) {
                    iSplit = Here();
                    Emit(SQ(CSqRegexp::OP_SPLIT, iSplit + 1, 0));
                }
                if (!Generate(n.kids[k]))
                    return false;
                if (iSplit >= 0) {
                    jumps.push_back(Here());
                    Emit(SQ(CSqRegexp::OP_JMP, 0));
                    // Patched once the alternative is emitted, pointing past its JMP to where the
                    // next alternative starts.
                    m_Re.m_Program[static_cast<size_t>(iSplit)].y = Here();
                }
            }
            // All JMPs are patched to the common exit only after the last alternative is emitted.
            for (int j : jumps)
                m_Re.m_Program[static_cast<size_t>(j)].x = Here();
            return true;
        }

        // A SPLIT preferring the next instruction (greedy) or the target (lazy).
        int EmitSplit()
        {
            // Both targets stay 0 until PatchSplit fills them in once the exit is known.
            int i = Here();
            Emit(SQ(CSqRegexp::OP_SPLIT, 0, 0));
            return i;
        }
        void PatchSplit(int iSplit, int iBody, int iExit, bool bGreedy)
        {
            // The matcher follows x and pushes y as the fallback, so greedy tries the body first
            // and lazy tries the exit first.
            SInst& in = m_Re.m_Program[static_cast<size_t>(iSplit)];
            in.x = bGreedy ? iBody : iExit;
            in.y = bGreedy ? iExit : iBody;
        }

        bool GenerateRepeat(const SNode& n)
        {
            // A repeated single byte or set becomes one OP_REPEAT that the matcher scans in place.
            // Otherwise the body is emitted uMin times, then either a loop for an unbounded
            // maximum or uMax - uMin optional copies. Example "(ab){1,3}": ab, SPLIT, ab, SPLIT,
            // ab, with both SPLITs exiting after the last copy.
            const SNode& kid = m_Nodes[n.kids[0]];
            if (kid.eKind == N_CHAR || kid.eKind == N_SET) {
                int iSet = kid.a;
                // A literal byte gets its own one-byte set so OP_REPEAT only deals with sets.
                if (kid.eKind == N_CHAR) {
                    CSet s{};
                    SetAdd(s, static_cast<uint8_t>(kid.a));
                    iSet = NewSet(s);
                }
                SInst in = SQ(CSqRegexp::OP_REPEAT, iSet);
                in.uMin = n.uMin;
                in.uMax = n.uMax;
                in.bGreedy = n.bGreedy;
                Emit(in);
                return true;
            }
            for (uint32_t i = 0; i < n.uMin; ++i)
                if (!Generate(n.kids[0]))
                    return false;
            if (n.uMax == INFINITE) {
                // loop: SPLIT body, exit; body: [MARK] kid [CHECK]; JMP loop
                bool bNullable = Nullable(n.kids[0]);
                int iLoop = EmitSplit();
                int iMark = static_cast<int>(m_nMarks);
                if (bNullable) {
                    ++m_nMarks;
                    Emit(SQ(CSqRegexp::OP_MARK, iMark));
                }
                if (!Generate(n.kids[0]))
                    return false;
                if (bNullable)
                    Emit(SQ(CSqRegexp::OP_CHECK, iMark));
                Emit(SQ(CSqRegexp::OP_JMP, iLoop));
                // The loop's SPLIT exits to the instruction after the JMP.
                PatchSplit(iLoop, iLoop + 1, Here(), n.bGreedy);
                return true;
            }
            std::vector<int> splits;
            for (uint32_t i = n.uMin; i < n.uMax; ++i) {
                splits.push_back(EmitSplit());
                if (!Generate(n.kids[0]))
                    return false;
            }
            // Every optional copy's SPLIT exits to the same point after the last copy, so
            // "(ab){0,2}" can stop after zero, one or two copies.
            for (int iSplit : splits)
                PatchSplit(iSplit, iSplit + 1, Here(), n.bGreedy);
            return true;
        }

        CSqRegexp& m_Re;
        const char* m_pText;
        size_t m_nLength;
        // Read cursor into m_pText; parsing ends with it at m_nLength on success.
        size_t m_iPos = 0;
        // Capturing groups so far, which is also the number last handed out.
        int m_nGroups = 0;
        // Marks handed out so far; each nullable unbounded loop takes one.
        size_t m_nMarks = 0;
        std::vector<SNode> m_Nodes;
        std::string m_strError;
    };

    bool CSqRegexp::Compile(const char* pPattern, size_t nLength, std::string& strError)
    {
        *this = CSqRegexp();
        // The object is reset before compiling and again on failure, so a failed compile leaves an
        // empty program, which Exec treats as matching nothing.
        CSqRegexpCompiler compiler(*this, pPattern, nLength);
        if (compiler.Run(strError))
            return true;
        *this = CSqRegexp();
        return false;
    }

    // ---------------------------------------------------------------- matcher
    class CSqRegexpMatcher
    {
    public:
        CSqRegexpMatcher(const CSqRegexp& re, const uint8_t* p, size_t n, size_t iStart, bool bFull)
            : m_Re(re), m_pText(p), m_nLength(n), m_iStart(iStart), m_bFull(bFull)
        {
            // One matcher serves one Exec call; capture slots and marks start UNSET, and m_Runs
            // keeps one run record per instruction, used only at OP_REPEAT.
            m_Captures.assign(2 * re.m_nCaptures, CSqRegexp::UNSET);
            m_Marks.assign(re.m_nMarks, CSqRegexp::UNSET);
            m_Runs.resize(re.m_Program.size());
        }

        CSqRegexp::eResult Search(std::vector<size_t>& captures)
        {
            // Only the start position can begin a full or anchored match; elsewhere, skip
            // bytes no match can begin with.
            const bool bOnlyStart = m_bFull || m_Re.m_bAnchored;
            const bool bFilter = !m_Re.m_bCanBeEmpty && !bOnlyStart;
            // Start positions run up to and including the text length, so an empty match at the
            // end is possible. m_uSteps and the memo bitmap carry over between starts, so the
            // budget covers the whole search; captures is written only on a match.
            for (size_t iPos = m_iStart; iPos <= m_nLength; ++iPos) {
                if (bFilter) {
                    // Skip to the next byte a match can begin with.
                    while (iPos < m_nLength && !SetHas(m_Re.m_FirstBytes, m_pText[iPos]))
                        ++iPos;
                    // Filtering is on only for patterns that cannot match empty, so no match can
                    // start at the very end and stopping here loses nothing.
                    if (iPos >= m_nLength)
                        break;
                }
                CSqRegexp::eResult r = Run(iPos);
                if (r == CSqRegexp::REGEXP_MATCH) {
                    captures = m_Captures;
                    return r;
                }
                if (r == CSqRegexp::REGEXP_TOO_COMPLEX)
                    return r;
                if (bOnlyStart)
                    break;
                iPos = SkipLeadingRun(iPos);
            }
            return CSqRegexp::REGEXP_NO_MATCH;
        }

    private:
        // After a failed attempt at iPos of a pattern that begins with an unbounded greedy
        // repetition of a set: every later start inside the same run of set bytes would retry
        // a subset of the same continuations, so the search resumes at the end of the run.
        size_t SkipLeadingRun(size_t iPos) const
        {
            // Instruction 0 is always SAVE 0, so instruction 1 is where the pattern body begins.
            // Example "\d+x" on "12345y": after failing at 0 the run ends at 5; this returns 4 and
            // the caller's ++ resumes at 5. A run of one byte or none leaves iPos unchanged.
            const CSqRegexp::SInst& in = m_Re.m_Program[1];
            if (in.eOp != CSqRegexp::OP_REPEAT || !in.bGreedy || in.uMax != INFINITE)
                return iPos;
            const CSet& s = m_Re.m_Sets[static_cast<size_t>(in.x)];
            size_t iEnd = iPos;
            while (iEnd < m_nLength && SetHas(s, m_pText[iEnd]))
                ++iEnd;
            return iEnd > iPos + 1 ? iEnd - 1 : iPos;
        }

        // The kind is stored in the low 3 bits of SFrame::uKindPc, room for eight kinds.
        enum eFrame : uint8_t
        {
            F_ALT,
            F_CAPTURE,
            F_MARK,
            F_GREEDY,
            F_LAZY,
            F_RUN_DONE, // every continuation of a repetition failed
        };
        // The last run scanned by an unbounded greedy repetition (see OP_REPEAT).
        struct SRun
        {
            // UNSET means no run has been recorded yet for this instruction.
            size_t uStart = CSqRegexp::UNSET;
            size_t uEnd = 0;
            // Set once backtracking unwinds past the scan that recorded the run, meaning every
            // continuation from it failed.
            bool bExhausted = false;
        };
        struct SFrame
        {
            // The program counter is shifted left by 3 above the kind, leaving it 29 bits.
            uint32_t uKindPc; // kind in the low 3 bits
            // Meaning depends on the kind: a saved position or slot value, and for repetitions the
            // two ends of the range still to try.
            uint32_t a, b;
        };

        // Returns false once MAX_STACK frames are stacked; each caller turns that into
        // REGEXP_TOO_COMPLEX.
        bool Push(eFrame eKind, size_t uPc, size_t a, size_t b = 0)
        {
            if (m_Stack.size() >= MAX_STACK)
                return false;
            // a and b are narrowed to 32 bits; Exec refuses texts of UINT32_MAX bytes or more so
            // positions fit, and saved capture values are packed first.
            m_Stack.push_back(SFrame{static_cast<uint32_t>(uPc << 3 | eKind), static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
            return true;
        }

        // Positions and capture values fit 32 bits (strings are shorter than 4 GiB);
        // UNSET is kept as UINT32_MAX on the stack.
        static uint32_t Pack(size_t v) { return v == CSqRegexp::UNSET ? UINT32_MAX : static_cast<uint32_t>(v); }
        static size_t Unpack(uint32_t v) { return v == UINT32_MAX ? CSqRegexp::UNSET : v; }

        bool Visited(size_t uPc, size_t uPos)
        {
            // Records (uPc, uPos) as reached and reports whether it was reached before, in which
            // case the caller treats it as failed. The grid is program size by positions from
            // m_iStart to the end: 30 instructions over a 1000-byte text from 0 need 30 × 1001 =
            // 30030 bits, 470 words.
            if (m_Memo.empty()) {
                if (m_uSteps < MEMO_AFTER || m_bNoMemo)
                    return false;
                // Failed states fail again (matching depends on the position only), so a
                // long search remembers them; loops with empty-iteration checks do not qualify.
                uint64_t uBits = static_cast<uint64_t>(m_Re.m_Program.size()) * (m_nLength - m_iStart + 1);
                if (m_Re.m_nMarks > 0 || uBits > MEMO_MAX_BITS) {
                    // Once set, m_bNoMemo keeps the memo off for the rest of this search.
                    m_bNoMemo = true;
                    return false;
                }
                m_Memo.assign(static_cast<size_t>((uBits + 63) / 64), 0);
            }
            size_t uBit = uPc * (m_nLength - m_iStart + 1) + (uPos - m_iStart);
            uint64_t& w = m_Memo[uBit >> 6];
            uint64_t uMask = uint64_t(1) << (uBit & 63);
            if (w & uMask)
                return true;
            w |= uMask;
            return false;
        }

        CSqRegexp::eResult Run(size_t iBegin)
        {
            const std::vector<CSqRegexp::SInst>& prog = m_Re.m_Program;
            size_t uPc = 0, uPos = iBegin;
            // The stack is cleared for each start position, while m_uSteps and m_Memo carry over.
            m_Stack.clear();
            while (true) {
                // STEP_BUDGET bounds the whole search, one step per executed instruction plus
                // extra for long scans.
                if (++m_uSteps > CSqRegexp::STEP_BUDGET)
                    return CSqRegexp::REGEXP_TOO_COMPLEX;
                // A state seen before fails without its instruction being executed.
                bool bOk = !Visited(uPc, uPos);
                const CSqRegexp::SInst& in = prog[uPc];
                if (bOk) {
                    switch (in.eOp) {
                    case CSqRegexp::OP_CHAR:
                        bOk = uPos < m_nLength && m_pText[uPos] == static_cast<uint8_t>(in.x);
                        // Adds 1 only on a match, so the position moves exactly when the byte
                        // matched.
                        uPos += bOk;
                        ++uPc;
                        break;
                    case CSqRegexp::OP_SET:
                        bOk = uPos < m_nLength && SetHas(m_Re.m_Sets[static_cast<size_t>(in.x)], m_pText[uPos]);
                        uPos += bOk;
                        ++uPc;
                        break;
                    case CSqRegexp::OP_BOL:
                        // '^' means the search start, not the text start: with iStart 5 it matches
                        // only at 5.
                        bOk = uPos == m_iStart;
                        ++uPc;
                        break;
                    case CSqRegexp::OP_EOL:
                        // '$' matches only at the very end of the text; line feeds are ordinary
                        // bytes.
                        bOk = uPos == m_nLength;
                        ++uPc;
                        break;
                    case CSqRegexp::OP_WORDB:
                    case CSqRegexp::OP_NWORDB: {
                        // The byte before is read even when it lies before m_iStart, so a boundary
                        // at the search start depends on the preceding text.
                        bool bBefore = uPos > 0 && IsWordByte(m_pText[uPos - 1]);
                        bool bAfter = uPos < m_nLength && IsWordByte(m_pText[uPos]);
                        // A boundary is a change between word and non-word bytes; \B succeeds
                        // exactly where \b fails.
                        bOk = (bBefore != bAfter) == (in.eOp == CSqRegexp::OP_WORDB);
                        ++uPc;
                        break;
                    }
                    case CSqRegexp::OP_BALANCE:
                        bOk = Balance(in.x, in.y, &uPos);
                        ++uPc;
                        break;
                    case CSqRegexp::OP_SPLIT:
                        // The fallback y is pushed with the current position, and execution
                        // continues at the preferred x.
                        if (!Push(F_ALT, static_cast<size_t>(in.y), uPos))
                            return CSqRegexp::REGEXP_TOO_COMPLEX;
                        uPc = static_cast<size_t>(in.x);
                        break;
                    case CSqRegexp::OP_JMP: uPc = static_cast<size_t>(in.x); break;
                    case CSqRegexp::OP_SAVE: {
                        size_t& slot = m_Captures[static_cast<size_t>(in.x)];
                        // The old value is pushed first so backtracking can restore it; only
                        // values set along the successful path reach the result.
                        if (!Push(F_CAPTURE, static_cast<size_t>(in.x), Pack(slot)))
                            return CSqRegexp::REGEXP_TOO_COMPLEX;
                        slot = uPos;
                        ++uPc;
                        break;
                    }
                    case CSqRegexp::OP_MARK: {
                        size_t& slot = m_Marks[static_cast<size_t>(in.x)];
                        if (!Push(F_MARK, static_cast<size_t>(in.x), Pack(slot)))
                            return CSqRegexp::REGEXP_TOO_COMPLEX;
                        slot = uPos;
                        ++uPc;
                        break;
                    }
                    case CSqRegexp::OP_CHECK:
                        // Fails when the body of a nullable loop came back to the position its
                        // MARK recorded, having made no progress.
                        bOk = uPos != m_Marks[static_cast<size_t>(in.x)];
                        ++uPc;
                        break;
                    case CSqRegexp::OP_REPEAT: {
                        // Without empty-iteration checks a state fails wherever it is reached
                        // from. A greedy unbounded repetition starting inside a run it already
                        // scanned ends where that run ends, and its continuations are a subset
                        // of the earlier ones: once those all failed, this one fails at once.
                        SRun* pRun = nullptr;
                        if (in.bGreedy && in.uMax == INFINITE && m_Re.m_nMarks == 0)
                            pRun = &m_Runs[uPc];
                        size_t k = 0;
                        // Reuse applies only strictly after the run's recorded start and up to its
                        // end; a start at the recorded start is scanned again.
                        if (pRun && pRun->uStart != CSqRegexp::UNSET && uPos > pRun->uStart && uPos <= pRun->uEnd) {
                            if (pRun->bExhausted) {
                                bOk = false;
                                break;
                            }
                            // The earlier scan already found the run reaching uEnd, so the count
                            // is known without rescanning.
                            k = pRun->uEnd - uPos;
                        } else {
                            const CSet& s = m_Re.m_Sets[static_cast<size_t>(in.x)];
                            // The scan stops at uMax for a bounded maximum, and never reads past
                            // the text.
                            size_t nMax = std::min<size_t>(in.uMax, m_nLength - uPos);
                            while (k < nMax && SetHas(s, m_pText[uPos + k]))
                                ++k;
                            // Long scans are charged one step per four bytes so they count against
                            // the budget.
                            m_uSteps += k / 4;
                            if (pRun) {
                                *pRun = SRun{uPos, uPos + k, false};
                                // Pushed beneath the repetition's own frame, so it is popped only
                                // after all give-backs have failed, and the run is then flagged
                                // exhausted.
                                if (!Push(F_RUN_DONE, uPc, uPos))
                                    return CSqRegexp::REGEXP_TOO_COMPLEX;
                            }
                        }
                        if (k < in.uMin) {
                            bOk = false;
                            break;
                        }
                        // With k equal to uMin there is no choice and no frame. Greedy frames hold
                        // a = fewest end, b = current; lazy frames hold a = current end, b = most.
                        if (k > in.uMin) {
                            bool bPushed = in.bGreedy ? Push(F_GREEDY, uPc, uPos + in.uMin, uPos + k) : Push(F_LAZY, uPc, uPos + in.uMin, uPos + k);
                            if (!bPushed)
                                return CSqRegexp::REGEXP_TOO_COMPLEX;
                        }
                        // Example "\w+@" at position 0 of "abc": k is 3, the greedy frame covers
                        // ends 1 to 3, and matching continues at 3.
                        uPos += in.bGreedy ? k : in.uMin;
                        ++uPc;
                        break;
                    }
                    case CSqRegexp::OP_MATCH:
                        // A full match must end at the text end; otherwise this path fails and
                        // backtracking looks for another.
                        if (!m_bFull || uPos == m_nLength)
                            return CSqRegexp::REGEXP_MATCH;
                        bOk = false;
                        break;
                    }
                }
                if (bOk)
                    continue;
                if (!Backtrack(&uPc, &uPos))
                    return CSqRegexp::REGEXP_NO_MATCH;
            }
        }

        // Resumes at the most recent alternative, undoing captures on the way.
        bool Backtrack(size_t* pPc, size_t* pPos)
        {
            // Pops frames until one offers another position. Capture and mark frames restore their
            // slots on the way, and repetition frames stay stacked until their range is used up.
            while (!m_Stack.empty()) {
                SFrame& f = m_Stack.back();
                size_t uPc = f.uKindPc >> 3;
                switch (static_cast<eFrame>(f.uKindPc & 7)) {
                case F_ALT:
                    *pPc = uPc;
                    *pPos = f.a;
                    m_Stack.pop_back();
                    return true;
                case F_CAPTURE:
                    m_Captures[uPc] = Unpack(f.a);
                    m_Stack.pop_back();
                    break;
                case F_MARK:
                    m_Marks[uPc] = Unpack(f.a);
                    m_Stack.pop_back();
                    break;
                // Example a = 1, b = 3: end 3 was tried first; the first backtrack resumes at 2,
                // the next at 1 and pops the frame.
                case F_GREEDY: // a = fewest, b = current: give one back
                    *pPc = uPc + 1;
                    *pPos = --f.b;
                    if (f.b == f.a)
                        m_Stack.pop_back();
                    return true;
                case F_RUN_DONE:
                    // A newer scan at the same instruction may have replaced the record, so only
                    // the run this frame recorded is flagged.
                    if (m_Runs[uPc].uStart == f.a)
                        m_Runs[uPc].bExhausted = true;
                    m_Stack.pop_back();
                    break;
                // Example at position 4 with uMin 0 and k 2: a = 4, b = 6; backtracks resume at 5,
                // then at 6 and pop the frame.
                case F_LAZY: // a = current, b = most: take one more
                    *pPc = uPc + 1;
                    *pPos = ++f.a;
                    if (f.a == f.b)
                        m_Stack.pop_back();
                    return true;
                }
            }
            return false;
        }

        bool Balance(int iOpen, int iClose, size_t* pPos)
        {
            // Needs the open byte at *pPos and counts nesting until the matching close: "\m()" on
            // "(a(b))c" leaves *pPos at 6, after the second ')'. It fails if the text ends
            // unbalanced. The close byte is tested first, so when open and close are the same
            // byte, its next occurrence closes.
            size_t i = *pPos;
            if (i >= m_nLength || m_pText[i] != iOpen)
                return false;
            int iDepth = 1;
            for (++i; i < m_nLength; ++i) {
                if (m_pText[i] == iClose) {
                    if (--iDepth == 0) {
                        m_uSteps += (i - *pPos) / 4;
                        *pPos = i + 1;
                        return true;
                    }
                } else if (m_pText[i] == iOpen) {
                    ++iDepth;
                }
            }
            // A scan that reaches the end unbalanced is charged too.
            m_uSteps += (i - *pPos) / 4;
            return false;
        }

        const CSqRegexp& m_Re;
        const uint8_t* m_pText;
        size_t m_nLength;
        size_t m_iStart;
        bool m_bFull;
        // Working slots, two per capture, restored by F_CAPTURE frames and copied to the caller
        // only on a match.
        std::vector<size_t> m_Captures;
        std::vector<size_t> m_Marks;
        std::vector<SFrame> m_Stack;
        std::vector<uint64_t> m_Memo;
        std::vector<SRun> m_Runs;
        bool m_bNoMemo = false;
        // Shared by every start position tried in Search, and compared with STEP_BUDGET and
        // MEMO_AFTER.
        uint64_t m_uSteps = 0;
    };

    CSqRegexp::eResult CSqRegexp::Exec(const char* pText, size_t nLength, size_t iStart, bool bFull, std::vector<size_t>& captures) const
    {
        // An empty program, as a failed compile leaves, gives no match, as do a pattern marked as
        // never matching and a start past the end; texts of UINT32_MAX bytes or more are refused
        // because stack frames hold positions in 32 bits.
        if (m_Program.empty() || m_bNeverMatches || iStart > nLength || nLength >= UINT32_MAX)
            return REGEXP_NO_MATCH;
        CSqRegexpMatcher matcher(*this, reinterpret_cast<const uint8_t*>(pText), nLength, iStart, bFull);
        return matcher.Search(captures);
    }
}
