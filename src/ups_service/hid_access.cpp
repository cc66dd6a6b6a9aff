#include "ups_service/hid_access.h"

#include <cwchar>

#include <fmt/format.h>

namespace nuvra {
namespace {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Library messages are only shown, so anything unreadable becomes U+FFFD.
std::string wide_lossy(const wchar_t* text) {
    std::string out;
    const std::size_t n = std::wcslen(text);
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
                char32_t lo = static_cast<char32_t>(text[i + 1]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
                    ++i;
                    continue;
                }
            }
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) out.append(REPLACEMENT);
        else append_utf8(out, c);
    }
    return out;
}

std::optional<std::wstring> wide_copy(const wchar_t* text) {
    if (!text) return std::nullopt;
    return std::wstring(text);
}

}  // namespace

std::string hid_error_text(hid_device* device) {
    const wchar_t* message = hid_error(device);
    if (!message) return "hidapi error: (could not get error message)";
    return "hidapi error: " + wide_lossy(message);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte
        // (excluding overlong forms, surrogates and code points past U+10FFFF).
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) len = 3, lo = 0xA0;
        else if (b >= 0xE1 && b <= 0xEC) len = 3;
        else if (b == 0xED) len = 3, hi = 0x9F;
        else if (b >= 0xEE && b <= 0xEF) len = 3;
        else if (b == 0xF0) len = 4, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        else if (b == 0xF4) len = 4, hi = 0x8F;
        if (len == 0) {
            out.append(REPLACEMENT);
            ++i;
            continue;
        }
        // Take continuation bytes while they fit; a broken sequence is one
        // replacement for its valid prefix, and the offending byte starts over.
        std::size_t k = 1;
        while (k < len && i + k < n) {
            const unsigned char c = s[i + k];
            const unsigned char min = (k == 1) ? lo : 0x80;
            const unsigned char max = (k == 1) ? hi : 0xBF;
            if (c < min || c > max) break;
            ++k;
        }
        if (k == len) out.append(bytes.substr(i, len));
        else out.append(REPLACEMENT);
        i += k;
    }
    return out;
}

Result<std::string> path_to_c_string(const std::string& path) {
    const auto nul = path.find('\0');
    if (nul != std::string::npos)
        return make_error(fmt::format("nul byte found in provided data at position: {}", nul));
    return path;
}

Result<HidContext> HidContext::create() {
    if (hid_init() != 0) return make_error(hid_error_text(nullptr));
    HidContext context;
    context.refresh_devices();
    return context;
}

void HidContext::refresh_devices() {
    std::vector<HidDeviceEntry> entries;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* info = list; info; info = info->next) {
        HidDeviceEntry e;
        e.raw_path = info->path ? info->path : "";
        e.path = utf8_lossy(e.raw_path);
        e.vendor_id = info->vendor_id;
        e.product_id = info->product_id;
        e.serial_number = wide_copy(info->serial_number);
        e.manufacturer_string = wide_copy(info->manufacturer_string);
        e.product_string = wide_copy(info->product_string);
        e.release_number = info->release_number;
        e.usage_page = info->usage_page;
        e.usage = info->usage;
        e.interface_number = info->interface_number;
        entries.push_back(std::move(e));
    }
    if (list) hid_free_enumeration(list);
    devices_ = std::move(entries);
}

OpenDevice::~OpenDevice() {
    if (device_) hid_close(device_);
}

}  // namespace nuvra
