/*
 * Drives UsbMonitor against a simulated libusb and checks it through the printed lines, the page
 * events the headless app records and the simulator's counters. Each test picks polling mode
 * (hotplug unsupported or registration failing) or hotplug mode, starts a monitor, then makes
 * devices appear or disappear or the library fail. Because the monitor works on its own thread,
 * every check waits for a line or a count with eventually() rather than sleeping. polls(n) counts
 * finished listings, so a test can tell "nothing more happened" apart from "not yet". The fixture
 * resets the simulator around every test and, before the second reset, waits until no monitor
 * thread still holds the app.
 */
#include "usb_monitor/usb_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/print_line.h"
#include "framework/headless_app.h"
#include "test_support.h"
#include "usb_sim_control.h"
#include "usb_sim_texts.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// TearDown compares the number of these start and stop lines to know that every polling thread has
// ended.
constexpr const char* POLL_START = "🔍 启动USB设备数量监听器";
constexpr const char* POLL_STOPPED = "🛑 USB设备数量监听器已停止";
constexpr const char* HOTPLUG_STOPPED = "🛑 USB hotplug事件处理循环已停止";
// Printed by each stop() call and again by the destructor.
constexpr const char* MONITOR_STOPPED = "🛑 USB设备热插拔监听器已停止";

using test::eventually;

// Members are built in declaration order, so sleeper exists before fast is built from it. fast
// keeps the recording sleeper in use for the whole test, so monitor waits are short and can be
// read back through sleeper->asked().
class UsbMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { sim::usb::reset(); }
    void TearDown() override {
        // Every monitor thread holds the handle or the flag; wait for them
        // to end so the next test starts from a quiet simulator.
        EXPECT_TRUE(eventually([&] { return app.use_count() == 1; }));
        // Each polling thread prints one start line and one stop line, so equal counts mean none
        // is still running; only then is the simulator reset.
        EXPECT_TRUE(eventually([&] { return lines.matching(POLL_START).size() == lines.matching(POLL_STOPPED).size(); }));
        sim::usb::reset();
    }

    bool wait_line(const std::string& line, std::chrono::milliseconds timeout = 3s) {
        return eventually([&] { return lines.contains(line); }, timeout);
    }
    // Counts exact whole-line matches, unlike lines.matching(), which also finds lines that merely
    // contain the text.
    std::size_t count(const std::string& line) {
        std::size_t n = 0;
        for (const auto& l : lines.lines()) n += (l == line);
        return n;
    }
    std::size_t events(const char* name) { return app->page_events_named(name).size(); }
    // Waits until the polling thread has completed `n` more listings.
    bool polls(int n) {
        // The target is taken from the current count, so polls(2) after a change means the listing
        // that saw the change and at least one more have finished. A second report of the same
        // change would have appeared by then.
        int target = sim::usb::listing_count() + n;
        return eventually([&] { return sim::usb::listing_count() >= target; });
    }

    std::shared_ptr<test::RecordingSleeper> sleeper = std::make_shared<test::RecordingSleeper>();
    ScopedSleeper fast{sleeper};
    LineCapture lines;
    // Handed to each monitor; its use count drops back to 1 only once every monitor thread has let
    // go of its copy.
    std::shared_ptr<HeadlessApp> app = std::make_shared<HeadlessApp>();
};

// Polling reports each rise once, with its old and new count (2 → 3, then 3 → 6), and sends
// usb-device-arrived with the payload text null. The extra polls after each change show that no
// report repeats.
TEST_F(UsbMonitorTest, PollingReportsRisesOnceEach) {
    sim::usb::set_hotplug_supported(false);
    sim::usb::set_device_count(2);
    {
        UsbMonitor monitor(app);
        ASSERT_TRUE(monitor.start().ok());
        ASSERT_TRUE(wait_line("📋 初始USB设备数量: 2"));
        EXPECT_TRUE(lines.contains("⚠️ 系统不支持libusb hotplug功能，使用轮询模式"));
        EXPECT_TRUE(lines.contains("✅ USB设备数量监听器已启动（1秒间隔）"));
        EXPECT_TRUE(lines.contains(POLL_START));

        sim::usb::set_device_count(3);
        ASSERT_TRUE(wait_line("🔌 检测到USB设备插入: 设备数量 2 → 3"));
        ASSERT_TRUE(app->wait_for_events("usb-device-arrived", 1, 3s));
        ASSERT_TRUE(polls(2));
        EXPECT_EQ(events("usb-device-arrived"), 1u);
        sim::usb::set_device_count(6);
        ASSERT_TRUE(wait_line("🔌 检测到USB设备插入: 设备数量 3 → 6"));
        ASSERT_TRUE(polls(3));
        EXPECT_EQ(events("usb-device-arrived"), 2u);
        EXPECT_EQ(events("usb-device-removed"), 0u);
        for (const auto& e : app->page_events()) EXPECT_EQ(e.payload, "null");
        monitor.stop();
        ASSERT_TRUE(wait_line(POLL_STOPPED));
    }
    // The destructor stopped once more.
    EXPECT_EQ(count(MONITOR_STOPPED), 2u);
    // Every device listing the polling thread obtained was freed again.
    EXPECT_EQ(sim::usb::listing_count(), sim::usb::freed_listing_count());
}

