/*
 * Tests the UPS device-list handling: the initial scan, the USB arrival and removal handlers, and
 * the text for how long a unit has been connected. Each fixture test resets the simulated HID
 * backend and pins the clock through set_clock. It then drives initial_scan, on_usb_device_arrived
 * or on_usb_device_removed against one shared app, HID context, device map and handle cache.
 * Checks cover the map contents, the exact lines captured by LineCapture, the page events the app
 * recorded, and the simulator's open and handle counters. TearDown empties the handle cache before
 * it resets the simulator, and restores the real clock with set_clock(nullptr).
 */
#include "ups_service/device_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/print_line.h"
#include "core/time_text.h"
#include "framework/headless_app.h"
#include "hid_sim_control.h"
#include "ups_service/device_reader.h"
#include "ups_service/records_json.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using sim::healthy_unit;

// 2026-12-15 06:00:00 UTC
SystemTime fixed_time() { return SystemTime(std::chrono::seconds(1797314400)); }
// fixed_time() rendered in the same "%Y-%m-%d %H:%M:%S UTC" pattern the duration table uses; a
// scan run under the pinned clock stores exactly this text in connected_at and last_seen.
constexpr const char* FIXED_TEXT = "2026-12-15 06:00:00 UTC";
// The name the scan is expected to build for every simulated healthy_unit, made from its product
// string and serial.
constexpr const char* UNIT_NAME = "NuvraBloc Z4K7 1500 - A1B2C3D4";

// One table row: seconds elapsed before the pinned clock, and the text format_connected_duration
// must return for them.
struct DurationCase {
    std::int64_t seconds;
    const char* text;
};

// The clock is pinned, so each row's start time lies exactly c.seconds in the past. Seconds,
// minutes and hours are split out, e.g. 3725 s = 1 h 2 min 5 s. Hours never roll over into days,
// so 25 * 3600 + 61 prints as 25 hours, 1 minute, 1 second.
TEST(ConnectedDuration, Table) {
    set_clock([] { return fixed_time(); });
    const DurationCase cases[] = {
        {0, "0秒"},          {45, "45秒"},           {59, "59秒"},          {60, "1分0秒"},
        {125, "2分5秒"},     {3599, "59分59秒"},     {3600, "1小时0分0秒"}, {3725, "1小时2分5秒"},
        {25 * 3600 + 61, "25小时1分1秒"},            {-65, "-5秒"},         {-3725, "-5秒"},
    };
    for (const auto& c : cases) {
        // Subtracting the elapsed seconds and formatting with the stored-time pattern gives the
        // same text a connected_at field would hold.
        auto t = fixed_time() - std::chrono::seconds(c.seconds);
        // The streamed seconds value names the failing row.
        EXPECT_EQ(format_connected_duration(format_time(t, "%Y-%m-%d %H:%M:%S UTC")), c.text) << c.seconds;
    }
    // Fractions of a second since then are dropped.
    set_clock([] { return fixed_time() + std::chrono::milliseconds(999); });
    EXPECT_EQ(format_connected_duration(FIXED_TEXT), "0秒");
    // Any text not in the exact "date time UTC" form gives the unknown text, not an error. This
    // includes the empty string, a missing UTC suffix and a T separator.
    for (const char* bad : {"", "未知", "2026-12-15 06:00:00", "2026-12-15T06:00:00 UTC", "yesterday"}) {
        EXPECT_EQ(format_connected_duration(bad), "未知") << bad;
    }
    // Restores the real clock so that later tests in the binary are not pinned.
    set_clock(nullptr);
}

// Fields are built fresh for every test, in declaration order. The device map and handle cache are
// shared pointers because the handlers take them by shared ownership alongside the app and the HID
// context.
class DeviceList : public ::testing::Test {
protected:
    // The simulator is reset before the clock is pinned, so no device list from an earlier test
    // reaches this test's scan.
    void SetUp() override {
        sim::hid::reset();
        set_clock([] { return fixed_time(); });
    }
    void TearDown() override {
        // The handle cache is emptied first, while the simulated devices it holds handles for
        // still exist; only then is the simulator reset.
        cache->lock()->clear();
        set_clock(nullptr);
        sim::hid::reset();
    }

    // Both helpers pass an event with a "null" payload. The argument order differs: the arrival
    // handler takes hid_api before devices, the removal handler takes devices before hid_api.
    void arrive() { on_usb_device_arrived(app, hid_api, devices, cache, Event{"usb-device-arrived", "null"}); }
    void remove() { on_usb_device_removed(app, devices, hid_api, cache, Event{"usb-device-removed", "null"}); }

