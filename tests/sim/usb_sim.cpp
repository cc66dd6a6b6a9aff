// The libusb functions a USB change monitor uses, over a simulated device
// list. Error names and texts, the ENUMERATE flag (callbacks for the devices
// already attached, on the registering thread), the delivery of hot-plug
// events from libusb_handle_events*, one event handler per context at a time
// and libusb_interrupt_event_handler follow libusb 1.0.26.
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "usb_sim_control.h"
#include "usb_sim_texts.h"

// Simulated device behind libusb's opaque type, so pointers handed to the program point at these.
// refs starts at 1, the reference owned by the attached list. descriptor_readable is atomic
// because remove_last clears it under the simulator lock while libusb_get_device_descriptor reads
// it without one.
struct libusb_device {
    std::atomic<int> refs{1};
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint8_t device_class = 0;
    std::uint8_t bus = 1;
    std::uint8_t address = 0;
    std::atomic<bool> descriptor_readable{true};
};

// Only the default context, the one reached through a null pointer, is shared and counted in
// users; every explicit libusb_init makes a separate context that one libusb_exit ends.
struct libusb_context {
    bool is_default = false;
    int users = 1;  // libusb_init calls on the default context not yet ended
    // Under the simulator's lock. One thread at a time handles events; the
    // others wait for the end of its pass.
    bool handler_active = false;
    // Grows by one at the end of each handler pass. A waiting thread compares it with the value it
    // saw, so it notices the end of a pass even when another pass has already begun.
    std::uint64_t handler_passes = 0;
    // Set by libusb_interrupt_event_handler until a handler wakes for it.
    bool interrupted = false;
};

