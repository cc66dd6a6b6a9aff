// Feeds arbitrary bytes to the UpsConfig reader and to the general record
// reader, and checks what must hold for any input: a record or a failure
// whose position lies inside the text, records that write back and read
// again unchanged, and written strings that always read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_reader.h"
#include "ups_service/records_json.h"

namespace {

using namespace nuvra;

[[noreturn]] void broken(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

bool valid_utf8(std::string_view s) {
    // Written strings keep valid UTF-8 unchanged.
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        unsigned char c1 = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
            return false;
        i += n;
    }
    return true;
}

// A failure ends in " at line L column C" and names a place in the text.
void check_failure(std::string_view text, const std::string& failure) {
    std::size_t at = failure.rfind(" at line ");
    if (at == std::string::npos || at == 0) broken("failure without position", failure);
    unsigned long line = 0, column = 0;
    if (std::sscanf(failure.c_str() + at, " at line %lu column %lu", &line, &column) != 2 || line == 0)
        broken("malformed position", failure);
    std::size_t start = 0;
    for (unsigned long l = 1; l < line; ++l) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) broken("line beyond the text", failure);
        start = nl + 1;
    }
    if (start + column > text.size()) broken("column beyond the text", failure);
    if (text.substr(start, column).find('\n') != std::string_view::npos) broken("column beyond its line", failure);
}

const JsonFieldSpec ANY_FIELDS[] = {
    {"a", JsonFieldKind::u8}, {"b", JsonFieldKind::string}, {"c", JsonFieldKind::boolean}, {"d", JsonFieldKind::u64}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto config = deserialize_ups_config(text);
    if (config) {
        std::string written = serialize_ups_config(config.value());
        auto again = deserialize_ups_config(written);
        if (!again || !(again.value() == config.value())) broken("config does not read back", written);
    } else {
        check_failure(text, config.error());
    }

    auto any = read_json_struct(text, "Any", ANY_FIELDS);
    if (any) {
        const auto& v = any.value();
        std::string written = "{\"d\":" + std::to_string(std::get<std::uint64_t>(v[3])) +
                              ",\"c\":" + (std::get<bool>(v[2]) ? "true" : "false") +
                              ",\"b\":" + json_string(std::get<std::string>(v[1])) +
                              ",\"a\":" + std::to_string(std::get<std::uint64_t>(v[0])) + "}";
        auto again = read_json_struct(written, "Any", ANY_FIELDS);
        if (!again || again.value() != v) broken("record does not read back", written);
        if (std::get<std::uint64_t>(v[0]) > 255) broken("u8 out of range", written);
    } else {
        check_failure(text, any.error());
    }

    // Any bytes written as a JSON string read back; valid UTF-8 unchanged.
    std::string quoted = "[1," + json_string(text) + ",false,2]";
    auto back = read_json_struct(quoted, "Any", ANY_FIELDS);
    if (!back) broken("written string does not read", back.error());
    if (valid_utf8(text) && std::get<std::string>(back.value()[1]) != text) broken("string changed", quoted);
    return 0;
}
