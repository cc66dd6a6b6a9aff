// The read cycle over simulated units: record updates, events, the failure
// policy and the low-battery rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/print_line.h"
#include "core/time_text.h"
#include "framework/headless_app.h"
#include "low_battery_fixture.h"
#include "test_support.h"
#include "ups_service/countdown.h"
#include "ups_service/device_reader.h"
#include "ups_service/events.h"
#include "ups_service/read_loop.h"

namespace nuvra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::DrivenSleeper;

// Two distinct simulated device paths, so tests can keep separate records for two units in one
// map.
const std::string P1 = "/dev/hidraw-a";
const std::string P2 = "/dev/hidraw-b";
// Every clock read in these tests returns this instant (set in SetUp), so each last_seen a read
// writes equals FIXED_TIME_TEXT: 4 March 2026 plus 5 h 6 min 7 s gives 05:06:07 UTC.
const SystemTime FIXED_TIME = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours(5) +
                              std::chrono::minutes(6) + std::chrono::seconds(7);
const char* FIXED_TIME_TEXT = "2026-03-04 05:06:07 UTC";

// Each test gets a fresh page-event recorder, a driven sleeper, an empty device map and handle
// cache, a running flag that starts true, and a capture of printed lines.
class ReadCycle : public ::testing::Test {
protected:
    std::shared_ptr<HeadlessApp> app = std::make_shared<HeadlessApp>();
    std::shared_ptr<DrivenSleeper> sleeper = std::make_shared<DrivenSleeper>();
    // Optional so SetUp can install the sleeper and a test can swap in another one; emplace
    // destroys the held ScopedSleeper before constructing the new one.
    std::optional<ScopedSleeper> scoped;
    // An empty temporary directory that becomes the whole PATH.
    test::TempDir bin;
    std::optional<test::ScopedEnv> path_env;
    SharedDeviceMap devices = std::make_shared<Guarded<DeviceMap>>();
    SharedHandleCache cache = make_handle_cache();
    // read_loop keeps cycling while this is true; run_cycles' hook sets it false after the last
    // wanted cycle.
    Shared<bool> running = std::make_shared<Guarded<bool>>(true);
    SharedHidContext hid_api;
    LineCapture capture;

    // Order matters: the simulator is emptied before any device is opened, and the clock and
    // sleeper are in place before anything can start a countdown that uses them.
    void SetUp() override {
        sim::hid::reset();
        // No real power program can ever be started from here.
        path_env.emplace("PATH", bin.path().string());
        set_clock([] { return FIXED_TIME; });
        scoped.emplace(sleeper);
        // With others held, a countdown thread cannot move past its first wait, so it never
        // reaches its power action; others_waiting() reaching 1 is how tests see that one started.
        sleeper->hold_others();  // countdowns started here wait in their first step
        test::reset_countdown_flag();
        // Threshold 30, action "shutdown", notifications on; the tests' with() builds the same
        // form.
        test::set_settings(PowerSettings{30, "shutdown", true, false});
        auto ctx = HidContext::create();
        // A fatal failure here skips the test body, so no test runs without a HID context.
        ASSERT_TRUE(ctx.ok()) << ctx.error();
        hid_api = std::make_shared<Guarded<HidContext>>(std::move(ctx.value()));
    }

    // Every countdown thread must have finished before the sleeper and clock it uses are reset
    // below.
    void TearDown() override {
        // End every countdown this test started, then wait for each to say so.
        int started = static_cast<int>(capture.matching("启动倒计时").size());
        clear_countdown_flag();
        // Clearing the flag first means each released countdown sees it clear at its next step and
        // prints its cancellation line instead of acting.
        sleeper->release_others();
        EXPECT_TRUE(test::wait_until([&] {
            return static_cast<int>(capture.matching("🚫 倒计时已被取消").size()) >= started;
        }));
        scoped.reset();
        set_clock(nullptr);
        test::reset_countdown_flag();
        sim::hid::reset();
    }

    // The map is keyed by path, so adding a second record with the same path replaces the first.
    void add_record(const std::string& name, const std::string& path) {
        (*devices->lock())[path] = test::online_record(name, path);
    }

