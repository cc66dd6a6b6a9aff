/*
 * Pulls typed arguments out of a command call's JSON object and gives the call its single answer.
 * Each extractor looks the key up through find_arg first. It then checks the JSON type and, for
 * u8, the range, and returns an error text when either does not fit. reject_command,
 * respond_command and decline_command all end in give_answer. That function sets the shared
 * answered flag, so only the first of them reaches the page, even from a copy of the call.
 */
#include "framework/command.h"

#include <fmt/format.h>

#include "core/json_describe.h"

namespace nuvra {

namespace {

// The argument's value, or the missing-key reason.
Result<const Json*> find_arg(const CommandCall& call, const std::string& key) {
    // Args that are not an object (null, an array, a number) count as having no keys, so every
    // lookup gives the missing-key reason.
    if (call.args.is_object()) {
        auto it = call.args.find(key);
        if (it != call.args.end()) return &*it;
    }
    return make_error(missing_key_reason(call.name, key));
}

// Compact text with no indentation. Invalid UTF-8 inside strings is replaced instead of throwing,
// so an answer can always be built.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void give_answer(CommandCall& call, bool ok, std::string json_text) {
    // A call whose flag pointer is null is never answered. The flag is set before the callback
    // runs, so a second answer given from inside the callback is dropped too.
    if (!call.answered || *call.answered) return;  // exactly once
    *call.answered = true;
    if (call.answer) call.answer(ok, std::move(json_text));
}

}  // namespace

std::string invalid_args_text(const std::string& command, const std::string& key, const std::string& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(const std::string& command, const std::string& key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string command_not_found_text(const std::string& name) { return fmt::format("Command {} not found", name); }

Result<std::string> command_arg_text(const CommandCall& call, const std::string& key) {
    auto v = find_arg(call, key);
    if (!v) return make_error(v.error());
    if (!(*v)->is_string()) return make_error(invalid_type_text(describe_found(**v), "a string"));
    return (*v)->get<std::string>();
}

Result<std::uint8_t> command_arg_u8(const CommandCall& call, const std::string& key) {
    auto v = find_arg(call, key);
    if (!v) return make_error(v.error());
    const Json& j = **v;
    // Parsed non-negative integers land here; 300 is refused as an invalid u8 value, not as the
    // wrong type.
    if (j.is_number_unsigned()) {
        auto n = j.get<std::uint64_t>();
        if (n > 255) return make_error(invalid_value_text(describe_found(j), "u8"));
        return static_cast<std::uint8_t>(n);
    }
    // Negative integers reach this branch: -1 fails the range check. A float such as 1.0 matches
    // neither branch and gets the type error.
    if (j.is_number_integer()) {
        auto n = j.get<std::int64_t>();
        if (n < 0 || n > 255) return make_error(invalid_value_text(describe_found(j), "u8"));
        return static_cast<std::uint8_t>(n);
    }
    return make_error(invalid_type_text(describe_found(j), "u8"));
}

Result<bool> command_arg_bool(const CommandCall& call, const std::string& key) {
    auto v = find_arg(call, key);
    if (!v) return make_error(v.error());
    if (!(*v)->is_boolean()) return make_error(invalid_type_text(describe_found(**v), "a boolean"));
    return (*v)->get<bool>();
}

void reject_command(CommandCall& call, const std::string& key, const std::string& reason) {
    // The whole invalid-args text becomes one JSON string, so the page receives it quoted.
    give_answer(call, false, dump_json(Json(invalid_args_text(call.name, key, reason))));
}

void respond_command(CommandCall& call, const Result<Json>& outcome) {
    if (outcome.ok())
        give_answer(call, true, dump_json(outcome.value()));
    else
        give_answer(call, false, dump_json(Json(outcome.error())));
}

// After this, a respond or reject from the same handler has no effect, since the flag is already
// set.
void decline_command(CommandCall& call) {
    give_answer(call, false, dump_json(Json(command_not_found_text(call.name))));
}

}  // namespace nuvra
