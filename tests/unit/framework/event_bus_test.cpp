/*
 * Tests the event bus through a HeadlessApp. It covers event-name validation, delivery order, and
 * where and when listeners run. Listeners run on the thread that is running emit_event. An emit
 * made while listeners run, from inside one of them or from another thread, is queued and
 * delivered afterwards. The page_events record shows what reached the page independently of
 * listeners.
 */
#include "framework/event_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/clock.h"
#include "framework/headless_app.h"

namespace nuvra {
namespace {

// The accepted names contain letters, digits, '-', '/', ':' and '_'. Empty names, spaces, dots and
// non-ASCII characters are rejected.
TEST(EventBus, NamesAreLimitedToTheAllowedCharacters) {
    struct Case { const char* name; bool ok; };
    for (auto c : {Case{"ups-device-data-updated", true}, Case{"a/b:c_D9", true}, Case{"", false},
                   Case{"has space", false}, Case{"dot.name", false}, Case{"中文", false}}) {
        EXPECT_EQ(is_valid_event_name(c.name), c.ok) << c.name;
    }
    // A rejected emit fails with INVALID_EVENT_NAME_TEXT and leaves no page event behind.
    HeadlessApp app;
    auto st = app.emit_event("bad name", "null");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), INVALID_EVENT_NAME_TEXT);
    EXPECT_TRUE(app.page_events().empty());
}

TEST(EventBus, ListenersRunOnTheEmittingThreadBeforeEmitReturns) {
    HeadlessApp app;
    std::thread::id seen;
    app.listen_event("x", [&](const Event& e) {
        seen = std::this_thread::get_id();
        EXPECT_EQ(e.payload, "{\"a\":1}");
    });
    ASSERT_TRUE(app.emit_event("x", "{\"a\":1}").ok());
    EXPECT_EQ(seen, std::this_thread::get_id());
}

// The nested "inner" emit does not run inline. Both "outer" listeners finish first, in the order
// they were registered, and only then is "inner" delivered.
TEST(EventBus, NestedEmitIsDeliveredAfterTheRunningListenersReturn) {
    HeadlessApp app;
    std::vector<std::string> order;
    app.listen_event("outer", [&](const Event&) {
        order.push_back("outer-begin");
        app.emit_event("inner", "null");
        order.push_back("outer-end");
    });
    app.listen_event("outer", [&](const Event&) { order.push_back("outer-second"); });
    app.listen_event("inner", [&](const Event&) { order.push_back("inner"); });
    app.emit_event("outer", "null");
    EXPECT_EQ(order, (std::vector<std::string>{"outer-begin", "outer-end", "outer-second", "inner"}));
}

// While "slow" blocks the main thread's emit, a second thread emits "other". That emit only queues
// the event; the main thread later runs the listener. max_concurrent staying at 1 shows the two
// listeners never overlapped.
TEST(EventBus, EmitFromAnotherThreadIsQueuedAndDeliveredByTheRunningThread) {
    HeadlessApp app;
    std::atomic<bool> in_listener{false}, release{false};
    std::thread::id runner = std::this_thread::get_id(), delivered_on;
    std::atomic<int> concurrent{0}, max_concurrent{0};
    app.listen_event("slow", [&](const Event&) {
        // concurrent counts the listeners running right now; max_concurrent keeps the highest
        // count seen.
        int c = ++concurrent;
        max_concurrent = std::max(max_concurrent.load(), c);
        in_listener = true;
        while (!release) std::this_thread::yield();
        --concurrent;
    });
    app.listen_event("other", [&](const Event&) {
        int c = ++concurrent;
        max_concurrent = std::max(max_concurrent.load(), c);
        delivered_on = std::this_thread::get_id();
        --concurrent;
    });
    std::thread second([&] {
        while (!in_listener) std::this_thread::yield();
        app.emit_event("other", "null");  // returns at once: queued
        release = true;
    });
    app.emit_event("slow", "null");
    second.join();
    EXPECT_EQ(delivered_on, runner);
    EXPECT_EQ(max_concurrent.load(), 1);
}

// After unlisten, the listener is no longer called and its count drops to zero. The page still
// records both emits, because page delivery does not depend on listeners.
TEST(EventBus, UnlistenStopsDelivery) {
    HeadlessApp app;
    int calls = 0;
    auto id = app.listen_event("x", [&](const Event&) { ++calls; });
    app.emit_event("x", "null");
    app.unlisten_event(id);
    app.emit_event("x", "null");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(app.listener_count("x"), 0u);
    EXPECT_EQ(app.page_events_named("x").size(), 2u);
}

}  // namespace
}  // namespace nuvra
