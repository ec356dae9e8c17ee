/*
 * Holds an ordered list of reference-counted argument values and moves it to and from a byte
 * stream. The first m_Count places of m_Values are live. Places past that, up to the vector's
 * size, can hold spare values left by Recycle for later adds to take over, and Push releases any
 * spare it overwrites. On the wire an array is one count byte followed, for each element, by its
 * type byte and its own nested encoding; GetSizeNested and WriteNested must agree on that layout,
 * and ReadNested reads it back through Create. Every nested call carries a depth and fails once it
 * passes MAX_ARGUMENT_DEPTH.
 */
#include <Engine/Arguments.h>

#include <Engine/Context.h>
#include <Engine/Stream.h>

#include "ArgumentWire.h"

#include <algorithm>

namespace Torvane3D
{
    using namespace ArgumentWire;

    // The wire carries the element count in one byte.
    static constexpr size_t MAX_WIRE_ELEMENTS = 255;

    CArgumentArray::CArgumentArray(size_t capacity) : CArgument(TypeTag{ARGUMENT_ARRAY})
    {
        // Only reserves room; no element is created.
        m_Values.reserve(capacity);
    }

    CArgumentArray::~CArgumentArray()
    {
        // Releases every place, spares included, because Clear walks the whole vector and not just
        // the first m_Count.
        Clear();
    }

    void CArgumentArray::Clear()
    {
        // Emptied first: a value's destructor may reach this list.
        std::vector<CArgument*> values;
        values.swap(m_Values);
        m_Count = 0;
        for (CArgument* pValue : values) {
            // Null places come from Recycle dropping a value that cannot be reused.
            if (pValue)
                pValue->Release();
        }
    }

    // Places beyond this keep nothing.
    static constexpr size_t MAX_SPARES = 16;

    void CArgumentArray::Recycle()
    {
        // A list grown past MAX_SPARES places is not kept for reuse: it is released outright, as
        // Clear does.
        if (m_Values.size() > MAX_SPARES) {
            Clear();
            return;
        }
        // Only live places are visited; a spare already past m_Count stays as it was.
        for (size_t i = 0; i < m_Count; ++i) {
            CArgument* pValue = m_Values[i];
            // A reusable value stays in its place with its resolver cleared, so it keeps no link
            // from its last use; any other value is released and its place nulled, which Push then
            // simply overwrites.
            if (pValue->IsRecyclable())
                pValue->SetNetObjectResolver(nullptr);
            else {
                m_Values[i] = nullptr;
                pValue->Release();
            }
        }
        m_Count = 0;
    }

    void CArgumentArray::Move(CArgumentArray* pDestination)
    {
        // Moving into itself would clear the very list being moved.
        if (pDestination == this)
            return;
        // The destination's old values are released first, so after the swap this array receives
        // the emptied vector and ends with no elements.
        pDestination->Clear();
        pDestination->m_Values.swap(m_Values);
        pDestination->m_Count = std::exchange(m_Count, 0);
    }

    void CArgumentArray::Push(CArgument* pArgument)
    {
        // A null argument still takes a place, as a nil value, so the count always grows by one.
        if (!pArgument)
            pArgument = new CArgument(ARGUMENT_NIL);
        // Places freed by Recycle are reused before the vector grows.
        if (m_Count < m_Values.size()) {
            // The place held a value kept for reuse that does not fit.
            CArgument* pSpare = std::exchange(m_Values[m_Count], pArgument);
            if (pSpare)
                pSpare->Release();
        } else
            m_Values.push_back(pArgument);
        ++m_Count;
    }

    void CArgumentArray::Add(const CArgument* pArgument)
    {
        if (!pArgument) {
            AddNull();
            return;
        }
        CArgument* pCopy = pArgument->Clone();
        // A failed clone becomes an undefined value, so the add still yields exactly one element.
        Push(pCopy ? pCopy : new CArgument(ARGUMENT_UNDEFINED));
    }

    void CArgumentArray::AddNull()
    {
        // When TakeSpare reports success no new value is pushed; otherwise a fresh nil is.
        if (!TakeSpare<CArgument>(ARGUMENT_NIL))
            Push(new CArgument(ARGUMENT_NIL));
    }

    void CArgumentArray::AddUndefined()
    {
        if (!TakeSpare<CArgument>(ARGUMENT_UNDEFINED))
            Push(new CArgument(ARGUMENT_UNDEFINED));
    }

    void CArgumentArray::AddBytes(const void* pData, size_t length) { Push(new CArgumentBytes(pData, length)); }
    void CArgumentArray::AddFunction(CFunction* pFunction) { Push(new CArgumentFunction(pFunction)); }