namespace nuvra::sim::usb {
namespace {

// Counts device objects from new_device until their last unref. It is atomic and kept outside
// State because unref runs without the simulator lock.
std::atomic<int> g_live_devices{0};

// The returned device carries one reference, which the caller must hand to the attached list or
// drop. Bus stays 1 and class stays 0.
libusb_device* new_device(std::uint16_t vid, std::uint16_t pid, std::uint8_t address, bool readable) {
    auto* d = new libusb_device;
    d->vendor_id = vid;
    d->product_id = pid;
    d->address = address;
    d->descriptor_readable = readable;
    ++g_live_devices;
    return d;
}

// A relaxed add is enough, because the caller already holds a reference that keeps the object
// alive.
void ref(libusb_device* d) { d->refs.fetch_add(1, std::memory_order_relaxed); }

// fetch_sub returns the value before the subtraction, so 1 means this was the last reference.
// acq_rel makes other holders' writes visible before the delete.
void unref(libusb_device* d) {
    if (d->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete d;
        --g_live_devices;
    }
}

// One registered hot-plug callback. The match fields keep the caller's values,
// LIBUSB_HOTPLUG_MATCH_ANY included, and handle together with ctx identifies it.
struct Callback {
    libusb_hotplug_callback_handle handle;
    libusb_context* ctx;
    int events;
    int vendor_id;
    int product_id;
    int device_class;
    libusb_hotplug_callback_fn fn;
    void* user_data;
};

// One delivery owed to one callback. A device that matches three callbacks yields three events and
// three extra references.
struct Event {
    libusb_hotplug_callback_handle handle;
    libusb_context* ctx;
    libusb_device* device;  // holds a reference until delivered or dropped
    libusb_hotplug_event event;
};

// All simulator state, guarded by one mutex. changed is notified on every change a waiter may
// block on: events queued, passes ended, handlers starting, failures injected.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<libusb_device*> attached;  // each holds one reference
    std::set<libusb_context*> contexts;
    libusb_context* default_context = nullptr;
    std::vector<Callback> callbacks;
    std::deque<Event> pending;
    // Events a handler has taken out of pending but whose callbacks have not yet returned.
    // wait_delivered needs this at 0 as well, because a batch leaves pending before it is
    // delivered.
    int delivering = 0;
    bool hotplug = true;
    // In these error fields 0 means no injected failure; any other value is returned as it stands.
    int listing_error = 0;
    int register_error = 0;
    int init_error = 0;
    int events_error = 0;
    // Calls of libusb_handle_events* still to fail; each failing call uses up one.
    int events_error_times = 0;
    // Threads now blocked in handle_events_for, both the handler and those waiting for its pass to
    // end.
    int waiting_handlers = 0;
    int interrupted_returns = 0;
    std::chrono::microseconds last_events_timeout{0};
    // Starts at 1 and reset leaves it alone, so handles are never reused in the process and a
    // handle kept from before a reset matches no new callback.
    libusb_hotplug_callback_handle next_handle = 1;
    // An 8-bit counter, so it wraps to 0 after 255; reset puts it back to 1.
    std::uint8_t next_address = 1;
    int registers = 0;
    int deregisters = 0;
    int listings = 0;
    int freed_listings = 0;
    int handle_events_calls = 0;
};

// The function-local static gives thread-safe first initialisation, and because the State is never
// freed it outlives static destruction.
State& state() {
    static State* s = new State;  // never destroyed: detached threads may call in at exit
    return *s;
}

// Caller holds s.mutex. A null ctx means the default context, which is itself null before
// libusb_init(nullptr) or after its last libusb_exit. A pointer not in contexts yields null, which
// callers turn into LIBUSB_ERROR_INVALID_PARAM or a silent return.
libusb_context* resolve_locked(State& s, libusb_context* ctx) {
    if (!ctx) return s.default_context;
    return s.contexts.count(ctx) ? ctx : nullptr;
}

// events is a bit mask, so a callback registered for arrival and removal matches either. A vendor
// filter with product MATCH_ANY matches every device of that vendor.
bool matches(const Callback& cb, const libusb_device* d, libusb_hotplug_event event) {
    return (cb.events & event) && (cb.vendor_id == LIBUSB_HOTPLUG_MATCH_ANY || cb.vendor_id == d->vendor_id) &&
           (cb.product_id == LIBUSB_HOTPLUG_MATCH_ANY || cb.product_id == d->product_id) &&
           (cb.device_class == LIBUSB_HOTPLUG_MATCH_ANY || cb.device_class == d->device_class);
}

// Each matching callback gets its own event and reference, so a removed device stays alive until
// every callback has received it. The notify wakes handlers waiting in has_work.
void queue_locked(State& s, libusb_device* d, libusb_hotplug_event event) {
    for (auto& cb : s.callbacks) {
        if (!matches(cb, d, event)) continue;
        ref(d);
        s.pending.push_back(Event{cb.handle, cb.ctx, d, event});
    }
    s.changed.notify_all();
}

// Drops the callback and its undelivered events; true when it was registered.
bool deregister_locked(State& s, libusb_context* ctx, libusb_hotplug_callback_handle handle,
                       std::vector<libusb_device*>& to_unref) {
    // Matches on handle and context. The caller drops the collected device references after
    // releasing the lock.
    auto it = std::find_if(s.callbacks.begin(), s.callbacks.end(),
                           [&](const Callback& cb) { return cb.handle == handle && cb.ctx == ctx; });
    if (it == s.callbacks.end()) return false;
    s.callbacks.erase(it);
    ++s.deregisters;
    // Only queued events are dropped. Events already taken into a handler's batch find no callback
    // in deliver and are skipped.
    for (auto e = s.pending.begin(); e != s.pending.end();) {
        if (e->handle == handle) {
            to_unref.push_back(e->device);
            e = s.pending.erase(e);
        } else {
            ++e;
        }
    }
    s.changed.notify_all();
    return true;
}

void unref_all(const std::vector<libusb_device*>& devices) {
    for (auto* d : devices) unref(d);
}

// Runs one callback outside the lock; a callback answering 1 is deregistered.
void deliver(State& s, const Event& e) {
    // fn and user_data are copied under the lock and the callback runs without it, so the callback
    // can call back into the simulator, for instance to deregister or read a descriptor.
    libusb_hotplug_callback_fn fn = nullptr;
    void* user_data = nullptr;
    {
        std::lock_guard lock(s.mutex);
        for (auto& cb : s.callbacks)
            if (cb.handle == e.handle && cb.ctx == e.ctx) fn = cb.fn, user_data = cb.user_data;
    }
    // If the callback already deregistered itself, deregister_locked finds nothing and returns
    // false, which is harmless.
    if (fn && fn(e.ctx, e.device, e.event, user_data) == 1) {
        std::vector<libusb_device*> drop;
        {
            std::lock_guard lock(s.mutex);
            deregister_locked(s, e.ctx, e.handle, drop);
        }
        unref_all(drop);
    }
}

// One pass. It checks the context and consumes an injected failure; otherwise it either waits out
// another handler's pass or becomes the handler. As handler it waits up to timeout for work, takes
// all of its context's events and delivers them in queue order outside the lock. A timeout with
// nothing to do returns 0.
int handle_events_for(libusb_context* ctx, std::chrono::microseconds timeout) {
    auto& s = state();
    std::vector<Event> batch;
    libusb_context* real = nullptr;
    {
        std::unique_lock lock(s.mutex);
        ++s.handle_events_calls;
        // Recorded before any early return, so even failing calls leave their timeout behind.
        s.last_events_timeout = timeout;
        real = resolve_locked(s, ctx);
        if (!real) return LIBUSB_ERROR_INVALID_PARAM;
        // A failure already injected returns at once, before any wait.
        if (s.events_error_times > 0) {
            --s.events_error_times;
            return s.events_error;
        }
        // A second caller only waits for the pass it saw to end, or for its timeout, and returns 0
        // without delivering anything.
        if (real->handler_active) {
            // Another thread is handling events: wait for its pass to end
            // (libusb_wait_for_event), then return without handling any.
            const auto passes = real->handler_passes;
            ++s.waiting_handlers;
            s.changed.notify_all();
            s.changed.wait_for(lock, timeout, [&] { return real->handler_passes != passes; });
            --s.waiting_handlers;
            return 0;
        }
        // Events of other contexts do not wake this handler.
        auto has_work = [&] {
            return real->interrupted || s.events_error_times > 0 ||
                   std::any_of(s.pending.begin(), s.pending.end(), [&](const Event& e) { return e.ctx == real; });
        };
        // The thread is counted and announced before it waits, so wait_event_handlers sees it
        // blocked. handler_active is set before wait_for releases the lock, so a concurrent caller
        // takes the waiting branch.
        ++s.waiting_handlers;
        s.changed.notify_all();
        real->handler_active = true;
        s.changed.wait_for(lock, timeout, has_work);
        --s.waiting_handlers;
        // A failure injected during the wait ends it, as a failing poll would.
        if (s.events_error_times > 0) {
            --s.events_error_times;
            real->handler_active = false;
            ++real->handler_passes;
            s.changed.notify_all();
            return s.events_error;
        }
        // The flag is cleared whatever ended the wait. An interrupt made while no handler was
        // running therefore ends the next call's wait at once.
        if (real->interrupted) ++s.interrupted_returns;
        real->interrupted = false;
        for (auto e = s.pending.begin(); e != s.pending.end();) {
            if (e->ctx == real) {
                batch.push_back(*e);
                e = s.pending.erase(e);
            } else {
                ++e;
            }
        }
        // delivering is raised by the batch size before the lock is released, so wait_delivered
        // never sees an empty queue with zero in flight while callbacks are still owed.
        s.delivering += static_cast<int>(batch.size());
    }
    // Per event: deliver, drop the event's reference, then lower delivering and notify, so
    // wait_delivered wakes once the last callback has returned.
    for (auto& e : batch) {
        deliver(s, e);
        unref(e.device);
        std::lock_guard lock(s.mutex);
        --s.delivering;
        s.changed.notify_all();
    }
    // End of the pass; the incremented count releases threads waiting in the branch above.
    std::lock_guard lock(s.mutex);
    real->handler_active = false;
    ++real->handler_passes;
    s.changed.notify_all();
    return 0;
}

// libusb_handle_events and libusb_handle_events_completed wait at most this long.
constexpr std::chrono::seconds NO_TIMEOUT_WAIT(60);

// A null timeval means the 60 s cap. For example {1, 500000} gives 1,500,000 µs.
std::chrono::microseconds to_duration(const timeval* tv) {
    if (!tv) return NO_TIMEOUT_WAIT;
    return std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec);
}