    // Flattens the recorded page events to "name payload" strings, so a whole event sequence can
    // be compared with one EXPECT_EQ.
    std::vector<std::string> event_texts() {
        std::vector<std::string> out;
        for (const auto& e : app->page_events()) out.push_back(e.name + " " + e.payload);
        return out;
    }
    // Expected update payload: the current map serialized in its iteration order. An emitted event
    // matches it only if the handler serializes the map in that same order.
    std::string list_json() { return serialize_ups_device_list(snapshot()); }
    std::vector<UpsDevice> snapshot() {
        std::vector<UpsDevice> out;
        for (const auto& [p, r] : *devices->lock()) out.push_back(r);
        return out;
    }
    // at() throws for a path that is not stored, so the test fails instead of reading a default
    // device.
    UpsDevice stored(const std::string& path) { return devices->lock()->at(path); }

    ScopedSleeper fast{100};
    // Captures the printed lines from fixture construction on, so tests can assert whole
    // sequences, prefixes via matching(), or single lines via contains().
    LineCapture lines;
    std::shared_ptr<HeadlessApp> app = std::make_shared<HeadlessApp>();
    SharedHidContext hid_api = std::make_shared<Guarded<HidContext>>(std::move(HidContext::create()).value());
    SharedDeviceMap devices = std::make_shared<Guarded<DeviceMap>>();
    SharedHandleCache cache = make_handle_cache();
};

TEST_F(DeviceList, InitialScanWithoutUnitsTouchesNothing) {
    // The test holds the map's lock: a scan that found nothing must not wait for it.
    auto held = devices->lock();
    auto done = std::async(std::launch::async, [&] { initial_scan(app, hid_api, devices); });
    // A scan that waits on the map lock leaves the future unready after 3 s, and the assertion
    // fails.
    ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
    held.release();
    EXPECT_THAT(lines.lines(), ElementsAre("🔍 执行初始设备扫描...", "🔍 单设备模式：全面扫描UPS设备...",
                                           "🔍 扫描到 0 个HID设备", "🔍 设备扫描完成，发现 0 个NuvraBloc UPS设备"));
    // A scan that found nothing records no page event.
    EXPECT_TRUE(app->page_events().empty());
}

// initial_scan overwrites an entry at a scanned path with a freshly built device, with a new name,
// status and connected time and no variables. An entry at a path the scan did not see is left
// alone, so the map ends with 3 entries.
TEST_F(DeviceList, InitialScanFillsMapAndReplacesSamePath) {
    sim::hid::set_devices({healthy_unit("/dev/hidraw1"), healthy_unit("/dev/hidraw2")});
    UpsDevice earlier;
    earlier.path = "/dev/hidraw1";
    earlier.name = "added by an arrival";
    earlier.status = "Online";
    earlier.connected_at = "2026-12-15 05:00:00 UTC";
    earlier.variables = {{"battery.charge", "50"}};
    devices->lock()->emplace(earlier.path, earlier);
    UpsDevice other = earlier;
    other.path = other.name = "/dev/other";
    devices->lock()->emplace(other.path, other);

    initial_scan(app, hid_api, devices);

    auto first = stored("/dev/hidraw1");
    EXPECT_EQ(first.name, UNIT_NAME);
    EXPECT_EQ(first.status, "Connected");
    EXPECT_EQ(first.connected_at, FIXED_TEXT);
    EXPECT_TRUE(first.variables.empty());
    // The entry whose path was not enumerated survives byte for byte.
    EXPECT_EQ(stored("/dev/other"), other);
    EXPECT_EQ(devices->lock()->size(), 3u);
    EXPECT_TRUE(lines.contains(std::string("🆕 发现初始UPS设备: ") + UNIT_NAME + " (/dev/hidraw1)"));
    EXPECT_TRUE(lines.contains(std::string("🆕 发现初始UPS设备: ") + UNIT_NAME + " (/dev/hidraw2)"));
    // Exactly one update event follows the scan, and it carries the whole map, including the
    // untouched entry.
    EXPECT_EQ(event_texts(), std::vector<std::string>{"ups-devices-updated " + list_json()});
    EXPECT_EQ(lines.lines().front(), "🔍 执行初始设备扫描...");
}

