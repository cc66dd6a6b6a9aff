/*
 * Drives UpsService against simulated HID and USB layers and a HeadlessApp, checking creation,
 * start, discovery and reading, stop and restart. The checks look at the printed lines, the events
 * on the page log and the listener counts. ServiceLifecycle resets both simulators around each
 * test and installs a RecordingSleeper, so waits run at a hundredth of their length while the
 * requested lengths are kept per thread. Every service it made is stopped before the test checks
 * that only the fixture still holds the application. The device map helpers are checked on their
 * own at the end.
 */
#include "ups_service/ups_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/print_line.h"
#include "framework/headless_app.h"
#include "hid_sim_control.h"
#include "test_support.h"
#include "usb_sim_control.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using sim::healthy_unit;

constexpr const char* PATH1 = "/dev/hidraw1";
constexpr const char* PATH2 = "/dev/hidraw2";

using test::eventually;

// Sleeps a hundredth of each wait and remembers which thread asked for what.
struct RecordingSleeper : Sleeper {
    std::mutex m;
    std::vector<std::pair<std::thread::id, Millis>> seen;
    // The request is recorded before sleeping, so a test sees it even while the sleep is under
    // way; dividing by 100 turns the two-second stop wait into about 20 milliseconds.
    void sleep(Millis d) override {
        {
            std::lock_guard l(m);
            seen.emplace_back(std::this_thread::get_id(), d);
        }
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(d) / 100);
    }
    // Returns the waits one thread asked for, in the order asked, so a test can separate the
    // caller's own waits from those of service threads.
    std::vector<Millis> of(std::thread::id id) {
        std::lock_guard l(m);
        std::vector<Millis> out;
        for (auto& [t, d] : seen)
            if (t == id) out.push_back(d);
        return out;
    }
};

// The lines stop itself prints, in the order it prints them.
const char* const STOP_PREFIXES[] = {
    "🛑 停止NuvraBloc UPS监控后台服务...", "🛑 停止USB设备监听器...", "🛑 USB设备热插拔监听器已停止",
    "🛑 等待 ",                           "🔒 强制关闭设备句柄: ",  "✅ 设备句柄已解锁: ",
    "⚠️ 设备句柄无法解锁: ",              "🗑️ 强制清理了 ",         "🗑️ 清理了 ",
    "🔄 HID API已重新初始化",              "⚠️ HID API重新初始化失败: ", "🧹 执行Windows系统资源清理...",
    "✅ Windows系统资源清理完成",          "✅ NuvraBloc UPS监控后台服务已完全停止",
};
// These whole lines serve both as prefixes and as the expected list, so lines_from returning
// exactly this array proves each was printed once and in this order.
const char* const START_LINES[] = {
    "🔌 启动NuvraBloc UPS监控后台服务...",
    "✅ 系统支持libusb hotplug功能",
    "✅ USB设备热插拔监听器已启动（基于libusb hotplug）",
    "✅ USB设备监听器启动成功",
    "✅ USB事件监听器设置完成",
    "✅ NuvraBloc UPS监控后台服务启动成功",
};

class ServiceLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        sim::hid::reset();
        sim::usb::reset();
    }
    // A test may leave its service running; stopping it here, before the vector drops it, lets the
    // use_count check mean that no service thread still holds app.
    void TearDown() override {
        for (auto& s : services) {
            if (s->is_running()) s->stop();
        }
        services.clear();
        // The detached threads hold the application handle until they end.
        EXPECT_TRUE(eventually([&] { return app.use_count() == 1; }));
        sim::hid::reset();
        sim::usb::reset();
    }

    // The default interval of 30 keeps the next read cycle outside a test once the first reading
    // is in; StartFindsUnitAndReadsIt passes 1.
    UpsService& make(std::uint64_t read_interval = 30) {
        UpsConfig config;
        config.read_interval = read_interval;
        auto created = UpsService::create(app, config);
        EXPECT_TRUE(created.ok());
        services.push_back(std::move(created).value());
        return *services.back();
    }

    // Starts at the first line equal to first, so lines printed before it are ignored, and keeps
    // every later line beginning with any of the n prefixes, in printed order. If first was never
    // printed the result is empty.
    std::vector<std::string> lines_from(const std::string& first, const char* const* prefixes, std::size_t n) {
        auto all = lines.lines();
        auto it = std::find(all.begin(), all.end(), first);
        std::vector<std::string> out;
        for (; it != all.end(); ++it) {
            for (std::size_t i = 0; i < n; ++i) {
                if (it->rfind(prefixes[i], 0) == 0) {
                    out.push_back(*it);
                    break;
                }
            }
        }
        return out;
    }
    std::vector<std::string> stop_lines() {
        return lines_from(STOP_PREFIXES[0], STOP_PREFIXES, std::size(STOP_PREFIXES));
    }
    // Keeps service events only, dropping the per-reading data updates, whose count depends on
    // timing, and every name without the ups- prefix.
    std::vector<std::string> service_event_names() {
        std::vector<std::string> out;
        for (auto& n : app->page_event_names())
            if (n.rfind("ups-", 0) == 0 && n != "ups-device-data-updated") out.push_back(n);
        return out;
    }
    std::size_t count_line(const std::string& line) {
        auto all = lines.lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
    // Counts scan-finished lines from the whole capture, so a restart asks for 2 because the first
    // service's line is still there.
    bool scans_finished(std::size_t n) {
        return eventually([&] { return lines.matching("🔍 设备扫描完成").size() >= n; });
    }

    // Declared before fast, so the sleeper exists when ScopedSleeper takes it; every service wait,
    // on any thread, then goes through RecordingSleeper.
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    ScopedSleeper fast{sleeper};
    LineCapture lines;
    std::shared_ptr<HeadlessApp> app = std::make_shared<HeadlessApp>();
    std::vector<std::unique_ptr<UpsService>> services;
};

// The expected text comes from HidContext::create under the same forced failure, so the test
// follows whatever the library reports; a failed create prints and emits nothing.
TEST_F(ServiceLifecycle, CreateFailsWithTheLibraryText) {
    sim::hid::set_init_fails(true);
    std::string expected = HidContext::create().error();
    ASSERT_FALSE(expected.empty());
    auto created = UpsService::create(app, UpsConfig{});
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), expected);
    EXPECT_TRUE(lines.lines().empty());
    EXPECT_TRUE(app->page_events().empty());
}

TEST_F(ServiceLifecycle, CreatedServiceIsIdle) {
    UpsService& s = make();
    EXPECT_FALSE(s.is_running());
    EXPECT_TRUE(s.get_devices().empty());
    EXPECT_EQ(app->listener_count("usb-device-arrived"), 0u);
    EXPECT_TRUE(lines.lines().empty());
    EXPECT_TRUE(app->page_events().empty());
}

// The started listener records the arrival listener count at delivery: 0 means the started event
// goes out before the service adds its USB listeners, after which there is one of each.
TEST_F(ServiceLifecycle, StartOrderWithoutUnits) {
    std::size_t listeners_when_started = 99;
    app->listen_event("ups-monitor-started",
                      [&](const Event&) { listeners_when_started = app->listener_count("usb-device-arrived"); });
    UpsService& s = make();
    s.start();
    EXPECT_TRUE(s.is_running());
    EXPECT_THAT(lines_from(START_LINES[0], START_LINES, std::size(START_LINES)), ElementsAreArray(START_LINES));
    EXPECT_EQ(listeners_when_started, 0u);
    EXPECT_EQ(app->listener_count("usb-device-arrived"), 1u);
    EXPECT_EQ(app->listener_count("usb-device-removed"), 1u);
    ASSERT_TRUE(eventually([&] { return lines.contains("🔍 执行初始设备扫描..."); }));
    ASSERT_TRUE(scans_finished(1));
    EXPECT_EQ(app->page_events().front().name, "ups-monitor-started");
    EXPECT_EQ(app->page_events().front().payload, "null");
    EXPECT_EQ(service_event_names(), std::vector<std::string>{"ups-monitor-started"});
}

