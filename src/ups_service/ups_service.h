// The monitoring service as one object: the shared state its threads and
// listeners work on, the USB change monitor and the monitor configuration.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "framework/app_handle.h"
#include "ups_service/hid_access.h"
#include "ups_service/records.h"
#include "usb_monitor/usb_monitor.h"

namespace nuvra {

class UpsService {
public:
    // Fails only when the HID library context cannot be made (its text).
    static Result<std::unique_ptr<UpsService>> create(AppHandlePtr app_handle, UpsConfig config);

    UpsService(const UpsService&) = delete;
    UpsService& operator=(const UpsService&) = delete;

    // Starts the monitor, the USB listeners, the initial scan and the read thread.
    void start();
    // Clears the state and waits 2 s; the threads end by themselves.
    void stop();
    std::vector<UpsDevice> get_devices();
    bool is_running();

private:
    UpsService(AppHandlePtr app_handle, UpsConfig config, HidContext context);

    AppHandlePtr app_handle_;
    UsbMonitor monitor_;
    UpsConfig config_;
    SharedDeviceMap devices_;
    SharedHandleCache handle_cache_;
    Shared<bool> running_;
    SharedHidContext hid_api_;
    // The USB listeners of this service's starts, removed again by stop.
    std::vector<ListenerId> listeners_;
};

// Both take the map's contents while the caller holds its lock; map order.
std::vector<std::string> online_device_paths(const DeviceMap& devices);
std::vector<UpsDevice> snapshot_devices(const DeviceMap& devices);

}  // namespace nuvra
