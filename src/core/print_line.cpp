#include "core/print_line.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "core/utf8.h"

namespace nuvra {
namespace {

std::mutex& out_mutex() {
    static std::mutex m;
    return m;
}

// Guarded by out_mutex().
std::vector<std::string>* captured = nullptr;
int capture_depth = 0;

// Lines carry outside text (a unit's product and serial strings, system
// messages); control characters in them could break the line or drive the
// reader's terminal. Tab stays; C0, DEL and the C1 code points are written
// as \xNN (\u00NN for C1, which take two bytes in UTF-8). A byte that is
// not part of valid UTF-8 is written as \xNN too: to a terminal that is not
// in UTF-8 mode a lone 0x9B is CSI.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

void append_escaped_byte(std::string& out, unsigned char c) { out += fmt::format("\\x{:02x}", c); }

void append_visible(std::string& out, std::string_view line) {
    std::size_t bad;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t n = utf8_sequence(line, i, bad);
        const auto c = static_cast<unsigned char>(line[i]);
        if (n == 0) {
            // Only the broken bytes; what follows them is looked at afresh.
            for (std::size_t k = 0; k < bad; ++k) append_escaped_byte(out, static_cast<unsigned char>(line[i + k]));
            i += bad;
            continue;
        }
        if (n == 1 && is_control(c)) {
            append_escaped_byte(out, c);
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(line[i + 1]));
        } else {
            out.append(line, i, n);
        }
        i += n;
    }
}

void write_line(std::FILE* stream, std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    append_visible(whole, line);
    whole += '\n';
    std::lock_guard lock(out_mutex());
    // Written at once, so that no other writer's output lands inside the
    // line. A stream that fails (no reader, no console) loses the line and
    // nothing more: the failed flush discards it and the next line tries anew.
    if (std::fwrite(whole.data(), 1, whole.size(), stream) != whole.size() || std::fflush(stream) != 0)
        std::clearerr(stream);
    if (captured && stream == stdout) captured->emplace_back(whole, 0, whole.size() - 1);
}

}  // namespace

void print_line(std::string_view line) { write_line(stdout, line); }
void print_error(std::string_view line) { write_line(stderr, line); }

void ignore_write_signals() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

LineCapture::LineCapture() {
    std::lock_guard lock(out_mutex());
    if (capture_depth++ == 0) captured = new std::vector<std::string>();
    else captured->clear();
}

LineCapture::~LineCapture() {
    std::lock_guard lock(out_mutex());
    if (--capture_depth == 0) {
        delete captured;
        captured = nullptr;
    }
}

std::vector<std::string> LineCapture::lines() const {
    std::lock_guard lock(out_mutex());
    return captured ? *captured : std::vector<std::string>{};
}

void LineCapture::clear() {
    std::lock_guard lock(out_mutex());
    if (captured) captured->clear();
}

std::vector<std::string> LineCapture::matching(std::string_view needle) const {
    std::vector<std::string> out;
    for (auto& l : lines())
        if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
}

bool LineCapture::contains(std::string_view line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace nuvra
