// Base functions of the root table.
#include "SqApi.h"
#include "SqBaseLib.h"
#include "SqGC.h"

namespace Torvane3D::Squirrel
{
    namespace
    {
        // Every native receives the VM pointer and needs the thread behind it to reach its stack,
        // its root table and the shared state, so each function below starts by converting through
        // this helper.
        CSqThread* T(CSqVM* p) { return CSqThread::From(p); }

        // Handlers of another type are ignored, not refused.
        bool IsCallableOrNull(const SqValue& v)
        {
            // Null is accepted so that a script can clear a handler it installed before.
            return v.Type() == SQ_NULL || v.Type() == SQ_CLOSURE || v.Type() == SQ_NATIVECLOSURE;
        }

        // Argument 2 is the first argument after `this`, since SqArg counts `this` as index 1;
        // returning 0 tells the caller that no result was pushed.
        int base_seterrorhandler(CSqVM* v)
        {
            CSqThread* t = T(v);
            if (IsCallableOrNull(SqArg(t, 2)))
                t->m_ErrorHandler = SqArg(t, 2);
            return 0;
        }

        // The hook is stored in the shared state, so it applies to every thread built on that
        // state, unlike the error handler, which is kept per thread.
        int base_setdebughook(CSqVM* v)
        {
            CSqThread* t = T(v);
            if (IsCallableOrNull(SqArg(t, 2)))
                t->m_pState->m_DebugHook = SqArg(t, 2);
            return 0;
        }

        // Accepted only for compatibility: the flag is read from no field and nothing changes.
        int base_enabledebuginfo(CSqVM*) { return 0; }

        int base_getstackinfos(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqInteger iLevel = SqArg(t, 2).m_iValue;
            // The same thread is both the caller and the one inspected; level 0 is the innermost
            // frame, which SqStackInfos maps to the last entry of m_Frames.
            return SqReturn(t, SqStackInfos(t, t, iLevel));
        }

        int base_getroottable(CSqVM* v) { return SqReturn(T(v), T(v)->m_RootTable); }

        int base_setroottable(CSqVM* v)
        {
            CSqThread* t = T(v);
            // The old table is copied out before the overwrite so it can be returned and later
            // passed back to restore the previous globals.
            SqValue old = t->m_RootTable;
            const SqValue& n = SqArg(t, 2);
            if (n.Type() != SQ_TABLE && n.Type() != SQ_NULL)
                return v->ThrowError("invalid type");
            t->m_RootTable = n;
            return SqReturn(t, old);
        }

        int base_getconsttable(CSqVM* v) { return SqReturn(T(v), T(v)->m_pState->m_ConstTable); }

        // Unlike setroottable, null is refused here, so the constant table always stays a table
        // after this call.
        int base_setconsttable(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqValue old = t->m_pState->m_ConstTable;
            const SqValue& n = SqArg(t, 2);
            if (n.Type() != SQ_TABLE)
                return v->ThrowError("invalid type, expected table");
            t->m_pState->m_ConstTable = n;
            return SqReturn(t, old);
        }

        // Only a falsy condition raises; the optional message goes through ToString, whose failure
        // is returned as SQ_ERROR, and is passed through "%s" so that '%' characters in the text
        // are not read as format directives.
        int base_assert(CSqVM* v)
        {
            CSqThread* t = T(v);
            if (!SqArg(t, 2).IsFalse())
                return 0;
            if (SqArgCount(t) >= 3) {
                SqValue text;
                if (!t->ToString(SqArg(t, 3), text))
                    return SQ_ERROR;
                return v->ThrowError("%s", text.String()->Data());
            }
            return v->ThrowError("assertion failed");
        }

        // The argument is converted even when no output function is installed, so a failing
        // conversion still raises an error in that case.
        int PrintWith(CSqVM* v, SqPrintFunction pFunction)
        {
            CSqThread* t = T(v);
            SqValue text;
            if (!t->ToString(SqArg(t, 2), text))
                return SQ_ERROR;
            if (pFunction)
                pFunction(v, "%s", text.String()->Data());
            return 0;
        }

        int base_print(CSqVM* v) { return PrintWith(v, T(v)->m_pState->m_pPrint); }
        int base_error(CSqVM* v) { return PrintWith(v, T(v)->m_pState->m_pError); }

