/*
 * Reads one JSON record, given as an object or an array, into values for a fixed list of typed
 * fields, with error texts ending in a line and column. Reader walks the text one byte at a time:
 * read_struct picks the map or sequence form, the visitors match keys or positions to fields,
 * read_field checks each value's kind and range, and ignore_value skips values of unknown keys.
 * Faults are thrown as Fault and turned into a Result error by read_json_struct. The float and
 * quoted-string texts used in messages, and JSON string escaping for output, are defined here too.
 */
#include "core/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "core/json_describe.h"
#include "core/utf8.h"

namespace nuvra {

// The shortest decimal text that reads back as `v`: plain notation for
// magnitudes from 1e-5 up to 1e16 (with ".0" on whole numbers), otherwise
// "1.5e20" / "1e-7" style.
std::string json_float_text(double v) {
    // Zero is handled first so the sign of negative zero is kept: -0.0 prints "-0.0".
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as v. For example,
    // 45.5 gives "4.55e+01", so digits is "455" and exp10 is 1.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp10 = 0;
    // std::from_chars does not accept a leading '+', so it is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    const int length = static_cast<int>(digits.size());
    // kk is the count of digits before the decimal point. For 45.5, kk is 2 and k is 2 - 3 = -1.
    const int kk = exp10 + 1;  // 10^(kk-1) <= |v| < 10^kk
    const int k = kk - length;
    // Whole numbers are padded with zeros: 1e2 gives digits "1", kk 3 and k 2, so the text is
    // "100.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for_each_utf8_unit(s, [&](std::string_view unit) {
        const auto c = static_cast<unsigned char>(unit[0]);
        if (unit.size() == 1) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\0': out += "\\0"; break;
                default:
                    if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                    else out += static_cast<char>(c);
            }
        } else if (unit.size() == 2 && c == 0xC2 && static_cast<unsigned char>(unit[1]) < 0xA0) {
            // C1 control characters
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(unit[1]));
        } else {
            // Multi-byte units other than C1 controls are copied unchanged, so non-ASCII text
            // stays readable.
            out += unit;
        }
    });
    return out + "\"";
}

// For example, the text 45 gives string "45".
std::string json_string_found_text(std::string_view s) { return "string " + debug_quoted(s); }

namespace {

// A fault found while reading. Faults about the record's shape (missing or
// duplicate fields, wrong length, wrong kind or range) get their position from
// the place the reader has reached when they leave the record; the others
// carry theirs.
struct Fault {
    // The text before " at line L column C" is appended.
    std::string message;
    // A byte index into the text. An empty index marks a shape fault whose position fixed() fills
    // in later.
    std::optional<std::size_t> index;
};

// Only the member selected by kind carries the value; the others keep their zero defaults.
struct Number {
    enum Kind { unsigned_int, negative_int, floating } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    // For example, unsigned 256 gives integer `256` and floating 45.5 gives floating point `45.5`.
    std::string found() const {
        switch (kind) {
            case unsigned_int: return fmt::format("integer `{}`", u);
            case negative_int: return fmt::format("integer `{}`", i);
            default: return fmt::format("floating point `{}`", json_float_text(f));
        }
    }
};

// Keeps views of the text, name and field list without owning them, so all three must outlive the
// reader. i_ is its only moving state.
class Reader {
public:
    Reader(std::string_view text, std::string_view name, std::span<const JsonFieldSpec> fields)
        : s_(text), name_(name), fields_(fields) {}

    // Field values come back in the order of the field list, whatever order the keys had.
    std::vector<JsonFieldValue> read() {
        auto values = read_struct();
        // Only white space may follow the record.
        if (skip_ws() >= 0) throw peek_fault("trailing characters");
        return values;
    }

    // " at line L column C" for a byte index.
    std::string position_text(std::size_t index) const {
        std::size_t line = 1, start = 0;
        for (std::size_t k = 0; k < index; ++k)
            if (s_[k] == '\n') {
                ++line;
                start = k + 1;
            }
        return fmt::format(" at line {} column {}", line, index - start);
    }

