/*
 * Turns a raw data report into the string-keyed variables map and prints a summary of it. A fixed
 * table of offsets drives the reading of little-endian fields, each stored as a raw integer key, a
 * scaled key, or both. The status word then yields its raw hex, the names of its set bits and four
 * true/false flags, followed by output power, load, a UTC time of day and a hex dump of the
 * report. The text helpers size their output in advance or use stack buffers, and fixed_text
 * rounds small values exactly from the float's bits before falling back to to_chars.
 */
#include "ups_service/report_decoding.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include <fmt/format.h>

#include "core/print_line.h"
#include "core/clock.h"

namespace nuvra {
namespace {

// The measured fields of the data report, in the order their keys go into
// the map: each gives its raw key, then its derived key (raw / divisor, in
// single precision, with `decimals` digits). Offsets count from the report ID.
struct ReportField {
    std::size_t offset;
    std::size_t width;  // bytes, 1 or 2 (little-endian)
    bool is_signed;
    const char* raw_key;      // nullptr: the raw value is not stored
    const char* derived_key;  // nullptr: no derived value
    float divisor;
    int decimals;
};

// Indices into REPORT_FIELDS and into the raw and derived arrays of parse_ups_report; FIELD_COUNT
// sizes those arrays, so a new field needs an enumerator in the same position as its table row.
enum FieldIndex : std::size_t {
    BATTERY_VOLTAGE,
    BATTERY_CURRENT,
    BATTERY_DESIGN_CAPACITY,
    BATTERY_CHARGE,
    BATTERY_CHARGE_LOW,
    BATTERY_CHARGE_WARNING,
    BATTERY_RUNTIME,
    BATTERY_TEMPERATURE,
    OUTPUT_VOLTAGE,
    OUTPUT_CURRENT,
    INPUT_VOLTAGE,
    INPUT_CURRENT,
    FIELD_COUNT
};

// Each row sits at the position of its FieldIndex enumerator, which is how later code finds
// derived values. Example: bytes 0x90 0x33 at offsets 1 and 2 read as 0x3390 = 13200, stored as
// battery.voltage.mv "13200" and battery.voltage 13200 / 1000 = "13.200". The fields end at offset
// 20 and the status word takes 21 and 22, hence 23 bytes at least.
constexpr std::array<ReportField, FIELD_COUNT> REPORT_FIELDS{{
    {1, 2, false, "battery.voltage.mv", "battery.voltage", 1000.0f, 3},
    {3, 2, true, "battery.current.ma", "battery.current", 1000.0f, 3},
    {5, 1, false, "battery.design_capacity", nullptr, 1.0f, 0},
    {6, 1, false, "battery.charge", nullptr, 1.0f, 0},
    {7, 1, false, "battery.charge.low", nullptr, 1.0f, 0},
    {8, 1, false, "battery.charge.warning", nullptr, 1.0f, 0},
    {9, 2, false, "battery.runtime", "battery.runtime.min", 60.0f, 1},
    {11, 2, true, nullptr, "battery.temperature", 10.0f, 1},
    {13, 2, false, "output.voltage.mv", "output.voltage", 1000.0f, 3},
    {15, 2, true, "output.current.ma", "output.current", 1000.0f, 3},
    {17, 2, false, "input.voltage.mv", "input.voltage", 1000.0f, 3},
    {19, 2, true, "input.current.ma", "input.current", 1000.0f, 3},
}};

// The status word and its named bits; bits 12 to 15 have no name.
constexpr std::size_t STATUS_WORD_OFFSET = 21;

struct StatusBit {
    unsigned bit;
    const char* name;
    const char* flag_key;  // nullptr: no flag of its own
};

// Bit 0 is the lowest bit of the word. Example: 0x0481 sets bits 0, 7 and 10, giving "Good
// Charging ACPresent" with ups.good, ups.charging and ups.ac_present true; bits without a flag key
// show only in the names.
constexpr std::array<StatusBit, 12> STATUS_BITS{{
    {0, "Good", "ups.good"},
    {1, "InternalFailure", nullptr},
    {2, "Overload", nullptr},
    {3, "OverTemperature", nullptr},
    {4, "ShutdownImminent", nullptr},
    {5, "BelowRemainingCapacityLimit", nullptr},
    {6, "RemainingTimeLimitExpired", nullptr},
    {7, "Charging", "ups.charging"},
    {8, "Discharging", "ups.discharging"},
    {9, "NeedReplacement", nullptr},
    {10, "ACPresent", "ups.ac_present"},
    {11, "BatteryPresent", "ups.battery_present"},
}};

// An output current of this many mA or more is a full load.
constexpr float FULL_LOAD_MA = 10000.0f;

// Width 1 reads one byte; any other width reads two, low byte first. The casts give two's
// complement values, so bytes 0xFF 0xFF read as -1 when signed and 65535 when not. There is no
// bounds check: the report must reach offset + width.
std::int32_t read_field(std::span<const std::uint8_t> report, const ReportField& f) {
    if (f.width == 1) {
        std::uint8_t v = report[f.offset];
        return f.is_signed ? static_cast<std::int8_t>(v) : v;
    }
    auto v = static_cast<std::uint16_t>(report[f.offset] | (report[f.offset + 1] << 8));
    return f.is_signed ? static_cast<std::int16_t>(v) : v;
}

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// The output is sized exactly before writing: n bytes need 2n digits and n - 1 separators. Three
// bytes with ", " and brackets give 1 + 6 + 4 + 1 = 12 characters, as in "[02, 90, 33]"; an empty
// span gives just before followed by after.
std::string hex_join(std::span<const std::uint8_t> bytes, std::string_view separator, std::string_view before = {},
                     std::string_view after = {}) {
    const std::size_t n = bytes.size();
    std::string out(before.size() + n * 2 + (n ? (n - 1) * separator.size() : 0) + after.size(), '\0');
    char* p = out.data();
    p = std::copy(before.begin(), before.end(), p);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) p = std::copy(separator.begin(), separator.end(), p);
        *p++ = HEX_DIGITS[bytes[i] >> 4];
        *p++ = HEX_DIGITS[bytes[i] & 0x0F];
    }
    std::copy(after.begin(), after.end(), p);
    return out;
}

