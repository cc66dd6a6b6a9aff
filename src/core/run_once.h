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
