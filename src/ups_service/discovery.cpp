/*
 * Finds attached units by enumerating the HID library's devices. It keeps the entries whose vendor
 * id, product id, usage page and usage all match, then opens each to read its strings and
 * chemistry, and builds a record from both sources. Only units whose product string holds the
 * model code become records, keyed by path. Chemistry comes from an indexed string when that read
 * succeeds, and otherwise from feature reports, as a known code or a printable ASCII run. Library
 * wide strings are converted to UTF-8, and a missing string is left unset.
 */
#include "ups_service/discovery.h"

#include <array>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/print_line.h"
#include "core/time_text.h"
#include "core/utf8.h"

namespace nuvra {

namespace {

struct ChemistryCode {
    unsigned code;
    const char* text;
};
// Codes are looked up by chemistry_code_text; a code not listed yields nothing.
constexpr ChemistryCode CHEMISTRY_CODES[] = {
    {1, "Lead Acid"},   {2, "Nickel Cadmium"},  {3, "Nickel Metal Hydride"}, {4, "Lithium Ion"},
    {5, "Lithium Polymer"}, {6, "Zinc Air"}, {7, "Nickel Zinc"},
};

constexpr std::size_t FEATURE_BUFFER_SIZE = 64;
constexpr std::size_t INDEXED_STRING_CHARS = 128;
// A chemistry feature report needs at least 4 bytes, report id included, and an ASCII run needs at
// least 3 characters to count.
constexpr std::size_t MIN_CHEMISTRY_REPORT = 4;
constexpr std::size_t MIN_CHEMISTRY_RUN = 3;

bool contains_model_code(const std::optional<std::string>& product) {
    return product && product->find(UPS_MODEL_CODE) != std::string::npos;
}

std::string format_record_time(SystemTime t) { return format_time(t, RECORD_TIME_PATTERN); }

// What the scan reads from the unit that opening by vendor and product id yields.
struct OpenedUnitDetails {
    std::optional<std::string> serial_number;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    int interface_number = -1;
    unsigned short release_number = 0;
    std::optional<std::string> chemistry;
};

// Opens the unit, reads its information and chemistry, and closes it again.
// Nothing when it cannot be opened (printed) or its information is missing.
std::optional<OpenedUnitDetails> read_unit_details(const SharedHidContext& hid_api, const HidDeviceSummary& s) {
    // The context stays locked while the unit is opened, read and closed again.
    auto ctx = hid_api->lock();
    // Opened by vendor and product id with no serial, not by the summary's path.
    hid_device* device = hid_open(UPS_VENDOR_ID, s.product_id, nullptr);
    if (!device) {
        print_fmt("⚠️ 无法打开设备 {} 获取详细信息: {}", s.path, hid_error_text(nullptr));
        return std::nullopt;
    }
    hid_device_info* info = hid_get_device_info(device);
    if (!info) {
        hid_close(device);
        return std::nullopt;
    }
    OpenedUnitDetails d;
    d.serial_number = library_string_text(info->serial_number);
    d.manufacturer = library_string_text(info->manufacturer_string);
    d.product = library_string_text(info->product_string);
    d.interface_number = info->interface_number;
    d.release_number = info->release_number;
    d.chemistry = read_chemistry_text(device);
    hid_close(device);
    return d;
}

UpsDevice build_record(const HidDeviceSummary& s, OpenedUnitDetails d) {
    UpsDevice r;
    // Values read from the opened unit win; the enumeration's serial and manufacturer fill in when
    // the unit gave none.
    r.serial_number = d.serial_number ? std::move(d.serial_number) : s.serial_number;
    // This relies on scan_devices having dropped any details whose product lacks the model code.
    // With product "X" and serial "42" the name is "NuvraBloc X - 42"; an empty or placeholder
    // serial adds no suffix.
    r.name = "NuvraBloc " + *d.product;
    if (r.serial_number && !r.serial_number->empty() && *r.serial_number != PLACEHOLDER_SERIAL) {
        r.name += " - " + *r.serial_number;
    }
    // {:04X} pads to four upper-case hex digits, so product id 0x1A2 prints as "01A2".
    r.description = fmt::format("NuvraBloc USB HID UPS - PID:{:04X}", s.product_id);
    r.status = "Connected";
    r.vendor_id = UPS_VENDOR_ID;
    r.product_id = s.product_id;
    r.manufacturer = d.manufacturer ? *d.manufacturer : s.manufacturer;
    r.manufacturer_string = r.manufacturer;
    r.product_string = std::move(d.product);
    r.device_chemistry_string = std::move(d.chemistry);
    // A negative interface number wraps here: -1 becomes 255.
    r.interface_number = static_cast<std::uint8_t>(d.interface_number & 0xFF);
    r.release_number = d.release_number;
    r.usage_page = UPS_USAGE_PAGE;
    r.usage = UPS_USAGE;
    r.is_online = true;
    r.connected_at = format_record_time(utc_now());
    r.last_seen = format_record_time(utc_now());
    r.path = s.path;
    return r;
}

void print_record(const UpsDevice& r) {
    print_fmt("✅ NuvraBloc UPS设备信息读取完成: {} (PID:{:04X})", r.name, r.product_id);
    print_fmt("🔗 设备路径: {}", r.path);
    if (r.serial_number) {
        print_fmt("🏷️ 序列号: {}", *r.serial_number);
    } else {
        print_line("⚠️ 无序列号");
    }
    // build_record always sets interface_number, so this dereference holds for every record built
    // in this file.
    print_fmt("🔌 接口编号: {}", static_cast<unsigned>(*r.interface_number));
    if (r.device_chemistry_string) print_fmt("🔋 电池化学类型: {}", *r.device_chemistry_string);
}

bool is_ups_entry(const HidDeviceSummary& s) {
    return s.vendor_id == UPS_VENDOR_ID && s.product_id == UPS_PRODUCT_ID && s.usage_page == UPS_USAGE_PAGE &&
           s.usage == UPS_USAGE;
}

}  // namespace

std::optional<std::string> library_string_text(const wchar_t* s) {
    if (!s) return std::nullopt;
    return wide_to_utf8(s, InvalidWide::reject);
}

std::optional<std::string> library_string_text(const std::optional<std::wstring>& s) {
    if (!s) return std::nullopt;
    return wide_to_utf8(*s, InvalidWide::reject);
}

std::vector<HidDeviceSummary> summarize_device_infos(const std::vector<HidDeviceEntry>& entries) {
    std::vector<HidDeviceSummary> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        HidDeviceSummary s;
        s.path = e.path;
        // Missing manufacturer and product strings fall back to "Unknown" and "Unknown Device"; a
        // missing serial stays unset instead.
        s.manufacturer = library_string_text(e.manufacturer_string).value_or("Unknown");
        s.product = library_string_text(e.product_string).value_or("Unknown Device");
        s.vendor_id = e.vendor_id;
        s.product_id = e.product_id;
        s.usage_page = e.usage_page;
        s.usage = e.usage;
        s.serial_number = library_string_text(e.serial_number);
        out.push_back(std::move(s));
    }
    return out;
}

