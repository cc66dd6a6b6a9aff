// The start behind both ways of starting a program, exposed for the tests
// of its failure paths.
#pragma once

#include <sys/types.h>

#include "core/result.h"
#include "platform/process_spawn.h"

namespace nuvra {

// Starts the program found for `cmd`, its standard error going to
// `stderr_fd` unless that is -1, and returns its process id, which the
// caller must reap. Fails, starting nothing, when the program is not found
// or any part of the start cannot be set up.
Result<pid_t> start_child(const ProcessCommand& cmd, int stderr_fd);

}  // namespace nuvra
