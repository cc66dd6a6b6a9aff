// Plain operating-system threads. A fatal error (any escaping exception) ends
// only the thread it is raised on: it is printed on standard error, and locks
// the thread held while unwinding are left poisoned.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace nuvra {

class JoinHandle {
public:
    JoinHandle() = default;
    JoinHandle(JoinHandle&&) noexcept;
    JoinHandle& operator=(JoinHandle&&) noexcept;
    ~JoinHandle();  // detaches a thread that was not joined

    // Waits for the thread; false when it ended with a fatal error.
    bool join();
    void detach();
    bool joinable() const;

    struct State;  // shared with the thread's entry

private:
    friend JoinHandle spawn_thread(std::string, std::function<void()>, std::size_t, const char*);
    unsigned long thread_ = 0;
    std::shared_ptr<State> state_;
};

// Starts a thread. A thread that cannot be started is a fatal error of the
// caller with `spawn_failure` as its text. stack_size 0 keeps the default.
JoinHandle spawn_thread(std::string name, std::function<void()> body, std::size_t stack_size = 0,
                        const char* spawn_failure = "failed to spawn thread");

// Starts a detached thread.
void spawn_detached(std::string name, std::function<void()> body);

}  // namespace nuvra
