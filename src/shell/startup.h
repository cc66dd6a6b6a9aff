// Process entry and start-up: what the program hands the framework, the
// configuration thread, the setup hook that builds the tray and starts the
// monitoring service, and the answer to a second start.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "framework/app_builder.h"
#include "framework/app_handle.h"
#include "ups_service/records.h"

namespace nuvra {

struct AppContext;

// The monitor configuration the service is created with at start-up.
inline const UpsConfig STARTUP_UPS_CONFIG{10, 2, true};

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// Prints the start line and runs; does not return while the program runs.
void main_entry();
void run();
AppContext context_thread_main();

// What run hands the framework: the five plugins in order, the command
// handler, the setup hook and the main-window event hook.
AppBuilder make_app_builder();

Status setup_hook(const AppHandlePtr& app);
void initialize_app(AppHandlePtr app);
void single_instance_callback(const AppHandlePtr& app, std::vector<std::string> args, std::string cwd);

}  // namespace nuvra