// An unchanged count gives no event over three polls; a fall from 5 to 4 gives exactly one
// usb-device-removed.
TEST_F(UsbMonitorTest, PollingEqualCountsThenRemoval) {
    sim::usb::set_hotplug_supported(false);
    sim::usb::set_device_count(5);
    UsbMonitor monitor(app);
    monitor.start();
    ASSERT_TRUE(wait_line("📋 初始USB设备数量: 5"));
    ASSERT_TRUE(polls(3));
    EXPECT_TRUE(app->page_events().empty());
    sim::usb::set_device_count(4);
    ASSERT_TRUE(wait_line("🔌 检测到USB设备拔出: 设备数量 5 → 4"));
    ASSERT_TRUE(polls(2));
    EXPECT_EQ(app->page_event_names(), std::vector<std::string>{"usb-device-removed"});
    monitor.stop();
    ASSERT_TRUE(wait_line(POLL_STOPPED));
}

// A failed listing keeps the last good count as the baseline. The drop to 0 and the return to 2
// both happen while listings fail, so the next good listing compares 2 with 2 and reports nothing;
// only the later 3 counts as an arrival from 2.
TEST_F(UsbMonitorTest, FailedListingKeepsBaseline) {
    sim::usb::set_hotplug_supported(false);
    sim::usb::set_device_count(2);
    UsbMonitor monitor(app);
    monitor.start();
    ASSERT_TRUE(wait_line("📋 初始USB设备数量: 2"));
    sim::usb::set_listing_error(LIBUSB_ERROR_IO);
    ASSERT_TRUE(wait_line("⚠️ 枚举USB设备失败: Input/Output Error"));
    sim::usb::set_device_count(0);  // hidden behind the failures
    sim::usb::set_device_count(2);
    sim::usb::set_listing_error(0);
    // Three listings, so that at least one good listing has compared 2 with the baseline.
    ASSERT_TRUE(polls(3));
    EXPECT_TRUE(app->page_events().empty());
    sim::usb::set_device_count(3);
    ASSERT_TRUE(wait_line("🔌 检测到USB设备插入: 设备数量 2 → 3"));
    monitor.stop();
    ASSERT_TRUE(wait_line(POLL_STOPPED));
    EXPECT_EQ(events("usb-device-arrived"), 1u);
}

// When the very first listing fails, no initial count line is printed and the baseline is 0, so
// the first good listing of 3 devices is reported as an arrival 0 → 3.
TEST_F(UsbMonitorTest, FailedInitialListingStartsFromZero) {
    sim::usb::set_hotplug_supported(false);
    sim::usb::set_device_count(3);
    sim::usb::set_listing_error(LIBUSB_ERROR_ACCESS);
    UsbMonitor monitor(app);
    monitor.start();
    ASSERT_TRUE(wait_line("⚠️ 枚举USB设备失败: Access denied (insufficient permissions)"));
    sim::usb::set_listing_error(0);
    ASSERT_TRUE(wait_line("🔌 检测到USB设备插入: 设备数量 0 → 3"));
    EXPECT_TRUE(lines.matching("📋").empty());
    monitor.stop();
    ASSERT_TRUE(wait_line(POLL_STOPPED));
    EXPECT_EQ(events("usb-device-arrived"), 1u);
}

