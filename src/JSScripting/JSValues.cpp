// Values across the boundary, both ways, and code-14 values that stay in the engine.
#include "JSInternal.h"

namespace Torvane3D
{
    // --- Strings --------------------------------------------------------------------------

    JSString* NewJSString(JSContext* pContext, const char* szText, size_t length)
    {
        // Pure ASCII is copied byte for byte; any byte at or above 0x80 sends the whole text
        // through the lossy UTF-8 decoder.
        bool bAscii = true;
        for (size_t i = 0; i < length && bAscii; ++i)
            bAscii = static_cast<unsigned char>(szText[i]) < 0x80;
        if (bAscii)
            return JS_NewStringCopyN(pContext, szText, length);
        // Malformed bytes (from the network, say) become U+FFFD instead of failing.
        size_t outLength = 0;
        // outLength counts UTF-16 code units, not bytes: the two-byte UTF-8 form of 'é' yields one
        // unit.
        JS::TwoByteCharsZ chars = JS::LossyUTF8CharsToNewTwoByteCharsZ(
            pContext, JS::UTF8Chars(szText, length), &outLength, js::MallocArena);
        if (!chars)
            return nullptr;
        // The buffer's ownership passes to the new string through UniqueTwoByteChars.
        return JS_NewUCString(pContext, JS::UniqueTwoByteChars(chars.get()), outLength);
    }

    bool GetUTF8(JSContext* pContext, JS::HandleString string, std::string& strOut)
    {
        // A rope is linearised first; this is the only step that can fail.
        JSLinearString* pLinear = JS_EnsureLinearString(pContext, string);
        if (!pLinear)
            return false;
        // The output is sized to the exact UTF-8 length and then trimmed to the bytes actually
        // written.
        size_t length = JS::GetDeflatedUTF8StringLength(pLinear);
        strOut.resize(length);
        size_t written = JS::DeflateStringToUTF8Buffer(pLinear, mozilla::Span<char>(strOut.data(), length));
        strOut.resize(written);
        return true;
    }

    // --- JavaScript to value ----------------------------------------------------------------

    static bool AddArray(CJSScripting* pScripting, JSContext* pContext, CArgumentArray* pList,
        CJSScriptEnvironment* pEnvironment, JS::HandleObject array, int iDepth)
    {
        // With the top value at depth 1, an array at MAX_ARGUMENT_DEPTH is refused with a script
        // error rather than cut short.
        if (iDepth >= MAX_ARGUMENT_DEPTH) {
            JS_ReportErrorUTF8(pContext, "Arrays nested deeper than %d levels cannot be passed", MAX_ARGUMENT_DEPTH);
            return false;
        }
        uint32_t uiLength = 0;
        if (!JS::GetArrayLength(pContext, array, &uiLength))
            return false;
        // Elements fill a separate array that is pushed only when all of them have converted. A
        // failure part-way leaves pList unchanged, and the Strong frees the partial array.
        auto pArray = MakeStrong<CArgumentArray>(uiLength);
        JS::RootedValue element(pContext);
        for (uint32_t i = 0; i < uiLength; ++i) {
            if (!JS_GetElement(pContext, array, i, &element) ||
                !AddJSValue(pScripting, pContext, pArray, pEnvironment, element, iDepth + 1))
                return false;
        }
        // Detach hands the array's ownership to pList.
        pList->Push(pArray.Detach());
        return true;
    }

