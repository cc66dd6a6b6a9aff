/*
 * Writes UpsDevice records, device lists and UpsConfig as compact JSON by hand, with a fixed
 * member order, and reads UpsConfig back through read_json_record driven by a field table. Each
 * append helper writes a key, a value and a trailing comma, so the device object relies on its
 * final member, path, being written without one. Absent optional device fields appear as null
 * rather than being left out.
 */
#include "ups_service/records_json.h"

#include <fmt/format.h>

#include "core/json_reader.h"

namespace nuvra {
namespace {

// The key is copied without escaping, which holds only for the plain literal keys passed here.
void append_key(std::string& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

void append_text(std::string& out, const char* key, const std::string& value) {
    append_key(out, key);
    append_json_string(out, value);
    out += ',';
}

// Absent values become JSON null, so every device object has the same set of members.
void append_optional_text(std::string& out, const char* key, const std::optional<std::string>& value) {
    append_key(out, key);
    if (value) append_json_string(out, *value);
    else out += "null";
    out += ',';
}

template <typename N>
void append_optional_number(std::string& out, const char* key, const std::optional<N>& value) {
    append_key(out, key);
    // Each value is widened to unsigned and written as decimal; an interface_number of 3 gives 3.
    if (value) out += fmt::format("{}", static_cast<unsigned>(*value));
    else out += "null";
    out += ',';
}

constexpr const char* UPS_CONFIG_NAME = "UpsConfig";

// The table pairs each JSON key with its member pointer so the generic reader can fill a
// UpsConfig.
const JsonField<UpsConfig> UPS_CONFIG_FIELDS[] = {
    {"scan_interval", &UpsConfig::scan_interval},
    {"read_interval", &UpsConfig::read_interval},
    {"enable_auto_discovery", &UpsConfig::enable_auto_discovery},
};

}  // namespace

std::string serialize_ups_device(const UpsDevice& d) {
    std::string out;
    out.reserve(1024);
    out += '{';
    append_text(out, "name", d.name);
    append_text(out, "description", d.description);
    append_text(out, "status", d.status);
    append_key(out, "vendor_id");
    out += fmt::format("{},", d.vendor_id);
    append_key(out, "product_id");
    out += fmt::format("{},", d.product_id);
    append_optional_text(out, "serial_number", d.serial_number);
    append_optional_text(out, "manufacturer", d.manufacturer);
    append_optional_text(out, "product_string", d.product_string);
    append_optional_text(out, "manufacturer_string", d.manufacturer_string);
    append_optional_text(out, "device_chemistry_string", d.device_chemistry_string);
    append_optional_number(out, "interface_number", d.interface_number);
    append_optional_number(out, "release_number", d.release_number);
    append_optional_number(out, "usage_page", d.usage_page);
    append_optional_number(out, "usage", d.usage);
    append_key(out, "is_online");
    out += d.is_online ? "true," : "false,";
    append_text(out, "connected_at", d.connected_at);
    append_text(out, "last_seen", d.last_seen);
    append_key(out, "variables");
    out += '{';
    bool first = true;
    // Variables follow the unordered map's iteration order, which is not fixed, unlike the sorted
    // event payload members.
    for (const auto& [key, value] : d.variables) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json_string(out, value);
    }
    // The comma is needed because path always follows the variables object.
    out += "},";
    append_key(out, "path");
    // path is the last member and gets no trailing comma, which closes the comma chain correctly.
    append_json_string(out, d.path);
    out += '}';
    return out;
}

std::string serialize_ups_device_list(const std::vector<UpsDevice>& devices) {
    std::string out = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // A comma goes before every item except the first; an empty list gives "[]".
        if (i) out += ',';
        out += serialize_ups_device(devices[i]);
    }
    out += ']';
    return out;
}

std::string serialize_ups_config(const UpsConfig& c) {
    // The doubled braces are fmt's escape for literal braces; the defaults give
    // {"scan_interval":10,"read_interval":2,"enable_auto_discovery":true}.
    return fmt::format(R"({{"scan_interval":{},"read_interval":{},"enable_auto_discovery":{}}})", c.scan_interval,
                       c.read_interval, c.enable_auto_discovery ? "true" : "false");
}

Result<UpsConfig> deserialize_ups_config(std::string_view text) {
    return read_json_record<UpsConfig>(text, UPS_CONFIG_NAME, UPS_CONFIG_FIELDS);
}

// Gives "struct UpsConfig".
std::string ups_config_expecting() { return fmt::format("struct {}", UPS_CONFIG_NAME); }

}  // namespace nuvra
