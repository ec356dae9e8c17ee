// The interpreter loop. Script-to-script calls stay in the loop (no C recursion); natives,
// metamethods and generator resumes enter it again, bounded by MAX_NATIVE_DEPTH.
#include "SqVM.h"

#include <bit>
#include <cmath>

namespace Torvane3D::Squirrel
{
    namespace
    {
        // The arithmetic is done in uint64_t so that overflow wraps modulo 2^64 instead of being
        // undefined for signed integers; for example INT64_MAX + 1 gives INT64_MIN.
        inline SqInteger WrapAdd(SqInteger a, SqInteger b) { return static_cast<SqInteger>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
        inline SqInteger WrapSub(SqInteger a, SqInteger b) { return static_cast<SqInteger>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
        inline SqInteger WrapMul(SqInteger a, SqInteger b) { return static_cast<SqInteger>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
    }

    // Only the interpreter loop pops frames; every return out of native-entered code passes here.
    __attribute__((always_inline)) inline void CSqThread::PopFrame()
    {
        // Traps owned by this frame or a deeper one are dropped first, so a later error cannot
        // jump into a handler whose frame is gone.
        int iFrame = static_cast<int>(m_Frames.size()) - 1;
        const SqCallInfo& f = m_Frames.back();
        int iBase = f.m_iBase;
        while (!m_Traps.empty() && m_Traps.back().m_iFrame >= iFrame)
            m_Traps.pop_back();
        // Open outers that point into this frame's registers are closed before those registers are
        // nulled, so closures that captured them keep the values.
        if (m_pOpenOuters)
            CloseOuters(iBase);
        // Clears up to the higher of the frame's recorded top and the thread top, capped at the
        // stack size, so nothing the frame or its pending call arguments held stays referenced;
        // the thread top then drops to the frame's base.
        int iEnd = std::min(std::max(static_cast<int>(f.m_iTop), m_iTop), m_iStackSize);
        for (SqValue *p = m_pStack + iBase, *pEnd = m_pStack + iEnd; p < pEnd; ++p)
            p->SetNull();
        m_Frames.pop_back();
        m_iTop = iBase;
    }

    // Prefers the root table the closure holds through its weak reference while its target is
    // still alive; a dead reference, a null pointer or an object that is not a closure all fall
    // back to the thread's root table.
    SqValue CSqThread::RootOf(const CSqRefObj* pClosure) const
    {
        CSqWeakRef* pRoot = nullptr;
        if (pClosure && pClosure->m_eType == SQ_CLOSURE)
            pRoot = static_cast<const CSqClosure*>(pClosure)->m_pRoot;
        else if (pClosure && pClosure->m_eType == SQ_NATIVECLOSURE)
            pRoot = static_cast<const CSqNativeClosure*>(pClosure)->m_pRoot;
        if (pRoot && pRoot->m_pTarget)
            return SqValue(pRoot->m_pTarget);
        return m_RootTable;
    }

    // a <cmp> b for integers without a branch on the kind of comparison: the sign of a - b
    // picks a bit of the comparison's mask (bit 0: less, bit 1: equal, bit 2: greater).
    static inline bool IntCompare(int iCmp, SqInteger a, SqInteger b)
    {
        static constexpr uint8_t s_Masks[] = {0b001, 0b011, 0b100, 0b110, 0b010, 0b101};
        static_assert(CMP_LT == 0 && CMP_LE == 1 && CMP_GT == 2 && CMP_GE == 3 && CMP_EQ == 4 && CMP_NE == 5);
        // iSign is -1, 0 or 1, so the shift is 0, 1 or 2 and picks the less, equal or greater bit;
        // for a = 3 and b = 5 the shift is 0 and the result is bit 0 of the mask for iCmp. iCmp
        // must lie in CMP_LT..CMP_NE to stay inside the table.
        int iSign = (a > b) - (a < b);
        return (s_Masks[iCmp] >> (iSign + 1)) & 1;
    }

    // Runs until a frame marked root returns (EXEC_RETURNED), a generator yields, a native call
    // suspends, or an error escapes every trap at or above iEntryFrame. The error paths only
    // unwind frames at index iEntryFrame and above, leaving the frames of outer Execute calls in
    // place. With bThrow set it starts directly in error handling for the error that is already
    // pending.
    eSqExecResult CSqThread::Execute(int iEntryFrame, bool bThrow)
    {
        CSqSharedState* S = m_pState;
        // The depth check comes before the counters are incremented. On overflow the frames pushed
        // for this entry are still unwound, so the caller sees a balanced frame stack. With bThrow
        // the pending error is kept instead of being replaced.
        if (S->m_iNativeDepth >= MAX_NATIVE_DEPTH) {
            if (!bThrow)
                Raise("Native stack overflow");
            while (static_cast<int>(m_Frames.size()) > iEntryFrame)
                PopFrame();
            return EXEC_ERROR;
        }
        // Both counters are decremented only at leave, so every exit from the loop has to go
        // through that label.
        ++S->m_iNativeDepth;
        ++m_iNestedExecutes;

        // Cached copies of the current frame's state. Any call that can push frames or grow the
        // stack may leave them stale, which is why every slow path reloads them afterwards.
        SqCallInfo* ci;
        const SqInstr* pc;
        SqValue* base;
        CSqClosure* cl;
        const SqValue* K;
        SqInstr i;
        eSqExecResult eResult = EXEC_ERROR;

// LOAD_FRAME refreshes all cached state after the current frame changes. RELOAD refreshes only ci
// and base, for the case where the frame is the same but the frame vector or the stack may have
// been reallocated.
#define LOAD_FRAME()                                           \
    do {                                                       \
        ci = &m_Frames.back();                                 \
        pc = ci->m_pPc;                                        \
        base = m_pStack + ci->m_iBase;                         \
        cl = static_cast<CSqClosure*>(ci->m_pClosure);         \
        K = cl->m_pConstants;                                  \
    } while (0)
#define RELOAD()                                               \
    do {                                                       \
        ci = &m_Frames.back();                                 \
        base = m_pStack + ci->m_iBase;                         \
    } while (0)
// pc is written back before anything that can raise or call out, so errors report the right source
// line and a trap or resume continues from the correct instruction.
#define SAVE_PC() (ci->m_pPc = pc)
        // Backward jumps and calls count steps for the interrupt check.
#define COUNT_STEP()                                           \
    do {                                                       \
        if (--S->m_iStepsLeft <= 0) {                          \
            SAVE_PC();                                         \
            if (!StepCheck())                                  \
                FAIL();                                        \
        }                                                      \
    } while (0)
// Only negative offsets count a step. This keeps loops interruptible while forward jumps stay
// cheap.
#define JUMP(OFFSET)                                           \
    do {                                                       \
        int32_t iOffset_ = (OFFSET);                           \
        pc += iOffset_;                                        \
        if (iOffset_ < 0)                                      \
            COUNT_STEP();                                      \
    } while (0)
// RELOAD runs first because the call that failed may have reallocated the stack or the frame
// vector.
#define FAIL()                                                 \
    do {                                                       \
        RELOAD();                                              \
        goto on_error;                                         \
    } while (0)

        // Hot instructions jump straight to the next one; the others go through the switch.
        // NEXT() is a computed goto, which runs no destructors: no SqValue may be alive there.
#define CASE(OP) \
    case OP:     \
    L_##OP:
#define NEXT()                              \
    do {                                    \
        i = *pc++;                          \
        goto* s_pDispatch[i.op];            \
    } while (0)
        // Indexed by opcode. Entries that point at L_SWITCH send the instruction through the
        // switch rather than to a dedicated label, so the order must follow the opcode numbering;
        // the static_assert checks a few fixed points of it.
        static void* const s_pDispatch[OP_COUNT] = {
            &&L_OP_MOVE, &&L_OP_LOADK, &&L_OP_LOADINT, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH,
            &&L_OP_GETOUTER, &&L_OP_SETOUTER, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH,
            &&L_OP_GET, &&L_OP_GETK, &&L_OP_SET, &&L_OP_SETK, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH,
            &&L_OP_ADD, &&L_OP_SUB, &&L_OP_MUL, &&L_OP_DIV, &&L_OP_MOD,
            &&L_OP_ADDK, &&L_OP_SUBK, &&L_OP_MULK, &&L_OP_DIVK, &&L_OP_MODK,
            &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH,
            &&L_SWITCH, &&L_SWITCH, &&L_SWITCH,
            &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_OP_CMP3,
            &&L_OP_JMP, &&L_OP_JZ, &&L_OP_JNZ, &&L_OP_JCMP, &&L_OP_CALL, &&L_OP_PREPCALLK, &&L_OP_RETURN,
            &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_OP_FOREACH,
            &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH,
            &&L_SWITCH, &&L_OP_JCMPK,
            &&L_OP_BANDK, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_SWITCH, &&L_OP_FORLOOP,
            &&L_SWITCH,
        };
        static_assert(OP_CMP3 == 45 && OP_JCMPK == 68 && OP_COUNT == 77, "update the dispatch table with the instruction set");

        LOAD_FRAME();
        // Going straight to on_error lets traps in frames at or above iEntryFrame catch an error
        // raised before this call.
        if (bThrow)
            goto on_error;
        // Entering script code from a native (callbacks, metamethods) is a call too.
        COUNT_STEP();
        for (;;) {
            i = *pc++;
        L_SWITCH:
            switch (i.op) {
            CASE(OP_MOVE)
                base[i.a] = base[i.b];
                NEXT();
            CASE(OP_LOADK)
                base[i.a] = K[i.d];
                NEXT();
            CASE(OP_LOADINT)
                base[i.a].SetInteger(i.d);
                NEXT();
            // d carries the float's bit pattern, which is reinterpreted rather than converted
            // numerically.
            case OP_LOADFLOAT:
                base[i.a].SetFloat(std::bit_cast<float>(i.d));
                break;
            case OP_LOADBOOL:
                base[i.a].SetBool(i.b != 0);
                break;
            case OP_LOADNULL:
                // Clears b consecutive registers starting at register a; a b of zero clears
                // nothing.
                for (int k = 0; k < i.b; ++k)
                    base[i.a + k].SetNull();
                break;
            case OP_LOADROOT:
                // Uses the root table of the running closure, which can differ from the thread's
                // current root.
                base[i.a] = RootOf(cl);
                break;
            CASE(OP_GETOUTER)
                base[i.a] = *cl->m_Outers[static_cast<size_t>(i.d)]->m_pValue;
                NEXT();
            CASE(OP_SETOUTER)
                *cl->m_Outers[static_cast<size_t>(i.d)]->m_pValue = base[i.a];
                NEXT();
            case OP_GETBASE:
                // With no base class the register gets null rather than an error.
                if (cl->m_pBase)
                    base[i.a].SetObject(cl->m_pBase);
                else
                    base[i.a].SetNull();
                break;
            case OP_NEWTABLE:
                // d is only a capacity hint; the table starts empty.
                base[i.a] = SqValue(CSqTable::Create(S, static_cast<size_t>(i.d)));
                break;
            case OP_NEWARRAY: {
                CSqArray* a = CSqArray::Create(S, 0);
                a->m_Values.reserve(static_cast<size_t>(i.d));
                base[i.a] = SqValue(a);
                break;
            }
            case OP_APPEND:
                base[i.a].Array()->m_Values.push_back(base[i.b]);
                break;

            CASE(OP_GETK) {
                const SqValue& o = base[i.b];
                if (o.m_eType == SQ_TABLE) {
                    // pc already points past this instruction, so pc - 1 - m_pCode is its index in
                    // the code; each GETK site therefore keeps its own lookup cache slot.
                    if (SqNode* n = SqCachedFind(cl->m_pCache[pc - 1 - cl->m_pCode], o.Table(), K[i.d])) {
                        SqAssignReal(base[i.a], n->m_Value);
                        NEXT();
                    }
                } else if (o.m_eType == SQ_INSTANCE) {
                    CSqInstance* inst = o.Instance();
                    if (SqNode* n = SqCachedFind(cl->m_pCache[pc - 1 - cl->m_pCode], inst->m_pClass->m_pMembers, K[i.d])) {
                        // The member node's integer packs the member kind into its low two bits
                        // and a slot index into the rest; a value of 13, for example, gives index
                        // 3 with kind bits 1.
                        SqInteger m = n->m_Value.m_iValue;
                        size_t idx = static_cast<size_t>(m >> 2);
                        if ((m & 3) == MEMBER_FIELD)
                            SqAssignReal(base[i.a], inst->m_Values[idx]);
                        else
                            base[i.a] = inst->m_pClass->m_Methods[idx].m_Value;
                        NEXT();
                    }
                }
                // Slow path for every other case: missing keys, delegates, metamethods and the
                // remaining types. Bit 0 of c is passed through to Get.
                SAVE_PC();
                // The operands are copied because Get can run script code that reallocates the
                // stack, which would leave the references into base dangling.
                SqValue obj = o, out;
                if (!Get(obj, K[i.d], out, i.c & 1))
                    FAIL();
                RELOAD();
                base[i.a] = std::move(out);
                break;
            }
            CASE(OP_GET) {
                const SqValue& o = base[i.b];
                const SqValue& key = base[i.c];
                if (o.m_eType == SQ_ARRAY && key.m_eType == SQ_INTEGER) {
                    std::vector<SqValue>& v = o.Array()->m_Values;
                    // The sign is checked before the unsigned comparison. Negative indexes and
                    // indexes at or past the end both fall through to Get.
                    if (key.m_iValue >= 0 && static_cast<uint64_t>(key.m_iValue) < v.size()) {
                        SqAssignReal(base[i.a], v[static_cast<size_t>(key.m_iValue)]);
                        NEXT();
                    }
                } else if (o.m_eType == SQ_TABLE) {
                    if (SqNode* n = o.Table()->Find(key)) {
                        SqAssignReal(base[i.a], n->m_Value);
                        NEXT();
                    }
                }
                SAVE_PC();
                SqValue obj = o, k = key, out;
                if (!Get(obj, k, out, false))
                    FAIL();
                RELOAD();
                base[i.a] = std::move(out);
                break;
            }
            CASE(OP_SETK) {
                const SqValue& o = base[i.a];
                if (o.m_eType == SQ_TABLE) {
                    if (SqNode* n = SqCachedFind(cl->m_pCache[pc - 1 - cl->m_pCode], o.Table(), K[i.d])) {
                        // The fast path only overwrites a slot that already exists; a missing key
                        // goes through Set.
                        n->m_Value = base[i.c];
                        NEXT();
                    }
                } else if (o.m_eType == SQ_INSTANCE) {
                    CSqInstance* inst = o.Instance();
                    if (SqNode* n = SqCachedFind(cl->m_pCache[pc - 1 - cl->m_pCode], inst->m_pClass->m_pMembers, K[i.d])) {
                        SqInteger m = n->m_Value.m_iValue;
                        size_t idx = static_cast<size_t>(m >> 2);
                        // Only a field whose index lies inside this instance's value vector is
                        // written directly. Methods and any other member kind go through Set.
                        if ((m & 3) == MEMBER_FIELD && idx < inst->m_Values.size()) {
                            inst->m_Values[idx] = base[i.c];
                            NEXT();
                        }
                    }
                }
                SAVE_PC();
                SqValue obj = o, v = base[i.c];
                if (!Set(obj, K[i.d], v, i.b & 1))
                    FAIL();
                RELOAD();
                break;
            }
            CASE(OP_SET) {
                const SqValue& o = base[i.a];
                const SqValue& key = base[i.b];
                if (o.m_eType == SQ_ARRAY && key.m_eType == SQ_INTEGER) {
                    std::vector<SqValue>& v = o.Array()->m_Values;
                    if (key.m_iValue >= 0 && static_cast<uint64_t>(key.m_iValue) < v.size()) {
                        v[static_cast<size_t>(key.m_iValue)] = base[i.c];
                        NEXT();
                    }
                } else if (o.m_eType == SQ_TABLE) {
                    if (SqNode* n = o.Table()->Find(key)) {
                        n->m_Value = base[i.c];
                        NEXT();
                    }
                }
                SAVE_PC();
                SqValue obj = o, k = key, v = base[i.c];
                if (!Set(obj, k, v, false))
                    FAIL();
                RELOAD();
                break;
            }
            case OP_NEWSLOTK: {
                SAVE_PC();
                const SqValue& o = base[i.a];
                // A table with no delegate gets its slot directly. Anything else goes through the
                // general NewSlot, which may run script code, so the operands are copied and base
                // is reloaded afterwards.
                if (o.m_eType == SQ_TABLE && !o.Table()->m_pDelegate) {
                    o.Table()->NewSlot(K[i.d], base[i.c]);
                    break;
                }
                SqValue obj = o, v = base[i.c];
                if (!NewSlot(obj, K[i.d], v, false))
                    FAIL();
                RELOAD();
                break;
            }
            case OP_NEWSLOT: {
                SAVE_PC();
                SqValue obj = base[i.a], k = base[i.b], v = base[i.c];
                if (!NewSlot(obj, k, v, false))
                    FAIL();
                RELOAD();
                break;
            }
            case OP_DELETE: {
                SAVE_PC();
                // The value DeleteSlot hands back ends up in register a.
                SqValue obj = base[i.b], k = base[i.c], out;
                if (!DeleteSlot(obj, k, out))
                    FAIL();
                RELOAD();
                base[i.a] = std::move(out);
                break;
            }

// Two integers keep integer arithmetic, with CHECK run before the result is stored. Any mix of
// integer and float is promoted to float. Everything else goes to Arith with the operator
// character, so other types and metamethods are handled there.
#define ARITH_BODY(Y, CH, INTEXPR, FLTEXPR, CHECK)                                          \
    {                                                                                          \
        const SqValue& x = base[i.b];                                                          \
        const SqValue& y = Y;                                                                  \
        if (x.m_eType == SQ_INTEGER && y.m_eType == SQ_INTEGER) {                              \
            SqInteger a = x.m_iValue, b = y.m_iValue;                                          \
            CHECK                                                                              \
            base[i.a].SetInteger(INTEXPR);                                                     \
            NEXT();                                                                            \
        }                                                                                      \
        if ((x.m_eType == SQ_INTEGER || x.m_eType == SQ_FLOAT) && (y.m_eType == SQ_INTEGER || y.m_eType == SQ_FLOAT)) { \
            SqFloat a = x.ToFloat(), b = y.ToFloat();                                          \
            base[i.a].SetFloat(FLTEXPR);                                                       \
            NEXT();                                                                            \
        }                                                                                      \
        SAVE_PC();                                                                             \
        {   /* objects must be gone before NEXT(): a computed goto runs no destructors */      \
            SqValue va = x, vb = y, out;                                                       \
            if (!Arith(CH, va, vb, out))                                                       \
                FAIL();                                                                        \
            RELOAD();                                                                          \
            base[i.a] = std::move(out);                                                        \
        }                                                                                      \
        NEXT();                                                                                \
    }
#define ARITH_CASE(OPC, OPK, CH, INTEXPR, FLTEXPR, CHECK)                                      \
    CASE(OPC) ARITH_BODY(base[i.c], CH, INTEXPR, FLTEXPR, CHECK)                               \
    CASE(OPK) ARITH_BODY(K[i.d], CH, INTEXPR, FLTEXPR, CHECK)
            // Integer add, subtract and multiply wrap rather than raise; float results follow
            // ordinary IEEE arithmetic.
            ARITH_CASE(OP_ADD, OP_ADDK, '+', WrapAdd(a, b), a + b, )
            ARITH_CASE(OP_SUB, OP_SUBK, '-', WrapSub(a, b), a - b, )
            ARITH_CASE(OP_MUL, OP_MULK, '*', WrapMul(a, b), a * b, )
            ARITH_CASE(OP_DIV, OP_DIVK, '/', a / b, a / b,
                       if (b == 0 || (b == -1 && a == INT64_MIN)) {
                           SAVE_PC();
                           b == 0 ? Raise("division by zero") : Raise("integer overflow");
                           FAIL();
                       })
            ARITH_CASE(OP_MOD, OP_MODK, '%', b == -1 ? 0 : a % b, std::fmod(a, b),
                       if (b == 0) {
                           SAVE_PC();
                           Raise("modulo by zero");
                           FAIL();
                       })
#undef ARITH_CASE
#undef ARITH_BODY

            case OP_BAND:
            case OP_BOR:
            case OP_BXOR:
            case OP_SHL:
            case OP_SHR:
            case OP_USHR:
            CASE(OP_BANDK)
            case OP_BORK:
            case OP_BXORK:
            case OP_SHLK:
            case OP_SHRK:
            case OP_USHRK: {
                // The K forms are numbered in the same order as the register forms, starting at
                // OP_BANDK, so subtracting OP_BANDK and adding OP_BAND maps OP_SHLK to OP_SHL, for
                // example.
                bool bK = i.op >= OP_BANDK;
                int iOp = bK ? i.op - OP_BANDK + OP_BAND : i.op;
                const SqValue& x = base[i.b];
                const SqValue& y = bK ? K[i.d] : base[i.c];
                if (x.m_eType == SQ_INTEGER && y.m_eType == SQ_INTEGER) {
                    SqInteger a = x.m_iValue, b = y.m_iValue, r;
                    // Shift counts are masked to 0..63: a shift by 64 acts as a shift by 0, and -1
                    // becomes 63. SHL goes through uint64_t so bits shifted out are dropped, SHR
                    // on the signed value is arithmetic, and the default case (USHR) is a logical
                    // shift.
                    unsigned s = static_cast<unsigned>(b & 63);
                    switch (iOp) {
                    case OP_BAND: r = a & b; break;
                    case OP_BOR: r = a | b; break;
                    case OP_BXOR: r = a ^ b; break;
                    case OP_SHL: r = static_cast<SqInteger>(static_cast<uint64_t>(a) << s); break;
                    case OP_SHR: r = a >> s; break;
                    default: r = static_cast<SqInteger>(static_cast<uint64_t>(a) >> s); break;
                    }
                    base[i.a].SetInteger(r);
                    NEXT();
                }
                SAVE_PC();
                SqValue va = x, vb = y, out;
                if (!BitOp(iOp, va, vb, out))
                    FAIL();
                RELOAD();
                base[i.a] = std::move(out);
                break;
            }
            case OP_UNM: {
                const SqValue& x = base[i.b];
                if (x.m_eType == SQ_INTEGER) {
                    // Integer negation wraps, so negating INT64_MIN leaves INT64_MIN.
                    base[i.a].SetInteger(WrapSub(0, x.m_iValue));
                    break;
                }
                if (x.m_eType == SQ_FLOAT) {
                    base[i.a].SetFloat(-x.m_fValue);
                    break;
                }
                SAVE_PC();
                SqValue va = x, out;
                if (!Negate(va, out))
                    FAIL();
                RELOAD();
                base[i.a] = std::move(out);
                break;
            }
            case OP_NOT:
                // NOT never fails and always yields a boolean, whatever IsFalse reports for the
                // operand's type.
                base[i.a].SetBool(base[i.b].IsFalse());
                break;
            case OP_BNOT: {
                const SqValue& x = base[i.b];
                if (x.m_eType != SQ_INTEGER) {
                    SAVE_PC();
                    Raise("attempt to perform a bitwise op on a %s", SqTypeName(x.Type()));
                    FAIL();
                }
                base[i.a].SetInteger(~x.m_iValue);
                break;
            }
            case OP_EQ:
            case OP_NE: {
                // Equality never raises and needs no saved pc or reload.
                bool r = Equals(base[i.b], base[i.c]);
                base[i.a].SetBool(i.op == OP_EQ ? r : !r);
                break;
            }
            case OP_LT:
            case OP_LE:
            case OP_GT:
            case OP_GE: {
                const SqValue& x = base[i.b];
                const SqValue& y = base[i.c];
                // Relies on OP_LT..OP_GE and CMP_LT..CMP_GE being listed in the same order.
                int iCmp = CMP_LT + (i.op - OP_LT);
                bool r;
                if (x.m_eType == SQ_INTEGER && y.m_eType == SQ_INTEGER) {
                    SqInteger a = x.m_iValue, b = y.m_iValue;
                    r = iCmp == CMP_LT ? a < b : iCmp == CMP_LE ? a <= b : iCmp == CMP_GT ? a > b : a >= b;
                } else {
                    SAVE_PC();
                    SqValue va = x, vb = y;
                    if (!CompareOp(iCmp, va, vb, &r))
                        FAIL();
                    RELOAD();
                }
                base[i.a].SetBool(r);
                break;
            }
            CASE(OP_CMP3) {
                if (base[i.b].m_eType == SQ_INTEGER && base[i.c].m_eType == SQ_INTEGER) {
                    SqInteger x = base[i.b].m_iValue, y = base[i.c].m_iValue;
                    // Stores -1, 0 or 1 according to whether register b is less than, equal to or
                    // greater than register c.
                    base[i.a].SetInteger((x > y) - (x < y));
                    NEXT();
                }
                SAVE_PC();
                {
                    SqValue va = base[i.b], vb = base[i.c];
                    int r;
                    if (!Compare(va, vb, &r))
                        FAIL();
                    RELOAD();
                    base[i.a].SetInteger(r);
                }
                NEXT();
            }

            // A nonzero a names register a - 1 as the lowest register whose open outers are closed
            // before the jump; zero closes nothing.
            CASE(OP_JMP)
                if (i.a)
                    CloseOuters(ci->m_iBase + i.a - 1);
                JUMP(i.d);
                NEXT();
            CASE(OP_JZ)
                if (base[i.a].IsFalse())
                    JUMP(i.d);
                NEXT();
            CASE(OP_JNZ)
                if (!base[i.a].IsFalse())
                    JUMP(i.d);
                NEXT();
            CASE(OP_JCMP) {
                const SqValue& x = base[i.b];
                const SqValue& y = base[i.c];
                bool r;
                if (x.m_eType == SQ_INTEGER && y.m_eType == SQ_INTEGER) {
                    // The comparison kind comes from a. The jump is taken when the comparison is
                    // false, so execution falls through when it holds. Equality on values other
                    // than integers goes through Equals and never reaches CompareOp.
                    r = IntCompare(i.a, x.m_iValue, y.m_iValue);
                } else if (i.a == CMP_EQ || i.a == CMP_NE) {
                    r = Equals(x, y) == (i.a == CMP_EQ);
                } else {
                    SAVE_PC();
                    SqValue va = x, vb = y;
                    if (!CompareOp(i.a, va, vb, &r))
                        FAIL();
                    RELOAD();
                }
                if (!r)
                    JUMP(i.d);
                NEXT();
            }

            CASE(OP_FORLOOP) {
                SqValue& x = base[i.a];
                // d packs the step's constant index into its upper 16 bits and a signed 16-bit
                // jump offset into its lower 16 bits. In b, bits 0-2 hold the comparison, bit 3
                // makes the limit a constant, and bit 4 subtracts the step instead of adding it.
                // For example, d = 0x0002FFF0 takes K[2] as the step and jumps by -16.
                const SqValue& step = K[static_cast<uint32_t>(i.d) >> 16];
                const SqValue& limit = (i.b & 8) ? K[i.c] : base[i.c];
                int iCmp = i.b & 7;
                int iJump = static_cast<int16_t>(i.d & 0xFFFF);
                // With an integer counter and limit, the counter register is updated in place with
                // wrapping arithmetic, and the jump back is taken while the comparison holds.
                if (x.m_eType == SQ_INTEGER && limit.m_eType == SQ_INTEGER) {
                    SqInteger v = (i.b & 16) ? WrapSub(x.m_iValue, step.m_iValue) : WrapAdd(x.m_iValue, step.m_iValue);
                    x.m_iValue = v;
                    SqInteger n = limit.m_iValue;
                    bool r = iCmp == CMP_LT ? v < n : iCmp == CMP_LE ? v <= n : iCmp == CMP_GT ? v > n : v >= n;
                    if (r)
                        JUMP(iJump);
                    NEXT();
                }
                // Arith and CompareOp may run script code, so the limit is read again after the
                // reload rather than through the stale reference.
                SAVE_PC();
                {
                    SqValue va = x, vb = step, out;
                    if (!Arith((i.b & 16) ? '-' : '+', va, vb, out))
                        FAIL();
                    RELOAD();
                    base[i.a] = out;
                    SqValue lim = (i.b & 8) ? K[i.c] : base[i.c];
                    bool r;
                    if (!CompareOp(iCmp, out, lim, &r))
                        FAIL();
                    RELOAD();
                    if (r)
                        JUMP(iJump);
                }
                NEXT();
            }
            case OP_CMPK:
            CASE(OP_JCMPK) {
                const SqValue& x = base[i.b];
                const SqValue& y = K[i.c];
                // CMPK keeps the comparison kind in d and writes a boolean to register a. JCMPK
                // keeps it in a and uses d as the jump offset.
                int iCmp = i.op == OP_CMPK ? i.d : i.a;
                bool r;
                if (x.m_eType == SQ_INTEGER && y.m_eType == SQ_INTEGER) {
                    r = IntCompare(iCmp, x.m_iValue, y.m_iValue);
                } else if (iCmp == CMP_EQ || iCmp == CMP_NE) {
                    r = Equals(x, y) == (iCmp == CMP_EQ);
                } else {
                    SAVE_PC();
                    SqValue va = x, vb = y;
                    if (!CompareOp(iCmp, va, vb, &r))
                        FAIL();
                    RELOAD();
                }
                if (i.op == OP_CMPK)
                    base[i.a].SetBool(r);
                else if (!r)
                    JUMP(i.d);
                NEXT();
            }
            CASE(OP_PREPCALLK) {
                // Fast paths: a function found directly in a table, a method of an instance.
                // `this` is stored first while the object stays in its register (so the
                // found value stays alive), unless that store would overwrite the object.
                if (base[i.b].m_eType == SQ_TABLE && i.a + 1 != i.b) {
                    const SqNode* n = SqCachedFind(cl->m_pCache[pc - 1 - cl->m_pCode], base[i.b].Table(), K[i.d]);
                    if (n && n->m_Value.m_eType != SQ_WEAKREF) {
                        // Bit 1 of c takes register 0 as the receiver instead of the looked-up
                        // object; bit 0 is passed through to Get on the slow path. Weak reference
                        // values are always left to the slow path.
                        base[i.a + 1] = base[(i.c & 2) ? 0 : i.b];
                        base[i.a] = n->m_Value;
                        NEXT();
                    }
                } else if (base[i.b].m_eType == SQ_INSTANCE && i.a + 1 != i.b) {
                    CSqInstance* inst = base[i.b].Instance();
                    const SqNode* n = SqCachedFind(cl->m_pCache[pc - 1 - cl->m_pCode], inst->m_pClass->m_pMembers, K[i.d]);
                    if (n && (n->m_Value.m_iValue & 3) == MEMBER_METHOD) {
                        const SqValue& method = inst->m_pClass->m_Methods[static_cast<size_t>(n->m_Value.m_iValue >> 2)].m_Value;
                        if (method.m_eType != SQ_WEAKREF) {
                            base[i.a + 1] = base[(i.c & 2) ? 0 : i.b];
                            base[i.a] = method;
                            NEXT();
                        }
                    }
                }
              {
                const SqValue& o = base[i.b];
                SqValue fn;
                bool bFound = false;
                if (o.m_eType == SQ_TABLE) {
                    if (SqNode* n = o.Table()->Find(K[i.d])) {
                        SqAssignReal(fn, n->m_Value);
                        bFound = true;
                    }
                } else if (o.m_eType == SQ_INSTANCE) {
                    bFound = o.Instance()->Get(K[i.d], fn);
                }
                if (!bFound) {
                    SAVE_PC();
                    SqValue obj = o;
                    if (!Get(obj, K[i.d], fn, i.c & 1))
                        FAIL();
                    RELOAD();
                }
                // The receiver is copied before anything is stored, because register a + 1 may be
                // the object's register or register 0.
                SqValue self = (i.c & 2) ? base[0] : base[i.b];
                base[i.a + 1] = std::move(self);
                base[i.a] = std::move(fn);
              }
                NEXT();
            }
            CASE(OP_CALL) {
                // Every call counts as a step, so recursion without any loop still reaches the
                // interrupt check.
                COUNT_STEP();
                SAVE_PC();
                int iFunc = ci->m_iBase + i.a;
                int nArgs = i.b;
                SqValue& fn = base[i.a];
                if (fn.m_eType == SQ_CLOSURE) {
                    CSqClosure* c = fn.Closure();
                    // The callee's base is the slot right after the function, so the function slot
                    // is where RETURN later stores the result (base[-1]).
                    if (c->m_iFastArgs == nArgs) {
                        // Plain call: the frame is set up right here.
                        int iBase = iFunc + 1;
                        int iTop = iBase + c->m_iStackSize;
                        // When the stack is too small, the frame would run into the reserve kept
                        // for error handlers, or the depth limit is reached, the call falls
                        // through to PushScriptFrame, which can grow the stack or raise.
                        if (iTop < m_iStackSize && iTop < MAX_STACK_SLOTS - HANDLER_STACK_RESERVE && static_cast<int>(m_Frames.size()) < MAX_CALL_DEPTH) {
                            SqCallInfo& n = m_Frames.push(c->m_pCode, c, iBase, iTop, 0);
                            m_iTop = iTop;
                            ci = &n;
                            pc = c->m_pCode;
                            base = m_pStack + iBase;
                            cl = c;
                            K = c->m_pConstants;
                            NEXT();
                        }
                    }
                    // Calling a generator function creates a generator object instead of running
                    // its body.
                    if (c->m_pProto->m_bGenerator) {
                        if (!MakeGenerator(c, iFunc, nArgs))
                            FAIL();
                        RELOAD();
                        break;
                    }
                    if (!PushScriptFrame(c, iFunc, nArgs, false))
                        FAIL();
                    LOAD_FRAME();
                    break;
                }
                if (fn.m_eType == SQ_NATIVECLOSURE) {
                    bool bSuspended = false;
                    // The native may itself re-enter Execute; afterwards the thread top is put
                    // back to this frame's top.
                    if (!CallNative(fn.NativeClosure(), iFunc, nArgs, &bSuspended))
                        FAIL();
                    RELOAD();
                    m_iTop = ci->m_iTop;
                    if (bSuspended) {
                        // Suspending is allowed only when this is the thread's only Execute and
                        // the thread is not a generator. The call slot and the entry frame are
                        // recorded so that a later resume can continue from here.
                        if (m_bGenerator || m_iNestedExecutes > 1) {
                            Raise("cannot suspend through native calls/metamethods");
                            FAIL();
                        }
                        m_iSuspendTarget = iFunc;
                        m_iSuspendEntryFrame = iEntryFrame;
                        eResult = EXEC_SUSPENDED;
                        goto leave;
                    }
                    break;
                }
                // A script constructor runs inside this loop with m_bConstructor set, so RETURN
                // yields the instance in base[0]. Any other non-null constructor goes through
                // CallAt and its result is discarded. In both cases the instance ends up in the
                // function slot.
                if (fn.m_eType == SQ_CLASS) {
                    CSqClass* pClass = fn.Class();
                    SqValue inst;
                    if (!CreateInstanceOf(pClass, inst))
                        FAIL();
                    SqValue ctor = pClass->m_Constructor;
                    if (ctor.m_eType == SQ_CLOSURE && !ctor.Closure()->m_pProto->m_bGenerator) {
                        base[i.a + 1] = inst;
                        base[i.a] = ctor;
                        if (!PushScriptFrame(ctor.Closure(), iFunc, nArgs, false))
                            FAIL();
                        m_Frames.back().m_bConstructor = 1;
                        LOAD_FRAME();
                        break;
                    }
                    if (!ctor.IsNull()) {
                        base[i.a + 1] = inst;
                        base[i.a] = ctor;
                        if (!CallAt(iFunc, nArgs))
                            FAIL();
                        RELOAD();
                    }
                    base[i.a] = std::move(inst);
                    // The argument slots are cleared so they do not keep values alive after the
                    // constructor call.
                    for (int k = 1; k <= nArgs; ++k)
                        base[i.a + k].SetNull();
                    m_iTop = ci->m_iTop;
                    break;
                }
                // Every other callee type goes to CallAt, which either performs the call or
                // raises.
                if (!CallAt(iFunc, nArgs))
                    FAIL();
                RELOAD();
                m_iTop = ci->m_iTop;
                break;
            }
            case OP_TAILCALL: {
                COUNT_STEP();
                // Only a plain script callee whose arguments fit replaces the frame; anything
                // else is an ordinary call followed by the RETURN after this instruction.
                const SqValue& fn = base[i.a];
                // Values that are not script closures, and tail calls made from inside a
                // constructor, are run as ordinary calls.
                if (fn.m_eType != SQ_CLOSURE || ci->m_bConstructor)
                    goto L_OP_CALL;
                CSqClosure* c = fn.Closure();
                const CSqFuncProto* p = c->m_pProto;
                int nArgs = i.b;
                bool bArgsFit = nArgs == p->m_nParams || (nArgs < p->m_nParams && nArgs >= p->m_nParams - p->m_nDefaults) ||
                                (nArgs > p->m_nParams && p->m_bVarArgs);
                // iDst is the current function's own slot, one below its base. The callee takes it
                // over, so its result lands where this frame's result would have gone.
                int iDst = ci->m_iBase - 1;
                // Needs room for the larger of the callee's registers and its argument count, plus
                // the slots below. For example, a callee with 10 registers called with 2 arguments
                // needs iDst + 12 <= m_iStackSize.
                if (p->m_bGenerator || cl->m_pProto->m_bGenerator || !bArgsFit || iDst + 1 + std::max(p->m_nStackSize, nArgs) + 1 > m_iStackSize)
                    goto L_OP_CALL;
                SAVE_PC();
                // Outers of the current frame are closed before its registers are overwritten by
                // the moved arguments.
                if (m_pOpenOuters && m_pOpenOuters->m_iStackIndex >= ci->m_iBase)
                    CloseOuters(ci->m_iBase);
                int iSrc = ci->m_iBase + i.a;
                // Moves the function and its nArgs arguments down. The source starts at or above
                // base, which is above iDst, so copying forward never overwrites a value before it
                // is read.
                for (int k = 0; k <= nArgs; ++k)
                    m_pStack[iDst + k] = std::move(m_pStack[iSrc + k]);
                int iEnd = std::max(ci->m_iTop, m_iTop);
                // Clears everything above the moved values that the old frame or its call setup
                // used.
                for (int k = iDst + nArgs + 1; k < iEnd; ++k)
                    m_pStack[k].SetNull();
                // The replaced frame's root and raise-error flags carry over. Returning from the
                // tail callee therefore still ends Execute where the original frame would have,
                // and errors are handled the same way.
                uint8_t bRoot = ci->m_bRoot, bRaiseError = ci->m_bRaiseError;
                m_Frames.pop_back();
                m_iTop = iDst + nArgs + 1;
                // The old frame is already popped, so only a reload is needed before error
                // handling takes over in the caller's frame.
                if (!PushScriptFrame(c, iDst, nArgs, bRoot)) {
                    RELOAD();
                    goto on_error;
                }
                m_Frames.back().m_bRaiseError = bRaiseError;
                LOAD_FRAME();
                break;
            }
            CASE(OP_RETURN) {
                // Fast return, only for frames that are neither constructors nor Execute's root
                // frame.
                if (!ci->m_bConstructor && !ci->m_bRoot) {
                    // Plain return into the calling script frame.
                    int iBase = ci->m_iBase;
                    if (m_pOpenOuters && m_pOpenOuters->m_iStackIndex >= iBase)
                        CloseOuters(iBase);
                    // Traps belonging to this frame are dropped.
                    if (!m_Traps.empty() && m_Traps.back().m_iFrame >= static_cast<int32_t>(m_Frames.size()) - 1) {
                        while (!m_Traps.empty() && m_Traps.back().m_iFrame >= static_cast<int32_t>(m_Frames.size()) - 1)
                            m_Traps.pop_back();
                    }
                    {
                        SqValue result;
                        // With b zero the result stays null.
                        if (i.b)
                            result = std::move(base[i.a]);
                        int iEnd = std::max(ci->m_iTop, m_iTop);
                        for (SqValue* p = base, *pEnd = m_pStack + iEnd; p < pEnd; ++p)
                            p->SetNull();
                        m_Frames.pop_back();
                        // base still points into the popped frame, so base[-1] is its function
                        // slot, where the caller expects the result.
                        base[-1] = std::move(result);
                    }
                    LOAD_FRAME();
                    m_iTop = ci->m_iTop;
                    NEXT();
                }
                // Slow return: a constructor always returns the instance in register 0 and ignores
                // b. A root frame ends this Execute with EXEC_RETURNED.
                SqValue result;
                if (ci->m_bConstructor)
                    result = base[0];
                else if (i.b)
                    result = base[i.a];
                bool bRoot = ci->m_bRoot;
                // The result slot is computed before PopFrame, which discards ci.
                int iResult = ci->m_iBase - 1;
                PopFrame();
                m_pStack[iResult] = std::move(result);
                if (bRoot) {
                    eResult = EXEC_RETURNED;
                    goto leave;
                }
                LOAD_FRAME();
                m_iTop = ci->m_iTop;
                break;
            }
            case OP_CLOSURE: {
                // d indexes the running function's nested prototypes.
                CSqFuncProto* p = static_cast<CSqFuncProto*>(cl->m_pProto->m_Functions[static_cast<size_t>(i.d)].m_pObj);
                // The new closure holds a weak reference to the thread's current root table, or
                // none when the root is not a table.
                CSqWeakRef* pRoot = m_RootTable.m_eType == SQ_TABLE ? CSqWeakRef::Of(m_RootTable.m_pObj) : nullptr;
                CSqClosure* c = CSqClosure::Create(S, p, pRoot);
                SqValue v(c);
                size_t nOuters = p->m_Outers.size();
                c->m_Outers.resize(nOuters);
                for (size_t k = 0; k < nOuters; ++k) {
                    const SqOuterInfo& info = p->m_Outers[k];
                    // Outers over local registers are found or created at the absolute stack index
                    // of the current frame; the others are shared from the enclosing closure's
                    // outers. Each one gains a reference for the new closure.
                    CSqOuter* o = info.m_bFromLocal ? FindOuter(ci->m_iBase + static_cast<int>(info.m_uIndex)) : cl->m_Outers[info.m_uIndex];
                    SqAddRef(o);
                    c->m_Outers[k] = o;
                }
                // Default parameter values are copied from consecutive registers starting at b.
                if (p->m_nDefaults)
                    c->m_Defaults.assign(base + i.b, base + i.b + p->m_nDefaults);
                // A nonzero c binds the object in register c - 1 as the environment, held weakly,
                // and only for reference-counted types. The fast path is recomputed after the
                // environment changes.
                if (i.c && IsRefCounted(base[i.c - 1].m_eType)) {
                    c->m_pEnv = CSqWeakRef::Of(base[i.c - 1].m_pObj);
                    SqAddRef(c->m_pEnv);
                    c->UpdateFastPath();
                }
                base[i.a] = std::move(v);
                break;
            }
            case OP_CLOSE:
                CloseOuters(ci->m_iBase + i.a);
                break;
            case OP_TYPEOF: {
                SAVE_PC();
                SqValue v = base[i.b], out;
                if (!TypeOf(v, out))
                    FAIL();
                RELOAD();
                base[i.a] = std::move(out);
                break;
            }
            case OP_CLONE: {
                SAVE_PC();
                SqValue v = base[i.b], out;
                if (!Clone(v, out))
                    FAIL();
                RELOAD();
                base[i.a] = std::move(out);
                break;
            }
            case OP_INSTANCEOF: {
                SAVE_PC();
                bool r;
                if (!InstanceOf(base[i.b], base[i.c], &r))
                    FAIL();
                base[i.a].SetBool(r);
                break;
            }
            case OP_IN: {
                SAVE_PC();
                bool r;
                if (!In(base[i.b], base[i.c], &r))
                    FAIL();
                base[i.a].SetBool(r);
                break;
            }
            CASE(OP_FOREACH) {
                SqValue* r = base + i.a;
                if (r[0].m_eType == SQ_ARRAY) {
                    // Array iteration uses four registers: the array, the current index, the
                    // current value, and the next position, where a non-integer position means 0.
                    // Once the position reaches the size, the loop is left by jumping d. The size
                    // is read on every step, so elements appended during the loop are visited.
                    SqInteger idx = r[3].m_eType == SQ_INTEGER ? r[3].m_iValue : 0;
                    std::vector<SqValue>& v = r[0].Array()->m_Values;
                    if (idx >= static_cast<SqInteger>(v.size())) {
                        pc += i.d;
                        break;
                    }
                    r[1].SetInteger(idx);
                    SqAssignReal(r[2], v[static_cast<size_t>(idx)]);
                    r[3].SetInteger(idx + 1);
                    NEXT();
                }
                // Every other container type goes through ForEachStep, which is given the absolute
                // stack index of the four-register block.
                SAVE_PC();
                bool bDone = false;
                if (!ForEachStep(ci->m_iBase + i.a, &bDone))
                    FAIL();
                RELOAD();
                if (bDone)
                    pc += i.d;
                break;
            }
            case OP_YIELD:
                SAVE_PC();
                // A yield is valid only in a generator thread that has exactly one frame.
                if (!m_bGenerator || m_Frames.size() != 1) {
                    Raise("cannot yield outside a generator");
                    FAIL();
                }
                // b selects whether register a is yielded or null is.
                m_TransferValue = i.b ? base[i.a] : SqValue();
                eResult = EXEC_YIELDED;
                goto leave;
            case OP_RESUME: {
                SAVE_PC();
                SqValue g = base[i.b], out;
                if (g.m_eType != SQ_GENERATOR) {
                    Raise("trying to resume a '%s',only genenerator can be resumed", SqTypeName(g.Type()));
                    FAIL();
                }
                if (!ResumeGenerator(g.Generator(), out))
                    FAIL();
                RELOAD();
                base[i.a] = std::move(out);
                break;
            }
            case OP_THROW:
                SAVE_PC();
                RaiseValue(base[i.a]);
                FAIL();
            case OP_PUSHTRAP: {
                SqTrap t;
                // The trap records the owning frame's index, the absolute register that receives
                // the error, and the handler address relative to pc, which already points past
                // PUSHTRAP.
                t.m_iFrame = static_cast<int32_t>(m_Frames.size()) - 1;
                t.m_iTarget = ci->m_iBase + i.a;
                t.m_pHandler = pc + i.d;
                m_Traps.push_back(t);
                break;
            }
            case OP_POPTRAP:
                // Pops up to a traps, stopping early if none are left.
                for (int k = 0; k < i.a && !m_Traps.empty(); ++k)
                    m_Traps.pop_back();
                break;
            case OP_CLASS: {
                SAVE_PC();
                // NO_REGISTER in b or c means no base class or no attributes.
                SqValue baseClass = i.b != NO_REGISTER ? base[i.b] : SqValue();
                SqValue attrs = i.c != NO_REGISTER ? base[i.c] : SqValue();
                SqValue out;
                if (!CreateClass(baseClass, attrs, out))
                    FAIL();
                RELOAD();
                base[i.a] = std::move(out);
                break;
            }
            case OP_NEWMEMBER: {
                SAVE_PC();
                // The low 8 bits of d name the attributes register, with NO_REGISTER meaning none;
                // bit 8 is passed through as a flag.
                int iAttr = i.d & 255;
                SqValue cls = base[i.a], key = base[i.b], v = base[i.c];
                SqValue attrs = iAttr != NO_REGISTER ? base[iAttr] : SqValue();
                if (!AddClassMember(cls, key, v, attrs, (i.d & 256) != 0, false))
                    FAIL();
                RELOAD();
                break;
            }
            default:
                SAVE_PC();
                Raise("invalid instruction");
                FAIL();
            }
            continue;

        on_error:
            // Only a trap owned by a frame at or above iEntryFrame can catch the error, and
            // interrupts skip traps entirely. Frames above the trap's frame are unwound, outers
            // from the target register upward are closed, the error is stored in that register,
            // and execution resumes at the handler.
            if (!m_Traps.empty() && m_Traps.back().m_iFrame >= iEntryFrame && !S->m_bInterrupted) {
                SqTrap t = m_Traps.back();
                m_Traps.pop_back();
                while (static_cast<int>(m_Frames.size()) - 1 > t.m_iFrame)
                    PopFrame();
                CloseOuters(t.m_iTarget);
                ci = &m_Frames.back();
                m_iTop = ci->m_iTop;
                m_pStack[t.m_iTarget] = m_LastError;
                ci->m_pPc = t.m_pHandler;
                LOAD_FRAME();
                continue;
            }
            // The error handler runs at most once: only when HasEnclosingTrap reports none, the
            // error has not already been handled, and the entry frame asked for errors to be
            // raised.
            if (!HasEnclosingTrap() && !m_bErrorHandled && m_Frames[static_cast<size_t>(iEntryFrame)].m_bRaiseError) {
                // The handler runs above every register of the failing frame.
                if (m_iTop < m_Frames.back().m_iTop)
                    m_iTop = m_Frames.back().m_iTop;
                CallErrorHandler();
            }
            // Unwinds every frame this entry owns, down to and including iEntryFrame.
            while (static_cast<int>(m_Frames.size()) > iEntryFrame)
                PopFrame();
            eResult = EXEC_ERROR;
            goto leave;
        }
    leave:
        // Every way out reaches this point (return, yield, suspend and unhandled error), keeping
        // the depth counters balanced.
        --S->m_iNativeDepth;
        --m_iNestedExecutes;
        return eResult;
#undef CASE
#undef NEXT
#undef LOAD_FRAME
#undef RELOAD
#undef SAVE_PC
#undef COUNT_STEP
#undef JUMP
#undef FAIL
    }
}
