/*
 * Exercises the shell's command functions against one simulated HID unit and the headless
 * application that ShellTest sets up. Covered here are starting, replacing and stopping the UPS
 * service held in UPS_SERVICE, and updating and saving power settings. Also covered are the
 * configuration paths, cancelling a countdown through COUNTDOWN_ACTIVE, showing and hiding the
 * main window, and running power actions through a systemctl found on PATH. Each test starts from
 * the state reset_shell_state leaves, and the fixture's destructor resets it again. The death
 * tests run their checks in a child and report through the exit code, where 7 means every check
 * held.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/fatal.h"
#include "shell/commands.h"
#include "power/power_settings.h"
#include "shell/service_slot.h"
#include "shell_fixture.h"
#include "ups_service/countdown_flag.h"
#include "ups_service/hid_access.h"
#include "ups_service/records_json.h"

namespace nuvra::test {
namespace {

// A well-formed configuration with all three fields; start() uses it unless given another.
const char* const DEFAULT_CONFIG = R"({"scan_interval":10,"read_interval":2,"enable_auto_discovery":true})";

// Reads the raw pointer under the slot's lock (nullptr when the slot is empty); tests compare it
// across calls to tell whether the held service was kept, replaced or cleared.
UpsService* held_service() { return UPS_SERVICE.lock()->get(); }

using test::RecordingSleeper;

class ServiceCommandsTest : public ShellTest {
protected:
    // Every test here sees one healthy simulated unit at /dev/hidraw3, so a start can find a
    // device.
    ServiceCommandsTest() { sim::hid::set_device(sim::healthy_unit("/dev/hidraw3")); }
    // The ASSERT inside this void helper returns only from the helper, so a failed start marks the
    // test failed but the calling test body goes on.
    void start(const std::string& config = DEFAULT_CONFIG) {
        auto r = start_ups_monitor_with_config(app_, config);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), "Nuvra UPS监控服务启动成功");
    }
    // Counts whole-line matches, so a stop message can be checked to appear once per real stop.
    std::size_t count(const LineCapture& out, const std::string& line) {
        auto lines = out.lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

// The second stop finds the slot empty, prints no further stop line and answers the not-running
// text; with no service held the device list is empty.
TEST_F(ServiceCommandsTest, StopTwiceThenNotRunning) {
    start();
    EXPECT_TRUE(is_ups_monitor_running());
    LineCapture out;
    EXPECT_EQ(stop_ups_monitor(), "Nuvra UPS监控服务已停止");
    EXPECT_EQ(count(out, "🛑 停止NuvraBloc UPS监控后台服务..."), 1u);
    EXPECT_FALSE(is_ups_monitor_running());
    EXPECT_EQ(held_service(), nullptr);
    EXPECT_EQ(stop_ups_monitor(), "Nuvra UPS监控服务未运行");
    EXPECT_EQ(count(out, "🛑 停止NuvraBloc UPS监控后台服务..."), 1u);
    EXPECT_FALSE(is_ups_monitor_running());
    EXPECT_TRUE(get_ups_devices().empty());
}

// Each malformed text must be refused with the parser's own error behind the prefix. The cases are
// an empty object, arrays of two and four elements, empty text, non-JSON, a negative interval and
// a missing field. The running service must be neither stopped nor replaced, and no service start
// or stop line is printed.
TEST_F(ServiceCommandsTest, BadConfigurationTextKeepsTheRunningService) {
    start();
    UpsService* before = held_service();
    const std::vector<std::string> texts{"{}", "[10,2]", "", "not json", R"({"scan_interval":-1,"read_interval":2,"enable_auto_discovery":true})",
                                         R"({"scan_interval":10,"read_interval":2})", "[10,2,true,1]"};
    LineCapture out;
    for (const auto& text : texts) {
        auto reader = deserialize_ups_config(text);
        ASSERT_FALSE(reader.ok()) << text;
        auto r = start_ups_monitor_with_config(app_, text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), "配置解析失败: " + reader.error());
    }
    // Pins the wording of a missing-field error, including its line and column.
    EXPECT_EQ(deserialize_ups_config("{}").error(), "missing field `scan_interval` at line 1 column 2");
    EXPECT_TRUE(out.matching("NuvraBloc UPS监控后台服务").empty());
    EXPECT_EQ(held_service(), before);
    EXPECT_TRUE(is_ups_monitor_running());
}

// Waiting for one data update first means the old service's read thread is already running; the
// RecordingSleeper installed after that records the waits the replacement asks for.
TEST_F(ServiceCommandsTest, NewConfigurationReplacesTheRunningService) {
    start();
    ASSERT_TRUE(app_->wait_for_events("ups-device-data-updated", 1, Millis(3000)));
    UpsService* before = held_service();
    auto sleeper = std::make_shared<RecordingSleeper>();
    set_sleeper(sleeper);
    LineCapture out;
    start(R"({"scan_interval":10,"read_interval":5,"enable_auto_discovery":true})");
    EXPECT_NE(held_service(), before);
    EXPECT_TRUE(is_ups_monitor_running());
    // The old service was stopped (its 2 s wait) before the new one started.
    auto lines = out.lines();
    // index_of gives -1 when a line is absent, so the first check fails if the stop line never
    // appeared, and the second shows the new start came after the old stop.
    auto stopped = index_of(lines, "✅ NuvraBloc UPS监控后台服务已完全停止");
    auto started = index_of(lines, "🔌 启动NuvraBloc UPS监控后台服务...");
    EXPECT_GE(stopped, 0);
    EXPECT_GT(started, stopped);
    // One stopped event for the replaced service, and one started event for each of the two
    // starts.
    EXPECT_EQ(app_->page_events_named("ups-monitor-stopped").size(), 1u);
    EXPECT_EQ(app_->page_events_named("ups-monitor-started").size(), 2u);
    // The new read thread waits 5 s between its cycles.
    auto before_reads = app_->page_events_named("ups-device-data-updated").size();
    // Two further updates guarantee the new read thread has passed at least one wait between
    // cycles; read_interval 5 should appear as a 5000 ms request.
    ASSERT_TRUE(app_->wait_for_events("ups-device-data-updated", before_reads + 2, Millis(3000)));
    auto asked = sleeper->asked();
    EXPECT_NE(std::find(asked.begin(), asked.end(), Millis(5000)), asked.end());
    // Puts back a ScaledSleeper built with 100, the value the fixture's fast_ uses, in place of
    // the recorder.
    set_sleeper(std::make_shared<ScaledSleeper>(100));
}

// With HID initialisation made to fail, HidContext::create yields the expected error text. The
// start still stops the old service first, printing one stop line, then fails to create a new one.
// It leaves the stopped service's pointer in the slot: the slot is not empty, yet nothing runs and
// no devices are reported.
TEST_F(ServiceCommandsTest, FailedCreationLeavesTheStoppedServiceInTheSlot) {
    start();
    UpsService* before = held_service();
    sim::hid::set_init_fails(true);
    auto expected = HidContext::create();
    ASSERT_FALSE(expected.ok());
    LineCapture out;
    auto r = start_ups_monitor_with_config(app_, DEFAULT_CONFIG);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "启动Nuvra UPS监控服务失败: " + expected.error());
    EXPECT_EQ(held_service(), before);
    EXPECT_FALSE(is_ups_monitor_running());
    EXPECT_TRUE(get_ups_devices().empty());
    EXPECT_EQ(count(out, "🛑 停止NuvraBloc UPS监控后台服务..."), 1u);
    // The failure is only returned to the caller, not printed.
    EXPECT_TRUE(out.matching("启动Nuvra UPS监控服务失败").empty());

    // A later start stops the old one again, then replaces it.
    sim::hid::set_init_fails(false);
    // The next good start stops the held, already-stopped service again, bringing the stop line
    // count to 2, and then installs a new service.
    start();
    EXPECT_NE(held_service(), before);
    EXPECT_TRUE(is_ups_monitor_running());
    EXPECT_EQ(count(out, "🛑 停止NuvraBloc UPS监控后台服务..."), 2u);
}

// With nothing ever started, a failed creation leaves the slot empty; rfind at position 0 checks
// only the prefix, since the rest of the message comes from the simulation.
TEST_F(ServiceCommandsTest, FailedCreationWithAnEmptySlotLeavesItEmpty) {
    sim::hid::set_init_fails(true);
    auto r = start_ups_monitor_with_config(app_, DEFAULT_CONFIG);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("启动Nuvra UPS监控服务失败: hidapi error: ", 0), 0u) << r.error();
    EXPECT_EQ(held_service(), nullptr);
    EXPECT_FALSE(is_ups_monitor_running());
    EXPECT_EQ(stop_ups_monitor(), "Nuvra UPS监控服务未运行");
}

// Before any start the list is empty; after the devices-updated event the held service reports the
// single simulated unit, and stopping clears it again.
TEST_F(ServiceCommandsTest, DevicesComeFromTheHeldService) {
    EXPECT_TRUE(get_ups_devices().empty());
    start();
    ASSERT_TRUE(app_->wait_for_events("ups-devices-updated", 1, Millis(3000)));
    auto devices = get_ups_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, "/dev/hidraw3");
    stop_ups_monitor();
    EXPECT_TRUE(get_ups_devices().empty());
}

// --- settings, countdown, paths, window, power action ---

using CommandsTest = ShellTest;

// The action text is stored as given, although execute_power_action refuses hibernate. The file
// must hold exactly power_settings_file_text of the values, and exactly two lines matching the
// saving text are printed, in this order.
TEST_F(CommandsTest, UpdateStoresAnyActionTextAndSavesIt) {
    LineCapture out;
    auto r = update_power_settings(40, "hibernate", false, true);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "设置已更新并保存");
    PowerSettings want{40, "hibernate", false, true};
    EXPECT_EQ(get_power_settings(), want);
    auto file = config_dir() / "settings.json";
    EXPECT_EQ(read_file(file), power_settings_file_text(want));
    EXPECT_EQ(out.matching("保存"), (std::vector<std::string>{"✅ 配置已保存到文件: " + quoted_path(file),
                                                     "✅ 电源管理设置已更新并保存: " + power_settings_debug(want)}));
}

// Replacing settings.json with a directory makes the write fail, and save_settings on the same
// values gives the expected error. update_power_settings must return that same error and print no
// save line, yet still hold the new values in memory.
TEST_F(CommandsTest, UpdateThatCannotBeWrittenKeepsTheNewValuesInMemory) {
    ASSERT_TRUE(update_power_settings(50, "none", true, false).ok());
    auto file = config_dir() / "settings.json";
    auto before = read_file(file);
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);  // a folder where the file should be
    PowerSettings want{60, "sleep", true, false};
    auto expected = save_settings(want);
    ASSERT_FALSE(expected.ok());
    ASSERT_EQ(expected.error().rfind("写入配置文件失败: ", 0), 0u) << expected.error();
    LineCapture out;
    auto r = update_power_settings(60, "sleep", true, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), expected.error());
    EXPECT_TRUE(out.matching("保存").empty());
    EXPECT_EQ(get_power_settings(), want);
    EXPECT_EQ(get_current_settings(), want);
}

// Values just outside 30 to 90 and the far ends of uint8_t are all refused with one text, leaving
// the stored settings and the file as they were.
TEST_F(CommandsTest, RefusedThresholdChangesNothing) {
    ASSERT_TRUE(update_power_settings(45, "none", true, false).ok());
    auto file = config_dir() / "settings.json";
    auto saved = read_file(file);
    LineCapture out;
    for (int t : {0, 29, 91, 200, 255}) {
        auto r = update_power_settings(static_cast<std::uint8_t>(t), "sleep", false, true);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "电量阈值必须在30%-90%之间");
    }
    EXPECT_TRUE(out.matching("保存").empty());
    EXPECT_EQ(get_current_settings(), (PowerSettings{45, "none", true, false}));
    EXPECT_EQ(read_file(file), saved);
}

// With neither XDG_CONFIG_HOME nor HOME set, both path commands and the update fail with the same
// text, yet the update's values are still held in memory.
TEST_F(CommandsTest, NoConfigurationFolder) {
    ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    for (auto* cmd : {get_config_dir_cmd, get_config_file_path_cmd}) {
        auto r = cmd();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "无法获取配置目录");
    }
    auto r = update_power_settings(70, "none", true, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "无法获取配置目录");
    EXPECT_EQ(get_power_settings(), (PowerSettings{70, "none", true, false}));
}

// Paths resolve to Nuvra/UPS under XDG_CONFIG_HOME, the fixture's temporary folder, and asking for
// them must not create that folder.
TEST_F(CommandsTest, ConfigurationPathsCreateNothing) {
    auto dir = get_config_dir_cmd();
    auto file = get_config_file_path_cmd();
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(dir.value(), (dir_.path() / "Nuvra" / "UPS").string());
    EXPECT_EQ(file.value(), (dir_.path() / "Nuvra" / "UPS" / "settings.json").string());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "Nuvra"));
}

// The lone byte 0xE9 is not valid UTF-8; in the returned text it becomes U+FFFD, encoded as EF BF
// BD.
TEST_F(CommandsTest, ConfigurationPathWithInvalidUtf8IsReplaced) {
    auto odd = dir_.path() / "caf\xe9";
    ScopedEnv xdg("XDG_CONFIG_HOME", odd.string());
    auto dir = get_config_dir_cmd();
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(dir.value(), (dir_.path() / "caf\xEF\xBF\xBD" / "Nuvra" / "UPS").string());
}

// Whether the flag starts set or clear, cancel succeeds, prints exactly the one cancel line and
// leaves active false.
TEST_F(CommandsTest, CancelClearsTheFlagWhetherOrNotACountdownRuns) {
    for (bool before : {true, false}) {
        {
            auto f = COUNTDOWN_ACTIVE->try_lock();
            ASSERT_TRUE(f.acquired());
            **f.guard = before;
        }
        LineCapture out;
        auto r = cancel_countdown();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value(), "倒计时已取消");
        EXPECT_EQ(out.matching("倒计时"), (std::vector<std::string>{"🚫 用户取消了倒计时操作"}));
        auto f = COUNTDOWN_ACTIVE->try_lock();
        ASSERT_TRUE(f.acquired());
        EXPECT_FALSE((**f.guard).active);
    }
}

// An action already started cannot be taken back: saying it was cancelled
// would report a failure as success.
TEST_F(CommandsTest, CancelFailsWhileAPowerActionRuns) {
    // A nonzero acting count means a power action is under way: cancel must fail, print nothing
    // and leave both active and acting as they were.
    for (bool active : {false, true}) {
        SCOPED_TRACE(active ? "a newer countdown's flag set" : "flag clear");
        {
            auto f = COUNTDOWN_ACTIVE->lock();
            f->active = active;
            f->acting = 7;
        }
        LineCapture out;
        auto r = cancel_countdown();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "无法取消倒计时");
        EXPECT_TRUE(out.lines().empty());
        auto f = COUNTDOWN_ACTIVE->lock();
        EXPECT_EQ(f->active, active);
        EXPECT_EQ(f->acting, 7u);
    }
}

// The promise pair keeps another thread holding the countdown lock for the whole cancel call;
// cancel must fail without waiting, print nothing and leave the flag active.
TEST_F(CommandsTest, CancelNeverWaitsForABusyFlag) {
    {
        auto f = COUNTDOWN_ACTIVE->try_lock();
        ASSERT_TRUE(f.acquired());
        **f.guard = true;
    }
    std::promise<void> held, release;
    auto release_future = release.get_future();
    std::thread holder([&] {
        auto g = COUNTDOWN_ACTIVE->lock();
        held.set_value();
        release_future.wait();
    });
    held.get_future().wait();
    LineCapture out;
    auto r = cancel_countdown();
    release.set_value();
    holder.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "无法取消倒计时");
    EXPECT_TRUE(out.matching("倒计时").empty());
    auto f = COUNTDOWN_ACTIVE->try_lock();
    ASSERT_TRUE(f.acquired());
    EXPECT_TRUE((**f.guard).active);
}

// The recorded calls are the test's own hide, then show and set_focus from show_window; nothing
// unminimises the window. hide_window adds a hide, making 4. With failing operations both show
// steps and the hide are still tried, making 7. Once "main" is removed, neither call reaches the
// window and the count stays 7.
TEST_F(CommandsTest, ShowWindowLeavesAMinimisedWindowMinimised) {
    auto window = app_->main_window();
    (void)window->hide();
    window->set_minimized(true);
    show_window(app_);
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(window->minimized());
    EXPECT_EQ(window->calls(), (std::vector<std::string>{"hide", "show", "set_focus"}));
    hide_window(app_);
    EXPECT_FALSE(window->visible());
    window->fail_operations(true);
    show_window(app_);
    hide_window(app_);
    // Failures are ignored; both steps are still tried.
    EXPECT_EQ(window->calls().size(), 7u);
    app_->remove_window("main");
    show_window(app_);
    hide_window(app_);
    EXPECT_EQ(window->calls().size(), 7u);
}

// Only exact lower-case names are known; case changes, surrounding spaces, empty text and
// hibernate are refused. Neither the none action nor any refused one prints an operation line.
TEST_F(CommandsTest, PowerActionAnswers) {
    struct Case {
        std::string action;
        bool ok;
        std::string text;
    };
    const std::vector<Case> cases{
        {"none", true, "none操作已执行"},  {"Shutdown", false, "未知的电源动作"}, {"SLEEP", false, "未知的电源动作"},
        {" sleep", false, "未知的电源动作"}, {"shutdown ", false, "未知的电源动作"}, {"", false, "未知的电源动作"},
        {"hibernate", false, "未知的电源动作"},
    };
    LineCapture out;
    for (const auto& c : cases) {
        auto r = execute_power_action(c.action);
        ASSERT_EQ(r.ok(), c.ok) << c.action;
        EXPECT_EQ(c.ok ? r.value() : r.error(), c.text) << c.action;
    }
    EXPECT_TRUE(out.matching("操作").empty());
}

// A fake systemctl on PATH writes its arguments to a file, and sleep must reach it as suspend. The
// loop polls up to 300 times 10 ms, since the file may appear only after execute_power_action has
// returned.
TEST_F(CommandsTest, PowerActionStartsTheSystemProgram) {
    auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    auto record = dir_.path() / "systemctl.args";
    write_file(bin / "systemctl", "#!/bin/sh\necho \"$@\" > '" + record.string() + "'\n");
    std::filesystem::permissions(bin / "systemctl", std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", bin.string());
    LineCapture out;
    auto r = execute_power_action("sleep");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "sleep操作已执行");
    EXPECT_EQ(out.matching("操作"), (std::vector<std::string>{"💤 执行睡眠操作..."}));
    for (int i = 0; i < 300 && (!std::filesystem::exists(record) || read_file(record).empty()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(record), "suspend\n");
}

// A PATH without systemctl gives the not-found text; a systemctl that writes to stderr and exits 1
// gives that stderr text followed by its exit status.
TEST_F(CommandsTest, PowerActionThatFailsAnswersItsFailureText) {
    auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    write_file(bin / "systemctl", "#!/bin/sh\necho 'Operation inhibited by \"gnome-session\"' >&2\nexit 1\n");
    std::filesystem::permissions(bin / "systemctl", std::filesystem::perms::owner_all);
    const std::pair<std::string, std::string> cases[] = {
        {(dir_.path() / "nothing-here").string(), "执行关机失败: program not found"},
        {bin.string(), "执行关机失败: Operation inhibited by \"gnome-session\" (exit status 1)"},
    };
    for (const auto& [search, text] : cases) {
        ScopedEnv path("PATH", search);
        auto r = execute_power_action("shutdown");
        ASSERT_FALSE(r.ok()) << search;
        EXPECT_EQ(r.error(), text);
    }
}

using CommandsDeathTest = ShellTest;

// Runs in the death-test child, before any settings are loaded: the exit code, 7 or 8, carries
// whether the defaults were returned and nothing was stored.
[[noreturn]] void settings_before_loading() {
    PowerSettings defaults{30, "none", true, false};
    bool ok = get_power_settings() == defaults && !get_current_settings();
    std::_Exit(ok ? 7 : 8);
}

TEST_F(CommandsDeathTest, SettingsBeforeLoadingAreTheDefaultsAndAreNotStored) {
    // The threadsafe style starts the child by re-running the test binary rather than forking a
    // process that already has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(settings_before_loading(), ::testing::ExitedWithCode(7), "");
}

// Throwing while the slot's guard is held poisons the slot; all four commands must then raise
// FatalError, and exit code 7 reports that all four did.
[[noreturn]] void commands_on_poisoned_slot(AppHandlePtr app) {
    try {
        auto g = UPS_SERVICE.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    int fatal_count = 0;
    std::vector<std::function<void()>> bodies{
        [] { get_ups_devices(); }, [] { stop_ups_monitor(); }, [] { is_ups_monitor_running(); },
        [app] { (void)start_ups_monitor_with_config(app, DEFAULT_CONFIG); }};
    for (auto& body : bodies) {
        try {
            body();
        } catch (const FatalError&) {
            ++fatal_count;
        }
    }
    std::_Exit(fatal_count == 4 ? 7 : 8);
}

TEST_F(CommandsDeathTest, PoisonedServiceSlotIsFatalForTheCommands) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(commands_on_poisoned_slot(app_), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace nuvra::test