    void CArgumentArray::AddString(const char* szText)
    {
        if (!szText)
            AddNull();
        else
            AddString(szText, strlen(szText));
    }

    void CArgumentArray::AddString(const char* szText, size_t length)
    {
        if (!szText)
            AddNull();
        else if (auto* pSpare = TakeSpare<CArgumentString>(ARGUMENT_STRING))
            pSpare->SetString(szText, length);
        else
            Push(new CArgumentString(szText, length));
    }

    void CArgumentArray::AddObject(CBaseObject* pObject)
    {
        // A null object adds nil, through Push's handling of null.
        Push(pObject ? pObject->CreateArgument() : nullptr);
    }

    bool CArgumentArray::ReadNested(Stream* pStream, int iDepth)
    {
        if (iDepth > MAX_ARGUMENT_DEPTH)
            return false;
        uint8_t count = 0;
        // The result is ignored: on an empty stream count stays zero and the loop adds nothing.
        ReadExact(pStream, &count, 1); // no byte at all reads as an empty array
        // Cleared only after the count is read; elements pushed before a later failure stay in the
        // array.
        Clear();
        // Every element takes at least its type byte.
        if (!CanFollow(pStream, count, 1))
            return false;
        m_Values.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            uint8_t code;
            if (!ReadExact(pStream, &code, 1))
                return false;
            CArgument* pArgument = Create(code);
            if (!pArgument) {
                LogMessage(LOG_WARN, "CArgument::Create(%s) - Failed. (Argument %u of %u)", GetArgumentTypeSymbol(code),
                    i + 1, static_cast<unsigned>(count));
                return false;
            }
            // The element takes this array's resolver before it reads, so nested values resolve
            // through the same one.
            pArgument->SetNetObjectResolver(GetNetObjectResolver());
            if (!pArgument->ReadNested(pStream, iDepth + 1)) {
                LogMessage(LOG_WARN, "CArgument::Create(%s)->Read(pStream) - Failed. (Argument %u of %u)",
                    GetArgumentTypeSymbol(code), i + 1, static_cast<unsigned>(count));
                // The failed element was never pushed, so it is released here; earlier elements
                // stay.
                pArgument->Release();
                return false;
            }
            Push(pArgument);
        }
        return true;
    }

    bool CArgumentArray::GetSizeNested(size_t& size, int iDepth) const
    {
        // More than 255 elements cannot be written in the count byte, so sizing fails exactly
        // where WriteNested would.
        if (iDepth > MAX_ARGUMENT_DEPTH || m_Count > MAX_WIRE_ELEMENTS)
            return false;
        // One byte for the count; each element adds its type byte plus its own size, so elements
        // of 3 and 0 bytes give 1 + 4 + 1 = 6.
        size_t total = 1;
        for (size_t i = 0; i < m_Count; ++i) {
            const CArgument* pArgument = m_Values[i];
            size_t element;
            if (!pArgument->GetSizeNested(element, iDepth + 1))
                return false;
            total += 1 + element;
        }
        size = total;
        return true;
    }

    bool CArgumentArray::WriteNested(Stream* pStream, int iDepth) const
    {
        if (iDepth > MAX_ARGUMENT_DEPTH || m_Count > MAX_WIRE_ELEMENTS)
            return false;
        // The check above makes this narrowing lossless.
        uint8_t count = static_cast<uint8_t>(m_Count);
        if (!WriteExact(pStream, &count, 1))
            return false;
        for (size_t i = 0; i < m_Count; ++i) {
            const CArgument* pArgument = m_Values[i];
            uint8_t code = pArgument->GetType();
            if (!WriteExact(pStream, &code, 1) || !pArgument->WriteNested(pStream, iDepth + 1))
                return false;
        }
        return true;
    }

    CArgument* CArgumentArray::CloneNested(int iDepth) const
    {
        if (iDepth > MAX_ARGUMENT_DEPTH)
            return nullptr;
        // Capacity is set to m_Count so the pushes below do not reallocate.
        Strong<CArgumentArray> pCopy = Strong<CArgumentArray>::Adopt(WithLinkOf(new CArgumentArray(m_Count)));
        for (size_t i = 0; i < m_Count; ++i) {
            CArgument* pElement = m_Values[i]->CloneNested(iDepth + 1);
            // One element that cannot be cloned, such as one past the depth limit, fails the whole
            // copy; only a complete copy is detached to the caller.
            if (!pElement)
                return nullptr;
            pCopy->Push(pElement);
        }
        return pCopy.Detach();
    }
}
