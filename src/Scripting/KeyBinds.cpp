/*
 * Routes keyboard events from a stream to script callbacks. ProcessKeyEvent decodes a packed key
 * event and builds a CKeyEvent tagged with the KeyEvent class, and Dispatch then runs every
 * matching bind stored under that key code in m_Binds. Binds are owned by unique_ptr. Removal only
 * flags a bind, and Compact frees flagged binds only while m_iDepth is zero, so a bind may unbind
 * itself or others in the middle of a dispatch. The natives bindKey, unbindKey and unbindAllKeys
 * add and flag binds tagged with the calling resource, and the KeyEvent properties expose the
 * event fields to scripts.
 */
#include <Scripting/KeyBinds.h>

#include <Engine/BinaryIO.h>
#include <Engine/DefineHandlers.h>
#include <Engine/Scripting.h>
#include <Scripting/ScriptCall.h>

#include <algorithm>

namespace Torvane3D
{
    // ---- Events and binds ----

    CKeyEvent::CKeyEvent(bool bDown, int32_t iScanCode, int32_t iKeyCode, uint16_t usMod, int32_t iRepeat)
        : m_iScanCode(iScanCode), m_iKeyCode(iKeyCode), m_usMod(usMod), m_iRepeat(iRepeat), m_bDown(bDown)
    {
    }

    CKeyBind::CKeyBind(CResource* pResource, int32_t iKeyCode, int32_t iState, bool bRepeat)
        : m_pResource(pResource), m_iKeyCode(iKeyCode), m_iState(iState), m_bRepeat(bRepeat)
    {
    }

    // The repeat filter comes first, then the key state. For example, with m_iRepeat 2 and
    // m_bRepeat false the result is false. With repeat 0, KEYSTATE_UP and a press (m_bDown true)
    // it is also false. Any state value other than the three known ones never matches.
    bool CKeyBind::Matches(const CKeyEvent& event) const
    {
        // Auto-repeated presses reach only binds that asked for them.
        if (event.m_iRepeat >= 1 && !m_bRepeat)
            return false;
        switch (m_iState) {
        case KEYSTATE_BOTH:
            return true;
        case KEYSTATE_UP:
            return !event.m_bDown;
        case KEYSTATE_DOWN:
            return event.m_bDown;
        default:
            return false;
        }
    }

    CScriptKeyBind::CScriptKeyBind(CFunction* pFunction, CResource* pResource, int32_t iKeyCode, int32_t iState,
        bool bRepeat)
        : CKeyBind(pResource, iKeyCode, iState, bRepeat), m_pFunction(pFunction)
    {
    }

    // The script receives (event, sender) in that order.
    void CScriptKeyBind::Execute(CBaseObject* pSender, CKeyEvent* pEvent)
    {
        auto pArguments = MakeStrong<CArgumentArray>(2);
        pArguments->AddObject(pEvent);
        pArguments->AddObject(pSender);
        // The bind stays allocated while it runs even if it unbinds itself: removal is deferred.
        CallScriptFunction(m_pFunction, pArguments, GetResource(), "key bind", nullptr);
    }

    // ---- The registry ----

    CKeyBinds::CKeyBinds() = default;

    // This runs before m_Binds is destroyed, so while the binds are freed along with it, their
    // m_pOwner no longer points at this registry.
    CKeyBinds::~CKeyBinds()
    {
        for (auto& entry : m_Binds)
            for (auto& pBind : entry.second)
                pBind->m_pOwner = nullptr;
    }

    // AddBind takes ownership and ignores null. A bind is appended after the existing binds of its
    // key code. If it is added during a Dispatch of that key, it does not run in that pass,
    // because Dispatch stops at the size it saw at the start.
    void CKeyBinds::AddBind(CKeyBind* pBind)
    {
        if (!pBind)
            return;
        pBind->m_pOwner = this;
        pBind->m_bRemoved = false;
        m_Binds[pBind->m_iKeyCode].emplace_back(pBind);
        // m_LiveCount counts the binds that are not flagged as removed.
        ++m_LiveCount;
    }

