/*
 * Tests CEventHandlers, which keeps event types by case-insensitive key, attaches script handlers
 * per resource, and runs them when a type is triggered, directly or through script natives.
 * Handlers can be global or bound to a source object, which a type reads from a fixed argument
 * position; cancellable types pass an event object whose preventDefault state the trigger reports.
 * The fixture registers the natives on CScripting and captures the log, and g_Order records the
 * order in which handlers ran. Other tests check removal per resource and per source, deferred
 * events, errors and warnings, and a handler that changes the list while a trigger is running.
 */
#include "ScriptTestSupport.h"

#include <Scripting/EventHandlers.h>

using namespace ScriptTest;

namespace
{
    class EventHandlersTest : public ::testing::Test
    {
    protected:
        // Registering the natives here makes addEvent, addEventHandler, triggerEvent and the other
        // natives callable through Call.
        EventHandlersTest() { m_Events.RegisterFunctions(&m_Scripting); }

        tResult Call(const char* szName, CArgumentArray& arguments, CResource* pResource = FakeResource(0))
        {
            return CallNative(m_Scripting, szName, pResource, arguments);
        }
        // addEventHandler(name, f) from the resource.
        bool AddHandler(const char* szName, CFunction* pFunction, CResource* pResource = FakeResource(0))
        {
            return Call("addEventHandler", CArgs().S(szName).F(pFunction), pResource).Boolean();
        }
        // A type whose first argument is its source, like the server's bindable events.
        CEventType* BindableType(const char* szName)
        {
            // The last argument makes the type cancellable, as the Cancel and Plain tests show;
            // with source index 0, the first trigger argument decides which bound handlers run.
            CEventType* pType = m_Events.CreateEventType(szName, "bindable", -1, true);
            pType->SetSourceArgumentIndex(0);
            return pType;
        }

        CLogRecorder m_Log;
        CFakeResourceInfo m_Resources;
        CScripting m_Scripting;
        CEventHandlers m_Events;
    };

    // Records the order in which handlers ran.
    std::vector<std::string> g_Order;
    Strong<CTestFunction> Recorder(const char* szLabel, std::function<void()> then = nullptr)
    {
        // The label is recorded before the optional action runs, so a handler that triggers again
        // shows up ahead of the handlers run by the nested trigger.
        return MakeFunction([szLabel, then](const CArgumentArray*) {
            g_Order.push_back(szLabel);
            if (then)
                then();
            return true;
        });
    }
}

TEST_F(EventHandlersTest, NamesAreCaseInsensitiveAndTheSourcePositionIsNotPassedOn)
{
    EXPECT_EQ(CEventHandlers::GetEventKey("OnFoo"), CEventHandlers::GetEventKey("onfOO"));
    EXPECT_NE(CEventHandlers::GetEventKey("OnFoo"), CEventHandlers::GetEventKey("OnFoe"));

    EXPECT_TRUE(Call("addEvent", CArgs().S("Foo")).Boolean());
    // A second addEvent for the same name in another case still returns true, but adds no type and
    // changes nothing: the name stays "Foo" and the required count stays -1 despite the 3.
    EXPECT_TRUE(Call("addEvent", CArgs().S("FOO").I(3)).Boolean());
    EXPECT_EQ(m_Events.GetEventTypeCount(), 1u);
    EXPECT_EQ(m_Events.GetEventType("fOo")->GetName(), "Foo");
    EXPECT_EQ(m_Events.GetEventType("foo")->GetRequiredArgumentCount(), -1);
    // Creating a type under an existing key returns nullptr.
    EXPECT_EQ(m_Events.CreateEventType("foo", nullptr, 1, false), nullptr);

    auto f = MakeFunction();
    ASSERT_TRUE(AddHandler("foo", f));
    // The null after the name fills the source position and is not passed on: the handler receives
    // the event object, 1 and 2, which makes three arguments.
    tResult result = Call("triggerEvent", CArgs().S("FOO").Null().I(1).I(2));
    ASSERT_TRUE(result.m_bOk) << result.m_strError;
    // False here means no handler prevented the default.
    EXPECT_FALSE(result.Boolean());
    ASSERT_EQ(f->CallCount(), 1u);
    const CArgumentArray& args = f->LastCall();
    ASSERT_EQ(args.GetCount(), 3u);
    auto* pEvent = dynamic_cast<CCancellableEvent*>(ObjectOf(args, 0));
    ASSERT_NE(pEvent, nullptr);
    EXPECT_EQ(pEvent->GetReflectedClass(), m_Events.GetCancellableEventClass());
    EXPECT_EQ(IntOf(args, 1), 1);
    EXPECT_EQ(IntOf(args, 2), 2);

    // The event object reports the type's name and description.
    m_Events.CreateEventType("Described", "What it is", -1, false);
    auto g = MakeFunction();
    AddHandler("described", g);
    m_Events.GetEventType("DESCRIBED")->Trigger(CArgs());
    CBaseObject* pPlain = ObjectOf(g->LastCall(), 0);
    EXPECT_EQ(pPlain->GetReflectedClass(), m_Events.GetEventClass());
    CArgs none;
    ReflectedProperty* pName = m_Events.GetEventClass()->GetProperty("name");
    ReflectedProperty* pDescription = m_Events.GetEventClass()->GetProperty("description");
    // Calls the property getters as the scripting layer would, with the event as 'this'; their
    // results go into m_RVal in call order, name at 0 and description at 1.
    CNativeState state(&m_Scripting, nullptr, &*none);
    state.m_pThis = pPlain;
    ASSERT_TRUE(state.Invoke(pName->m_Getter, pName->m_pUser));
    ASSERT_TRUE(state.Invoke(pDescription->m_Getter, pDescription->m_pUser));
    EXPECT_STREQ(state.m_RVal.Get(0)->ToString(), "Described");
    EXPECT_STREQ(state.m_RVal.Get(1)->ToString(), "What it is");
}