// A second start() while running returns ok, prints nothing and starts no second polling thread:
// three polls later the lines are unchanged, and there is one start line and, after stop, one stop
// line.
TEST_F(UsbMonitorTest, SecondStartChangesNothing) {
    sim::usb::set_hotplug_supported(false);
    UsbMonitor monitor(app);
    monitor.start();
    ASSERT_TRUE(wait_line("📋 初始USB设备数量: 0"));
    auto before = lines.lines();
    EXPECT_TRUE(monitor.start().ok());
    ASSERT_TRUE(polls(3));
    EXPECT_EQ(lines.lines(), before);
    EXPECT_EQ(count(POLL_START), 1u);
    monitor.stop();
    ASSERT_TRUE(wait_line(POLL_STOPPED));
    EXPECT_EQ(count(POLL_STOPPED), 1u);
}

// The polling thread must end promptly after stop(): its stop line appears within 500 ms, and at
// most one listing begins after stop() returns.
TEST_F(UsbMonitorTest, PollingStopsWithinAboutOnePoll) {
    sim::usb::set_hotplug_supported(false);
    UsbMonitor monitor(app);
    monitor.start();
    ASSERT_TRUE(polls(2));
    monitor.stop();
    int at_stop = sim::usb::listing_count();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_line(POLL_STOPPED, 1s));
    // One poll is 10 ms at this speed.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_LE(sim::usb::listing_count(), at_stop + 1);
    EXPECT_EQ(count(MONITOR_STOPPED), 1u);
}

// In hotplug mode, devices already attached are reported inside start() itself. The lines captured
// right after start() hold the support line, one arrival line per device and then the started
// line, in that order. The callback is registered exactly once, and no polling line appears.
TEST_F(UsbMonitorTest, HotplugReportsAttachedDevicesDuringStart) {
    sim::usb::set_device_count(2);
    UsbMonitor monitor(app);
    ASSERT_TRUE(monitor.start().ok());
    auto start_lines = lines.lines();
    ASSERT_GE(start_lines.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(start_lines.begin(), start_lines.begin() + 4),
                ElementsAre("✅ 系统支持libusb hotplug功能", "🔌 USB设备插入: VID=1d6b, PID=0002",
                            "🔌 USB设备插入: VID=1d6b, PID=0002", "✅ USB设备热插拔监听器已启动（基于libusb hotplug）"));
    EXPECT_EQ(events("usb-device-arrived"), 2u);
    EXPECT_EQ(sim::usb::register_count(), 1);
    monitor.stop();
    ASSERT_TRUE(wait_line(HOTPLUG_STOPPED));
    EXPECT_TRUE(lines.matching("🔍").empty());  // no polling
}

TEST_F(UsbMonitorTest, HotplugArrivalsAndRemovals) {
    UsbMonitor monitor(app);
    monitor.start();
    // Device objects alive before the injections; after all four callbacks the count must come
    // back to this number.
    int devices_before = sim::usb::live_device_objects();
    sim::usb::inject_arrival(0x04D8, 0xD005);
    // false makes this device unreadable, so its arrival and removal lines carry no VID and PID.
    sim::usb::inject_arrival(0x0A0B, 0x00C1, false);
    ASSERT_TRUE(sim::usb::wait_delivered());
    ASSERT_TRUE(sim::usb::inject_removal());  // the second one, still unreadable
    ASSERT_TRUE(sim::usb::inject_removal());
    ASSERT_TRUE(sim::usb::wait_delivered());
    EXPECT_THAT(lines.matching("🔌 USB设备"),
                ElementsAre("🔌 USB设备插入: VID=04d8, PID=d005", "🔌 USB设备插入", "🔌 USB设备拔出",
                            "🔌 USB设备拔出: VID=04d8, PID=d005"));
    EXPECT_EQ(app->page_event_names(), (std::vector<std::string>{"usb-device-arrived", "usb-device-arrived",
                                                                 "usb-device-removed", "usb-device-removed"}));
    // Every reference the callbacks took was dropped again.
    EXPECT_TRUE(eventually([&] { return sim::usb::live_device_objects() == devices_before; }));
    monitor.stop();
    ASSERT_TRUE(wait_line(HOTPLUG_STOPPED));
}