    // Binds are flagged instead of erased, and already flagged binds are skipped, so each bind is
    // counted once and m_LiveCount never drops twice for it.
    template <class Pred>
    size_t CKeyBinds::RemoveWhere(std::vector<std::unique_ptr<CKeyBind>>& list, Pred pred)
    {
        size_t removed = 0;
        for (auto& pBind : list) {
            if (!pBind->m_bRemoved && pred(*pBind)) {
                pBind->m_bRemoved = true;
                pBind->m_pOwner = nullptr;
                ++removed;
            }
        }
        m_LiveCount -= removed;
        // This records that Compact has work to do.
        m_bHasRemoved = m_bHasRemoved || removed != 0;
        return removed;
    }

    size_t CKeyBinds::RemoveBinds(int32_t iKeyCode, CResource* pResource)
    {
        auto it = m_Binds.find(iKeyCode);
        if (it == m_Binds.end())
            return 0;
        // The lookup finds only binds on this key, and only the calling resource's binds among
        // them are flagged.
        size_t removed = RemoveWhere(it->second, [pResource](const CKeyBind& bind) { return bind.m_pResource == pResource; });
        // While a dispatch is running, Compact returns without freeing anything, and the binds
        // stay flagged until the outermost Dispatch ends.
        Compact();
        return removed;
    }

    // A null pResource matches only binds whose resource is null.
    size_t CKeyBinds::RemoveBinds(CResource* pResource)
    {
        size_t removed = 0;
        for (auto& entry : m_Binds)
            removed += RemoveWhere(entry.second, [pResource](const CKeyBind& bind) { return bind.m_pResource == pResource; });
        Compact();
        return removed;
    }

    size_t CKeyBinds::RemoveAllBinds()
    {
        size_t removed = 0;
        for (auto& entry : m_Binds)
            removed += RemoveWhere(entry.second, [](const CKeyBind&) { return true; });
        Compact();
        return removed;
    }

    void CKeyBinds::Compact()
    {
        // A depth above zero means Dispatch is walking a list further up the stack, and erasing
        // from that list would invalidate it.
        if (m_iDepth > 0 || !m_bHasRemoved)
            return;
        m_bHasRemoved = false;
        // Freed after the table is consistent again: releasing a bind's function may reach
        // back into the binds.
        std::vector<std::unique_ptr<CKeyBind>> removed;
        for (auto it = m_Binds.begin(); it != m_Binds.end();) {
            auto& list = it->second;
            // stable_partition keeps the live binds in their order. For example, [A, B(removed),
            // C] becomes [A, C, B], and B is then moved out.
            auto end = std::stable_partition(list.begin(), list.end(),
                [](const std::unique_ptr<CKeyBind>& p) { return !p->m_bRemoved; });
            // The moved unique_ptrs are destroyed only when `removed` goes out of scope, after
            // every list is already consistent.
            std::move(end, list.end(), std::back_inserter(removed));
            list.erase(end, list.end());
            // Empty key lists are erased, which is why this must not run while a Dispatch holds a
            // reference to a list.
            it = list.empty() ? m_Binds.erase(it) : std::next(it);
        }
    }

    bool CKeyBinds::Dispatch(CBaseObject* pSender, CKeyEvent* pEvent)
    {
        if (!pEvent)
            return false;
        auto it = m_Binds.find(pEvent->m_iKeyCode);
        if (it == m_Binds.end())
            return false;
        // The list is not erased before the outermost dispatch ends, and its node never moves;
        // it may grow (and reallocate) while binds run, so it is walked by index.
        std::vector<std::unique_ptr<CKeyBind>>& list = it->second;
        // This keeps the event alive for the whole dispatch, whatever references the binds drop.
        Strong<CKeyEvent> pKeep(pEvent);
        ++m_iDepth;
        bool bRan = false;
        // The size is fixed here, so binds added during the loop wait for the next event.
        const size_t end = list.size();
        for (size_t i = 0; i < end; ++i) {
            CKeyBind* pBind = list[i].get();
            // A bind flagged by an earlier bind in this same loop is skipped.
            if (pBind->m_bRemoved || !pBind->Matches(*pEvent))
                continue;
            pBind->Execute(pSender, pEvent);
            bRan = true;
        }
        --m_iDepth;
        // The registry is compacted only after the depth is restored, so only the outermost
        // dispatch frees binds.
        Compact();
        // The result is true when at least one bind ran.
        return bRan;
    }