// Runs f under the lock and returns its result; the setters below lock through it with an
// assignment expression.
template <typename F>
auto read_locked(F f) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return f(s);
}

}  // namespace

// Device references from the list and the queue are dropped after unlocking. Contexts,
// default_context and next_handle survive, while callbacks are cleared.
void reset() {
    auto& s = state();
    std::vector<libusb_device*> drop;
    {
        std::lock_guard lock(s.mutex);
        // The moved-from vector is cleared explicitly, since a move leaves it valid but
        // unspecified.
        drop = std::move(s.attached);
        s.attached.clear();
        for (auto& e : s.pending) drop.push_back(e.device);
        s.pending.clear();
        // Contexts stay: the program keeps one for the whole process.
        for (auto* c : s.contexts) c->interrupted = false;
        s.callbacks.clear();
        s.hotplug = true;
        s.listing_error = s.register_error = s.init_error = 0;
        s.events_error = s.events_error_times = 0;
        s.next_address = 1;
        s.registers = s.deregisters = s.listings = s.freed_listings = s.handle_events_calls = 0;
        s.interrupted_returns = 0;
        s.last_events_timeout = std::chrono::microseconds(0);
        s.changed.notify_all();
    }
    unref_all(drop);
}

// Trims the newest devices first and appends generic devices with fresh addresses; no callback
// hears of either. For example, 3 devices set to 1 drops the last two, and set to 5 adds two.
void set_device_count(std::size_t count) {
    auto& s = state();
    std::vector<libusb_device*> drop;
    {
        std::lock_guard lock(s.mutex);
        while (s.attached.size() > count) {
            drop.push_back(s.attached.back());
            s.attached.pop_back();
        }
        while (s.attached.size() < count)
            s.attached.push_back(new_device(GENERIC_VENDOR_ID, GENERIC_PRODUCT_ID, s.next_address++, true));
    }
    unref_all(drop);
}