TEST_F(EventHandlersTest, HandlersRunInRegistrationOrderAndRemovalIsPerResource)
{
    m_Events.CreateEventType("Ordered", nullptr, -1, false);
    g_Order.clear();
    auto a = Recorder("a");
    AddHandler("Ordered", a);
    AddHandler("Ordered", Recorder("b"), FakeResource(1));
    // Handlers run in registration order across resources, and adding a function twice gives two
    // entries.
    AddHandler("Ordered", a); // the same function twice runs twice
    AddHandler("Ordered", Recorder("c"));
    EXPECT_TRUE(m_Events.GetEventType("Ordered")->Trigger(CArgs()));
    EXPECT_EQ(g_Order, (std::vector<std::string>{"a", "b", "a", "c"}));

    // Every handler of resource 0 for that event goes; resource 1's stays.
    EXPECT_TRUE(Call("removeEventHandler", CArgs().S("ordered")).Boolean());
    EXPECT_FALSE(Call("removeEventHandler", CArgs().S("ordered")).Boolean());
    EXPECT_FALSE(Call("removeEventHandler", CArgs().S("unknown")).Boolean());
    g_Order.clear();
    m_Events.GetEventType("Ordered")->Trigger(CArgs());
    EXPECT_EQ(g_Order, (std::vector<std::string>{"b"}));

    // A resource stop takes its handlers from every type.
    m_Events.CreateEventType("Other", nullptr, -1, false);
    AddHandler("Other", Recorder("o"), FakeResource(1));
    // The count covers every type: b on Ordered and o on Other make 2.
    EXPECT_EQ(m_Events.RemoveHandlers(FakeResource(1)), 2u);
    EXPECT_FALSE(m_Events.GetEventType("Ordered")->HasHandlers());
    EXPECT_FALSE(m_Events.GetEventType("Other")->HasHandlers());
}

TEST_F(EventHandlersTest, PreventDefaultIsReportedAndLaterHandlersStillRun)
{
    m_Events.CreateEventType("Cancel", nullptr, -1, true);
    g_Order.clear();
    // The first handler calls event.preventDefault() through the registered method.
    auto preventer = MakeFunction([this](const CArgumentArray* pArguments) {
        g_Order.push_back("preventer");
        CArgs none;
        // preventDefault is called as a method, with the handler's event object as 'this' and the
        // cancellable event class.
        return CallNative(m_Scripting, "preventDefault", FakeResource(0), none, ObjectOf(*pArguments, 0),
            m_Events.GetCancellableEventClass())
            .m_bOk;
    });
    AddHandler("Cancel", preventer);
    AddHandler("Cancel", Recorder("after"));
    tResult result = Call("triggerEvent", CArgs().S("Cancel"));
    ASSERT_TRUE(result.m_bOk) << result.m_strError;
    // triggerEvent returns true once a handler prevented the default, and the handler after it
    // still runs.
    EXPECT_TRUE(result.Boolean());
    EXPECT_EQ(g_Order, (std::vector<std::string>{"preventer", "after"}));
    auto* pEvent = static_cast<CCancellableEvent*>(ObjectOf(preventer->LastCall(), 0));
    EXPECT_TRUE(pEvent->IsDefaultPrevented());
    CArgs none;
    tResult prevented = CallNative(m_Scripting, "isDefaultPrevented", nullptr, none, pEvent,
        m_Events.GetCancellableEventClass());
    EXPECT_TRUE(prevented.Boolean());

    // A plain event has no preventDefault: the method refuses it.
    m_Events.CreateEventType("Plain", nullptr, -1, false);
    auto plain = MakeFunction();
    AddHandler("Plain", plain);
    m_Events.GetEventType("Plain")->Trigger(CArgs());
    // The event of a non-cancellable type is not a CancellableEvent, so the method fails with this
    // exact error.
    tResult refused = CallNative(m_Scripting, "preventDefault", nullptr, none, ObjectOf(plain->LastCall(), 0),
        m_Events.GetCancellableEventClass());
    EXPECT_FALSE(refused.m_bOk);
    EXPECT_EQ(refused.m_strError, "CancellableEvent expected for 'this'");

    // triggerEvent on a type that is not cancellable warns and still runs its handlers.
    EXPECT_FALSE(Call("triggerEvent", CArgs().S("Plain")).Boolean());
    EXPECT_EQ(plain->CallCount(), 2u);
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "Trigger: Event 'Plain' used with 'preventDefault' but not registered that way"));
}

