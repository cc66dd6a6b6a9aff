// Process-wide values created on first use; users that arrive while the
// first one creates it wait. Never destroyed before the process ends.
#pragma once

#include <mutex>

namespace nuvra {

template <typename T>
class RunOnce {
public:
    using Factory = T (*)();
    explicit constexpr RunOnce(Factory make) : make_(make) {}

    T& get() {
        std::call_once(once_, [this] { value_ = new T(make_()); });
        return *value_;
    }
    T& operator*() { return get(); }
    T* operator->() { return &get(); }

private:
    Factory make_;
    std::once_flag once_;
    T* value_ = nullptr;  // leaked on purpose: lives until the process ends
};

}  // namespace nuvra

#include "core/guarded.h"

namespace nuvra {

// A process-wide shared guarded value created on first use: `->` reaches
// the guarded value (lock, try_lock), get() a counted reference to it.
template <typename T>
class RunOnceShared {
public:
    using Factory = Shared<T> (*)();
    explicit constexpr RunOnceShared(Factory make) : once_(make) {}

    Shared<T> get() { return once_.get(); }
    Guarded<T>* operator->() { return once_.get().get(); }
    Guarded<T>& operator*() { return *once_.get(); }

private:
    RunOnce<Shared<T>> once_;
};

}  // namespace nuvra
