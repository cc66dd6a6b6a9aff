// The HID library context, device handles and the handle cache: the shared
// state through which every read of a unit goes.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <hidapi/hidapi.h>

#include "core/guarded.h"
#include "core/result.h"

namespace nuvra {

// Text of the last HID library failure: "hidapi error: " + the library's
// message, or "hidapi error: (could not get error message)".
std::string hid_error_text(hid_device* device);

// The path as the NUL-terminated byte string the library takes; fails with
// "nul byte found in provided data at position: {n}" when it holds a NUL.
Result<std::string> path_to_c_string(const std::string& path);

// One entry of the enumeration the context holds.
struct HidDeviceEntry {
    std::string path;  // invalid UTF-8 replaced by U+FFFD
    unsigned short vendor_id = 0;
    unsigned short product_id = 0;
    std::optional<std::wstring> serial_number;
    std::optional<std::wstring> manufacturer_string;
    std::optional<std::wstring> product_string;
    unsigned short release_number = 0;
    unsigned short usage_page = 0;
    unsigned short usage = 0;
    int interface_number = -1;
};

// The HID library's context: the library initialised and the list of every
// HID device enumerated when the context was made or last refreshed. The
// library stays initialised for the life of the process.
class HidContext {
public:
    // hid_init, then hid_enumerate(0, 0).
    static Result<HidContext> create();
    // hid_enumerate(0, 0) again, replacing the list; a null result is an empty list.
    void refresh_devices();
    const std::vector<HidDeviceEntry>& devices() const { return devices_; }

private:
    std::vector<HidDeviceEntry> devices_;
};

using SharedHidContext = Shared<HidContext>;

// An open device; hid_close runs when the last reference goes.
class OpenDevice {
public:
    explicit OpenDevice(hid_device* d) : device_(d) {}
    ~OpenDevice();
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    OpenDevice(OpenDevice&& o) noexcept : device_(std::exchange(o.device_, nullptr)) {}
    OpenDevice& operator=(OpenDevice&&) = delete;
    hid_device* get() const { return device_; }

private:
    hid_device* device_;
};

using DeviceHandle = std::shared_ptr<Guarded<OpenDevice>>;
using HandleMap = std::map<std::string, DeviceHandle>;
using SharedHandleCache = Shared<HandleMap>;

inline SharedHandleCache make_handle_cache() { return std::make_shared<Guarded<HandleMap>>(); }
inline DeviceHandle make_device_handle(hid_device* device) {
    return std::make_shared<Guarded<OpenDevice>>(std::in_place, device);
}

}  // namespace nuvra