    // Used by read_json_struct when a fault still has no position.
    std::size_t index() const { return i_; }

private:
    std::string_view s_;
    std::string_view name_;
    std::span<const JsonFieldSpec> fields_;
    // Offset of the next unread byte.
    std::size_t i_ = 0;

    // --- positions -------------------------------------------------------
    // A fault after the bytes consumed so far.
    Fault fault(std::string m) const { return Fault{std::move(m), i_}; }
    // A fault on the byte looked at (it counts as read).
    Fault peek_fault(std::string m) const { return Fault{std::move(m), std::min(s_.size(), i_ + 1)}; }
    // The position is filled in once the record's closing bracket has been tried.
    static Fault shape_fault(std::string m) { return Fault{std::move(m), std::nullopt}; }
    // Faults that already carry a position keep it.
    Fault fixed(Fault f) const {
        if (!f.index) f.index = i_;
        return f;
    }

    // --- bytes -----------------------------------------------------------
    bool at_end() const { return i_ >= s_.size(); }
    // -1 lets callers tell the end of text apart from any byte.
    int peek() const { return at_end() ? -1 : static_cast<unsigned char>(s_[i_]); }
    // 0 at the end matches none of the digits, signs or punctuation the scans test for, so a scan
    // simply stops there.
    int peek_or_null() const { return at_end() ? 0 : static_cast<unsigned char>(s_[i_]); }
    // Advances without a bounds check; callers eat only after peeking a byte.
    void eat() { ++i_; }

    // Skips white space; the next byte, or -1 at the end.
    int skip_ws() {
        // Only the four JSON white-space bytes are skipped.
        while (!at_end()) {
            char c = s_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++i_;
        }
        return peek();
    }

    // With name "Config" this gives "struct Config", the expected part of a wrong-kind message.
    std::string struct_expected() const { return fmt::format("struct {}", name_); }

    // --- the record ----------------------------------------------------------
    std::vector<JsonFieldValue> read_struct() {
        // The record may be an object keyed by field name or an array with the fields in order.
        int c = skip_ws();
        if (c < 0) throw peek_fault("EOF while parsing a value");
        if (c == '{') return read_members(&Reader::visit_map, &Reader::end_map);
        if (c == '[') return read_members(&Reader::visit_seq, &Reader::end_seq);
        // Any other value gives "invalid type: FOUND, expected struct NAME".
        throw invalid_type_here(struct_expected());
    }

    // The members and the closing bracket. After a fault inside, the reader
    // still tries to close (which fixes the fault's position) before it throws.
    std::vector<JsonFieldValue> read_members(std::vector<JsonFieldValue> (Reader::*visit)(), void (Reader::*close)()) {
        // Consumes the opening bracket that read_struct peeked.
        eat();
        std::vector<JsonFieldValue> values;
        try {
            values = (this->*visit)();
        } catch (Fault& f) {
            // The close attempt only moves the position. Its own fault is discarded so the first
            // fault is reported. For example, `{"a":1}` missing field b fails after the loop,
            // end_map eats '}', and the fault is placed after it.
            try {
                (this->*close)();
            } catch (Fault&) {
            }
            throw fixed(std::move(f));
        }
        (this->*close)();
        return values;
    }

    std::vector<JsonFieldValue> visit_map() {
        // One slot per field, so keys may come in any order and a repeated key is found.
        std::vector<std::optional<JsonFieldValue>> got(fields_.size());
        bool first = true;
        while (has_next_key(first)) {
            eat();  // opening quote
            std::string key = parse_str(true);
            std::size_t k = 0;
            while (k < fields_.size() && fields_[k].key != key) ++k;
            if (k < fields_.size()) {
                // Thrown right after the key, before its colon is read.
                if (got[k]) throw shape_fault(fmt::format("duplicate field `{}`", key));
                parse_object_colon();
                got[k] = read_field(fields_[k].kind);
            } else {
                // The value of an unknown key is checked for syntax and dropped.
                parse_object_colon();
                ignore_value();
            }
        }
        std::vector<JsonFieldValue> out;
        out.reserve(fields_.size());
        for (std::size_t k = 0; k < fields_.size(); ++k) {
            // The first absent field in spec order is the one reported.
            if (!got[k]) throw shape_fault(fmt::format("missing field `{}`", fields_[k].key));
            out.push_back(std::move(*got[k]));
        }
        return out;
    }

