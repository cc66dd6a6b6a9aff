// Native listeners for named events. Listeners run on the emitting thread,
// one at a time: an emit made while listeners run (on another thread, or
// from inside a listener) is queued and delivered afterwards by the thread
// that is already running them.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"

namespace nuvra {

// ASCII letters, digits, '-', '/', ':' and '_'; not empty.
bool is_valid_event_name(std::string_view name);
inline constexpr const char* INVALID_EVENT_NAME_TEXT =
    "only alphanumeric, '-', '/', ':', '_' permitted for event names";

class EventBus {
public:
    ListenerId listen(std::string name, EventHandler handler);
    void unlisten(ListenerId id);
    // Delivers `event` to the native listeners of its name (see above).
    void dispatch(Event event);
    std::size_t listener_count(std::string_view name);

private:
    struct Listener {
        ListenerId id;
        std::string name;
        std::shared_ptr<EventHandler> handler;
    };
    std::mutex mutex_;
    std::vector<Listener> listeners_;
    std::deque<Event> queue_;
    bool dispatching_ = false;
    ListenerId next_id_ = 1;
};

}  // namespace nuvra
