/*
 * Turns a Windows error code into the system's own message, trimmed of trailing line breaks and
 * blanks and converted to UTF-8, followed by " (os error {code})"; a code with no system text
 * gives "Unknown error {code}" instead.
 */
#include "platform/os_error.h"

#include <windows.h>

#include <fmt/format.h>

#include "core/utf8.h"

namespace nuvra {

std::string os_error_text(int code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) {
        while (n && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
        text = *wide_to_utf8(std::wstring_view(buf, n), InvalidWide::replace);
    }
    if (buf) LocalFree(buf);
    if (text.empty()) text = fmt::format("Unknown error {}", code);
    return fmt::format("{} (os error {})", text, code);
}

}  // namespace nuvra
