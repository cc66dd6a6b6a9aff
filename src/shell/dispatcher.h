// The application's command handler: matches a page call against the
// command table, takes its arguments in table order, runs the body and
// answers the call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "framework/app_handle.h"
#include "framework/command.h"

namespace nuvra {

enum class ArgKind { app_handle, text, u8, boolean };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

// One taken argument, in the kind its spec names.
using ArgValue = std::variant<AppHandlePtr, std::string, std::uint8_t, bool>;
using ArgValues = std::vector<ArgValue>;

// A body adapter: runs the command with its arguments and gives the success
// value as JSON text, or the failure text.
using CommandBody = Result<std::string> (*)(ArgValues& args);

struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;
    CommandBody body;
};

// The sixteen commands, with their argument keys in the order they are taken.
std::span<const CommandSpec> command_table();

// The registered handler: takes the call over and hands it on.
bool dispatch_entry(CommandCall call);

// True when the name is in the table (the call is then answered or
// rejected); false when the call was declined unanswered.
bool dispatch_command(CommandCall& call);

}  // namespace nuvra
