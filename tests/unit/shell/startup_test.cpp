/*
 * Tests for start-up. setup_hook builds the tray, loads the settings and starts the UPS service,
 * and the captured log lines show that order. A tray failure stops it before any of that.
 * initialize_app is checked alone for a service that cannot be created, and
 * single_instance_callback is checked for bringing back the main window. Every test starts from
 * the ShellTest fixture with one simulated healthy unit, so discovery finds one device. The
 * poisoned-slot case runs in a death-test child so the parent keeps a usable slot.
 */
#include <gtest/gtest.h>

#include "core/fatal.h"
#include "shell/commands.h"
#include "power/power_settings.h"
#include "shell/service_slot.h"
#include "shell/startup.h"
#include "shell_fixture.h"
#include "ups_service/hid_access.h"

namespace nuvra::test {
namespace {

// Sets one healthy simulated unit at /dev/hidraw3 before each test body, so a service start here
// has a device to discover.
class StartupTest : public ShellTest {
protected:
    StartupTest() { sim::hid::set_device(sim::healthy_unit("/dev/hidraw3")); }
};

TEST_F(StartupTest, SetupHookBuildsTheTrayLoadsSettingsAndStartsTheService) {
    // The capture must exist before setup_hook runs, so that it records the very first line the
    // hook prints.
    LineCapture out;
    auto s = setup_hook(app_);
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(app_->tray().has_value());
    EXPECT_EQ(app_->tray()->tooltip, "NuvraBloc UPS Monitor");
    EXPECT_TRUE(is_ups_monitor_running());
    // With no settings file present, the loaded settings equal a default-constructed
    // PowerSettings.
    EXPECT_EQ(get_current_settings(), PowerSettings{});

    auto lines = out.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "🔄 应用启动时自动初始化并启动UPS监控服务");
    auto settings = index_of(lines, "✅ 配置初始化完成: " + power_settings_debug(PowerSettings{}));
    auto service_start = index_of(lines, "🔌 启动NuvraBloc UPS监控后台服务...");
    auto service_up = index_of(lines, "✅ NuvraBloc UPS监控后台服务启动成功");
    auto stored = index_of(lines, "✅ Nuvra UPS监控服务已自动启动");
    // The settings line's index is above 0 because index 0 is the start announcement checked
    // above; the chain of comparisons fixes the order settings, service start, service up, stored.
    EXPECT_GT(settings, 0);
    EXPECT_GT(service_start, settings);
    EXPECT_GT(service_up, service_start);
    EXPECT_GT(stored, service_up);
    // No settings file on a first start.
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "settings.json"));
    // Discovery posts its event from the service's own threads, so the test waits up to three
    // seconds for one event before reading the device list.
    EXPECT_TRUE(app_->wait_for_events("ups-devices-updated", 1, Millis(3000)));
    EXPECT_EQ(get_ups_devices().size(), 1u);
}

TEST_F(StartupTest, SetupHookLoadsTheSettingsFile) {
    std::filesystem::create_directories(config_dir());
    // The file is a JSON array of four positional values, in the same order as PowerSettings'
    // aggregate fields.
    write_file(config_dir() / "settings.json", R"([45, "sleep", false, true])");
    LineCapture out;
    ASSERT_TRUE(setup_hook(app_).ok());
    PowerSettings want{45, "sleep", false, true};
    EXPECT_EQ(get_current_settings(), want);
    EXPECT_TRUE(out.contains("✅ 配置初始化完成: " + power_settings_debug(want)));
}

TEST_F(StartupTest, TrayFailureEndsTheHookBeforeAnythingElse) {
    // Tray creation is made to fail; the hook must return that text unchanged and print no service
    // or settings line, leaving the service slot null.
    app_->fail_tray("no tray for you");
    LineCapture out;
    auto s = setup_hook(app_);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "no tray for you");
    EXPECT_TRUE(out.matching("UPS监控").empty());
    EXPECT_TRUE(out.matching("配置").empty());
    EXPECT_FALSE(is_ups_monitor_running());
    EXPECT_EQ(UPS_SERVICE.lock()->get(), nullptr);
}

TEST_F(StartupTest, ServiceThatCannotBeCreatedLeavesTheSlotEmpty) {
    // The same failure is produced once here to learn the exact error text that the service's
    // start must print after the failure prefix.
    sim::hid::set_init_fails(true);
    auto expected = HidContext::create();
    ASSERT_FALSE(expected.ok());
    LineCapture out;
    // initialize_app is called directly, so no tray is built in this test.
    initialize_app(app_);
    EXPECT_TRUE(out.contains("❌ 启动Nuvra UPS监控服务失败: " + expected.error()));
    EXPECT_FALSE(out.contains("✅ Nuvra UPS监控服务已自动启动"));
    EXPECT_EQ(UPS_SERVICE.lock()->get(), nullptr);
    EXPECT_TRUE(get_ups_devices().empty());
    // A failed creation publishes no "ups-monitor-started" page event.
    EXPECT_TRUE(app_->page_events_named("ups-monitor-started").empty());
    // The settings were loaded all the same.
    EXPECT_TRUE(get_current_settings().has_value());
}

TEST_F(StartupTest, SecondStartShowsFocusesAndRestoresTheWindow) {
    auto window = app_->main_window();
    (void)window->hide();
    window->set_minimized(true);
    // The test's own hide is the first recorded call; the callback then makes show, set_focus and
    // unminimize, whatever the arguments and working directory.
    single_instance_callback(app_, {"nuvra", "--whatever"}, "/tmp");
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(window->focused());
    EXPECT_FALSE(window->minimized());
    EXPECT_EQ(window->calls(), (std::vector<std::string>{"hide", "show", "set_focus", "unminimize"}));

    // With every window operation failing, the callback still tries all three steps: four earlier
    // calls plus three gives seven.
    window->fail_operations(true);
    single_instance_callback(app_, {}, "");
    EXPECT_EQ(window->calls().size(), 7u);  // every step tried despite failures
    // With no "main" window the callback makes no call and returns normally.
    app_->remove_window("main");
    single_instance_callback(app_, {}, "");
    EXPECT_EQ(window->calls().size(), 7u);
}

TEST_F(StartupTest, StartupConfigurationIsTheDefaultOne) {
    // These are the same values as the JSON config used by the quit tests: scan interval 10, read
    // interval 2, auto discovery on.
    EXPECT_EQ(STARTUP_UPS_CONFIG, (UpsConfig{10, 2, true}));
    EXPECT_EQ(CONTEXT_THREAD_STACK, 8388608u);
}

using StartupDeathTest = StartupTest;

// Runs in the child process: it first poisons UPS_SERVICE by throwing while its guard is held,
// then starts the app. Exit code 7 means FatalError was thrown, and 8 means initialize_app
// returned, so the parent can tell the two apart.
[[noreturn]] void initialize_with_poisoned_slot(AppHandlePtr app) {
    try {
        auto g = UPS_SERVICE.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    try {
        initialize_app(std::move(app));
    } catch (const FatalError&) {
        std::_Exit(7);
    }
    std::_Exit(8);
}

TEST_F(StartupDeathTest, PoisonedSlotAtStartIsFatal) {
    // The threadsafe style re-executes the test binary for the child instead of forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(initialize_with_poisoned_slot(app_), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace nuvra::test
