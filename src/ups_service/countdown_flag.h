// COUNTDOWN_ACTIVE: the one process-wide flag that says a low-battery
// countdown runs. Nobody waits for its lock; every user try-locks it.
//
// Each countdown episode gets an identity when the flag is set, so that a
// countdown thread can tell its own episode from a newer one: once its
// episode was cleared (cancel, quit, power back) it ends, even when a newer
// episode has set the flag again meanwhile.
//
// A countdown that acts clears the flag and marks itself as acting until
// its outcome is reported. The mark holds off the next countdown, so that
// its warning comes after the outcome and is seen, and makes a cancel fail:
// an action under way cannot be taken back.
//
// Power back is reported by whoever clears the flag for it, so that one
// episode is reported once: the read cycle or the countdown itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "core/result.h"
#include "core/run_once.h"

namespace nuvra {

using EpisodeId = std::uint64_t;

struct CountdownFlag {
    bool active = false;
    EpisodeId episode = 0;  // the episode that set `active`; 0 before any
    EpisodeId acting = 0;   // the episode whose power action runs; 0 when none.
                            // Only that countdown clears it.

    // Writing a bool is what every outside user does: clearing ends
    // whichever episode runs.
    CountdownFlag& operator=(bool value) {
        active = value;
        return *this;
    }
    explicit operator bool() const { return active; }
    bool held_by(EpisodeId id) const { return active && episode == id; }
};

using SharedCountdownFlag = Shared<CountdownFlag>;

// Created on first use, not set.
extern RunOnceShared<CountdownFlag> COUNTDOWN_ACTIVE;

// A fresh episode identity (never 0, never handed out twice).
EpisodeId next_countdown_episode();

// Set once the program has begun to quit: from then on no countdown starts.
// Apart from the flag's lock, so that a busy lock cannot leave it unset.
extern std::atomic<bool> COUNTDOWNS_CLOSED;

// The low-battery rule's start, in one hold of the lock: a new episode
// takes the flag unless a countdown runs, a power action is under way or
// the program quits. Nothing when the lock is busy or poisoned (that counts
// as set).
std::optional<EpisodeId> open_countdown_episode();

// The read cycle's power-return branch: clears the flag if it is set.
// Whether it did: then the caller reports power back. A busy or poisoned
// lock clears nothing.
bool clear_countdown_for_power_return();

inline constexpr const char* COUNTDOWN_CANCELLED_TEXT = "倒计时已取消";
inline constexpr const char* COUNTDOWN_CANCEL_FAILED_TEXT = "无法取消倒计时";

// The user's cancel: clears the flag unless its lock is busy or poisoned or
// a power action runs ("无法取消倒计时", nothing printed); prints
// "🚫 用户取消了倒计时操作" and answers "倒计时已取消".
Result<std::string> cancel_current_countdown();

// Clears the flag when its lock is free; a busy or poisoned lock skips it.
// The acting mark is left alone. Returns whether it was cleared.
bool clear_countdown_flag();

// The quit's first clear: closes countdowns for good, then clears the flag.
bool close_countdowns();

}  // namespace nuvra