// "%H:%M:%S" of `t` in UTC; a day in UTC has exactly 86400 seconds of time_t.
std::string time_of_day_text(SystemTime t) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    // The remainder is negative for times before the epoch, so it is moved into 0..86399. Example:
    // 3725 s past midnight gives 01:02:05.
    auto of_day = static_cast<int>(secs % 86400);
    if (of_day < 0) of_day += 86400;
    const int h = of_day / 3600, m = of_day / 60 % 60, sec = of_day % 60;
    const char text[8] = {static_cast<char>('0' + h / 10),   static_cast<char>('0' + h % 10), ':',
                          static_cast<char>('0' + m / 10),   static_cast<char>('0' + m % 10), ':',
                          static_cast<char>('0' + sec / 10), static_cast<char>('0' + sec % 10)};
    return std::string(text, sizeof text);
}

// A decimal integer as text without allocating.
class Decimal {
public:
    // 24 characters hold any long long (at most 19 digits and a sign), so to_chars has room. The
    // view from the conversion points into this object and must not outlive it.
    explicit Decimal(long long v)
        : size_(static_cast<std::size_t>(std::to_chars(buf_, buf_ + sizeof buf_, v).ptr - buf_)) {}
    operator std::string_view() const { return {buf_, size_}; }

private:
    char buf_[24];
    std::size_t size_;
};

// Sums the part sizes first so the result is allocated once.
std::string join_text(std::initializer_list<std::string_view> parts) {
    std::size_t n = 0;
    for (auto part : parts) n += part.size();
    std::string out;
    out.reserve(n);
    for (auto part : parts) out.append(part);
    return out;
}

// Load as a percent of FULL_LOAD_MA, by magnitude so the sign of the current does not matter,
// capped at 100, one decimal. Example: -2500 mA gives 2500 / 10000 * 100 = "25.0"; 12000 mA gives
// 120, capped to "100.0".
std::string load_text(std::int32_t output_current_ma) {
    std::int32_t magnitude = std::abs(output_current_ma);  // 32768 for -32768
    if (magnitude == 0) return "0.0";
    float load = static_cast<float>(magnitude) / FULL_LOAD_MA;
    load = load * 100.0f;
    if (load > 100.0f) load = 100.0f;
    return fixed_text(load, 1);
}

}  // namespace

std::string bracketed_hex_list(std::span<const std::uint8_t> bytes) { return hex_join(bytes, ", ", "[", "]"); }

