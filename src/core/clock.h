// The one replaceable clock and sleeper. Production waits go through
// nuvra::sleep; tests install a faster sleeper so 1 s, 2 s and 30 x 1 s
// waits run in milliseconds along the same code path.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace nuvra {

using Millis = std::chrono::milliseconds;
using SystemTime = std::chrono::system_clock::time_point;

// Blocks the calling thread for `d` as the installed sleeper sees it.
void sleep(Millis d);

// The current time as the installed clock sees it.
SystemTime utc_now();

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep(Millis d) = 0;
};

// Test aid: sleeps d / divisor (at least `floor`).
class ScaledSleeper : public Sleeper {
public:
    explicit ScaledSleeper(int divisor, std::chrono::microseconds floor = std::chrono::microseconds(100))
        : divisor_(divisor), floor_(floor) {}
    void sleep(Millis d) override;

private:
    int divisor_;
    std::chrono::microseconds floor_;
};

void set_sleeper(std::shared_ptr<Sleeper> sleeper);  // nullptr restores real sleeping
void set_clock(std::function<SystemTime()> clock);   // nullptr restores the system clock

// Test aid: installs a sleeper for the life of the object.
class ScopedSleeper {
public:
    explicit ScopedSleeper(std::shared_ptr<Sleeper> s) { set_sleeper(std::move(s)); }
    explicit ScopedSleeper(int divisor) : ScopedSleeper(std::make_shared<ScaledSleeper>(divisor)) {}
    ~ScopedSleeper() { set_sleeper(nullptr); }
    ScopedSleeper(const ScopedSleeper&) = delete;
    ScopedSleeper& operator=(const ScopedSleeper&) = delete;
};

}  // namespace nuvra