std::size_t device_count() {
    return read_locked([](State& s) { return s.attached.size(); });
}

void set_listing_error(int error_code) {
    read_locked([&](State& s) { return s.listing_error = error_code; });
}

void set_hotplug_supported(bool supported) {
    read_locked([&](State& s) { return s.hotplug = supported; });
}

void set_register_error(int error_code) {
    read_locked([&](State& s) { return s.register_error = error_code; });
}

void set_init_error(int error_code) {
    read_locked([&](State& s) { return s.init_error = error_code; });
}

// The notify wakes a handler blocked in its wait so that it fails at once; a times value of 0
// turns the failure off.
void fail_event_handling(int error_code, int times) {
    read_locked([&](State& s) {
        s.events_error = error_code;
        s.changed.notify_all();
        return s.events_error_times = times;
    });
}

// The list keeps the new device's first reference. Events reach callbacks at the next
// libusb_handle_events* call on their context.
void inject_arrival(std::uint16_t vendor_id, std::uint16_t product_id, bool descriptor_readable) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* d = new_device(vendor_id, product_id, s.next_address++, descriptor_readable);
    s.attached.push_back(d);
    queue_locked(s, d, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
}

namespace {
// Searches from the back, so the newest matching device is removed. std::next(it).base() turns the
// reverse iterator into a forward one at the same element. The list's reference is dropped after
// unlocking, while the queued events keep the device alive. A true descriptor_readable leaves the
// flag as it was.
template <typename Match>
bool remove_last(Match match, bool descriptor_readable) {
    auto& s = state();
    libusb_device* d = nullptr;
    {
        std::lock_guard lock(s.mutex);
        auto it = std::find_if(s.attached.rbegin(), s.attached.rend(), match);
        if (it == s.attached.rend()) return false;
        d = *it;
        s.attached.erase(std::next(it).base());
        if (!descriptor_readable) d->descriptor_readable = false;
        queue_locked(s, d, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    }
    unref(d);
    return true;
}
}  // namespace

bool inject_removal(bool descriptor_readable) {
    return remove_last([](const libusb_device*) { return true; }, descriptor_readable);
}

bool inject_removal_of(std::uint16_t vendor_id, std::uint16_t product_id, bool descriptor_readable) {
    return remove_last(
        [&](const libusb_device* d) { return d->vendor_id == vendor_id && d->product_id == product_id; },
        descriptor_readable);
}

int callback_count() {
    return read_locked([](State& s) { return static_cast<int>(s.callbacks.size()); });
}
int deregister_count() {
    return read_locked([](State& s) { return s.deregisters; });
}
int register_count() {
    return read_locked([](State& s) { return s.registers; });
}
int pending_event_count() {
    return read_locked([](State& s) { return static_cast<int>(s.pending.size()); });
}
// An atomic read, so no lock is taken.
int live_device_objects() { return g_live_devices.load(); }
int listing_count() {
    return read_locked([](State& s) { return s.listings; });
}
int freed_listing_count() {
    return read_locked([](State& s) { return s.freed_listings; });
}
int handle_events_count() {
    return read_locked([](State& s) { return s.handle_events_calls; });
}
int open_context_count() {
    return read_locked([](State& s) { return static_cast<int>(s.contexts.size()); });
}

int waiting_event_handlers() {
    return read_locked([](State& s) { return s.waiting_handlers; });
}
// False when the timeout passes before count threads are waiting.
bool wait_event_handlers(int count, std::chrono::milliseconds timeout) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.waiting_handlers >= count; });
}
int interrupted_returns() {
    return read_locked([](State& s) { return s.interrupted_returns; });
}
std::chrono::microseconds last_events_timeout() {
    return read_locked([](State& s) { return s.last_events_timeout; });
}