std::string spaced_hex_text(std::span<const std::uint8_t> bytes) { return hex_join(bytes, " "); }

namespace {

// Indexed by decimals, which fixed_text_small limits to 0..4.
constexpr std::uint64_t POWERS_OF_TEN[] = {1, 10, 100, 1000, 10000};

// Exact rounding by integer arithmetic on the float's own bits, for the
// values a report gives (below 2^24, at most 4 decimals): value = m / 2^shift.
bool fixed_text_small(float value, int decimals, std::string& out) {
    // Returns false, leaving out untouched, for decimals outside 0..4, for NaN or infinity and for
    // magnitudes of 2^24 or more; fixed_text then uses to_chars.
    if (decimals < 0 || decimals > 4 || !std::isfinite(value)) return false;
    int exponent = 0;
    const float fraction = std::frexp(std::fabs(value), &exponent);  // in [0.5, 1), or 0
    if (exponent > 24) return false;
    const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 24));  // exact: 24 significant bits
    // shift is at least 0 because exponent is at most 24, so value = m / 2^shift exactly and
    // scaled / 2^shift is the value times 10^decimals. Example: 12.5 with one decimal gives m =
    // 13107200, shift = 20, scaled = 131072000 and q = 125, printed as "12.5".
    const int shift = 24 - exponent;
    const std::uint64_t scaled = m * POWERS_OF_TEN[decimals];  // below 2^38
    std::uint64_t q = 0;
    // At a shift of 64 or more the value is below 2^-40, far under half of the last digit, so q
    // stays 0.
    if (shift < 64) {
        q = scaled >> shift;
        if (shift > 0) {
            const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
            const std::uint64_t half = std::uint64_t{1} << (shift - 1);
            // Example of a tie: 0.25 with one decimal gives q = 2 with rest exactly half; 2 is
            // even, so the text is "0.2".
            if (rest > half || (rest == half && (q & 1))) ++q;  // ties to even
        }
    }
    // Digits from the right, the point after `decimals` of them, at least one before it.
    char buf[32];
    char* p = buf + sizeof buf;
    // q holds the rounded value times 10^decimals; its low digits become the decimals, then the
    // loop below writes at least one integer digit, so zero with three decimals gives "0.000".
    for (int i = 0; i < decimals; ++i, q /= 10) *--p = static_cast<char>('0' + q % 10);
    if (decimals > 0) *--p = '.';
    do {
        *--p = static_cast<char>('0' + q % 10);
        q /= 10;
    } while (q);
    // signbit keeps the minus for -0.0 and for negative values that round to zero: -0.0004 with
    // three decimals gives "-0.000".
    if (std::signbit(value)) *--p = '-';
    out.assign(p, buf + sizeof buf);
    return true;
}

}  // namespace

std::string fixed_text(float value, int decimals) {
    std::string out;
    if (fixed_text_small(value, decimals, out)) return out;
    // Float is at most 39 integer digits; the caller asks for few decimals.
    char buf[64 + 32];
    // Fixed notation of a float has at most 39 integer digits plus sign, point and decimals,
    // within 96 characters for the few decimals used; should to_chars still report an error, fmt
    // writes the same format.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return fmt::format("{:.{}f}", value, decimals);
    return std::string(buf, r.ptr);
}

