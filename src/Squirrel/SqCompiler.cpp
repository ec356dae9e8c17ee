/*
 * Compiles script text in a single recursive-descent pass into register bytecode held in
 * CSqFuncProto objects. A parsed expression stays an SqExp descriptor (a constant, local, field
 * and so on) and is written to a register only when a consumer needs it, through Discharge,
 * ExpToReg, ToNextReg or ToAnyReg; registers are taken and released in stack order through
 * freeReg. Each function body gets an SqFuncState that is current through m_pFs and linked to its
 * parent for outer variables. Every state is also kept in m_AllStates so Compile can release them
 * all, whether parsing finishes or an error reaches it as a thrown const char*. Loop conditions
 * and increments are compiled where they appear, then cut and pasted below the body, and jumps are
 * patched once their targets are known.
 */
#include "SqCompiler.h"

#include "SqOpcodes.h"
#include "SqState.h"

#include <Engine/Lexer.h>

#include <cstring>
#include <map>
#include <utility>

namespace Torvane3D::Squirrel
{
    namespace
    {
        // Register numbers are stored in 8-bit operand fields, and Reserve raises a compile error
        // once more than 250 are in use.
        constexpr int MAX_REGISTERS = 250;
        // SqNestGuard counts statements, expressions, unary operators and function bodies against
        // this limit, which bounds how deep the parser recurses.
        constexpr int MAX_NESTING = 180;

        // IsConstant depends on this order: EXP_NULL through EXP_K must stay contiguous.
        enum eExpKind
        {
            EXP_VOID,
            EXP_NULL,
            EXP_BOOL,
            EXP_INT,
            EXP_FLOAT,
            EXP_K,       // constant of the pool (strings)
            EXP_LOCAL,   // a named local: reg
            EXP_TEMP,    // a temporary register: reg
            // The register has already been released, so the next Reserve may hand it out again
            // and overwrite the value.
            EXP_DEADREG, // value left in an already freed register: copy it out at once
            EXP_OUTER,   // outer variable: reg is the outer index
            EXP_FIELD,   // reg[key]: key is a constant index (keyK) or a register
            EXP_BASE,    // the `base` keyword
        };

        // Set by Identifier for unresolved names, which are looked up on `this` (register 0); it
        // travels in the c operand of GETK and SETK.
        constexpr uint8_t FIELD_ROOT_FALLBACK = 1;
        // Marks a field read through `base`; CallExp then passes register 0, the current `this`,
        // as the receiver instead of the base object.
        constexpr uint8_t FIELD_THIS_CURRENT = 2;

        // i holds the integer or bool value, or the constant index for EXP_K; reg and key mean
        // different things depending on k, as noted on each kind.
        struct SqExp
        {
            eExpKind k = EXP_VOID;
            int64_t i = 0;
            float f = 0;
            int reg = -1;
            int key = -1;
            bool keyK = false;
            uint8_t flags = 0;
            // Valid only while that instruction is still the last one emitted: ExpToReg can then
            // change its target register, and CondJump can turn a comparison into a conditional
            // jump.
            int relocPc = -1; // the single instruction that produced a TEMP into reg (its `a`)
        };

        struct SqLocal
        {
            SqValue name;
            int reg;
            uint32_t startPc;
            // Set by ResolveOuter when an inner function refers to this local, so that EndBlock
            // emits OP_CLOSE for the block.
            bool captured = false;
        };

        // breaks and continues collect the pcs of unpatched jumps, which the owning loop or switch
        // patches; iTrapDepth lets a break leaving try blocks pop the right number of traps.
        struct SqBlock
        {
            int nLocals;   // active locals when the block began
            bool bLoop = false;
            bool bBreakable = false;
            int iTrapDepth = 0;
            // Break and continue jumps store this register plus one in their a operand, so their a
            // is never 0 and ThreadJumpsToReturns, which only rewrites jumps whose a is 0, leaves
            // them alone.
            int iCloseReg = 0; // first register declared inside the loop
            std::vector<int> breaks;
            std::vector<int> continues;
        };

        struct SqFuncState
        {
            SqFuncState* pParent = nullptr;
            // The reference is added when the state is created and released in Compile's cleanup;
            // the main state clears this field on success so that its proto survives and goes to
            // the caller.
            CSqFuncProto* pProto = nullptr; // owned reference
            // One entry per instruction, parallel to m_Code, holding m_iPrevLine at the time of
            // emission.
            std::vector<int> lines;         // per instruction, compressed at the end
            std::vector<SqLocal> locals;
            std::vector<SqBlock> blocks;
            // Keyed by type and raw bits, so equal integers share one slot while 1 and 1.0 get
            // separate ones.
            std::map<std::pair<int, uint64_t>, int> constIndex;
            int freeReg = 0;
            int trapDepth = 0;
            int iLastLine = 0;
            // DiscardValue checks it to avoid merging two instructions when a jump may land on the
            // second one.
            int lastTarget = -1; // highest instruction index a jump lands on
        };
    }

    // Holds the lexer, the current token and the current function state; one instance compiles one
    // chunk through Compile.
    class CSqCompiler
    {
    public:
        CSqCompiler(CSqSharedState* pState, const char* szSource)
            : m_Lexer(CLexer::SquirrelConfig()), m_pState(pState), m_strSource(szSource ? szSource : "")
        {
        }

        CSqFuncProto* Compile(const char* pText, size_t nLength, SSqCompileError* pError);

    private:
        // ---- tokens ----
        void Lex()
        {
            // The line of the token just consumed is recorded before advancing, so each
            // instruction is tagged with the line of the last token read.
            m_iPrevLine = m_Lexer.GetTokenLine();
            m_iToken = m_Lexer.Lex();
        }
        // The lexer reports the error by throwing, so this never returns and callers need no error
        // path.
        [[noreturn]] void Error(const char* szMessage) { m_Lexer.Error("%s", szMessage); }
        std::string TokenText(int iToken);
        void Expect(int iToken)
        {
            if (m_iToken != iToken) {
                std::string strMessage = "expected '" + TokenText(iToken) + "'";
                Error(strMessage.c_str());
            }
            Lex();
        }
        // `constructor` is a keyword token rather than an identifier, so it is mapped to the
        // shared constructor string here.
        SqValue ExpectIdentifier()
        {
            // `constructor` is accepted as a name (base.constructor(...)).
            if (m_iToken == TK_CONSTRUCTOR) {
                Lex();
                return m_pState->m_strConstructor;
            }
            if (m_iToken != TK_IDENTIFIER)
                Error("expected 'IDENTIFIER'");
            SqValue name = m_pState->String(m_Lexer.GetString());
            Lex();
            return name;
        }
        // A newline before the current token also ends a statement, which makes semicolons
        // optional; token 0 is the end of the text.
        bool IsEndOfStatement() const
        {
            return m_Lexer.IsNewLineBefore() || m_iToken == 0 || m_iToken == '}' || m_iToken == ';';
        }
        // Inside an unclosed block the end of the text is where a statement was expected.
        void ExpectBlockEnd()
        {
            if (m_iToken == 0)
                Error("expression expected");
            Expect('}');
        }
        // m_iKeepSemicolonNest is set by DoWhileStatement and TryStatement to the nesting level of
        // their body statement; at exactly that level a ';' is checked for but left unconsumed.
        void OptionalSemicolon()
        {
            // The single statement body of do/try leaves its ';' to the enclosing statement.
            if (m_iNesting == m_iKeepSemicolonNest) {
                if (!IsEndOfStatement())
                    Error("end of statement expected (; or lf)");
                return;
            }
            if (m_iToken == ';') {
                Lex();
                return;
            }
            if (!IsEndOfStatement())
                Error("end of statement expected (; or lf)");
        }
        // Also restores the count when an error unwinds the stack, because the destructor runs
        // then as well.
        struct SqNestGuard
        {
            explicit SqNestGuard(CSqCompiler* p) : pCompiler(p)
            {
                if (++p->m_iNesting > MAX_NESTING)
                    p->Error("nesting too deep");
            }
            ~SqNestGuard() { --pCompiler->m_iNesting; }
            CSqCompiler* pCompiler;
        };

        // ---- code emission ----
        SqFuncState& Fs() { return *m_pFs; }
        // The index that the next emitted instruction will receive.
        int Pc() { return static_cast<int>(m_pFs->pProto->m_Code.size()); }
        // a, b and c are cut to 8 bits and d keeps 32; the return value is the index of the
        // emitted instruction, which is used later for patching.
        int Emit(int op, int a = 0, int b = 0, int c = 0, int32_t d = 0)
        {
            SqInstr i;
            i.op = static_cast<uint8_t>(op);
            i.a = static_cast<uint8_t>(a);
            i.b = static_cast<uint8_t>(b);
            i.c = static_cast<uint8_t>(c);
            i.d = d;
            m_pFs->pProto->m_Code.push_back(i);
            m_pFs->lines.push_back(m_iPrevLine);
            return Pc() - 1;
        }
        SqInstr& Code(int pc) { return m_pFs->pProto->m_Code[static_cast<size_t>(pc)]; }
        int EmitJump(int op, int a = 0) { return Emit(op, a, 0, 0, 0); }
        // Offsets count from the instruction after the jump: a jump at 10 aimed at 4 gets d = 4 -
        // 11 = -7. A negative pc means no jump exists (CondJump's -1) and is ignored.
        void PatchJump(int pc, int target)
        {
            if (pc >= 0) {
                Code(pc).d = target - (pc + 1);
                if (target > m_pFs->lastTarget)
                    m_pFs->lastTarget = target;
            }
        }
        // Moves code out of the function (to be appended again elsewhere, as a whole).
        struct SqCodeBlock
        {
            std::vector<SqInstr> code;
            std::vector<int> lines;
        };
        // Jump offsets are relative, so jumps whose target lies inside the cut block stay correct
        // when it is pasted at another position.
        SqCodeBlock Cut(int iFrom)
        {
            SqCodeBlock b;
            b.code.assign(m_pFs->pProto->m_Code.begin() + iFrom, m_pFs->pProto->m_Code.end());
            b.lines.assign(m_pFs->lines.begin() + iFrom, m_pFs->lines.end());
            m_pFs->pProto->m_Code.resize(static_cast<size_t>(iFrom));
            m_pFs->lines.resize(static_cast<size_t>(iFrom));
            return b;
        }
        void Paste(const SqCodeBlock& b)
        {
            m_pFs->pProto->m_Code.insert(m_pFs->pProto->m_Code.end(), b.code.begin(), b.code.end());
            m_pFs->lines.insert(m_pFs->lines.end(), b.lines.begin(), b.lines.end());
        }
        // Pastes a loop condition compiled with CondJump (jump when false, at iJump relative to
        // the block, or -1 when always true) so that it jumps back to iTarget when true.
        void PasteLoopCondition(const SqCodeBlock& b, int iJump, int iTarget)
        {
            int iStart = Pc();
            Paste(b);
            if (iJump < 0) {
                PatchJump(EmitJump(OP_JMP), iTarget);
                return;
            }
            int pc = iStart + iJump;
            SqInstr& j = Code(pc);
            switch (j.op) {
            case OP_JCMP:
            case OP_JCMPK: {
                static const uint8_t s_Inverse[] = {CMP_GE, CMP_GT, CMP_LE, CMP_LT, CMP_NE, CMP_EQ};
                j.a = s_Inverse[j.a];
                break;
            }
            case OP_JZ: j.op = OP_JNZ; break;
            case OP_JNZ: j.op = OP_JZ; break;
            // A constant false condition was compiled as an unconditional JMP; with d = 0 it only
            // falls through to the loop exit.
            default: // always false: never loops back
                j.d = 0;
                return;
            }
            PatchJump(pc, iTarget);
        }

