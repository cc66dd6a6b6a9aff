// Decoding of the data report: the whole map, the console lines, short and
// long reports, field extremes, status words and the number texts.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/print_line.h"
#include "example_lines.h"
#include "core/time_text.h"
#include "ups_service/report_decoding.h"

namespace nuvra {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 23-byte report made of one report-ID byte and the 22 bytes that the length check asks for; the
// tests patch single fields in copies of it.
const Bytes EXAMPLE = {0x02, 0x90, 0x33, 0x24, 0xFA, 0x09, 0x55, 0x14, 0x1E, 0x18, 0x15, 0xFD,
                       0x00, 0xE0, 0x2E, 0xDC, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x09};

// The same bytes as EXAMPLE, in the spaced form that raw_data_hex carries.
const char* const EXAMPLE_HEX = "02 90 33 24 FA 09 55 14 1E 18 15 FD 00 E0 2E DC 05 00 00 00 00 01 09";

// 2026-12-15 07:08:09 UTC
class FixedClock {
public:
    // Installing a clock that returns one instant pins the decoded timestamp. The destructor
    // passes nullptr to put back the default clock, so the object must outlive the decode it
    // covers.
    FixedClock() {
        set_clock([] { return SystemTime(std::chrono::seconds(1797318489)); });
    }
    ~FixedClock() { set_clock(nullptr); }
};

// Writes a 16-bit field little-endian, low byte first. Negative values wrap through the unsigned
// cast, so -5 becomes 0xFFFB and is stored as FB then FF.
void put16(Bytes& r, std::size_t offset, int value) {
    auto v = static_cast<std::uint16_t>(value);
    r[offset] = static_cast<std::uint8_t>(v & 0xFF);
    r[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A failed decode records the failure with its text and returns an empty map, so the caller's
// later at() throws and that test stops there.
VariablesMap decode_ok(const Bytes& report) {
    auto result = parse_ups_report(report);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? result.value() : VariablesMap{};
}

TEST(ReportDecoding, WorkedExampleDecodesToItsTable) {
    // The whole map for the example has 30 keys, each value already formatted as text; the fixed
    // clock pins the timestamp entry.
    FixedClock clock;
    LineCapture capture;
    const VariablesMap expected = {
        {"battery.voltage.mv", "13200"},
        {"battery.voltage", "13.200"},
        {"battery.current.ma", "-1500"},
        {"battery.current", "-1.500"},
        {"battery.design_capacity", "9"},
        {"battery.charge", "85"},
        {"battery.charge.low", "20"},
        {"battery.charge.warning", "30"},
        {"battery.runtime", "5400"},
        {"battery.runtime.min", "90.0"},
        {"battery.temperature", "25.3"},
        {"output.voltage.mv", "12000"},
        {"output.voltage", "12.000"},
        {"output.current.ma", "1500"},
        {"output.current", "1.500"},
        {"input.voltage.mv", "0"},
        {"input.voltage", "0.000"},
        {"input.current.ma", "0"},
        {"input.current", "0.000"},
        {"ups.status.raw", "0x0901"},
        {"ups.status", "Good Discharging BatteryPresent"},
        {"ups.good", "true"},
        {"ups.charging", "false"},
        {"ups.discharging", "true"},
        {"ups.ac_present", "false"},
        {"ups.battery_present", "true"},
        {"output.power", "18.00"},
        {"ups.load", "15.0"},
        {"timestamp", "07:08:09"},
        {"raw_data_hex", EXAMPLE_HEX},
    };
    EXPECT_EQ(decode_ok(EXAMPLE), expected);
}

TEST(ReportDecoding, WorkedExamplePrintsItsConsoleLines) {
    // The console lines carry no time, so no fixed clock is needed; the capture keeps them off the
    // real console and collects them for comparison.
    LineCapture capture;
    decode_ok(EXAMPLE);
    const std::vector<std::string> expected = test::example_decoding_lines();
    EXPECT_EQ(capture.lines(), expected);
}

TEST(ReportDecoding, TimestampIsTheUtcTimeOfDay) {
    struct Case {
        std::int64_t epoch;
        const char* text;
    };
    // The pre-1970 case is a whole number of days before the epoch plus 3661 seconds, so it reads
    // 01:01:01.
    for (const Case& c : {Case{0, "00:00:00"}, Case{86399, "23:59:59"}, Case{1797318489, "07:08:09"},
                          Case{1797318489 + 43200, "19:08:09"}, Case{-1, "23:59:59"},
                          Case{-86400 * 365 + 3661, "01:01:01"}, Case{4102444800 + 45296, "12:34:56"}}) {
        // Every case adds 999 ms, so the expected times show that the fraction is dropped and
        // never rounded into the next second. A negative epoch such as -1 lands at the end of the
        // previous day.
        set_clock([t = c.epoch] { return SystemTime(std::chrono::seconds(t)) + std::chrono::milliseconds(999); });
        LineCapture capture;
        EXPECT_EQ(decode_ok(EXAMPLE).at("timestamp"), c.text) << c.epoch;
    }
    // Puts the default clock back, so later tests do not inherit the last case's clock.
    set_clock(nullptr);
}

TEST(ReportDecoding, TimestampAgreesWithTheTimeFormatter) {
    LineCapture capture;
    // The stride is 7919 * 1013 = 8021947 seconds, which gives about 250 samples; adding t % 1000
    // milliseconds puts most samples between whole seconds.
    for (std::int64_t t = -200000; t < 2000000000; t += 7919 * 1013) {
        const SystemTime when = SystemTime(std::chrono::seconds(t)) + std::chrono::milliseconds(t % 1000);
        set_clock([when] { return when; });
        ASSERT_EQ(decode_ok(EXAMPLE).at("timestamp"), format_time(when, "%H:%M:%S")) << t;
        // Clearing after each pass keeps the capture from growing across the samples.
        capture.clear();
    }
    set_clock(nullptr);
}

TEST(ReportDecoding, ReportLengths) {
    struct Case {
        std::size_t length;
        const char* failure;  // nullptr: decodes
        std::size_t lines;
    };
    // Lengths 1 to 22 still print the length, report-ID and hex lines before failing. The count in
    // the error leaves out the report-ID byte, so a 22-byte report says 21. An empty report fails
    // before printing anything.
    const Case cases[] = {
        {0, "HID报告数据为空", 0},
        {1, "数据长度不足，期望至少22字节，实际0字节", 3},
        {2, "数据长度不足，期望至少22字节，实际1字节", 3},
        {22, "数据长度不足，期望至少22字节，实际21字节", 3},
        {23, nullptr, 9},
        {24, nullptr, 9},
        {64, nullptr, 9},
    };
    for (const Case& c : cases) {
        // The 0xA5 filler only appears past byte 23. Shorter reports are prefixes of EXAMPLE, so
        // the report ID the second line expects is always 2.
        Bytes report(c.length, 0xA5);
        for (std::size_t i = 0; i < c.length && i < EXAMPLE.size(); ++i) report[i] = EXAMPLE[i];
        LineCapture capture;
        auto result = parse_ups_report(report);
        EXPECT_EQ(capture.lines().size(), c.lines) << c.length;
        if (c.failure) {
            ASSERT_FALSE(result.ok()) << c.length;
            EXPECT_EQ(result.error(), c.failure);
        } else {
            ASSERT_TRUE(result.ok()) << c.length;
            // Bytes beyond 23 add no keys: the map keeps its 30 entries and decodes the same
            // fields as the example.
            EXPECT_EQ(result->size(), 30u);
            EXPECT_EQ(result->at("battery.voltage.mv"), "13200");
            EXPECT_EQ(result->at("ups.status.raw"), "0x0901");
        }
        if (c.length > 0) {
            auto lines = capture.lines();
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines[0], "🔍 读取到UPS数据，长度: " + std::to_string(c.length) + " 字节");
            EXPECT_EQ(lines[1], "📋 Report ID: 2");
            // The hex line lists every byte received, filler included, and not only the decoded
            // ones.
            EXPECT_EQ(lines[2], "📊 完整数据: " + bracketed_hex_list(report));
        }
    }
}

TEST(ReportDecoding, LongReportListsEveryByteButDecodesTheFirst23) {
    Bytes report(64);
    // The pattern wraps modulo 256, so byte 62 is 437 - 256 = 181 (B5) and byte 63 is 444 - 256 =
    // 188 (BC), which the tail check relies on.
    for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t i = 0; i < EXAMPLE.size(); ++i) report[i] = EXAMPLE[i];
    LineCapture capture;
    auto vars = decode_ok(report);
    const std::string hex = vars.at("raw_data_hex");
    // Two digits per byte plus one space between neighbours makes 128 + 63 = 191 characters.
    EXPECT_EQ(hex.size(), 64u * 2 + 63);
    EXPECT_EQ(hex.substr(0, std::string(EXAMPLE_HEX).size()), EXAMPLE_HEX);
    EXPECT_EQ(hex.substr(hex.size() - 5), "B5 BC");  // bytes 62 and 63
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "🔍 读取到UPS数据，长度: 64 字节");
    // Bytes past the layout change nothing decoded.
    Bytes just_layout(report.begin(), report.begin() + 23);
    auto short_vars = decode_ok(just_layout);
    for (auto& [k, v] : short_vars)
        if (k != "raw_data_hex" && k != "timestamp") {
            EXPECT_EQ(vars.at(k), v) << k;
        }
}

