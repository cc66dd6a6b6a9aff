/*
 * Checks lock poisoning in Guarded: a guard released while an exception unwinds, or held by a
 * thread that calls fatal, leaves the value poisoned, after which lock throws FatalError and
 * try_lock reports poisoned. It also checks that try_lock called from another thread answers busy
 * at once while a guard is held.
 */
#include "core/guarded.h"

#include <gtest/gtest.h>

#include "core/thread.h"

namespace nuvra {
namespace {

TEST(Guarded, GuardReleasedDuringUnwindingPoisons) {
    Guarded<int> g(1);
    try {
        auto guard = g.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(g.is_poisoned());
    EXPECT_THROW(g.lock(), FatalError);
    EXPECT_EQ(g.try_lock().state, TryLockState::poisoned);
    EXPECT_FALSE(g.lock_unpoisoned().has_value());
}

TEST(Guarded, TryLockReportsBusyWithoutWaiting) {
    Guarded<int> g(1);
    auto held = g.lock();
    std::atomic<int> state{-1};
    auto t = spawn_thread("try", [&] { state = static_cast<int>(g.try_lock().state); });
    t.join();
    EXPECT_EQ(state.load(), static_cast<int>(TryLockState::busy));
    // Releasing the guard frees the lock, so the try_lock below succeeds and sees the unchanged
    // value.
    held.release();
    auto tl = g.try_lock();
    ASSERT_TRUE(tl.acquired());
    EXPECT_EQ(**tl.guard, 1);
}

TEST(Thread, FatalErrorEndsOnlyItsThreadAndPoisonsWhatItHeld) {
    Guarded<int> g(0);
    auto t = spawn_thread("failing", [&] {
        auto guard = g.lock();
        *guard = 5;
        fatal("boom");
    });
    // join reports false for the thread that ended through fatal, while a later thread still joins
    // true, so the failure stays with its own thread.
    EXPECT_FALSE(t.join());
    EXPECT_TRUE(g.is_poisoned());
    auto ok = spawn_thread("fine", [] {});
    EXPECT_TRUE(ok.join());
}

}  // namespace
}  // namespace nuvra