        // A value nobody reads: `x++` as a statement needs no copy of the old value.
        void DiscardValue(SqExp& e)
        {
            int pc = Pc();
            if (e.k == EXP_TEMP && pc >= 2 && m_pFs->lastTarget < pc - 1) {
                SqInstr& move = Code(pc - 2);
                SqInstr& add = Code(pc - 1);
                if (move.op == OP_MOVE && move.a == e.reg && (add.op == OP_ADDK || add.op == OP_SUBK) && add.a == move.b &&
                    add.b == move.b) {
                    move = add;
                    m_pFs->pProto->m_Code.pop_back();
                    m_pFs->lines[static_cast<size_t>(pc - 2)] = m_pFs->lines[static_cast<size_t>(pc - 1)];
                    m_pFs->lines.pop_back();
                }
            }
            FreeExp(e);
        }
        void PatchHere(int pc) { PatchJump(pc, Pc()); }
        int Constant(const SqValue& v);
        int StringConstant(const SqValue& s) { return Constant(s); }

        // ---- registers ----
        int ActiveLocals() { return static_cast<int>(m_pFs->locals.size()); }
        // Also raises m_nStackSize to the highest register count seen, which sets the frame size
        // of the function.
        int Reserve(int n)
        {
            int r = m_pFs->freeReg;
            m_pFs->freeReg += n;
            if (m_pFs->freeReg > MAX_REGISTERS)
                Error("too many locals or temporaries");
            if (m_pFs->freeReg > m_pFs->pProto->m_nStackSize)
                m_pFs->pProto->m_nStackSize = m_pFs->freeReg;
            return r;
        }
        // Only the top register is released, and never one holding a local; a register freed out
        // of order stays taken until Statements resets freeReg after the statement.
        void FreeReg(int r)
        {
            if (r >= ActiveLocals() && r == m_pFs->freeReg - 1)
                --m_pFs->freeReg;
        }
        // The key register was reserved after the object register, so it is released first to keep
        // the stack order.
        void FreeExp(SqExp& e)
        {
            if (e.k == EXP_TEMP)
                FreeReg(e.reg);
            else if (e.k == EXP_FIELD) {
                if (!e.keyK)
                    FreeReg(e.key);
                FreeReg(e.reg);
            }
        }
        // The local becomes live from the next instruction, which is the start of its debug range.
        int DeclareLocal(const SqValue& name)
        {
            int r = Reserve(1);
            SqLocal l;
            l.name = name;
            l.reg = r;
            l.startPc = static_cast<uint32_t>(Pc());
            m_pFs->locals.push_back(l);
            return r;
        }
        // Declares a local for a value already in register r == freeReg - 1.
        void ActivateLocal(const SqValue& name, int r)
        {
            SqLocal l;
            l.name = name;
            l.reg = r;
            l.startPc = static_cast<uint32_t>(Pc());
            m_pFs->locals.push_back(l);
        }
        // Searches from the innermost declaration outward so inner locals shadow outer ones; names
        // are compared by object identity.
        int FindLocal(SqFuncState& fs, const SqValue& name)
        {
            for (int i = static_cast<int>(fs.locals.size()) - 1; i >= 0; --i)
                if (fs.locals[static_cast<size_t>(i)].name.m_pObj == name.m_pObj)
                    return i;
            return -1;
        }
        int ResolveOuter(SqFuncState& fs, const SqValue& name);

        // ---- expressions to registers ----
        void Discharge(SqExp& e, int r);
        // When the temporary came from the last instruction and the target register is lower, that
        // instruction's a is rewritten instead of adding a MOVE: with x in register 2, `x = a + b`
        // computing into register 5 becomes ADD 2, a, b.
        void ExpToReg(SqExp& e, int r)
        {
            if (e.k == EXP_TEMP && e.reg != r && e.relocPc >= 0 && e.relocPc == Pc() - 1 && r < e.reg) {
                Code(e.relocPc).a = static_cast<uint8_t>(r);
                FreeExp(e);
                e.k = EXP_TEMP;
                e.reg = r;
                return;
            }
            Discharge(e, r);
            FreeExp(e);
            e.k = EXP_TEMP;
            e.reg = r;
            e.relocPc = -1;
        }
        // e is released before reserving, so a temporary at the top is reused: Reserve returns the
        // same register and Discharge emits no MOVE.
        int ToNextReg(SqExp& e)
        {
            FreeExp(e);
            int r = Reserve(1);
            Discharge(e, r);
            e.k = EXP_TEMP;
            e.reg = r;
            return r;
        }
        // Locals and temporaries are used where they are; every other kind is loaded into a fresh
        // register.
        int ToAnyReg(SqExp& e)
        {
            if (e.k == EXP_LOCAL || e.k == EXP_TEMP)
                return e.reg;
            return ToNextReg(e);
        }
        bool IsConstant(const SqExp& e) const { return e.k >= EXP_NULL && e.k <= EXP_K; }
        int ConstantOf(const SqExp& e);
        int CondJump(SqExp& e); // jumps when false; -1 when it never jumps

        // ---- grammar ----
        void Statements();
        void Statement();
        void BlockStatement();
        void BeginBlock(bool bLoop = false, bool bBreakable = false);
        void EndBlock(bool bEmitClose = true);
        void CloseBlockLocals(SqBlock& b);
        void IfStatement();
        void WhileStatement();
        void DoWhileStatement();
        void ForStatement();
        void ForEachStatement();
        void SwitchStatement();
        void LocalStatement();
        bool LocalDeclaration(); // true for a local function
        void FunctionStatement();
        void ClassStatement();
        void EnumStatement();
        void ConstStatement();
        void TryStatement();
        void ReturnStatement(bool bYield);
        void BreakContinue(bool bBreak);
        void LoopBody(int iCloseReg);

        SqExp CommaExpr(); // with the comma operator (statements, return, for, parentheses)
        SqExp Expression();
        SqExp Assignment(SqExp lhs, int iOp);
        SqExp LogicalOr();
        SqExp LogicalAnd();
        SqExp BitOr();
        SqExp BitXor();
        SqExp BitAnd();
        SqExp EqExp();
        SqExp CompExp();
        SqExp ShiftExp();
        SqExp PlusExp();
        SqExp MultExp();
        SqExp Unary();
        SqExp Postfix(SqExp e);
        SqExp Factor();
        SqExp BinaryOp(int op, SqExp& e1, SqExp& e2);
        SqExp Identifier(const SqValue& name);
        SqExp ConstantExp(const SqValue& v);
        SqExp CallExp(SqExp& fn);
        SqExp IncDec(SqExp& e, bool bIncrement, bool bPostfix);
        SqExp TableLiteral();
        SqExp ArrayLiteral();
        SqExp ClassExp();
        void ClassBody(int iClassReg);
        static void ThreadJumpsToReturns(CSqFuncProto* p);
        int AttributeTable();
        SqExp FunctionExp(const SqValue& name, bool bLambda);
        int FunctionBody(const SqValue& name, bool bLambda, int* pDefaultsReg);
        SqValue ScalarConstant();

        CLexer m_Lexer;
        CSqSharedState* m_pState;
        std::string m_strSource;
        // The chunk's source name as a string value, shared by every proto and by __FILE__.
        SqValue m_Source;
        SqValue m_ChunkText;
        // Gives each nested function a chunk index from 1, in the order their bodies begin.
        uint32_t m_uFunctionCount = 0;
        SqFuncState* m_pFs = nullptr;
        int m_iToken = 0;
        int m_iPrevLine = 1;
        int m_iNesting = 0;
        // -1 means no do or try body is pending, so OptionalSemicolon consumes ';' normally.
        int m_iKeepSemicolonNest = -1;
        std::vector<SqFuncState*> m_AllStates; // freed on error
    };

    // ------------------------------------------------------------------ helpers
    std::string CSqCompiler::TokenText(int iToken)
    {
        if (iToken == TK_IDENTIFIER)
            return "IDENTIFIER";
        if (iToken == TK_STRING_LITERAL)
            return "STRING_LITERAL";
        if (iToken == TK_INTEGER)
            return "INTEGER";
        if (iToken == TK_FLOAT)
            return "FLOAT";
        // Single-character tokens are their own character codes.
        if (iToken > 0 && iToken < 256)
            return std::string(1, static_cast<char>(iToken));
        const SLexerConfig& config = CLexer::SquirrelConfig();
        for (size_t i = 0; i < config.nKeywords; ++i)
            if (config.pKeywords[i].iToken == iToken)
                return config.pKeywords[i].szName;
        char buffer[2];
        return CLexer::GetTokenName(iToken, buffer);
    }

    // Returns the existing index when the same type and raw bits are already in the pool, so
    // repeated literals share one entry.
    int CSqCompiler::Constant(const SqValue& v)
    {
        auto key = std::make_pair(static_cast<int>(v.Type()), v.m_uRaw);
        auto it = m_pFs->constIndex.find(key);
        if (it != m_pFs->constIndex.end())
            return it->second;
        int i = static_cast<int>(m_pFs->pProto->m_Constants.size());
        m_pFs->pProto->m_Constants.push_back(v);
        m_pFs->constIndex[key] = i;
        return i;
    }

    // EXP_K already holds its pool index; kinds that are not constants give -1.
    int CSqCompiler::ConstantOf(const SqExp& e)
    {
        switch (e.k) {
        case EXP_NULL:
            return Constant(SqValue());
        case EXP_BOOL:
            return Constant(SqValue::Bool(e.i != 0));
        case EXP_INT:
            return Constant(SqValue::Integer(e.i));
        case EXP_FLOAT:
            return Constant(SqValue::Float(e.f));
        case EXP_K:
            return static_cast<int>(e.i);
        default:
            return -1;
        }
    }

    // Recurses up through the parents: a local of the parent is marked captured and referenced by
    // register, and anything deeper is referenced by the parent's own outer index, so a
    // grandparent local adds one outer entry at each level. Without a parent, which is the main
    // chunk, the result is -1 and the name becomes a global.
    int CSqCompiler::ResolveOuter(SqFuncState& fs, const SqValue& name)
    {
        if (!fs.pParent)
            return -1;
        std::vector<SqOuterInfo>& outers = fs.pProto->m_Outers;
        for (size_t i = 0; i < outers.size(); ++i)
            if (outers[i].m_Name.m_pObj == name.m_pObj)
                return static_cast<int>(i);
        int iLocal = FindLocal(*fs.pParent, name);
        SqOuterInfo info;
        info.m_Name = name;
        if (iLocal >= 0) {
            SqLocal& l = fs.pParent->locals[static_cast<size_t>(iLocal)];
            l.captured = true;
            info.m_bFromLocal = true;
            info.m_uIndex = static_cast<uint32_t>(l.reg);
        } else {
            int iOuter = ResolveOuter(*fs.pParent, name);
            if (iOuter < 0)
                return -1;
            info.m_bFromLocal = false;
            info.m_uIndex = static_cast<uint32_t>(iOuter);
        }
        outers.push_back(info);
        return static_cast<int>(outers.size() - 1);
    }

