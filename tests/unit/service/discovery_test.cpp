/*
 * Tests the scan that picks the supported UPS out of the enumerated HID devices and builds a
 * UpsDevice for each match. It also tests the helpers the scan relies on: chemistry code names,
 * the printable-ASCII run reader, wide-string validation and device-info summaries. Fixture tests
 * load simulated devices through sim::hid and run scan_devices on a fresh shared HidContext under
 * a pinned clock. They check the returned map, the exact printed lines and the simulator's open,
 * handle and feature-report counters. A parameterized suite walks the order of sources for the
 * battery chemistry: indexed string 8 first, then feature reports by id, with the first usable
 * source winning.
 */
#include "ups_service/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/print_line.h"
#include "hid_sim_control.h"

namespace nuvra {
namespace {

using sim::Bytes;
using sim::HidSimDevice;
using sim::healthy_unit;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Fixed lines the scan prints: at its start, for an entry whose IDs and usage match, and before it
// opens the unit for details.
constexpr const char* SCAN_START = "🔍 单设备模式：全面扫描UPS设备...";
constexpr const char* MATCH_LINE = "✅ 发现匹配的NuvraBloc UPS设备！";
constexpr const char* READING_LINE = "🔍 发现NuvraBloc UPS设备，正在读取详细信息...";

// 2026-12-15 06:00:00 UTC
SystemTime fixed_time() { return SystemTime(std::chrono::seconds(1797314400)); }

// Each test resets the simulator and pins the clock, so every scan sees only the devices that test
// installs.
class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        sim::hid::reset();
        set_clock([] { return fixed_time(); });
    }
    void TearDown() override {
        set_clock(nullptr);
        sim::hid::reset();
    }

    // Builds a fresh guarded context for each scan. EXPECT_TRUE is used because gtest's ASSERT
    // macros cannot appear in a function that returns a value.
    static SharedHidContext context() {
        auto ctx = HidContext::create();
        EXPECT_TRUE(ctx.ok());
        return std::make_shared<Guarded<HidContext>>(std::move(ctx).value());
    }

    DeviceMap scan() { return scan_devices(context()); }

    LineCapture lines;
};

// Report id byte followed by the text bytes, e.g. ascii_report(1, "ABC") gives the 4 bytes {1,
// 'A', 'B', 'C'}.
Bytes ascii_report(unsigned char id, std::string text) {
    // Sized first: GCC 12 at -O2 takes an insert after one byte for a read
    // past it (-Wstringop-overread).
    Bytes b(1 + text.size());
    b[0] = id;
    std::copy(text.begin(), text.end(), b.begin() + 1);
    return b;
}

// Pins the matching constants, and the report ids the chemistry search reads in the order it reads
// them.
TEST(DiscoveryNames, Constants) {
    EXPECT_EQ(UPS_VENDOR_ID, 0x04D8);
    EXPECT_EQ(UPS_PRODUCT_ID, 0xD005);
    EXPECT_EQ(UPS_USAGE_PAGE, 0x84);
    EXPECT_EQ(UPS_USAGE, 4);
    EXPECT_STREQ(UPS_MODEL_CODE, "Z4K7");
    EXPECT_EQ(CHEMISTRY_STRING_INDEX, 8);
    EXPECT_THAT(CHEMISTRY_REPORT_IDS, ElementsAre(1, 2, 3, 4, 5, 16, 32));
    EXPECT_STREQ(PLACEHOLDER_SERIAL, "FFFFFFFFFFFF");
}

// Codes 1 to 7 have names; 0, 8 and 32 give nullopt.
TEST(DiscoveryChemistryCodes, Table) {
    const char* texts[] = {nullptr,           "Lead Acid",  "Nickel Cadmium", "Nickel Metal Hydride", "Lithium Ion",
                           "Lithium Polymer", "Zinc Air",   "Nickel Zinc",    nullptr};
    for (unsigned code = 0; code < 9; ++code) {
        auto got = chemistry_code_text(code);
        if (texts[code]) {
            EXPECT_EQ(got, std::string(texts[code])) << code;
        } else {
            EXPECT_EQ(got, std::nullopt) << code;
        }
    }
    EXPECT_EQ(chemistry_code_text(32), std::nullopt);
}

