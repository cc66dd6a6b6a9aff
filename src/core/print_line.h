// Log lines: whole lines to standard output, one writer at a time, flushed.
// A line that cannot be written is dropped: there may be no console at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace nuvra {

void print_line(std::string_view line);
// One line on standard error (fatal reports and start-up failures).
void print_error(std::string_view line);

// Makes the writes that the system would answer with a signal fail with an
// error instead of ending the process: to a pipe whose reader is gone
// (SIGPIPE: such lines are dropped) and past the file-size limit (SIGXFSZ: a
// save fails with "File too large"). Called before anything prints.
void ignore_write_signals();

template <typename... Args>
void print_fmt(fmt::format_string<Args...> f, Args&&... args) {
    print_line(fmt::format(f, std::forward<Args>(args)...));
}

// Test aid: while alive, every line printed by any thread is also recorded.
class LineCapture {
public:
    LineCapture();
    ~LineCapture();
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

    std::vector<std::string> lines() const;
    void clear();
    // Lines that contain `needle`.
    std::vector<std::string> matching(std::string_view needle) const;
    bool contains(std::string_view line) const;
};

}  // namespace nuvra