TEST_F(EventHandlersTest, MessagesAndErrorsForUnknownAndUnbindableEvents)
{
    auto f = MakeFunction();
    CBaseObject* pObject = f; // any object will do as a source

    // An unknown event is a normal return of false plus a warning, not a script error; the log
    // shows the newline escaped as "\n".
    tResult added = Call("addEventHandler", CArgs().S("Nope\n").F(f));
    EXPECT_TRUE(added.m_bOk);
    EXPECT_FALSE(added.Boolean());
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "AddEventHandler: Event 'Nope\\n' doesn't exist"));

    struct tCase
    {
        const char* szNative;
        std::function<void(CArgs&)> fill;
        const char* szError;
    };
    m_Events.CreateEventType("Unbindable", nullptr, -1, true);
    // Each case must fail with this exact error and must leave Unbindable without handlers.
    const tCase cases[] = {
        {"bindEventHandler", [&](CArgs& a) { a.S("nope").O(pObject).F(f); }, "Event 'nope' doesn't exist"},
        {"bindEventHandler", [&](CArgs& a) { a.S("Unbindable").O(pObject).F(f); }, "Event 'Unbindable' is not bindable"},
        {"bindEventHandler", [&](CArgs& a) { a.S("Unbindable").I(3).F(f); }, "Expected Instance for argument 2"},
        {"triggerEvent", [&](CArgs& a) { a.S("nope"); }, "Event 'nope' doesn't exist"},
        {"triggerEvent", [&](CArgs& a) { a.S("Unbindable").I(5); }, "Expected Instance for argument 2"},
        {"addEventHandler", [&](CArgs& a) { a.S("Unbindable").I(5); }, "Expected Function for argument 2"},
        {"addEvent", [&](CArgs& a) { a.I(5); }, "Expected string for argument 1"},
    };
    for (const tCase& c : cases) {
        CArgs args;
        c.fill(args);
        tResult result = Call(c.szNative, args);
        EXPECT_FALSE(result.m_bOk) << c.szNative << " " << c.szError;
        EXPECT_EQ(result.m_strError, c.szError);
    }
    EXPECT_FALSE(m_Events.GetEventType("Unbindable")->HasHandlers());
}

TEST_F(EventHandlersTest, BoundHandlersRunOnlyForTheirSource)
{
    CEventType* pType = BindableType("OnThing");
    auto one = MakeStrong<CTestFunction>(), two = MakeStrong<CTestFunction>();
    auto global = MakeFunction(), boundOne = MakeFunction(), boundTwo = MakeFunction();
    AddHandler("OnThing", global);
    ASSERT_TRUE(Call("bindEventHandler", CArgs().S("onthing").O(one).F(boundOne)).Boolean());
    ASSERT_TRUE(Call("bindEventHandler", CArgs().S("onthing").O(two).F(boundTwo)).Boolean());

    // Five triggers: the global handler runs on each, bound handlers only when the first argument
    // is their object; null, an integer or no argument count as no source.
    pType->Trigger(CArgs().O(one));
    pType->Trigger(CArgs().O(two).I(7));
    pType->Trigger(CArgs().Null());
    // Not an object where the source belongs: no source, and nothing worse.
    pType->Trigger(CArgs().I(5));
    pType->Trigger(CArgs());
    EXPECT_EQ(global->CallCount(), 5u);
    EXPECT_EQ(boundOne->CallCount(), 1u);
    EXPECT_EQ(boundTwo->CallCount(), 1u);
    // For a direct Trigger the source stays in the arguments, so the 7 is at index 2, after the
    // event object and the source.
    EXPECT_EQ(IntOf(boundTwo->LastCall(), 2), 7);

    // unbindEventHandler takes only the caller's handlers of that object.
    EXPECT_FALSE(Call("unbindEventHandler", CArgs().S("OnThing").O(one), FakeResource(1)).Boolean());
    EXPECT_TRUE(Call("unbindEventHandler", CArgs().S("OnThing").O(one)).Boolean());
    pType->Trigger(CArgs().O(one));
    EXPECT_EQ(boundOne->CallCount(), 1u);
    // An element's destruction takes every handler bound to it.
    EXPECT_EQ(m_Events.RemoveHandlersWithSource(two), 1u);
    EXPECT_EQ(pType->GetHandlerCount(), 1u);
}