    // Runs read_loop on this thread for `cycles` cycles; `between(n)` runs
    // after cycle n.
    void run_cycles(int cycles, std::function<void(int)> between = nullptr, std::uint64_t read_interval = 2) {
        // The hook runs on each of this thread's waits, once per cycle, with n counting from 1
        // because drive_this_thread resets the count; `between` runs before the stop check so it
        // can change the unit ahead of the next read, and setting running false at n == cycles
        // ends read_loop after exactly that many cycles.
        sleeper->drive_this_thread([&, cycles, between](int n, Millis) {
            if (between) between(n);
            if (n >= cycles) *running->lock() = false;
        });
        UpsConfig config;
        // Seconds: the default 2 gives driven waits of 2000 ms, and 0 gives waits of 0 ms.
        config.read_interval = read_interval;
        // Blocks this thread until the hook clears running; the driven waits return at once, so no
        // real time passes.
        read_loop(config, devices, cache, app, running, hid_api);
    }

    // Keeps only the wanted names, in the order sent and with repeats, so tests can check ordering
    // among a few event kinds.
    std::vector<std::string> names_of(const std::vector<std::string>& wanted) {
        std::vector<std::string> out;
        for (auto& n : app->page_event_names())
            if (std::find(wanted.begin(), wanted.end(), n) != wanted.end()) out.push_back(n);
        return out;
    }

    UpsDevice record(const std::string& path) { return devices->lock()->at(path); }
};

// With no records, each cycle still makes exactly one wait of read_interval.
TEST_F(ReadCycle, EmptyMapStillWaitsEveryInterval) {
    run_cycles(3);
    EXPECT_THAT(sleeper->driven_waits(), ElementsAre(Millis(2000), Millis(2000), Millis(2000)));
    EXPECT_THAT(app->page_events(), IsEmpty());
    *running->lock() = true;
    // A fresh sleeper so driven_waits lists only the second run's waits.
    sleeper = std::make_shared<DrivenSleeper>();
    scoped.emplace(sleeper);
    run_cycles(2, nullptr, 0);
    EXPECT_THAT(sleeper->driven_waits(), ElementsAre(Millis(0), Millis(0)));
}

// A loop that is already stopped reads no report at all.
TEST_F(ReadCycle, StoppedFlagEndsTheLoopBeforeAnyRead) {
    test::plug_unit(P1, 80, true, false);
    add_record("UPS-A", P1);
    *running->lock() = false;
    UpsConfig config;
    read_loop(config, devices, cache, app, running, hid_api);
    EXPECT_EQ(sim::hid::feature_report_calls(P1), 0);
    EXPECT_THAT(sleeper->driven_waits(), IsEmpty());
}

// One good read: the stored record takes its time from the fixed clock and its variables from the
// report (charge 80, AC bit set), keeps its other fields, and the page gets one data event whose
// payload is that stored record.
TEST_F(ReadCycle, ReadingUpdatesTheRecordAndIsSentToThePage) {
    test::plug_unit(P1, 80, true, false);
    add_record("UPS-A", P1);
    run_cycles(1);
    UpsDevice r = record(P1);
    EXPECT_EQ(r.last_seen, FIXED_TIME_TEXT);
    EXPECT_EQ(r.variables.at("battery.charge"), "80");
    EXPECT_EQ(r.variables.at("ups.ac_present"), "true");
    EXPECT_FALSE(r.status.empty());
    EXPECT_EQ(r.name, "UPS-A");  // the rest of the record is kept
    auto events = app->page_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "ups-device-data-updated");
    EXPECT_EQ(events[0].payload, payload_json(r));
}

// Records marked offline are skipped by every cycle: no report request, no event.
TEST_F(ReadCycle, OfflineRecordsAreNotRead) {
    test::plug_unit(P1, 80, true, false);
    add_record("UPS-A", P1);
    devices->lock()->at(P1).is_online = false;
    run_cycles(2);
    EXPECT_EQ(sim::hid::feature_report_calls(P1), 0);
    EXPECT_THAT(app->page_events(), IsEmpty());
}