struct RunCase {
    Bytes bytes;
    std::size_t skip;
    std::string expected;
};

// The run starts at index skip and takes bytes from 0x21 to 0x7E, stopping at the first byte
// outside that range. Space, control bytes, 0x7F and high bytes all end it. For example, {0x01,
// 'A', 'B', ' ', 'C'} with skip 1 yields "AB". A skip at or past the end yields an empty run.
TEST(DiscoveryPrintableRun, Table) {
    const RunCase cases[] = {
        {{0x01, 'A', 'B', 'C', 0x00, 'D'}, 1, "ABC"},
        {{0x01, 'A', 'B', ' ', 'C'}, 1, "AB"},
        {{0x01, 0x21, 0x7E, 0x7F}, 1, "!~"},
        {{0x01, 0x20, 'A'}, 1, ""},
        {{0x01, 0x08, 'A'}, 1, ""},
        {{0x01, 0x80, 'A'}, 1, ""},
        {{0x01}, 1, ""},
        {{}, 1, ""},
        {{'x', 'y'}, 0, "xy"},
        {{'x', 'y', 'z'}, 5, ""},
    };
    for (const auto& c : cases) {
        // The streamed expected text labels the failing row.
        EXPECT_EQ(printable_ascii_run(c.bytes, c.skip), c.expected) << c.expected;
    }
}

// A null pointer or an empty optional gives nullopt, while an empty string is valid and gives "".
// One element that is a surrogate (0xD800 to 0xDFFF) or above 0x10FFFF rejects the whole string.
// Because every wchar_t is checked alone, even a proper high-low pair is rejected.
TEST(DiscoveryLibraryStrings, ValidityRule) {
    EXPECT_EQ(library_string_text(static_cast<const wchar_t*>(nullptr)), std::nullopt);
    EXPECT_EQ(library_string_text(L""), std::string());
    EXPECT_EQ(library_string_text(L"Nuvra"), std::string("Nuvra"));
    // The emoji is a single wchar_t only where wchar_t is 32 bits, which this row relies on.
    EXPECT_EQ(library_string_text(L"\u4E2D\u6587 \U0001F50B"), std::string("中文 🔋"));
    const std::wstring bad[] = {
        std::wstring(L"A") + wchar_t(0xD800),
        std::wstring(L"A") + wchar_t(0xDFFF) + L"B",
        std::wstring(1, wchar_t(0xDBFF)) + wchar_t(0xDC00),  // a surrogate pair is not one code point here
        std::wstring(1, wchar_t(0x110000)),
    };
    for (const auto& s : bad) {
        // The optional-wstring and C-string overloads apply the same rule.
        EXPECT_EQ(library_string_text(std::optional<std::wstring>(s)), std::nullopt);
        EXPECT_EQ(library_string_text(s.c_str()), std::nullopt);
    }
    EXPECT_EQ(library_string_text(std::optional<std::wstring>()), std::nullopt);
}

// An absent or invalid manufacturer becomes "Unknown" and an absent or invalid product "Unknown
// Device", while an absent or invalid serial stays nullopt. Strings that are present but empty are
// kept as "". Numbers default to 0, and the output keeps the input order.
TEST(DiscoverySummaries, DefaultsAndOrder) {
    HidDeviceEntry full;
    full.path = "/dev/hidraw1";
    full.vendor_id = 1;
    full.product_id = 2;
    full.usage_page = 3;
    full.usage = 4;
    full.manufacturer_string = L"M";
    full.product_string = L"P";
    full.serial_number = L"S";
    HidDeviceEntry bare;
    bare.path = "/dev/hidraw0";
    HidDeviceEntry broken = bare;
    broken.path = "x";
    broken.manufacturer_string = std::wstring(1, wchar_t(0xD801));
    broken.product_string = std::wstring(1, wchar_t(0xDC01));
    broken.serial_number = std::wstring(1, wchar_t(0xD900));
    HidDeviceEntry empty = bare;
    empty.path = "e";
    empty.manufacturer_string = L"";
    empty.serial_number = L"";

    auto got = summarize_device_infos({full, bare, broken, empty});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], (HidDeviceSummary{"/dev/hidraw1", "M", "P", 1, 2, 3, 4, "S"}));
    EXPECT_EQ(got[1], (HidDeviceSummary{"/dev/hidraw0", "Unknown", "Unknown Device", 0, 0, 0, 0, std::nullopt}));
    EXPECT_EQ(got[2], (HidDeviceSummary{"x", "Unknown", "Unknown Device", 0, 0, 0, 0, std::nullopt}));
    EXPECT_EQ(got[3], (HidDeviceSummary{"e", "", "Unknown Device", 0, 0, 0, 0, std::string()}));
    EXPECT_TRUE(summarize_device_infos({}).empty());
}