    void CSqCompiler::Discharge(SqExp& e, int r)
    {
        switch (e.k) {
        case EXP_VOID:
        case EXP_NULL:
            // EXP_VOID loads null as well; b = 1 is the number of registers to clear.
            Emit(OP_LOADNULL, r, 1);
            break;
        case EXP_BOOL:
            Emit(OP_LOADBOOL, r, e.i ? 1 : 0);
            break;
        case EXP_INT:
            // Values that fit 32 bits go in the immediate d; 5000000000, for example, goes through
            // the constant pool instead.
            if (e.i >= INT32_MIN && e.i <= INT32_MAX)
                Emit(OP_LOADINT, r, 0, 0, static_cast<int32_t>(e.i));
            else
                Emit(OP_LOADK, r, 0, 0, Constant(SqValue::Integer(e.i)));
            break;
        case EXP_FLOAT: {
            int32_t bits;
            // The float's bits are carried unchanged in d for the VM to read back.
            memcpy(&bits, &e.f, 4);
            Emit(OP_LOADFLOAT, r, 0, 0, bits);
            break;
        }
        case EXP_K:
            Emit(OP_LOADK, r, 0, 0, static_cast<int32_t>(e.i));
            break;
        case EXP_LOCAL:
        case EXP_TEMP:
        case EXP_DEADREG:
            if (e.reg != r)
                Emit(OP_MOVE, r, e.reg);
            break;
        case EXP_OUTER:
            Emit(OP_GETOUTER, r, 0, 0, e.reg);
            break;
        case EXP_FIELD:
            if (e.keyK)
                Emit(OP_GETK, r, e.reg, e.flags & FIELD_ROOT_FALLBACK, e.key);
            else
                Emit(OP_GET, r, e.reg, e.key);
            break;
        case EXP_BASE:
            Emit(OP_GETBASE, r);
            break;
        }
    }

    // Returns the pc of a jump taken when e is false, or -1 when no jump is needed. For constants
    // only null, false, 0 and 0.0 are false; strings and other pool constants count as true.
    int CSqCompiler::CondJump(SqExp& e)
    {
        if (IsConstant(e)) {
            bool bTrue = !(e.k == EXP_NULL || (e.k == EXP_BOOL && !e.i) || (e.k == EXP_INT && !e.i) || (e.k == EXP_FLOAT && e.f == 0));
            return bTrue ? -1 : EmitJump(OP_JMP);
        }
        // When the value came from a comparison emitted just before, the comparison becomes a
        // compare-and-jump with the same operands, and its result register is released because no
        // value is produced.
        if (e.k == EXP_TEMP && e.relocPc >= 0 && e.relocPc == Pc() - 1) {
            SqInstr& i = Code(e.relocPc);
            int iCmp = -1;
            switch (i.op) {
            case OP_LT: iCmp = CMP_LT; break;
            case OP_LE: iCmp = CMP_LE; break;
            case OP_GT: iCmp = CMP_GT; break;
            case OP_GE: iCmp = CMP_GE; break;
            case OP_EQ: iCmp = CMP_EQ; break;
            case OP_NE: iCmp = CMP_NE; break;
            case OP_CMPK:
                // BinaryOp put the comparison kind of OP_CMPK in d, so it is moved into a, where
                // the jump forms keep it.
                i.op = OP_JCMPK;
                i.a = static_cast<uint8_t>(i.d);
                i.d = 0;
                FreeExp(e);
                return e.relocPc;
            // `!x` drops the NOT and jumps when x is truthy, which is when `!x` is false.
            case OP_NOT: {
                int b = i.b;
                m_pFs->pProto->m_Code.pop_back();
                m_pFs->lines.pop_back();
                FreeExp(e);
                return EmitJump(OP_JNZ, b);
            }
            default: break;
            }
            if (iCmp >= 0) {
                i.op = OP_JCMP;
                i.a = static_cast<uint8_t>(iCmp);
                i.d = 0;
                FreeExp(e);
                return e.relocPc;
            }
        }
        int r = ToAnyReg(e);
        FreeExp(e);
        return EmitJump(OP_JZ, r);
    }

    // ------------------------------------------------------------------ entry
    CSqFuncProto* CSqCompiler::Compile(const char* pText, size_t nLength, SSqCompileError* pError)
    {
        m_Source = m_pState->String(m_strSource);
        m_ChunkText = m_pState->String(std::string_view(pText, nLength));
        m_Lexer.SetSource(pText, nLength);
        SqFuncState* pMain = new SqFuncState();
        m_AllStates.push_back(pMain);
        pMain->pProto = new CSqFuncProto();
        SqAddRef(pMain->pProto);
        m_pFs = pMain;
        CSqFuncProto* pResult = nullptr;
        try {
            pMain->pProto->m_Source = m_Source;
            pMain->pProto->m_ChunkText = m_ChunkText;
            pMain->pProto->m_Name = m_pState->String("main");
            pMain->pProto->m_bVarArgs = true;
            pMain->pProto->m_nParams = 1;
            pMain->pProto->m_ParamNames.push_back(m_pState->m_strThis);
            DeclareLocal(m_pState->m_strThis);
            DeclareLocal(m_pState->m_strVargv);
            Lex();
            Statements();
            if (m_iToken != 0)
                Error("expression expected");
            Emit(OP_RETURN, 0, 0);
            // Line table: one entry per change of line.
            CSqFuncProto* p = pMain->pProto;
            // Lines [3,3,4,4,4,7] give entries (0,3), (2,4) and (5,7): one entry per instruction
            // where the line changes.
            for (size_t i = 0; i < pMain->lines.size(); ++i)
                if (p->m_Lines.empty() || p->m_Lines.back().m_iLine != pMain->lines[i])
                    p->m_Lines.push_back({static_cast<uint32_t>(i), pMain->lines[i]});
            // Locals still open at the end of the chunk last until its final instruction.
            for (SqLocal& l : pMain->locals)
                p->m_Locals.push_back({l.name, l.startPc, static_cast<uint32_t>(Pc()), static_cast<uint32_t>(l.reg)});
            ThreadJumpsToReturns(p);
            pResult = p;
            // The reference moves to the caller, so the cleanup loop leaves it alone.
            pMain->pProto = nullptr;
        } catch (const char* szMessage) {
            if (pError) {
                pError->strMessage = szMessage;
                pError->iLine = m_Lexer.GetLine();
                pError->iColumn = m_Lexer.GetColumn();
            }
        }
        for (SqFuncState* fs : m_AllStates) {
            if (fs->pProto)
                SqRelease(fs->pProto);
            delete fs;
        }
        m_AllStates.clear();
        return pResult;
    }

    // ------------------------------------------------------------------ statements
    void CSqCompiler::Statements()
    {
        // Stops at tokens that end a block or a case so that the caller can handle them; after
        // each statement freeReg goes back to the number of locals, dropping any temporaries
        // FreeReg could not release.
        while (m_iToken != 0 && m_iToken != '}' && m_iToken != TK_CASE && m_iToken != TK_DEFAULT) {
            Statement();
            if (m_pFs->freeReg != ActiveLocals())
                m_pFs->freeReg = ActiveLocals();
        }
    }

    void CSqCompiler::Statement()
    {
        SqNestGuard guard(this);
        switch (m_iToken) {
        case ';':
            Lex();
            break;
        case TK_IF: IfStatement(); break;
        case TK_WHILE: WhileStatement(); break;
        case TK_DO: DoWhileStatement(); break;
        case TK_FOR: ForStatement(); break;
        case TK_FOREACH: ForEachStatement(); break;
        case TK_SWITCH: SwitchStatement(); break;
        case TK_LOCAL: LocalStatement(); break;
        case TK_RETURN:
        case TK_YIELD:
            ReturnStatement(m_iToken == TK_YIELD);
            break;
        case TK_BREAK:
        case TK_CONTINUE:
            BreakContinue(m_iToken == TK_BREAK);
            break;
        case TK_FUNCTION: FunctionStatement(); break;
        case TK_CLASS: ClassStatement(); break;
        case TK_ENUM: EnumStatement(); break;
        case TK_CONST: ConstStatement(); break;
        case TK_TRY: TryStatement(); break;
        case TK_THROW: {
            Lex();
            SqExp e = Expression();
            int r = ToAnyReg(e);
            Emit(OP_THROW, r);
            FreeExp(e);
            OptionalSemicolon();
            break;
        }
        case '{':
            BlockStatement();
            break;
        default: {
            SqExp e = CommaExpr();
            // The read is emitted so that a missing key still raises at run time, even though the
            // value is discarded.
            if (e.k == EXP_FIELD)
                ToNextReg(e); // a lone field read still fails for a missing index
            DiscardValue(e);
            OptionalSemicolon();
            break;
        }
        }
    }

    // iCloseReg starts at the number of active locals; LoopBody later replaces it on loop blocks.
    void CSqCompiler::BeginBlock(bool bLoop, bool bBreakable)
    {
        SqBlock b;
        b.nLocals = ActiveLocals();
        b.bLoop = bLoop;
        b.bBreakable = bBreakable || bLoop;
        b.iTrapDepth = m_pFs->trapDepth;
        b.iCloseReg = ActiveLocals();
        m_pFs->blocks.push_back(std::move(b));
    }

    // Debug ranges end at the current pc; locals are recorded innermost first, and their registers
    // become free again.
    void CSqCompiler::CloseBlockLocals(SqBlock& b)
    {
        std::vector<SqLocal>& locals = m_pFs->locals;
        while (static_cast<int>(locals.size()) > b.nLocals) {
            SqLocal& l = locals.back();
            m_pFs->pProto->m_Locals.push_back({l.name, l.startPc, static_cast<uint32_t>(Pc()), static_cast<uint32_t>(l.reg)});
            locals.pop_back();
        }
        m_pFs->freeReg = b.nLocals;
    }

    // An OP_CLOSE is emitted only when an inner function captured a local of this block, so
    // closures keep those values after the registers are reused; FunctionBody passes false.
    void CSqCompiler::EndBlock(bool bEmitClose)
    {
        SqBlock& b = m_pFs->blocks.back();
        bool bCaptured = false;
        for (size_t i = static_cast<size_t>(b.nLocals); i < m_pFs->locals.size(); ++i)
            bCaptured = bCaptured || m_pFs->locals[i].captured;
        if (bCaptured && bEmitClose)
            Emit(OP_CLOSE, b.nLocals);
        CloseBlockLocals(b);
        m_pFs->blocks.pop_back();
    }

    void CSqCompiler::BlockStatement()
    {
        Lex(); // {
        BeginBlock();
        Statements();
        ExpectBlockEnd();
        EndBlock();
    }

    void CSqCompiler::IfStatement()
    {
        Lex();
        Expect('(');
        SqExp cond = Expression();
        Expect(')');
        // jFalse skips the then-branch; with else, the then-branch ends with a jump over the
        // else-branch.
        int jFalse = CondJump(cond);
        BeginBlock();
        Statement();
        EndBlock();
        if (m_iToken == TK_ELSE) {
            int jEnd = EmitJump(OP_JMP);
            PatchHere(jFalse);
            Lex();
            BeginBlock();
            Statement();
            EndBlock();
            PatchHere(jEnd);
        } else {
            PatchHere(jFalse);
        }
    }

    // The loop body with its own scope; break and continue jumps are left in the block for
    // the caller to patch through LoopBody's block (see the loop statements).
    void CSqCompiler::LoopBody(int iCloseReg)
    {
        m_pFs->blocks.back().iCloseReg = iCloseReg;
        BeginBlock();
        Statement();
        EndBlock();
    }

    // Loops test their condition at the bottom: JMP cond; body: ...; cond: jump to body if true.
    void CSqCompiler::WhileStatement()
    {
        Lex();
        Expect('(');
        int iCondStart = Pc();
        // The condition is compiled here because its tokens come first, then cut out and pasted
        // after the body.
        SqExp cond = Expression();
        Expect(')');
        int jExit = CondJump(cond);
        SqCodeBlock condition = Cut(iCondStart);
        int jToCond = EmitJump(OP_JMP);
        int iBody = Pc();
        BeginBlock(true);
        LoopBody(ActiveLocals());
        // Continues land where the condition will be pasted, which is the current pc.
        for (int j : m_pFs->blocks.back().continues)
            PatchHere(j);
        PatchHere(jToCond);
        // jExit is turned into an offset within the cut block; -1 means the condition is always
        // true.
        PasteLoopCondition(condition, jExit >= 0 ? jExit - iCondStart : -1, iBody);
        for (int j : m_pFs->blocks.back().breaks)
            PatchHere(j);
        EndBlock();
    }