TEST(ReportDecoding, ReportIdIsNotChecked) {
    Bytes report = EXAMPLE;
    // Byte 0 is only echoed: the console line and the hex text show it, and the fields decode as
    // before.
    report[0] = 7;
    LineCapture capture;
    auto vars = decode_ok(report);
    EXPECT_EQ(capture.lines().at(1), "📋 Report ID: 7");
    EXPECT_EQ(vars.at("battery.voltage"), "13.200");
    EXPECT_EQ(vars.at("raw_data_hex").substr(0, 5), "07 90");
}

// One row per status word: the raw text, the space-joined names for the map, the comma-joined
// console line (nullptr skips that check) and the five flag texts.
struct StatusCase {
    int word;
    const char* raw;
    const char* names;
    const char* line;
    const char* good;
    const char* charging;
    const char* discharging;
    const char* ac_present;
    const char* battery_present;
};

TEST(ReportDecoding, StatusWords) {
    // Bits 0 to 11 map to names in the listed order, and bits 12 to 15 are ignored, as 0xF000 and
    // 0x1001 show. The flags follow bits 0, 7, 8, 10 and 11. An empty set still prints the line
    // with its trailing space.
    const StatusCase cases[] = {
        {0x0000, "0x0000", "", "📊 状态: ", "false", "false", "false", "false", "false"},
        {0xF000, "0xF000", "", "📊 状态: ", "false", "false", "false", "false", "false"},
        {0x0901, "0x0901", "Good Discharging BatteryPresent", "📊 状态: Good, Discharging, BatteryPresent", "true",
         "false", "true", "false", "true"},
        {0x0FFF, "0x0FFF",
         "Good InternalFailure Overload OverTemperature ShutdownImminent BelowRemainingCapacityLimit "
         "RemainingTimeLimitExpired Charging Discharging NeedReplacement ACPresent BatteryPresent",
         "📊 状态: Good, InternalFailure, Overload, OverTemperature, ShutdownImminent, BelowRemainingCapacityLimit, "
         "RemainingTimeLimitExpired, Charging, Discharging, NeedReplacement, ACPresent, BatteryPresent",
         "true", "true", "true", "true", "true"},
        {0xFFFF, "0xFFFF",
         "Good InternalFailure Overload OverTemperature ShutdownImminent BelowRemainingCapacityLimit "
         "RemainingTimeLimitExpired Charging Discharging NeedReplacement ACPresent BatteryPresent",
         nullptr, "true", "true", "true", "true", "true"},
        {0x0002, "0x0002", "InternalFailure", "📊 状态: InternalFailure", "false", "false", "false", "false", "false"},
        {0x0004, "0x0004", "Overload", nullptr, "false", "false", "false", "false", "false"},
        {0x0008, "0x0008", "OverTemperature", nullptr, "false", "false", "false", "false", "false"},
        {0x0010, "0x0010", "ShutdownImminent", nullptr, "false", "false", "false", "false", "false"},
        {0x0020, "0x0020", "BelowRemainingCapacityLimit", nullptr, "false", "false", "false", "false", "false"},
        {0x0040, "0x0040", "RemainingTimeLimitExpired", nullptr, "false", "false", "false", "false", "false"},
        {0x0080, "0x0080", "Charging", nullptr, "false", "true", "false", "false", "false"},
        {0x0100, "0x0100", "Discharging", nullptr, "false", "false", "true", "false", "false"},
        {0x0200, "0x0200", "NeedReplacement", nullptr, "false", "false", "false", "false", "false"},
        {0x0400, "0x0400", "ACPresent", nullptr, "false", "false", "false", "true", "false"},
        {0x0800, "0x0800", "BatteryPresent", nullptr, "false", "false", "false", "false", "true"},
        {0x1001, "0x1001", "Good", "📊 状态: Good", "true", "false", "false", "false", "false"},
        {0x0485, "0x0485", "Good Overload Charging ACPresent", "📊 状态: Good, Overload, Charging, ACPresent", "true",
         "true", "false", "true", "false"},
        {0x00AB, "0x00AB", "Good InternalFailure OverTemperature BelowRemainingCapacityLimit Charging", nullptr,
         "true", "true", "false", "false", "false"},
    };
    for (const StatusCase& c : cases) {
        Bytes report = EXAMPLE;
        // The status word sits little-endian at offsets 21 and 22.
        put16(report, 21, c.word);
        LineCapture capture;
        auto vars = decode_ok(report);
        EXPECT_EQ(vars.at("ups.status.raw"), c.raw) << c.raw;
        EXPECT_EQ(vars.at("ups.status"), c.names) << c.raw;
        EXPECT_EQ(vars.at("ups.good"), c.good) << c.raw;
        EXPECT_EQ(vars.at("ups.charging"), c.charging) << c.raw;
        EXPECT_EQ(vars.at("ups.discharging"), c.discharging) << c.raw;
        EXPECT_EQ(vars.at("ups.ac_present"), c.ac_present) << c.raw;
        EXPECT_EQ(vars.at("ups.battery_present"), c.battery_present) << c.raw;
        if (c.line) {
            // Index 6 is the status line, after the length, report-ID, hex, battery, input and
            // output lines.
            EXPECT_EQ(capture.lines().at(6), c.line) << c.raw;
        }
    }
}

