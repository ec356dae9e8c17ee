// The system library: clocks and dates, and the process functions (getenv, system, remove,
// rename) that the server removes from the root table.
#include "SqStdInternal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Torvane3D::Squirrel
{
    namespace
    {
        // A string argument that is a plain C string (no zero byte inside).
        bool CString(CSqVM* v, int iIndex, const char** ppOut)
        {
            size_t n = 0;
            // GetString reports the byte length, while strlen stops at the first zero byte, so the
            // two agree only when there is none inside: a 3-byte string "a", zero, "b" gives n = 3
            // but strlen 1, and is rejected.
            return v->GetString(iIndex, ppOut, &n) && strlen(*ppOut) == n;
        }

        int system_clock(CSqVM* v)
        {
            // clock() counts processor time in ticks, and dividing by CLOCKS_PER_SEC gives
            // seconds: 2500 ticks at 1000 per second push 2.5.
            v->PushFloat(static_cast<SqFloat>(static_cast<double>(clock()) / CLOCKS_PER_SEC));
            return 1;
        }

        int system_time(CSqVM* v)
        {
            v->PushInteger(static_cast<SqInteger>(time(nullptr)));
            return 1;
        }

        void AddInteger(CSqVM* v, const char* szName, SqInteger i)
        {
            v->PushString(szName);
            v->PushInteger(i);
            // Expects the target table on top before the two pushes; -3 then names it, and NewSlot
            // pops the key and value, leaving the table on top for the next call.
            v->NewSlot(-3, false);
        }

        int system_date(CSqVM* v)
        {
            SqInteger iTime = static_cast<SqInteger>(time(nullptr));
            // 'l' picks local time; only the value 'u' selects UTC, and any other integer also
            // falls back to local time.
            SqInteger iFormat = 'l';
            if (v->GetTop() >= 2)
                v->GetInteger(2, &iTime);
            if (v->GetTop() >= 3)
                v->GetInteger(3, &iFormat);
            time_t t = static_cast<time_t>(iTime);
            struct tm date;
            // The _r variants fill the caller's own struct; a null return means the time cannot be
            // represented.
            bool bOk = iFormat == 'u' ? gmtime_r(&t, &date) != nullptr : localtime_r(&t, &date) != nullptr;
            if (!bOk)
                return v->ThrowError("date out of range");
            v->NewTable();
            AddInteger(v, "sec", date.tm_sec);
            AddInteger(v, "min", date.tm_min);
            AddInteger(v, "hour", date.tm_hour);
            AddInteger(v, "day", date.tm_mday);
            AddInteger(v, "month", date.tm_mon);
            // tm_year counts from 1900, and the cast happens before the addition, so the sum is
            // done in SqInteger width; tm_mon is passed unchanged, counting from 0.
            AddInteger(v, "year", static_cast<SqInteger>(date.tm_year) + 1900);
            AddInteger(v, "wday", date.tm_wday);
            AddInteger(v, "yday", date.tm_yday);
            return 1;
        }

        int system_getenv(CSqVM* v)
        {
            const char* szName;
            if (!CString(v, 2, &szName))
                return 0;
            const char* szValue = getenv(szName);
            // An unset variable returns no value to the script.
            if (!szValue)
                return 0;
            v->PushString(szValue);
            return 1;
        }

        int system_system(CSqVM* v)
        {
            const char* szCommand;
            if (!CString(v, 2, &szCommand))
                return v->ThrowError("invalid command");
            // system's status is passed through unchanged.
            v->PushInteger(system(szCommand));
            return 1;
        }

        int system_remove(CSqVM* v)
        {
            const char* szPath;
            // Short-circuit: remove is not attempted on an invalid path, and both failures raise
            // the same error.
            if (!CString(v, 2, &szPath) || remove(szPath) != 0)
                return v->ThrowError("remove() failed");
            return 0;
        }

        int system_rename(CSqVM* v)
        {
            const char* szFrom;
            const char* szTo;
            if (!CString(v, 2, &szFrom) || !CString(v, 3, &szTo) || rename(szFrom, szTo) != 0)
                return v->ThrowError("rename() failed");
            return 0;
        }

        // Each entry gives the name, native, parameter count (including this) and type mask; '.'
        // accepts any this, 'n' a number and 's' a string, and a negative count sets a minimum of
        // that many. The null entry stops SqStdAddFunctions' loop.
        const SSqStdFunction s_SystemFunctions[] = {
            {"clock", system_clock, 0, nullptr},
            {"time", system_time, 1, nullptr},
            {"date", system_date, -1, ".nn"},
            {"getenv", system_getenv, 2, ".s"},
            {"system", system_system, 2, ".s"},
            {"remove", system_remove, 2, ".s"},
            {"rename", system_rename, 3, ".ss"},
            {nullptr, nullptr, 0, nullptr},
        };
    }

    void SqStdRegisterSystem(CSqVM* pVM)
    {
        // The functions become globals in the root table; the Pop restores the caller's stack.
        pVM->PushRootTable();
        SqStdAddFunctions(pVM, s_SystemFunctions);
        pVM->Pop(1);
    }
}