    // The body runs first; CondJump leaves the loop when false, otherwise the following JMP goes
    // back to iStart.
    void CSqCompiler::DoWhileStatement()
    {
        Lex();
        int iStart = Pc();
        BeginBlock(true);
        int iOldKeep = m_iKeepSemicolonNest;
        m_iKeepSemicolonNest = m_iNesting + 1;
        LoopBody(ActiveLocals());
        m_iKeepSemicolonNest = iOldKeep;
        for (int j : m_pFs->blocks.back().continues)
            PatchHere(j);
        // An error is raised through Expect when `while` is missing; otherwise the keyword is
        // consumed by the Lex below.
        if (m_iToken != TK_WHILE)
            Expect(TK_WHILE);
        Lex();
        Expect('(');
        SqExp cond = Expression();
        Expect(')');
        int jExit = CondJump(cond);
        PatchJump(EmitJump(OP_JMP), iStart);
        PatchHere(jExit);
        for (int j : m_pFs->blocks.back().breaks)
            PatchHere(j);
        EndBlock();
    }

    void CSqCompiler::ForStatement()
    {
        Lex();
        // The outer block keeps the loop variable visible in the condition, increment and body,
        // and closes it after the loop.
        BeginBlock(); // scope of the initialisation
        Expect('(');
        if (m_iToken == TK_LOCAL)
            LocalDeclaration();
        else if (m_iToken != ';') {
            SqExp e = CommaExpr();
            FreeExp(e);
        }
        Expect(';');
        // Drops any temporaries the initialisation left so that the condition starts on free
        // registers.
        m_pFs->freeReg = ActiveLocals();
        int iCondStart = Pc();
        int jExit = -1;
        if (m_iToken != ';') {
            SqExp cond = CommaExpr();
            jExit = CondJump(cond);
        }
        Expect(';');
        SqCodeBlock condition = Cut(iCondStart);
        // The increment is compiled here and moved after the body.
        int iIncrStart = Pc();
        if (m_iToken != ')') {
            SqExp e = CommaExpr();
            DiscardValue(e);
        }
        Expect(')');
        SqCodeBlock increment = Cut(iIncrStart);
        // `i < n; i++` shapes: the test is copied to the entry and the bottom is one FORLOOP.
        bool bFuse = false;
        // Fusion needs a condition that is a single ordering compare-and-jump at the start, and an
        // increment that is a single ADDK or SUBK updating in place the register on the compare's
        // left side, with an integer constant whose index is below 65536. `for (local i = 0; i <
        // n; i++)` gives JCMP LT i n and ADDK i i k.
        if (condition.code.size() == 1 && increment.code.size() == 1 && jExit == iCondStart) {
            const SqInstr& c = condition.code[0];
            const SqInstr& inc = increment.code[0];
            bFuse = (c.op == OP_JCMP || c.op == OP_JCMPK) && c.a <= CMP_GE && (inc.op == OP_ADDK || inc.op == OP_SUBK) &&
                    inc.a == inc.b && inc.a == c.b && inc.d < 65536 &&
                    m_pFs->pProto->m_Constants[static_cast<size_t>(inc.d)].Type() == SQ_INTEGER;
        }
        int jToCond = -1, jTopExit = -1;
        // When fused, the test is placed before the body as the entry check and jTopExit marks it
        // for patching; otherwise the loop enters by jumping to the condition at the bottom.
        if (bFuse) {
            jTopExit = Pc();
            Paste(condition);
        } else {
            jToCond = EmitJump(OP_JMP);
        }
        int iBody = Pc();
        BeginBlock(true);
        LoopBody(ActiveLocals());
        for (int j : m_pFs->blocks.back().continues)
            PatchHere(j);
        // The backward offset to the body must fit in 16 signed bits; longer bodies fall back to
        // the pasted increment and condition.
        int iOffset = iBody - (Pc() + 1);
        if (bFuse && iOffset >= INT16_MIN) {
            const SqInstr& c = condition.code[0];
            const SqInstr& inc = increment.code[0];
            // The test jumped out when false; FORLOOP jumps back when true.
            int b = c.a | (c.op == OP_JCMPK ? 8 : 0) | (inc.op == OP_SUBK ? 16 : 0);
            int32_t d = static_cast<int32_t>((static_cast<uint32_t>(inc.d) << 16) | (static_cast<uint32_t>(iOffset) & 0xFFFF));
            m_iPrevLine = increment.lines[0];
            Emit(OP_FORLOOP, inc.a, b, c.c, d);
        } else {
            Paste(increment);
            PatchHere(jToCond);
            PasteLoopCondition(condition, jExit >= 0 ? jExit - iCondStart : -1, iBody);
        }
        // Without fusion jTopExit is -1, so this patch does nothing.
        PatchHere(jTopExit);
        for (int j : m_pFs->blocks.back().breaks)
            PatchHere(j);
        // The loop block closes first, then the scope of the initialisation.
        EndBlock();
        EndBlock();
    }

    void CSqCompiler::ForEachStatement()
    {
        Lex();
        Expect('(');
        // One name is the value only; two names are key and value, and a missing key name becomes
        // the hidden "@key".
        SqValue keyName, valueName = ExpectIdentifier();
        if (m_iToken == ',') {
            Lex();
            keyName = valueName;
            valueName = ExpectIdentifier();
        }
        Expect(TK_IN);
        BeginBlock();
        SqExp container = Expression();
        Expect(')');
        // Container, key, value and iterator sit in four consecutive registers; LOADNULL with
        // count 3 clears the last three before the first iteration.
        int iContainer = ToNextReg(container);
        ActivateLocal(m_pState->String("@container"), iContainer);
        int iKey = DeclareLocal(keyName.IsNull() ? m_pState->String("@key") : keyName);
        DeclareLocal(valueName);
        DeclareLocal(m_pState->String("@iterator"));
        Emit(OP_LOADNULL, iKey, 3);
        int iLoop = Pc();
        // FOREACH advances the iteration and takes the jump patched to the exit once nothing is
        // left; the body ends with a jump back to it.
        int jExit = Emit(OP_FOREACH, iContainer);
        BeginBlock(true);
        // Key and value are one variable for the whole loop: closures made in the body
        // share it, and it is closed when the loop ends.
        LoopBody(iKey + 3);
        for (int j : m_pFs->blocks.back().continues)
            PatchHere(j);
        PatchJump(EmitJump(OP_JMP), iLoop);
        PatchHere(jExit);
        for (int j : m_pFs->blocks.back().breaks)
            PatchHere(j);
        EndBlock();
        EndBlock();
    }

    // The value is held in the hidden local "@switch". Each case test jumps to the next test when
    // not equal; each body ends with a jump into the next body, past its test, which gives
    // fall-through. After the last case both jumps land on default, or after the switch.
    void CSqCompiler::SwitchStatement()
    {
        Lex();
        Expect('(');
        BeginBlock(false, true);
        SqExp value = Expression();
        Expect(')');
        Expect('{');
        int iValue = ToNextReg(value);
        ActivateLocal(m_pState->String("@switch"), iValue);
        int jNextTest = -1;   // failed test jumps to the next test
        int jFallThrough = -1; // end of a body jumps into the next body
        while (m_iToken == TK_CASE) {
            Lex();
            PatchHere(jNextTest);
            SqExp v = Expression();
            Expect(':');
            int r = ToAnyReg(v);
            FreeExp(v);
            // The case expression is evaluated every time its test is reached; the jump's d is
            // patched later to the next test.
            jNextTest = Emit(OP_JCMP, CMP_EQ, iValue, r);
            PatchHere(jFallThrough);
            BeginBlock();
            Statements();
            EndBlock();
            jFallThrough = EmitJump(OP_JMP);
        }
        PatchHere(jNextTest);
        PatchHere(jFallThrough);
        if (m_iToken == TK_DEFAULT) {
            Lex();
            Expect(':');
            BeginBlock();
            Statements();
            EndBlock();
        }
        Expect('}');
        for (int j : m_pFs->blocks.back().breaks)
            PatchHere(j);
        EndBlock();
    }

    void CSqCompiler::LocalStatement()
    {
        // A local function ends with its body like a function statement.
        if (!LocalDeclaration())
            OptionalSemicolon();
    }

    // Each initialiser is evaluated before its local exists, so `local x = x` reads the outer x. e
    // is released before Reserve, so a temporary at the top lands in the new local's register and
    // Discharge emits no MOVE.
    bool CSqCompiler::LocalDeclaration()
    {
        Lex();
        if (m_iToken == TK_FUNCTION) {
            Lex();
            SqValue name = ExpectIdentifier();
            // The local is declared after its body: it is not visible inside it.
            SqExp f = FunctionExp(name, false);
            int r = ToNextReg(f);
            ActivateLocal(name, r);
            return true;
        }
        for (;;) {
            SqValue name = ExpectIdentifier();
            int r;
            if (m_iToken == '=') {
                Lex();
                SqExp e = Expression();
                FreeExp(e);
                r = Reserve(1);
                if (e.k == EXP_TEMP && e.reg == r)
                    e.relocPc = -1;
                Discharge(e, r);
            } else {
                r = Reserve(1);
                Emit(OP_LOADNULL, r, 1);
            }
            ActivateLocal(name, r);
            if (m_iToken != ',')
                break;
            Lex();
        }
        return false;
    }

    // A named function becomes a new slot of `this` (register 0) created with NEWSLOTK; for
    // a::b::c each path element is read into a register and the last name becomes the slot key on
    // it.
    void CSqCompiler::FunctionStatement()
    {
        Lex();
        SqValue name = ExpectIdentifier();
        SqExp target;
        target.k = EXP_FIELD;
        target.reg = 0;
        target.keyK = true;
        target.key = StringConstant(name);
        if (m_iToken == TK_DOUBLE_COLON) {
            // function a::b::c() defines c in a.b
            SqExp obj = Identifier(name);
            while (m_iToken == TK_DOUBLE_COLON) {
                Lex();
                SqValue member = ExpectIdentifier();
                int r = ToAnyReg(obj);
                obj = SqExp();
                obj.k = EXP_FIELD;
                obj.reg = r;
                obj.keyK = true;
                obj.key = StringConstant(member);
                name = member;
            }
            target = obj;
        }
        SqExp f = FunctionExp(name, false);
        int r = ToAnyReg(f);
        Emit(OP_NEWSLOTK, target.reg, 0, r, target.key);
        FreeExp(f);
        FreeExp(target);
    }

    // `class ::Name` creates the slot in the root table; a plain name may not be a local or an
    // outer variable because the class is always stored as a slot; each `.member` puts the
    // previous path element in a register.
    void CSqCompiler::ClassStatement()
    {
        Lex();
        SqExp target;
        if (m_iToken == TK_DOUBLE_COLON) {
            Lex();
            int r = Reserve(1);
            Emit(OP_LOADROOT, r);
            target.k = EXP_FIELD;
            target.reg = r;
            target.keyK = true;
            target.key = StringConstant(ExpectIdentifier());
        } else if (m_iToken == TK_IDENTIFIER) {
            SqValue name = ExpectIdentifier();
            if (FindLocal(*m_pFs, name) >= 0 || ResolveOuter(*m_pFs, name) >= 0)
                Error("cannot create a class in a local with the syntax(class <local>)");
            target.k = EXP_FIELD;
            target.reg = 0;
            target.keyK = true;
            target.key = StringConstant(name);
        } else {
            Error("invalid class name");
        }
        while (m_iToken == '.') {
            Lex();
            SqValue member = ExpectIdentifier();
            int r = ToNextReg(target);
            target = SqExp();
            target.k = EXP_FIELD;
            target.reg = r;
            target.keyK = true;
            target.key = StringConstant(member);
        }
        SqExp cls = ClassExp();
        int r = ToAnyReg(cls);
        Emit(OP_NEWSLOTK, target.reg, 0, r, target.key);
        FreeExp(cls);
        FreeExp(target);
    }