// Interval 1 and the fast sleeper bring the first reading well inside the five-second wait; the
// device list must be the first service event after the start.
TEST_F(ServiceLifecycle, StartFindsUnitAndReadsIt) {
    sim::hid::set_device(healthy_unit(PATH1));
    UpsService& s = make(1);
    s.start();
    ASSERT_TRUE(app->wait_for_events("ups-devices-updated", 1, 5s));
    ASSERT_TRUE(app->wait_for_events("ups-device-data-updated", 1, 5s));
    auto names = service_event_names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "ups-monitor-started");
    EXPECT_EQ(names[1], "ups-devices-updated");
    auto devices = s.get_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, PATH1);
    EXPECT_FALSE(devices[0].variables.empty());
}

// With no devices, stop still enumerates exactly once and prints the renewal line; its only wait
// is on the calling thread.
TEST_F(ServiceLifecycle, StopWithEmptyMaps) {
    UpsService& s = make();
    s.start();
    ASSERT_TRUE(scans_finished(1));
    int enumerations = sim::hid::enumerate_count();
    bool map_empty_when_stopped = false;
    // Reads the map when the stopped event arrives, so an empty map here means the records are
    // cleared before that event goes out.
    app->listen_event("ups-monitor-stopped", [&](const Event&) { map_empty_when_stopped = s.get_devices().empty(); });
    s.stop();
    EXPECT_FALSE(s.is_running());
    EXPECT_THAT(stop_lines(),
                ElementsAre("🛑 停止NuvraBloc UPS监控后台服务...", "🛑 停止USB设备监听器...",
                            "🛑 USB设备热插拔监听器已停止", "🛑 等待 0 个后台线程结束...", "🔄 HID API已重新初始化",
                            "🧹 执行Windows系统资源清理...", "✅ Windows系统资源清理完成",
                            "✅ NuvraBloc UPS监控后台服务已完全停止"));
    EXPECT_EQ(sim::hid::enumerate_count(), enumerations + 1);
    EXPECT_EQ(service_event_names(), (std::vector<std::string>{"ups-monitor-started", "ups-monitor-stopped"}));
    EXPECT_EQ(app->page_events().back().payload, "null");
    EXPECT_TRUE(map_empty_when_stopped);
    // The one wait of stop is two seconds, on the calling thread.
    EXPECT_THAT(sleeper->of(std::this_thread::get_id()), ElementsAre(Millis(2000)));
    EXPECT_EQ(app->listener_count("usb-device-arrived"), 0u);
    EXPECT_EQ(app->listener_count("usb-device-removed"), 0u);
}

TEST_F(ServiceLifecycle, StopClearsHandlesAndRecords) {
    sim::hid::set_devices({healthy_unit(PATH1), healthy_unit(PATH2)});
    UpsService& s = make();
    s.start();
    // Both units read once; the next cycle is far away.
    ASSERT_TRUE(app->wait_for_events("ups-device-data-updated", 2, 5s));
    EXPECT_EQ(sim::hid::open_handle_count(), 2);
    s.stop();
    auto got = stop_lines();
    std::vector<std::string> expected{"🛑 停止NuvraBloc UPS监控后台服务...", "🛑 停止USB设备监听器...",
                                      "🛑 USB设备热插拔监听器已停止", "🛑 等待 0 个后台线程结束..."};
    for (const char* p : {PATH1, PATH2}) {  // the cache walks its paths in order
        expected.push_back(std::string("🔒 强制关闭设备句柄: ") + p);
        expected.push_back(std::string("✅ 设备句柄已解锁: ") + p);
    }
    for (const char* l : {"🗑️ 强制清理了 2 个设备句柄", "🗑️ 清理了 2 个设备记录", "🔄 HID API已重新初始化",
                          "🧹 执行Windows系统资源清理...", "✅ Windows系统资源清理完成",
                          "✅ NuvraBloc UPS监控后台服务已完全停止"})
        expected.emplace_back(l);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sim::hid::open_handle_count(), 0);
    EXPECT_TRUE(s.get_devices().empty());
}