TEST(ReportDecoding, LoadAndPower) {
    struct Case {
        int output_mv;
        int output_ma;
        const char* power;
        const char* load;
    };
    // Power is output volts times the magnitude of output amps, so 4 mA and -4 mA agree: 12 V x
    // 0.004 A = 0.048 W, which prints 0.05. Power has no cap, as 2147.45 shows. The expected loads
    // follow the current alone, as milliamps over 100 capped at 100.0: 1500 gives 15.0, 777 gives
    // 7.8, 0 V still gives 15.0, and 32767 gives 100.0.
    const Case cases[] = {
        {12000, 0, "0.00", "0.0"},
        {12000, 1, "0.01", "0.0"},
        {12000, 4, "0.05", "0.0"},
        {12000, -4, "0.05", "0.0"},
        {12000, 5, "0.06", "0.1"},    // 0.0500000007 is above the tie
        {12000, 25, "0.30", "0.2"},   // 0.25 exactly: to the even digit
        {12000, 75, "0.90", "0.8"},   // 0.75 exactly: to the even digit
        {12000, 50, "0.60", "0.5"},
        {12000, 1500, "18.00", "15.0"},
        {12000, -1500, "18.00", "15.0"},
        {12345, -777, "9.59", "7.8"},
        {23000, 4348, "100.00", "43.5"},
        {12000, 9999, "119.99", "100.0"},
        {12000, 10000, "120.00", "100.0"},
        {12000, 32767, "393.20", "100.0"},
        {65535, -32768, "2147.45", "100.0"},
        {0, 1500, "0.00", "15.0"},
        {1, 1, "0.00", "0.0"},
    };
    for (const Case& c : cases) {
        Bytes report = EXAMPLE;
        // Output voltage is read unsigned at offset 13, and output current signed at offset 15.
        put16(report, 13, c.output_mv);
        put16(report, 15, c.output_ma);
        LineCapture capture;
        auto vars = decode_ok(report);
        EXPECT_EQ(vars.at("output.power"), c.power) << c.output_mv << " " << c.output_ma;
        EXPECT_EQ(vars.at("ups.load"), c.load) << c.output_ma;
    }
}

