// The simulated libusb: device listing, hot-plug registration and delivery
// of injected arrivals and removals, as libusb 1.0.26 behaves.
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "usb_sim_control.h"

namespace nuvra::sim {
namespace {

using namespace std::chrono_literals;

// Drives the simulated libusb through its public calls while steering it with the usb:: control
// functions: device counts, injected arrivals and removals, forced errors and interrupts. Each
// hotplug callback goes through record, which appends a Seen to a Recorder under its mutex,
// because callbacks run on whichever thread is handling events while the test reads from its own
// thread. The UsbSim fixture resets the simulation around each test, opens one context, and keeps
// the number of live device objects after init, so tests can check that every reference came back.
// Injected events wait in a queue until a handle-events call runs on their context.
struct Seen {
    libusb_hotplug_event event;
    // The result of libusb_get_device_descriptor inside the callback. Devices injected with a
    // false third argument give LIBUSB_ERROR_IO here.
    int descriptor_result;
    std::uint16_t vendor_id;
    std::uint16_t product_id;
    // The thread that ran the callback. It is compared with the registering thread for enumeration
    // and with the handling thread for injected events.
    std::thread::id thread;
};

// State handed to record through user_data. The mutex guards seen and kept, since record may run
// on a handler thread while the test reads them.
struct Recorder {
    std::mutex mutex;
    std::vector<Seen> seen;
    int answer = 0;  // what the callback returns
    // When set, record takes an extra reference on each device it sees and keeps it in kept. The
    // test must unref each one, or live_device_objects stays above the baseline.
    bool keep_reference = false;
    std::vector<libusb_device*> kept;

    // Returns a copy made under the lock, so the caller can inspect it without racing later
    // callbacks.
    std::vector<Seen> events() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

// The descriptor is read before the lock is taken. When the read fails, desc stays
// zero-initialised and the recorded ids are 0.
int LIBUSB_CALL record(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* user_data) {
    auto* r = static_cast<Recorder*>(user_data);
    libusb_device_descriptor desc{};
    int rc = libusb_get_device_descriptor(dev, &desc);
    std::lock_guard lock(r->mutex);
    r->seen.push_back({event, rc, desc.idVendor, desc.idProduct, std::this_thread::get_id()});
    // libusb_ref_device returns dev itself, so each kept pointer stays valid until it is unreffed.
    if (r->keep_reference) r->kept.push_back(libusb_ref_device(dev));
    return r->answer;
}

// Both event bits together. RegistrationRefusals shows that 0, or a value with neither bit set, is
// refused.
const int BOTH = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;

class UsbSim : public ::testing::Test {
protected:
    // Resetting before init stops counters and devices from earlier tests leaking in.
    // live_at_start is taken after init, so it is the baseline the tests return to.
    void SetUp() override {
        usb::reset();
        ASSERT_EQ(libusb_init(&ctx), 0);
        live_at_start = usb::live_device_objects();
    }
    // Exit runs before reset, so the context's callbacks and pending events are dropped through
    // the normal exit path first.
    void TearDown() override {
        libusb_exit(ctx);
        usb::reset();
    }

    // Registers record for any vendor, product and class, for both events. With the default
    // LIBUSB_HOTPLUG_ENUMERATE flag, attached devices are reported during this call. EXPECT is
    // used because ASSERT cannot appear in a function returning a value. The handle stays 0 if
    // registration fails.
    libusb_hotplug_callback_handle register_all(Recorder& r, int flags = LIBUSB_HOTPLUG_ENUMERATE) {
        libusb_hotplug_callback_handle h = 0;
        EXPECT_EQ(libusb_hotplug_register_callback(ctx, BOTH, flags, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                                   LIBUSB_HOTPLUG_MATCH_ANY, record, &r, &h),
                  LIBUSB_SUCCESS);
        return h;
    }

    // One event-handling pass bounded by usec microseconds, where 0 polls without waiting. usec
    // goes straight into tv_usec, so it must stay below 1000000.
    int handle_once(long usec = 0) {
        timeval tv{0, usec};
        return libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    }