// True at once when nothing is queued or in flight.
bool wait_delivered(std::chrono::milliseconds timeout) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.pending.empty() && s.delivering == 0; });
}

}  // namespace nuvra::sim::usb

using nuvra::sim::usb::state;

extern "C" {

// init_error is checked first, so a failing call creates nothing. A null ctx creates the default
// context once and then only counts further users.
int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.init_error) return s.init_error;
    if (!ctx) {
        if (s.default_context) {
            ++s.default_context->users;
        } else {
            s.default_context = new libusb_context;
            s.default_context->is_default = true;
            s.contexts.insert(s.default_context);
        }
        return LIBUSB_SUCCESS;
    }
    auto* c = new libusb_context;
    s.contexts.insert(c);
    *ctx = c;
    return LIBUSB_SUCCESS;
}

// An unknown context is ignored. The default context is torn down only when its last user exits.
// Only the exiting context's queued events and callbacks go.
void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    auto& s = state();
    std::vector<libusb_device*> drop;
    {
        std::lock_guard lock(s.mutex);
        libusb_context* c = nuvra::sim::usb::resolve_locked(s, ctx);
        if (!c) return;
        if (c->is_default && --c->users > 0) return;
        for (auto e = s.pending.begin(); e != s.pending.end();) {
            if (e->ctx == c) {
                drop.push_back(e->device);
                e = s.pending.erase(e);
            } else {
                ++e;
            }
        }
        std::erase_if(s.callbacks, [&](const auto& cb) { return cb.ctx == c; });
        s.contexts.erase(c);
        if (c == s.default_context) s.default_context = nullptr;
        delete c;
        s.changed.notify_all();
    }
    nuvra::sim::usb::unref_all(drop);
}