TEST(ReportDecoding, ExtremeFieldValues) {
    struct Case {
        std::size_t offset;
        int value;
        const char* key;
        const char* text;
        const char* raw_key;  // nullptr: none
        const char* raw_text;
    };
    // Voltages at offsets 1, 13 and 17 are unsigned millivolts, so 32768 reads 32.768 and not a
    // negative value. Currents at 3, 15 and 19 are signed milliamps. Temperature at 11 is signed
    // tenths of a degree. Runtime at 9 is unsigned seconds, shown in minutes with one decimal.
    const Case cases[] = {
        {11, -5, "battery.temperature", "-0.5", nullptr, nullptr},
        {11, -32768, "battery.temperature", "-3276.8", nullptr, nullptr},
        {11, 32767, "battery.temperature", "3276.7", nullptr, nullptr},
        {11, 0, "battery.temperature", "0.0", nullptr, nullptr},
        {1, 65535, "battery.voltage", "65.535", "battery.voltage.mv", "65535"},
        {1, 0, "battery.voltage", "0.000", "battery.voltage.mv", "0"},
        {13, 65535, "output.voltage", "65.535", "output.voltage.mv", "65535"},
        {17, 65535, "input.voltage", "65.535", "input.voltage.mv", "65535"},
        {17, 32768, "input.voltage", "32.768", "input.voltage.mv", "32768"},
        {3, -32768, "battery.current", "-32.768", "battery.current.ma", "-32768"},
        {3, 32767, "battery.current", "32.767", "battery.current.ma", "32767"},
        {3, -1, "battery.current", "-0.001", "battery.current.ma", "-1"},
        {15, -32768, "output.current", "-32.768", "output.current.ma", "-32768"},
        {19, -32768, "input.current", "-32.768", "input.current.ma", "-32768"},
        {19, 1, "input.current", "0.001", "input.current.ma", "1"},
        {9, 65535, "battery.runtime.min", "1092.2", "battery.runtime", "65535"},  // 1092.25: tie to even
        {9, 0, "battery.runtime.min", "0.0", "battery.runtime", "0"},
        {9, 3, "battery.runtime.min", "0.1", "battery.runtime", "3"},       // 0.05000000075
        {9, 9, "battery.runtime.min", "0.2", "battery.runtime", "9"},       // 0.15000000596
        {9, 15, "battery.runtime.min", "0.2", "battery.runtime", "15"},     // 0.25 exactly
        {9, 32768, "battery.runtime.min", "546.1", "battery.runtime", "32768"},
    };
    for (const Case& c : cases) {
        Bytes report = EXAMPLE;
        put16(report, c.offset, c.value);
        LineCapture capture;
        auto vars = decode_ok(report);
        EXPECT_EQ(vars.at(c.key), c.text) << c.key << " " << c.value;
        if (c.raw_key) {
            EXPECT_EQ(vars.at(c.raw_key), c.raw_text) << c.raw_key;
        }
    }
}