// With nothing enumerated, only the start, count and completion lines are printed.
TEST_F(Discovery, NoHidDevice) {
    EXPECT_TRUE(scan().empty());
    EXPECT_THAT(lines.lines(), ElementsAre(SCAN_START, "🔍 扫描到 0 个HID设备",
                                           "🔍 设备扫描完成，发现 0 个NuvraBloc UPS设备"));
}

// For one healthy unit the name is the prefix, the product string and " - serial". The description
// carries the product ID in hex. connected_at and last_seen are both the pinned time.
TEST_F(Discovery, OneHealthyUnit) {
    sim::hid::set_device(healthy_unit("/dev/hidraw3"));
    auto found = scan();
    ASSERT_EQ(found.size(), 1u);
    const UpsDevice& r = found.at("/dev/hidraw3");
    UpsDevice expected;
    expected.name = "NuvraBloc Z4K7 1500 - A1B2C3D4";
    expected.description = "NuvraBloc USB HID UPS - PID:D005";
    expected.status = "Connected";
    expected.vendor_id = 0x04D8;
    expected.product_id = 0xD005;
    expected.serial_number = "A1B2C3D4";
    expected.manufacturer = "Nuvra";
    expected.product_string = "Z4K7 1500";
    expected.manufacturer_string = "Nuvra";
    expected.device_chemistry_string = "LiFePO4";
    expected.interface_number = 0;
    expected.release_number = 256;
    expected.usage_page = 0x84;
    expected.usage = 4;
    expected.is_online = true;
    expected.connected_at = "2026-12-15 06:00:00 UTC";
    expected.last_seen = "2026-12-15 06:00:00 UTC";
    expected.path = "/dev/hidraw3";
    EXPECT_EQ(r, expected);
    EXPECT_THAT(lines.lines(),
                ElementsAre(SCAN_START, "🔍 扫描到 1 个HID设备", MATCH_LINE, READING_LINE,
                            "✅ NuvraBloc UPS设备信息读取完成: NuvraBloc Z4K7 1500 - A1B2C3D4 (PID:D005)",
                            "🔗 设备路径: /dev/hidraw3", "🏷️ 序列号: A1B2C3D4", "🔌 接口编号: 0",
                            "🔋 电池化学类型: LiFePO4", "🔍 设备扫描完成，发现 1 个NuvraBloc UPS设备"));
    // The unit was opened for the details and released again; no report was needed.
    EXPECT_EQ(sim::hid::open_handle_count(), 0);
    EXPECT_EQ(sim::hid::feature_report_calls("/dev/hidraw3"), 0);
}

// The invalid byte 0xFF becomes U+FFFD (EF BF BD) in both the map key and the stored path.
TEST_F(Discovery, InvalidUtf8PathIsReplaced) {
    sim::hid::set_device(healthy_unit("/dev/hid\xFFraw"));
    auto found = scan();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, "/dev/hid\xEF\xBF\xBDraw");
    EXPECT_EQ(found.begin()->second.path, "/dev/hid\xEF\xBF\xBDraw");
}

