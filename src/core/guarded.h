// A value behind a mutex that is poisoned when a holder's guard is released
// while an exception unwinds (the holder failed). lock() treats poison as
// fatal; try_lock() reports acquired, busy or poisoned without waiting.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/fatal.h"

namespace nuvra {

enum class TryLockState { acquired, busy, poisoned };

template <typename T>
class Guarded {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), unwinding_(other.unwinding_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() { release(); }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        T& get() const { return owner_->value_; }

        // Releases early; poisons when called during unwinding like the destructor.
        void release() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
            owner_ = nullptr;
        }

    private:
        friend class Guarded;
        explicit Guard(Guarded* owner) : owner_(owner), unwinding_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        int unwinding_;
    };

    struct TryLock {
        TryLockState state;
        std::optional<Guard> guard;  // set only when acquired
        bool acquired() const { return state == TryLockState::acquired; }
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    template <typename... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Waits; a poisoned value is a fatal error of the calling thread.
    Guard lock() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            fatal("PoisonError: a thread failed while holding this lock");
        }
        return Guard(this);
    }

    // Waits; gives nothing (and releases at once) when the value is poisoned.
    std::optional<Guard> lock_unpoisoned() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            return std::nullopt;
        }
        return Guard(this);
    }

    TryLock try_lock() {
        if (!mutex_.try_lock()) return {TryLockState::busy, std::nullopt};
        if (poisoned_) {
            mutex_.unlock();
            return {TryLockState::poisoned, std::nullopt};
        }
        return {TryLockState::acquired, Guard(this)};
    }

    bool is_poisoned() {
        std::lock_guard l(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};  // the default initialiser is used only by Guarded()
};

// A guarded value shared by counted references.
template <typename T>
using Shared = std::shared_ptr<Guarded<T>>;

template <typename T, typename... Args>
Shared<T> make_shared_guarded(Args&&... args) {
    return std::make_shared<Guarded<T>>(T(std::forward<Args>(args)...));
}

}  // namespace nuvra
