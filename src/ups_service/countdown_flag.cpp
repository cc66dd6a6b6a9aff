#include "ups_service/countdown_flag.h"

#include "core/print_line.h"

namespace nuvra {

RunOnceShared<CountdownFlag> COUNTDOWN_ACTIVE([] { return std::make_shared<Guarded<CountdownFlag>>(); });

std::atomic<bool> COUNTDOWNS_CLOSED{false};

namespace {
std::atomic<EpisodeId> last_episode{0};
}

EpisodeId next_countdown_episode() { return ++last_episode; }

std::optional<EpisodeId> open_countdown_episode() {
    auto attempt = COUNTDOWN_ACTIVE->try_lock();
    if (!attempt.acquired()) return std::nullopt;
    CountdownFlag& flag = attempt.guard->get();
    // Looked at in the hold: a quit that has begun closed it before its
    // first clear, and no reading past that point may start one.
    if (flag.active || flag.acting || COUNTDOWNS_CLOSED) return std::nullopt;
    flag.active = true;
    flag.episode = next_countdown_episode();
    return flag.episode;
}

bool clear_countdown_for_power_return() {
    auto attempt = COUNTDOWN_ACTIVE->try_lock();
    if (!attempt.acquired() || !attempt.guard->get().active) return false;
    attempt.guard->get().active = false;
    return true;
}

Result<std::string> cancel_current_countdown() {
    auto attempt = COUNTDOWN_ACTIVE->try_lock();
    if (!attempt.acquired() || attempt.guard->get().acting) return make_error(COUNTDOWN_CANCEL_FAILED_TEXT);
    **attempt.guard = false;
    // Still in the hold: the countdown's "cancelled" line comes after it.
    print_line("🚫 用户取消了倒计时操作");
    return std::string(COUNTDOWN_CANCELLED_TEXT);
}

bool clear_countdown_flag() {
    auto attempt = COUNTDOWN_ACTIVE->try_lock();
    if (!attempt.acquired()) return false;
    **attempt.guard = false;
    return true;
}

bool close_countdowns() {
    COUNTDOWNS_CLOSED = true;
    return clear_countdown_flag();
}

}  // namespace nuvra
