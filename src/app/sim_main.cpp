// Entry of nuvra-sim: the whole program over the simulated HID and USB
// libraries, with the world read from the file named by NUVRA_SIM_WORLD.
#include <memory>

#include "core/fatal.h"
#include "core/print_line.h"
#include "framework/qt/qt_messages.h"
#include "shell/startup.h"
#include "sim_world.h"

int main() {
    // Before anything of Qt's runs, so that all its messages go through it.
    nuvra::install_qt_message_handler();
    // The world reader may print before main_entry does.
    nuvra::ignore_write_signals();
    // Kept for the life of the process: it re-applies the file when it changes.
    static std::unique_ptr<nuvra::sim::WorldWatcher> world = nuvra::sim::start_world_from_env();
    nuvra::run_fatal_on_main([] { nuvra::main_entry(); });
    return 0;
}