// Every read fails: the count runs 1, 2, 3; at the third the probe finds the unit still present,
// so only the cached handle is dropped and the count restarts, making the fourth failure count 1
// again.
TEST_F(ReadCycle, ThirdFailureProbesAndTheFourthCountsFromOne) {
    test::plug_unit(P1, 80, true, false);
    sim::hid::update_device(P1, [](sim::HidSimDevice& d) { d.fail_read = true; });
    add_record("UPS-A", P1);
    run_cycles(4);
    const std::string fail = "读取HID报告失败: 无法读取任何指定的HID报告";
    EXPECT_THAT(capture.matching("数据读取失败"),
                ElementsAre("⚠️ 设备 " + P1 + " 数据读取失败 (第1次): " + fail,
                            "⚠️ 设备 " + P1 + " 数据读取失败 (第2次): " + fail,
                            "⚠️ 设备 " + P1 + " 数据读取失败 (第3次): " + fail,
                            "⚠️ 设备 " + P1 + " 数据读取失败 (第1次): " + fail));
    // The probe opened the unit: only the cached handle goes, after the third failure.
    auto lines = capture.lines();
    // The two lines right after the third failure must be the cache clear and then the
    // consecutive-failure message, in that order.
    auto third = std::find(lines.begin(), lines.end(), "⚠️ 设备 " + P1 + " 数据读取失败 (第3次): " + fail);
    ASSERT_NE(third, lines.end());
    EXPECT_EQ(*(third + 1), "🗑️ 清理设备 " + P1 + " 的句柄缓存");
    EXPECT_EQ(*(third + 2), "🗑️ 设备 " + P1 + " 连续失败3次，清理句柄缓存");
    EXPECT_EQ(capture.matching("连续失败").size(), 1u);
    EXPECT_THAT(capture.matching("USB已断开"), IsEmpty());
    // Opens: the first read, the probe, and the read after the eviction.
    EXPECT_EQ(sim::hid::open_count(P1), 3);
    EXPECT_THAT(app->page_events(), IsEmpty());
}

// Nine failing cycles are three runs of counts 1 to 3, hence three probe messages.
TEST_F(ReadCycle, ProbeAtEveryThirdConsecutiveFailure) {
    test::plug_unit(P1, 80, true, false);
    sim::hid::update_device(P1, [](sim::HidSimDevice& d) { d.fail_read = true; });
    add_record("UPS-A", P1);
    run_cycles(9);
    EXPECT_EQ(capture.matching("连续失败3次").size(), 3u);
}

TEST_F(ReadCycle, ASuccessInBetweenRestartsTheCount) {
    test::plug_unit(P1, 80, true, false);
    add_record("UPS-A", P1);
    auto set_fail = [](bool f) { sim::hid::update_device(P1, [f](sim::HidSimDevice& d) { d.fail_read = f; }); };
    set_fail(true);
    // fail, fail, success, fail, fail
    run_cycles(5, [&](int n) { set_fail(n != 2); });
    auto failures = capture.matching("数据读取失败");
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_THAT(failures[2], ::testing::HasSubstr("(第1次)"));
    EXPECT_THAT(failures[3], ::testing::HasSubstr("(第2次)"));
    EXPECT_THAT(capture.matching("连续失败"), IsEmpty());
    // The one good read in cycle 3 is the only data event.
    EXPECT_THAT(app->page_event_names(), ElementsAre("ups-device-data-updated"));
}

// Cycle 1 reads, then the unit is removed; cycles 2 to 4 fail with counts 1 to 3, and at the third
// the probe finds no unit, reports the disconnect and sends the removal event instead of the
// consecutive-failure message.
TEST_F(ReadCycle, UnplugDetectedByTheProbeRunsTheRemovalListenerOnThisThread) {
    test::plug_unit(P1, 80, true, false);
    add_record("UPS-A", P1);
    std::thread::id listener_thread;
    app->listen_event("usb-device-removed", [&](const Event& e) {
        EXPECT_EQ(e.payload, "null");
        listener_thread = std::this_thread::get_id();
        // Erasing the record is what keeps cycle 5 from reading, giving exactly three failure
        // lines.
        devices->lock()->erase(P1);  // what the service's own listener does with a gone unit
    });
    run_cycles(5, [&](int n) {
        if (n == 1) sim::hid::remove_device(P1);
    });
    // run_cycles runs read_loop on this thread, so equal ids show the listener ran inside the loop
    // rather than on another thread.
    EXPECT_EQ(listener_thread, std::this_thread::get_id());
    EXPECT_EQ(capture.matching("数据读取失败").size(), 3u);  // nothing read after the removal
    EXPECT_THAT(capture.matching("USB已断开"), ElementsAre("🔌 设备 " + P1 + " USB已断开，发送设备拔出事件"));
    EXPECT_THAT(capture.matching("连续失败"), IsEmpty());
    EXPECT_THAT(app->page_event_names(), ElementsAre("ups-device-data-updated", "usb-device-removed"));
}