    // Opened in SetUp and closed in TearDown. Tests that need a second context make and exit their
    // own.
    libusb_context* ctx = nullptr;
    int live_at_start = 0;
};

TEST_F(UsbSim, ListingHasTheSetCountAndReleasesItsReferences) {
    usb::set_device_count(5);
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 5);
    ASSERT_NE(list, nullptr);
    // The array ends with a null pointer after the last device, so list[5] is valid to read with a
    // count of 5.
    EXPECT_EQ(list[5], nullptr);
    libusb_device_descriptor desc{};
    ASSERT_EQ(libusb_get_device_descriptor(list[0], &desc), 0);
    EXPECT_EQ(desc.idVendor, usb::GENERIC_VENDOR_ID);
    EXPECT_EQ(desc.idProduct, usb::GENERIC_PRODUCT_ID);
    EXPECT_EQ(desc.bLength, LIBUSB_DT_DEVICE_SIZE);
    usb::set_device_count(2);  // the listing keeps its own references
    // list[4] still answers after the count dropped to 2. The listing's own references keep the
    // three detached device objects alive.
    ASSERT_EQ(libusb_get_device_descriptor(list[4], &desc), 0);
    // The second argument 1 unrefs every device in the list. Afterwards only the 2 still-attached
    // devices remain live.
    libusb_free_device_list(list, 1);
    EXPECT_EQ(usb::live_device_objects(), 2);
    EXPECT_EQ(usb::listing_count(), 1);
    EXPECT_EQ(usb::freed_listing_count(), 1);

    usb::set_device_count(0);
    // Even an empty listing returns an array that holds only the terminator, so it must still be
    // freed.
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 0);
    EXPECT_EQ(list[0], nullptr);
    libusb_free_device_list(list, 1);
    EXPECT_EQ(usb::live_device_objects(), 0);
}

TEST_F(UsbSim, ListingCanFail) {
    usb::set_device_count(3);
    // While the error is set, listing fails and leaves list null, so there is nothing to free.
    // Setting 0 clears it.
    usb::set_listing_error(LIBUSB_ERROR_IO);
    libusb_device** list = nullptr;
    EXPECT_EQ(libusb_get_device_list(ctx, &list), LIBUSB_ERROR_IO);
    EXPECT_EQ(list, nullptr);
    usb::set_listing_error(0);
    EXPECT_EQ(libusb_get_device_list(ctx, &list), 3);
    libusb_free_device_list(list, 1);
}

TEST_F(UsbSim, DefaultContextIsCountedAndStaleContextsAreRefused) {
    // Two inits on the default context give it two users. Each exit removes one, and only after
    // the second does nullptr stop being a usable context.
    ASSERT_EQ(libusb_init(nullptr), 0);
    ASSERT_EQ(libusb_init(nullptr), 0);
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(nullptr, &list), 0);
    libusb_free_device_list(list, 1);
    libusb_exit(nullptr);
    EXPECT_EQ(libusb_get_device_list(nullptr, &list), 0);  // one user left
    libusb_free_device_list(list, 1);
    libusb_exit(nullptr);
    EXPECT_EQ(libusb_get_device_list(nullptr, &list), LIBUSB_ERROR_INVALID_PARAM);

    // A forced init error leaves the output pointer null, so there is no context to exit.
    usb::set_init_error(LIBUSB_ERROR_NO_MEM);
    libusb_context* other = nullptr;
    EXPECT_EQ(libusb_init(&other), LIBUSB_ERROR_NO_MEM);
    EXPECT_EQ(other, nullptr);
}

TEST_F(UsbSim, HotplugCapabilityFollowsTheSwitch) {
    EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 1);
    usb::set_hotplug_supported(false);
    EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0);
    Recorder r;
    libusb_hotplug_callback_handle h = 0;
    // -1 is LIBUSB_HOTPLUG_MATCH_ANY. With hotplug off, registration is refused before anything is
    // stored, so callback_count stays 0.
    EXPECT_EQ(libusb_hotplug_register_callback(ctx, BOTH, 0, -1, -1, -1, record, &r, &h), LIBUSB_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(usb::callback_count(), 0);
}

