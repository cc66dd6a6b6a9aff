// The operating system's failure text in the form the program shows
// everywhere: the system's description, then " (os error {code})".
#pragma once

#include <string>

namespace nuvra {

std::string os_error_text(int code);

}  // namespace nuvra
