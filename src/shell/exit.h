// The program's only orderly way out: stop the service and clear the
// countdown flag without waiting for either lock, then end the process,
// with a watchdog in case ending it hangs.
#pragma once

namespace nuvra {

void graceful_shutdown();
[[noreturn]] void force_exit();
[[noreturn]] void force_exit_watchdog();

}  // namespace nuvra
