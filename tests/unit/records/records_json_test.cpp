/*
 * Tests the JSON writer for UPS device records and lists, and the writer and reader for UpsConfig.
 * Device tests start from one fully filled record, serialize it, and check the exact compact text,
 * the top-level key order, integer bounds, escaping of awkward text, and that the variables object
 * follows the map's own iteration order. Config tests check compact output in declaration order
 * and round trips. Two parameterized tables then pin which inputs the reader accepts and the exact
 * failure text, with line and column, for each one it rejects.
 */
#include "ups_service/records_json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace nuvra {
namespace {

// Every top-level key serialize_ups_device writes, in the order it writes them. Tests compare
// keys_in_order against this list by equality, so a member that is added, dropped or moved must be
// changed here as well.
const std::vector<std::string> DEVICE_KEYS = {
    "name",          "description",    "status",         "vendor_id",           "product_id",
    "serial_number", "manufacturer",   "product_string", "manufacturer_string", "device_chemistry_string",
    "interface_number", "release_number", "usage_page",  "usage",               "is_online",
    "connected_at",  "last_seen",      "variables",      "path",
};

// A record as discovery makes it.
UpsDevice discovered() {
    // Every optional member is filled, so tests can reset one at a time. The hex ids appear as
    // decimals in the expected text: 0x04D8 is 1240, 0xD005 is 53253 and 0x84 is 132.
    UpsDevice d;
    d.name = "NuvraBloc Z4K7 1500";
    d.description = "NuvraBloc USB HID UPS - PID:D005";
    d.status = "Connected";
    d.vendor_id = 0x04D8;
    d.product_id = 0xD005;
    d.serial_number = "A1B2C3D4";
    d.manufacturer = "Nuvra";
    d.product_string = "NuvraBloc Z4K7 1500";
    d.manufacturer_string = "Nuvra";
    d.device_chemistry_string = "LiFePO4";
    d.interface_number = 0;
    d.release_number = 256;
    d.usage_page = 0x84;
    d.usage = 4;
    d.is_online = true;
    d.connected_at = "2026-12-15 06:00:00 UTC";
    d.last_seen = "2026-12-15 06:00:00 UTC";
    d.path = "/dev/hidraw3";
    return d;
}

// ordered_json keeps object members in document order, where plain nlohmann::json would sort them.
// Only top-level keys are listed, and parse throws if the text is not valid JSON.
std::vector<std::string> keys_in_order(const std::string& text) {
    auto j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The expected text has no whitespace at all, an empty variables map is written as {}, and every
// number is a plain decimal.
TEST(SerializeUpsDevice, FreshRecordIsCompactWithAllMembersInOrder) {
    EXPECT_EQ(serialize_ups_device(discovered()),
              R"({"name":"NuvraBloc Z4K7 1500","description":"NuvraBloc USB HID UPS - PID:D005","status":"Connected",)"
              R"("vendor_id":1240,"product_id":53253,"serial_number":"A1B2C3D4","manufacturer":"Nuvra",)"
              R"("product_string":"NuvraBloc Z4K7 1500","manufacturer_string":"Nuvra","device_chemistry_string":"LiFePO4",)"
              R"("interface_number":0,"release_number":256,"usage_page":132,"usage":4,"is_online":true,)"
              R"("connected_at":"2026-12-15 06:00:00 UTC","last_seen":"2026-12-15 06:00:00 UTC","variables":{},)"
              R"("path":"/dev/hidraw3"})");
}

// A reset optional must appear as null in its usual slot, and the key list must stay unchanged.
TEST(SerializeUpsDevice, AbsentOptionalsAreNullAndNeverOmitted) {
    UpsDevice no_serial = discovered();
    no_serial.serial_number.reset();
    auto text = serialize_ups_device(no_serial);
    EXPECT_NE(text.find(R"("product_id":53253,"serial_number":null,"manufacturer":"Nuvra",)"), std::string::npos) << text;
    EXPECT_EQ(keys_in_order(text), DEVICE_KEYS);

    // A default record mixes both kinds of empty: plain strings are written as "", numbers as 0
    // and is_online as false, while every unset optional is written as null.
    UpsDevice bare;  // every optional absent, every text empty
    auto all = serialize_ups_device(bare);
    EXPECT_EQ(all,
              R"({"name":"","description":"","status":"","vendor_id":0,"product_id":0,"serial_number":null,)"
              R"("manufacturer":null,"product_string":null,"manufacturer_string":null,"device_chemistry_string":null,)"
              R"("interface_number":null,"release_number":null,"usage_page":null,"usage":null,"is_online":false,)"
              R"("connected_at":"","last_seen":"","variables":{},"path":""})");
    EXPECT_EQ(keys_in_order(all), DEVICE_KEYS);
}

// Values at the ends of each field's range must read back exactly. A plain json parse is enough
// here, because lookup is by key and member order does not matter.
TEST(SerializeUpsDevice, IntegersCoverTheirWholeRange) {
    UpsDevice d = discovered();
    d.vendor_id = 65535;
    d.product_id = 0;
    d.interface_number = 255;
    d.release_number = 65535;
    d.usage_page = 65535;
    d.usage = 0;
    auto j = nlohmann::json::parse(serialize_ups_device(d));
    EXPECT_EQ(j["vendor_id"], 65535);
    EXPECT_EQ(j["product_id"], 0);
    EXPECT_EQ(j["interface_number"], 255);
    EXPECT_EQ(j["release_number"], 65535);
    EXPECT_EQ(j["usage_page"], 65535);
    EXPECT_EQ(j["usage"], 0);
}

// The expected members are built by walking the same map, so the test holds for whatever order the
// unordered map iterates in; the writer must follow that order rather than sort. None of these
// keys or values need escaping, so plain quoting reproduces the writer's output.
TEST(SerializeUpsDevice, VariablesFollowTheMapsIterationOrder) {
    UpsDevice d = discovered();
    d.variables = {{"battery.charge", "85"}, {"ups.ac_present", "true"}, {"raw_data_hex", "02 90"},
                   {"battery.voltage", "13.2"}, {"timestamp", "06:00:02"}};
    std::string expected_members;
    for (const auto& [k, v] : d.variables) {
        if (!expected_members.empty()) expected_members += ',';
        expected_members += "\"" + k + "\":\"" + v + "\"";
    }
    auto text = serialize_ups_device(d);
    EXPECT_NE(text.find(R"("variables":{)" + expected_members + R"(},"path":"/dev/hidraw3"})"), std::string::npos)
        << text;

    // Consumers look members up by key: the same values in any order.
    auto vars = nlohmann::json::parse(text)["variables"];
    // Five entries in, five members out, even though the order is not fixed.
    EXPECT_EQ(vars.size(), 5u);
    EXPECT_EQ(vars["battery.charge"], "85");
    EXPECT_EQ(vars["ups.ac_present"], "true");
    EXPECT_EQ(vars["timestamp"], "06:00:02");
}

// Thirty entries are inserted forwards into one map, and backwards into another that was first
// given 512 buckets, so the two maps may iterate in different orders. Entry 29 holds 29 * 7 = 203.
TEST(SerializeUpsDevice, SameValuesInMapsOfDifferentHistoryReadTheSame) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 30; ++i) entries.emplace_back("key." + std::to_string(i), std::to_string(i * 7));
    UpsDevice a = discovered();
    UpsDevice b = discovered();
    for (const auto& e : entries) a.variables.insert(e);
    b.variables.rehash(512);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) b.variables.insert(*it);
    // The maps must compare equal despite their different histories, or the rest of the test means
    // nothing.
    ASSERT_EQ(a, b);
    auto ja = nlohmann::json::parse(serialize_ups_device(a));
    auto jb = nlohmann::json::parse(serialize_ups_device(b));
    // nlohmann::json objects are kept sorted by key, so two parses are equal whenever the member
    // sets match, whatever order the writer used.
    EXPECT_EQ(ja, jb);  // compared by key, whatever the member order
    EXPECT_EQ(ja["variables"].size(), 30u);
    EXPECT_EQ(ja["variables"]["key.29"], "203");
}