// Each variant changes exactly one of vendor ID, product ID, usage page or usage from the healthy
// unit. Each is skipped before the match line, so only the start, count and completion lines
// appear.
TEST_F(Discovery, OtherEntriesSkippedSilently) {
    struct Variant {
        unsigned short vid, pid, page, usage;
    };
    const Variant variants[] = {
        {0x04D8, 0xD005, 0x85, 4},   // another collection of the same unit
        {0x04D8, 0xD005, 0x84, 5},
        {0x04D8, 0xD006, 0x84, 4},
        {0x04D9, 0xD005, 0x84, 4},
    };
    std::vector<HidSimDevice> all;
    int i = 0;
    for (const auto& v : variants) {
        auto d = healthy_unit("/dev/hidraw" + std::to_string(i++));
        d.vendor_id = v.vid;
        d.product_id = v.pid;
        d.usage_page = v.page;
        d.usage = v.usage;
        all.push_back(d);
    }
    sim::hid::set_devices(all);
    EXPECT_TRUE(scan().empty());
    EXPECT_THAT(lines.lines(), ElementsAre(SCAN_START, "🔍 扫描到 4 个HID设备",
                                           "🔍 设备扫描完成，发现 0 个NuvraBloc UPS设备"));
}

// The open counts show that details come from opening the first unit twice and the second never.
// The second entry therefore carries the first unit's serial, name, strings, chemistry, interface
// and release, and keeps only its own path.
TEST_F(Discovery, TwoUnitsCarryTheDetailsOfTheOpenedOne) {
    auto first = healthy_unit("/dev/hidraw1");
    auto second = healthy_unit("/dev/hidraw2");
    second.serial = L"ZZZZ";
    second.product = L"Z4K7 other";
    second.manufacturer = L"Other";
    second.indexed_strings[8] = L"NiMH";
    second.interface_number = 3;
    second.release = 7;
    sim::hid::set_devices({first, second});
    auto found = scan();
    ASSERT_EQ(found.size(), 2u);
    UpsDevice a = found.at("/dev/hidraw1");
    UpsDevice b = found.at("/dev/hidraw2");
    EXPECT_EQ(b.serial_number, "A1B2C3D4");
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.product_string, "Z4K7 1500");
    EXPECT_EQ(b.manufacturer, "Nuvra");
    EXPECT_EQ(b.device_chemistry_string, "LiFePO4");
    EXPECT_EQ(b.interface_number, 0);
    EXPECT_EQ(b.release_number, 256);
    // Once the path is copied over the two records compare equal, so the path is the only field
    // that differs between them.
    b.path = a.path;
    EXPECT_EQ(a, b);
    EXPECT_EQ(lines.matching("🔗 设备路径").size(), 2u);
    EXPECT_TRUE(lines.contains("🔗 设备路径: /dev/hidraw1"));
    EXPECT_TRUE(lines.contains("🔗 设备路径: /dev/hidraw2"));
    EXPECT_TRUE(lines.contains("🔍 设备扫描完成，发现 2 个NuvraBloc UPS设备"));
    EXPECT_EQ(sim::hid::open_count("/dev/hidraw1"), 2);
    EXPECT_EQ(sim::hid::open_count("/dev/hidraw2"), 0);
}

// The product string must contain the model code, matched case-sensitively anywhere in it. An
// absent, empty or invalid product fails the check. A failing unit still gets the match and
// reading lines, is then dropped without another line, and leaves no handle open.
TEST_F(Discovery, ModelCodeTest) {
    struct Case {
        sim::WideText product;
        bool passes;
    };
    const Case cases[] = {
        {L"Z4K7 1500", true},
        {L"NuvraBloc Z4K7 1500", true},
        {L"NuvraBloc Z4K7", true},
        {L"Z4K7", true},
        {L"NuvraBloc z4k7 1500", false},
        {L"NuvraBloc Z4K 1500", false},
        {L"Z4K", false},
        {L"", false},
        {std::nullopt, false},
        {std::wstring(L"Z4K7") + wchar_t(0xD800), false},  // not valid: absent
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        sim::hid::reset();
        lines.clear();
        auto unit = healthy_unit("/dev/hidraw0");
        unit.product = c.product;
        sim::hid::set_device(unit);
        auto found = scan();
        EXPECT_EQ(found.size(), c.passes ? 1u : 0u);
        if (c.passes) {
            // The name embeds whatever product string passed, followed by the healthy unit's
            // serial.
            EXPECT_EQ(found.begin()->second.name,
                      "NuvraBloc " + *found.begin()->second.product_string + " - A1B2C3D4");
        } else {
            EXPECT_THAT(lines.lines(), ElementsAre(SCAN_START, "🔍 扫描到 1 个HID设备", MATCH_LINE, READING_LINE,
                                                   "🔍 设备扫描完成，发现 0 个NuvraBloc UPS设备"));
            EXPECT_EQ(sim::hid::open_handle_count(), 0);
        }
    }
}