// The gate keeps the first read of PATH1 inside the simulator, so stop finds the handle in use. It
// cannot unlock it, still counts it among the cleared handles and records, and the device stays
// open until the read ends.
TEST_F(ServiceLifecycle, StopWhileAReadHoldsTheHandle) {
    sim::hid::set_device(healthy_unit(PATH1));
    sim::hid::ReadGate gate(PATH1);
    UpsService& s = make();
    s.start();
    ASSERT_TRUE(gate.wait_entered(1));
    s.stop();
    EXPECT_TRUE(lines.contains(std::string("🔒 强制关闭设备句柄: ") + PATH1));
    EXPECT_TRUE(lines.contains(std::string("⚠️ 设备句柄无法解锁: ") + PATH1));
    EXPECT_FALSE(lines.contains(std::string("✅ 设备句柄已解锁: ") + PATH1));
    EXPECT_TRUE(lines.contains("🗑️ 强制清理了 1 个设备句柄"));
    EXPECT_TRUE(lines.contains("🗑️ 清理了 1 个设备记录"));
    // The reader still holds the device; it closes when that read ends.
    EXPECT_EQ(sim::hid::open_handle_count(PATH1), 1);
    gate.release();
    EXPECT_TRUE(eventually([] { return sim::hid::open_handle_count(PATH1) == 0; }));
    EXPECT_TRUE(s.get_devices().empty());  // the late reading changed nothing
}

// While the scan holds the context, stop neither enumerates nor prints any HID API line, yet it
// still finishes; releasing the gate lets the scan end before TearDown.
TEST_F(ServiceLifecycle, StopSkipsRenewalWhileTheContextIsBusy) {
    // Without string 8 the scan asks the feature reports for the chemistry,
    // holding the HID context; the gate keeps it there.
    auto unit = healthy_unit(PATH1);
    unit.indexed_strings.clear();
    sim::hid::set_device(unit);
    sim::hid::ReadGate gate(PATH1);
    UpsService& s = make();
    s.start();
    ASSERT_TRUE(gate.wait_entered(1));
    int enumerations = sim::hid::enumerate_count();
    s.stop();
    EXPECT_EQ(sim::hid::enumerate_count(), enumerations);
    EXPECT_TRUE(lines.matching("HID API").empty());
    EXPECT_EQ(stop_lines().back(), "✅ NuvraBloc UPS监控后台服务已完全停止");
    gate.release();
    ASSERT_TRUE(scans_finished(1));
}

// The failure text is taken under the same forced failure before stop renews; the failure is
// lifted right after stop, and the stopped event is still the last service event.
TEST_F(ServiceLifecycle, StopReportsAFailedRenewal) {
    UpsService& s = make();
    s.start();
    ASSERT_TRUE(scans_finished(1));
    sim::hid::set_init_fails(true);
    std::string expected = "⚠️ HID API重新初始化失败: " + HidContext::create().error();
    s.stop();
    sim::hid::set_init_fails(false);
    EXPECT_TRUE(lines.contains(expected)) << expected;
    EXPECT_FALSE(lines.contains("🔄 HID API已重新初始化"));
    EXPECT_EQ(service_event_names().back(), "ups-monitor-stopped");
}

// A second stop on a stopped service prints the same sequence and emits a second stopped event, so
// stop has no already-stopped shortcut.
TEST_F(ServiceLifecycle, StopTwiceRepeatsEveryStep) {
    UpsService& s = make();
    s.start();
    ASSERT_TRUE(scans_finished(1));
    s.stop();
    auto first = stop_lines();
    lines.clear();
    s.stop();
    EXPECT_EQ(stop_lines(), first);
    EXPECT_EQ(app->page_events_named("ups-monitor-stopped").size(), 2u);
}