std::string shortest_text(float value) {
    char buf[64];
    // Fixed notation without a precision gives the shortest digits that read back as the value:
    // 13.2f prints as "13.2" rather than its full binary expansion.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

Result<VariablesMap> parse_ups_report(std::span<const std::uint8_t> report) {
    // Sends the console lines to print_line.
    return parse_ups_report(report, &print_line);
}

Result<VariablesMap> parse_ups_report(std::span<const std::uint8_t> report, LineWriter write_line) {
    // An empty report fails before anything is printed; a short one fails only after its length,
    // ID and bytes are printed.
    if (report.empty()) return make_error("HID报告数据为空");

    write_line(join_text({"🔍 读取到UPS数据，长度: ", Decimal(static_cast<long long>(report.size())), " 字节"}));
    write_line(join_text({"📋 Report ID: ", Decimal(report[0])}));
    write_line(hex_join(report, ", ", "📊 完整数据: [", "]"));

    // The error text counts the bytes after the report ID, which is why it names 22,
    // MIN_REPORT_LENGTH minus one.
    if (report.size() < MIN_REPORT_LENGTH)
        return make_error(fmt::format("数据长度不足，期望至少22字节，实际{}字节", report.size() - 1));

    VariablesMap vars;
    vars.reserve(32);

    // raw and derived keep every field's numbers for the power, load and console lines below,
    // including the temperature, whose raw value is not put in the map; derived entries of fields
    // without a derived key stay 0.
    std::array<std::int32_t, FIELD_COUNT> raw{};
    std::array<float, FIELD_COUNT> derived{};
    std::array<const std::string*, FIELD_COUNT> derived_text{};  // into the map: its nodes stay put
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        const ReportField& f = REPORT_FIELDS[i];
        raw[i] = read_field(report, f);
        if (f.raw_key) vars.emplace(f.raw_key, std::string_view(Decimal(raw[i])));
        if (f.derived_key) {
            derived[i] = static_cast<float>(raw[i]) / f.divisor;
            // Example: battery.runtime raw 5400 s gives 5400 / 60 = 90 and the text "90.0", which
            // the runtime console line reads through this pointer.
            derived_text[i] = &vars.emplace(f.derived_key, fixed_text(derived[i], f.decimals)).first->second;
        }
    }

    const auto status_word =
        static_cast<std::uint16_t>(report[STATUS_WORD_OFFSET] | (report[STATUS_WORD_OFFSET + 1] << 8));
    // Four upper-case hex digits, most significant first: a word of 0x0481 becomes "0x0481".
    const char raw_word[6] = {'0', 'x', HEX_DIGITS[status_word >> 12], HEX_DIGITS[(status_word >> 8) & 0xF],
                              HEX_DIGITS[(status_word >> 4) & 0xF], HEX_DIGITS[status_word & 0xF]};
    vars.emplace("ups.status.raw", std::string_view(raw_word, sizeof raw_word));
    std::string names_spaced;
    std::string names_listed = "📊 状态: ";
    // Bits are checked in table order, so names come lowest bit first; the space-separated form
    // goes into the map and the comma-separated form to the console.
    for (const StatusBit& b : STATUS_BITS) {
        if (!(status_word & (1u << b.bit))) continue;
        if (!names_spaced.empty()) {
            names_spaced += ' ';
            names_listed += ", ";
        }
        names_spaced += b.name;
        names_listed += b.name;
    }
    vars.emplace("ups.status", std::move(names_spaced));
    for (const StatusBit& b : STATUS_BITS)
        if (b.flag_key) vars.emplace(b.flag_key, (status_word & (1u << b.bit)) ? "true" : "false");

    // Power in watts from the derived volts and amps, by magnitude because the current is signed,
    // with two decimals.
    const float power = std::fabs(derived[OUTPUT_VOLTAGE] * derived[OUTPUT_CURRENT]);
    const std::string& power_text = vars.emplace("output.power", fixed_text(power, 2)).first->second;
    vars.emplace("ups.load", load_text(raw[OUTPUT_CURRENT]));
    // The time of day of the decoding, in UTC, with no date.
    vars.emplace("timestamp", time_of_day_text(utc_now()));
    vars.emplace("raw_data_hex", spaced_hex_text(report));

    // These lines use shortest_text, so their digits can differ from the map values: "13.200" in
    // the map prints as 13.2 here.
    write_line(join_text({"🔋 电池: ", shortest_text(derived[BATTERY_VOLTAGE]), "V, ",
                          shortest_text(derived[BATTERY_CURRENT]), "A, ", Decimal(raw[BATTERY_CHARGE]), "%"}));
    write_line(join_text({"🔌 输入: ", shortest_text(derived[INPUT_VOLTAGE]), "V, ",
                          shortest_text(derived[INPUT_CURRENT]), "A"}));
    write_line(join_text({"⚡ 输出: ", shortest_text(derived[OUTPUT_VOLTAGE]), "V, ",
                          shortest_text(derived[OUTPUT_CURRENT]), "A, ", power_text, "W"}));
    write_line(names_listed);
    write_line(join_text({"🌡️ 温度: ", *derived_text[BATTERY_TEMPERATURE], "°C"}));
    write_line(join_text({"⏱️ 剩余时间: ", Decimal(raw[BATTERY_RUNTIME]), "秒 (", *derived_text[BATTERY_RUNTIME],
                          "分钟)"}));

    return vars;
}

}  // namespace nuvra