TEST(ReportDecoding, ByteFieldsAreUnsignedDecimal) {
    struct Case {
        std::size_t offset;
        const char* key;
    };
    for (const Case& c : {Case{5, "battery.design_capacity"}, Case{6, "battery.charge"},
                          Case{7, "battery.charge.low"}, Case{8, "battery.charge.warning"}}) {
        // Each one-byte field at offsets 5 to 8 prints as unsigned decimal, so values from 128 to
        // 255 never turn negative.
        for (int v : {0, 1, 9, 10, 127, 128, 200, 255}) {
            Bytes report = EXAMPLE;
            report[c.offset] = static_cast<std::uint8_t>(v);
            LineCapture capture;
            EXPECT_EQ(decode_ok(report).at(c.key), std::to_string(v)) << c.key;
        }
    }
}

TEST(ReportDecoding, SummaryLinesUseShortestTexts) {
    // Every summary field changes at once, so the tail shows the shortest-text rule: 0.23 V rather
    // than 0.230. Power keeps two decimals and the minutes keep one.
    Bytes report = EXAMPLE;
    put16(report, 1, 65535);   // battery 65.535 V
    put16(report, 3, -32768);  // -32.768 A
    report[6] = 255;
    put16(report, 17, 230);    // input 0.23 V
    put16(report, 19, -10);    // -0.01 A
    put16(report, 13, 1);      // output 0.001 V
    put16(report, 15, 20);     // 0.02 A
    put16(report, 11, -5);
    put16(report, 9, 65535);
    put16(report, 21, 0);
    LineCapture capture;
    decode_ok(report);
    const std::vector<std::string> expected_tail = {
        "🔋 电池: 65.535V, -32.768A, 255%",
        "🔌 输入: 0.23V, -0.01A",
        "⚡ 输出: 0.001V, 0.02A, 0.00W",
        "📊 状态: ",
        "🌡️ 温度: -0.5°C",
        "⏱️ 剩余时间: 65535秒 (1092.2分钟)",
    };
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 9u);
    // The first three captured lines are the length, report-ID and hex lines, already covered
    // above; only the six summary lines are compared here.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), expected_tail);
}