    static bool AddObject(CJSScripting* pScripting, JSContext* pContext, CArgumentArray* pList,
        CJSScriptEnvironment* pEnvironment, JS::HandleValue value, int iDepth)
    {
        JS::RootedObject object(pContext, &value.toObject());
        // Checks run from the most specific kind to the most general: a registered-class wrapper,
        // a foreign function, a script function, an ArrayBuffer, an array, and finally any other
        // object.
        if (IsRegisteredClassObject(object)) {
            CJSReferenceable* pReferenceable = GetReferenceable(object);
            // A wrapper whose binding data or native object is gone passes as undefined.
            if (!pReferenceable || !pReferenceable->m_pObject) {
                pList->AddUndefined();
                return true;
            }
            pList->Push(Reflection::ToArgument(pReferenceable->m_pObject, pScripting->m_pScripting));
            return true;
        }
        // A function made by NewForeignFunction unwraps to the CFunction it calls, so a native
        // callable round-trips as itself.
        if (CFunction* pForeign = GetForeignFunction(object)) {
            pList->AddFunction(pForeign);
            return true;
        }
        if (JS_ObjectIsFunction(object)) {
            // Any other function becomes a CJSFunction bound to the calling environment.
            auto pFunction = MakeStrong<CJSFunction>(pScripting, pEnvironment, object);
            pList->AddFunction(pFunction);
            return true;
        }
        if (JS::IsArrayBufferObject(object)) {
            if (JS::IsDetachedArrayBufferObject(object)) {
                pList->AddUndefined();
                return true;
            }
            size_t length = 0;
            bool bShared = false;
            uint8_t* pData = nullptr;
            JS::GetArrayBufferLengthAndData(object, &length, &bShared, &pData);
            // A null data pointer yields zero bytes, whatever the reported length.
            pList->AddBytes(pData, pData ? length : 0);
            return true;
        }
        bool bArray = false;
        // A false result here means an exception is already pending.
        if (!JS::IsArrayObject(pContext, object, &bArray))
            return false;
        if (bArray)
            return AddArray(pScripting, pContext, pList, pEnvironment, object, iDepth);
        // Plain objects and everything else unmatched stay in the engine as a rooted code-14
        // value.
        pList->Push(new CJSValueArgument(pScripting, pContext, value));
        return true;
    }

    bool AddJSValue(CJSScripting* pScripting, JSContext* pContext, CArgumentArray* pList,
        CJSScriptEnvironment* pEnvironment, JS::HandleValue value, int iDepth)
    {
        if (value.isUndefined())
            pList->AddUndefined();
        else if (value.isNull())
            pList->AddNull();
        else if (value.isInt32())
            pList->AddNumber(value.toInt32());
        else if (value.isDouble())
            pList->AddNumber(value.toDouble());
        else if (value.isBoolean())
            pList->AddBoolean(value.toBoolean());
        else if (value.isString()) {
            JS::RootedString string(pContext, value.toString());
            // One buffer for every conversion: the list copies the text at once.
            thread_local std::string s_strText;
            if (!GetUTF8(pContext, string, s_strText))
                return false;
            pList->AddString(s_strText.data(), s_strText.size());
            // A buffer that grew past MAX_RECYCLED_TEXT is freed after use, so one large string
            // does not keep its memory for the thread's lifetime.
            if (s_strText.capacity() > MAX_RECYCLED_TEXT)
                std::string().swap(s_strText);
        } else if (value.isObject())
            return AddObject(pScripting, pContext, pList, pEnvironment, value, iDepth);
        else
            pList->AddUndefined(); // symbols and big integers
        return true;
    }

    // --- Value to JavaScript ----------------------------------------------------------------

    // A new instance of a global math class holding the value.
    template <class T>
    static bool NewMathObject(CJSScripting* pScripting, JSContext* pContext, ReflectedClass* pClass, const T& value,
        JS::MutableHandleValue result)
    {
        CBaseObject* pObject = Reflection::Construct(pScripting->m_pScripting, pClass);
        // If construction fails, the result stays as the caller set it (undefined from GetJSValue)
        // and no exception is raised.
        if (!pObject)
            return true;
        // Adopting the construction's count means it is dropped on return, whether or not wrapping
        // succeeds.
        Strong<CBaseObject> pOwned = Strong<CBaseObject>::Adopt(pObject);
        // The cast is valid only when pClass constructs a CObjectValue<T>.
        static_cast<CObjectValue<T>*>(pObject)->m_Value = value;
        return WrapObject(pScripting, pContext, pObject, result);
    }

    static bool NewArray(CJSScripting* pScripting, JSContext* pContext, const CArgumentArray* pArray,
        JS::MutableHandleValue value, bool bReturn, int iDepth)
    {
        // Elements are converted one level deeper. Any failure returns false with the exception
        // pending, and value stays undefined.
        JS::RootedObject array(pContext, JS::NewArrayObject(pContext, pArray->GetCount()));
        if (!array)
            return false;
        JS::RootedValue element(pContext);
        for (size_t i = 0; i < pArray->GetCount(); ++i) {
            if (!GetJSValue(pScripting, pContext, pArray->Get(i), &element, bReturn, iDepth + 1) ||
                !JS_DefineElement(pContext, array, static_cast<uint32_t>(i), element, JSPROP_ENUMERATE))
                return false;
        }
        value.setObject(*array);
        return true;
    }