TEST_F(UsbSim, RegistrationRefusals) {
    Recorder r;
    libusb_hotplug_callback_handle h = 0;
    // The forced error refuses the call and is not counted by register_count.
    usb::set_register_error(LIBUSB_ERROR_NO_MEM);
    EXPECT_EQ(libusb_hotplug_register_callback(ctx, BOTH, 0, -1, -1, -1, record, &r, &h), LIBUSB_ERROR_NO_MEM);
    usb::set_register_error(0);
    struct Case {
        int events, flags, vid, pid, cls;
        libusb_hotplug_callback_fn fn;
        int result;
    };
    // Only the first row is valid. Flags 1 is LIBUSB_HOTPLUG_ENUMERATE, so 2 is an unknown flag
    // bit. Events 0 and 4 set neither event bit. 0x10000 exceeds 16 bits, -2 is negative but not
    // MATCH_ANY, 256 exceeds a class byte, and a null callback is refused.
    const Case cases[] = {
        {BOTH, 1, -1, -1, -1, record, LIBUSB_SUCCESS},
        {0, 1, -1, -1, -1, record, LIBUSB_ERROR_INVALID_PARAM},
        {4, 1, -1, -1, -1, record, LIBUSB_ERROR_INVALID_PARAM},
        {BOTH, 2, -1, -1, -1, record, LIBUSB_ERROR_INVALID_PARAM},
        {BOTH, 1, 0x10000, -1, -1, record, LIBUSB_ERROR_INVALID_PARAM},
        {BOTH, 1, -1, -2, -1, record, LIBUSB_ERROR_INVALID_PARAM},
        {BOTH, 1, -1, -1, 256, record, LIBUSB_ERROR_INVALID_PARAM},
        {BOTH, 1, -1, -1, -1, nullptr, LIBUSB_ERROR_INVALID_PARAM},
    };
    for (const auto& c : cases)
        EXPECT_EQ(libusb_hotplug_register_callback(ctx, c.events, c.flags, c.vid, c.pid, c.cls, c.fn, &r, &h), c.result)
            << c.events << " " << c.flags << " " << c.vid << " " << c.pid << " " << c.cls;
    // Only the valid row was stored. The forced-error attempt and the invalid rows add nothing.
    EXPECT_EQ(usb::callback_count(), 1);
    EXPECT_EQ(usb::register_count(), 1);
}

TEST_F(UsbSim, EnumerateFlagReportsAttachedDevicesOnTheRegisteringThread) {
    usb::set_device_count(3);
    Recorder with, without;
    // Enumeration runs inside this call, on this thread, and queues nothing. That is why
    // pending_event_count is 0 below.
    register_all(with);
    register_all(without, 0);
    auto seen = with.events();
    ASSERT_EQ(seen.size(), 3u);
    for (auto& s : seen) {
        EXPECT_EQ(s.event, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        EXPECT_EQ(s.thread, std::this_thread::get_id());
    }
    // Without the flag, devices attached before registration are never reported.
    EXPECT_TRUE(without.events().empty());
    EXPECT_EQ(usb::pending_event_count(), 0);
}

TEST_F(UsbSim, InjectedEventsArriveOnlyThroughEventHandling) {
    Recorder r;
    register_all(r);
    // Queued for the context but not delivered. The device is attached at once, as device_count
    // shows.
    usb::inject_arrival(0x04D8, 0xD005);
    // false makes descriptor reads of this device fail with LIBUSB_ERROR_IO.
    usb::inject_arrival(0x1234, 0x5678, false);
    EXPECT_TRUE(r.events().empty());
    EXPECT_EQ(usb::pending_event_count(), 2);
    EXPECT_EQ(usb::device_count(), 2u);

    std::thread::id handler;
    // Handling runs on another thread, which shows that callbacks run on the thread handling
    // events, not on the injecting thread.
    std::thread t([&] {
        handler = std::this_thread::get_id();
        EXPECT_EQ(handle_once(100000), 0);
    });
    t.join();
    auto seen = r.events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].event, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    EXPECT_EQ(seen[0].descriptor_result, 0);
    EXPECT_EQ(seen[0].vendor_id, 0x04D8);
    EXPECT_EQ(seen[0].product_id, 0xD005);
    EXPECT_EQ(seen[0].thread, handler);
    EXPECT_EQ(seen[1].descriptor_result, LIBUSB_ERROR_IO);

    // Each removal takes the most recently attached device: first 0x1234, then 0x04D8. The third
    // call finds nothing and returns false.
    ASSERT_TRUE(usb::inject_removal(false));
    ASSERT_TRUE(usb::inject_removal());
    EXPECT_FALSE(usb::inject_removal());
    EXPECT_EQ(handle_once(), 0);
    seen = r.events();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].event, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    EXPECT_EQ(seen[2].descriptor_result, LIBUSB_ERROR_IO);  // the 0x1234 one, last attached
    EXPECT_EQ(seen[3].event, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    EXPECT_EQ(seen[3].vendor_id, 0x04D8);
    EXPECT_EQ(usb::device_count(), 0u);
    // Once the removals are delivered and no callback holds a reference, the device objects are
    // freed back to the baseline.
    EXPECT_EQ(usb::live_device_objects(), live_at_start);
}