// Arrival adds only paths missing from the map and builds a cached handle only for them. The
// already known unit is neither replaced nor given a handle.
TEST_F(DeviceList, ArrivalAddsOnlyNewPathsAndPreopensThem) {
    sim::hid::set_devices({healthy_unit("/dev/hidraw1"), healthy_unit("/dev/hidraw2")});
    UpsDevice known;
    known.path = "/dev/hidraw1";
    known.name = "known";
    known.status = "Online";
    known.connected_at = known.last_seen = "2026-12-15 01:00:00 UTC";
    known.variables = {{"battery.charge", "88"}};
    devices->lock()->emplace(known.path, known);
    int enumerations = sim::hid::enumerate_count();

    arrive();

    // The known entry keeps its own name, status, times and variables, even though the scan found
    // a unit at the same path.
    EXPECT_EQ(stored("/dev/hidraw1"), known);
    EXPECT_EQ(stored("/dev/hidraw2").name, UNIT_NAME);
    EXPECT_EQ(sim::hid::enumerate_count(), enumerations + 2);  // the listener's refresh and the scan's
    auto all = lines.lines();
    ASSERT_GE(all.size(), 3u);
    // The handler's own notice and its refresh line come before the scan's start line.
    EXPECT_EQ(all[0], "🔌 收到USB设备插入事件，开始扫描UPS设备...");
    EXPECT_EQ(all[1], "🔄 已刷新设备列表（仅在USB事件时）");
    EXPECT_EQ(all[2], "🔍 单设备模式：全面扫描UPS设备...");
    EXPECT_THAT(lines.matching("🆕"), ElementsAre(std::string("🆕 发现新UPS设备: ") + UNIT_NAME + " (/dev/hidraw2)"));
    EXPECT_THAT(lines.matching("预建句柄"), ElementsAre("📱 为新设备 /dev/hidraw2 预建句柄缓存"));
    {
        auto c = cache->lock();
        EXPECT_EQ(c->size(), 1u);
        EXPECT_TRUE(c->contains("/dev/hidraw2"));
    }
    // The new unit keeps exactly one open handle, the cached one; the known unit has none left
    // open.
    EXPECT_EQ(sim::hid::open_handle_count("/dev/hidraw2"), 1);
    EXPECT_EQ(sim::hid::open_handle_count("/dev/hidraw1"), 0);
    EXPECT_EQ(event_texts(), std::vector<std::string>{"ups-devices-updated " + list_json()});
}