        // The mask ".ss" makes both arguments strings; the text is compiled into a closure that is
        // returned without being run, and "unnamedbuffer" names the source when no second argument
        // is given.
        int base_compilestring(CSqVM* v)
        {
            CSqThread* t = T(v);
            CSqString* src = SqArg(t, 2).String();
            const char* szName = SqArgCount(t) >= 3 ? SqArg(t, 3).String()->Data() : "unnamedbuffer";
            SqValue closure;
            if (!SqCompileToClosure(t, src->Data(), src->Length(), szName, false, closure))
                return SQ_ERROR;
            return SqReturn(t, closure);
        }

        int base_newthread(CSqVM* v)
        {
            CSqThread* t = T(v);
            // The new thread gets a stack of 1024 slots, shares the caller's root table and error
            // handler, and keeps the closure in m_Function for later use; nothing runs at
            // creation.
            CSqThread* n = CSqThread::Create(t->m_pState, 1024);
            SqValue thread(static_cast<CSqGcObj*>(n));
            n->m_RootTable = t->m_RootTable;
            n->m_ErrorHandler = t->m_ErrorHandler;
            n->m_Function = SqArg(t, 2);
            return SqReturn(t, thread);
        }

        // A non-empty m_strSuspendRefusal means this thread may not suspend now, and its text
        // becomes the error message.
        int base_suspend(CSqVM* v)
        {
            CSqThread* t = T(v);
            if (!t->m_strSuspendRefusal.empty())
                return v->ThrowError("%s", t->m_strSuspendRefusal.c_str());
            // Without a value the receiver of the call is handed over.
            t->m_TransferValue = SqArg(t, SqArgCount(t) >= 2 ? 2 : 1);
            return SQ_SUSPEND;
        }

        // A float size is truncated toward zero, so array(2.9) gives 2 elements; NaN or a huge
        // float becomes INT64_MIN and is reported as a negative length.
        int base_array(CSqVM* v)
        {
            CSqThread* t = T(v);
            SqInteger n = SqArg(t, 2).Type() == SQ_FLOAT ? SqFloatToInteger(SqArg(t, 2).m_fValue) : SqArg(t, 2).m_iValue;
            if (n < 0)
                return v->ThrowError("resizing to negative length");
            // The cap is 1 << 26, which is 67108864 elements.
            if (n > (1 << 26))
                return v->ThrowError("array size too large");
            CSqArray* a = CSqArray::Create(t->m_pState, static_cast<size_t>(n));
            SqValue result(a);
            // With a third argument every element is set to that value; without one the elements
            // keep whatever CSqArray::Create puts in them.
            if (SqArgCount(t) >= 3) {
                for (SqValue& e : a->m_Values)
                    e = SqArg(t, 3);
            }
            return SqReturn(t, result);
        }

        int base_type(CSqVM* v)
        {
            CSqThread* t = T(v);
            return SqReturn(t, t->m_pState->String(SqTypeName(SqArg(t, 2).Type())));
        }

        int base_callee(CSqVM* v)
        {
            CSqThread* t = T(v);
            // The innermost frame belongs to callee itself, so the script function that called it
            // sits one entry below, and at least two frames must exist.
            if (t->m_Frames.size() < 2)
                return v->ThrowError("no closure in the calling stack");
            const SqCallInfo& caller = t->m_Frames[t->m_Frames.size() - 2];
            return SqReturn(t, SqValue(caller.m_pClosure));
        }

        int base_dummy(CSqVM*) { return 0; }

        int base_collectgarbage(CSqVM* v) { return SqReturn(T(v), SqValue::Integer(SqCollectGarbage(T(v)->m_pState))); }

        int base_resurrectunreachable(CSqVM* v) { return SqReturn(T(v), SqResurrectUnreachable(T(v)->m_pState)); }