    SqValue CSqCompiler::ScalarConstant()
    {
        SqValue v;
        switch (m_iToken) {
        case TK_INTEGER:
            v = SqValue::Integer(m_Lexer.GetInteger());
            break;
        case TK_FLOAT:
            v = SqValue::Float(SqToFloat(m_Lexer.GetFloat()));
            break;
        case TK_STRING_LITERAL:
            v = m_pState->String(m_Lexer.GetString());
            break;
        case TK_TRUE:
        case TK_FALSE:
            v = SqValue::Bool(m_iToken == TK_TRUE);
            break;
        case '-':
            Lex();
            if (m_iToken == TK_INTEGER)
                v = SqValue::Integer(static_cast<SqInteger>(0 - static_cast<uint64_t>(m_Lexer.GetInteger())));
            else if (m_iToken == TK_FLOAT)
                v = SqValue::Float(-SqToFloat(m_Lexer.GetFloat()));
            else
                Error("scalar expected : integer, float, or string");
            break;
        default:
            Error("scalar expected : integer, float, or string");
        }
        Lex();
        return v;
    }

    // Enums exist only at compile time: the table goes into the constant table and no code is
    // emitted. With the rule noted below, enum {A, B = 10, C} gives A = 0, B = 10, C = 1.
    void CSqCompiler::EnumStatement()
    {
        Lex();
        SqValue name = ExpectIdentifier();
        Expect('{');
        CSqTable* pEnum = CSqTable::Create(m_pState, 0);
        SqValue table(pEnum);
        SqInteger iNext = 0;
        while (m_iToken != '}') {
            SqValue key = ExpectIdentifier();
            SqValue value;
            if (m_iToken == '=') {
                Lex();
                value = ScalarConstant();
            } else {
                // The counter only advances on members without a value.
                value = SqValue::Integer(iNext++);
            }
            pEnum->NewSlot(key, value);
            if (m_iToken == ',')
                Lex();
        }
        Lex();
        m_pState->m_ConstTable.Table()->NewSlot(name, table);
    }

    // Like enums, a const emits no code; later uses of the name are replaced by its value in
    // Identifier.
    void CSqCompiler::ConstStatement()
    {
        Lex();
        SqValue name = ExpectIdentifier();
        Expect('=');
        SqValue value = ScalarConstant();
        m_pState->m_ConstTable.Table()->NewSlot(name, value);
        OptionalSemicolon();
    }

    // PUSHTRAP records freeReg and jumps to the catch when an error occurs. The trap depth tells
    // break and continue how many traps to pop and stops return from becoming a tail call; a
    // normal exit pops the trap and jumps over the catch block, which declares its variable in its
    // own scope.
    void CSqCompiler::TryStatement()
    {
        Lex();
        int iTrapReg = m_pFs->freeReg;
        int jTrap = Emit(OP_PUSHTRAP, iTrapReg);
        ++m_pFs->trapDepth;
        BeginBlock();
        int iOldKeep = m_iKeepSemicolonNest;
        m_iKeepSemicolonNest = m_iNesting + 1;
        Statement();
        m_iKeepSemicolonNest = iOldKeep;
        EndBlock();
        --m_pFs->trapDepth;
        Emit(OP_POPTRAP, 1);
        int jEnd = EmitJump(OP_JMP);
        PatchHere(jTrap);
        if (m_iToken != TK_CATCH)
            Error("expected 'catch'");
        Lex();
        Expect('(');
        SqValue name = ExpectIdentifier();
        Expect(')');
        BeginBlock();
        DeclareLocal(name);
        Statement();
        EndBlock();
        PatchHere(jEnd);
    }

    // A yield anywhere marks the function as a generator. A bare return or yield passes register 0
    // with a count of 0.
    void CSqCompiler::ReturnStatement(bool bYield)
    {
        Lex();
        if (bYield)
            m_pFs->pProto->m_bGenerator = true;
        if (IsEndOfStatement()) {
            Emit(bYield ? OP_YIELD : OP_RETURN, 0, 0);
        } else {
            int iExprStart = Pc();
            SqExp e = CommaExpr();
            int r = ToAnyReg(e);
            // `return f(...)` outside try blocks: the callee may take over this frame.
            std::vector<SqInstr>& code = m_pFs->pProto->m_Code;
            // A call is turned into a tail call only in a nested function outside any try block,
            // and only when the call was emitted by this expression and its result register is the
            // one returned.
            if (!bYield && m_pFs->pParent && m_pFs->trapDepth == 0 && Pc() > iExprStart && code.back().op == OP_CALL &&
                code.back().a == r)
                code.back().op = OP_TAILCALL;
            Emit(bYield ? OP_YIELD : OP_RETURN, r, 1);
            FreeExp(e);
        }
        OptionalSemicolon();
    }

    // Break looks for the nearest breakable block (a loop or a switch), continue for the nearest
    // loop; traps entered since that block are popped before jumping.
    void CSqCompiler::BreakContinue(bool bBreak)
    {
        Lex();
        std::vector<SqBlock>& blocks = m_pFs->blocks;
        int i = static_cast<int>(blocks.size()) - 1;
        while (i >= 0 && !(bBreak ? blocks[static_cast<size_t>(i)].bBreakable : blocks[static_cast<size_t>(i)].bLoop))
            --i;
        if (i < 0)
            Error(bBreak ? "'break' has to be in a loop block" : "'continue' has to be in a loop block");
        SqBlock& b = blocks[static_cast<size_t>(i)];
        int nTraps = m_pFs->trapDepth - b.iTrapDepth;
        if (nTraps > 0)
            Emit(OP_POPTRAP, nTraps);
        // Loops keep the close register in a, plus one; a switch uses its local count plus one.
        int j = EmitJump(OP_JMP, b.bLoop ? b.iCloseReg + 1 : b.nLocals + 1);
        (bBreak ? b.breaks : b.continues).push_back(j);
        OptionalSemicolon();
    }

    // ------------------------------------------------------------------ expressions
    SqExp CSqCompiler::CommaExpr()
    {
        SqExp e = Expression();
        while (m_iToken == ',') {
            Lex();
            if (e.k == EXP_FIELD)
                ToNextReg(e); // evaluated for its effects (a metamethod may run)
            FreeExp(e);
            e = Expression();
        }
        return e;
    }

    // Assignment calls Expression for its right side, so `a = b = c` groups from the right. For `c
    // ? x : y` both branches are written to the one register reserved after the condition.
    SqExp CSqCompiler::Expression()
    {
        SqNestGuard guard(this);
        SqExp e = LogicalOr();
        switch (m_iToken) {
        case '=':
        case TK_NEWSLOT:
        case TK_PLUSEQ:
        case TK_MINUSEQ:
        case TK_MULEQ:
        case TK_DIVEQ:
        case TK_MODEQ: {
            int iOp = m_iToken;
            Lex();
            return Assignment(e, iOp);
        }
        case '?': {
            Lex();
            int jFalse = CondJump(e);
            int r = Reserve(1);
            SqExp a = Expression();
            ExpToReg(a, r);
            int jEnd = EmitJump(OP_JMP);
            Expect(':');
            PatchHere(jFalse);
            SqExp b = Expression();
            ExpToReg(b, r);
            PatchHere(jEnd);
            SqExp result;
            result.k = EXP_TEMP;
            result.reg = r;
            return result;
        }
        default:
            return e;
        }
    }

    // Assigning to a local writes straight into its register, and compound forms go through
    // BinaryOp and ExpToReg so the operation targets the local directly; lhs is returned so
    // chained assignments read the local. Outer variables are written through SETOUTER.
    SqExp CSqCompiler::Assignment(SqExp lhs, int iOp)
    {
        if (lhs.k == EXP_BASE)
            Error("'base' cannot be modified");
        if (iOp == TK_NEWSLOT && (lhs.k == EXP_LOCAL || lhs.k == EXP_OUTER))
            Error("can't 'create' a local slot");
        bool bAssignable = lhs.k == EXP_LOCAL || lhs.k == EXP_OUTER || lhs.k == EXP_FIELD;
        if (!bAssignable || (iOp == TK_NEWSLOT && lhs.k != EXP_FIELD))
            Error("can't assign expression");
        int iArith = -1;
        switch (iOp) {
        case TK_PLUSEQ: iArith = OP_ADD; break;
        case TK_MINUSEQ: iArith = OP_SUB; break;
        case TK_MULEQ: iArith = OP_MUL; break;
        case TK_DIVEQ: iArith = OP_DIV; break;
        case TK_MODEQ: iArith = OP_MOD; break;
        default: break;
        }
        SqExp rhs = Expression();
        if (lhs.k == EXP_LOCAL) {
            if (iArith >= 0) {
                SqExp cur = lhs;
                SqExp v = BinaryOp(iArith, cur, rhs);
                ExpToReg(v, lhs.reg);
            } else {
                ExpToReg(rhs, lhs.reg);
            }
            return lhs;
        }
        if (lhs.k == EXP_OUTER) {
            SqExp v;
            if (iArith >= 0) {
                SqExp cur = lhs;
                v = BinaryOp(iArith, cur, rhs);
            } else {
                v = rhs;
            }
            int r = ToAnyReg(v);
            Emit(OP_SETOUTER, r, 0, 0, lhs.reg);
            return v;
        }
        // Field: obj[key] (= <- op=) value
        SqExp value;
        if (iArith >= 0) {
            // Evaluate rhs first into a register, then read-modify-write.
            int rRhs = ToAnyReg(rhs);
            int rCur = Reserve(1);
            if (lhs.keyK)
                Emit(OP_GETK, rCur, lhs.reg, lhs.flags & FIELD_ROOT_FALLBACK, lhs.key);
            else
                Emit(OP_GET, rCur, lhs.reg, lhs.key);
            Emit(iArith, rCur, rCur, rRhs);
            if (lhs.keyK)
                Emit(OP_SETK, lhs.reg, lhs.flags & FIELD_ROOT_FALLBACK, rCur, lhs.key);
            else
                Emit(OP_SET, lhs.reg, lhs.key, rCur);
            FreeReg(rCur);
            FreeExp(rhs);
            FreeExp(lhs);
            value.k = EXP_DEADREG;
            value.reg = rCur;
            return value;
        }
        int r = ToAnyReg(rhs);
        if (iOp == TK_NEWSLOT) {
            if (lhs.keyK)
                Emit(OP_NEWSLOTK, lhs.reg, 0, r, lhs.key);
            else
                Emit(OP_NEWSLOT, lhs.reg, lhs.key, r);
        } else {
            if (lhs.keyK)
                Emit(OP_SETK, lhs.reg, lhs.flags & FIELD_ROOT_FALLBACK, r, lhs.key);
            else
                Emit(OP_SET, lhs.reg, lhs.key, r);
        }
        // A local's register stays valid after the store, so it is returned as itself instead of
        // as a freed register.
        if (rhs.k == EXP_LOCAL)
            value = rhs;
        else {
            value.k = EXP_DEADREG;
            value.reg = r;
        }
        FreeExp(rhs);
        FreeExp(lhs);
        return value;
    }

