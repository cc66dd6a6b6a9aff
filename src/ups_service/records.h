// The plain value records the service shares: UpsDevice, UpsConfig and
// DeviceReading, with the variables map. Copies are deep copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/guarded.h"

namespace nuvra {

// Decoded values of one reading: text keys to text values. Its iteration
// order is not fixed and nothing may rely on it.
using VariablesMap = std::unordered_map<std::string, std::string>;

struct DeviceReading {
    std::string status;
    VariablesMap variables;
};

struct UpsDevice {
    std::string name;
    std::string description;
    std::string status;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> serial_number;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product_string;
    std::optional<std::string> manufacturer_string;
    std::optional<std::string> device_chemistry_string;
    std::optional<std::uint8_t> interface_number;
    std::optional<std::uint16_t> release_number;
    std::optional<std::uint16_t> usage_page;
    std::optional<std::uint16_t> usage;
    bool is_online = false;
    std::string connected_at;
    std::string last_seen;
    VariablesMap variables;
    std::string path;

    bool operator==(const UpsDevice&) const = default;
};

struct UpsConfig {
    std::uint64_t scan_interval = 10;
    std::uint64_t read_interval = 2;
    bool enable_auto_discovery = true;

    bool operator==(const UpsConfig&) const = default;
};

// The device map: device path text to record.
using DeviceMap = std::unordered_map<std::string, UpsDevice>;
using SharedDeviceMap = Shared<DeviceMap>;

}  // namespace nuvra
