// Any bytes given to the report decoding end in a map of the 30 keys or in
// one of its two failure texts; any texts in a map give one of the eight
// status texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "ups_service/report_decoding.h"
#include "ups_service/status_text.h"

namespace {

void discard(std::string_view) {}

void check(bool ok) {
    if (!ok) std::abort();
}

const std::set<std::string> STATUS_TEXTS = {"Online",         "Online Standby", "Online Charging",
                                            "On Battery",     "On Battery Low", "On Battery Critical",
                                            "Connected",      "Fault"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> report(data, size);
    auto result = nuvra::parse_ups_report(report, &discard);
    if (size == 0) {
        check(!result.ok() && result.error() == "HID报告数据为空");
    } else if (size < nuvra::MIN_REPORT_LENGTH) {
        check(!result.ok() &&
              result.error() == "数据长度不足，期望至少22字节，实际" + std::to_string(size - 1) + "字节");
    } else {
        check(result.ok());
        check(result->size() == 30);
        check(result->at("raw_data_hex").size() == size * 3 - 1);
        check(STATUS_TEXTS.count(nuvra::derive_status_text(*result)) == 1);
    }

    // The same bytes as the texts the status rule reads.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = size / 2;
    nuvra::VariablesMap vars = {
        {"battery.charge", std::string(text.substr(0, cut))},
        {"battery.charge.low", std::string(text.substr(cut))},
        {"ups.ac_present", size % 2 ? "true" : "false"},
        {"ups.charging", size % 3 ? "false" : "true"},
        {"ups.discharging", size % 5 ? "true" : "false"},
        {"ups.good", size % 7 ? "true" : std::string(text.substr(0, 4))},
    };
    check(STATUS_TEXTS.count(nuvra::derive_status_text(vars)) == 1);
    return 0;
}
