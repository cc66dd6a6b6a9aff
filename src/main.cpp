// Process entry of the desktop program.
#include "core/fatal.h"
#include "shell/startup.h"

int main() {
    nuvra::run_fatal_on_main([] { nuvra::main_entry(); });
    return 0;
}