// The name gains " - serial" unless the serial is absent, empty or exactly PLACEHOLDER_SERIAL. The
// lowercase form and a 13-character form count as real serials. An absent serial prints a warning
// line instead of the serial line, and exactly one of the two appears.
TEST_F(Discovery, SerialNumbers) {
    struct Case {
        sim::WideText serial;
        std::optional<std::string> field;
        std::string name;
        std::string line;
    };
    const Case cases[] = {
        {L"A1", "A1", "NuvraBloc Z4K7 - A1", "🏷️ 序列号: A1"},
        {L"FFFFFFFFFFFF", "FFFFFFFFFFFF", "NuvraBloc Z4K7", "🏷️ 序列号: FFFFFFFFFFFF"},
        {L"ffffffffffff", "ffffffffffff", "NuvraBloc Z4K7 - ffffffffffff", "🏷️ 序列号: ffffffffffff"},
        {L"FFFFFFFFFFFFF", "FFFFFFFFFFFFF", "NuvraBloc Z4K7 - FFFFFFFFFFFFF", "🏷️ 序列号: FFFFFFFFFFFFF"},
        {L"", "", "NuvraBloc Z4K7", "🏷️ 序列号: "},
        {std::nullopt, std::nullopt, "NuvraBloc Z4K7", "⚠️ 无序列号"},
    };
    for (const auto& c : cases) {
        sim::hid::reset();
        lines.clear();
        auto unit = healthy_unit("/dev/hidraw0");
        unit.product = L"Z4K7";
        unit.serial = c.serial;
        sim::hid::set_device(unit);
        auto found = scan();
        ASSERT_EQ(found.size(), 1u);
        const auto& r = found.begin()->second;
        EXPECT_EQ(r.serial_number, c.field);
        EXPECT_EQ(r.name, c.name);
        EXPECT_TRUE(lines.contains(c.line)) << c.line;
        EXPECT_TRUE(lines.contains("✅ NuvraBloc UPS设备信息读取完成: " + c.name + " (PID:D005)"));
        EXPECT_EQ(lines.matching("🏷️ 序列号").size() + lines.matching("⚠️ 无序列号").size(), 1u);
    }
}

TEST_F(Discovery, SerialOnlyInTheEnumerationEntry) {
    // hid_open picks the first unit, which has no serial; the second entry's
    // own serial fills in.
    auto first = healthy_unit("/dev/hidraw1");
    first.serial = std::nullopt;
    auto second = healthy_unit("/dev/hidraw2");
    second.serial = L"B-77";
    sim::hid::set_devices({first, second});
    auto found = scan();
    ASSERT_EQ(found.size(), 2u);
    // The first entry is the opened one and has no serial, so its name ends at the product string.
    EXPECT_EQ(found.at("/dev/hidraw1").serial_number, std::nullopt);
    EXPECT_EQ(found.at("/dev/hidraw1").name, "NuvraBloc Z4K7 1500");
    EXPECT_EQ(found.at("/dev/hidraw2").serial_number, "B-77");
    EXPECT_EQ(found.at("/dev/hidraw2").name, "NuvraBloc Z4K7 1500 - B-77");
    EXPECT_TRUE(lines.contains("⚠️ 无序列号"));
    EXPECT_TRUE(lines.contains("🏷️ 序列号: B-77"));
}

TEST_F(Discovery, ManufacturerFallbacks) {
    {
        auto unit = healthy_unit("/dev/hidraw0");
        unit.manufacturer = std::nullopt;
        sim::hid::set_device(unit);
        auto found = scan();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.begin()->second.manufacturer, "Unknown");
        EXPECT_EQ(found.begin()->second.manufacturer_string, "Unknown");
    }
    {
        // The opened unit has none; the second entry's own is used.
        sim::hid::reset();
        auto first = healthy_unit("/dev/hidraw1");
        // A lone low surrogate makes the string invalid, so it counts as absent and falls back to
        // "Unknown".
        first.manufacturer = std::wstring(1, wchar_t(0xDC00));
        auto second = healthy_unit("/dev/hidraw2");
        second.manufacturer = L"Entry Maker";
        sim::hid::set_devices({first, second});
        auto found = scan();
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found.at("/dev/hidraw1").manufacturer, "Unknown");
        EXPECT_EQ(found.at("/dev/hidraw2").manufacturer, "Entry Maker");
        EXPECT_EQ(found.at("/dev/hidraw2").manufacturer_string, "Entry Maker");
    }
}