TEST(ReportDecoding, KeysAreExactlyTheThirty) {
    const std::set<std::string> keys = {
        "battery.voltage.mv", "battery.voltage", "battery.current.ma", "battery.current",
        "battery.design_capacity", "battery.charge", "battery.charge.low", "battery.charge.warning",
        "battery.runtime", "battery.runtime.min", "battery.temperature", "output.voltage.mv",
        "output.voltage", "output.current.ma", "output.current", "input.voltage.mv",
        "input.voltage", "input.current.ma", "input.current", "ups.status.raw",
        "ups.status", "ups.good", "ups.charging", "ups.discharging",
        "ups.ac_present", "ups.battery_present", "output.power", "ups.load",
        "timestamp", "raw_data_hex"};
    LineCapture capture;
    std::set<std::string> got;
    // A 23-byte report of zeros is enough, since the set of keys does not depend on the field
    // values.
    for (auto& [k, v] : decode_ok(Bytes(23, 0))) got.insert(k);
    EXPECT_EQ(got, keys);
}

// A writer that drops every line; passing it sends the lines away from the captured console.
void count_line(std::string_view) {}

TEST(ReportDecoding, AnyBytesEndInAMapOrTheFailureText) {
    // The fixed seed makes the 3000 reports the same on every run. Lengths run from 0 to 79, so
    // empty, short and long reports all occur.
    std::mt19937 rng(12345);
    LineCapture capture;
    for (int round = 0; round < 3000; ++round) {
        Bytes report(rng() % 80);
        for (auto& b : report) b = static_cast<std::uint8_t>(rng());
        // Every tenth through the console, the rest with the lines dropped.
        auto result = round % 10 ? parse_ups_report(report, &count_line) : parse_ups_report(report);
        if (report.empty()) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "HID报告数据为空");
        } else if (report.size() < 23) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(),
                      "数据长度不足，期望至少22字节，实际" + std::to_string(report.size() - 1) + "字节");
        } else {
            ASSERT_TRUE(result.ok());
            EXPECT_EQ(result->size(), 30u);
            // Three characters per byte, minus the trailing space that is never written.
            EXPECT_EQ(result->at("raw_data_hex").size(), report.size() * 3 - 1);
        }
        capture.clear();
    }
}

