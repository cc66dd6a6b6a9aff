// Takes the address of every platform entry point so the link must resolve
// each of them.
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process_spawn.h"
#include "platform/user_dirs.h"

// Each function's address is taken inside main, so every listed entry point must have a definition
// or the program fails to link.
int main() {
    volatile const void* entries[] = {
        reinterpret_cast<const void*>(&nuvra::make_platform_autostart),
        reinterpret_cast<const void*>(&nuvra::current_executable_path),
        reinterpret_cast<const void*>(&nuvra::replace_file_contents),
        reinterpret_cast<const void*>(&nuvra::read_file_bytes),
        reinterpret_cast<const void*>(&nuvra::remove_stale_temp_files),
        reinterpret_cast<const void*>(&nuvra::os_error_text),
        reinterpret_cast<const void*>(&nuvra::spawn_process),
        reinterpret_cast<const void*>(&nuvra::shutdown_command),
        reinterpret_cast<const void*>(&nuvra::sleep_command),
        reinterpret_cast<const void*>(&nuvra::user_config_dir),
    };
    // Reading the array keeps it in use. A function's address is never null, so the exit code is 0
    // whenever the program links and runs.
    return entries[0] ? 0 : 1;
}
