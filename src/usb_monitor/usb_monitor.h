// The USB change monitor: tells the service that USB devices came or went,
// through "usb-device-arrived" and "usb-device-removed". Uses libusb hot-plug
// callbacks where the library supports them, else counts devices every second.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <libusb-1.0/libusb.h>

#include "core/guarded.h"
#include "core/result.h"
#include "framework/app_handle.h"

namespace nuvra {

// The process-wide libusb context, created on first use; null when libusb
// could not be initialised (every later call then fails with that error).
struct UsbContext {
    libusb_context* context = nullptr;
    int init_error = 0;
};
UsbContext& usb_context();

// Receives the hot-plug events of one registration.
class UsbHotplugHandler {
public:
    explicit UsbHotplugHandler(AppHandlePtr app) : app_handle_(std::move(app)) {}
    // Prints the change and emits its event; other event kinds are ignored.
    // The caller holds a reference to the device throughout.
    void device_changed(libusb_device* device, libusb_hotplug_event event);

private:
    AppHandlePtr app_handle_;
};

class UsbMonitor {
public:
    explicit UsbMonitor(AppHandlePtr app);
    ~UsbMonitor();  // stops
    UsbMonitor(const UsbMonitor&) = delete;
    UsbMonitor& operator=(const UsbMonitor&) = delete;

    // Never fails; a second start while running does nothing.
    Status start();
    // Clears the flag; the threads end at their next check. Releases the
    // hot-plug registration, if any, and wakes the hot-plug event thread.
    void stop();
    // Starts the detached one-second count polling thread.
    void start_polling();

private:
    AppHandlePtr app_handle_;
    Shared<bool> running_;
    // Our key of the current hot-plug registration (see usb_monitor.cpp).
    Guarded<std::optional<std::uint64_t>> registration_;
};

// Thread bodies.
void poll_device_count(AppHandlePtr app, Shared<bool> running);
void run_hotplug_events(Shared<bool> running);

}  // namespace nuvra
