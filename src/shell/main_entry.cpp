/*
 * Starts the program: it prints the banner, builds the application, creates the generated context
 * on its own thread with an 8 MiB stack, and then hands both to the framework's run loop, which
 * returns only on failure.
 */
#include <optional>
#include <utility>

#include "config/app_context.h"
#include "core/fatal.h"
#include "core/print_line.h"
#include "core/process.h"
#include "core/thread.h"
#include "shell/startup.h"

namespace nuvra {

void main_entry() {
    ignore_write_signals();
    print_line("NuvraBloc UPS Monitor Start");
    run();
}

AppContext context_thread_main() { return build_context(); }

void run() {
    AppBuilder builder = make_app_builder();

    std::optional<AppContext> context;
    auto thread = spawn_thread(
        "create generated app context", [&context] { context.emplace(context_thread_main()); },
        CONTEXT_THREAD_STACK, "unable to create thread with 8MiB stack");
    // A thread that failed or left no context ends the process with status 101.
    if (!thread.join() || !context) {
        print_error("the generated application context failed during its creation");
        exit_process(101);
    }

    auto failed = run_application(std::move(builder), *context);
    fatal("error while running the application: " + failed.error());
}

}  // namespace nuvra
