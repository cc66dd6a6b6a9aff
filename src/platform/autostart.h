// The login-start facility: a per-user registration that makes the system
// start the program when the user logs on. Linux keeps it as an XDG
// autostart entry, Windows as a Run value with its StartupApproved record.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace nuvra {

class Autostart {
public:
    virtual ~Autostart() = default;
    // Every failure is its text: a system error reads "{description} (os error {code})".
    virtual Result<bool> is_enabled() = 0;
    virtual Status enable() = 0;
    // A missing registration is a failure (the system's file-not-found text).
    virtual Status disable() = 0;
};

struct AutostartSpec {
    std::string app_name;             // the product name
    std::filesystem::path executable;  // full path of the program to start
    std::vector<std::string> args;    // launch arguments, none by default
};

std::shared_ptr<Autostart> make_platform_autostart(AutostartSpec spec);

// The full path of the running executable.
std::filesystem::path current_executable_path();

}  // namespace nuvra