TEST_F(EventHandlersTest, AHandlerWhoseObjectDiedNeverRunsAsAGlobalHandler)
{
    CEventType* pType = BindableType("OnThing");
    auto global = MakeFunction(), orphan = MakeFunction();
    AddHandler("OnThing", global);
    {
        auto pDoomed = MakeStrong<CTestFunction>();
        Call("bindEventHandler", CArgs().S("OnThing").O(pDoomed).F(orphan));
    }
    // The bound handler still counts after its object is released, until a trigger notices it.
    EXPECT_EQ(pType->GetHandlerCount(), 2u);
    auto pOther = MakeStrong<CTestFunction>();
    // A handler whose object has died must not run for a null source or for another object; the
    // triggers drop it, leaving only the global handler.
    pType->Trigger(CArgs().Null());
    pType->Trigger(CArgs().O(pOther));
    EXPECT_EQ(global->CallCount(), 2u);
    EXPECT_EQ(orphan->CallCount(), 0u);
    // Pruned on the way.
    EXPECT_EQ(pType->GetHandlerCount(), 1u);
}

TEST_F(EventHandlersTest, HandlersThatChangeTheListWhileATriggerRuns)
{
    m_Events.CreateEventType("Busy", nullptr, -1, false);
    CEventType* pType = m_Events.GetEventType("Busy");
    g_Order.clear();

    // "self" removes itself and triggers again: it is not called in the nested trigger,
    // and it is not freed before the outer trigger is done with it.
    bool bNested = false;
    // self removes its own resource's handlers and then triggers once more, which runs adder,
    // stopper and other before the outer trigger continues.
    auto self = Recorder("self", [&] {
        Call("removeEventHandler", CArgs().S("Busy"), FakeResource(2));
        if (!bNested) {
            bNested = true;
            pType->Trigger(CArgs());
        }
    });
    AddHandler("Busy", self, FakeResource(2));
    // "adder" appends a handler: it waits for the next trigger.
    auto late = Recorder("late");
    auto adder = Recorder("adder", [&] { AddHandler("Busy", late, FakeResource(3)); });
    AddHandler("Busy", adder, FakeResource(1));
    // "stopper" stops resource 4, whose later handler is then skipped; resource 5's runs.
    auto stopper = Recorder("stopper", [&] { m_Events.RemoveHandlers(FakeResource(4)); });
    AddHandler("Busy", stopper, FakeResource(1));
    AddHandler("Busy", Recorder("stopped"), FakeResource(4));
    AddHandler("Busy", Recorder("other"), FakeResource(5));

    pType->Trigger(CArgs());
    // late is added by both adder calls, but neither the nested nor the outer trigger runs a
    // handler added after it began.
    EXPECT_EQ(g_Order, (std::vector<std::string>{"self", "adder", "stopper", "other", "adder", "stopper", "other"}));
    // Only the first trigger's adder call is seen in the outer list; both appended.
    g_Order.clear();
    m_Events.RemoveHandlers(FakeResource(1));
    pType->Trigger(CArgs());
    // Resource 1's adder and stopper are gone, so this trigger runs other and the two entries of
    // late.
    EXPECT_EQ(g_Order, (std::vector<std::string>{"other", "late", "late"}));
    EXPECT_EQ(self->CallCount(), 1u);
    // A reference count of 1 means the handler list released self once removed and nothing else
    // kept a reference.
    EXPECT_EQ(self->GetRefCount(), 1);
}

