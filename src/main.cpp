// Process entry of the desktop program.
#include "core/fatal.h"
#include "framework/qt/qt_messages.h"
#include "shell/startup.h"

int main() {
    // Before anything of Qt's runs, so that all its messages go through it.
    nuvra::install_qt_message_handler();
    nuvra::run_fatal_on_main([] { nuvra::main_entry(); });
    return 0;
}