// Only the low byte of the interface number is stored and printed, e.g. -1 becomes 255 and 256 + 5
// = 261 becomes 5.
TEST_F(Discovery, InterfaceNumberLowByte) {
    const std::pair<int, std::uint8_t> cases[] = {{-1, 255}, {0, 0}, {2, 2}, {256 + 5, 5}};
    for (auto [in, out] : cases) {
        sim::hid::reset();
        lines.clear();
        auto unit = healthy_unit("/dev/hidraw0");
        unit.interface_number = in;
        sim::hid::set_device(unit);
        auto found = scan();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.begin()->second.interface_number, out);
        EXPECT_TRUE(lines.contains("🔌 接口编号: " + std::to_string(out)));
    }
}

// The open-failure warning names the path and the library error. When the library supplies no
// message, a fixed fallback text takes its place, and the unit is dropped.
TEST_F(Discovery, OpenFailurePrintedAndSkipped) {
    auto unit = healthy_unit("/dev/hidraw0");
    unit.fail_open = true;
    sim::hid::set_device(unit);
    sim::hid::set_error_messages_missing(true);
    EXPECT_TRUE(scan().empty());
    EXPECT_THAT(lines.lines(),
                ElementsAre(SCAN_START, "🔍 扫描到 1 个HID设备", MATCH_LINE, READING_LINE,
                            "⚠️ 无法打开设备 /dev/hidraw0 获取详细信息: hidapi error: (could not get error message)",
                            "🔍 设备扫描完成，发现 0 个NuvraBloc UPS设备"));
}

// When the library does supply a message, the fallback text must not appear.
TEST_F(Discovery, OpenFailureCarriesLibraryMessage) {
    auto unit = healthy_unit("/dev/hidraw0");
    unit.fail_open = true;
    sim::hid::set_device(unit);
    EXPECT_TRUE(scan().empty());
    auto failed = lines.matching("⚠️ 无法打开设备 /dev/hidraw0 获取详细信息: hidapi error: ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].find("(could not get error message)"), std::string::npos);
}

// A failed device-info read drops the unit without a line, without reading any report and without
// leaving a handle open.
TEST_F(Discovery, DeviceInfoFailureSkippedSilently) {
    auto unit = healthy_unit("/dev/hidraw0");
    unit.fail_device_info = true;
    sim::hid::set_device(unit);
    EXPECT_TRUE(scan().empty());
    EXPECT_THAT(lines.lines(), ElementsAre(SCAN_START, "🔍 扫描到 1 个HID设备", MATCH_LINE, READING_LINE,
                                           "🔍 设备扫描完成，发现 0 个NuvraBloc UPS设备"));
    EXPECT_EQ(sim::hid::feature_report_calls("/dev/hidraw0"), 0);
    EXPECT_EQ(sim::hid::open_handle_count(), 0);
}

struct ChemistryCase {
    const char* label;
    std::optional<sim::WideText> descriptor;  // outer nullopt: reading index 8 fails
    // Feature report bytes per report id. Ids missing here, or mapped to nullopt, supply nothing
    // usable, as the nothing_usable and short_run_then_next rows show.
    std::map<int, std::optional<Bytes>> reports;
    std::optional<std::string> expected;
    // Number of feature-report reads expected on the one path.
    int report_calls;
};

// Inherits the fixture, so every parameter gets a reset simulator and the pinned clock.
class DiscoveryChemistry : public Discovery, public ::testing::WithParamInterface<ChemistryCase> {};

TEST_P(DiscoveryChemistry, FirstUsableSourceWins) {
    const auto& c = GetParam();
    auto unit = healthy_unit("/dev/hidraw0");
    // Clearing the healthy unit's strings means only the case's descriptor can supply index 8; a
    // read of index 8 fails when the case has none.
    unit.indexed_strings.clear();
    if (c.descriptor) unit.indexed_strings[8] = *c.descriptor;
    unit.feature_reports = c.reports;
    sim::hid::set_device(unit);
    auto found = scan();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->second.device_chemistry_string, c.expected);
    if (c.expected) {
        EXPECT_TRUE(lines.contains("🔋 电池化学类型: " + *c.expected));
    } else {
        EXPECT_TRUE(lines.matching("🔋").empty());
    }
    // A present descriptor, even an empty one, wins without any report read. An invalid descriptor
    // ends the search with no chemistry and also reads no report.
    EXPECT_EQ(sim::hid::feature_report_calls("/dev/hidraw0"), c.report_calls);
}