TEST_F(ReadCycle, ReadingForAPathThatLeftTheMapIsDropped) {
    test::plug_unit(P1, 80, true, false);
    add_record("UPS-A", P1);
    // The gate holds the read inside the simulator so the record can vanish while the read is in
    // flight; the loop therefore runs on its own thread, which run_cycles marks as the driven one.
    sim::hid::ReadGate gate(P1);
    std::thread loop([&] { run_cycles(1); });
    ASSERT_TRUE(gate.wait_entered());
    devices->lock()->erase(P1);
    gate.release();
    loop.join();
    // The finished reading is dropped: the record is not recreated, no event goes out and the
    // low-battery rule does not run.
    EXPECT_TRUE(devices->lock()->empty());
    EXPECT_THAT(app->page_events(), IsEmpty());
    EXPECT_THAT(capture.matching("电量不足"), IsEmpty());
}

// Charge 30 equals the threshold 30 while on battery, so the rule fires: the warning event goes
// out before the data event of the same reading.
TEST_F(ReadCycle, LowBatteryReadingWarnsThenSendsTheData) {
    test::plug_unit(P1, 30, false, true);
    add_record("UPS-A", P1);
    run_cycles(1);
    EXPECT_THAT(app->page_event_names(), ElementsAre("ups-low-battery-warning", "ups-device-data-updated"));
    EXPECT_EQ(app->page_events()[0].payload,
              R"({"action":"shutdown","battery_charge":30,"countdown":30,"device_name":"UPS-A","threshold":30})");
    EXPECT_THAT(capture.matching("启动倒计时"),
                ElementsAre("⚠️ 设备 UPS-A 电量不足！当前电量: 30%, 阈值: 30%, AC电源: false, 正在放电: true, 启动倒计时"));
    // The started countdown is held in its first wait; TearDown ends it.
    ASSERT_TRUE(test::wait_until([&] { return sleeper->others_waiting() == 1; }));
}

TEST_F(ReadCycle, ActiveCountdownBlocksASecondAndPowerBackClearsIt) {
    test::plug_unit(P1, 20, false, true);
    add_record("UPS-A", P1);
    // Cycle 1 (charge 20 on battery) starts a countdown; cycle 2 is on battery above the threshold
    // and only sends data; cycle 3 has mains back, so power-restored is sent before that reading's
    // data; cycle 4 only sends data.
    run_cycles(4, [&](int n) {
        if (n == 1) test::set_unit_power(P1, 95, false, true);  // on battery, above the threshold
        if (n == 2) test::set_unit_power(P1, 95, true, false);  // mains back
    });
    EXPECT_EQ(capture.matching("启动倒计时").size(), 1u);
    EXPECT_THAT(names_of({"ups-low-battery-warning", "ups-power-restored", "ups-device-data-updated"}),
                ElementsAre("ups-low-battery-warning", "ups-device-data-updated", "ups-device-data-updated",
                            "ups-power-restored", "ups-device-data-updated", "ups-device-data-updated"));
    EXPECT_THAT(capture.matching("🔌 电源已恢复"), ElementsAre("🔌 电源已恢复，倒计时已取消"));
    EXPECT_FALSE(test::countdown_flag().active);
}

// One row of the rule table: the settings (nullopt for none yet), the record's variables, whether
// a countdown is already marked active, and whether the rule must start a countdown or report
// power back.
struct RuleCase {
    const char* name;
    std::optional<PowerSettings> settings;
    VariablesMap vars;
    bool active_before;
    bool starts;
    bool restores;
};

// Builds settings with the given threshold, action and notify choice; the fourth field is always
// false.
PowerSettings with(std::uint8_t threshold, const char* action = "shutdown", bool notify = true) {
    return PowerSettings{threshold, action, notify, false};
}

// ups.status is always present so the map is never empty (empty variables make the rule skip the
// record); a nullopt leaves that key out.
VariablesMap vars(std::optional<const char*> charge, std::optional<const char*> ac, std::optional<const char*> dis) {
    VariablesMap v{{"ups.status", "x"}};
    if (charge) v["battery.charge"] = *charge;
    if (ac) v["ups.ac_present"] = *ac;
    if (dis) v["ups.discharging"] = *dis;
    return v;
}