    static bool NewMapObject(CJSScripting* pScripting, JSContext* pContext, const CArgumentMap* pMap,
        JS::MutableHandleValue value, bool bReturn, int iDepth)
    {
        JS::RootedObject object(pContext, JS_NewPlainObject(pContext));
        if (!object)
            return false;
        JS::RootedValue entry(pContext);
        JS::RootedString key(pContext);
        JS::RootedId id(pContext);
        for (const auto& [strKey, pValue] : pMap->GetEntries()) {
            // Each key is made through NewJSString and turned into an id, so a key such as "3"
            // becomes an index property.
            key = NewJSString(pContext, strKey.data(), strKey.size());
            if (!key || !JS_StringToId(pContext, key, &id) ||
                !GetJSValue(pScripting, pContext, pValue, &entry, bReturn, iDepth + 1) ||
                !JS_DefinePropertyById(pContext, object, id, entry, JSPROP_ENUMERATE))
                return false;
        }
        value.setObject(*object);
        return true;
    }

    static bool NewBytes(JSContext* pContext, const CArgumentBytes* pBytes, JS::MutableHandleValue value)
    {
        JS::RootedObject buffer(pContext, JS::NewArrayBuffer(pContext, pBytes->GetLength()));
        if (!buffer)
            return false;
        // An empty byte list gives an empty ArrayBuffer with nothing copied.
        if (pBytes->GetLength()) {
            bool bShared = false;
            // The data pointer is valid only while no collection runs, and this guard asserts that
            // none happens before the copy ends.
            JS::AutoCheckCannotGC noGC;
            uint8_t* pData = JS::GetArrayBufferData(buffer, &bShared, noGC);
            memcpy(pData, pBytes->GetData(), pBytes->GetLength());
        }
        value.setObject(*buffer);
        return true;
    }

    static bool NewFunction(CJSScripting* pScripting, JSContext* pContext, CFunction* pFunction,
        JS::MutableHandleValue value)
    {
        // A function of this engine goes back as itself.
        auto* pOwn = dynamic_cast<CJSFunction*>(pFunction);
        // A function object is reused only when it belongs to this engine instance and its root is
        // still held; otherwise a foreign function is made.
        if (pOwn && pOwn->GetScripting() == pScripting && pOwn->GetFunctionObject()) {
            JS::RootedObject function(pContext, pOwn->GetFunctionObject());
            value.setObject(*function);
            // Brings the function into the current realm, producing a cross-realm wrapper when it
            // came from another environment.
            return JS_WrapValue(pContext, value);
        }
        JSObject* pObject = NewForeignFunction(pScripting, pContext, pFunction);
        if (!pObject)
            return false;
        value.setObject(*pObject);
        return true;
    }