    Strong<CKeyEvent> CKeyBinds::CreateEvent(bool bDown, int32_t iScanCode, int32_t iKeyCode, uint16_t usMod,
        int32_t iRepeat) const
    {
        auto pEvent = MakeStrong<CKeyEvent>(bDown, iScanCode, iKeyCode, usMod, iRepeat);
        // Events get the class stored by RegisterFunctions, which is null before that call.
        pEvent->SetReflectedClass(m_pKeyEventClass);
        return pEvent;
    }

    // The layout is read in order as uint8 flags, int32 scan code, int32 key code, uint16 mod and
    // int32 repeat, and only bit 0 of the flags (down) is used. A short stream returns false
    // without dispatching. Otherwise the result is true even when no bind ran.
    bool CKeyBinds::ProcessKeyEvent(CBaseObject* pSender, Stream* pStream)
    {
        if (!pStream)
            return false;
        CBinaryReader reader(pStream);
        uint8_t ucFlags;
        int32_t iScanCode, iKeyCode, iRepeat;
        uint16_t usMod;
        if (!reader.ReadUInt8(ucFlags) || !reader.ReadInt32(iScanCode) || !reader.ReadInt32(iKeyCode) ||
            !reader.ReadUInt16(usMod) || !reader.ReadInt32(iRepeat))
            return false;
        // A bind may drop the client.
        Strong<CBaseObject> pKeep(pSender);
        // The temporary event returned by CreateEvent lives until this statement ends, and
        // Dispatch holds its own reference.
        Dispatch(pSender, CreateEvent((ucFlags & 1) != 0, iScanCode, iKeyCode, usMod, iRepeat));
        return true;
    }

    // ---- Script functions ----

    namespace KeyBinds
    {
        static CKeyBinds* Registry(void* pUser)
        {
            return static_cast<CKeyBinds*>(pUser);
        }

        // This native takes a key code, a state, a function and an optional repeat flag. The state
        // is not validated, and per Matches an unknown state gives a bind that never runs.
        static bool FunctionBindKey(CNativeState* pState, int iArgumentCount, void* pUser)
        {
            int32_t iKeyCode, iState;
            if (!pState->CheckNumber(0, iKeyCode) || !pState->CheckNumber(1, iState))
                return false;
            CFunction* pFunction = pState->CheckFunction(2);
            if (!pFunction)
                return false;
            bool bRepeat = false;
            if (iArgumentCount > 3 && !pState->CheckBoolean(3, bRepeat))
                return false;
            Registry(pUser)->AddBind(new CScriptKeyBind(pFunction, pState->m_pResource, iKeyCode, iState, bRepeat));
            pState->m_RVal.AddBoolean(true);
            return true;
        }

        static bool FunctionUnbindKey(CNativeState* pState, int, void* pUser)
        {
            int32_t iKeyCode;
            if (!pState->CheckNumber(0, iKeyCode))
                return false;
            // The answer is true only if at least one of the calling resource's binds on this key
            // was flagged.
            pState->m_RVal.AddBoolean(Registry(pUser)->RemoveBinds(iKeyCode, pState->m_pResource) != 0);
            return true;
        }

