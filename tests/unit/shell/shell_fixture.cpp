/*
 * Returns the process-wide shell state to a fresh start: no power settings loaded, no UPS service
 * held, the countdown flag clear and countdowns open again.
 */
#include "shell_fixture.h"

#include "power/power_settings.h"
#include "shell/service_slot.h"
#include "ups_service/countdown_flag.h"

namespace nuvra::test {

void reset_shell_state() {
    *POWER_SETTINGS->lock() = std::nullopt;
    {
        auto slot = UPS_SERVICE.lock();
        if (*slot) (*slot)->stop();
        slot->reset();
    }
    // With try_lock, a flag another thread still holds is left as it is rather than waited for.
    auto flag = COUNTDOWN_ACTIVE->try_lock();
    if (flag.acquired()) **flag.guard = CountdownFlag{};
    COUNTDOWNS_CLOSED = false;  // a quit closed them for the process
}

}  // namespace nuvra::test