        // As SetParamsCheck reads it, nParams counts `this`: 2 means exactly one argument, -2 at
        // least one, 0 any number. Masks begin with '.' for `this`, and the entry with a null name
        // ends the list for SqRegisterNatives.
        const SSqNativeEntry s_BaseFunctions[] = {
            {"seterrorhandler", base_seterrorhandler, 2, nullptr},
            {"setdebughook", base_setdebughook, 2, nullptr},
            {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
            {"getstackinfos", base_getstackinfos, 2, ".n"},
            {"getroottable", base_getroottable, 1, nullptr},
            {"setroottable", base_setroottable, 2, nullptr},
            {"getconsttable", base_getconsttable, 1, nullptr},
            {"setconsttable", base_setconsttable, 2, nullptr},
            {"assert", base_assert, -2, nullptr},
            {"print", base_print, 2, nullptr},
            {"error", base_error, 2, nullptr},
            {"compilestring", base_compilestring, -2, ".ss"},
            {"newthread", base_newthread, 2, ".c"},
            {"suspend", base_suspend, -1, nullptr},
            {"array", base_array, -2, ".n"},
            {"type", base_type, 2, nullptr},
            {"callee", base_callee, 0, nullptr},
            {"dummy", base_dummy, 0, nullptr},
            {"collectgarbage", base_collectgarbage, 0, nullptr},
            {"resurrectunreachable", base_resurrectunreachable, 0, nullptr},
            {nullptr, nullptr, 0, nullptr},
        };
    }

    // The table is allocated in pCaller's state while the frame is read from t, so one thread can
    // describe another; idx = frames - 1 - level, so with 3 frames level 1 picks index 1, and
    // levels past the outermost frame give null.
    SqValue SqStackInfos(CSqThread* pCaller, CSqThread* t, SqInteger iLevel)
    {
        // A negative level still describes a frame: the innermost one.
        if (iLevel < 0)
            iLevel = 0;
        int idx = static_cast<int>(t->m_Frames.size()) - 1 - static_cast<int>(iLevel);
        if (idx < 0 || iLevel > INT32_MAX)
            return SqValue();
        CSqSharedState* S = pCaller->m_pState;
        SSqStackInfo info;
        t->GetStackInfo(static_cast<int>(iLevel), &info);
        CSqTable* result = CSqTable::Create(S, 4);
        SqValue r(result);
        const SqCallInfo& f = t->m_Frames[static_cast<size_t>(idx)];
        result->NewSlot(S->String("func"), S->String(info.szFunction ? info.szFunction : "unknown"));
        result->NewSlot(S->String("src"), info.szSource ? S->String(info.szSource) : SqValue());
        result->NewSlot(S->String("line"), SqValue::Integer(info.iLine));
        CSqTable* locals = CSqTable::Create(S, 0);
        result->NewSlot(S->String("locals"), SqValue(locals));
        // Native frames have no local table, so their "locals" slot stays empty.
        if (!f.m_bNative) {
            const CSqFuncProto* p = static_cast<const CSqClosure*>(f.m_pClosure)->m_pProto;
            // m_pPc points past the instruction being executed, so one is subtracted: a pc at code
            // + 5 gives instruction 4. A null pc, or one still at the start, counts as instruction
            // 0.
            uint32_t uPc = f.m_pPc && f.m_pPc > p->m_Code.data() ? static_cast<uint32_t>(f.m_pPc - p->m_Code.data()) - 1 : 0;
            for (const SqLocalInfo& l : p->m_Locals) {
                // Names starting with '@' are the hidden locals the compiler declares (such as
                // "@iterator" and "@switch"), so they are skipped along with non-string names.
                if (l.m_Name.Type() != SQ_STRING || l.m_Name.String()->Data()[0] == '@')
                    continue;
                // A local is reported only while the instruction lies in its range [start, end);
                // its value is read from the inspected thread's stack at the frame base plus the
                // local's register.
                if (uPc >= l.m_uStartPc && uPc < l.m_uEndPc)
                    locals->NewSlot(l.m_Name, t->m_pStack[f.m_iBase + static_cast<int>(l.m_uRegister)]);
            }
        }
        return r;
    }

    // The root table must already be a table, because Table() is called on it directly; the
    // natives are added first and then the size and version constants.
    void CSqVM::RegisterBaseLibrary()
    {
        CSqThread* t = T(this);
        CSqSharedState* S = t->m_pState;
        CSqTable* root = t->m_RootTable.Table();
        SqRegisterNatives(t, root, s_BaseFunctions);
        root->NewSlot(S->String("_versionnumber_"), SqValue::Integer(320));
        root->NewSlot(S->String("_version_"), S->String("Squirrel 3.2 stable"));
        root->NewSlot(S->String("_charsize_"), SqValue::Integer(1));
        root->NewSlot(S->String("_intsize_"), SqValue::Integer(8));
        root->NewSlot(S->String("_floatsize_"), SqValue::Integer(4));
    }
}
