// Argument checks shared by the natives that add, remove and query named handlers.
#pragma once

#include <Engine/Arguments.h>
#include <Engine/NativeState.h>

namespace Torvane3D
{
    // Argument 0 as the name and argument 1 read by Check; false, with the error set, when either is wrong.
    template <class T>
    bool CheckNameAnd(CNativeState* pState, const char*& szName, T*& pSecond, T* (CNativeState::*Check)(int))
    {
        szName = pState->CheckString(0);
        if (!szName)
            return false;
        pSecond = (pState->*Check)(1);
        return pSecond != nullptr;
    }

    // The name and the handler function.
    inline bool CheckNameAndFunction(CNativeState* pState, const char*& szName, CFunction*& pFunction)
    {
        return CheckNameAnd(pState, szName, pFunction, &CNativeState::CheckFunction);
    }

    // The name and the object a handler is bound to.
    inline bool CheckNameAndSource(CNativeState* pState, const char*& szName, CBaseObject*& pSource)
    {
        return CheckNameAnd(pState, szName, pSource, &CNativeState::CheckReferenceable);
    }

    // The arguments from iFirst on, as they are passed to handlers.
    inline Strong<CArgumentArray> ArgumentsFrom(CNativeState* pState, int iFirst, int iArgumentCount)
    {
        int count = iArgumentCount > iFirst ? iArgumentCount - iFirst : 0;
        auto pArguments = MakeStrong<CArgumentArray>(static_cast<size_t>(count));
        for (int i = iFirst; i < iArgumentCount; ++i)
            pArguments->Add(pState->GetArgument(i));
        return pArguments;
    }

    // A native whose one argument is a name and whose answer is a boolean.
    template <bool (*Answer)(CNativeState* pState, void* pUser, const char* szName)>
    bool NameToBoolean(CNativeState* pState, int, void* pUser)
    {
        const char* szName = pState->CheckString(0);
        if (!szName)
            return false;
        pState->m_RVal.AddBoolean(Answer(pState, pUser, szName));
        return true;
    }
}