// Logging, options and locale are accepted and ignored.
void LIBUSB_CALL libusb_set_debug(libusb_context*, int) {}
void LIBUSB_CALL libusb_set_log_cb(libusb_context*, libusb_log_cb, int) {}
int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) { return LIBUSB_SUCCESS; }
int LIBUSB_CALL libusb_setlocale(const char*) { return LIBUSB_SUCCESS; }

// Reports 1.0.26, the release whose behaviour the simulator follows.
const struct libusb_version* LIBUSB_CALL libusb_get_version(void) {
    static const libusb_version version{1, 0, 26, 11724, "", "http://libusb.info"};
    return &version;
}

// HAS_HOTPLUG follows set_hotplug_supported; capabilities other than the two listed answer 0.
int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
    switch (capability) {
    case LIBUSB_CAP_HAS_CAPABILITY:
        return 1;
    case LIBUSB_CAP_HAS_HOTPLUG: {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        return s.hotplug ? 1 : 0;
    }
    default:
        return 0;
    }
}

// Names and texts come from usb_sim_texts.cpp so that a test can compare them with the real
// library.
const char* LIBUSB_CALL libusb_error_name(int errcode) { return nuvra::sim::usb::error_name(errcode); }

const char* LIBUSB_CALL libusb_strerror(int errcode) { return nuvra::sim::usb::error_text(errcode); }

// Invalid arguments are checked before the injected listing error. The array has attached.size() +
// 1 slots and ends with null, and each entry holds its own reference, so it stays valid when
// devices are removed before it is freed.
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!nuvra::sim::usb::resolve_locked(s, ctx) || !list) return LIBUSB_ERROR_INVALID_PARAM;
    if (s.listing_error) return s.listing_error;
    auto** out = new libusb_device*[s.attached.size() + 1];
    for (std::size_t i = 0; i < s.attached.size(); ++i) {
        nuvra::sim::usb::ref(s.attached[i]);
        out[i] = s.attached[i];
    }
    out[s.attached.size()] = nullptr;
    *list = out;
    ++s.listings;
    return static_cast<ssize_t>(s.attached.size());
}

// Walks the list up to its null terminator. With unref_devices 0 the references stay with the
// caller; either way the free is counted.
void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (!list) return;
    if (unref_devices)
        for (libusb_device** d = list; *d; ++d) nuvra::sim::usb::unref(*d);
    delete[] list;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.freed_listings;
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    nuvra::sim::usb::ref(dev);
    return dev;
}

// Null is ignored.
void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (dev) nuvra::sim::usb::unref(dev);
}

// Fails with LIBUSB_ERROR_IO once the flag is cleared; otherwise vendor, product and class come
// from the device and the remaining fields are fixed.
int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
    if (!dev->descriptor_readable) return LIBUSB_ERROR_IO;
    *desc = libusb_device_descriptor{};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bDeviceClass = dev->device_class;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = dev->vendor_id;
    desc->idProduct = dev->product_id;
    desc->bcdDevice = 0x0100;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

// Bus is always 1, since nothing sets it after new_device.
uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) { return dev->bus; }
uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) { return dev->address; }
uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) { return dev->address; }
int LIBUSB_CALL libusb_get_device_speed(libusb_device*) { return LIBUSB_SPEED_HIGH; }

