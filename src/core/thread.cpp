/*
 * Starts named POSIX threads that run a stored body, and lets the caller join or detach them.
 * spawn_thread puts the name, body and a failure flag into a shared State, gives the new thread a
 * heap-allocated shared_ptr copy, and keeps another in the JoinHandle. join waits and reports
 * whether the body ended without an escaping exception. An empty state_ means nothing left to join
 * or detach.
 */
#include "core/thread.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "core/fatal.h"
#include "core/print_line.h"

namespace nuvra {

struct JoinHandle::State {
    std::string name;
    std::function<void()> body;
    std::atomic<bool> failed{false};
};

namespace {

void* thread_entry(void* arg) {
    auto* holder = static_cast<std::shared_ptr<JoinHandle::State>*>(arg);
    // Moving out and deleting the heap holder leaves this thread owning its own reference, so
    // State outlives the handle if the caller detaches.
    std::shared_ptr<JoinHandle::State> state = std::move(*holder);
    delete holder;
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
    try {
        state->body();
    } catch (const std::exception& e) {
        state->failed = true;
        print_error(fmt::format("thread '{}' ended with a fatal error: {}", state->name, e.what()));
    } catch (...) {
        state->failed = true;
        print_error(fmt::format("thread '{}' ended with a fatal error", state->name));
    }
    state->body = nullptr;  // release captured references on this thread
    return nullptr;
}

}  // namespace

JoinHandle::JoinHandle(JoinHandle&& o) noexcept : thread_(o.thread_), state_(std::move(o.state_)) { o.thread_ = 0; }

JoinHandle& JoinHandle::operator=(JoinHandle&& o) noexcept {
    if (this != &o) {
        // Any thread this handle already owns is detached before the handle takes over another, so
        // the replaced thread keeps running unjoined.
        detach();
        thread_ = o.thread_;
        state_ = std::move(o.state_);
        o.thread_ = 0;
    }
    return *this;
}

JoinHandle::~JoinHandle() { detach(); }

bool JoinHandle::joinable() const { return state_ != nullptr; }

bool JoinHandle::join() {
    if (!state_) return false;
    pthread_join(static_cast<pthread_t>(thread_), nullptr);
    bool ok = !state_->failed;
    state_.reset();
    return ok;
}

void JoinHandle::detach() {
    if (!state_) return;
    pthread_detach(static_cast<pthread_t>(thread_));
    state_.reset();
}

JoinHandle spawn_thread(std::string name, std::function<void()> body, std::size_t stack_size,
                        const char* spawn_failure) {
    auto state = std::make_shared<JoinHandle::State>();
    state->name = std::move(name);
    state->body = std::move(body);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A stack_size of 0 keeps the default stack. A rejected size fails before any thread exists,
    // and attr is destroyed first because fatal throws.
    if (stack_size != 0 && pthread_attr_setstacksize(&attr, stack_size) != 0) {
        pthread_attr_destroy(&attr);
        fatal(spawn_failure);
    }
    pthread_t tid;
    auto* arg = new std::shared_ptr<JoinHandle::State>(state);
    int rc = pthread_create(&tid, &attr, thread_entry, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The new thread never started, so the holder it would have deleted is deleted here.
        delete arg;
        fatal(spawn_failure);
    }
    JoinHandle h;
    h.thread_ = static_cast<unsigned long>(tid);
    h.state_ = std::move(state);
    return h;
}

void spawn_detached(std::string name, std::function<void()> body) {
    spawn_thread(std::move(name), std::move(body)).detach();
}

}  // namespace nuvra