// Settings are re-read at each reading: cycle 1 has charge 50 above threshold 30, cycle 2 has
// action none, and only cycle 3, with threshold 60, starts a countdown; notifications are off
// there, so no warning event joins the three data events.
TEST_F(ReadCycle, SettingsAreFetchedForEveryReading) {
    test::plug_unit(P1, 50, false, true);
    add_record("UPS-A", P1);
    test::set_settings(with(30));
    run_cycles(3, [&](int n) {
        if (n == 1) test::set_settings(with(30, "none"));
        if (n == 2) test::set_settings(with(60, "sleep", false));
    });
    EXPECT_THAT(capture.matching("启动倒计时"),
                ElementsAre("⚠️ 设备 UPS-A 电量不足！当前电量: 50%, 阈值: 60%, AC电源: false, 正在放电: true, 启动倒计时"));
    EXPECT_THAT(app->page_event_names(),
                ElementsAre("ups-device-data-updated", "ups-device-data-updated", "ups-device-data-updated"));
}

// The rows pin the parsing: a leading plus counts (+30 is 30), while unreadable text, values above
// 255, fractions and a missing key count as 0, which threshold 0 still meets; power counts as back
// unless AC is exactly "false" and discharging exactly "true"; action none and missing settings
// change nothing at all.
TEST_F(ReadCycle, LowBatteryRuleTable) {
    const RuleCase cases[] = {
        {"charge equal to the threshold", with(30), vars("30", "false", "true"), false, true, false},
        {"charge one above", with(30), vars("31", "false", "true"), false, false, false},
        {"leading plus", with(30), vars("+30", "false", "true"), false, true, false},
        {"unreadable charge counts as 0", with(0), vars("abc", "false", "true"), false, true, false},
        {"charge above 255 counts as 0", with(0), vars("256", "false", "true"), false, true, false},
        {"fraction counts as 0", with(0), vars("30.5", "false", "true"), false, true, false},
        {"missing charge counts as 0", with(0), vars(std::nullopt, "false", "true"), false, true, false},
        {"threshold 255", with(255), vars("255", "false", "true"), false, true, false},
        {"active: no second countdown", with(30), vars("10", "false", "true"), true, false, false},
        {"active and above threshold on battery", with(30), vars("90", "false", "true"), true, false, false},
        {"ac back while active", with(30), vars("10", "true", "true"), true, false, true},
        {"not discharging while active", with(30), vars("10", "false", "false"), true, false, true},
        {"missing ac key means mains", with(30), vars("10", std::nullopt, "true"), true, false, true},
        {"missing discharging key", with(30), vars("10", "false", std::nullopt), true, false, true},
        {"ac text other than false", with(30), vars("10", "False", "true"), true, false, true},
        {"mains and inactive", with(30), vars("10", "true", "false"), false, false, false},
        {"action none does nothing", with(30, "none"), vars("10", "true", "false"), true, false, false},
        {"action none on battery", with(30, "none"), vars("10", "false", "true"), false, false, false},
        {"no settings yet", std::nullopt, vars("10", "false", "true"), false, false, false},
        {"no settings, active", std::nullopt, vars("10", "true", "false"), true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::set_settings(c.settings);
        test::reset_countdown_flag();
        // Marks a countdown as running without starting a thread for it.
        if (c.active_before) *COUNTDOWN_ACTIVE->lock() = true;
        app->clear_page_events();
        capture.clear();
        UpsDevice d = test::online_record("UPS-A", P1);
        d.variables = c.vars;
        apply_low_battery_rule(app, d);
        EXPECT_EQ(capture.matching("启动倒计时").size(), c.starts ? 1u : 0u);
        EXPECT_EQ(app->page_events_named("ups-power-restored").size(), c.restores ? 1u : 0u);
        // A start sets the flag, a restore clears it, and otherwise it keeps the state it had
        // before.
        bool expected_active = c.starts || (c.active_before && !c.restores);
        EXPECT_EQ(test::countdown_flag().active, expected_active);
        // A case that starts one must end it before the next case, or the next start would find
        // the flag busy and two held threads would share the sleeper.
        if (c.starts) {
            // Its countdown waits in its first step; end it before the next case.
            ASSERT_TRUE(test::wait_until([&] { return sleeper->others_waiting() == 1; }));
            clear_countdown_flag();
            sleeper->release_others();
            ASSERT_TRUE(test::wait_until([&] { return capture.contains("🚫 倒计时已被取消"); }));
            // Waiting until no thread is inside sleep makes sure the released countdown has left
            // its wait before others are held again for the next case.
            ASSERT_TRUE(test::wait_until([&] { return sleeper->others_waiting() == 0; }));
            sleeper->hold_others();
        }
    }
}

// A countdown's power action under way (its mark set, the flag cleared):
// no new countdown, and power back is reported only when a countdown runs;
// the mark is left to the countdown that acts.
TEST_F(ReadCycle, APowerActionUnderWayHoldsOffTheNextCountdownOnly) {
    struct Case {
        const char* name;
        VariablesMap vars;
        bool active_before;
        bool restores;
    };
    // Each case has the acting mark set; only the third has a countdown marked active as well.
    const Case cases[] = {
        {"low on battery", vars("10", "false", "true"), false, false},
        {"mains back", vars("10", "true", "false"), false, false},
        {"mains back while a countdown runs", vars("10", "true", "false"), true, true},
    };
    test::set_settings(with(30));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::reset_countdown_flag();
        {
            auto flag = COUNTDOWN_ACTIVE->lock();
            flag->active = c.active_before;
            // A nonzero acting mark; the rule must leave it exactly as set.
            flag->acting = 41;
        }
        app->clear_page_events();
        capture.clear();
        UpsDevice d = test::online_record("UPS-A", P1);
        d.variables = c.vars;
        apply_low_battery_rule(app, d);
        EXPECT_THAT(capture.matching("启动倒计时"), IsEmpty());
        EXPECT_EQ(app->page_events_named("ups-power-restored").size(), c.restores ? 1u : 0u);
        EXPECT_EQ(capture.matching("🔌 电源已恢复，倒计时已取消").size(), c.restores ? 1u : 0u);
        EXPECT_FALSE(test::countdown_flag().active);
        EXPECT_EQ(test::countdown_flag().acting, 41u);
    }
}