// Checks run in this order: context, hot-plug support, injected error, then arguments.
// callback_handle is written before the enumeration, so callbacks already see their handle.
int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context* ctx, int events, int flags, int vendor_id,
                                                 int product_id, int dev_class, libusb_hotplug_callback_fn cb_fn,
                                                 void* user_data, libusb_hotplug_callback_handle* callback_handle) {
    auto& s = state();
    std::vector<libusb_device*> existing;
    nuvra::sim::usb::Callback cb{};
    {
        std::lock_guard lock(s.mutex);
        libusb_context* c = nuvra::sim::usb::resolve_locked(s, ctx);
        if (!c) return LIBUSB_ERROR_INVALID_PARAM;
        if (!s.hotplug) return LIBUSB_ERROR_NOT_SUPPORTED;
        if (s.register_error) return s.register_error;
        const int all_events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        auto id_ok = [](int v, int max) { return v == LIBUSB_HOTPLUG_MATCH_ANY || (v >= 0 && v <= max); };
        // Valid arguments: events nonzero with only the two event bits, flags limited to
        // ENUMERATE, ids MATCH_ANY or 0 to 0xFFFF with class up to 0xFF, and a non-null function.
        // A vendor_id of 0x10000, for example, is rejected.
        if (events == 0 || (events & ~all_events) || (flags & ~LIBUSB_HOTPLUG_ENUMERATE) || !id_ok(vendor_id, 0xFFFF) ||
            !id_ok(product_id, 0xFFFF) || !id_ok(dev_class, 0xFF) || !cb_fn)
            return LIBUSB_ERROR_INVALID_PARAM;
        cb = {s.next_handle++, c, events, vendor_id, product_id, dev_class, cb_fn, user_data};
        s.callbacks.push_back(cb);
        ++s.registers;
        if (callback_handle) *callback_handle = cb.handle;
        // Matching attached devices are referenced under the lock and delivered after it, on the
        // calling thread, before the call returns.
        if (flags & LIBUSB_HOTPLUG_ENUMERATE) {
            for (auto* d : s.attached) {
                if (!nuvra::sim::usb::matches(cb, d, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)) continue;
                nuvra::sim::usb::ref(d);
                existing.push_back(d);
            }
        }
    }
    // Devices already attached are reported on the registering thread.
    for (auto* d : existing) {
        // If a callback answers 1 here it is deregistered, and the remaining enumerated devices
        // find no callback and are skipped.
        nuvra::sim::usb::deliver(s, {cb.handle, cb.ctx, d, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED});
        nuvra::sim::usb::unref(d);
    }
    return LIBUSB_SUCCESS;
}

// An unknown context or handle is ignored.
void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context* ctx, libusb_hotplug_callback_handle handle) {
    auto& s = state();
    std::vector<libusb_device*> drop;
    {
        std::lock_guard lock(s.mutex);
        libusb_context* c = nuvra::sim::usb::resolve_locked(s, ctx);
        if (!c) return;
        nuvra::sim::usb::deregister_locked(s, c, handle, drop);
    }
    nuvra::sim::usb::unref_all(drop);
}

void* LIBUSB_CALL libusb_hotplug_get_user_data(libusb_context* ctx, libusb_hotplug_callback_handle handle) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // An unknown context resolves to null, which no callback carries, so the call answers null.
    libusb_context* c = nuvra::sim::usb::resolve_locked(s, ctx);
    for (auto& cb : s.callbacks)
        if (cb.ctx == c && cb.handle == handle) return cb.user_data;
    return nullptr;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int* completed) {
    // A nonzero completed flag returns at once, without counting the call or recording a timeout.
    if (completed && *completed) return LIBUSB_SUCCESS;
    return nuvra::sim::usb::handle_events_for(ctx, nuvra::sim::usb::to_duration(tv));
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
    return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}

// With no timeval, the wait is capped at 60 s.
int LIBUSB_CALL libusb_handle_events(libusb_context* ctx) { return libusb_handle_events_timeout_completed(ctx, nullptr, nullptr); }

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed) {
    return libusb_handle_events_timeout_completed(ctx, nullptr, completed);
}

// An unknown context is ignored. The flag persists, so with no handler waiting the next
// libusb_handle_events* call returns at once.
void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    libusb_context* c = nuvra::sim::usb::resolve_locked(s, ctx);
    if (!c) return;
    // Stays set until a handler wakes for it, as the event libusb signals does.
    c->interrupted = true;
    s.changed.notify_all();
}

}  // extern "C"
