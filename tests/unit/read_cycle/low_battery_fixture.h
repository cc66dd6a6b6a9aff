// Shared aids of the read-cycle and countdown tests: simulated units with a
// chosen charge and power state, a sleeper that drives one thread's waits
// step by step, and resetting the process-wide settings and flag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/guarded.h"
#include "hid_sim_control.h"
#include "power/power_settings.h"
#include "ups_service/countdown_flag.h"
#include "ups_service/records.h"

namespace nuvra::test {

// The healthy report with the charge byte and the AC / discharging bits set.
inline sim::Bytes ups_report(int charge, bool ac_present, bool discharging) {
    sim::Bytes b = *sim::parse_hex_bytes(sim::HEALTHY_REPORT_HEX);
    b[6] = static_cast<unsigned char>(charge);
    unsigned status = b[21] | (b[22] << 8);
    status = ac_present ? (status | (1u << 10)) : (status & ~(1u << 10));
    status = discharging ? (status | (1u << 8)) : (status & ~(1u << 8));
    b[21] = static_cast<unsigned char>(status & 0xFF);
    b[22] = static_cast<unsigned char>(status >> 8);
    return b;
}

inline void plug_unit(const std::string& path, int charge, bool ac_present, bool discharging) {
    sim::HidSimDevice d = sim::healthy_unit(path);
    d.feature_reports[2] = ups_report(charge, ac_present, discharging);
    sim::hid::set_device(d);
}

inline void set_unit_power(const std::string& path, int charge, bool ac_present, bool discharging) {
    sim::hid::set_feature_report(path, 2, ups_report(charge, ac_present, discharging));
}

inline UpsDevice online_record(const std::string& name, const std::string& path) {
    UpsDevice d;
    d.name = name;
    d.description = "NuvraBloc UPS";
    d.status = "在线";
    d.vendor_id = 0x04D8;
    d.product_id = 0xD005;
    d.is_online = true;
    d.connected_at = "2026-01-01 00:00:00 UTC";
    d.last_seen = d.connected_at;
    d.path = path;
    return d;
}

inline void set_settings(std::optional<PowerSettings> s) { *POWER_SETTINGS->lock() = std::move(s); }

inline void reset_countdown_flag() {
    *COUNTDOWN_ACTIVE->lock() = CountdownFlag{};
    COUNTDOWNS_CLOSED = false;
}
inline CountdownFlag countdown_flag() { return *COUNTDOWN_ACTIVE->lock(); }

// Sets the flag for a new episode, as the low-battery rule does.
inline EpisodeId begin_countdown_episode() {
    EpisodeId id = next_countdown_episode();
    auto flag = COUNTDOWN_ACTIVE->lock();
    flag->active = true;
    flag->episode = id;
    return id;
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The waits of one "driven" thread return at once and call a hook with
// their number (1, 2, ...) and duration; the waits of every other thread
// either run 100 times faster or are held until released.
//
// The driven thread carries its mark itself, in a thread_local: a thread's
// id is handed to the next thread once it has been joined, and a mark kept
// by id would make that next thread (the next countdown, say) driven too.
class DrivenSleeper : public Sleeper {
public:
    using Hook = std::function<void(int n, Millis d)>;

    // Drives the calling thread, and no other from now on.
    void drive_this_thread(Hook hook) {
        std::lock_guard l(m_);
        drive_ = next_drive();
        drive_mark() = drive_;
        hook_ = std::move(hook);
        calls_ = 0;
    }
    // Others' waits are held from now until release_others().
    void hold_others() {
        std::lock_guard l(m_);
        holding_ = true;
    }
    void release_others() {
        {
            std::lock_guard l(m_);
            holding_ = false;
        }
        cv_.notify_all();
    }
    int others_waiting() {
        std::lock_guard l(m_);
        return others_waiting_;
    }
    std::vector<Millis> driven_waits() {
        std::lock_guard l(m_);
        return waits_;
    }

    void sleep(Millis d) override {
        std::unique_lock l(m_);
        if (drive_ != 0 && drive_mark() == drive_) {
            int n = ++calls_;
            waits_.push_back(d);
            Hook hook = hook_;
            l.unlock();
            if (hook) hook(n, d);
            return;
        }
        ++others_waiting_;
        cv_.wait(l, [this] { return !holding_; });
        --others_waiting_;
        l.unlock();
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(d) / 100);
    }

private:
    // Unique in the process: a mark an earlier sleeper left on a thread
    // never matches a later sleeper's drive.
    static std::uint64_t next_drive() {
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }
    static std::uint64_t& drive_mark() {
        thread_local std::uint64_t mark = 0;
        return mark;
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t drive_ = 0;  // 0: no thread is driven
    Hook hook_;
    int calls_ = 0;
    bool holding_ = false;
    int others_waiting_ = 0;
    std::vector<Millis> waits_;
};

}  // namespace nuvra::test
