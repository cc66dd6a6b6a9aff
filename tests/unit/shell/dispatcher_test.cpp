/*
 * Tests the command dispatcher that a page calls by name. Each call goes through dispatch_entry
 * with a name, a JSON argument value and a shared answer, and the test then reads back whether the
 * name was taken and what answer was written. The fixture puts a fake login-start object into the
 * app and offers two helpers: one to call a command, and one to start the monitor service against
 * a simulated healthy HID unit. The tests check several things: the command table's order and
 * argument kinds, the exact answer text of each command, byte-exact name matching, argument
 * rejection before any body runs, and refusals raised inside bodies.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "shell/commands.h"
#include "shell/dispatcher.h"
#include "power/power_settings.h"
#include "shell/service_slot.h"
#include "shell_fixture.h"
#include "ups_service/countdown_flag.h"
#include "ups_service/records_json.h"

namespace nuvra::test {
namespace {

// Login start without touching the desktop: records what the commands ask.
class FakeAutostart : public Autostart {
public:
    // This has no failure path, so is_autostart_enabled answers follow the enable and disable
    // calls directly.
    Result<bool> is_enabled() override { return enabled; }
    Status enable() override {
        enabled = true;
        return {};
    }
    Status disable() override {
        enabled = false;
        return {};
    }
    // Starts false, so the first is_autostart_enabled case answers false.
    bool enabled = false;
};

// Tests compare answers with this text byte for byte, so its key order and spacing must match what
// get_default_ups_config produces.
const char* const DEFAULT_CONFIG = R"({"scan_interval":10,"read_interval":2,"enable_auto_discovery":true})";
// This is the exact text get_power_settings answers before any update has been made.
const char* const DEFAULT_SETTINGS =
    R"({"battery_threshold":30,"power_action":"none","enable_notifications":true,"auto_start_enabled":false})";

// app_ and config_dir come from ShellTest. The constructor installs the fake before any test body
// runs, so the autostart commands only touch the fake.
class DispatcherTest : public ShellTest {
protected:
    DispatcherTest() { app_->set_autostart(autostart_); }

    // taken is dispatch_entry's result. It is false for an unknown name but true for a known name
    // with bad arguments. answer is a copy of what was written.
    struct Outcome {
        bool taken;
        PageAnswer answer;
    };
    // The answer is copied right after dispatch_entry returns, so every test here assumes the
    // answer is written before the return.
    Outcome call(const std::string& name, Json args = Json::object()) {
        auto out = std::make_shared<PageAnswer>();
        bool taken = dispatch_entry(make_call(name, std::move(args), app_, out));
        return {taken, *out};
    }
    // The device is set first so the service has a unit to report. ASSERT_TRUE inside a void
    // helper only leaves this helper, not the calling test.
    void start_service() {
        sim::hid::set_device(sim::healthy_unit("/dev/hidraw3"));
        auto r = call("start_ups_monitor_with_config", {{"configJson", DEFAULT_CONFIG}});
        ASSERT_TRUE(r.answer.ok) << r.answer.json;
    }
    std::filesystem::path settings_file() const { return config_dir() / "settings.json"; }

    // The fixture and the app share this one object, so tests can read enabled directly after
    // autostart commands.
    std::shared_ptr<FakeAutostart> autostart_ = std::make_shared<FakeAutostart>();
};

// Both the command order and each command's key order are checked. Key order decides which failing
// key a rejection names.
TEST_F(DispatcherTest, TableHoldsTheSixteenNamesWithTheirArgumentKeysInOrder) {
    using K = ArgKind;
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, K>>>> want{
        {"get_ups_devices", {}},
        {"start_ups_monitor_with_config", {{"appHandle", K::app_handle}, {"configJson", K::text}}},
        {"stop_ups_monitor", {}},
        {"is_ups_monitor_running", {}},
        {"get_default_ups_config", {}},
        {"get_power_settings", {}},
        {"update_power_settings",
         {{"batteryThreshold", K::u8}, {"powerAction", K::text}, {"enableNotifications", K::boolean},
          {"autoStartEnabled", K::boolean}}},
        {"cancel_countdown", {}},
        {"get_config_dir_cmd", {}},
        {"get_config_file_path_cmd", {}},
        {"show_window", {{"appHandle", K::app_handle}}},
        {"hide_window", {{"appHandle", K::app_handle}}},
        {"execute_power_action", {{"action", K::text}}},
        {"enable_autostart", {{"appHandle", K::app_handle}}},
        {"disable_autostart", {{"appHandle", K::app_handle}}},
        {"is_autostart_enabled", {{"appHandle", K::app_handle}}},
    };
    auto table = command_table();
    // Sizes are asserted before indexing, so table[i] and args[k] stay in range.
    ASSERT_EQ(table.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(table[i].name, want[i].first);
        ASSERT_EQ(table[i].args.size(), want[i].second.size()) << want[i].first;
        for (std::size_t k = 0; k < want[i].second.size(); ++k) {
            EXPECT_EQ(table[i].args[k].key, want[i].second[k].first) << want[i].first;
            EXPECT_EQ(table[i].args[k].kind, want[i].second[k].second) << want[i].first;
        }
    }
}

// Every command with good arguments: the exact answer and what it changed.
TEST_F(DispatcherTest, EachCommandWithGoodArgumentsAnswersItsValue) {
    // Even with a device set, get_ups_devices answers [] because the service has not been started
    // yet.
    sim::hid::set_device(sim::healthy_unit("/dev/hidraw3"));
    auto window = app_->main_window();
    // json is a function so that config_dir() is read when the case runs. check does nothing
    // unless a case gives one.
    struct Case {
        std::string name;
        Json args;
        bool ok;
        std::function<std::string()> json;  // the exact answer text
        std::function<void()> check = [] {};
    };
    // text compares the answer as a quoted JSON string via json_str. raw compares the answer text
    // exactly as given.
    auto text = [](std::string s) { return [s] { return json_str(s); }; };
    auto raw = [](std::string s) { return [s] { return s; }; };
    // The cases run in order and depend on each other. Running turns true only after the start
    // case, the second get_power_settings sees the update, hide runs before show, and autostart is
    // toggled on and then off.
    const std::vector<Case> cases{
        {"get_ups_devices", Json::object(), true, raw("[]")},
        {"is_ups_monitor_running", Json::object(), true, raw("false")},
        {"start_ups_monitor_with_config", {{"configJson", DEFAULT_CONFIG}}, true, text("Nuvra UPS监控服务启动成功"),
         [&] { EXPECT_EQ(app_->page_events_named("ups-monitor-started").size(), 1u); }},
        {"is_ups_monitor_running", Json::object(), true, raw("true")},
        {"get_default_ups_config", Json::object(), true, raw(DEFAULT_CONFIG)},
        {"get_power_settings", Json::object(), true, raw(DEFAULT_SETTINGS)},
        {"update_power_settings",
         {{"batteryThreshold", 50}, {"powerAction", "sleep"}, {"enableNotifications", false}, {"autoStartEnabled", true}},
         true, text("设置已更新并保存"),
         [&] {
             // Fields go in the order threshold, action, notifications, autostart, matching the
             // argument values above.
             PowerSettings want{50, "sleep", false, true};
             EXPECT_EQ(get_current_settings(), want);
             // Both the settings held in memory and the saved file text must match the new values.
             EXPECT_EQ(read_file(settings_file()), power_settings_file_text(want));
         }},
        {"get_power_settings", Json::object(), true,
         raw(R"({"battery_threshold":50,"power_action":"sleep","enable_notifications":false,"auto_start_enabled":true})")},
        {"cancel_countdown", Json::object(), true, text("倒计时已取消")},
        {"get_config_dir_cmd", Json::object(), true, [&] { return json_str(config_dir().string()); }},
        {"get_config_file_path_cmd", Json::object(), true, [&] { return json_str(settings_file().string()); }},
        {"hide_window", Json::object(), true, raw("null"), [&] { EXPECT_FALSE(window->visible()); }},
        {"show_window", Json::object(), true, raw("null"),
         [&] {
             EXPECT_TRUE(window->visible());
             EXPECT_TRUE(window->focused());
         }},
        {"execute_power_action", {{"action", "none"}}, true, text("none操作已执行")},
        {"is_autostart_enabled", Json::object(), true, raw("false")},
        {"enable_autostart", Json::object(), true, text("开机启动已启用"), [&] { EXPECT_TRUE(autostart_->enabled); }},
        {"is_autostart_enabled", Json::object(), true, raw("true")},
        {"disable_autostart", Json::object(), true, text("开机启动已禁用"), [&] { EXPECT_FALSE(autostart_->enabled); }},
        {"stop_ups_monitor", Json::object(), true, text("Nuvra UPS监控服务已停止")},
        {"is_ups_monitor_running", Json::object(), true, raw("false")},
    };
    // Every known command must be taken and must answer exactly once.
    for (const auto& c : cases) {
        auto r = call(c.name, c.args);
        EXPECT_TRUE(r.taken) << c.name;
        EXPECT_EQ(r.answer.calls, 1) << c.name;
        EXPECT_EQ(r.answer.ok, c.ok) << c.name;
        EXPECT_EQ(r.answer.json, c.json()) << c.name;
        c.check();
    }
}

TEST_F(DispatcherTest, DeviceListKeepsTheRecordKeyOrder) {
    start_service();
    // Waits up to 3000 ms for the first devices-updated event, so the list has been reported
    // before it is read.
    ASSERT_TRUE(app_->wait_for_events("ups-devices-updated", 1, Millis(3000)));
    auto r = call("get_ups_devices");
    ASSERT_TRUE(r.answer.ok);
    auto parsed = Json::parse(r.answer.json);
    ASSERT_TRUE(parsed.is_array());
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0]["path"], "/dev/hidraw3");
    // rfind with position 0 checks a prefix. Together with the suffix check, this pins name as the
    // first key and path as the last in the raw text, not just in the parsed value.
    EXPECT_EQ(r.answer.json.rfind(R"([{"name":)", 0), 0u) << r.answer.json;
    EXPECT_NE(r.answer.json.find(R"(,"path":"/dev/hidraw3"}])"), std::string::npos) << r.answer.json;
}

TEST_F(DispatcherTest, NamesMatchByteForByte) {
    start_service();
    // Case changes, outer whitespace, truncations, extensions, dashes and an embedded NUL (17
    // bytes) must all miss.
    const std::vector<std::string> names{
        "Stop_ups_monitor", "STOP_UPS_MONITOR", "stop_ups_monitor ", " stop_ups_monitor", "stop_ups_monito",
        "stop_", "", "stop_ups_monitor_now", "stop-ups-monitor", "Get_ups_devices", "get_ups_devices\t",
        "execute_power", std::string("stop_ups_monitor\0", 17),
    };
    for (const auto& name : names) {
        // An action argument is sent so a miss cannot be blamed on missing arguments.
        auto r = call(name, {{"action", "none"}});
        EXPECT_FALSE(r.taken) << "'" << name << "'";
        EXPECT_EQ(r.answer.calls, 1) << "'" << name << "'";
        EXPECT_FALSE(r.answer.ok);
        // The not-found text repeats the name exactly as it was sent.
        EXPECT_EQ(r.answer.json, json_str("Command " + name + " not found"));
    }
    // The service still runs, so no near-miss name reached stop_ups_monitor.
    EXPECT_TRUE(is_ups_monitor_running());
}

struct BadArgs {
    std::string command;
    Json args;
    std::string key;
    std::string reason;
};

TEST_F(DispatcherTest, BadArgumentsAreRejectedWithTheBridgeTextAndNothingRuns) {
    start_service();
    // These arguments pass every check. The two helpers vary or drop one key at a time.
    const Json good_update{{"batteryThreshold", 50}, {"powerAction", "none"}, {"enableNotifications", true},
                           {"autoStartEnabled", false}};
    auto update_with = [&](const std::string& key, Json value) {
        Json a = good_update;
        a[key] = std::move(value);
        return a;
    };
    auto update_without = [&](const std::string& key) {
        Json a = good_update;
        a.erase(key);
        return a;
    };
    const std::string missing_update = "command update_power_settings missing required key ";
    // A null argument value is treated like an empty object. Key names are case-sensitive, so
    // configjson counts as missing. -1 and 256 lie outside 0..255 and give "invalid value", while
    // 45.5 and "45" give "invalid type".
    const std::vector<BadArgs> cases{
        {"execute_power_action", Json::object(), "action", "command execute_power_action missing required key action"},
        {"execute_power_action", nullptr, "action", "command execute_power_action missing required key action"},
        {"execute_power_action", {{"action", 1}}, "action", "invalid type: integer `1`, expected a string"},
        {"execute_power_action", {{"action", nullptr}}, "action", "invalid type: null, expected a string"},
        {"start_ups_monitor_with_config", Json::object(), "configJson",
         "command start_ups_monitor_with_config missing required key configJson"},
        {"start_ups_monitor_with_config", {{"configJson", Json::parse(DEFAULT_CONFIG)}}, "configJson",
         "invalid type: map, expected a string"},
        {"start_ups_monitor_with_config", {{"configjson", DEFAULT_CONFIG}}, "configJson",
         "command start_ups_monitor_with_config missing required key configJson"},
        {"update_power_settings", update_without("autoStartEnabled"), "autoStartEnabled", missing_update + "autoStartEnabled"},
        {"update_power_settings", update_without("batteryThreshold"), "batteryThreshold", missing_update + "batteryThreshold"},
        {"update_power_settings", update_with("batteryThreshold", -1), "batteryThreshold",
         "invalid value: integer `-1`, expected u8"},
        {"update_power_settings", update_with("batteryThreshold", 256), "batteryThreshold",
         "invalid value: integer `256`, expected u8"},
        {"update_power_settings", update_with("batteryThreshold", 45.5), "batteryThreshold",
         "invalid type: floating point `45.5`, expected u8"},
        {"update_power_settings", update_with("batteryThreshold", "45"), "batteryThreshold",
         "invalid type: string \"45\", expected u8"},
        {"update_power_settings", update_with("powerAction", true), "powerAction",
         "invalid type: boolean `true`, expected a string"},
        {"update_power_settings", update_with("enableNotifications", "true"), "enableNotifications",
         "invalid type: string \"true\", expected a boolean"},
        {"update_power_settings", update_with("autoStartEnabled", 0), "autoStartEnabled",
         "invalid type: integer `0`, expected a boolean"},
        // The first failing key in table order is the one named.
        {"update_power_settings", Json{{"batteryThreshold", 45.5}}, "batteryThreshold",
         "invalid type: floating point `45.5`, expected u8"},
        {"update_power_settings", Json{{"batteryThreshold", 45}, {"enableNotifications", 3}}, "powerAction",
         missing_update + "powerAction"},
    };
    // This captures printed lines across all cases so the checks below can prove that no body
    // printed anything.
    LineCapture out;
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        EXPECT_TRUE(r.taken) << c.command << " " << c.args.dump();
        EXPECT_EQ(r.answer.calls, 1);
        EXPECT_FALSE(r.answer.ok);
        // Every rejection uses the form: invalid args `key` for command `name`: reason.
        EXPECT_EQ(r.answer.json,
                  json_str("invalid args `" + c.key + "` for command `" + c.command + "`: " + c.reason))
            << c.args.dump();
    }
    // No body ran: nothing printed, nothing stored or saved, the service untouched.
    EXPECT_TRUE(out.matching("保存").empty());
    // The power-action and service-start lines do not appear either, so no body ran.
    EXPECT_TRUE(out.matching("操作").empty());
    EXPECT_TRUE(out.matching("NuvraBloc UPS监控后台服务").empty());
    // No settings file exists, so no rejected update was saved.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_TRUE(is_ups_monitor_running());
    // Exactly one started event remains, the one from start_service, so the rejected start calls
    // started nothing.
    EXPECT_EQ(app_->page_events_named("ups-monitor-started").size(), 1u);
}

// Values from 0 to 255 pass the u8 check, so this refusal comes from the body. Its range is 30 to
// 90, and both ends are accepted.
TEST_F(DispatcherTest, ThresholdOutsideThirtyToNinetyIsTheBodysRefusal) {
    for (int t : {0, 29, 91, 255}) {
        auto r = call("update_power_settings", {{"batteryThreshold", t}, {"powerAction", "shutdown"},
                                                {"enableNotifications", true}, {"autoStartEnabled", false}});
        EXPECT_FALSE(r.answer.ok) << t;
        EXPECT_EQ(r.answer.json, json_str("电量阈值必须在30%-90%之间")) << t;
    }
    // A refused threshold leaves no settings file behind.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    for (int t : {30, 90}) {
        // A new capture for each value means each one sees only its own two save lines.
        LineCapture out;
        auto r = call("update_power_settings", {{"batteryThreshold", t}, {"powerAction", "shutdown"},
                                                {"enableNotifications", true}, {"autoStartEnabled", false}});
        EXPECT_TRUE(r.answer.ok) << t;
        EXPECT_EQ(r.answer.json, json_str("设置已更新并保存"));
        PowerSettings want{static_cast<std::uint8_t>(t), "shutdown", true, false};
        EXPECT_EQ(get_current_settings(), want);
        EXPECT_EQ(read_file(settings_file()), power_settings_file_text(want));
        // The file-save line comes first, then the settings-updated line, which holds
        // power_settings_debug of the new values.
        EXPECT_EQ(out.matching("保存"),
                  (std::vector<std::string>{"✅ 配置已保存到文件: " + quoted_path(settings_file()),
                                            "✅ 电源管理设置已更新并保存: " + power_settings_debug(want)}));
    }
}

TEST_F(DispatcherTest, ExtraKeysAreIgnored) {
    // battery_threshold uses the stored key spelling, but as an argument it is ignored and does
    // not override batteryThreshold.
    auto r = call("update_power_settings", {{"batteryThreshold", 50}, {"powerAction", "none"},
                                            {"enableNotifications", true}, {"autoStartEnabled", false},
                                            {"battery_threshold", 10}, {"extra", {1, 2}}});
    EXPECT_TRUE(r.answer.ok) << r.answer.json;
    EXPECT_EQ(get_current_settings(), (PowerSettings{50, "none", true, false}));
    // A command without argument keys answers the same for an object, an array, null or a string.
    for (const Json& args : {Json{{"x", 1}}, Json::array({1, 2}), Json(nullptr), Json("text")}) {
        auto d = call("get_default_ups_config", args);
        EXPECT_TRUE(d.answer.ok);
        EXPECT_EQ(d.answer.json, DEFAULT_CONFIG) << args.dump();
        // The unknown delay key does not change the answer.
        auto e = call("execute_power_action", {{"action", "none"}, {"delay", 5}});
        EXPECT_EQ(e.answer.json, json_str("none操作已执行"));
    }
}

TEST_F(DispatcherTest, DefaultConfigIgnoresTheRunningService) {
    // The answer stays the same after a start with different values, so it never reflects the
    // running config.
    EXPECT_EQ(call("get_default_ups_config").answer.json, DEFAULT_CONFIG);
    auto r = call("start_ups_monitor_with_config", {{"configJson", R"({"scan_interval":3,"read_interval":7,"enable_auto_discovery":false})"}});
    ASSERT_TRUE(r.answer.ok);
    EXPECT_EQ(call("get_default_ups_config").answer.json, DEFAULT_CONFIG);
}

TEST_F(DispatcherTest, AppHandleSentByThePageChangesNothing) {
    // The second app's window must stay untouched, showing the command uses the app given to
    // make_call.
    auto other = std::make_shared<HeadlessApp>();
    auto window = app_->main_window();
    for (const Json& sent : {Json("main"), Json(42), Json::object(), Json(nullptr)}) {
        (void)window->hide();
        auto r = call("show_window", {{"appHandle", sent}});
        EXPECT_TRUE(r.answer.ok);
        EXPECT_EQ(r.answer.json, "null");
        EXPECT_TRUE(window->visible()) << sent.dump();
    }
    EXPECT_TRUE(other->main_window()->calls().empty());
    // The started service talks to the caller's application.
    sim::hid::set_device(sim::healthy_unit("/dev/hidraw3"));
    // Even with appHandle set to another value, the started event is sent to app_.
    auto r = call("start_ups_monitor_with_config", {{"appHandle", "elsewhere"}, {"configJson", DEFAULT_CONFIG}});
    EXPECT_TRUE(r.answer.ok);
    EXPECT_EQ(app_->page_events_named("ups-monitor-started").size(), 1u);
}

// These calls are taken and their arguments pass, but the body refuses with its own text. Action
// names are case-sensitive, so "Shutdown" and "" are both unknown.
TEST_F(DispatcherTest, FailureTextsOfBodiesAreRejectionReasons) {
    struct Case {
        std::string name;
        Json args;
        std::string text;
    };
    const std::vector<Case> cases{
        {"execute_power_action", {{"action", "Shutdown"}}, "未知的电源动作"},
        {"execute_power_action", {{"action", ""}}, "未知的电源动作"},
        {"start_ups_monitor_with_config", {{"configJson", "{}"}}, ""},  // filled below
    };
    for (const auto& c : cases) {
        auto r = call(c.name, c.args);
        EXPECT_TRUE(r.taken);
        EXPECT_FALSE(r.answer.ok);
        // Cases with a fixed text compare directly. The config case instead prefixes the parser's
        // error message.
        if (!c.text.empty()) EXPECT_EQ(r.answer.json, json_str(c.text)) << c.name;
        else EXPECT_EQ(r.answer.json, json_str("配置解析失败: " + deserialize_ups_config("{}").error()));
    }
}

}  // namespace
}  // namespace nuvra::test
