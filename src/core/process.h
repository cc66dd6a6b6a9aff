// Ending the process, with a replaceable hook so tests can observe exits.
#pragma once

#include <functional>

namespace nuvra {

// Ends the process at once with `code`, after flushing standard output and
// error. Other threads are not waited for and no static destructors run.
[[noreturn]] void exit_process(int code);

// Test aid: replaces what exit_process does. The hook must not return
// normally (throw to unwind back into the test). Pass nullptr to restore.
using ExitHook = std::function<void(int)>;
void set_exit_hook(ExitHook hook);

}  // namespace nuvra