TEST_F(EventHandlersTest, AFailingHandlerIsReportedAndTheOthersRun)
{
    m_Events.CreateEventType("Faulty", nullptr, 2, false);
    auto failing = MakeFunction([](const CArgumentArray*) {
        // The escape sequence in the error must reach the log escaped, and the line names the
        // event and the handler's resource.
        SetError("attempt to call a nil value\x1b[2J");
        return false;
    });
    auto after = MakeFunction();
    AddHandler("Faulty", failing, FakeResource(3));
    AddHandler("Faulty", after);
    // One argument where two are required gives a warning, yet the handlers still run and a
    // failing handler doesn't stop the next one.
    m_Events.GetEventType("Faulty")->Trigger(CArgs().I(1));
    EXPECT_EQ(after->CallCount(), 1u);
    EXPECT_TRUE(m_Log.Has(LOG_ERROR,
        "Error in event handler 'Faulty' (resource res3): attempt to call a nil value\\x1b[2J"));
    EXPECT_TRUE(m_Log.Has(LOG_WARN, "TriggerWithEvent: Event 'Faulty' triggered with 1 arguments but requires 2 arguments"));
}

TEST_F(EventHandlersTest, DeferredEventsRunAtTheNextPassWithTheirArgumentsAsQueued)
{
    CEventType* pType = m_Events.CreateEventType("Later", nullptr, -1, false);
    auto requeue = MakeFunction();
    // Queues one more event, but only on the first call.
    requeue->m_Body = [&](const CArgumentArray*) {
        if (requeue->CallCount() == 1)
            m_Events.QueueEvent(pType, CArgs().I(2));
        return true;
    };
    AddHandler("Later", requeue);
    CArgs args;
    args.I(1);
    m_Events.QueueEvent(pType, args);
    // The queued event is not affected by later changes to args: the handler still sees 1, not 99.
    static_cast<CArgumentInteger*>((*args).Get(0))->m_Value = 99;
    EXPECT_EQ(requeue->CallCount(), 0u);
    m_Events.ProcessDeferredEvents();
    ASSERT_EQ(requeue->CallCount(), 1u);
    EXPECT_EQ(IntOf(requeue->LastCall(), 1), 1);
    // The one queued by the handler waits for the next pass.
    EXPECT_EQ(m_Events.GetDeferredCount(), 1u);
    m_Events.ProcessDeferredEvents();
    EXPECT_EQ(IntOf(requeue->LastCall(), 1), 2);
}

TEST_F(EventHandlersTest, EachTriggerStartsWithAFreshEvent)
{
    class CNativePreventer : public CEventHandler
    {
    public:
        // Prevents the default while m_bPrevent is set, and records every event object it is
        // given.
        void Execute(CEvent* pEvent, const char*, const CArgumentArray*) override
        {
            if (m_bPrevent)
                static_cast<CCancellableEvent*>(pEvent)->PreventDefault();
            m_Seen.push_back(pEvent);
        }
        bool m_bPrevent = true;
        std::vector<CEvent*> m_Seen;
    };
    CEventType* pType = m_Events.CreateEventType("Again", nullptr, -1, true);
    auto* pNative = new CNativePreventer();
    pType->AddHandler(pNative);
    bool bPrevented = false;
    // Trigger reports prevention through the out parameter; the second trigger reports false, so
    // the state does not carry over from the first.
    EXPECT_TRUE(pType->Trigger(CArgs(), bPrevented));
    EXPECT_TRUE(bPrevented);
    pNative->m_bPrevent = false;
    EXPECT_TRUE(pType->Trigger(CArgs(), bPrevented));
    EXPECT_FALSE(bPrevented);

    // A script that keeps its event object keeps it as it was; the next trigger has its own.
    auto keeper = MakeFunction();
    AddHandler("Again", keeper);
    pNative->m_bPrevent = true;
    pType->Trigger(CArgs(), bPrevented);
    pNative->m_bPrevent = false;
    pType->Trigger(CArgs(), bPrevented);
    ASSERT_EQ(keeper->CallCount(), 2u);
    // m_Calls keeps each call's arguments; the two triggers give distinct event objects, and the
    // first keeps the prevented state it had.
    auto* pFirst = static_cast<CCancellableEvent*>(ObjectOf(*keeper->m_Calls[0], 0));
    auto* pSecond = static_cast<CCancellableEvent*>(ObjectOf(*keeper->m_Calls[1], 0));
    EXPECT_NE(pFirst, pSecond);
    EXPECT_TRUE(pFirst->IsDefaultPrevented());
    EXPECT_FALSE(pSecond->IsDefaultPrevented());
}