        static bool FunctionUnbindAllKeys(CNativeState* pState, int, void* pUser)
        {
            // The answer is true even when the resource had no binds.
            Registry(pUser)->RemoveBinds(pState->m_pResource);
            pState->m_RVal.AddBoolean(true);
            return true;
        }

        static bool GetThisEvent(CNativeState* pState, void* pUser, CKeyEvent*& pEvent)
        {
            return pState->GetThis(Registry(pUser)->GetKeyEventClass(), &pEvent);
        }

        static bool KeyEventPreventDefault(CNativeState* pState, int, void* pUser)
        {
            CKeyEvent* pEvent;
            if (!GetThisEvent(pState, pUser, pEvent))
                return false;
            pEvent->PreventDefault();
            return true;
        }

        static bool KeyEventIsDefaultPrevented(CNativeState* pState, int, void* pUser)
        {
            CKeyEvent* pEvent;
            if (!GetThisEvent(pState, pUser, pEvent))
                return false;
            pState->m_RVal.AddBoolean(pEvent->IsDefaultPrevented());
            return true;
        }

        // Each field is widened or copied to int32, so the uint16 mod keeps its full value.
        template <class T, T CKeyEvent::*Field>
        static bool KeyEventGetNumber(CNativeState* pState, int, void* pUser)
        {
            CKeyEvent* pEvent;
            if (!GetThisEvent(pState, pUser, pEvent))
                return false;
            pState->m_RVal.AddNumber(static_cast<int32_t>(pEvent->*Field));
            return true;
        }

        static bool KeyEventGetDown(CNativeState* pState, int, void* pUser)
        {
            CKeyEvent* pEvent;
            if (!GetThisEvent(pState, pUser, pEvent))
                return false;
            pState->m_RVal.AddBoolean(pEvent->m_bDown);
            return true;
        }
    }

    void CKeyBinds::RegisterFunctions(CScripting* pScripting)
    {
        using namespace KeyBinds;
        ReflectedNamespace* pGlobal = pScripting->GetGlobal();
        pGlobal->RegisterFunction("bindKey", "iic", FunctionBindKey, this);
        pGlobal->RegisterFunction("unbindKey", "i", FunctionUnbindKey, this);
        pGlobal->RegisterFunction("unbindAllKeys", "", FunctionUnbindAllKeys, this);

        // CreateEvent uses this class, so scripts see key events as KeyEvent.
        m_pKeyEventClass = pGlobal->NewClass("KeyEvent");
        m_pKeyEventClass->RegisterFunction("preventDefault", "t", KeyEventPreventDefault, this);
        m_pKeyEventClass->RegisterFunction("isDefaultPrevented", "t", KeyEventIsDefaultPrevented, this);
        m_pKeyEventClass->AddProperty(this, "keyCode", ARGUMENT_INTEGER, KeyEventGetNumber<int32_t, &CKeyEvent::m_iKeyCode>);
        m_pKeyEventClass->AddProperty(this, "scanCode", ARGUMENT_INTEGER, KeyEventGetNumber<int32_t, &CKeyEvent::m_iScanCode>);
        m_pKeyEventClass->AddProperty(this, "mod", ARGUMENT_INTEGER, KeyEventGetNumber<uint16_t, &CKeyEvent::m_usMod>);
        m_pKeyEventClass->AddProperty(this, "repeat", ARGUMENT_INTEGER, KeyEventGetNumber<int32_t, &CKeyEvent::m_iRepeat>);
        m_pKeyEventClass->AddProperty(this, "down", ARGUMENT_BOOLEAN, KeyEventGetDown);

        // The KEYSTATE constants are defined only when define handlers exist.
        if (CDefineHandlers* pDefines = pScripting->m_pDefineHandlers) {
            pDefines->Define("KEYSTATE_UP", int32_t(KEYSTATE_UP));
            pDefines->Define("KEYSTATE_DOWN", int32_t(KEYSTATE_DOWN));
            pDefines->Define("KEYSTATE_BOTH", int32_t(KEYSTATE_BOTH));
        }
    }
}