// Three arrivals that add nothing: no device, a device with another vendor ID, and a unit already
// in the map. In each case nothing is emitted, printed as new or cached, yet the scan still runs
// to its completion line.
TEST_F(DeviceList, ArrivalWithNothingNewEmitsNothing) {
    struct Case {
        const char* label;
        std::vector<sim::HidSimDevice> world;
        bool unit_known;
    };
    auto not_ups = healthy_unit("/dev/hidraw5");
    // Changing only the vendor ID is enough for the scan to skip the entry.
    not_ups.vendor_id = 0x046D;
    const Case cases[] = {
        {"no device", {}, false},
        {"not a UPS", {not_ups}, false},
        {"already known", {healthy_unit("/dev/hidraw1")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim::hid::set_devices(c.world);
        // The map and the captured lines are reset per case because the cases share one fixture.
        // Page events are not cleared, so every later case also checks that no earlier case
        // emitted anything.
        devices->lock()->clear();
        if (c.unit_known) {
            UpsDevice r;
            r.path = "/dev/hidraw1";
            devices->lock()->emplace(r.path, r);
        }
        lines.clear();
        arrive();
        EXPECT_TRUE(app->page_events().empty());
        EXPECT_TRUE(lines.matching("🆕").empty());
        EXPECT_TRUE(cache->lock()->empty());
        EXPECT_FALSE(lines.matching("🔍 设备扫描完成").empty());
    }
}

// Removal probes each stored path by opening it and drops only the paths that no longer open. It
// also clears a dropped path's cached handle.
TEST_F(DeviceList, RemovalDropsOnlyPathsThatNoLongerOpen) {
    sim::hid::set_devices({healthy_unit("/dev/hidraw1"), healthy_unit("/dev/hidraw2")});
    initial_scan(app, hid_api, devices);
    prebuild_device_handle(hid_api, cache, "/dev/hidraw1");
    prebuild_device_handle(hid_api, cache, "/dev/hidraw2");
    auto gone = stored("/dev/hidraw2");
    auto stays = stored("/dev/hidraw1");
    // Connected 3725 s before the removal.
    set_clock([] { return fixed_time() + std::chrono::seconds(3725); });
    app->clear_page_events();
    lines.clear();
    // Baseline taken after the scan and the prebuilds, so only the removal's probe is counted.
    int opens_of_present = sim::hid::open_count("/dev/hidraw1");
    ASSERT_TRUE(sim::hid::remove_device("/dev/hidraw2"));

    remove();

    EXPECT_EQ(sim::hid::open_count("/dev/hidraw1"), opens_of_present + 1);  // probed once, released at once
    EXPECT_EQ(sim::hid::open_handle_count("/dev/hidraw1"), 1);             // only the cached one
    // Only the unit that still opens remains in the map, unchanged.
    EXPECT_EQ(snapshot(), std::vector<UpsDevice>{stays});
    // The duration 1小时2分5秒 is the 3725 s between the connected_at stored at scan time and the
    // advanced removal clock: 1 h, 2 min, 5 s.
    EXPECT_THAT(lines.lines(),
                ElementsAre("🔌 收到USB设备拔出事件，检查UPS设备状态...",
                            std::string("🗑️ 检测到UPS设备断开: ") + UNIT_NAME + " (/dev/hidraw2) - 连接时长: 1小时2分5秒",
                            "🗑️ 清理设备 /dev/hidraw2 的句柄缓存"));
    EXPECT_FALSE(cache->lock()->contains("/dev/hidraw2"));
    // The update event with the remaining map comes before the removed event listing the dropped
    // devices.
    EXPECT_EQ(event_texts(), (std::vector<std::string>{
                                 "ups-devices-updated " + serialize_ups_device_list({stays}),
                                 "ups-devices-removed " + serialize_ups_device_list({gone}),
                             }));
}

TEST_F(DeviceList, RemovalOfTheLastUnit) {
    sim::hid::set_device(healthy_unit("/dev/hidraw1"));
    initial_scan(app, hid_api, devices);
    auto gone = stored("/dev/hidraw1");
    app->clear_page_events();
    sim::hid::remove_device("/dev/hidraw1");
    remove();
    // When the last unit goes, an update event is still emitted, carrying an empty JSON array.
    EXPECT_EQ(event_texts(), (std::vector<std::string>{
                                 "ups-devices-updated []",
                                 "ups-devices-removed " + serialize_ups_device_list({gone}),
                             }));
    // The duration is 0 because the clock has not moved since the scan.
    EXPECT_TRUE(lines.contains(std::string("🗑️ 检测到UPS设备断开: ") + UNIT_NAME + " (/dev/hidraw1) - 连接时长: 0秒"));
}

// When every stored path still opens, removal drops nothing and emits nothing, and it prints only
// its notice line.
TEST_F(DeviceList, RemovalWithEveryUnitPresentChangesNothing) {
    sim::hid::set_devices({healthy_unit("/dev/hidraw1"), healthy_unit("/dev/hidraw2")});
    initial_scan(app, hid_api, devices);
    app->clear_page_events();
    lines.clear();
    auto before = snapshot();
    remove();
    EXPECT_EQ(snapshot().size(), before.size());
    EXPECT_EQ(sim::hid::open_count("/dev/hidraw1"), 3);  // the scan opened it for both entries, then the probe
    EXPECT_EQ(sim::hid::open_count("/dev/hidraw2"), 1);  // only the probe
    // Every probe handle is closed again. No cached handle exists here because
    // prebuild_device_handle was not called.
    EXPECT_EQ(sim::hid::open_handle_count(), 0);
    EXPECT_THAT(lines.lines(), ElementsAre("🔌 收到USB设备拔出事件，检查UPS设备状态..."));
    EXPECT_TRUE(app->page_events().empty());
}

TEST_F(DeviceList, RemovalOfAPathWithANulByteOrBrokenText) {
    // Such a path can never open again; it is dropped like an unplugged unit.
    UpsDevice odd;
    // The explicit length 12 keeps the embedded NUL; constructing from the literal alone would
    // stop at it.
    odd.path = std::string("/dev/hid\0raw", 12);
    odd.name = "odd";
    odd.connected_at = "not a time";
    devices->lock()->emplace(odd.path, odd);
    remove();
    EXPECT_TRUE(devices->lock()->empty());
    // The printed path shows the NUL escaped as \x00, and the unparseable connected_at yields the
    // unknown duration text.
    EXPECT_TRUE(lines.contains("🗑️ 检测到UPS设备断开: odd (/dev/hid\\x00raw) - 连接时长: 未知"));
}

TEST_F(DeviceList, ListenersWaitBeforeWorking) {
    // Records every requested wait instead of sleeping; the mutex guards seen in case sleep is
    // called from another thread.
    struct Recorder : Sleeper {
        std::mutex m;
        std::vector<Millis> seen;
        void sleep(Millis d) override {
            std::lock_guard l(m);
            seen.push_back(d);
        }
    };
    auto rec = std::make_shared<Recorder>();
    ScopedSleeper recording(rec);
    arrive();
    remove();
    // The arrival handler waits 500 ms once and the removal handler 1000 ms once, in call order,
    // before doing any work.
    EXPECT_THAT(rec->seen, ElementsAre(Millis(500), Millis(1000)));
}

}  // namespace
}  // namespace nuvra