// After the old service stops, only the new one's listeners may react: one arrival must give one
// devices-updated event and one discovery line, and only the new service records the unit.
TEST_F(ServiceLifecycle, RestartLeavesOnlyTheNewListeners) {
    UpsService& old_service = make();
    old_service.start();
    ASSERT_TRUE(scans_finished(1));
    old_service.stop();
    UpsService& s = make();
    s.start();
    ASSERT_TRUE(scans_finished(2));
    EXPECT_EQ(app->listener_count("usb-device-arrived"), 1u);
    EXPECT_EQ(app->listener_count("usb-device-removed"), 1u);

    sim::hid::set_device(healthy_unit(PATH1));
    sim::usb::inject_arrival(0x04D8, 0xD005);
    ASSERT_TRUE(app->wait_for_events("ups-devices-updated", 1, 5s));
    // Waits until the simulator has finished delivering the arrival, so a leftover listener would
    // already have added its event or line before the counts below.
    ASSERT_TRUE(sim::usb::wait_delivered());
    EXPECT_EQ(app->page_events_named("ups-devices-updated").size(), 1u);
    EXPECT_EQ(count_line(std::string("🆕 发现新UPS设备: NuvraBloc Z4K7 1500 - A1B2C3D4 (") + PATH1 + ")"), 1u);
    EXPECT_EQ(s.get_devices().size(), 1u);
    EXPECT_TRUE(old_service.get_devices().empty());
}

// After PATH2 leaves the simulator and the USB removal is injected, the page shows a second
// devices-updated and then devices-removed, and only PATH1 is left in the map.
TEST_F(ServiceLifecycle, UsbRemovalThroughTheMonitor) {
    sim::usb::set_device_count(1);
    sim::hid::set_devices({healthy_unit(PATH1), healthy_unit(PATH2)});
    UpsService& s = make();
    s.start();
    ASSERT_TRUE(app->wait_for_events("ups-devices-updated", 1, 5s));
    sim::hid::remove_device(PATH2);
    ASSERT_TRUE(sim::usb::inject_removal());
    ASSERT_TRUE(app->wait_for_events("ups-devices-removed", 1, 5s));
    EXPECT_EQ(service_event_names(), (std::vector<std::string>{"ups-monitor-started", "ups-devices-updated",
                                                               "ups-devices-updated", "ups-devices-removed"}));
    auto left = s.get_devices();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].path, PATH1);
}

// online_device_paths lists the path field of online records only; snapshot_devices copies every
// record in map order. Sorting the paths keeps that check free of the map's order.
TEST(DeviceMapViews, OnlinePathsAndSnapshots) {
    DeviceMap map;
    EXPECT_TRUE(online_device_paths(map).empty());
    EXPECT_TRUE(snapshot_devices(map).empty());
    for (auto [path, online] : {std::pair{"a", true}, std::pair{"b", false}, std::pair{"c", true}}) {
        UpsDevice d;
        d.path = path;
        d.is_online = online;
        d.variables = {{"k", path}};
        map.emplace(path, d);
    }
    auto paths = online_device_paths(map);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "c"}));
    auto snap = snapshot_devices(map);
    ASSERT_EQ(snap.size(), 3u);
    // Map order, full copies.
    std::size_t i = 0;
    for (const auto& [key, record] : map) EXPECT_EQ(snap[i++], record);
    // The path field is what is listed, not the key.
    DeviceMap odd;
    UpsDevice d;
    d.path = "field";
    d.is_online = true;
    odd.emplace("key", d);
    EXPECT_EQ(online_device_paths(odd), std::vector<std::string>{"field"});
}

}  // namespace
}  // namespace nuvra
