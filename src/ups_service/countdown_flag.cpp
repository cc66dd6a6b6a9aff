#include "ups_service/countdown_flag.h"

#include <atomic>

#include "core/print_line.h"

namespace nuvra {

RunOnceShared<CountdownFlag> COUNTDOWN_ACTIVE([] { return std::make_shared<Guarded<CountdownFlag>>(); });

namespace {
std::atomic<EpisodeId> last_episode{0};
}

EpisodeId next_countdown_episode() { return ++last_episode; }

Result<std::string> cancel_current_countdown() {
    auto attempt = COUNTDOWN_ACTIVE.get()->try_lock();
    if (!attempt.acquired() || attempt.guard->get().acting) return make_error(COUNTDOWN_CANCEL_FAILED_TEXT);
    **attempt.guard = false;
    print_line("🚫 用户取消了倒计时操作");
    return std::string(COUNTDOWN_CANCELLED_TEXT);
}

bool clear_countdown_flag() {
    auto attempt = COUNTDOWN_ACTIVE.get()->try_lock();
    if (!attempt.acquired()) return false;
    **attempt.guard = false;
    return true;
}

}  // namespace nuvra