TEST(NumberTexts, FixedRoundsTheExactValueTiesToEven) {
    struct Case {
        float value;
        int decimals;
        const char* text;
    };
    // fixed_text rounds the float's exact binary value. 0.125 and 0.375 are exact ties and go to
    // the even digit. 0.15f, 0.35f, 0.45f and 1.005f are stored slightly above or below their
    // decimal and round that way. 99.99f carries into an extra digit.
    const Case cases[] = {
        {0.125f, 2, "0.12"},   {0.375f, 2, "0.38"},  {2.5f, 0, "2"},      {3.5f, 0, "4"},
        {1092.25f, 1, "1092.2"}, {0.25f, 1, "0.2"}, {0.75f, 1, "0.8"},    {-1.5f, 3, "-1.500"},
        {13.2f, 3, "13.200"},  {0.0f, 2, "0.00"},    {99.99f, 1, "100.0"}, {0.15f, 1, "0.2"},
        {0.35f, 1, "0.3"},     {0.45f, 1, "0.4"},    {1.005f, 2, "1.00"},  {-3276.8f, 1, "-3276.8"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed_text(c.value, c.decimals), c.text) << c.value;
}

TEST(NumberTexts, FixedAgreesWithPrintfForEveryFieldValue) {
    // printf takes its decimal point from LC_NUMERIC, so the comparison only holds in the C
    // locale.
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    struct Scale {
        float divisor;
        int decimals;
    };
    char buf[64];
    // The three scales cover the millivolt and milliamp fields, the runtime minutes and the
    // temperature. Each is run over every raw value that a signed or an unsigned 16-bit field can
    // hold.
    for (const Scale& s : {Scale{1000.0f, 3}, Scale{60.0f, 1}, Scale{10.0f, 1}}) {
        for (int raw = -32768; raw <= 65535; ++raw) {
            const float v = static_cast<float>(raw) / s.divisor;
            // Widening a float to double is exact, so printf sees the same value that fixed_text
            // gets.
            std::snprintf(buf, sizeof buf, "%.*f", s.decimals, static_cast<double>(v));
            ASSERT_EQ(fixed_text(v, s.decimals), buf) << raw << " / " << s.divisor;
        }
    }
}

TEST(NumberTexts, FixedAgreesWithPrintfForAnyFloat) {
    std::mt19937 rng(777);
    char buf[128];
    for (int i = 0; i < 200000; ++i) {
        // Even rounds keep the raw bits as they are, so huge, tiny and subnormal values also
        // appear.
        std::uint32_t bits = static_cast<std::uint32_t>(rng());
        if (i % 2) bits = (bits & 0x807FFFFFu) | ((0x60u + bits % 0x40u) << 23);  // mostly |x| in 2^-31 .. 2^32
        float v;
        std::memcpy(&v, &bits, sizeof v);
        // NaN and infinity are skipped, so only finite values are compared.
        if (!std::isfinite(v)) continue;
        const int decimals = static_cast<int>(rng() % 6);
        std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
        ASSERT_EQ(fixed_text(v, decimals), buf) << v << " " << decimals;
    }
    // The edge values are negative zero and small negatives that print as zero at few decimals,
    // where printf keeps the minus sign. The list adds 2^24 and its neighbours, where float stops
    // holding every integer, the largest magnitudes and the smallest subnormal.
    for (float v : {0.0f, -0.0f, -0.0004f, 0.0005f, 0.0015f, 16777215.0f, 16777216.0f, 16777217.0f, -8388607.5f,
                    3.4e38f, -3.4e38f, 1e-45f, -1e-45f}) {
        for (int decimals = 0; decimals <= 5; ++decimals) {
            std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
            EXPECT_EQ(fixed_text(v, decimals), buf) << v << " " << decimals;
        }
    }
}

TEST(NumberTexts, ShortestTextExamples) {
    struct Case {
        float value;
        const char* text;
    };
    // shortest_text gives the fewest digits that read back as the same float, with no exponent or
    // trailing zeros, so 12.0f prints 12 and 100000.0f stays in plain notation.
    const Case cases[] = {
        {13.2f, "13.2"}, {-1.5f, "-1.5"}, {12.0f, "12"},     {0.0f, "0"},           {65.535f, "65.535"},
        {0.001f, "0.001"}, {-32.768f, "-32.768"}, {1.5f, "1.5"}, {0.1f, "0.1"}, {100000.0f, "100000"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortest_text(c.value), c.text) << c.value;
}

TEST(NumberTexts, ShortestTextReadsBackWithoutExponentOrTrailingZeros) {
    // The properties are checked over every millivolt or milliamp value, not just the examples
    // above.
    for (int raw = -32768; raw <= 65535; ++raw) {
        const float v = static_cast<float>(raw) / 1000.0f;
        const std::string t = shortest_text(v);
        ASSERT_EQ(t.find_first_of("eE"), std::string::npos) << t;
        if (t.find('.') != std::string::npos) {
            ASSERT_NE(t.back(), '0') << t;
        }
        ASSERT_EQ(std::strtof(t.c_str(), nullptr), v) << t;
        // No shorter text of the same value: dropping the last digit changes it.
        if (t.find('.') != std::string::npos) {
            std::string shorter = t.substr(0, t.size() - 1);
            ASSERT_NE(std::strtof(shorter.c_str(), nullptr), v) << t;
        }
    }
}

TEST(NumberTexts, HexLists) {
    const Bytes bytes = {0x02, 0x90, 0x0A, 0xFF};
    // Both forms use two uppercase hex digits per byte; the bracketed form separates them with a
    // comma and a space, the spaced form with one space.
    EXPECT_EQ(bracketed_hex_list(bytes), "[02, 90, 0A, FF]");
    EXPECT_EQ(spaced_hex_text(bytes), "02 90 0A FF");
    EXPECT_EQ(bracketed_hex_list(Bytes{}), "[]");
    EXPECT_EQ(spaced_hex_text(Bytes{0x00}), "00");
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// A global, so that a plain function pointer can append to it; each use clears it first.
std::vector<std::string> written;
void collect(std::string_view line) { written.emplace_back(line); }

TEST(ReportDecoding, LinesGoToTheGivenWriter) {
    written.clear();
    LineCapture capture;
    // When a writer is given, the lines go only to it and nothing reaches the captured console.
    auto result = parse_ups_report(EXAMPLE, &collect);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(capture.lines().empty());
    ASSERT_EQ(written.size(), 9u);
    EXPECT_EQ(written[3], "🔋 电池: 13.2V, -1.5A, 85%");
    written.clear();
    // A one-byte report still hands the writer the three lines printed before the length check
    // fails.
    EXPECT_FALSE(parse_ups_report(Bytes{0x02}, &collect).ok());
    EXPECT_EQ(written.size(), 3u);
}

}  // namespace
}  // namespace nuvra
