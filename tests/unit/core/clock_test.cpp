/*
 * Checks the sleep and clock hooks: an installed Sleeper receives the requested waits in place of
 * real sleeping, ScopedSleeper installs one for a scope and removes it afterwards, ScaledSleeper
 * divides waits but keeps a floor, a null sleeper means real sleeping, and set_clock overrides
 * utc_now until it is cleared.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace nuvra {
namespace {

using namespace std::chrono;

template <typename F>
microseconds time_of(F&& f) {
    auto start = steady_clock::now();
    f();
    return duration_cast<microseconds>(steady_clock::now() - start);
}

// A local sleeper that never sleeps at all, unlike the shared test one, so the timings show
// whether calls went through it.
class RecordingSleeper : public Sleeper {
public:
    void sleep(Millis d) override {
        std::lock_guard l(m);
        asked.push_back(d);
    }
    std::vector<Millis> requests() {
        std::lock_guard l(m);
        return asked;
    }

private:
    std::mutex m;
    std::vector<Millis> asked;
};

TEST(Clock, InstalledSleeperSeesTheRequestedDurations) {
    auto rec = std::make_shared<RecordingSleeper>();
    {
        ScopedSleeper scoped(rec);
        auto took = time_of([] {
            nuvra::sleep(Millis(2000));
            nuvra::sleep(Millis(500));
            nuvra::sleep(Millis(0));
        });
        // Requests adding up to 2.5 seconds must finish in under 100 ms, which proves they were
        // recorded and not slept.
        EXPECT_LT(took, milliseconds(100));  // nothing really slept
    }
    EXPECT_EQ(rec->requests(), (std::vector<Millis>{Millis(2000), Millis(500), Millis(0)}));
    nuvra::sleep(Millis(1));
    EXPECT_EQ(rec->requests().size(), 3u);  // uninstalled at the end of the scope
}

TEST(Clock, ScaledSleeperDividesEveryWait) {
    ScopedSleeper fast(100);
    auto took = time_of([] { nuvra::sleep(Millis(1000)); });
    // 1000 ms divided by 100 gives the 10 ms lower bound; the upper bound leaves room for a busy
    // machine while staying well under an undivided second.
    EXPECT_GE(took, milliseconds(10));
    EXPECT_LT(took, milliseconds(500));
}

TEST(Clock, ScaledSleeperKeepsItsFloor) {
    // A factor of a million would shrink 1 ms to about a nanosecond, so only the 2000 µs floor can
    // explain a wait that long.
    ScaledSleeper s(1000000, microseconds(2000));
    auto took = time_of([&] { s.sleep(Millis(1)); });
    EXPECT_GE(took, microseconds(2000));
}

TEST(Clock, RealSleepingWithoutASleeper) {
    // Clears any sleeper that an earlier test left installed, so this wait is real.
    set_sleeper(nullptr);
    auto took = time_of([] { nuvra::sleep(Millis(30)); });
    EXPECT_GE(took, milliseconds(30));
}

TEST(Clock, InstalledClockAndItsRemoval) {
    const SystemTime fixed = SystemTime(sys_days(year_month_day{year{2030}, month{1}, day{2}}));
    set_clock([fixed] { return fixed; });
    EXPECT_EQ(utc_now(), fixed);
    set_clock(nullptr);
    auto diff = utc_now() - system_clock::now();
    // An absolute difference under 5 seconds shows that utc_now has returned to the system clock.
    EXPECT_LT(diff < system_clock::duration::zero() ? -diff : diff, seconds(5));
}

}  // namespace
}  // namespace nuvra