// The first call has an offline record and the second an empty variables map; neither prints,
// sends or touches the flag.
TEST_F(ReadCycle, RuleSkipsOfflineAndEmptyRecords) {
    UpsDevice d = test::online_record("UPS-A", P1);
    d.variables = vars("10", "false", "true");
    d.is_online = false;
    apply_low_battery_rule(app, d);
    d.is_online = true;
    d.variables.clear();
    apply_low_battery_rule(app, d);
    EXPECT_THAT(capture.lines(), IsEmpty());
    EXPECT_FALSE(test::countdown_flag().active);
}

// Notifications on: the start line is followed by the notification line, the body names the action
// by its label, and the flag gets a nonzero episode.
TEST_F(ReadCycle, StartWithNotificationsOn) {
    UpsDevice d = test::online_record("UPS-A", P1);
    d.variables = vars("25", "false", "true");
    test::set_settings(with(40, "sleep"));
    apply_low_battery_rule(app, d);
    EXPECT_THAT(capture.lines(),
                ElementsAre("⚠️ 设备 UPS-A 电量不足！当前电量: 25%, 阈值: 40%, AC电源: false, 正在放电: true, 启动倒计时",
                            "📢 已发送系统通知: UPS电量不足"));
    auto notes = app->notifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "⚠️ UPS电量不足警告");
    EXPECT_EQ(notes[0].body, "设备: UPS-A\n当前电量: 25%\n阈值: 40%\n将在30秒后执行: 睡眠");
    auto events = app->page_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "ups-low-battery-warning");
    EXPECT_EQ(events[0].payload,
              R"({"action":"sleep","battery_charge":25,"countdown":30,"device_name":"UPS-A","threshold":40})");
    CountdownFlag flag = test::countdown_flag();
    EXPECT_TRUE(flag.active);
    EXPECT_NE(flag.episode, 0u);
    ASSERT_TRUE(test::wait_until([&] { return sleeper->others_waiting() == 1; }));
}