    // The left value is placed in r and JNZ skips the right side when it is truthy; otherwise the
    // right side overwrites r. The result is one of the operand values, not a bool.
    SqExp CSqCompiler::LogicalOr()
    {
        SqExp e = LogicalAnd();
        while (m_iToken == TK_OR) {
            Lex();
            FreeExp(e);
            int r = Reserve(1);
            Discharge(e, r);
            int j = EmitJump(OP_JNZ, r);
            SqExp e2 = LogicalAnd();
            ExpToReg(e2, r);
            PatchHere(j);
            e = SqExp();
            e.k = EXP_TEMP;
            e.reg = r;
        }
        return e;
    }

    // Same shape as LogicalOr, but JZ skips the right side when the left value is falsy.
    SqExp CSqCompiler::LogicalAnd()
    {
        SqExp e = BitOr();
        while (m_iToken == TK_AND) {
            Lex();
            FreeExp(e);
            int r = Reserve(1);
            Discharge(e, r);
            int j = EmitJump(OP_JZ, r);
            SqExp e2 = BitOr();
            ExpToReg(e2, r);
            PatchHere(j);
            e = SqExp();
            e.k = EXP_TEMP;
            e.reg = r;
        }
        return e;
    }

    SqExp CSqCompiler::BitOr()
    {
        SqExp e = BitXor();
        while (m_iToken == '|') {
            Lex();
            // The left side is placed in a register before the right side is parsed, so its
            // register lies below the right side's temporaries and both can be released in stack
            // order. The levels below follow the same pattern.
            ToAnyReg(e);
            SqExp e2 = BitXor();
            e = BinaryOp(OP_BOR, e, e2);
        }
        return e;
    }

    SqExp CSqCompiler::BitXor()
    {
        SqExp e = BitAnd();
        while (m_iToken == '^') {
            Lex();
            ToAnyReg(e);
            SqExp e2 = BitAnd();
            e = BinaryOp(OP_BXOR, e, e2);
        }
        return e;
    }

    SqExp CSqCompiler::BitAnd()
    {
        SqExp e = EqExp();
        while (m_iToken == '&') {
            Lex();
            ToAnyReg(e);
            SqExp e2 = EqExp();
            e = BinaryOp(OP_BAND, e, e2);
        }
        return e;
    }

    SqExp CSqCompiler::EqExp()
    {
        SqExp e = CompExp();
        for (;;) {
            int op;
            switch (m_iToken) {
            case TK_EQ: op = OP_EQ; break;
            case TK_NE: op = OP_NE; break;
            // The three-way comparison operator compiles to OP_CMP3.
            case TK_3WAYSCMP: op = OP_CMP3; break;
            default: return e;
            }
            Lex();
            ToAnyReg(e);
            SqExp e2 = CompExp();
            e = BinaryOp(op, e, e2);
        }
    }

    SqExp CSqCompiler::CompExp()
    {
        SqExp e = ShiftExp();
        for (;;) {
            int op;
            switch (m_iToken) {
            case '<': op = OP_LT; break;
            case '>': op = OP_GT; break;
            case TK_LE: op = OP_LE; break;
            case TK_GE: op = OP_GE; break;
            case TK_IN: op = OP_IN; break;
            case TK_INSTANCEOF: op = OP_INSTANCEOF; break;
            default: return e;
            }
            Lex();
            ToAnyReg(e);
            SqExp e2 = ShiftExp();
            e = BinaryOp(op, e, e2);
        }
    }

    SqExp CSqCompiler::ShiftExp()
    {
        SqExp e = PlusExp();
        for (;;) {
            int op;
            switch (m_iToken) {
            case TK_SHIFTL: op = OP_SHL; break;
            case TK_SHIFTR: op = OP_SHR; break;
            case TK_USHIFTR: op = OP_USHR; break;
            default: return e;
            }
            Lex();
            ToAnyReg(e);
            SqExp e2 = PlusExp();
            e = BinaryOp(op, e, e2);
        }
    }

    SqExp CSqCompiler::PlusExp()
    {
        SqExp e = MultExp();
        for (;;) {
            int op;
            switch (m_iToken) {
            case '+': op = OP_ADD; break;
            case '-': op = OP_SUB; break;
            default: return e;
            }
            Lex();
            ToAnyReg(e);
            SqExp e2 = MultExp();
            e = BinaryOp(op, e, e2);
        }
    }

    SqExp CSqCompiler::MultExp()
    {
        SqExp e = Unary();
        for (;;) {
            int op;
            switch (m_iToken) {
            case '*': op = OP_MUL; break;
            case '/': op = OP_DIV; break;
            case '%': op = OP_MOD; break;
            default: return e;
            }
            Lex();
            ToAnyReg(e);
            SqExp e2 = Unary();
            e = BinaryOp(op, e, e2);
        }
    }

    // Arithmetic with a number or string constant on the right uses the K form, found by offset
    // from OP_ADD, so the opcode order must match: `x * 2` becomes MULK r, x, k. Bitwise operators
    // use their K form only with integer constants. Comparisons with a constant index below 256
    // become CMPK, the index in c and the comparison kind in d. Anything else uses two registers,
    // and e2 is released first because it lies higher.
    SqExp CSqCompiler::BinaryOp(int op, SqExp& e1, SqExp& e2)
    {
        int r1 = ToAnyReg(e1);
        bool bArith = op == OP_ADD || op == OP_SUB || op == OP_MUL || op == OP_DIV || op == OP_MOD;
        SqExp result;
        result.k = EXP_TEMP;
        if (bArith && IsConstant(e2) && e2.k != EXP_NULL && e2.k != EXP_BOOL) {
            int k = ConstantOf(e2);
            FreeExp(e1);
            int r = Reserve(1);
            result.relocPc = Emit(op - OP_ADD + OP_ADDK, r, r1, 0, k);
            result.reg = r;
            return result;
        }
        if (op >= OP_BAND && op <= OP_USHR && e2.k == EXP_INT) {
            int k = ConstantOf(e2);
            FreeExp(e1);
            int r = Reserve(1);
            result.relocPc = Emit(op - OP_BAND + OP_BANDK, r, r1, 0, k);
            result.reg = r;
            return result;
        }
        int iCmp = op == OP_LT ? CMP_LT : op == OP_LE ? CMP_LE : op == OP_GT ? CMP_GT : op == OP_GE ? CMP_GE
                 : op == OP_EQ ? CMP_EQ : op == OP_NE ? CMP_NE : -1;
        if (iCmp >= 0 && IsConstant(e2)) {
            int k = ConstantOf(e2);
            if (k < 256) {
                FreeExp(e1);
                int r = Reserve(1);
                result.relocPc = Emit(OP_CMPK, r, r1, k, iCmp);
                result.reg = r;
                return result;
            }
        }
        int r2 = ToAnyReg(e2);
        FreeExp(e2);
        FreeExp(e1);
        int r = Reserve(1);
        if (op == OP_IN)
            result.relocPc = Emit(OP_IN, r, r1, r2);
        else
            result.relocPc = Emit(op, r, r1, r2);
        result.reg = r;
        return result;
    }

    SqExp CSqCompiler::Unary()
    {
        SqNestGuard guard(this);
        switch (m_iToken) {
        case '-': {
            Lex();
            SqExp e = Unary();
            // Literal negation is folded at compile time; integers wrap through unsigned
            // arithmetic, so INT64_MIN stays INT64_MIN.
            if (e.k == EXP_INT) {
                e.i = static_cast<int64_t>(0 - static_cast<uint64_t>(e.i));
                return e;
            }
            if (e.k == EXP_FLOAT) {
                e.f = -e.f;
                return e;
            }
            int r1 = ToAnyReg(e);
            FreeExp(e);
            SqExp result;
            result.k = EXP_TEMP;
            result.reg = Reserve(1);
            result.relocPc = Emit(OP_UNM, result.reg, r1);
            return result;
        }
        case '!':
        case '~':
        case TK_TYPEOF:
        case TK_RESUME:
        case TK_CLONE: {
            int op = m_iToken == '!' ? OP_NOT : m_iToken == '~' ? OP_BNOT : m_iToken == TK_TYPEOF ? OP_TYPEOF
                   : m_iToken == TK_RESUME ? OP_RESUME : OP_CLONE;
            Lex();
            SqExp e = Unary();
            int r1 = ToAnyReg(e);
            FreeExp(e);
            SqExp result;
            result.k = EXP_TEMP;
            result.reg = Reserve(1);
            result.relocPc = Emit(op, result.reg, r1);
            return result;
        }
        case TK_DELETE: {
            Lex();
            SqExp e = Unary();
            if (e.k != EXP_FIELD)
                Error("can't delete an expression");
            // OP_DELETE takes its key in a register, so a constant key is loaded first.
            if (e.keyK) {
                int rKey = Reserve(1);
                Emit(OP_LOADK, rKey, 0, 0, e.key);
                e.key = rKey;
                e.keyK = false;
            }
            int rObj = e.reg, rKey = e.key;
            FreeExp(e);
            SqExp result;
            result.k = EXP_TEMP;
            result.reg = Reserve(1);
            result.relocPc = Emit(OP_DELETE, result.reg, rObj, rKey);
            return result;
        }
        case TK_PLUSPLUS:
        case TK_MINUSMINUS: {
            bool bInc = m_iToken == TK_PLUSPLUS;
            Lex();
            SqExp e = Unary();
            return IncDec(e, bInc, false);
        }
        default:
            return Postfix(Factor());
        }
    }

    SqExp CSqCompiler::IncDec(SqExp& e, bool bIncrement, bool bPostfix)
    {
        // Both directions add (+1 or -1): errors name `+`, and a string gets "-1" appended.
        int kOne = Constant(SqValue::Integer(bIncrement ? 1 : -1));
        int op = OP_ADDK;
        SqExp result;
        // A prefix increment of a local adds in place and returns the local; a postfix one first
        // copies the old value, a copy DiscardValue removes when the value goes unused.
        if (e.k == EXP_LOCAL) {
            if (bPostfix) {
                int r = Reserve(1);
                Emit(OP_MOVE, r, e.reg);
                Emit(op, e.reg, e.reg, 0, kOne);
                result.k = EXP_TEMP;
                result.reg = r;
                return result;
            }
            Emit(op, e.reg, e.reg, 0, kOne);
            return e;
        }
        // The outer value is read into rOld and the sum into rNew, then written back; for prefix
        // the new value is copied over rOld so the result register holds it.
        if (e.k == EXP_OUTER) {
            int rOld = Reserve(1);
            Emit(OP_GETOUTER, rOld, 0, 0, e.reg);
            int rNew = Reserve(1);
            Emit(op, rNew, rOld, 0, kOne);
            Emit(OP_SETOUTER, rNew, 0, 0, e.reg);
            FreeReg(rNew);
            result.k = EXP_TEMP;
            result.reg = rOld;
            if (!bPostfix)
                Emit(OP_MOVE, rOld, rNew);
            return result;
        }
        if (e.k != EXP_FIELD)
            Error("can't assign expression");
        // Fields are read, increased and written back; the result refers to the old or new value
        // in registers that have already been released.
        int rOld = Reserve(1);
        if (e.keyK)
            Emit(OP_GETK, rOld, e.reg, e.flags & FIELD_ROOT_FALLBACK, e.key);
        else
            Emit(OP_GET, rOld, e.reg, e.key);
        int rNew = Reserve(1);
        Emit(op, rNew, rOld, 0, kOne);
        if (e.keyK)
            Emit(OP_SETK, e.reg, e.flags & FIELD_ROOT_FALLBACK, rNew, e.key);
        else
            Emit(OP_SET, e.reg, e.key, rNew);
        FreeReg(rNew);
        FreeReg(rOld);
        FreeExp(e);
        result.k = EXP_DEADREG;
        result.reg = bPostfix ? rOld : rNew;
        return result;
    }