    // Before an entry of an object or a list: past the comma that must
    // follow an earlier entry. False at the closing bracket; otherwise `c`
    // is the entry's first byte (-1 at the end).
    bool next_entry(bool& first, char close, const char* eof_text, int& c) {
        c = skip_ws();
        if (c == close) return false;
        if (c == ',' && !first) {
            eat();
            c = skip_ws();
        } else if (c >= 0) {
            // Two entries without a comma between them, as in `[1 2`.
            if (!first) throw peek_fault(fmt::format("expected `,` or `{}`", close));
            first = false;
        } else {
            throw peek_fault(eof_text);
        }
        // A comma directly before the closing bracket, as in `[1,]`.
        if (c == close) throw peek_fault("trailing comma");
        if (c < 0) throw peek_fault("EOF while parsing a value");
        return true;
    }

    bool has_next_key(bool& first) {
        int c;
        if (!next_entry(first, '}', "EOF while parsing an object", c)) return false;
        // Keys must start with a quote; the caller consumes it.
        if (c != '"') throw peek_fault("key must be a string");
        return true;
    }

    void parse_object_colon() {
        int c = skip_ws();
        if (c == ':') {
            eat();
            return;
        }
        if (c < 0) throw peek_fault("EOF while parsing an object");
        throw peek_fault("expected `:`");
    }

    // Normally reached with '}' next, since visit_map stops there. The other branches come into
    // play only when a fault inside ended the visit early.
    void end_map() {
        int c = skip_ws();
        if (c == '}') {
            eat();
            return;
        }
        if (c == ',') throw peek_fault("trailing comma");
        if (c < 0) throw peek_fault("EOF while parsing an object");
        throw peek_fault("trailing characters");
    }

    std::vector<JsonFieldValue> visit_seq() {
        std::vector<JsonFieldValue> out;
        out.reserve(fields_.size());
        bool first = true;
        // Exactly fields_.size() elements are read. With three fields, `[1,2]` gives "invalid
        // length 2, expected struct NAME with 3 elements".
        for (std::size_t k = 0; k < fields_.size(); ++k) {
            if (!has_next_element(first))
                throw shape_fault(fmt::format("invalid length {}, expected struct {} with {} elements", k, name_,
                                              fields_.size()));
            out.push_back(read_field(fields_[k].kind));
        }
        return out;
    }

    bool has_next_element(bool& first) {
        int c;
        return next_entry(first, ']', "EOF while parsing a list", c);
    }

    // After the last expected element, a comma means the array has extra elements.
    void end_seq() {
        int c = skip_ws();
        if (c == ']') {
            eat();
            return;
        }
        // With three fields, `[1,2,3,]` gives "trailing comma" and `[1,2,3,4]` gives "trailing
        // characters".
        if (c == ',') {
            eat();
            if (skip_ws() == ']') throw peek_fault("trailing comma");
            throw peek_fault("trailing characters");
        }
        if (c < 0) throw peek_fault("EOF while parsing a list");
        throw peek_fault("trailing characters");
    }

