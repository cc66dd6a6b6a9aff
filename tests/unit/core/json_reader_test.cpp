/*
 * Tests the JSON record reader and the JSON string writer. Records are read through
 * read_json_record with a table that ties each JSON key to a member; the tests pin the exact
 * failure text, including line and column, for malformed, wrongly typed and out-of-range inputs.
 * read_json_struct gives the same reading in a generic form, with values in declaration order.
 * json_string and append_json_string write escaped strings that must read back unchanged. The
 * accepted and rejected inputs sit in parameterised suites whose values print as short labels from
 * case_label.
 */
#include "core/json_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace nuvra {
namespace {

// A four-field record shaped like the settings file: u8, string, two flags.
struct Settings {
    // A u8 member: integers above 255 or below 0 are refused with "expected u8", as the rejected
    // cases show.
    std::uint8_t battery_threshold = 0;
    std::string power_action;
    bool enable_notifications = false;
    bool auto_start_enabled = false;
    bool operator==(const Settings&) const = default;
};

// The table order is also the array order: a record is accepted as an object with these keys in
// any order, or as an array of exactly four values in this order.
const JsonField<Settings> SETTINGS_FIELDS[] = {
    {"battery_threshold", &Settings::battery_threshold},
    {"power_action", &Settings::power_action},
    {"enable_notifications", &Settings::enable_notifications},
    {"auto_start_enabled", &Settings::auto_start_enabled},
};

Result<Settings> read_settings(std::string_view text) {
    // "PowerSettings" appears only in messages such as "expected struct PowerSettings with 4
    // elements".
    return read_json_record<Settings>(text, "PowerSettings", SETTINGS_FIELDS);
}

// A three-field record with u64 members.
struct Intervals {
    // Unsigned 64-bit members, used to test the limits of the full range.
    std::uint64_t scan = 0;
    std::uint64_t read = 0;
    bool flag = false;
};

const JsonField<Intervals> INTERVAL_FIELDS[] = {
    {"scan_interval", &Intervals::scan},
    {"read_interval", &Intervals::read},
    {"enable_auto_discovery", &Intervals::flag},
};

Result<Intervals> read_intervals(std::string_view text) {
    return read_json_record<Intervals>(text, "UpsConfig", INTERVAL_FIELDS);
}

// Success is turned into "(read)", so an input that ought to fail but parses shows up as a
// readable text mismatch.
std::string failure_of(const Result<Settings>& r) { return r ? std::string("(read)") : r.error(); }
std::string failure_of(const Result<Intervals>& r) { return r ? std::string("(read)") : r.error(); }

// TAIL holds the three fields after battery_threshold plus the closing brace, 78 bytes in all, so
// a case can vary just the first field's value.
const std::string TAIL = R"(,"power_action":"none","enable_notifications":true,"auto_start_enabled":false})";

// Short, unique, name-safe form of a case's input for test names and reports.
inline std::string case_label(const std::string& text) {
    std::string out;
    // Only the first 40 bytes are kept, and every byte other than a letter, a digit, '_', ',' or
    // ':' becomes '.'.
    for (unsigned char c : text.substr(0, 40)) out += std::isalnum(c) || c == '_' || c == ',' || c == ':' ? static_cast<char>(c) : '.';
    // the hash keeps labels of inputs that differ only in punctuation apart
    return out + fmt::format("_{:08x}", static_cast<std::uint32_t>(std::hash<std::string>{}(text)));
}

struct Accepted {
    std::string text;
    // The record the reader must produce; the defaulted == compares all four fields.
    Settings expected;
    // gtest prints a parameter through PrintTo in its reports, so a long input shows as its short
    // label.
    friend void PrintTo(const Accepted& c, std::ostream* os) { *os << case_label(c.text); }
};

class SettingsAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(SettingsAccepted, ReadsTheValues) {
    auto r = read_settings(GetParam().text);
    // The error text is streamed only when the assertion fails, and the assertion stops the test
    // before value() is reached.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), GetParam().expected);
}

// The accepted forms are an object whose keys come in any order, with unknown members of any kind
// skipped, or an array of the four values in field order; space, tab, carriage return and newline
// may stand around any token.
INSTANTIATE_TEST_SUITE_P(
    Reader, SettingsAccepted,
    ::testing::Values(
        Accepted{R"({"battery_threshold":30,"power_action":"none","enable_notifications":true,"auto_start_enabled":false})",
                 {30, "none", true, false}},
        // the indented file form
        Accepted{"{\n  \"battery_threshold\": 45,\n  \"power_action\": \"shutdown\",\n  \"enable_notifications\": false,\n"
                 "  \"auto_start_enabled\": true\n}",
                 {45, "shutdown", false, true}},
        Accepted{R"({"auto_start_enabled":true,"enable_notifications":false,"power_action":"sleep","battery_threshold":90})",
                 {90, "sleep", false, true}},
        Accepted{R"([30,"sleep",true,false])", {30, "sleep", true, false}},
        Accepted{" \t\r\n[ 0 , \"\" ,false\r\n,\ttrue ] \n\t\r ", {0, "", false, true}},
        Accepted{R"({"battery_threshold":255,"power_action":"hibernate","enable_notifications":true,"auto_start_enabled":false})",
                 {255, "hibernate", true, false}},
        // unknown members of every kind are skipped
        Accepted{R"({"x":[1,2],"battery_threshold":10,"y":{"a":[{"b":null}],"c":"}"},"z":-1.5e3,"w":true,)"
                 R"("v":false,"u":null,"t":"a\"b\\c\u00e9","power_action":"none","enable_notifications":true,"auto_start_enabled":false})",
                 {10, "none", true, false}},
        Accepted{R"({"x":{},"y":[],"battery_threshold":10)" + TAIL, {10, "none", true, false}},
        // escapes in keys and values are resolved before matching
        Accepted{R"({"battery\u005fthreshold":1,"power_action":"a\n\t\/\b\f\r\"\\\u00e9\ud83d\ude00","enable_notifications":true,"auto_start_enabled":false})",
                 {1, "a\n\t/\b\f\r\"\\\xC3\xA9\xF0\x9F\x98\x80", true, false}},
        Accepted{R"({"battery_threshold":30,"power_action":"电源","enable_notifications":true,"auto_start_enabled":false})",
                 {30, "\xE7\x94\xB5\xE6\xBA\x90", true, false}}));

