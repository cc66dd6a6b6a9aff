/*
 * Finds a page call's name in a fixed sixteen-entry table, takes its arguments by key in table
 * order, runs the body adapter and answers once. Bodies return JSON text rather than a Json value:
 * serialized records pass through as they are, plain strings are quoted by json_string, and
 * booleans become the literals true or false. A missing or ill-typed argument rejects the call
 * naming that key; an unknown name declines it.
 */
#include "shell/dispatcher.h"

#include <array>
#include <utility>

#include "shell/autostart_commands.h"
#include "shell/commands.h"
#include "ups_service/records_json.h"

namespace nuvra {
namespace {

// Failure texts may carry bytes from outside (paths); never let the writer throw.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
// Quotes and escapes a plain string as a JSON string value, so ok becomes "ok".
std::string json_string(const std::string& s) { return json_text(Json(s)); }

// Answers with ready JSON text, so that records keep their declared key
// order (the bridge's Json value would sort object keys).
void answer_command_text(CommandCall& call, const Result<std::string>& outcome) {
    // Failures go through the bridge's own error path; only successes are written here, as raw
    // JSON text.
    if (!outcome) {
        respond_command(call, Result<Json>(make_error(outcome.error())));
        return;
    }
    // A call without an answered flag, or one already answered, gets no second answer.
    if (!call.answered || *call.answered) return;  // exactly once
    *call.answered = true;
    if (call.answer) call.answer(true, outcome.value());
}

// Wraps a body's plain success text as a JSON string; failure text passes through unquoted.
Result<std::string> text_answer(Result<std::string> r) {
    if (!r) return make_error(r.error());
    return json_string(r.value());
}

// The index must match the argument's place in the spec and the variant must hold that kind, or
// std::get throws bad_variant_access.
AppHandlePtr take_app(ArgValues& a, std::size_t i) { return std::get<AppHandlePtr>(std::move(a[i])); }
std::string take_text(ArgValues& a, std::size_t i) { return std::get<std::string>(std::move(a[i])); }
std::uint8_t take_u8(ArgValues& a, std::size_t i) { return std::get<std::uint8_t>(a[i]); }
bool take_bool(ArgValues& a, std::size_t i) { return std::get<bool>(a[i]); }

Result<std::string> devices_answer(ArgValues&) {
    return serialize_ups_device_list(get_ups_devices());
}

Result<std::string> default_config_answer(ArgValues&) { return serialize_ups_config(UpsConfig{10, 2, true}); }

// Reads the slot's copy, or the defaults before start-up, and writes the compact object.
Result<std::string> power_settings_answer(ArgValues&) {
    auto text = power_settings_to_json(get_power_settings());
    if (!text) return make_error(text.error());
    return text.value();
}

// Unquoted, so the answer is a JSON boolean and not a string.
Result<std::string> bool_answer(bool b) { return std::string(b ? "true" : "false"); }

const std::array<CommandSpec, 16>& table() {
    using K = ArgKind;
    // Built once on first use; each command's argument order here must match the indices its
    // lambda passes to the take helpers.
    static const std::array<CommandSpec, 16> t{{
        {"get_ups_devices", {}, devices_answer},
        {"start_ups_monitor_with_config",
         {{"appHandle", K::app_handle}, {"configJson", K::text}},
         [](ArgValues& a) { return text_answer(start_ups_monitor_with_config(take_app(a, 0), take_text(a, 1))); }},
        {"stop_ups_monitor", {}, [](ArgValues&) { return Result<std::string>(json_string(stop_ups_monitor())); }},
        {"is_ups_monitor_running", {}, [](ArgValues&) { return bool_answer(is_ups_monitor_running()); }},
        {"get_default_ups_config", {}, default_config_answer},
        {"get_power_settings", {}, power_settings_answer},
        {"update_power_settings",
         {{"batteryThreshold", K::u8}, {"powerAction", K::text}, {"enableNotifications", K::boolean},
          {"autoStartEnabled", K::boolean}},
         [](ArgValues& a) {
             return text_answer(update_power_settings(take_u8(a, 0), take_text(a, 1), take_bool(a, 2), take_bool(a, 3)));
         }},
        {"cancel_countdown", {}, [](ArgValues&) { return text_answer(cancel_countdown()); }},
        {"get_config_dir_cmd", {}, [](ArgValues&) { return text_answer(get_config_dir_cmd()); }},
        {"get_config_file_path_cmd", {}, [](ArgValues&) { return text_answer(get_config_file_path_cmd()); }},
        {"show_window",
         {{"appHandle", K::app_handle}},
         [](ArgValues& a) {
             show_window(take_app(a, 0));
             // The window commands have no result and answer with JSON null.
             return Result<std::string>(std::string("null"));
         }},
        {"hide_window",
         {{"appHandle", K::app_handle}},
         [](ArgValues& a) {
             hide_window(take_app(a, 0));
             return Result<std::string>(std::string("null"));
         }},
        {"execute_power_action",
         {{"action", K::text}},
         [](ArgValues& a) { return text_answer(execute_power_action(take_text(a, 0))); }},
        {"enable_autostart",
         {{"appHandle", K::app_handle}},
         [](ArgValues& a) { return text_answer(enable_autostart(take_app(a, 0))); }},
        {"disable_autostart",
         {{"appHandle", K::app_handle}},
         [](ArgValues& a) { return text_answer(disable_autostart(take_app(a, 0))); }},
        {"is_autostart_enabled",
         {{"appHandle", K::app_handle}},
         [](ArgValues& a) {
             // Unlike the text commands, a success here is a JSON boolean.
             auto r = is_autostart_enabled(take_app(a, 0));
             if (!r) return Result<std::string>(make_error(r.error()));
             return bool_answer(r.value());
         }},
    }};
    return t;
}

// Takes one argument; the error is the bridge's reason text.
Result<ArgValue> take_arg(const CommandCall& call, const ArgSpec& spec) {
    const std::string key(spec.key);
    switch (spec.kind) {
        case ArgKind::app_handle:
            // Always the caller's own application; a page-sent value is never read.
            return ArgValue(call.app);
        case ArgKind::text: {
            // Each getter's error is passed on as the reason that reject_command reports along
            // with the key.
            auto r = command_arg_text(call, key);
            if (!r) return make_error(r.error());
            return ArgValue(std::move(r.value()));
        }
        case ArgKind::u8: {
            auto r = command_arg_u8(call, key);
            if (!r) return make_error(r.error());
            return ArgValue(r.value());
        }
        case ArgKind::boolean: {
            auto r = command_arg_bool(call, key);
            if (!r) return make_error(r.error());
            return ArgValue(r.value());
        }
    }
    return make_error("unknown argument kind");
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

// Takes the call by value, so dispatch_command works on an owned copy through a reference.
bool dispatch_entry(CommandCall call) { return dispatch_command(call); }

bool dispatch_command(CommandCall& call) {
    const CommandSpec* spec = nullptr;
    for (const auto& c : table())
        if (c.name == call.name) {
            spec = &c;
            break;
        }
    if (!spec) {
        // A name that is not in the table is declined, and false tells the caller that nothing was
        // answered.
        decline_command(call);
        return false;
    }
    // Arguments are taken in table order and the first failure stops the call:
    // update_power_settings without powerAction is rejected naming powerAction, after
    // batteryThreshold was already taken.
    ArgValues args;
    args.reserve(spec->args.size());
    for (const auto& a : spec->args) {
        auto v = take_arg(call, a);
        if (!v) {
            reject_command(call, std::string(a.key), v.error());
            return true;  // what was taken is released with `args`
        }
        args.push_back(std::move(v.value()));
    }
    // The body runs only after every argument was taken.
    answer_command_text(call, spec->body(args));
    return true;
}

}  // namespace nuvra
