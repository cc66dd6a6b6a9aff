// Starting a system program by name without waiting for it. A started
// program gets the caller's standard output and error, standard input from
// the null device, and no other descriptor of the caller.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace nuvra {

struct ProcessCommand {
    std::string program;  // a name looked up on the program search path
    std::vector<std::string> args;
};

inline ProcessCommand new_process_command(std::string program) { return ProcessCommand{std::move(program), {}}; }
inline void add_process_arg(ProcessCommand& cmd, std::string arg) { cmd.args.push_back(std::move(arg)); }

// Starts the program as a separate process and returns at once; the caller
// never waits for it and the process is reaped in the background. Fails
// with "program not found" when no program of that name is found, otherwise
// with the system's text and " (os error {code})".
Status spawn_process(const ProcessCommand& cmd);

// The system program (and its arguments) behind the power actions
// "shutdown" and "sleep" on this platform.
ProcessCommand shutdown_command();
ProcessCommand sleep_command();

}  // namespace nuvra