// stop() has deregistered the callback by the time it returns, and the event loop ends within 500
// ms. The destructor prints its stop line again but does not deregister a second time. An arrival
// injected after stop() reaches no monitor, so no page event appears.
TEST_F(UsbMonitorTest, HotplugStopReleasesRegistrationOnce) {
    {
        UsbMonitor monitor(app);
        monitor.start();
        EXPECT_EQ(sim::usb::callback_count(), 1);
        auto t0 = std::chrono::steady_clock::now();
        monitor.stop();
        EXPECT_EQ(sim::usb::callback_count(), 0);
        EXPECT_EQ(sim::usb::deregister_count(), 1);
        ASSERT_TRUE(wait_line(HOTPLUG_STOPPED, 1s));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
        sim::usb::inject_arrival(0x04D8, 0xD005);
        // Delivered (or queued for no one): a callback still registered has run.
        ASSERT_TRUE(sim::usb::wait_delivered());
        EXPECT_TRUE(app->page_events().empty());
    }
    EXPECT_EQ(sim::usb::deregister_count(), 1);
    EXPECT_EQ(count(MONITOR_STOPPED), 2u);
}

// When registering the callback fails, the monitor takes the polling path with its usual lines and
// never deregisters, since nothing was registered.
TEST_F(UsbMonitorTest, RegistrationFailureFallsBackToPolling) {
    sim::usb::set_register_error(LIBUSB_ERROR_NO_MEM);
    sim::usb::set_device_count(1);
    UsbMonitor monitor(app);
    monitor.start();
    ASSERT_TRUE(wait_line("📋 初始USB设备数量: 1"));
    EXPECT_TRUE(lines.contains("✅ 系统支持libusb hotplug功能"));
    EXPECT_TRUE(lines.contains("❌ 注册USB hotplug回调失败: Insufficient memory, 回退到轮询模式"));
    EXPECT_TRUE(lines.contains("✅ USB设备数量监听器已启动（1秒间隔）"));
    EXPECT_TRUE(lines.matching("基于libusb hotplug").empty());
    sim::usb::set_device_count(2);
    ASSERT_TRUE(wait_line("🔌 检测到USB设备插入: 设备数量 1 → 2"));
    monitor.stop();
    ASSERT_TRUE(wait_line(POLL_STOPPED));
    EXPECT_EQ(sim::usb::deregister_count(), 0);
}

// Trace of handle_events calls: three timeouts are retried at once, with no sleep and no line, and
// the fourth call blocks, so the count reaches 4. The two IO failures then end that fourth call
// and fail the fifth, each followed by a 100 ms sleep. The sixth call blocks, which gives 6 calls
// and two 100 ms waits.
TEST_F(UsbMonitorTest, EventHandlingErrorsArePrintedTimeoutsAreNot) {
    sim::usb::fail_event_handling(LIBUSB_ERROR_TIMEOUT, 3);
    UsbMonitor monitor(app);
    monitor.start();
    ASSERT_TRUE(eventually([] { return sim::usb::handle_events_count() >= 4; }));
    EXPECT_TRUE(lines.matching("⚠️ libusb事件处理错误").empty());
    EXPECT_TRUE(sleeper->asked().empty());  // a timeout is retried at once
    // The first failure ends the wait the thread is in, the second is the retry's.
    sim::usb::fail_event_handling(LIBUSB_ERROR_IO, 2);
    ASSERT_TRUE(eventually([&] { return lines.matching("⚠️ libusb事件处理错误").size() >= 2; }));
    EXPECT_THAT(lines.matching("⚠️ libusb事件处理错误"),
                ElementsAre("⚠️ libusb事件处理错误: Input/Output Error", "⚠️ libusb事件处理错误: Input/Output Error"));
    // Each failure waits 100 ms before the next try, which then waits again.
    ASSERT_TRUE(sim::usb::wait_event_handlers(1));
    EXPECT_THAT(sleeper->asked(), ElementsAre(Millis(100), Millis(100)));
    EXPECT_EQ(sim::usb::handle_events_count(), 6);
    // It goes on handling events afterwards.
    sim::usb::inject_arrival(0x04D8, 0xD005);
    ASSERT_TRUE(sim::usb::wait_delivered());
    EXPECT_EQ(events("usb-device-arrived"), 1u);
    monitor.stop();
    ASSERT_TRUE(wait_line(HOTPLUG_STOPPED));
    // Stopping adds no sleep, so the two recorded waits are all there were.
    EXPECT_EQ(sleeper->asked().size(), 2u);
}