    bool GetJSValue(CJSScripting* pScripting, JSContext* pContext, const CArgument* pArgument,
        JS::MutableHandleValue value, bool bReturn, int iDepth)
    {
        // Starting from undefined, every early return gives undefined unless a case sets something
        // else.
        value.setUndefined();
        // A null argument, or an element nested deeper than MAX_ARGUMENT_DEPTH, becomes undefined
        // without an error.
        if (!pArgument || iDepth > MAX_ARGUMENT_DEPTH)
            return true;
        ReflectedNamespace* pGlobal = &pScripting->m_pScripting->m_Global;
        switch (pArgument->GetType()) {
        case ARGUMENT_NIL:
            value.setNull();
            return true;
        case ARGUMENT_BOOLEAN:
            value.setBoolean(pArgument->ToBoolean());
            return true;
        case ARGUMENT_STRING: {
            size_t length = 0;
            const char* szText = pArgument->ToString(&length);
            JSString* pString = NewJSString(pContext, szText, length);
            if (!pString)
                return false;
            value.setString(pString);
            return true;
        }
        case ARGUMENT_INTEGER: {
            int32_t i = 0;
            pArgument->ToNumber(i);
            value.setInt32(i);
            return true;
        }
        case ARGUMENT_FLOAT:
        // Float, long integer and double values all become a script number through a double.
        case ARGUMENT_LONGINTEGER:
        case ARGUMENT_DOUBLE: {
            double d = 0;
            pArgument->ToNumber(d);
            value.setNumber(d);
            return true;
        }
        case ARGUMENT_NETOBJECT:
        case ARGUMENT_OBJECT: {
            CBaseObject* pObject = pArgument->ToObject();
            if (!WrapObject(pScripting, pContext, pObject, value))
                return false;
            // An object WrapObject cannot wrap comes back undefined; for a return value that
            // becomes null.
            if (value.isUndefined() && bReturn)
                value.setNull();
            return true;
        }
        case ARGUMENT_VECTOR2D: {
            CVector2D vec;
            pArgument->ToVector2D(vec);
            return NewMathObject(pScripting, pContext, pGlobal->m_pVector2Class, vec, value);
        }
        case ARGUMENT_VECTOR3D: {
            CVector3D vec;
            pArgument->ToVector3D(vec);
            return NewMathObject(pScripting, pContext, pGlobal->m_pVector3Class, vec, value);
        }
        case ARGUMENT_MATRIX4X4: {
            CMatrix4x4 mat;
            pArgument->ToMatrix4x4(mat);
            return NewMathObject(pScripting, pContext, pGlobal->m_pMatrixClass, mat, value);
        }
        case ARGUMENT_JSVALUE: {
            auto* pValue = dynamic_cast<const CJSValueArgument*>(pArgument);
            // A code-14 value from another engine instance, or one whose engine went away, becomes
            // undefined.
            if (!pValue || !pValue->GetValue(pScripting, value))
                return true;
            // The stored value may belong to another realm, so it is wrapped into the current one.
            return JS_WrapValue(pContext, value);
        }
        case ARGUMENT_ARRAY:
            return NewArray(pScripting, pContext, static_cast<const CArgumentArray*>(pArgument), value, bReturn, iDepth);
        case ARGUMENT_MAP:
            return NewMapObject(pScripting, pContext, static_cast<const CArgumentMap*>(pArgument), value, bReturn, iDepth);
        case ARGUMENT_FUNCTION: {
            CFunction* pFunction = pArgument->ToFunction();
            if (!pFunction)
                return true;
            return NewFunction(pScripting, pContext, pFunction, value);
        }
        case ARGUMENT_BYTES:
            return NewBytes(pContext, static_cast<const CArgumentBytes*>(pArgument), value);
        case ARGUMENT_UNDEFINED:
            return true;
        default:
            // Argument types without a case of their own land here.
            if (bReturn)
                value.setNull();
            return true;
        }
    }

    // --- Code 14 ------------------------------------------------------------------------------

    CJSValueArgument::CJSValueArgument(CJSScripting* pScripting, JSContext* pContext, JS::HandleValue value)
        : m_pScripting(pScripting), m_Value(pContext, value)
    {
        // Registered so DestroyEngine can drop the root before the context is destroyed.
        pScripting->GetState()->m_RootOwners.insert(this);
    }

    CJSValueArgument::~CJSValueArgument()
    {
        // After ReleaseRoots, m_pScripting is null and the engine state may be gone, so the set is
        // left alone.
        if (m_pScripting)
            m_pScripting->GetState()->m_RootOwners.erase(this);
    }

    CArgument* CJSValueArgument::Clone() const
    {
        // Once the engine has gone away, a copy is just a plain undefined argument.
        if (!m_pScripting) {
            auto* pCopy = new CArgument(ARGUMENT_UNDEFINED);
            return pCopy;
        }
        JSContext* pContext = m_pScripting->GetContext();
        JS::RootedValue value(pContext, m_Value);
        // The copy gets its own persistent root and its own registration, and it keeps the net
        // object resolver.
        auto* pCopy = new CJSValueArgument(m_pScripting, pContext, value);
        pCopy->SetNetObjectResolver(GetNetObjectResolver());
        return pCopy;
    }

    void CJSValueArgument::ReleaseRoots()
    {
        // After this, GetValue returns false and Clone yields undefined.
        m_Value.reset();
        m_pScripting = nullptr;
    }

    bool CJSValueArgument::GetValue(CJSScripting* pScripting, JS::MutableHandleValue value) const
    {
        // Comparing the engine also refuses a value held by a different engine instance.
        if (m_pScripting != pScripting || !m_Value.initialized())
            return false;
        value.set(m_Value);
        return true;
    }
}
