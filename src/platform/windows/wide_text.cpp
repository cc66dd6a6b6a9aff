/*
 * Converts UTF-8 text to UTF-16 for Windows calls in two passes: one measures the length, one
 * fills the buffer.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

namespace nuvra {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

}  // namespace nuvra