std::string printable_ascii_run(std::span<const unsigned char> bytes, std::size_t skip) {
    std::string run;
    for (std::size_t i = skip; i < bytes.size(); ++i) {
        // Stops at the first byte outside 0x21 to 0x7E, so a space or NUL ends the run: from {id,
        // 'L', 'i', 0} with skip 1 it returns "Li".
        if (bytes[i] < 0x21 || bytes[i] > 0x7E) break;
        run += static_cast<char>(bytes[i]);
    }
    return run;
}

std::optional<std::string> chemistry_code_text(unsigned code) {
    for (const auto& c : CHEMISTRY_CODES) {
        if (c.code == code) return std::string(c.text);
    }
    return std::nullopt;
}

std::optional<std::string> read_chemistry_text(hid_device* device) {
    std::array<wchar_t, INDEXED_STRING_CHARS> text{};
    // The library returns 0 on success; a successful string read ends the search here, whatever
    // its conversion yields, and the feature reports are not tried.
    if (hid_get_indexed_string(device, CHEMISTRY_STRING_INDEX, text.data(), text.size()) == 0) {
        text.back() = L'\0';  // the library need not terminate a string that fills the buffer
        return library_string_text(text.data());
    }
    for (unsigned char id : CHEMISTRY_REPORT_IDS) {
        std::array<unsigned char, FEATURE_BUFFER_SIZE> buf{};
        buf[0] = id;
        int n = hid_get_feature_report(device, buf.data(), buf.size());
        // A failed or short report moves on to the next id; byte 1 is tried first as a chemistry
        // code, then as the start of an ASCII run.
        if (n < 0) continue;
        auto count = std::min(static_cast<std::size_t>(n), buf.size());
        if (count < MIN_CHEMISTRY_REPORT) continue;
        if (auto t = chemistry_code_text(buf[1])) return t;
        auto run = printable_ascii_run(std::span<const unsigned char>(buf.data(), count), 1);
        if (run.size() >= MIN_CHEMISTRY_RUN) return run;
    }
    return std::nullopt;
}

DeviceMap scan_devices(const SharedHidContext& hid_api) {
    print_line("🔍 单设备模式：全面扫描UPS设备...");
    std::vector<HidDeviceSummary> summaries;
    {
        // The context lock covers only refreshing and copying the enumeration; read_unit_details
        // takes it again for each unit.
        auto ctx = hid_api->lock();
        ctx->refresh_devices();
        summaries = summarize_device_infos(ctx->devices());
    }
    print_fmt("🔍 扫描到 {} 个HID设备", summaries.size());

    DeviceMap found;
    for (const auto& s : summaries) {
        if (!is_ups_entry(s)) continue;
        print_line("✅ 发现匹配的NuvraBloc UPS设备！");
        print_line("🔍 发现NuvraBloc UPS设备，正在读取详细信息...");
        auto details = read_unit_details(hid_api, s);
        if (!details || !contains_model_code(details->product)) continue;
        UpsDevice record = build_record(s, std::move(*details));
        print_record(record);
        // Records are keyed by path, so a later entry with the same path replaces the earlier
        // record.
        found.insert_or_assign(record.path, std::move(record));
    }
    print_fmt("🔍 设备扫描完成，发现 {} 个NuvraBloc UPS设备", found.size());
    return found;
}

}  // namespace nuvra
