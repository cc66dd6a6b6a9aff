/*
 * Checks the service's event names and the JSON text of each payload. The twelve names must be
 * valid and distinct, and payload_json must write keys in byte order with no spaces. Text that is
 * not valid UTF-8 must still yield JSON that a strict reader accepts and prints back unchanged.
 * emit_payload and emit_null_event must reach listeners and the page log of a HeadlessApp.
 * Payloads are compared as whole strings, so any change of key order, spacing or escaping fails
 * here.
 */
#include "ups_service/events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>

#include "framework/event_bus.h"
#include "framework/headless_app.h"

namespace nuvra {
namespace {

// Collecting into a set turns a duplicate in ALL_EVENT_NAMES into a missing expected name, and
// each invalid name is printed with its failure.
TEST(ServiceEvents, TwelveDistinctValidNames) {
    std::set<std::string> names;
    for (const char* n : ALL_EVENT_NAMES) {
        EXPECT_TRUE(is_valid_event_name(n)) << n;
        names.insert(n);
    }
    EXPECT_EQ(names, (std::set<std::string>{
                         "ups-monitor-started", "ups-monitor-stopped", "ups-devices-updated",
                         "ups-devices-removed", "ups-device-data-updated", "ups-low-battery-warning",
                         "ups-countdown-update", "ups-power-restored", "ups-action-completed",
                         "ups-action-error", "usb-device-arrived", "usb-device-removed"}));
}

struct PayloadCase {
    const char* label;
    std::string json;
    const char* expected;
};

class PayloadText : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadText, KeysInByteOrderCompact) { EXPECT_EQ(GetParam().json, GetParam().expected); }

// countdown is never set here, so the 30 in the expected text comes from the record's own default;
// the other fields reach the payload as given.
LowBatteryWarning warning() {
    LowBatteryWarning w;
    w.device_name = "NuvraBloc Z4K7 - A1";
    w.threshold = 20;
    w.battery_charge = 255;
    w.action = "shutdown";
    return w;
}

// Keys come out sorted whatever the record's field order. from_reading adds ac_present,
// battery_charge and is_discharging, while from_countdown adds only a message that differs from
// the reading one. The countdown, completed and failed records each add a type key. The second
// restored row checks that quotes inside a name are escaped.
INSTANTIATE_TEST_SUITE_P(
    All, PayloadText,
    ::testing::Values(
        PayloadCase{"warning", payload_json(warning()),
                    R"({"action":"shutdown","battery_charge":255,"countdown":30,"device_name":"NuvraBloc Z4K7 - A1","threshold":20})"},
        PayloadCase{"countdown", payload_json(CountdownUpdate{"sleep", 12, "U"}),
                    R"({"action":"sleep","countdown":12,"device_name":"U","type":"countdown"})"},
        PayloadCase{"restored_by_reading", payload_json(PowerRestoredNotice::from_reading("U", true, 7, false)),
                    R"({"ac_present":true,"battery_charge":7,"device_name":"U","is_discharging":false,"message":"电源已恢复，倒计时取消"})"},
        PayloadCase{"restored_by_countdown", payload_json(PowerRestoredNotice::from_countdown("U \"x\"")),
                    R"({"device_name":"U \"x\"","message":"电源已恢复，倒计时已取消"})"},
        PayloadCase{"completed", payload_json(ActionCompleted{"sleep", "U"}),
                    R"({"action":"sleep","device_name":"U","type":"completed"})"},
        PayloadCase{"failed", payload_json(ActionFailed{"shutdown", "U", "program not found"}),
                    R"({"action":"shutdown","device_name":"U","error":"program not found","type":"error"})"}),
    [](const auto& info) { return std::string(info.param.label); });

// Texts that are not valid UTF-8 (a failure text in a non-UTF-8 locale, a
// unit's strings) still build valid JSON: each broken sequence is U+FFFD.
TEST(ServiceEvents, InvalidUtf8TextsBecomeReplacementCharacters) {
    const std::string bad = "a\xC3\x28" "b\xFF" "\xE6\x89";
    // The expected cleaned text: the "(" after the first broken sequence survives as its own
    // character, and the cut-off pair at the end gives a single replacement.
    const std::string r = "a\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD";
    LowBatteryWarning w;
    w.device_name = bad;
    w.action = bad;
    w.battery_charge = 5;
    w.threshold = 30;
    // The builders are lambdas so that a throw inside payload_json happens within ASSERT_NO_THROW
    // in the loop, not while this array is being built.
    const std::pair<std::function<std::string()>, std::string> cases[] = {
        {[&] { return payload_json(w); },
         R"({"action":")" + r + R"(","battery_charge":5,"countdown":30,"device_name":")" + r + R"(","threshold":30})"},
        {[&] { return payload_json(CountdownUpdate{bad, 3, bad}); },
         R"({"action":")" + r + R"(","countdown":3,"device_name":")" + r + R"(","type":"countdown"})"},
        {[&] { return payload_json(PowerRestoredNotice::from_reading(bad, true, 7, false)); },
         R"({"ac_present":true,"battery_charge":7,"device_name":")" + r +
             R"(","is_discharging":false,"message":"电源已恢复，倒计时取消"})"},
        {[&] { return payload_json(PowerRestoredNotice::from_countdown(bad)); },
         R"({"device_name":")" + r + R"(","message":"电源已恢复，倒计时已取消"})"},
        {[&] { return payload_json(ActionCompleted{bad, bad}); },
         R"({"action":")" + r + R"(","device_name":")" + r + R"(","type":"completed"})"},
        {[&] { return payload_json(ActionFailed{"sleep", "U", "执行睡眠失败: " + bad}); },
         R"({"action":"sleep","device_name":"U","error":"执行睡眠失败: )" + r + R"(","type":"error"})"},
    };
    for (const auto& [build, expected] : cases) {
        std::string json;
        ASSERT_NO_THROW(json = build()) << expected;
        EXPECT_EQ(json, expected);
        // A strict reader accepts it, and its own sorted form is the same text.
        EXPECT_EQ(nlohmann::json::parse(json).dump(), json);
    }
}

// A refused name is dropped without throwing and without a page entry, so the page holds two
// events: the countdown payload and the start, whose null payload is the text null.
TEST(ServiceEvents, EmitIgnoresFailureAndDeliversPayload) {
    auto app = std::make_shared<HeadlessApp>();
    std::vector<std::string> seen;
    app->listen_event(EVENT_COUNTDOWN_UPDATE, [&](const Event& e) { seen.push_back(e.payload); });
    emit_payload(app, EVENT_COUNTDOWN_UPDATE, CountdownUpdate{"none", 1, "U"});
    emit_null_event(app, "bad name!");  // refused by the framework, dropped silently
    emit_null_event(app, EVENT_MONITOR_STARTED);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], R"({"action":"none","countdown":1,"device_name":"U","type":"countdown"})");
    auto page = app->page_events();
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[1].name, "ups-monitor-started");
    EXPECT_EQ(page[1].payload, "null");
}

}  // namespace
}  // namespace nuvra