TEST(SerializeUpsDevice, AnyTextIsWrittenAsValidJson) {
    UpsDevice d = discovered();
    d.name = "say \"hi\"\\ \n\t\x01 电源";
    d.serial_number = std::string("a\0b", 3);
    // The 0xFF byte is invalid UTF-8. The writer must replace it with the UTF-8 replacement
    // character so that a strict parser still accepts the output.
    d.path = "/dev/hid\xFFraw";  // not UTF-8
    d.variables = {{"k\"ey", "v\\al\n"}};
    auto text = serialize_ups_device(d);
    EXPECT_NE(text.find(R"("name":"say \"hi\"\\ \n\t\u0001 电源")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("serial_number":"a\u0000b")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("variables":{"k\"ey":"v\\al\n"})"), std::string::npos) << text;
    EXPECT_NE(text.find("\"path\":\"/dev/hid\xEF\xBF\xBDraw\""), std::string::npos) << text;
    auto j = nlohmann::json::parse(text);  // strict parser: throws on invalid JSON or UTF-8
    // name and serial_number must read back byte for byte. path is not compared, because its
    // invalid byte was replaced.
    EXPECT_EQ(j["name"], d.name);
    EXPECT_EQ(j["serial_number"], *d.serial_number);
    EXPECT_EQ(j["variables"]["k\"ey"], "v\\al\n");
    EXPECT_EQ(keys_in_order(text), DEVICE_KEYS);
}

// An empty list gives []. Records are joined by a comma with no spaces, in the order the caller
// passes them, with no sorting by path or serial.
TEST(SerializeUpsDeviceList, ArrayInTheCallersOrder) {
    EXPECT_EQ(serialize_ups_device_list({}), "[]");
    UpsDevice a = discovered();
    UpsDevice b = discovered();
    b.path = "/dev/hidraw9";
    b.serial_number.reset();
    EXPECT_EQ(serialize_ups_device_list({a}), "[" + serialize_ups_device(a) + "]");
    EXPECT_EQ(serialize_ups_device_list({b, a}), "[" + serialize_ups_device(b) + "," + serialize_ups_device(a) + "]");
    EXPECT_EQ(serialize_ups_device_list({a, b}), "[" + serialize_ups_device(a) + "," + serialize_ups_device(b) + "]");
}

// UpsConfig{} has the defaults 10, 2 and true. Brace initialisation fills scan_interval,
// read_interval and enable_auto_discovery in that order, and the largest u64 must be written as an
// exact integer.
TEST(SerializeUpsConfig, CompactInDeclarationOrder) {
    EXPECT_EQ(serialize_ups_config(UpsConfig{}),
              R"({"scan_interval":10,"read_interval":2,"enable_auto_discovery":true})");
    EXPECT_EQ(serialize_ups_config(UpsConfig{0, 18446744073709551615u, false}),
              R"({"scan_interval":0,"read_interval":18446744073709551615,"enable_auto_discovery":false})");
}

// Each config, including one holding UINT64_MAX, must survive serialize then deserialize
// unchanged.
TEST(SerializeUpsConfig, ReadsBackAsTheSameConfig) {
    for (const UpsConfig& c : {UpsConfig{}, UpsConfig{0, 0, false}, UpsConfig{UINT64_MAX, 1, true}}) {
        auto r = deserialize_ups_config(serialize_ups_config(c));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), c);
    }
}

