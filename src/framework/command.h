// The command bridge as the application's command handler sees it: one call
// from the page, its arguments, and the answer, given exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "framework/app_handle.h"

namespace nuvra {

using Json = nlohmann::json;

// Delivers the answer to the page: ok with the value's JSON text, or a
// rejection whose reason is `json_text` (a JSON string for failure texts).
using CommandAnswer = std::function<void(bool ok, std::string json_text)>;

struct CommandCall {
    std::string name;
    Json args = Json::object();
    std::string window_label;
    AppHandlePtr app;  // the application that owns the calling window
    CommandAnswer answer;
    std::shared_ptr<bool> answered = std::make_shared<bool>(false);
};

// The application's one command handler: true when it took the call (and
// answered it), false when it gave the call back through decline_command.
using CommandHandler = std::function<bool(CommandCall call)>;

// A failed argument extraction: the key and the reason text.
struct ArgError {
    std::string key;
    std::string reason;
};

// Argument extraction. The wanted types: text, unsigned 8-bit, bool.
Result<std::string> command_arg_text(const CommandCall& call, const std::string& key);
Result<std::uint8_t> command_arg_u8(const CommandCall& call, const std::string& key);
Result<bool> command_arg_bool(const CommandCall& call, const std::string& key);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(const std::string& command, const std::string& key, const std::string& reason);
// "command {command} missing required key {key}"
std::string missing_key_reason(const std::string& command, const std::string& key);

// Rejects with the invalid-args text for `key`; `reason` is the failed
// extraction's error text.
void reject_command(CommandCall& call, const std::string& key, const std::string& reason);
// Resolves with `value`, or rejects with the failure text as a JSON string.
void respond_command(CommandCall& call, const Result<Json>& outcome);
// Gives the call back unanswered: the bridge rejects it with
// "Command {name} not found".
void decline_command(CommandCall& call);
std::string command_not_found_text(const std::string& name);

}  // namespace nuvra
