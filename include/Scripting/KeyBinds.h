// Key binds: script functions bound to key codes of the game client. A client reports each
// key transition in a key-event packet; every matching bind runs with a KeyEvent object and
// the client. Key codes, scancodes and modifier masks are SDL 2's.
#pragma once

#include <Engine/Function.h>
#include <Engine/RefCounted.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class ReflectedClass;

namespace Torvane3D
{
    class CResource;
    class CScripting;
    class CKeyBinds;
    class Stream;

    enum eKeyState : int32_t
    {
        KEYSTATE_UP = 0,
        KEYSTATE_DOWN = 1,
        KEYSTATE_BOTH = 2,
    };

    // One key transition as a client reported it. Scripts may keep it after the dispatch.
    class CKeyEvent : public CBaseObject
    {
    public:
        // The payload of the key-event packet, little-endian: down (bit 0 of one byte),
        // scancode, key code, modifier mask, repeat count.
        static constexpr size_t PAYLOAD_SIZE = 1 + 4 + 4 + 2 + 4;

        CKeyEvent(bool bDown, int32_t iScanCode, int32_t iKeyCode, uint16_t usMod, int32_t iRepeat);

        void PreventDefault() { m_bPrevented = true; }
        bool IsDefaultPrevented() const { return m_bPrevented; }

        bool m_bPrevented = false;
        int32_t m_iScanCode;
        int32_t m_iKeyCode;
        uint16_t m_usMod;
        int32_t m_iRepeat;
        bool m_bDown;
    };

    class CKeyBind
    {
    public:
        // iState: KEYSTATE_UP, KEYSTATE_DOWN or KEYSTATE_BOTH; bRepeat: auto-repeated presses too.
        CKeyBind(CResource* pResource, int32_t iKeyCode, int32_t iState, bool bRepeat);
        virtual ~CKeyBind() = default;
        CKeyBind(const CKeyBind&) = delete;
        CKeyBind& operator=(const CKeyBind&) = delete;

        // pSender: the client, or none.
        virtual void Execute(CBaseObject* pSender, CKeyEvent* pEvent) = 0;

        // Whether the bind reacts to the event (its state and repeat flag; not the key code).
        bool Matches(const CKeyEvent& event) const;

        CKeyBinds* GetOwner() const { return m_pOwner; }
        CResource* GetResource() const { return m_pResource; }
        int32_t GetKeyCode() const { return m_iKeyCode; }
        int32_t GetState() const { return m_iState; }
        bool GetRepeat() const { return m_bRepeat; }
        bool IsRemoved() const { return m_bRemoved; }

    private:
        friend class CKeyBinds;

        bool m_bRemoved = false;
        CKeyBinds* m_pOwner = nullptr;
        CResource* m_pResource;
        int32_t m_iKeyCode;
        int32_t m_iState;
        bool m_bRepeat;
    };

    // Calls a script function with (KeyEvent, client or null) and discards its result.
    class CScriptKeyBind : public CKeyBind
    {
    public:
        CScriptKeyBind(CFunction* pFunction, CResource* pResource, int32_t iKeyCode, int32_t iState, bool bRepeat);

        void Execute(CBaseObject* pSender, CKeyEvent* pEvent) override;
        CFunction* GetFunction() const { return m_pFunction; }

    private:
        Strong<CFunction> m_pFunction;
    };

    class CKeyBinds
    {
    public:
        CKeyBinds();
        ~CKeyBinds();
        CKeyBinds(const CKeyBinds&) = delete;
        CKeyBinds& operator=(const CKeyBinds&) = delete;

        // Takes ownership of the bind.
        void AddBind(CKeyBind* pBind);
        // The binds of that key code the resource added; the number removed.
        size_t RemoveBinds(int32_t iKeyCode, CResource* pResource);
        // Every bind the resource added. The resource is matched exactly: none matches only
        // binds made without one.
        size_t RemoveBinds(CResource* pResource);
        size_t RemoveAllBinds();
        size_t GetBindCount() const { return m_LiveCount; }

        // Calls every live bind of the event's key code that matches it, in the order they
        // were added; true when one ran. Binds added meanwhile wait for the next event; binds
        // removed meanwhile are skipped, and freed when the outermost dispatch ends.
        bool Dispatch(CBaseObject* pSender, CKeyEvent* pEvent);
        // A key-event packet's payload (after the header): read whole, then dispatched. A
        // payload too short for an event is dropped whole (false) and no bind runs.
        bool ProcessKeyEvent(CBaseObject* pSender, Stream* pStream);

        // A new event object of the KeyEvent class.
        Strong<CKeyEvent> CreateEvent(bool bDown, int32_t iScanCode, int32_t iKeyCode, uint16_t usMod,
            int32_t iRepeat) const;

        // bindKey, unbindKey, unbindAllKeys, the KeyEvent class and the constants
        // KEYSTATE_UP, KEYSTATE_DOWN and KEYSTATE_BOTH (into the registry's define list).
        void RegisterFunctions(CScripting* pScripting);
        ReflectedClass* GetKeyEventClass() const { return m_pKeyEventClass; }

    private:
        template <class Pred>
        size_t RemoveWhere(std::vector<std::unique_ptr<CKeyBind>>& list, Pred pred);
        // Frees the binds marked removed once no dispatch walks the table.
        void Compact();

        int32_t m_iDepth = 0;
        bool m_bHasRemoved = false;
        size_t m_LiveCount = 0;
        // The binds of each key code in the order they were added. Map nodes stay in place
        // when the table grows, so a dispatch keeps its list while binds add new key codes.
        std::unordered_map<int32_t, std::vector<std::unique_ptr<CKeyBind>>> m_Binds;
        ReflectedClass* m_pKeyEventClass = nullptr;
    };
}