    // Applies `.`, `[`, `(`, `++` and `--` in a loop, so a.b[c](d) chains from left to right.
    SqExp CSqCompiler::Postfix(SqExp e)
    {
        for (;;) {
            switch (m_iToken) {
            case '.': {
                Lex();
                SqValue name = ExpectIdentifier();
                bool bBase = e.k == EXP_BASE;
                int r = ToAnyReg(e);
                e = SqExp();
                e.k = EXP_FIELD;
                e.reg = r;
                e.keyK = true;
                e.key = StringConstant(name);
                e.flags = bBase ? FIELD_THIS_CURRENT : 0;
                break;
            }
            case '[': {
                // A '[' on a new line is refused, so a line starting with '[' cannot silently
                // index the previous expression.
                if (m_Lexer.IsNewLineBefore())
                    Error("cannot brake deref/or comma needed after [exp]=exp slot declaration");
                Lex();
                bool bBase = e.k == EXP_BASE;
                int r = ToAnyReg(e);
                SqExp key = Expression();
                Expect(']');
                SqExp field;
                field.k = EXP_FIELD;
                field.reg = r;
                field.flags = bBase ? FIELD_THIS_CURRENT : 0;
                // Integer, float, bool and string keys use the constant form; null and computed
                // keys are placed in a register.
                if (key.k == EXP_K || key.k == EXP_INT || key.k == EXP_FLOAT || key.k == EXP_BOOL) {
                    field.keyK = true;
                    field.key = ConstantOf(key);
                } else {
                    field.keyK = false;
                    field.key = ToAnyReg(key);
                }
                e = field;
                break;
            }
            case '(':
                e = CallExp(e);
                break;
            case TK_PLUSPLUS:
            case TK_MINUSMINUS: {
                // A `++` or `--` on the next line ends the expression here and is left for the
                // following statement.
                if (m_Lexer.IsNewLineBefore())
                    return e;
                bool bInc = m_iToken == TK_PLUSPLUS;
                Lex();
                return IncDec(e, bInc, true);
            }
            default:
                return e;
            }
        }
    }

    // The callee goes in r, `this` in r + 1 and the arguments above it; nArgs counts `this`.
    // PREPCALLK fills both r and r + 1 from the object and the constant key; a computed key is
    // read into r + 2 and moved down; a plain value is called with register 0 as `this`. After the
    // call only r, the result, stays reserved.
    SqExp CSqCompiler::CallExp(SqExp& fn)
    {
        Lex(); // (
        int r;
        if (fn.k == EXP_FIELD && fn.keyK) {
            uint8_t flags = fn.flags;
            int rObj = fn.reg, k = fn.key;
            FreeExp(fn);
            r = Reserve(2);
            Emit(OP_PREPCALLK, r, rObj, flags, k);
        } else if (fn.k == EXP_FIELD) {
            bool bThisCurrent = (fn.flags & FIELD_THIS_CURRENT) != 0;
            int rObj = fn.reg, rKey = fn.key;
            FreeExp(fn);
            r = Reserve(3);
            Emit(OP_GET, r + 2, rObj, rKey);
            Emit(OP_MOVE, r + 1, bThisCurrent ? 0 : rObj);
            Emit(OP_MOVE, r, r + 2);
            FreeReg(r + 2);
        } else {
            r = ToNextReg(fn);
            int rThis = Reserve(1);
            Emit(OP_MOVE, rThis, 0);
        }
        int nArgs = 1;
        while (m_iToken != ')') {
            SqExp a = Expression();
            ToNextReg(a);
            ++nArgs;
            if (m_iToken == ',') {
                Lex();
                if (m_iToken == ')')
                    Error("expression expected, found ')'");
            }
        }
        Lex();
        Emit(OP_CALL, r, nArgs);
        m_pFs->freeReg = r + 1;
        // f(...){ a = 1, [k] = 2 }: slots of the result are assigned after the call.
        if (m_iToken == '{') {
            Lex();
            while (m_iToken != '}') {
                SqExp key;
                if (m_iToken == '[') {
                    Lex();
                    key = CommaExpr();
                    Expect(']');
                } else {
                    if (m_iToken != TK_IDENTIFIER)
                        Error("expected 'IDENTIFIER'");
                    key = ConstantExp(ExpectIdentifier());
                }
                int rKey = ToNextReg(key);
                Expect('=');
                SqExp value = Expression();
                int rValue = ToNextReg(value);
                Emit(OP_SET, r, rKey, rValue);
                m_pFs->freeReg = r + 1;
                if (m_iToken == ',')
                    Lex();
            }
            Lex();
        }
        SqExp result;
        result.k = EXP_TEMP;
        result.reg = r;
        return result;
    }

    // Scalars stay inline descriptors; every other value, such as a string, goes into the constant
    // pool.
    SqExp CSqCompiler::ConstantExp(const SqValue& v)
    {
        SqExp e;
        switch (v.Type()) {
        case SQ_INTEGER:
            e.k = EXP_INT;
            e.i = v.m_iValue;
            break;
        case SQ_FLOAT:
            e.k = EXP_FLOAT;
            e.f = v.m_fValue;
            break;
        case SQ_BOOL:
            e.k = EXP_BOOL;
            e.i = v.m_iValue;
            break;
        case SQ_NULL:
            e.k = EXP_NULL;
            break;
        default:
            e.k = EXP_K;
            e.i = Constant(v);
            break;
        }
        return e;
    }

    // Names resolve in order: local, outer variable, compile-time constant, and finally a slot of
    // `this` that may fall back to the root table.
    SqExp CSqCompiler::Identifier(const SqValue& name)
    {
        SqExp e;
        int iLocal = FindLocal(*m_pFs, name);
        if (iLocal >= 0) {
            e.k = EXP_LOCAL;
            e.reg = m_pFs->locals[static_cast<size_t>(iLocal)].reg;
            return e;
        }
        int iOuter = ResolveOuter(*m_pFs, name);
        if (iOuter >= 0) {
            e.k = EXP_OUTER;
            e.reg = iOuter;
            return e;
        }
        SqValue constant;
        // An enum member is replaced by its value during compilation, so an unknown member is a
        // compile error.
        if (m_pState->m_ConstTable.Type() == SQ_TABLE && m_pState->m_ConstTable.Table()->Get(name, constant)) {
            if (constant.Type() == SQ_TABLE) {
                // An enum: only E.member is allowed.
                Expect('.');
                SqValue member = ExpectIdentifier();
                SqValue value;
                if (!constant.Table()->Get(member, value)) {
                    std::string strMessage = "invalid enum member '" + std::string(member.String()->View()) + "'";
                    Error(strMessage.c_str());
                }
                return ConstantExp(value);
            }
            return ConstantExp(constant);
        }
        e.k = EXP_FIELD;
        e.reg = 0;
        e.keyK = true;
        e.key = StringConstant(name);
        e.flags = FIELD_ROOT_FALLBACK;
        return e;
    }

    SqExp CSqCompiler::Factor()
    {
        SqExp e;
        switch (m_iToken) {
        case TK_STRING_LITERAL:
            e = ConstantExp(m_pState->String(m_Lexer.GetString()));
            Lex();
            return e;
        case TK_INTEGER:
            e.k = EXP_INT;
            e.i = m_Lexer.GetInteger();
            Lex();
            return e;
        case TK_FLOAT:
            e.k = EXP_FLOAT;
            e.f = SqToFloat(m_Lexer.GetFloat());
            Lex();
            return e;
        case TK_NULL:
            e.k = EXP_NULL;
            Lex();
            return e;
        case TK_TRUE:
        case TK_FALSE:
            e.k = EXP_BOOL;
            e.i = m_iToken == TK_TRUE;
            Lex();
            return e;
        case TK___LINE__:
            e.k = EXP_INT;
            e.i = m_Lexer.GetTokenLine();
            Lex();
            return e;
        case TK___FILE__:
            e = ConstantExp(m_Source);
            Lex();
            return e;
        case TK_IDENTIFIER: {
            SqValue name = m_pState->String(m_Lexer.GetString());
            Lex();
            return Identifier(name);
        }
        case TK_THIS:
            Lex();
            e.k = EXP_LOCAL;
            e.reg = 0;
            return e;
        case TK_BASE:
            Lex();
            e.k = EXP_BASE;
            return e;
        // `::name` always reads from the root table, which is loaded into a fresh register.
        case TK_DOUBLE_COLON: {
            Lex();
            int r = Reserve(1);
            Emit(OP_LOADROOT, r);
            e.k = EXP_FIELD;
            e.reg = r;
            e.keyK = true;
            e.key = StringConstant(ExpectIdentifier());
            return e;
        }
        case '(': {
            Lex();
            e = CommaExpr();
            Expect(')');
            return e;
        }
        case '[':
            return ArrayLiteral();
        case '{':
            return TableLiteral();
        case TK_FUNCTION:
            Lex();
            return FunctionExp(SqValue(), false);
        case '@':
            Lex();
            return FunctionExp(SqValue(), true);
        case TK_CLASS:
            Lex();
            return ClassExp();
        // The first value after the function becomes `this` and the rest are arguments; without
        // any, a null `this` is loaded, so nArgs counts `this` as in CallExp.
        case TK_RAWCALL: {
            Lex();
            Expect('(');
            SqExp fn = Expression();
            int r = ToNextReg(fn);
            int nArgs = 0;
            while (m_iToken == ',') {
                Lex();
                SqExp a = Expression();
                ToNextReg(a);
                ++nArgs;
            }
            Expect(')');
            if (nArgs == 0) {
                Emit(OP_LOADNULL, Reserve(1), 1);
                nArgs = 1;
            }
            Emit(OP_CALL, r, nArgs);
            m_pFs->freeReg = r + 1;
            e.k = EXP_TEMP;
            e.reg = r;
            return e;
        }
        default:
            Error("expression expected");
        }
    }

    SqExp CSqCompiler::ArrayLiteral()
    {
        Lex(); // [
        int r = Reserve(1);
        // The element count is known only after parsing, so it is patched into d; commas between
        // elements are optional.
        int pc = Emit(OP_NEWARRAY, r);
        int n = 0;
        while (m_iToken != ']') {
            SqExp v = Expression();
            int rv = ToAnyReg(v);
            Emit(OP_APPEND, r, rv);
            FreeExp(v);
            ++n;
            if (m_iToken == ',')
                Lex();
        }
        Lex();
        Code(pc).d = n;
        SqExp e;
        e.k = EXP_TEMP;
        e.reg = r;
        return e;
    }

