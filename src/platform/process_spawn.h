// Starting a system program by name: either not waited for at all, or
// watched for a short while so that a program that refuses at once is seen.
// A started program gets the caller's standard output and error, standard
// input from the null device, and no other descriptor of the caller.
#pragma once

#include <chrono>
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

// Starts the program as spawn_process does (same start failures), but with
// its standard error read by the caller, and waits up to `bound` for it to
// end. Exit status 0, or still running at the bound (it is then reaped in
// the background), is success. An exit status other than 0 fails with the
// program's last non-empty line on standard error followed by
// " (exit status {n})", or with "exit status {n}" alone when it wrote no such
// line; death by a signal likewise with "killed by signal {n}". On Windows
// the program is not watched: this is spawn_process there.
Status spawn_process_checked(const ProcessCommand& cmd, std::chrono::milliseconds bound);

// The system program (and its arguments) behind the power actions
// "shutdown" and "sleep" on this platform.
ProcessCommand shutdown_command();
ProcessCommand sleep_command();

}  // namespace nuvra