    // --- field values ----------------------------------------------------------
    JsonFieldValue read_field(JsonFieldKind kind) {
        // Every kind first skips white space; the end of text is a fault for each.
        int c = skip_ws();
        if (c < 0) throw peek_fault("EOF while parsing a value");
        switch (kind) {
            case JsonFieldKind::u8:
            case JsonFieldKind::u64: {
                const char* expected = kind == JsonFieldKind::u8 ? "u8" : "u64";
                // u8 accepts 0 to 255; u64 accepts the full unsigned range.
                const std::uint64_t max = kind == JsonFieldKind::u8 ? 0xFF : UINT64_MAX;
                // A value that cannot start a number is named in a type fault, such as string "45"
                // for u8.
                if (c != '-' && (c < '0' || c > '9')) throw invalid_type_here(expected);
                bool positive = c != '-';
                // The minus sign is consumed here because parse_number takes the sign as an
                // argument.
                if (!positive) eat();
                Number n = parse_number(positive);
                // Floats, including -0 and integers too large for 64 bits, are a type mismatch:
                // 45.5 for u8 gives invalid type: floating point `45.5`, expected u8.
                if (n.kind == Number::floating) throw fault(invalid_type_text(n.found(), expected));
                // Negatives and values above max are a range mismatch: 256 for u8 gives invalid
                // value: integer `256`, expected u8.
                if (n.kind == Number::negative_int || n.u > max) throw fault(invalid_value_text(n.found(), expected));
                return n.u;
            }
            case JsonFieldKind::string:
                if (c != '"') throw invalid_type_here("a string");
                eat();
                return parse_str(true);
            case JsonFieldKind::boolean:
                // Only the exact literals true and false are accepted; a misspelling fails in
                // parse_ident with "expected ident".
                if (c == 't') {
                    eat();
                    parse_ident("rue");
                    return true;
                }
                if (c == 'f') {
                    eat();
                    parse_ident("alse");
                    return false;
                }
                throw invalid_type_here("a boolean");
        }
        // Reached only for a kind the switch does not list.
        throw fault("expected value");
    }

    // Reads the scalar that starts here to name it in a type failure;
    // containers are named without being read.
    Fault invalid_type_here(const std::string& expected) {
        // Consumes the scalar so the fault lies after it. A bracket is not consumed, so a
        // container's fault lies at the bracket.
        std::string found;
        // At the end of text peek_or_null gives 0, which falls to the "expected value" fault.
        switch (peek_or_null()) {
            case 'n': eat(); parse_ident("ull"); found = "null"; break;
            case 't': eat(); parse_ident("rue"); found = "boolean `true`"; break;
            case 'f': eat(); parse_ident("alse"); found = "boolean `false`"; break;
            // The minus is consumed first, so parse_number(false) gives a negative integer or a
            // float.
            case '-': eat(); found = parse_number(false).found(); break;
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': found = parse_number(true).found(); break;
            case '"': eat(); found = json_string_found_text(parse_str(true)); break;
            case '[': found = "sequence"; break;
            case '{': found = "map"; break;
            // A byte that cannot start any value gives "expected value".
            default: return peek_fault("expected value");
        }
        return fault(invalid_type_text(found, expected));
    }

    // Matches the rest of a literal whose first letter the caller consumed. A wrong byte is
    // consumed before the fault, so the position lies past it.
    void parse_ident(std::string_view rest) {
        for (char expected : rest) {
            if (at_end()) throw fault("EOF while parsing a value");
            char c = s_[i_++];
            if (c != expected) throw fault("expected ident");
        }
    }

