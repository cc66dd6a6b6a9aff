#include <optional>
#include <utility>

#include "config/app_context.h"
#include "core/fatal.h"
#include "core/print_line.h"
#include "core/process.h"
#include "core/thread.h"
#include "shell/dispatcher.h"
#include "shell/startup.h"
#include "shell/tray.h"

namespace nuvra {

void main_entry() {
    print_line("NuvraBloc UPS Monitor Start");
    run();
}

AppContext context_thread_main() { return build_context(); }

void run() {
    AppBuilder builder = new_app_builder();
    builder.add_plugin(init_opener_plugin(true))
        .add_plugin(init_notification_plugin())
        .add_plugin(init_dialog_plugin())
        .add_plugin(init_autostart_plugin(0, {}))
        .add_plugin(init_single_instance_plugin(single_instance_callback));
    builder.set_command_handler(dispatch_entry);
    builder.set_setup_hook(setup_hook);
    builder.add_window_event_hook(on_main_window_event);

    std::optional<AppContext> context;
    auto thread = spawn_thread(
        "create generated app context", [&context] { context.emplace(context_thread_main()); },
        CONTEXT_THREAD_STACK, "unable to create thread with 8MiB stack");
    if (!thread.join() || !context) {
        print_error("the generated application context failed during its creation");
        exit_process(101);
    }

    auto failed = run_application(std::move(builder), *context);
    fatal("error while running the application: " + failed.error());
}

}  // namespace nuvra
