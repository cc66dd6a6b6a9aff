// Fatal errors: an exception that ends the thread it is raised on (or the
// process, with exit code 101, on the main thread).
#pragma once

#include <stdexcept>
#include <string>

namespace nuvra {

class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void fatal(const std::string& message);

// Runs a main-thread body: a FatalError (or any other exception) is printed on
// standard error and ends the process with exit code 101.
template <typename F>
void run_fatal_on_main(F&& body);

void report_fatal_on_main(const char* what);

template <typename F>
void run_fatal_on_main(F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        report_fatal_on_main(e.what());
    }
}

}  // namespace nuvra