// Short, unique, name-safe form of a case's input for test names and reports.
inline std::string case_label(const std::string& text) {
    // Keeps the first 40 bytes, turning every byte other than letters, digits, underscore, comma
    // and colon into a dot. Appends the low 32 bits of the std::hash of the whole text as eight
    // hex digits.
    std::string out;
    for (unsigned char c : text.substr(0, 40)) out += std::isalnum(c) || c == '_' || c == ',' || c == ':' ? static_cast<char>(c) : '.';
    // the hash keeps labels of inputs that differ only in punctuation apart
    return out + fmt::format("_{:08x}", static_cast<std::uint32_t>(std::hash<std::string>{}(text)));
}

// gtest finds PrintTo through argument-dependent lookup and uses it when printing a parameter in
// reports. The label therefore stands in for raw input text that may hold control bytes or
// newlines.
struct ConfigAccepted {
    std::string text;
    UpsConfig expected;
    friend void PrintTo(const ConfigAccepted& c, std::ostream* os) { *os << case_label(c.text); }
};

class DeserializeAccepted : public ::testing::TestWithParam<ConfigAccepted> {};

// An accepted input must parse without error and give exactly the expected config.
TEST_P(DeserializeAccepted, Reads) {
    auto r = deserialize_ups_config(GetParam().text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), GetParam().expected);
}