TEST_F(UsbSim, RemovalOfGivenIdsTakesTheLastSuchDevice) {
    Recorder r;
    register_all(r);
    usb::inject_arrival(1, 1);
    usb::inject_arrival(2, 2, false);
    usb::inject_arrival(1, 1);
    usb::inject_arrival(3, 3);
    // inject_removal_of takes the last attached device with those ids. There is only one (2,2), so
    // the second call finds none.
    EXPECT_TRUE(usb::inject_removal_of(2, 2));
    EXPECT_FALSE(usb::inject_removal_of(2, 2));
    // There are two (1,1) devices, and the later one, the third injected, is the one that leaves.
    EXPECT_TRUE(usb::inject_removal_of(1, 1));
    EXPECT_EQ(handle_once(), 0);
    auto seen = r.events();
    // Four arrivals and two removals make 6 events, delivered in the order they were injected.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[4].event, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    EXPECT_EQ(seen[4].descriptor_result, LIBUSB_ERROR_IO);
    EXPECT_EQ(seen[5].event, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    EXPECT_EQ(seen[5].vendor_id, 1);
    // Left: the first (1,1) and (3,3), in attach order.
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 2);
    libusb_device_descriptor a{}, b{};
    libusb_get_device_descriptor(list[0], &a);
    libusb_get_device_descriptor(list[1], &b);
    EXPECT_EQ(a.idVendor, 1);
    EXPECT_EQ(b.idVendor, 3);
    // Devices get distinct addresses even when their ids match.
    EXPECT_NE(libusb_get_device_address(list[0]), libusb_get_device_address(list[1]));
    libusb_free_device_list(list, 1);
}