// With no events, the thread stays in a single handle_events call whose timeout is at least 60 s.
// stop() has to interrupt that call rather than wait it out, so the call returns once as
// interrupted and no new call follows.
TEST_F(UsbMonitorTest, IdleHotplugThreadWaitsUntilStopWakesIt) {
    UsbMonitor monitor(app);
    monitor.start();
    // One call, blocked, with no periodic timeout to wake it.
    ASSERT_TRUE(sim::usb::wait_event_handlers(1));
    EXPECT_EQ(sim::usb::handle_events_count(), 1);
    EXPECT_GE(sim::usb::last_events_timeout(), 60s);
    monitor.stop();
    // Seen now, not when the wait would end.
    ASSERT_TRUE(wait_line(HOTPLUG_STOPPED, 1s));
    EXPECT_EQ(sim::usb::interrupted_returns(), 1);
    EXPECT_EQ(sim::usb::handle_events_count(), 1);
    EXPECT_EQ(sim::usb::waiting_event_handlers(), 0);
}

TEST_F(UsbMonitorTest, StopBeforeTheEventThreadWaitsIsSeenToo) {
    // Wherever the new thread is when stop comes (before its first check,
    // between the check and the wait, in the wait), it ends at once.
    for (std::size_t i = 1; i <= 20; ++i) {
        UsbMonitor monitor(app);
        monitor.start();
        monitor.stop();
        // Each round must see its own stop line within 1 s; a stop that lands before the wait
        // began must not leave the thread blocked for the long timeout.
        ASSERT_TRUE(eventually([&] { return count(HOTPLUG_STOPPED) == i; }, 1s)) << i;
    }
    EXPECT_EQ(sim::usb::waiting_event_handlers(), 0);
}

// Each injected event must cost exactly one pass: the thread leaves its wait, delivers one line
// and one page event, and blocks again with exactly one more handle_events call.
TEST_F(UsbMonitorTest, EachHotplugEventWakesTheWaitingThreadOnce) {
    struct Case {
        bool arrival;
        const char* line;
        const char* event;
    };
    const Case cases[] = {
        {true, "🔌 USB设备插入: VID=04d8, PID=d005", "usb-device-arrived"},
        {false, "🔌 USB设备拔出: VID=04d8, PID=d005", "usb-device-removed"},
        {true, "🔌 USB设备插入: VID=04d8, PID=d005", "usb-device-arrived"},
    };
    UsbMonitor monitor(app);
    monitor.start();
    for (const auto& c : cases) {
        ASSERT_TRUE(sim::usb::wait_event_handlers(1));
        const int calls = sim::usb::handle_events_count();
        const std::size_t seen = events(c.event);
        // Cleared so the check below sees only this event's line.
        lines.clear();
        if (c.arrival)
            sim::usb::inject_arrival(0x04D8, 0xD005);
        else
            ASSERT_TRUE(sim::usb::inject_removal());
        ASSERT_TRUE(sim::usb::wait_delivered());
        EXPECT_THAT(lines.matching("🔌"), ElementsAre(c.line));
        EXPECT_EQ(events(c.event), seen + 1);
        // Back in its wait after one pass.
        ASSERT_TRUE(sim::usb::wait_event_handlers(1));
        EXPECT_EQ(sim::usb::handle_events_count(), calls + 1) << c.line;
    }
    monitor.stop();
    ASSERT_TRUE(wait_line(HOTPLUG_STOPPED, 1s));
}

TEST_F(UsbMonitorTest, StoppingOneOfTwoMonitorsLeavesTheOtherListening) {
    // Both threads use the one context: one waits in libusb for events, the
    // other for the end of that one's pass.
    UsbMonitor first(app);
    UsbMonitor second(app);
    first.start();
    ASSERT_TRUE(sim::usb::wait_event_handlers(1));
    second.start();
    ASSERT_TRUE(sim::usb::wait_event_handlers(2));
    second.stop();
    ASSERT_TRUE(wait_line(HOTPLUG_STOPPED, 1s));
    // One handler is still waiting: the first monitor's thread.
    ASSERT_TRUE(sim::usb::wait_event_handlers(1));
    sim::usb::inject_arrival(0x04D8, 0xD005);
    ASSERT_TRUE(sim::usb::wait_delivered());
    EXPECT_EQ(events("usb-device-arrived"), 1u);  // the first's registration only
    first.stop();
    ASSERT_TRUE(eventually([&] { return count(HOTPLUG_STOPPED) == 2; }, 1s));
}