    // Accepts `function name(){}`, `constructor(){}`, `[expr] = v`, `"text": v` and `name = v`;
    // constant keys other than null use NEWSLOTK, and the slot count is patched into d.
    SqExp CSqCompiler::TableLiteral()
    {
        Lex(); // {
        int r = Reserve(1);
        int pc = Emit(OP_NEWTABLE, r);
        int n = 0;
        while (m_iToken != '}') {
            SqExp key, value;
            if (m_iToken == TK_FUNCTION) {
                Lex();
                SqValue name = ExpectIdentifier();
                key = ConstantExp(name);
                value = FunctionExp(name, false);
            } else if (m_iToken == TK_CONSTRUCTOR) {
                Lex();
                key = ConstantExp(m_pState->m_strConstructor);
                value = FunctionExp(m_pState->m_strConstructor, false);
            } else if (m_iToken == '[') {
                Lex();
                key = Expression();
                Expect(']');
                // A computed or null key is placed in a register before the value is parsed, so it
                // lies below the value's register.
                if (!IsConstant(key) || key.k == EXP_NULL)
                    ToAnyReg(key);
                Expect('=');
                value = Expression();
            } else if (m_iToken == TK_STRING_LITERAL) {
                key = ConstantExp(m_pState->String(m_Lexer.GetString()));
                Lex();
                Expect(':');
                value = Expression();
            } else {
                SqValue name = ExpectIdentifier();
                key = ConstantExp(name);
                Expect('=');
                value = Expression();
            }
            int rv = ToAnyReg(value);
            if (IsConstant(key) && key.k != EXP_NULL)
                Emit(OP_NEWSLOTK, r, 0, rv, ConstantOf(key));
            else
                Emit(OP_NEWSLOT, r, ToAnyReg(key), rv);
            FreeExp(value);
            FreeExp(key);
            ++n;
            if (m_iToken == ',')
                Lex();
        }
        Lex();
        Code(pc).d = n;
        SqExp e;
        e.k = EXP_TEMP;
        e.reg = r;
        return e;
    }

    // A name without `=` gets null; the register of the new table is returned for OP_CLASS or
    // OP_NEWMEMBER.
    int CSqCompiler::AttributeTable()
    {
        // </ name = value, ... />
        Lex();
        int r = Reserve(1);
        int pc = Emit(OP_NEWTABLE, r);
        int n = 0;
        while (m_iToken != TK_ATTR_CLOSE) {
            SqValue name = ExpectIdentifier();
            SqExp value;
            if (m_iToken == '=') {
                Lex();
                value = Expression();
            } else {
                value.k = EXP_NULL;
            }
            int rv = ToAnyReg(value);
            Emit(OP_NEWSLOTK, r, 0, rv, StringConstant(name));
            FreeExp(value);
            ++n;
            if (m_iToken == ',')
                Lex();
        }
        Lex();
        Code(pc).d = n;
        return r;
    }

    // The class register is reserved first, so the base and attribute registers lie above it and
    // are dropped after OP_CLASS; NO_REGISTER marks a missing base or attribute table.
    SqExp CSqCompiler::ClassExp()
    {
        int rClass = Reserve(1);
        int rBase = NO_REGISTER, rAttr = NO_REGISTER;
        if (m_iToken == TK_EXTENDS) {
            Lex();
            SqExp base = Expression();
            rBase = ToNextReg(base);
        }
        if (m_iToken == TK_ATTR_OPEN)
            rAttr = AttributeTable();
        Expect('{');
        Emit(OP_CLASS, rClass, rBase, rAttr);
        m_pFs->freeReg = rClass + 1;
        ClassBody(rClass);
        SqExp e;
        e.k = EXP_TEMP;
        e.reg = rClass;
        return e;
    }

    // OP_NEWMEMBER takes its key from a register, so every key is loaded into one; d carries the
    // attribute register, with 256 added for static members.
    void CSqCompiler::ClassBody(int iClassReg)
    {
        while (m_iToken != '}') {
            int rAttr = NO_REGISTER;
            if (m_iToken == TK_ATTR_OPEN)
                rAttr = AttributeTable();
            bool bStatic = false;
            if (m_iToken == TK_STATIC) {
                bStatic = true;
                Lex();
            }
            SqExp key, value;
            if (m_iToken == TK_FUNCTION) {
                Lex();
                SqValue name = ExpectIdentifier();
                key = ConstantExp(name);
                ToNextReg(key);
                value = FunctionExp(name, false);
            } else if (m_iToken == TK_CONSTRUCTOR) {
                Lex();
                key = ConstantExp(m_pState->m_strConstructor);
                ToNextReg(key);
                value = FunctionExp(m_pState->m_strConstructor, false);
            } else if (m_iToken == '[') {
                Lex();
                key = Expression();
                Expect(']');
                ToNextReg(key);
                Expect('=');
                value = Expression();
            } else {
                SqValue name = ExpectIdentifier();
                key = ConstantExp(name);
                ToNextReg(key);
                Expect('=');
                value = Expression();
            }
            int rv = ToAnyReg(value);
            Emit(OP_NEWMEMBER, iClassReg, key.reg, rv, rAttr | (bStatic ? 256 : 0));
            FreeExp(value);
            FreeExp(key);
            if (rAttr != NO_REGISTER)
                FreeReg(rAttr);
            if (m_iToken == ';')
                Lex();
        }
        Lex();
    }

    // OP_CLOSURE gets the first of the consecutive default registers in b and the environment
    // register plus one in c, so 0 means none; freeReg is reset to the lowest of them, so the
    // closure takes their place. Only the plain form records relocPc.
    SqExp CSqCompiler::FunctionExp(const SqValue& name, bool bLambda)
    {
        // function[env](...): the closure is bound to env as by bindenv.
        int rEnv = -1;
        if (m_iToken == '[') {
            Lex();
            SqExp env = Expression();
            rEnv = ToNextReg(env);
            Expect(']');
        }
        int rDefaults = -1;
        int iProto = FunctionBody(name, bLambda, &rDefaults);
        SqExp e;
        e.k = EXP_TEMP;
        if (rDefaults >= 0 || rEnv >= 0) {
            m_pFs->freeReg = rEnv >= 0 ? rEnv : rDefaults;
            e.reg = Reserve(1);
            Emit(OP_CLOSURE, e.reg, rDefaults >= 0 ? rDefaults : 0, rEnv + 1, iProto);
        } else {
            e.reg = Reserve(1);
            e.relocPc = Emit(OP_CLOSURE, e.reg, 0, 0, iProto);
        }
        return e;
    }

    // Parameters become the first locals after `this`. Default values are compiled in the parent's
    // state, so they land in consecutive parent registers, and the first one is reported back.
    // `...` must come last and cannot follow defaults; vargv is declared after the parameters.
    int CSqCompiler::FunctionBody(const SqValue& name, bool bLambda, int* pDefaultsReg)
    {
        SqNestGuard guard(this);
        Expect('(');
        SqFuncState* pParent = m_pFs;
        SqFuncState* fs = new SqFuncState();
        m_AllStates.push_back(fs);
        fs->pParent = pParent;
        fs->pProto = new CSqFuncProto();
        SqAddRef(fs->pProto);
        fs->pProto->m_Source = m_Source;
        fs->pProto->m_ChunkText = m_ChunkText;
        fs->pProto->m_uChunkIndex = ++m_uFunctionCount;
        fs->pProto->m_Name = name;
        fs->iLastLine = m_iPrevLine;
        m_pFs = fs;
        DeclareLocal(m_pState->m_strThis);
        fs->pProto->m_ParamNames.push_back(m_pState->m_strThis);
        int nDefaults = 0;
        while (m_iToken != ')') {
            if (m_iToken == TK_VARPARAMS) {
                if (nDefaults > 0)
                    Error("function with default parameters cannot have variable number of parameters");
                Lex();
                fs->pProto->m_bVarArgs = true;
                if (m_iToken != ')')
                    Error("expected ')'");
                break;
            }
            SqValue param = ExpectIdentifier();
            DeclareLocal(param);
            fs->pProto->m_ParamNames.push_back(param);
            ++fs->pProto->m_nParams;
            if (m_iToken == '=') {
                Lex();
                // Default values are evaluated where the function is created.
                m_pFs = pParent;
                SqExp v = Expression();
                int r = ToNextReg(v);
                if (nDefaults == 0)
                    *pDefaultsReg = r;
                m_pFs = fs;
                ++nDefaults;
            } else if (nDefaults > 0) {
                Error("expected '='");
            }
            if (m_iToken == ',')
                Lex();
            else if (m_iToken != ')')
                Error("expected ')' or ','");
        }
        Lex();
        fs->pProto->m_nDefaults = nDefaults;
        if (fs->pProto->m_bVarArgs)
            DeclareLocal(m_pState->m_strVargv);
        // A lambda body is one expression that is returned; a block body ends with an implicit
        // bare return.
        if (bLambda) {
            SqExp e = Expression();
            int r = ToAnyReg(e);
            Emit(OP_RETURN, r, 1);
            FreeExp(e);
        } else {
            if (m_iToken != '{')
                Expect('{');
            Lex();
            BeginBlock();
            Statements();
            ExpectBlockEnd();
            EndBlock(false);
            Emit(OP_RETURN, 0, 0);
        }
        CSqFuncProto* p = fs->pProto;
        for (size_t i = 0; i < fs->lines.size(); ++i)
            if (p->m_Lines.empty() || p->m_Lines.back().m_iLine != fs->lines[i])
                p->m_Lines.push_back({static_cast<uint32_t>(i), fs->lines[i]});
        // The function's locals that are still open end at its last instruction, as in Compile.
        for (SqLocal& l : fs->locals)
            p->m_Locals.push_back({l.name, l.startPc, static_cast<uint32_t>(p->m_Code.size()), static_cast<uint32_t>(l.reg)});
        ThreadJumpsToReturns(p);
        m_pFs = pParent;
        int iProto = static_cast<int>(pParent->pProto->m_Functions.size());
        // The prototype is added to the parent's function list, and its index becomes the d
        // operand of OP_CLOSURE.
        pParent->pProto->m_Functions.push_back(SqValue(p));
        return iProto;
    }

    // Whether a named local lives in the register at the instruction (its value may be seen
    // after the copy: by closures that captured it, or by the debug hook).
    static bool IsLocalAt(const CSqFuncProto* p, uint32_t uRegister, size_t uPc)
    {
        for (const SqLocalInfo& l : p->m_Locals) {
            if (l.m_uRegister == uRegister && l.m_uStartPc <= uPc && uPc < l.m_uEndPc)
                return true;
        }
        return false;
    }

    // A plain jump that lands on a return is that return (`c ? a : b` as a function result),
    // and a copy into the returned register returns the source itself. The instruction after
    // a folded copy stays, so jumps that land there still return the register.
    void CSqCompiler::ThreadJumpsToReturns(CSqFuncProto* p)
    {
        std::vector<SqInstr>& code = p->m_Code;
        // Only jumps with a = 0 are rewritten; break and continue jumps carry a close register in
        // a and are skipped.
        for (size_t k = 0; k < code.size(); ++k) {
            const SqInstr& in = code[k];
            if (in.op != OP_JMP || in.a != 0)
                continue;
            int64_t iTarget = static_cast<int64_t>(k) + 1 + in.d;
            if (iTarget >= 0 && iTarget < static_cast<int64_t>(code.size()) && code[static_cast<size_t>(iTarget)].op == OP_RETURN)
                code[k] = code[static_cast<size_t>(iTarget)];
        }
        for (size_t k = 0; k + 1 < code.size(); ++k) {
            const SqInstr& in = code[k];
            const SqInstr& next = code[k + 1];
            // MOVE r, s followed by RETURN r, 1 becomes RETURN s, 1 written over the MOVE, unless
            // r is a named local live at the return.
            if (in.op == OP_MOVE && next.op == OP_RETURN && next.b == 1 && next.a == in.a && !IsLocalAt(p, in.a, k + 1)) {
                SqInstr ret = next;
                ret.a = in.b;
                code[k] = ret;
            }
        }
    }

    // One compiler per chunk; on error the result is null and pError, when given, gets the message
    // and position.
    CSqFuncProto* SqCompile(CSqSharedState* pState, const char* pText, size_t nLength, const char* szSource, SSqCompileError* pError)
    {
        CSqCompiler compiler(pState, szSource);
        return compiler.Compile(pText, nLength, pError);
    }
}