// Object keys may come in any order, and unknown keys are skipped whatever their value, nested
// containers included. A three-element array is read by position as scan, read, enable. Spaces,
// tabs, CR and LF are allowed around any token.
INSTANTIATE_TEST_SUITE_P(
    UpsConfigReader, DeserializeAccepted,
    ::testing::Values(
        ConfigAccepted{R"({"scan_interval":10,"read_interval":2,"enable_auto_discovery":true})", {10, 2, true}},
        ConfigAccepted{R"({"read_interval":5,"enable_auto_discovery":false,"scan_interval":1})", {1, 5, false}},
        ConfigAccepted{R"({"scan_interval":1,"x":[1,2],"read_interval":2,"enable_auto_discovery":true})", {1, 2, true}},
        ConfigAccepted{R"({"x":{"y":[null,"z",1.5e3]},"scan_interval":3,"read_interval":4,"enable_auto_discovery":false,"w":-1})",
                       {3, 4, false}},
        ConfigAccepted{"[10,2,true]", {10, 2, true}},
        ConfigAccepted{"[0,0,false]", {0, 0, false}},
        ConfigAccepted{R"({"scan_interval":0,"read_interval":0,"enable_auto_discovery":true})", {0, 0, true}},
        ConfigAccepted{"[18446744073709551615,18446744073709551615,true]", {UINT64_MAX, UINT64_MAX, true}},
        ConfigAccepted{" \t\r\n{ \"scan_interval\" : 7 ,\n\"read_interval\"\t:\r8, \"enable_auto_discovery\":true } \n",
                       {7, 8, true}},
        ConfigAccepted{"\n[ 1 ,\t2 ,\r\nfalse ]\t", {1, 2, false}}));

// failure is the reader's complete error message, compared by exact equality.
struct ConfigRejected {
    std::string text;
    std::string failure;
    friend void PrintTo(const ConfigRejected& c, std::ostream* os) { *os << case_label(c.text); }
};

class DeserializeRejected : public ::testing::TestWithParam<ConfigRejected> {};