TEST_F(UsbSim, EventHandlingWaitsForTheTimeoutOrAnEvent) {
    Recorder r;
    register_all(r);
    auto start = std::chrono::steady_clock::now();
    // With nothing pending, the call waits the full 50 ms. The 45 ms bound leaves room for timer
    // slack.
    EXPECT_EQ(handle_once(50000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);

    std::thread injector([] {
        // The injector waits until one thread is inside event handling, so the arrival lands
        // during the wait rather than before it.
        EXPECT_TRUE(usb::wait_event_handlers(1));  // the call below, in its wait
        usb::inject_arrival(1, 2);
    });
    start = std::chrono::steady_clock::now();
    timeval tv{5, 0};
    // A 5 s timeout that returns well under 2 s shows that the injected event woke the wait.
    EXPECT_EQ(libusb_handle_events_timeout_completed(ctx, &tv, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    injector.join();
    EXPECT_EQ(r.events().size(), 1u);
}

TEST_F(UsbSim, CallsWithoutATimeoutWaitSixtySeconds) {
    struct Case {
        const char* name;
        int (*call)(libusb_context*);
    };
    const Case cases[] = {
        {"libusb_handle_events", [](libusb_context* c) { return libusb_handle_events(c); }},
        {"libusb_handle_events_completed", [](libusb_context* c) { return libusb_handle_events_completed(c, nullptr); }},
        {"libusb_handle_events_timeout(NULL)", [](libusb_context* c) { return libusb_handle_events_timeout(c, nullptr); }},
    };
    for (const auto& c : cases) {
        libusb_interrupt_event_handler(ctx);  // so that the call returns at once
        EXPECT_EQ(c.call(ctx), 0) << c.name;
        // The simulation records the timeout it used, which is 60 s for each of these calls that
        // pass no timeout.
        EXPECT_EQ(usb::last_events_timeout(), std::chrono::seconds(60)) << c.name;
    }
    // Each of the three calls spent the interrupt set just before it.
    EXPECT_EQ(usb::interrupted_returns(), 3);
}

TEST_F(UsbSim, InterruptWakesTheBlockedHandlerOfItsContextOnly) {
    libusb_context* other = nullptr;
    ASSERT_EQ(libusb_init(&other), 0);
    // Atomic because mine writes it while the main thread reads it.
    std::atomic<int> returned{0};
    std::thread mine([&] {
        EXPECT_EQ(libusb_handle_events_completed(ctx, nullptr), 0);
        ++returned;
    });
    ASSERT_TRUE(usb::wait_event_handlers(1));
    libusb_interrupt_event_handler(other);  // kept for `other`, no use to `mine`
    // Gives a wrongly woken handler 20 ms to show itself.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(returned, 0);
    libusb_interrupt_event_handler(ctx);
    mine.join();
    EXPECT_EQ(usb::interrupted_returns(), 1);
    // The interrupt sent to other stayed pending. This call spends it and returns at once.
    EXPECT_EQ(libusb_handle_events_completed(other, nullptr), 0);  // its own, still pending
    EXPECT_EQ(usb::interrupted_returns(), 2);
    libusb_exit(other);
}

TEST_F(UsbSim, AnInterruptBeforeTheCallIsKeptForItThenSpent) {
    libusb_interrupt_event_handler(ctx);
    libusb_interrupt_event_handler(ctx);  // not counted twice
    auto start = std::chrono::steady_clock::now();
    // The kept interrupt makes this call without a timeout return immediately.
    EXPECT_EQ(libusb_handle_events_completed(ctx, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    start = std::chrono::steady_clock::now();
    // The interrupt is spent, so this pass waits its full timeout. interrupted_returns of 1 shows
    // that the two interrupts merged into one.
    EXPECT_EQ(handle_once(50000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
    EXPECT_EQ(usb::interrupted_returns(), 1);
}

TEST_F(UsbSim, OneThreadHandlesEventsOthersWaitForItsPass) {
    Recorder r;
    register_all(r);
    std::vector<std::thread> handlers;
    for (int i = 0; i < 2; ++i)
        handlers.emplace_back([this] { EXPECT_EQ(libusb_handle_events_completed(ctx, nullptr), 0); });
    // Both threads are inside handling before the event is injected.
    ASSERT_TRUE(usb::wait_event_handlers(2));
    usb::inject_arrival(1, 2);
    for (auto& t : handlers) t.join();  // the waiter returns with the handler's pass
    EXPECT_EQ(r.events().size(), 1u);
    EXPECT_EQ(usb::waiting_event_handlers(), 0);
    // Both calls are counted, but the callback ran only once for the one event.
    EXPECT_EQ(usb::handle_events_count(), 2);
}

TEST_F(UsbSim, AFailureEndsABlockedWait) {
    std::thread handler([this] { EXPECT_EQ(libusb_handle_events_completed(ctx, nullptr), LIBUSB_ERROR_IO); });
    ASSERT_TRUE(usb::wait_event_handlers(1));
    // The next 2 handling calls fail with LIBUSB_ERROR_IO. The first ends the blocked wait. The
    // second is spent by the next call at entry, and the call after that is normal.
    usb::fail_event_handling(LIBUSB_ERROR_IO, 2);
    handler.join();
    EXPECT_EQ(handle_once(), LIBUSB_ERROR_IO);  // the second, at entry
    EXPECT_EQ(handle_once(), 0);
}

TEST_F(UsbSim, ForcedEventHandlingErrors) {
    usb::fail_event_handling(LIBUSB_ERROR_INTERRUPTED, 2);
    EXPECT_EQ(handle_once(), LIBUSB_ERROR_INTERRUPTED);
    EXPECT_EQ(handle_once(), LIBUSB_ERROR_INTERRUPTED);
    EXPECT_EQ(handle_once(), 0);
    // Failed calls are still counted, so the count is 3.
    EXPECT_EQ(usb::handle_events_count(), 3);
}

TEST_F(UsbSim, CallbackAnsweringOneIsDeregistered) {
    Recorder once;
    once.answer = 1;
    register_all(once);
    usb::inject_arrival(1, 1);
    // Both arrivals are pending. The callback answers 1 on the first and is deregistered, so the
    // second is dropped and nothing stays pending.
    usb::inject_arrival(1, 2);
    EXPECT_EQ(handle_once(), 0);
    EXPECT_EQ(once.events().size(), 1u);
    EXPECT_EQ(usb::callback_count(), 0);
    EXPECT_EQ(usb::pending_event_count(), 0);
}

TEST_F(UsbSim, DeregisteredCallbackHearsNothingMore) {
    Recorder r;
    libusb_hotplug_callback_handle h = register_all(r);
    usb::inject_arrival(1, 1);
    // Deregistering also drops this callback's pending event. A second call with the same handle
    // is ignored.
    libusb_hotplug_deregister_callback(ctx, h);
    libusb_hotplug_deregister_callback(ctx, h);  // twice: no effect
    EXPECT_EQ(usb::deregister_count(), 1);
    EXPECT_EQ(usb::pending_event_count(), 0);
    usb::inject_arrival(1, 2);
    EXPECT_EQ(handle_once(), 0);
    EXPECT_TRUE(r.events().empty());
    // Dropping the count to 0 detaches the two injected devices. No callback holds a reference to
    // them, so the objects go back to the baseline.
    usb::set_device_count(0);
    EXPECT_EQ(usb::live_device_objects(), live_at_start);
}

TEST_F(UsbSim, CallbacksOnlyHearMatchingDevicesAndEvents) {
    Recorder ups, arrivals;
    libusb_hotplug_callback_handle h = 0;
    // ups listens only to vendor 0x04D8, without enumeration. Passing 0 as a vendor id would match
    // only that id, not any.
    ASSERT_EQ(libusb_hotplug_register_callback(ctx, BOTH, 0, 0x04D8, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                               record, &ups, &h),
              0);
    // arrivals listens to any device, but only for arrival events.
    ASSERT_EQ(libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, 0, -1, -1, -1, record,
                                               &arrivals, &h),
              0);
    usb::inject_arrival(0x1111, 1);
    usb::inject_arrival(0x04D8, 2);
    // The removals take 0x04D8 first, then 0x1111.
    usb::inject_removal();
    usb::inject_removal();
    EXPECT_EQ(handle_once(), 0);
    auto u = ups.events();
    // ups hears only 0x04D8's arrival and removal. arrivals hears both arrivals and neither
    // removal.
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].event, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    EXPECT_EQ(u[1].event, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    EXPECT_EQ(arrivals.events().size(), 2u);
}

TEST_F(UsbSim, DeviceOutlivesItsRemovalWhileReferenced) {
    Recorder r;
    r.keep_reference = true;
    register_all(r);
    usb::inject_arrival(0x04D8, 0xD005);
    usb::inject_removal();
    EXPECT_EQ(handle_once(), 0);
    // One reference per event, arrival and removal, both to the same device.
    ASSERT_EQ(r.kept.size(), 2u);
    // Both references point to one device object. That object outlives its removal, one above the
    // baseline.
    EXPECT_EQ(usb::live_device_objects(), live_at_start + 1);
    // Released later on another thread, as the monitor's handler does.
    std::thread([&] {
        libusb_device_descriptor desc{};
        EXPECT_EQ(libusb_get_device_descriptor(r.kept[0], &desc), 0);
        EXPECT_EQ(desc.idProduct, 0xD005);
        // The last unref frees the device, on a thread other than the one that handled its events.
        for (auto* d : r.kept) libusb_unref_device(d);
    }).join();
    EXPECT_EQ(usb::live_device_objects(), live_at_start);
}

TEST_F(UsbSim, ExitDropsTheContextsCallbacksAndEvents) {
    libusb_context* other = nullptr;
    ASSERT_EQ(libusb_init(&other), 0);
    // ctx from SetUp plus other.
    EXPECT_EQ(usb::open_context_count(), 2);
    Recorder r;
    libusb_hotplug_callback_handle h = 0;
    ASSERT_EQ(libusb_hotplug_register_callback(other, BOTH, 0, -1, -1, -1, record, &r, &h), 0);
    usb::inject_arrival(1, 1);
    EXPECT_EQ(handle_once(), 0);  // events of another context are not handled here
    EXPECT_EQ(usb::pending_event_count(), 1);
    // Exit discards the context's callback and its pending event, so the callback never runs.
    libusb_exit(other);
    EXPECT_EQ(usb::callback_count(), 0);
    EXPECT_EQ(usb::pending_event_count(), 0);
    EXPECT_EQ(usb::open_context_count(), 1);
    EXPECT_TRUE(r.events().empty());
}

TEST_F(UsbSim, HandlerThreadAndInjectorsRunTogether) {
    Recorder r;
    register_all(r);
    std::atomic<bool> stop{false};
    // Polls in 2 ms passes until stop is set, so it notices stop soon after.
    std::thread handler([&] {
        while (!stop) handle_once(2000);
    });
    std::vector<std::thread> injectors;
    for (int t = 0; t < 3; ++t)
        injectors.emplace_back([this] {
            for (int i = 0; i < 100; ++i) {
                usb::inject_arrival(1, static_cast<std::uint16_t>(i));
                libusb_device** list = nullptr;
                ssize_t n = libusb_get_device_list(ctx, &list);
                // A listing can fail, and only a successful one returns a list to free.
                if (n >= 0) libusb_free_device_list(list, 1);
                usb::inject_removal();
            }
        });
    for (auto& t : injectors) t.join();
    // Waits until the queue is fully delivered before stopping the handler, so no event is left
    // behind.
    EXPECT_TRUE(usb::wait_delivered());
    stop = true;
    handler.join();
    EXPECT_EQ(r.events().size(), 600u);
    EXPECT_EQ(usb::device_count(), 0u);
    EXPECT_EQ(usb::live_device_objects(), live_at_start);
}

TEST(UsbSimText, ErrorNamesAndTextsAreLibusbs) {
    struct Case {
        int code;
        const char* name;
        const char* text;
    };
    // Names and texts follow libusb. -99 is LIBUSB_ERROR_OTHER. An unknown code such as -5000 gets
    // "**UNKNOWN**" as its name. The positive 3 is named as a transfer status, and both get the
    // text "Other error".
    const Case cases[] = {
        {0, "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED", "Success"},
        {-1, "LIBUSB_ERROR_IO", "Input/Output Error"},
        {-2, "LIBUSB_ERROR_INVALID_PARAM", "Invalid parameter"},
        {-3, "LIBUSB_ERROR_ACCESS", "Access denied (insufficient permissions)"},
        {-4, "LIBUSB_ERROR_NO_DEVICE", "No such device (it may have been disconnected)"},
        {-5, "LIBUSB_ERROR_NOT_FOUND", "Entity not found"},
        {-6, "LIBUSB_ERROR_BUSY", "Resource busy"},
        {-7, "LIBUSB_ERROR_TIMEOUT", "Operation timed out"},
        {-8, "LIBUSB_ERROR_OVERFLOW", "Overflow"},
        {-9, "LIBUSB_ERROR_PIPE", "Pipe error"},
        {-10, "LIBUSB_ERROR_INTERRUPTED", "System call interrupted (perhaps due to signal)"},
        {-11, "LIBUSB_ERROR_NO_MEM", "Insufficient memory"},
        {-12, "LIBUSB_ERROR_NOT_SUPPORTED", "Operation not supported or unimplemented on this platform"},
        {-99, "LIBUSB_ERROR_OTHER", "Other error"},
        {-5000, "**UNKNOWN**", "Other error"},
        {3, "LIBUSB_TRANSFER_CANCELLED", "Other error"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(libusb_error_name(c.code), c.name) << c.code;
        EXPECT_STREQ(libusb_strerror(c.code), c.text) << c.code;
    }
}

}  // namespace
}  // namespace nuvra::sim