// usb_context() hands out one object for the whole process, opened once however many callers ask
// for it.
TEST_F(UsbMonitorTest, OneProcessWideContext) {
    UsbContext& a = usb_context();
    UsbContext& b = usb_context();
    EXPECT_EQ(&a, &b);
    EXPECT_NE(a.context, nullptr);
    EXPECT_EQ(sim::usb::open_context_count(), 1);
}

// Each of libusb's error codes, and codes it has no name for.
const int ERROR_CODES[] = {LIBUSB_ERROR_IO,          LIBUSB_ERROR_INVALID_PARAM, LIBUSB_ERROR_ACCESS,
                           LIBUSB_ERROR_NO_DEVICE,   LIBUSB_ERROR_NOT_FOUND,     LIBUSB_ERROR_BUSY,
                           LIBUSB_ERROR_TIMEOUT,     LIBUSB_ERROR_OVERFLOW,      LIBUSB_ERROR_PIPE,
                           LIBUSB_ERROR_INTERRUPTED, LIBUSB_ERROR_NO_MEM,        LIBUSB_ERROR_NOT_SUPPORTED,
                           LIBUSB_ERROR_OTHER,       -13,                        -42};

// The expected texts come from the simulator's error text for each code, so each test checks that
// the monitor prints that text unchanged.
std::string library_text(int code) { return sim::usb::error_text(code); }

// For each code, one listing is made to fail and its line is awaited. Then listings are made good
// again and one more poll is awaited, so the next code starts from a working state. before counts
// earlier copies of the same line, so a text repeated by another code still needs a new line.
TEST_F(UsbMonitorTest, FailedListingsPrintTheLibrarysTextOfTheirCode) {
    sim::usb::set_hotplug_supported(false);
    UsbMonitor monitor(app);
    monitor.start();
    ASSERT_TRUE(wait_line("📋 初始USB设备数量: 0"));
    for (int code : ERROR_CODES) {
        // After a successful listing, only this code can fail a listing.
        const std::string line = "⚠️ 枚举USB设备失败: " + library_text(code);
        const std::size_t before = count(line);
        sim::usb::set_listing_error(code);
        EXPECT_TRUE(eventually([&] { return count(line) > before; })) << code;
        sim::usb::set_listing_error(0);
        ASSERT_TRUE(polls(1));
    }
    monitor.stop();
    ASSERT_TRUE(wait_line(POLL_STOPPED));
}

// The registration failure line is printed inside start() itself, so it is counted right after
// start() with no wait.
TEST_F(UsbMonitorTest, FailedRegistrationsPrintTheLibrarysTextOfTheirCode) {
    for (int code : ERROR_CODES) {
        const std::string line = "❌ 注册USB hotplug回调失败: " + library_text(code) + ", 回退到轮询模式";
        const std::size_t before = count(line);
        sim::usb::set_register_error(code);
        {
            UsbMonitor monitor(app);
            monitor.start();
            EXPECT_EQ(count(line), before + 1) << code;
        }
        // The fallback polling thread holds the handle until it ends.
        ASSERT_TRUE(eventually([&] { return app.use_count() == 1; })) << code;
    }
}

// One failure per code, each awaited before the next, so the printed lines come out in the order
// of ERROR_CODES.
TEST_F(UsbMonitorTest, EventHandlingErrorsPrintTheLibrarysTextOfTheirCode) {
    UsbMonitor monitor(app);
    monitor.start();
    std::vector<std::string> expected;
    for (int code : ERROR_CODES) {
        if (code == LIBUSB_ERROR_TIMEOUT) continue;  // a quiet pass, not an error
        expected.push_back("⚠️ libusb事件处理错误: " + library_text(code));
        sim::usb::fail_event_handling(code, 1);
        ASSERT_TRUE(eventually([&] { return lines.matching("⚠️ libusb事件处理错误").size() == expected.size(); }))
            << code;
    }
    EXPECT_EQ(lines.matching("⚠️ libusb事件处理错误"), expected);
    monitor.stop();
    ASSERT_TRUE(wait_line(HOTPLUG_STOPPED));
}

}  // namespace
}  // namespace nuvra