// The healthy unit's data report, parsed from its hex text; the dereference assumes the parse
// succeeds.
const Bytes HEALTHY = *sim::parse_hex_bytes(sim::HEALTHY_REPORT_HEX);

// Reports are read in CHEMISTRY_REPORT_IDS order. A known code in byte 1 wins over a printable
// run, so 5 beats "ABCDEF". The three-byte report {1, 4, 0} is passed over, while the four-byte
// {2, 4, 0, 0} gives code 4. Otherwise a run of at least 3 bytes from byte 1 is used; "AB" stops
// at the space and is too short. Bytes 0, 8 and a space give nothing, so all seven ids are read
// before 32 supplies "NiCd". The lambda names each instance by its label.
INSTANTIATE_TEST_SUITE_P(
    Sources, DiscoveryChemistry,
    ::testing::Values(
        ChemistryCase{"descriptor", sim::WideText(L"LiFePO4"), {{1, Bytes{1, 1, 0, 0}}}, "LiFePO4", 0},
        ChemistryCase{"empty_descriptor", sim::WideText(L""), {{1, Bytes{1, 1, 0, 0}}}, "", 0},
        ChemistryCase{"invalid_descriptor_stops", sim::WideText(std::wstring(L"Li") + wchar_t(0xD800)),
                      {{1, Bytes{1, 1, 0, 0}}}, std::nullopt, 0},
        ChemistryCase{"code_in_report_1", std::nullopt, {{1, Bytes{1, 1, 0, 0}}}, "Lead Acid", 1},
        ChemistryCase{"short_report_then_code", std::nullopt, {{1, Bytes{1, 4, 0}}, {2, Bytes{2, 4, 0, 0}}},
                      "Lithium Ion", 2},
        ChemistryCase{"code_7", std::nullopt, {{1, Bytes{1, 7, 0, 0}}}, "Nickel Zinc", 1},
        ChemistryCase{"code_beats_run", std::nullopt, {{1, ascii_report(1, std::string("\x05") + "ABCDEF")}},
                      "Lithium Polymer", 1},
        ChemistryCase{"printable_run", std::nullopt, {{1, ascii_report(1, std::string("LiFePO") + '\0')}}, "LiFePO",
                      1},
        ChemistryCase{"run_exactly_three_bytes_returned", std::nullopt, {{1, ascii_report(1, "ABC")}}, "ABC", 1},
        ChemistryCase{"short_run_then_next", std::nullopt,
                      {{1, ascii_report(1, "AB C")}, {2, std::nullopt}, {3, Bytes{3, 3, 0, 0}}},
                      "Nickel Metal Hydride", 3},
        ChemistryCase{"zero_eight_space_then_last", std::nullopt,
                      {{1, Bytes{1, 0, 'A', 'B', 'C'}},
                       {2, Bytes{2, 8, 'A', 'B', 'C'}},
                       {3, Bytes{3, ' ', 'A', 'B', 'C'}},
                       {32, ascii_report(32, "NiCd")}},
                      "NiCd", 7},
        ChemistryCase{"data_report_low_voltage_byte", std::nullopt, {{2, Bytes{2, 2, 0x33, 0x24}}},
                      "Nickel Cadmium", 2},
        ChemistryCase{"healthy_data_report_is_not_chemistry", std::nullopt, {{2, HEALTHY}}, std::nullopt, 7},
        ChemistryCase{"nothing_usable", std::nullopt, {}, std::nullopt, 7}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace nuvra