    // --- numbers -----------------------------------------------------------------
    // Reads a number whose sign (if any) is already consumed. With `ignore`
    // the text is only checked, not valued.
    Number parse_number(bool positive, bool ignore = false) {
        // The start is after any sign, so the text given to strtod is unsigned and the sign is
        // applied afterwards.
        const std::size_t start = i_;
        Number n{Number::unsigned_int};
        if (at_end()) {
            if (ignore) throw fault("invalid number");
            throw fault("EOF while parsing a value");
        }
        char c = s_[i_++];
        bool overflow = false;
        std::uint64_t sig = 0;
        // A leading zero may not be followed by a digit: "01" is an invalid number.
        if (c == '0') {
            if (int d = peek_or_null(); d >= '0' && d <= '9') throw peek_fault("invalid number");
        } else if (c >= '1' && c <= '9') {
            sig = static_cast<std::uint64_t>(c - '0');
            while (true) {
                int d = peek_or_null();
                if (d < '0' || d > '9') break;
                std::uint64_t digit = static_cast<std::uint64_t>(d - '0');
                // sig * 10 + digit must fit in 64 bits. Past UINT64_MAX (for example
                // 18446744073709551616) sig stops growing and the number becomes a float;
                // 18446744073709551615 still fits.
                if (!overflow && sig > (UINT64_MAX - digit) / 10) overflow = true;
                if (!overflow) sig = sig * 10 + digit;
                eat();
            }
        } else {
            throw fault("invalid number");
        }
        // An integer that overflowed is valued as a float from its text.
        bool is_float = overflow;
        if (peek_or_null() == '.') {
            is_float = true;
            eat();
            bool digit = false;
            while (peek_or_null() >= '0' && peek_or_null() <= '9') {
                eat();
                digit = true;
            }
            // "1." needs a digit after the point. At the end of text this is an EOF fault unless
            // the value is only being skipped.
            if (!digit) {
                if (at_end() && !ignore) throw peek_fault("EOF while parsing a value");
                throw peek_fault("invalid number");
            }
        }
        // The exponent needs at least one digit after its optional sign.
        if (int e = peek_or_null(); e == 'e' || e == 'E') {
            is_float = true;
            eat();
            if (int sg = peek_or_null(); sg == '+' || sg == '-') eat();
            if (at_end()) {
                if (ignore) throw fault("invalid number");
                throw fault("EOF while parsing a value");
            }
            char d = s_[i_++];
            if (d < '0' || d > '9') throw fault("invalid number");
            while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
        }
        // A skipped number returns the empty default; callers ignore it.
        if (ignore) return n;
        if (is_float) {
            std::string digits(s_.substr(start, i_ - start));
            // Values too large for a double, such as 1e400, become infinity and are refused.
            double v = std::strtod(digits.c_str(), nullptr);
            if (std::isinf(v)) throw fault("number out of range");
            n.kind = Number::floating;
            n.f = positive ? v : -v;
        } else if (positive) {
            n.u = sig;
        } else if (sig == 0 || sig > (std::uint64_t{1} << 63)) {
            // -0 and values below the signed range are floating point
            n.kind = Number::floating;
            // "-0" gives the float -0.0. "-9223372036854775809" has sig 2^63 + 1, which is below
            // the signed range, so it becomes a float.
            n.f = -static_cast<double>(sig);
        } else {
            n.kind = Number::negative_int;
            // Unsigned 0 - sig wraps to the two's complement pattern: sig 5 gives -5, and sig 2^63
            // gives INT64_MIN.
            n.i = static_cast<std::int64_t>(0 - sig);
        }
        return n;
    }

    // --- strings -----------------------------------------------------------------
    // Reads a string whose opening quote is consumed. `decode` keeps the
    // text (escapes resolved, UTF-8 checked); otherwise it is only checked.
    std::string parse_str(bool decode) {
        // Plain runs are copied in one append each; escapes are resolved between runs.
        std::string out;
        while (true) {
            std::size_t run = i_;
            while (i_ < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[i_]);
                // A run stops at a quote, a backslash or any byte below 0x20.
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++i_;
            }
            if (decode) out.append(s_.substr(run, i_ - run));
            if (at_end()) throw fault("EOF while parsing a string");
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                // UTF-8 is checked once the closing quote is reached, so the fault lies after the
                // quote.
                if (decode && !valid_utf8(out)) throw fault("invalid unicode code point");
                return out;
            }
            if (c == '\\') {
                ++i_;
                parse_escape(out, decode);
                continue;
            }
            // When decoding, the control byte counts as read and the position lies past it. When
            // only checking, the position is at the byte.
            if (decode) ++i_;
            throw fault("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }

    // Called with the backslash consumed; the byte after it picks the escape.
    void parse_escape(std::string& out, bool decode) {
        if (at_end()) throw fault("EOF while parsing a string");
        char c = s_[i_++];
        char plain = 0;
        switch (c) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                // The four hex digits are read even when only checking, so malformed hex fails the
                // same way in skipped values. Surrogate pairs are checked only when decoding.
                std::uint32_t n = hex_escape();
                if (!decode) return;
                // A code from DC00 to DFFF that is not preceded by a leading half is refused.
                if (n >= 0xDC00 && n <= 0xDFFF) throw fault("lone leading surrogate in hex escape");
                // Codes outside the surrogate ranges are appended directly.
                if (n < 0xD800 || n > 0xDBFF) {
                    append_utf8(out, n);
                    return;
                }
                // a leading surrogate needs its trailing half
                for (char want : {'\\', 'u'}) {
                    if (at_end()) throw fault("EOF while parsing a string");
                    if (s_[i_++] != want) throw fault("unexpected end of hex escape");
                }
                std::uint32_t n2 = hex_escape();
                if (n2 < 0xDC00 || n2 > 0xDFFF) throw fault("lone leading surrogate in hex escape");
                append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
                return;
            }
            default: throw fault("invalid escape");
        }
        if (decode) out += plain;
    }

