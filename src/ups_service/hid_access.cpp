/*
 * Wraps the HID library: the text of its last error, a check that a path has no embedded NUL,
 * creation of the context, and closing of open devices. Creating a context initialises the library
 * and then enumerates at once, so devices() is filled from the start. refresh_devices copies every
 * node of the library's linked list into owned entries and frees the list before swapping the
 * result in.
 */
#include "ups_service/hid_access.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace nuvra {
namespace {

// A null pointer becomes absent rather than an empty string, so "no value" stays distinct from
// "empty value".
std::optional<std::wstring> wide_copy(const wchar_t* text) {
    if (!text) return std::nullopt;
    return std::wstring(text);
}

}  // namespace

std::string hid_error_text(hid_device* device) {
    const wchar_t* message = hid_error(device);
    // A null device asks the library for its global last error, which is the form create uses
    // after hid_init fails.
    if (!message) return "hidapi error: (could not get error message)";
    // Library messages are only shown, so anything unreadable becomes U+FFFD.
    return "hidapi error: " + *wide_to_utf8(message, InvalidWide::replace);
}

Result<std::string> path_to_c_string(const std::string& path) {
    // For "ab\0c" find returns 2, so the error names position 2.
    const auto nul = path.find('\0');
    if (nul != std::string::npos)
        return make_error(fmt::format("nul byte found in provided data at position: {}", nul));
    return path;
}

Result<HidContext> HidContext::create() {
    if (hid_init() != 0) return make_error(hid_error_text(nullptr));
    HidContext context;
    // Enumerating right away means devices() is never empty merely because no refresh has run.
    context.refresh_devices();
    return context;
}

void HidContext::refresh_devices() {
    std::vector<HidDeviceEntry> entries;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* info = list; info; info = info->next) {
        HidDeviceEntry e;
        // A null path becomes an empty string.
        e.path = utf8_lossy(info->path ? info->path : "");
        e.vendor_id = info->vendor_id;
        e.product_id = info->product_id;
        e.serial_number = wide_copy(info->serial_number);
        e.manufacturer_string = wide_copy(info->manufacturer_string);
        e.product_string = wide_copy(info->product_string);
        e.release_number = info->release_number;
        e.usage_page = info->usage_page;
        e.usage = info->usage;
        e.interface_number = info->interface_number;
        entries.push_back(std::move(e));
    }
    // The list is freed only after every field has been copied out of it.
    if (list) hid_free_enumeration(list);
    devices_ = std::move(entries);
}

OpenDevice::~OpenDevice() {
    // A moved-from object holds null, so only the last owner closes the device.
    if (device_) hid_close(device_);
}

}  // namespace nuvra