// A rejected input must fail, and its message must match the table entry in full, including the
// position.
TEST_P(DeserializeRejected, FailsWithTextAndPosition) {
    auto r = deserialize_ups_config(GetParam().text);
    ASSERT_FALSE(r.ok()) << GetParam().text;
    EXPECT_EQ(r.error(), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    UpsConfigReader, DeserializeRejected,
    ::testing::Values(
        ConfigRejected{"", "EOF while parsing a value at line 1 column 0"},
        ConfigRejected{" \n ", "EOF while parsing a value at line 2 column 1"},
        ConfigRejected{"null", "invalid type: null, expected struct UpsConfig at line 1 column 4"},
        ConfigRejected{R"("[10,2,true]")", R"(invalid type: string "[10,2,true]", expected struct UpsConfig at line 1 column 13)"},
        ConfigRejected{"10", "invalid type: integer `10`, expected struct UpsConfig at line 1 column 2"},
        ConfigRejected{"true", "invalid type: boolean `true`, expected struct UpsConfig at line 1 column 4"},
        ConfigRejected{"{}", "missing field `scan_interval` at line 1 column 2"},
        ConfigRejected{R"({"enable_auto_discovery":true})", "missing field `scan_interval` at line 1 column 30"},
        ConfigRejected{R"({"scan_interval":1,"enable_auto_discovery":true})",
                       "missing field `read_interval` at line 1 column 48"},
        ConfigRejected{R"({"scan_interval":1,"read_interval":2})", "missing field `enable_auto_discovery` at line 1 column 37"},
        ConfigRejected{R"({"read_interval":2,"read_interval":2,"scan_interval":1,"enable_auto_discovery":true})",
                       "duplicate field `read_interval` at line 1 column 34"},
        ConfigRejected{R"({"read_interval":2,"read_interval":3})", "duplicate field `read_interval` at line 1 column 34"},
        ConfigRejected{R"({"scan_interval":1,"read_interval":2,"enable_auto_discovery":true,"enable_auto_discovery":true})",
                       "duplicate field `enable_auto_discovery` at line 1 column 89"},
        ConfigRejected{"[]", "invalid length 0, expected struct UpsConfig with 3 elements at line 1 column 2"},
        ConfigRejected{"[10]", "invalid length 1, expected struct UpsConfig with 3 elements at line 1 column 4"},
        ConfigRejected{"[10,2]", "invalid length 2, expected struct UpsConfig with 3 elements at line 1 column 6"},
        ConfigRejected{"[10,2,true,1]", "trailing characters at line 1 column 12"},
        ConfigRejected{"[10,2,true,]", "trailing comma at line 1 column 12"},
        ConfigRejected{"[10,2,true] 1", "trailing characters at line 1 column 13"},
        ConfigRejected{"[10,2,true]\n\n  x", "trailing characters at line 3 column 3"},
        ConfigRejected{R"({"scan_interval":-1,"read_interval":2,"enable_auto_discovery":true})",
                       "invalid value: integer `-1`, expected u64 at line 1 column 19"},
        ConfigRejected{R"({"scan_interval":1,"read_interval":1.5,"enable_auto_discovery":true})",
                       "invalid type: floating point `1.5`, expected u64 at line 1 column 38"},
        ConfigRejected{R"({"scan_interval":18446744073709551616,"read_interval":2,"enable_auto_discovery":true})",
                       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 37"},
        ConfigRejected{R"({"scan_interval":"10","read_interval":2,"enable_auto_discovery":true})",
                       "invalid type: string \"10\", expected u64 at line 1 column 21"},
        ConfigRejected{R"({"scan_interval":null,"read_interval":2,"enable_auto_discovery":true})",
                       "invalid type: null, expected u64 at line 1 column 21"},
        ConfigRejected{"[10,2,1]", "invalid type: integer `1`, expected a boolean at line 1 column 7"},
        ConfigRejected{"[10,2,\"true\"]", "invalid type: string \"true\", expected a boolean at line 1 column 12"},
        ConfigRejected{"[10,2,null]", "invalid type: null, expected a boolean at line 1 column 10"},
        ConfigRejected{"[10,2,{}]", "invalid type: map, expected a boolean at line 1 column 6"},
        ConfigRejected{"[[10],2,true]", "invalid type: sequence, expected u64 at line 1 column 1"},
        ConfigRejected{"{\"scan_interval\":10,\n\"read_interval\":2,\n\"enable_auto_discovery\":nul}",
                       "expected ident at line 3 column 28"},
        ConfigRejected{"\xEF\xBB\xBF[10,2,true]", "expected value at line 1 column 1"},
        ConfigRejected{"{\"scan_interval\":10", "EOF while parsing an object at line 1 column 19"},
        ConfigRejected{"[10,2,true", "EOF while parsing a list at line 1 column 10"}));

TEST(UpsConfigReader, TypeFailuresNameTheExpectingText) {
    EXPECT_EQ(ups_config_expecting(), "struct UpsConfig");
    for (const char* text : {"null", "\"x\"", "1", "false", "-1.5"}) {
        auto r = deserialize_ups_config(text);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(", expected " + ups_config_expecting() + " at line 1 column "), std::string::npos)
            << r.error();
    }
}

}  // namespace
}  // namespace nuvra
