/*
 * Holds the process-wide sleeper and clock behind one mutex. sleep and utc_now copy the installed
 * object under the lock and call it after releasing it, so a long sleep never blocks set_sleeper
 * or set_clock. With nothing installed they fall back to std::this_thread::sleep_for and
 * system_clock.
 */
#include "core/clock.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace nuvra {
namespace {
std::mutex m;
std::shared_ptr<Sleeper> current_sleeper;
std::function<SystemTime()> current_clock;
// Lets the common case (no test clock) skip the lock.
std::atomic<bool> clock_replaced{false};
}  // namespace

void ScaledSleeper::sleep(Millis d) {
    // Example: 1000 ms with divisor 100 gives 10000 µs. Any result below floor_ (100 µs by
    // default) is raised to floor_.
    auto scaled = std::chrono::duration_cast<std::chrono::microseconds>(d) / divisor_;
    std::this_thread::sleep_for(scaled < floor_ ? floor_ : scaled);
}

void set_sleeper(std::shared_ptr<Sleeper> s) {
    std::lock_guard l(m);
    current_sleeper = std::move(s);
}

void set_clock(std::function<SystemTime()> c) {
    std::lock_guard l(m);
    // The flag and the clock change together under the lock. A reader that sees true still takes
    // the lock and rechecks the copied function.
    clock_replaced = static_cast<bool>(c);
    current_clock = std::move(c);
}

void sleep(Millis d) {
    std::shared_ptr<Sleeper> s;
    {
        std::lock_guard l(m);
        s = current_sleeper;
    }
    if (s) s->sleep(d);
    else std::this_thread::sleep_for(d);
}

SystemTime utc_now() {
    if (!clock_replaced.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
    std::function<SystemTime()> c;
    {
        std::lock_guard l(m);
        c = current_clock;
    }
    return c ? c() : std::chrono::system_clock::now();
}

}  // namespace nuvra