// With notifications off, the warning event is not sent either; only the log line and the
// countdown remain.
TEST_F(ReadCycle, StartWithNotificationsOffOnlyLogsAndStartsTheCountdown) {
    UpsDevice d = test::online_record("UPS-A", P1);
    d.variables = vars("25", "false", "true");
    test::set_settings(with(40, "shutdown", false));
    apply_low_battery_rule(app, d);
    EXPECT_THAT(capture.lines(),
                ElementsAre("⚠️ 设备 UPS-A 电量不足！当前电量: 25%, 阈值: 40%, AC电源: false, 正在放电: true, 启动倒计时"));
    EXPECT_THAT(app->notifications(), IsEmpty());
    EXPECT_THAT(app->page_events(), IsEmpty());
    EXPECT_TRUE(test::countdown_flag().active);
    ASSERT_TRUE(test::wait_until([&] { return sleeper->others_waiting() == 1; }));
}

// An action the labels do not know still starts a countdown, and the payload carries its text as
// given; the failing notification prints one error line.
TEST_F(ReadCycle, UnknownActionIsLabelledWithItself) {
    UpsDevice d = test::online_record("UPS-A", P1);
    d.variables = vars("5", "false", "true");
    test::set_settings(with(30, "hibernate"));
    app->fail_notifications("no notification daemon");
    apply_low_battery_rule(app, d);
    EXPECT_THAT(capture.matching("通知"), ElementsAre("❌ 发送系统通知失败: no notification daemon"));
    app->fail_notifications(std::nullopt);
    EXPECT_EQ(app->page_events_named("ups-low-battery-warning").at(0).payload,
              R"({"action":"hibernate","battery_charge":5,"countdown":30,"device_name":"UPS-A","threshold":30})");
    ASSERT_TRUE(test::wait_until([&] { return sleeper->others_waiting() == 1; }));

    // The body names the action with its own text.
    clear_countdown_flag();
    sleeper->release_others();
    ASSERT_TRUE(test::wait_until([&] { return capture.contains("🚫 倒计时已被取消"); }));
    capture.clear();
    // Holding again makes the second countdown wait in its first step like the first.
    sleeper->hold_others();
    apply_low_battery_rule(app, d);
    ASSERT_EQ(app->notifications().size(), 1u);
    EXPECT_EQ(app->notifications()[0].body, "设备: UPS-A\n当前电量: 5%\n阈值: 30%\n将在30秒后执行: hibernate");
    ASSERT_TRUE(test::wait_until([&] { return sleeper->others_waiting() == 1; }));
}

// Flag active and AC true: power-restored is reported even though discharging is also true, with
// both flags in the payload taken from the reading.
TEST_F(ReadCycle, PowerRestoredForm) {
    UpsDevice d = test::online_record("UPS-B", P2);
    d.variables = vars("85", "true", "true");
    *COUNTDOWN_ACTIVE->lock() = true;
    apply_low_battery_rule(app, d);
    auto events = app->page_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "ups-power-restored");
    EXPECT_EQ(events[0].payload,
              R"({"ac_present":true,"battery_charge":85,"device_name":"UPS-B","is_discharging":true,"message":"电源已恢复，倒计时取消"})");
    ASSERT_EQ(app->notifications().size(), 1u);
    EXPECT_EQ(app->notifications()[0].title, "✅ UPS电源已恢复");
    EXPECT_EQ(app->notifications()[0].body, "设备: UPS-B\n电源已恢复，倒计时已取消");
    EXPECT_THAT(capture.lines(), ElementsAre("📢 已发送电源恢复系统通知", "🔌 电源已恢复，倒计时已取消"));
    EXPECT_FALSE(test::countdown_flag().active);

    // The next such reading does nothing: the flag is clear now.
    apply_low_battery_rule(app, d);
    // The second reading finds the flag clear and sends nothing more.
    EXPECT_EQ(app->page_events().size(), 1u);

    // Notifications off: the event still goes out, the notification does not.
    test::set_settings(with(30, "shutdown", false));
    *COUNTDOWN_ACTIVE->lock() = true;
    capture.clear();
    // Notification sending is made to fail so that any attempt would print an error line; the
    // single expected line shows none is attempted when notifications are off.
    app->fail_notifications("unused");
    apply_low_battery_rule(app, d);
    EXPECT_EQ(app->page_events_named("ups-power-restored").size(), 2u);
    EXPECT_THAT(capture.lines(), ElementsAre("🔌 电源已恢复，倒计时已取消"));
}

