/*
 * Keeps named native listeners and delivers events to them one at a time. listen and unlisten
 * change the list under the mutex. dispatch queues every event, and only a thread that finds no
 * delivery running drains the queue. For each event it snapshots the matching handlers and calls
 * them with the lock released, so a listener may emit, listen or unlisten.
 */
#include "framework/event_bus.h"

#include <algorithm>

namespace nuvra {

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

ListenerId EventBus::listen(std::string name, EventHandler handler) {
    std::lock_guard l(mutex_);
    ListenerId id = next_id_++;
    listeners_.push_back({id, std::move(name), std::make_shared<EventHandler>(std::move(handler))});
    return id;
}

void EventBus::unlisten(ListenerId id) {
    // Declared before the lock, so a last reference to the handler is destroyed after the mutex is
    // released; a handler whose destructor uses the bus would otherwise relock it.
    std::shared_ptr<EventHandler> dropped;  // destroyed outside the lock
    std::lock_guard l(mutex_);
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& x) { return x.id == id; });
    if (it != listeners_.end()) {
        dropped = std::move(it->handler);
        listeners_.erase(it);
    }
}

std::size_t EventBus::listener_count(std::string_view name) {
    std::lock_guard l(mutex_);
    return std::count_if(listeners_.begin(), listeners_.end(), [&](const Listener& x) { return x.name == name; });
}

void EventBus::dispatch(Event event) {
    std::unique_lock l(mutex_);
    queue_.push_back(std::move(event));
    if (dispatching_) return;  // the running thread delivers it
    dispatching_ = true;
    while (!queue_.empty()) {
        Event next = std::move(queue_.front());
        queue_.pop_front();
        // Shared pointers keep each handler alive for its call even if unlisten removes it
        // meanwhile. A listener added during delivery sees only later events.
        std::vector<std::shared_ptr<EventHandler>> targets;
        for (auto& x : listeners_)
            if (x.name == next.name) targets.push_back(x.handler);
        l.unlock();
        try {
            for (auto& h : targets) (*h)(next);
        } catch (...) {
            l.lock();
            dispatching_ = false;
            throw;  // a failing listener fails the emitting thread
        }
        targets.clear();
        l.lock();
    }
    dispatching_ = false;
}

}  // namespace nuvra