    std::uint32_t hex_escape() {
        // With fewer than four bytes left, the reader moves to the end, so the fault is placed at
        // the end of text.
        if (s_.size() - i_ < 4) {
            i_ = s_.size();
            throw fault("EOF while parsing a string");
        }
        std::uint32_t v = 0;
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_ + static_cast<std::size_t>(k)];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else ok = false;
        }
        // All four bytes are consumed even when one is not hex, so the fault lies past them.
        i_ += 4;
        if (!ok) throw fault("invalid escape");
        return v;
    }

    // --- skipping ----------------------------------------------------------------
    // Skips one value of any kind. Iterative, so nesting depth costs only
    // memory for the stack of open containers.
    void ignore_value() {
        // One byte per open container, innermost last.
        std::string open;  // '[' or '{' for each open container
        while (true) {
            int c = skip_ws();
            // Reached at the start of each element, key value or top-level value.
            if (c < 0) throw peek_fault("EOF while parsing a value");
            bool opened = false;
            switch (c) {
                case 'n': eat(); parse_ident("ull"); break;
                case 't': eat(); parse_ident("rue"); break;
                case 'f': eat(); parse_ident("alse"); break;
                case '-': eat(); parse_number(false, true); break;
                case '0': case '1': case '2': case '3': case '4':
                case '5': case '6': case '7': case '8': case '9': parse_number(true, true); break;
                case '"': eat(); parse_str(false); break;
                case '[':
                case '{':
                    open += static_cast<char>(c);
                    eat();
                    opened = true;
                    break;
                default: throw peek_fault("expected value");
            }
            // A top-level scalar is complete once read.
            if (open.empty()) return;
            // After a value (or an opening bracket): close containers until
            // another element is due.
            bool accept_comma = !opened;
            // Closes as many containers as end here, then stops when another element is due.
            while (true) {
                char frame = open.back();
                int d = skip_ws();
                // A comma means another element or key follows in the innermost container.
                if (d == ',' && accept_comma) {
                    eat();
                    break;
                }
                if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                    eat();
                    open.pop_back();
                    if (open.empty()) return;
                    accept_comma = true;
                    continue;
                }
                // The end of text inside a container is named after the innermost one.
                if (d < 0) throw peek_fault(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
                if (accept_comma) throw peek_fault(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
                // Just after an opening bracket, anything other than its closing bracket is read
                // as the first element.
                break;
            }
            // Inside an object the next item needs its key and colon before the value is read on
            // the next pass.
            if (open.back() == '{') {
                int d = skip_ws();
                if (d < 0) throw peek_fault("EOF while parsing an object");
                if (d != '"') throw peek_fault("key must be a string");
                eat();
                parse_str(false);
                d = skip_ws();
                if (d < 0) throw peek_fault("EOF while parsing an object");
                if (d != ':') throw peek_fault("expected `:`");
                eat();
            }
        }
    }
};

}  // namespace

// Faults never leave this function; each becomes an error text ending in its line and column.
Result<std::vector<JsonFieldValue>> read_json_struct(std::string_view text, std::string_view name,
                                                     std::span<const JsonFieldSpec> fields) {
    Reader reader(text, name, fields);
    try {
        return reader.read();
    } catch (Fault& f) {
        return make_error(f.message + reader.position_text(f.index.value_or(reader.index())));
    }
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for_each_utf8_unit(text, [&](std::string_view unit) {
        if (unit.size() > 1) {
            out += unit;
            return;
        }
        const auto c = static_cast<unsigned char>(unit[0]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    });
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    // The text plus its two quotes; escapes may grow the result beyond this.
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

}  // namespace nuvra
