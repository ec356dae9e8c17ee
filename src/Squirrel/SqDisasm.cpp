// Text listing of compiled functions, for looking at generated code.
#include "SqVM.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace Torvane3D::Squirrel
{
    namespace
    {
        // Indexed by opcode value, so its order must match the instruction numbering; Dump prints
        // "?" for any opcode at or past OP_COUNT instead of reading beyond the array.
        const char* const s_szOpNames[OP_COUNT] = {
            "MOVE", "LOADK", "LOADINT", "LOADFLOAT", "LOADBOOL", "LOADNULL", "LOADROOT", "GETOUTER", "SETOUTER", "GETBASE",
            "NEWTABLE", "NEWARRAY", "APPEND", "GET", "GETK", "SET", "SETK", "NEWSLOT", "NEWSLOTK", "DELETE",
            "ADD", "SUB", "MUL", "DIV", "MOD", "ADDK", "SUBK", "MULK", "DIVK", "MODK",
            "BAND", "BOR", "BXOR", "SHL", "SHR", "USHR", "UNM", "NOT", "BNOT",
            "EQ", "NE", "LT", "LE", "GT", "GE", "CMP3", "JMP", "JZ", "JNZ", "JCMP", "CALL", "PREPCALLK", "RETURN",
            "CLOSURE", "CLOSE", "TYPEOF", "CLONE", "INSTANCEOF", "IN", "FOREACH", "YIELD", "RESUME", "THROW",
            "PUSHTRAP", "POPTRAP", "CLASS", "NEWMEMBER", "CMPK", "JCMPK", "BANDK", "BORK", "BXORK", "SHLK", "SHRK", "USHRK", "FORLOOP",
            "TAILCALL",
        };

        // Prints a header line for the prototype, one row per instruction, then recurses
        // depth-first into every nested prototype, indenting two more spaces per level.
        void Dump(CSqThread* t, const CSqFuncProto* p, SqPrintFunction pPrint, int iDepth)
        {
            std::string strIndent(static_cast<size_t>(iDepth) * 2, ' ');
            const char* szName = p->m_Name.Type() == SQ_STRING ? p->m_Name.String()->Data() : "(anonymous)";
            pPrint(t, "%sfunction %s: %d params, %d registers, %zu constants\n", strIndent.c_str(), szName, p->m_nParams,
                   p->m_nStackSize, p->m_Constants.size());
            for (size_t i = 0; i < p->m_Code.size(); ++i) {
                const SqInstr& in = p->m_Code[i];
                // Each row gives the instruction index, the source line from LineOf, the opcode
                // name padded to ten columns, then the raw a, b, c and d operands.
                pPrint(t, "%s  %4zu [%4d] %-10s %3d %3d %3d %d\n", strIndent.c_str(), i, p->LineOf(&in),
                       in.op < OP_COUNT ? s_szOpNames[in.op] : "?", in.a, in.b, in.c, in.d);
            }
            for (const SqValue& f : p->m_Functions)
                Dump(t, static_cast<const CSqFuncProto*>(f.m_pObj), pPrint, iDepth + 1);
        }
    }

    // Returns false and prints nothing when the index is invalid, the slot holds anything but a
    // script closure (native closures included), or no print callback is given.
    bool CSqVM::DumpFunction(int iIndex, SqPrintFunction pPrint)
    {
        CSqThread* t = CSqThread::From(this);
        if (!t->ValidIndex(iIndex) || t->ApiSlot(iIndex).Type() != SQ_CLOSURE || !pPrint)
            return false;
        Dump(t, t->ApiSlot(iIndex).Closure()->m_pProto, pPrint, 0);
        return true;
    }
}
