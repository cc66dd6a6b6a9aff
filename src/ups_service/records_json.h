// The JSON forms of the service's records: a device (and a device list) as
// compact JSON, UpsConfig both ways.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ups_service/records.h"

namespace nuvra {

// One object with all 19 members in declaration order; absent optional
// values are null; `variables` lists the map in its iteration order.
// Never fails.
std::string serialize_ups_device(const UpsDevice& device);
// A JSON array of device objects in the order given ("[]" when empty).
std::string serialize_ups_device_list(const std::vector<UpsDevice>& devices);

// {"scan_interval":10,"read_interval":2,"enable_auto_discovery":true}
std::string serialize_ups_config(const UpsConfig& config);

// Reads an object (members in any order, unknown ones skipped) or an array
// of the three values in declaration order. Failures carry the reader's
// text with its line and column.
Result<UpsConfig> deserialize_ups_config(std::string_view text);

// What type failures of the reader name as expected: "struct UpsConfig".
std::string ups_config_expecting();

}  // namespace nuvra
