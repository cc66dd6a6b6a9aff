// Control side of the simulated libusb (usb_sim.cpp implements the libusb
// functions a USB change monitor uses over this state): the attached device
// list, hot-plug support, and arrivals and removals that reach registered
// hot-plug callbacks on the thread that runs libusb_handle_events*. That
// call blocks until an event is queued, libusb_interrupt_event_handler is
// called or its timeout passes (60 s for the calls that take none).
// Every function is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace nuvra::sim::usb {

// A generic device, as set_device_count fills the list with.
inline constexpr std::uint16_t GENERIC_VENDOR_ID = 0x1D6B;
inline constexpr std::uint16_t GENERIC_PRODUCT_ID = 0x0002;

// Back to the start: no devices, hot-plug supported, nothing failing, no
// callbacks, no queued events, all counts zero.
void reset();

// Replaces the list with `count` generic devices, silently: no hot-plug
// event is raised.
void set_device_count(std::size_t count);
std::size_t device_count();

// While not 0, libusb_get_device_list fails with this code (e.g. -1,
// LIBUSB_ERROR_IO).
void set_listing_error(int error_code);
// libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) answers this; without it
// registration fails with LIBUSB_ERROR_NOT_SUPPORTED.
void set_hotplug_supported(bool supported);
// While not 0, libusb_hotplug_register_callback fails with this code.
void set_register_error(int error_code);
// While not 0, libusb_init fails with this code.
void set_init_error(int error_code);
// The next `times` calls of libusb_handle_events* answer `error_code`
// without delivering anything; a call blocked in its wait answers it at once.
void fail_event_handling(int error_code, int times = 1);

// Attaches a device and queues an arrival for every matching callback. With
// descriptor_readable false, libusb_get_device_descriptor of that device
// fails with LIBUSB_ERROR_IO.
void inject_arrival(std::uint16_t vendor_id, std::uint16_t product_id, bool descriptor_readable = true);
// Detaches the most recently attached device and queues its removal;
// false when no device is attached. With descriptor_readable false its
// descriptor can no longer be read from then on.
bool inject_removal(bool descriptor_readable = true);
// The same for the most recently attached device with these ids; false when
// none has them.
bool inject_removal_of(std::uint16_t vendor_id, std::uint16_t product_id, bool descriptor_readable = true);

// Registered callbacks now, and deregistrations made so far.
int callback_count();
int deregister_count();
int register_count();
// Queued events not yet delivered.
int pending_event_count();
// Device objects alive (in the list, in a listing or referenced by the program).
int live_device_objects();
// Listings handed out and listings freed.
int listing_count();
int freed_listing_count();
int handle_events_count();
// Contexts made by libusb_init and not yet ended by libusb_exit.
int open_context_count();

// Threads blocked inside libusb_handle_events* now, waiting for an event,
// an interrupt or their timeout; and a wait until at least `count` are.
int waiting_event_handlers();
bool wait_event_handlers(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Calls of libusb_handle_events* that an interrupt woke.
int interrupted_returns();
// The longest wait the last call of libusb_handle_events* asked for.
std::chrono::microseconds last_events_timeout();

// Waits until every queued event has been delivered (callbacks returned).
bool wait_delivered(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace nuvra::sim::usb
