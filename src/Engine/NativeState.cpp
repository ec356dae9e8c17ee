/*
 * Runs native script functions against a per-call state that checks and converts arguments and
 * records one global error message. Invoke clears the message, calls the function, and asserts
 * that a false result comes with a flagged error. Each Check helper fetches an argument by
 * zero-based index and tests its kind. It then either writes the converted value or reports an
 * "Expected ... for argument N" error through Error. The error text lives in one static buffer
 * shared by SetError, Error, GetLastError and ClearError, so each new message replaces the last.
 * CNativeFramePool keeps a short free list of states that calls reuse, and a frame is reset only
 * when it comes back through Give.
 */
#include <Engine/NativeState.h>

#include <Engine/Assert.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Torvane3D
{
    // Formatting is capped here, and the stored copy is then cut to LAST_ERROR_SIZE - 1
    // characters, so a 2000-character message keeps its first 1023.
    static constexpr size_t FORMAT_BUFFER_SIZE = 4096;
    static constexpr size_t LAST_ERROR_SIZE = 1024;

    // Shared by all states: the last message set through SetError or Error, and empty after
    // ClearError.
    static char g_szError[LAST_ERROR_SIZE];

    // Formats into a local buffer first, so that a message may quote the last error itself.
    static void SetErrorV(const char* szFormat, va_list args)
    {
        char szBuffer[FORMAT_BUFFER_SIZE];
        vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
        // strnlen stops at the terminator or at 1023 characters, whichever comes first, so the
        // copy always fits with its terminator.
        size_t length = strnlen(szBuffer, sizeof(g_szError) - 1);
        memcpy(g_szError, szBuffer, length);
        g_szError[length] = '\0';
    }

    void SetError(const char* szFormat, ...)
    {
        va_list args;
        va_start(args, szFormat);
        SetErrorV(szFormat, args);
        va_end(args);
    }

    const char* GetLastError()
    {
        return g_szError;
    }

    void ClearError()
    {
        g_szError[0] = '\0';
    }

    CNativeState::CNativeState(CScripting* pScripting, CResource* pResource, CArgumentArray* pArguments)
        : m_pScripting(pScripting), m_pResource(pResource), m_pArguments(pArguments)
    {
    }

    bool CNativeState::Invoke(const ScriptFunction& function, void* pUser)
    {
        // Cleared first so that a message left by an earlier call is not taken as this call's
        // failure.
        ClearError();
        int iCount = GetArgumentCount();
        // A plain native pointer is preferred; otherwise the function's own Call runs with the
        // same state, argument count and user pointer.
        bool bResult = function.m_pfnNative ? function.m_pfnNative(this, iCount, pUser) : function.Call(this, iCount, pUser);
        CNativeState& State = *this;
        // Rule for natives: return false exactly when Error has flagged the state, and true
        // otherwise.
        TORVANE_ASSERT(bResult != State.m_bHasError);
        return bResult;
    }

    bool CNativeState::Error(const char* szFormat, ...)
    {
        va_list args;
        va_start(args, szFormat);
        SetErrorV(szFormat, args);
        va_end(args);
        m_bHasError = true;
        // Returns false so that a native can write return Error(...) and fail in one step.
        return false;
    }

    bool CNativeState::ExpectedError(const char* szKind, int iIndex)
    {
        // Indices are zero-based but messages count from one, so index 0 reads "argument 1".
        return Error("Expected %s for argument %d", szKind, iIndex + 1);
    }

    bool CNativeState::CheckBoolean(int iIndex, bool& bValue)
    {
        CArgument* pArgument = GetArgument(iIndex);
        if (!pArgument || !pArgument->IsBoolean())
            return ExpectedError("boolean", iIndex);
        bValue = pArgument->ToBoolean();
        return true;
    }

    // Shared by the numeric checks. It returns the argument only when it exists and is a number;
    // otherwise it flags the error and returns null, and the caller's output is left untouched.
    CArgument* CNativeState::GetNumber(int iIndex, const char* szKind)
    {
        CArgument* pArgument = GetArgument(iIndex);
        if (!pArgument || !pArgument->IsNumber()) {
            ExpectedError(szKind, iIndex);
            return nullptr;
        }
        return pArgument;
    }

    bool CNativeState::CheckAnyNumber(int iIndex, int32_t& iValue)
    {
        CArgument* pArgument = GetNumber(iIndex, "integer");
        if (pArgument)
            pArgument->ToNumber(iValue);
        return pArgument != nullptr;
    }

    bool CNativeState::CheckNumber(int iIndex, uint32_t& uiValue)
    {
        CArgument* pArgument = GetNumber(iIndex, "integer");
        if (pArgument)
            pArgument->ToNumber(uiValue);
        return pArgument != nullptr;
    }

    bool CNativeState::CheckNumber(int iIndex, uint8_t& ucValue)
    {
        uint32_t uiValue;
        if (!CheckNumber(iIndex, uiValue))
            return false;
        // Only the low 8 bits survive the cast, so 300 is stored as 44.
        ucValue = static_cast<uint8_t>(uiValue);
        return true;
    }

    bool CNativeState::CheckNumber(int iIndex, int64_t& iValue)
    {
        CArgument* pArgument = GetNumber(iIndex, "integer");
        if (pArgument)
            pArgument->ToNumber(iValue);
        return pArgument != nullptr;
    }

    bool CNativeState::CheckNumber(int iIndex, uint64_t& uiValue)
    {
        CArgument* pArgument = GetNumber(iIndex, "integer");
        if (pArgument)
            pArgument->ToNumber(uiValue);
        return pArgument != nullptr;
    }

    bool CNativeState::CheckAnyNumber(int iIndex, float& fValue)
    {
        CArgument* pArgument = GetNumber(iIndex, "number");
        if (pArgument)
            pArgument->ToNumber(fValue);
        return pArgument != nullptr;
    }

    bool CNativeState::CheckAnyNumber(int iIndex, double& dValue)
    {
        CArgument* pArgument = GetNumber(iIndex, "number");
        if (pArgument)
            pArgument->ToNumber(dValue);
        return pArgument != nullptr;
    }

    // Returns null after flagging the error on any failure; on success the text and length come
    // from the argument's ToString.
    const char* CNativeState::CheckString(int iIndex, size_t* pLength)
    {
        CArgument* pArgument = GetArgument(iIndex);
        if (!pArgument || !pArgument->IsString()) {
            ExpectedError("string", iIndex);
            return nullptr;
        }
        return pArgument->ToString(pLength);
    }

    // An array of exactly `count` numbers into `rgfOut`.
    static bool NumbersOf(const CArgument* pArgument, size_t count, float* rgfOut)
    {
        if (!pArgument->IsArray())
            return false;
        auto* pArray = static_cast<const CArgumentArray*>(pArgument);
        if (pArray->GetCount() != count)
            return false;
        // Every element is checked before any is written, so rgfOut stays untouched when one of
        // them is not a number.
        for (size_t i = 0; i < count; ++i) {
            if (!pArray->Get(i)->IsNumber())
                return false;
        }
        for (size_t i = 0; i < count; ++i)
            pArray->Get(i)->ToNumber(rgfOut[i]);
        return true;
    }

    bool CNativeState::CheckVector2D(int iIndex, CVector2D& vecValue)
    {
        CArgument* pArgument = GetArgument(iIndex);
        float rgf[2];
        if (pArgument && pArgument->IsVector2D()) {
            pArgument->ToVector2D(vecValue);
            return true;
        }
        // Besides a native vector, an array of exactly two numbers is accepted: [1, 2] gives (1,
        // 2), while [1, 2, 3] is refused.
        if (pArgument && NumbersOf(pArgument, 2, rgf)) {
            vecValue = {rgf[0], rgf[1]};
            return true;
        }
        return ExpectedError("Vector2D", iIndex);
    }

    bool CNativeState::CheckVector3D(int iIndex, CVector3D& vecValue)
    {
        CArgument* pArgument = GetArgument(iIndex);
        float rgf[3];
        if (pArgument && pArgument->IsVector3D()) {
            pArgument->ToVector3D(vecValue);
            return true;
        }
        if (pArgument && NumbersOf(pArgument, 3, rgf)) {
            vecValue = {rgf[0], rgf[1], rgf[2]};
            return true;
        }
        return ExpectedError("Vector3D", iIndex);
    }

    bool CNativeState::CheckMatrix4x4(int iIndex, CMatrix4x4& matValue)
    {
        CArgument* pArgument = GetArgument(iIndex);
        if (!pArgument || !pArgument->IsMatrix4x4())
            return ExpectedError("Matrix4x4", iIndex);
        pArgument->ToMatrix4x4(matValue);
        return true;
    }

    bool CNativeState::CheckClass(ReflectedClass* pClass, int iIndex, bool bNullable, CBaseObject** ppObject)
    {
        // With no class given, any object passes, and errors name the expected kind "Object".
        const char* szKind = pClass ? pClass->GetName() : "Object";
        CArgument* pArgument = GetArgument(iIndex);
        // A null argument succeeds only when the caller allows it, and then the output is null
        // rather than the call failing.
        if (pArgument && bNullable && pArgument->IsNull()) {
            *ppObject = nullptr;
            return true;
        }
        if (!pArgument || !pArgument->IsObject())
            return ExpectedError(szKind, iIndex);
        // ToObject with a class yields null for an object of another class, which is reported the
        // same way as a wrong kind.
        CBaseObject* pObject = pClass ? pArgument->ToObject(pClass) : pArgument->ToObject();
        if (!pObject)
            return ExpectedError(szKind, iIndex);
        *ppObject = pObject;
        return true;
    }

    CBaseObject* CNativeState::CheckReferenceable(int iIndex)
    {
        CArgument* pArgument = GetArgument(iIndex);
        CBaseObject* pObject = pArgument && pArgument->IsObject() ? pArgument->ToObject() : nullptr;
        if (!pObject)
            ExpectedError("Instance", iIndex);
        return pObject;
    }

    CFunction* CNativeState::CheckFunction(int iIndex)
    {
        CArgument* pArgument = GetArgument(iIndex);
        CFunction* pFunction = pArgument && pArgument->IsFunction() ? pArgument->ToFunction() : nullptr;
        if (!pFunction)
            ExpectedError("Function", iIndex);
        return pFunction;
    }

    bool CNativeState::GetThis(ReflectedClass* pClass, CBaseObject** ppObject)
    {
        CBaseObject* pThis = m_pThis.Get();
        if (!pThis)
            return Error("'this' is null");
        // Without a class, any non-null this passes. With one, the object's own reflected class
        // must be that class or derive from it, as tested by IsA.
        if (pClass) {
            ReflectedClass* pOwnClass = pThis->GetReflectedClass();
            if (!pOwnClass || !pOwnClass->IsA(pClass))
                return Error("%s expected for 'this'", pClass->GetName());
        }
        *ppObject = pThis;
        return true;
    }

    // --- Reused frames ------------------------------------------------------------------------

    struct CNativeFramePool::CFrame : CNativeState
    {
        // The frame owns its argument list and points the base state's argument pointer at it, so
        // natives read the arguments the pool fills.
        explicit CFrame(CScripting* pScripting)
            : CNativeState(pScripting, nullptr, nullptr), m_pList(MakeStrong<CArgumentArray>())
        {
            m_pArguments = m_pList;
        }

        Strong<CArgumentArray> m_pList;
        // Link in the pool's singly linked free list, meaningful only while the frame sits in that
        // list.
        CFrame* m_pNext = nullptr;
    };

    // Frames kept for reuse: more than this are nested calls deep enough to be rare.
    static constexpr size_t MAX_FREE_FRAMES = 16;

    // Deletes every frame still on the free list; frames handed out by Take and not given back are
    // not reached here.
    CNativeFramePool::~CNativeFramePool()
    {
        while (m_pFree)
            delete std::exchange(m_pFree, m_pFree->m_pNext);
    }

    // Pops a free frame when one exists, or else allocates a new one. Either way only the resource
    // is set here, because Give has already reset everything else.
    CNativeState* CNativeFramePool::Take(CResource* pResource)
    {
        CFrame* pFrame = m_pFree;
        if (pFrame) {
            m_pFree = pFrame->m_pNext;
            --m_FreeCount;
        } else
            pFrame = new CFrame(m_pScripting);
        pFrame->m_pResource = pResource;
        return pFrame;
    }

    void CNativeFramePool::Give(CNativeState* pState)
    {
        auto* pFrame = static_cast<CFrame*>(pState);
        // Resets the result, this, the error flag and the resource so that the next Take starts
        // from an empty state.
        pFrame->m_RVal.Recycle();
        pFrame->m_pThis = nullptr;
        pFrame->m_bHasError = false;
        pFrame->m_pResource = nullptr;
        // A native that kept its argument list keeps it as it was.
        if (pFrame->m_pList->GetRefCount() == 1)
            pFrame->m_pList->Recycle();
        else
            pFrame->m_pList = MakeStrong<CArgumentArray>();
        // Re-pointed because the list may just have been replaced by a new one.
        pFrame->m_pArguments = pFrame->m_pList;
        // Past 16 kept frames the extra frame is freed instead of listed, which bounds the memory
        // the pool holds.
        if (m_FreeCount >= MAX_FREE_FRAMES) {
            delete pFrame;
            return;
        }
        pFrame->m_pNext = m_pFree;
        m_pFree = pFrame;
        ++m_FreeCount;
    }
}
