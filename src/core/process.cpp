/*
 * Ends the process through a test-replaceable hook, or by flushing both standard streams and
 * calling _exit. Also throws fatal errors as exceptions and reports main-thread ones with code
 * 101.
 */
#include "core/process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/fatal.h"
#include "core/print_line.h"

namespace nuvra {
namespace {
std::mutex hook_mutex;
ExitHook exit_hook;
}  // namespace

void set_exit_hook(ExitHook hook) {
    std::lock_guard l(hook_mutex);
    exit_hook = std::move(hook);
}

void exit_process(int code) {
    ExitHook hook;
    {
        std::lock_guard l(hook_mutex);
        // The hook is copied under the lock and called outside it, so a hook may itself call
        // set_exit_hook without deadlocking.
        hook = exit_hook;
    }
    if (hook) {
        hook(code);
        std::abort();  // a hook must not return
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

void fatal(const std::string& message) { throw FatalError(message); }

void report_fatal_on_main(const char* what) {
    print_error(std::string("fatal error on the main thread: ") + what);
    exit_process(101);
}

}  // namespace nuvra