struct Rejected {
    std::string text;
    // The full expected message: what went wrong, then "at line L column C", where C counts the
    // bytes consumed on line L when the fault is found; an empty input therefore gives column 0,
    // and so does a fault found just after a newline.
    std::string failure;
    friend void PrintTo(const Rejected& c, std::ostream* os) { *os << case_label(c.text); }
};

// Numbers of the right kind but outside the range give "invalid value"; any other kind gives
// "invalid type" and names what was found.
class SettingsRejected : public ::testing::TestWithParam<Rejected> {};

// "3e1" and "-0" show that an exponent or a minus zero makes a number floating point even when its
// value is whole, so they are reported as 30.0 and -0.0.
TEST_P(SettingsRejected, FailsWithTextAndPosition) { EXPECT_EQ(failure_of(read_settings(GetParam().text)), GetParam().failure); }

// Worked positions: "{"battery_threshold":" is 21 bytes, so 256 after it ends at column 24, where
// the u8 check fails; "[30]" there fails at 21, before the bracket, and " {}" at 22, after the
// space. That prefix with 30 plus TAIL ends at byte 101, so a following " x" faults at 103. The
// six UTF-8 bytes in a value move "x" to column 26.
INSTANTIATE_TEST_SUITE_P(
    Reader, SettingsRejected,
    ::testing::Values(
        // nothing but white space
        Rejected{"", "EOF while parsing a value at line 1 column 0"},
        Rejected{"   ", "EOF while parsing a value at line 1 column 3"},
        Rejected{"\n", "EOF while parsing a value at line 2 column 0"},
        Rejected{" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
        // shape of the record
        Rejected{"{}", "missing field `battery_threshold` at line 1 column 2"},
        Rejected{"{ \n }", "missing field `battery_threshold` at line 2 column 2"},
        Rejected{R"({"battery_threshold":30})", "missing field `power_action` at line 1 column 24"},
        Rejected{R"({"auto_start_enabled":true,"power_action":"x"})",
                 "missing field `battery_threshold` at line 1 column 46"},
        Rejected{"{\n  \"battery_threshold\": 30,\n  \"power_action\": \"none\"\n}",
                 "missing field `enable_notifications` at line 4 column 1"},
        Rejected{R"({"battery_threshold":30,"battery_threshold":30})",
                 "duplicate field `battery_threshold` at line 1 column 43"},
        // the position is where the reader stands after the key and any white space
        Rejected{"{\"power_action\":\"a\",\"power_action\" \n :\"a\"}", "duplicate field `power_action` at line 2 column 1"},
        Rejected{"[]", "invalid length 0, expected struct PowerSettings with 4 elements at line 1 column 2"},
        Rejected{R"([30,"sleep",true])", "invalid length 3, expected struct PowerSettings with 4 elements at line 1 column 17"},
        Rejected{"[30,\n\"sleep\" ]", "invalid length 2, expected struct PowerSettings with 4 elements at line 2 column 9"},
        Rejected{R"([30,"sleep",true,false,1])", "trailing characters at line 1 column 24"},
        Rejected{R"([30,"sleep",true,false,])", "trailing comma at line 1 column 24"},
        Rejected{R"([30,"sleep",true,false x])", "trailing characters at line 1 column 24"},
        Rejected{R"({"battery_threshold":30)" + TAIL + " x", "trailing characters at line 1 column 103"},
        Rejected{R"({"battery_threshold":30)" + TAIL + "{}", "trailing characters at line 1 column 102"},
        Rejected{R"({"battery_threshold":30)" + TAIL + "\n\n}", "trailing characters at line 3 column 1"},
        // the whole record of the wrong kind
        Rejected{"null", "invalid type: null, expected struct PowerSettings at line 1 column 4"},
        Rejected{"  true", "invalid type: boolean `true`, expected struct PowerSettings at line 1 column 6"},
        Rejected{"false", "invalid type: boolean `false`, expected struct PowerSettings at line 1 column 5"},
        Rejected{"30", "invalid type: integer `30`, expected struct PowerSettings at line 1 column 2"},
        Rejected{"-7", "invalid type: integer `-7`, expected struct PowerSettings at line 1 column 2"},
        Rejected{"45.5", "invalid type: floating point `45.5`, expected struct PowerSettings at line 1 column 4"},
        Rejected{R"("45")", "invalid type: string \"45\", expected struct PowerSettings at line 1 column 4"},
        Rejected{R"("a\"b\\c\n")", R"(invalid type: string "a\"b\\c\n", expected struct PowerSettings at line 1 column 11)"},
        Rejected{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Rejected{"x", "expected value at line 1 column 1"},
        Rejected{"nul", "EOF while parsing a value at line 1 column 3"},
        Rejected{"nulx", "expected ident at line 1 column 4"},
        // a field of the wrong kind or out of range
        Rejected{R"({"battery_threshold":256)" + TAIL, "invalid value: integer `256`, expected u8 at line 1 column 24"},
        Rejected{R"({"battery_threshold":-1)" + TAIL, "invalid value: integer `-1`, expected u8 at line 1 column 23"},
        Rejected{R"({"battery_threshold":45.5)" + TAIL, "invalid type: floating point `45.5`, expected u8 at line 1 column 25"},
        Rejected{R"({"battery_threshold":3e1)" + TAIL, "invalid type: floating point `30.0`, expected u8 at line 1 column 24"},
        Rejected{R"({"battery_threshold":-0)" + TAIL, "invalid type: floating point `-0.0`, expected u8 at line 1 column 23"},
        Rejected{R"({"battery_threshold":"45")" + TAIL, "invalid type: string \"45\", expected u8 at line 1 column 25"},
        Rejected{R"({"battery_threshold":null)" + TAIL, "invalid type: null, expected u8 at line 1 column 25"},
        Rejected{R"({"battery_threshold":true)" + TAIL, "invalid type: boolean `true`, expected u8 at line 1 column 25"},
        Rejected{R"({"battery_threshold":[30])" + TAIL, "invalid type: sequence, expected u8 at line 1 column 21"},
        Rejected{R"({"battery_threshold": {})" + TAIL, "invalid type: map, expected u8 at line 1 column 22"},
        Rejected{R"({"battery_threshold":30,"power_action":1,"enable_notifications":true,"auto_start_enabled":false})",
                 "invalid type: integer `1`, expected a string at line 1 column 40"},
        Rejected{R"({"battery_threshold":30,"power_action":null,"enable_notifications":true,"auto_start_enabled":false})",
                 "invalid type: null, expected a string at line 1 column 43"},
        Rejected{R"({"battery_threshold":30,"power_action":"none","enable_notifications":"yes","auto_start_enabled":false})",
                 "invalid type: string \"yes\", expected a boolean at line 1 column 74"},
        Rejected{R"([30,"sleep",1,false])", "invalid type: integer `1`, expected a boolean at line 1 column 13"},
        Rejected{R"([30,"sleep",true,null])", "invalid type: null, expected a boolean at line 1 column 21"},
        Rejected{"{\n  \"battery_threshold\": 30,\n  \"power_action\": 5,\n", "invalid type: integer `5`, expected a string at line 3 column 19"},
        // columns count bytes, carriage returns included
        Rejected{"{\"power_action\":\"\xE7\x94\xB5\xE6\xBA\x90\",x", "key must be a string at line 1 column 26"},
        Rejected{"{\r\n\"x\":1,\r\n}", "trailing comma at line 3 column 1"},
        Rejected{"{\r\n\"x\":1\r\n,\r\n\"power_action\" 1", "expected `:` at line 4 column 16"},
        // syntax
        Rejected{"{", "EOF while parsing an object at line 1 column 1"},
        Rejected{"[", "EOF while parsing a list at line 1 column 1"},
        Rejected{"[30", "EOF while parsing a list at line 1 column 3"},
        Rejected{"[30,", "EOF while parsing a value at line 1 column 4"},
        Rejected{"[30 \"x\"", "expected `,` or `]` at line 1 column 5"},
        Rejected{"[,", "expected value at line 1 column 2"},
        Rejected{R"({"battery_threshold")", "EOF while parsing an object at line 1 column 20"},
        Rejected{R"({"battery_threshold" 30})", "expected `:` at line 1 column 22"},
        Rejected{R"({"battery_threshold":)", "EOF while parsing a value at line 1 column 21"},
        Rejected{R"({"battery_threshold":30 "x":1})", "expected `,` or `}` at line 1 column 25"},
        Rejected{R"({"battery_threshold":30,})", "trailing comma at line 1 column 25"},
        Rejected{R"({"battery_threshold":30,)", "EOF while parsing a value at line 1 column 24"},
        Rejected{"{30:1}", "key must be a string at line 1 column 2"},
        Rejected{"{,}", "key must be a string at line 1 column 2"},
        Rejected{R"({"battery_threshold)", "EOF while parsing a string at line 1 column 19"},
        Rejected{R"({"power_action":"ab)", "EOF while parsing a string at line 1 column 19"},
        Rejected{"{\"power_action\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        Rejected{"{\"power_action\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19"},
        Rejected{R"({"power_action":"a\qb"})", "invalid escape at line 1 column 20"},
        Rejected{R"({"power_action":"a\)", "EOF while parsing a string at line 1 column 19"},
        Rejected{R"({"power_action":"\u00g0"})", "invalid escape at line 1 column 23"},
        Rejected{R"({"power_action":"\u00)", "EOF while parsing a string at line 1 column 21"},
        Rejected{R"({"power_action":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 23"},
        Rejected{R"({"power_action":"\ud800x"})", "unexpected end of hex escape at line 1 column 24"},
        Rejected{R"({"power_action":"\ud800\n"})", "unexpected end of hex escape at line 1 column 25"},
        Rejected{R"({"power_action":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 29"},
        Rejected{"{\"power_action\":\"\xFF\"}", "invalid unicode code point at line 1 column 19"},
        Rejected{R"({"battery_threshold":01)", "invalid number at line 1 column 23"},
        Rejected{R"({"battery_threshold":1.)", "EOF while parsing a value at line 1 column 23"},
        Rejected{R"({"battery_threshold":1.x)", "invalid number at line 1 column 24"},
        Rejected{R"({"battery_threshold":1e)", "EOF while parsing a value at line 1 column 23"},
        Rejected{R"({"battery_threshold":1e+x)", "invalid number at line 1 column 25"},
        Rejected{R"({"battery_threshold":-)", "EOF while parsing a value at line 1 column 22"},
        Rejected{R"({"battery_threshold":-x)", "invalid number at line 1 column 23"},
        Rejected{R"({"battery_threshold":1e999)", "number out of range at line 1 column 26"},
        Rejected{R"({"battery_threshold":tru)", "EOF while parsing a value at line 1 column 24"},
        // faults inside a skipped member are still faults
        Rejected{R"({"x":[1,2,})", "expected value at line 1 column 11"},
        Rejected{R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        Rejected{R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
        Rejected{R"({"x":{1:1}})", "key must be a string at line 1 column 7"},
        Rejected{R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
        Rejected{R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
        Rejected{R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
        Rejected{R"({"x":{"a")", "EOF while parsing an object at line 1 column 9"},
        Rejected{R"({"x":-)", "invalid number at line 1 column 6"},
        Rejected{R"({"x":1.})", "invalid number at line 1 column 8"},
        Rejected{R"({"x":nulL})", "expected ident at line 1 column 9"},
        Rejected{R"({"x":"\x"})", "invalid escape at line 1 column 8"},
        Rejected{"{\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        Rejected{R"({"x":})", "expected value at line 1 column 6"},
        // the first fault wins, even when a later one is also there
        Rejected{R"({"battery_threshold":300,"battery_threshold":1})", "invalid value: integer `300`, expected u8 at line 1 column 24"}));

TEST(Reader, U64FieldsTakeTheWholeUnsignedRange) {
    // UINT64_MAX, written out as 18446744073709551615, is still taken as an integer.
    auto r = read_intervals(R"([18446744073709551615,0,true])");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->scan, UINT64_MAX);
    EXPECT_EQ(r->read, 0u);
    EXPECT_TRUE(r->flag);
}

TEST(Reader, U64FieldFailures) {
    // One more than UINT64_MAX no longer fits and is read as floating point. The smallest signed
    // 64-bit value is still an integer, so it fails by value, and one below it turns floating
    // point. The column sits right after the number: 21 for a 20-digit value behind '['.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[18446744073709551616,0,true]",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 21"},
        {"[-1,0,true]", "invalid value: integer `-1`, expected u64 at line 1 column 3"},
        {"[-9223372036854775808,0,true]", "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 21"},
        {"[-9223372036854775809,0,true]",
         "invalid type: floating point `-9.223372036854776e18`, expected u64 at line 1 column 21"},
        {"[1.5,0,true]", "invalid type: floating point `1.5`, expected u64 at line 1 column 4"},
        {R"(["1",0,true])", "invalid type: string \"1\", expected u64 at line 1 column 4"},
        {"{\"read_interval\":5}", "missing field `scan_interval` at line 1 column 19"},
        {R"({"read_interval":1,"read_interval":1})", "duplicate field `read_interval` at line 1 column 34"},
        {"[10,2]", "invalid length 2, expected struct UpsConfig with 3 elements at line 1 column 6"},
        {"\"x\"", "invalid type: string \"x\", expected struct UpsConfig at line 1 column 3"},
    };
    for (const auto& [text, failure] : cases) EXPECT_EQ(failure_of(read_intervals(text)), failure) << text;
}

// Floating point values are named by the shortest text that reads back the
// same: plain notation between 1e-5 and 1e16, exponent notation outside.
TEST(Reader, FloatingPointFoundTexts) {
    // The found text follows the shortest round-trip rule: 1e15 prints as digits with ".0" while
    // 1e16 switches to exponent form, 0.00001 stays plain while 0.000001 becomes 1e-6, and 1e-400
    // underflows to 0.0.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"45.5", "45.5"},       {"1.0", "1.0"},           {"100e-2", "1.0"},
        {"-2.5", "-2.5"},       {"0.1", "0.1"},           {"123.456", "123.456"},
        {"1e15", "1000000000000000.0"}, {"1e16", "1e16"}, {"1.5e20", "1.5e20"},
        {"0.0001", "0.0001"},   {"0.00001", "0.00001"},   {"0.000001", "1e-6"},
        {"1.25e-7", "1.25e-7"}, {"0.0", "0.0"},           {"-0.0", "-0.0"},
        {"1e-400", "0.0"},      {"5e-324", "5e-324"},     {"1.7976931348623157e308", "1.7976931348623157e308"},
    };
    for (const auto& [number, found] : cases) {
        std::string text = "[" + number + ",0,true]";
        // The column is 1 for '[' plus the number's length, because the reader stops right after
        // the number; "45.5" gives column 5.
        std::string expected = "invalid type: floating point `" + found + "`, expected u64 at line 1 column " +
                               std::to_string(1 + number.size());
        EXPECT_EQ(failure_of(read_intervals(text)), expected) << number;
    }
}

TEST(Reader, StringFoundTextsEscapeControlCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("")", R"(string "")"},
        {R"("a b")", R"(string "a b")"},
        {R"("\u0001\u001f\u007f")", R"(string "\u{1}\u{1f}\u{7f}")"},
        {R"("\r\t\u0000")", R"(string "\r\t\0")"},
        {R"("'")", R"(string "'")"},
        {R"("\u00e9")", "string \"\xC3\xA9\""},
    };
    for (const auto& [value, found] : cases) {
        // Each value is the first array element, where a u64 is wanted, so the message always
        // names the string; only the text before ", expected" is compared, leaving the position
        // out.
        auto r = read_intervals("[" + value + "]");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().substr(0, r.error().find(", expected")), "invalid type: " + found) << value;
    }
}

TEST(Reader, DeepNestingInASkippedMemberIsRead) {
    // Both deep arrays and deep objects are tried, since a skipped member may nest either kind,
    // and the field that follows must still be read.
    const std::size_t depth = 200000;
    std::string text = "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') +
                       R"(,"battery_threshold":30)" + TAIL;
    auto r = read_settings(text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->battery_threshold, 30);

    std::string objects = "{\"x\":";
    // Each level is a one-key object, so the innermost value 1 is closed by as many braces as
    // there are levels.
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1";
    objects += std::string(depth, '}');
    objects += R"(,"battery_threshold":31)" + TAIL;
    auto r2 = read_settings(objects);
    ASSERT_TRUE(r2.ok()) << r2.error();
    EXPECT_EQ(r2->battery_threshold, 31);
}

TEST(Reader, UnclosedDeepNestingFailsAtTheEnd) {
    std::string text = "{\"x\":" + std::string(100000, '[');
    // The fault comes at the end of the input, so the column equals the text length: the 5 bytes
    // of the prefix plus 100000 brackets on one line.
    EXPECT_EQ(failure_of(read_settings(text)),
              "EOF while parsing a list at line 1 column " + std::to_string(text.size()));
}

TEST(Reader, GenericFormReturnsValuesInDeclarationOrder) {
    const JsonFieldSpec fields[] = {
        {"n", JsonFieldKind::u64}, {"s", JsonFieldKind::string}, {"b", JsonFieldKind::boolean}, {"c", JsonFieldKind::u8}};
    auto r = read_json_struct(R"({"c":7,"b":true,"s":"t","n":9})", "Any", fields);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ(std::get<std::uint64_t>((*r)[0]), 9u);
    EXPECT_EQ(std::get<std::string>((*r)[1]), "t");
    EXPECT_EQ(std::get<bool>((*r)[2]), true);
    EXPECT_EQ(std::get<std::uint64_t>((*r)[3]), 7u);

    auto bad = read_json_struct("[1]", "Any", fields);
    ASSERT_FALSE(bad.ok());
    // "[1]" is three bytes long, so the length fault is reported at column 3, after the closing
    // bracket.
    EXPECT_EQ(bad.error(), "invalid length 1, expected struct Any with 4 elements at line 1 column 3");
}

// --- writing -------------------------------------------------------------

TEST(JsonString, EscapesWhatJsonRequires) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"none", R"("none")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"/", R"("/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"\xC3\xA9\xE7\x94\xB5\xF0\x9F\x98\x80", "\"\xC3\xA9\xE7\x94\xB5\xF0\x9F\x98\x80\""},
        {"C:\\Users\\x", R"("C:\\Users\\x")"},
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(json_string(text), json) << text;
}

TEST(JsonString, InvalidUtf8BecomesReplacementCharacters) {
    const std::string R = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xFF" "b", "\"a" + R + "b\""},
        {"\xE2\x82", "\"" + R + "\""},             // cut-off sequence: one replacement
        {"\xE2\x82z", "\"" + R + "z\""},
        {"\xC0\xAF", "\"" + R + R + "\""},        // overlong form
        {"\xED\xA0\x80", "\"" + R + R + R + "\""},  // encoded surrogate
        {"\xF4\x90\x80\x80", "\"" + R + R + R + R + "\""},  // above U+10FFFF
        {"\x80", "\"" + R + "\""},
    };
    // A valid but cut-off prefix gives one U+FFFD, while bytes that can never be part of a valid
    // sequence each give their own, which is why the overlong pair gives two.
    for (const auto& [text, json] : cases) EXPECT_EQ(json_string(text), json);
}

TEST(JsonString, ReadsBackAsTheSameText) {
    const std::vector<std::string> texts = {
        "", "plain", "q\"b\\s/", std::string("\0\x01\x1f\x7f", 4), "\n\r\t\b\f", "\xC3\xA9\xE7\x94\xB5\xF0\x9F\x98\x80",
    };
    for (const auto& t : texts) {
        // The written string is the second array element, where power_action is read, so every
        // text must survive a write and a read unchanged, the NUL byte included.
        std::string text = "[0," + json_string(t) + ",true,false]";
        auto r = read_settings(text);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->power_action, t);
    }
}

TEST(JsonString, AppendsToExistingText) {
    std::string out = "x:";
    // The quoted text is added to the end of out, and what was already there is kept.
    append_json_string(out, "y");
    EXPECT_EQ(out, "x:\"y\"");
}

}  // namespace
}  // namespace nuvra
