// UTF-8 texts as the wide (UTF-16) texts that the Windows calls take; the
// other way is core's wide_to_utf8.
#pragma once

#include <string>

namespace nuvra {

std::wstring widen(const std::string& text);

}  // namespace nuvra