// A busy flag starts nothing, and clears nothing, so it reports nothing:
// the next reading sees the flag again.
TEST_F(ReadCycle, BusyFlagStartsNothingAndReportsNothing) {
    // Runs `reading` while another thread holds the flag's lock.
    const auto while_busy = [](const std::function<void()>& reading) {
        // The holder thread keeps the flag's lock until done is set; `held` makes sure it has the
        // lock before the reading runs.
        std::promise<void> held, done;
        std::thread holder([&] {
            auto guard = COUNTDOWN_ACTIVE->lock();
            held.set_value();
            done.get_future().wait();
        });
        held.get_future().wait();
        // The reading runs while the lock is held elsewhere, so the test only finishes if the rule
        // returns without waiting for that lock.
        reading();
        done.set_value();
        holder.join();
    };
    UpsDevice on_battery = test::online_record("UPS-A", P1);
    on_battery.variables = vars("10", "false", "true");
    UpsDevice on_mains = on_battery;
    on_mains.variables = vars("10", "true", "false");

    // On battery with the lock busy: no countdown, and the flag stays inactive.
    while_busy([&] { apply_low_battery_rule(app, on_battery); });
    EXPECT_THAT(capture.matching("启动倒计时"), IsEmpty());
    EXPECT_FALSE(test::countdown_flag().active);

    // A real episode marked active, so a free lock would see power back and report it.
    test::begin_countdown_episode();
    // Mains back with the lock busy: nothing is sent, printed or notified, and the flag stays
    // active for the next reading to see.
    while_busy([&] { apply_low_battery_rule(app, on_mains); });
    EXPECT_THAT(app->page_events(), IsEmpty());
    EXPECT_THAT(capture.lines(), IsEmpty());
    EXPECT_THAT(app->notifications(), IsEmpty());
    EXPECT_TRUE(test::countdown_flag().active);

    // Same reading with the lock free: power back is reported once and the flag cleared.
    apply_low_battery_rule(app, on_mains);
    EXPECT_EQ(app->page_events_named("ups-power-restored").size(), 1u);
    EXPECT_THAT(capture.matching("🔌"), ElementsAre("🔌 电源已恢复，倒计时已取消"));
    EXPECT_FALSE(test::countdown_flag().active);
}

TEST_F(ReadCycle, CancelledEpisodeIsFollowedByANewOneAtTheNextReading) {
    test::plug_unit(P1, 10, false, true);
    add_record("UPS-A", P1);
    // Cycle 1 starts a countdown and between(1) cancels it; cycle 2 is still low on battery and
    // starts a new one; cycle 3 is blocked by that active countdown, giving two starts and two
    // warnings.
    run_cycles(3, [&](int n) {
        if (n == 1) {
            EXPECT_TRUE(cancel_current_countdown().ok());
        }
    });
    EXPECT_EQ(capture.matching("启动倒计时").size(), 2u);
    EXPECT_EQ(app->page_events_named("ups-low-battery-warning").size(), 2u);
    EXPECT_TRUE(test::countdown_flag().active);
}

// One flag covers every unit: a countdown started for A is cleared by B's reading on mains, and
// the restore report carries B's data.
TEST_F(ReadCycle, TwoUnitsMainsOnOneClearsTheOthersCountdown) {
    UpsDevice a = test::online_record("UPS-A", P1);
    a.variables = vars("10", "false", "true");
    UpsDevice b = test::online_record("UPS-B", P2);
    b.variables = vars("90", "true", "false");
    apply_low_battery_rule(app, a);
    ASSERT_TRUE(test::countdown_flag().active);
    ASSERT_TRUE(test::wait_until([&] { return sleeper->others_waiting() == 1; }));
    apply_low_battery_rule(app, b);
    auto restored = app->page_events_named("ups-power-restored");
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].payload,
              R"({"ac_present":true,"battery_charge":90,"device_name":"UPS-B","is_discharging":false,"message":"电源已恢复，倒计时取消"})");
    EXPECT_FALSE(test::countdown_flag().active);
    // A's countdown ends as cancelled at its next step.
    sleeper->release_others();
    ASSERT_TRUE(test::wait_until([&] { return capture.contains("🚫 倒计时已被取消"); }));
    EXPECT_THAT(capture.matching("⏰"), IsEmpty());
}

}  // namespace
}  // namespace nuvra
