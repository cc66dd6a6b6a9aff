// Finding the maker's UPS units among the computer's HID devices and reading
// each unit's static description into a new UpsDevice record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <hidapi/hidapi.h>

#include "ups_service/hid_access.h"
#include "ups_service/records.h"

namespace nuvra {

inline constexpr std::uint16_t UPS_VENDOR_ID = 0x04D8;
inline constexpr std::uint16_t UPS_PRODUCT_ID = 0xD005;
inline constexpr std::uint16_t UPS_USAGE_PAGE = 0x84;  // HID power device page
inline constexpr std::uint16_t UPS_USAGE = 4;          // UPS
inline constexpr const char* UPS_MODEL_CODE = "Z4K7";
inline constexpr int CHEMISTRY_STRING_INDEX = 8;
inline constexpr unsigned char CHEMISTRY_REPORT_IDS[] = {1, 2, 3, 4, 5, 16, 32};
inline constexpr const char* PLACEHOLDER_SERIAL = "FFFFFFFFFFFF";

// The scan's own copy of one enumeration entry.
struct HidDeviceSummary {
    std::string path;
    std::string manufacturer;  // "Unknown" when absent
    std::string product;       // "Unknown Device" when absent
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    std::optional<std::string> serial_number;

    bool operator==(const HidDeviceSummary&) const = default;
};

// A wide string from the HID library as UTF-8 text. Absent when the library
// gave none or when it is not valid UTF-16 (an unpaired surrogate; with a
// 32-bit wchar_t any surrogate code point, or one beyond U+10FFFF).
std::optional<std::string> library_string_text(const wchar_t* s);
std::optional<std::string> library_string_text(const std::optional<std::wstring>& s);

std::vector<HidDeviceSummary> summarize_device_infos(const std::vector<HidDeviceEntry>& entries);

// The run of bytes in 0x21..0x7E right after the first `skip` bytes.
std::string printable_ascii_run(std::span<const unsigned char> bytes, std::size_t skip);

// Chemistry text of a battery chemistry code (1 to 7); nothing otherwise.
std::optional<std::string> chemistry_code_text(unsigned code);

// The chemistry text of an open unit: string descriptor 8, else the first
// usable feature report of CHEMISTRY_REPORT_IDS.
std::optional<std::string> read_chemistry_text(hid_device* device);

// Every UPS unit attached now, path text to a new record. Locks only hid_api.
DeviceMap scan_devices(const SharedHidContext& hid_api);

}  // namespace nuvra
