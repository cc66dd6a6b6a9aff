/*
 * Turns a JSON world description into the simulated HID device table and a USB device count, and
 * keeps it applied while the file changes. parse_world parses the text, then read_world and
 * read_device convert it member by member; any member at fault throws a WorldFault naming its
 * place, such as "hid_devices[1].vendor_id", which parse_world turns into an error result.
 * apply_world pushes a World into the HID simulator and, with hot-plug on, injects a USB arrival
 * or removal for each difference. WorldWatcher reads the file once when built and, when following
 * changes, runs a thread that waits on inotify for the folder and on an eventfd for stop, calling
 * check_now on relevant events. check_now skips unchanged content, retries while a parse fails and
 * the file is still changing, and keeps the last good world when it gives up; counters under a
 * separate mutex let tests wait for an application.
 */
#include "sim_world.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_describe.h"
#include "core/print_line.h"
#include "usb_sim_control.h"

namespace nuvra::sim {
namespace {

using nlohmann::json;

// A member at fault: the message names it by its place in the file.
struct WorldFault {
    // The complete message, "where: what".
    std::string text;
};

// The reader helpers below unwind to parse_world, the only place that catches WorldFault.
[[noreturn]] void fault(const std::string& where, const std::string& what) { throw WorldFault{where + ": " + what}; }

[[noreturn]] void wrong_type(const std::string& where, const json& v, std::string_view expected) {
    fault(where, invalid_type_text(describe_found(v), expected));
}

// Floats such as 1.0 fail as a wrong type. Unsigned values above LLONG_MAX are caught before the
// cast, so 18446744073709551615 is reported as an invalid value instead of wrapping to -1.
long long integer(const std::string& where, const json& v, long long min, long long max, std::string_view expected) {
    if (!v.is_number_integer()) wrong_type(where, v, expected);
    long long n = 0;
    if (v.is_number_unsigned()) {
        auto u = v.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            fault(where, invalid_value_text(describe_found(v), expected));
        n = static_cast<long long>(u);
    } else {
        n = v.get<long long>();
    }
    // Both bounds are inclusive: with u16, 65535 passes and 65536 fails.
    if (n < min || n > max) fault(where, invalid_value_text(describe_found(v), expected));
    return n;
}

// Bounding to 0..0xFFFF first means the cast never truncates.
unsigned short u16(const std::string& where, const json& v) {
    return static_cast<unsigned short>(integer(where, v, 0, 0xFFFF, "an integer from 0 to 65535"));
}

bool boolean(const std::string& where, const json& v) {
    if (!v.is_boolean()) wrong_type(where, v, "a boolean");
    return v.get<bool>();
}

// A library string: text (UTF-8), null (absent), or an array of code points
// for texts JSON cannot carry (unpaired surrogates).
WideText wide_text(const std::string& where, const json& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return widen_utf8(v.get<std::string>());
    if (v.is_array()) {
        std::wstring out;
        // Each element is checked on its own, so an error names it, e.g.
        // "hid_devices[0].serial[2]"; surrogate values are not excluded, which is the point of
        // this form.
        for (std::size_t i = 0; i < v.size(); ++i)
            out.push_back(static_cast<wchar_t>(
                integer(fmt::format("{}[{}]", where, i), v[i], 0, 0x10FFFF, "a code point from 0 to 1114111")));
        return out;
    }
    // wrong_type never returns, so no return statement follows.
    wrong_type(where, v, "a string, null or an array of code points");
}

// Bytes as hexadecimal text ("02 90 33") or as an array of numbers.
Bytes bytes(const std::string& where, const json& v) {
    if (v.is_string()) {
        auto parsed = parse_hex_bytes(v.get<std::string>());
        if (!parsed) fault(where, invalid_value_text(describe_found(v), "hexadecimal bytes such as \"02 90 33\""));
        return *parsed;
    }
    if (v.is_array()) {
        Bytes out;
        // Each element is bounded to 0..255 before the narrowing cast.
        for (std::size_t i = 0; i < v.size(); ++i)
            out.push_back(static_cast<unsigned char>(
                integer(fmt::format("{}[{}]", where, i), v[i], 0, 255, "a byte from 0 to 255")));
        return out;
    }
    wrong_type(where, v, "hexadecimal bytes as a string, or an array of bytes");
}

// Accepts one to three decimal digits: "7" and "007" both give 7, while "256", "-1" and "0x2"
// fail. Keys such as "2" and "02" name the same ID, and the one visited later overwrites the
// other.
int id_key(const std::string& where, const std::string& key) {
    int n = 0;
    if (key.empty() || key.size() > 3) fault(where, fmt::format("key \"{}\" is not a number from 0 to 255", key));
    for (char c : key) {
        if (c < '0' || c > '9') fault(where, fmt::format("key \"{}\" is not a number from 0 to 255", key));
        n = n * 10 + (c - '0');
    }
    // The three-digit cap keeps n at most 999 here, so the arithmetic cannot overflow.
    if (n > 255) fault(where, fmt::format("key \"{}\" is not a number from 0 to 255", key));
    return n;
}

void require_object(const std::string& where, const json& v) {
    if (!v.is_object()) wrong_type(where, v, "a map");
}

// Starts from healthy_unit at "/dev/hidraw<index>", so omitted members keep the healthy values;
// {"fail_read": true} at index 1 gives a healthy unit at /dev/hidraw1 whose reads fail.
HidSimDevice read_device(std::size_t index, const json& v) {
    const std::string at = fmt::format("hid_devices[{}]", index);
    require_object(at, v);
    HidSimDevice d = healthy_unit(fmt::format("/dev/hidraw{}", index));
    for (auto& [key, value] : v.items()) {
        const std::string where = at + "." + key;
        if (key == "path") {
            // The array form lets the path carry raw bytes that are not valid UTF-8.
            if (value.is_string()) d.path = value.get<std::string>();
            else if (value.is_array()) {
                Bytes raw = bytes(where, value);
                d.path.assign(raw.begin(), raw.end());
            } else wrong_type(where, value, "a string or an array of bytes");
        } else if (key == "vendor_id") d.vendor_id = u16(where, value);
        else if (key == "product_id") d.product_id = u16(where, value);
        else if (key == "usage_page") d.usage_page = u16(where, value);
        else if (key == "usage") d.usage = u16(where, value);
        else if (key == "manufacturer") d.manufacturer = wide_text(where, value);
        else if (key == "product") d.product = wide_text(where, value);
        else if (key == "serial") d.serial = wide_text(where, value);
        else if (key == "release") d.release = u16(where, value);
        else if (key == "interface")
            d.interface_number = static_cast<int>(integer(where, value, std::numeric_limits<int>::min(),
                                                          std::numeric_limits<int>::max(), "a 32-bit integer"));
        else if (key == "indexed_strings") {
            require_object(where, value);
            // Clearing first makes the listed strings replace the healthy unit's string 8 instead
            // of adding to it; an empty map leaves no readable string.
            d.indexed_strings.clear();
            for (auto& [k, s] : value.items()) {
                // null: reading that string fails.
                d.indexed_strings[id_key(where, k)] = wide_text(where + "." + k, s);
            }
        } else if (key == "feature_reports") {
            require_object(where, value);
            // As above: the listed reports replace the healthy report 2, and an empty map makes
            // every report read fail.
            d.feature_reports.clear();
            for (auto& [k, r] : value.items()) {
                int id = id_key(where, k);
                if (r.is_null()) d.feature_reports[id] = std::nullopt;  // reading that report fails
                else d.feature_reports[id] = bytes(where + "." + k, r);
            }
        } else if (key == "fail_open") d.fail_open = boolean(where, value);
        else if (key == "fail_read") d.fail_read = boolean(where, value);
        else if (key == "fail_nonblocking") d.fail_nonblocking = boolean(where, value);
        else if (key == "fail_device_info") d.fail_device_info = boolean(where, value);
        else fault(where, "unknown member");
    }
    return d;
}

// Unknown top-level members fault; members left out keep the World defaults.
World read_world(const json& root) {
    require_object("world", root);
    World w;
    for (auto& [key, value] : root.items()) {
        // The location string is the bare key, since these members sit at the top level.
        if (key == "usb_device_count")
            w.usb_device_count = static_cast<std::size_t>(integer(key, value, 0, 10000, "an integer from 0 to 10000"));
        else if (key == "hotplug") w.hotplug = boolean(key, value);
        else if (key == "hid_devices") {
            if (!value.is_array()) wrong_type(key, value, "a sequence");
            // Paths must be unique because the HID table is keyed by path. Default paths count
            // too: a device without a path at index 0 gets /dev/hidraw0, so a later device naming
            // "/dev/hidraw0" faults at its own path.
            std::set<std::string> seen;
            for (std::size_t i = 0; i < value.size(); ++i) {
                w.hid_devices.push_back(read_device(i, value[i]));
                if (!seen.insert(w.hid_devices.back().path).second)
                    fault(fmt::format("hid_devices[{}].path", i), "the same path is listed twice");
            }
        } else fault(key, "unknown member");
    }
    return w;
}

}  // namespace

// Two stages: JSON syntax errors carry the library's message, and structural errors carry the
// WorldFault text.
Result<World> parse_world(std::string_view json_text) {
    json root;
    try {
        root = json::parse(json_text);
    } catch (const json::exception& e) {
        return make_error(e.what());
    }
    try {
        return read_world(root);
    } catch (const WorldFault& f) {
        return make_error(f.text);
    }
}

// gone and added are computed before set_devices, because afterwards the table no longer shows
// what was plugged in before.
void apply_world(const World& world) {
    // Units unplugged and plugged in by this world, for their USB events.
    std::vector<HidSimDevice> gone, added;
    for (const auto& path : hid::paths()) {
        bool kept = std::any_of(world.hid_devices.begin(), world.hid_devices.end(),
                                [&](const HidSimDevice& d) { return d.path == path; });
        // The device is looked up again after paths(), and the check tolerates it having vanished
        // in between.
        if (auto d = hid::device(path); d && !kept) gone.push_back(*d);
    }
    for (const auto& d : world.hid_devices)
        if (!hid::device(d.path)) added.push_back(d);

    hid::set_devices(world.hid_devices);
    usb::set_hotplug_supported(world.hotplug);
    const std::size_t target = world.usb_count();
    // Without hot-plug the count is set directly and no events are injected.
    if (!world.hotplug) {
        usb::set_device_count(target);
        return;
    }
    // With hot-plug on, every change is an event the program can see: a unit
    // leaving or arriving is its own USB removal or arrival (with its ids),
    // and the rest of the count moves with other devices.
    for (const auto& d : gone)
        if (!usb::inject_removal_of(d.vendor_id, d.product_id)) usb::inject_removal();
    for (const auto& d : added) usb::inject_arrival(d.vendor_id, d.product_id);
    // n starts from the count after the unit events; with 3 devices and a target of 5, two generic
    // arrivals follow. At most one of these two loops does anything.
    for (std::size_t n = usb::device_count(); n < target; ++n)
        usb::inject_arrival(usb::GENERIC_VENDOR_ID, usb::GENERIC_PRODUCT_ID);
    for (std::size_t n = usb::device_count(); n > target; --n)
        if (!usb::inject_removal_of(usb::GENERIC_VENDOR_ID, usb::GENERIC_PRODUCT_ID)) usb::inject_removal();
}

WorldWatcher::WorldWatcher(std::filesystem::path file, Report report, Follow follow)
    : file_(std::move(file)), report_(std::move(report)) {
    // An empty report callback falls back to printing the line as an error.
    if (!report_) report_ = [](std::string_view line) { print_error(line); };
    if (follow == Follow::changes) {
        // The folder, not the file: a rename over the file or its re-creation
        // makes a new file that a watch on the old one would not see. Set up
        // before the first read, so that no change falls between the two.
        const std::filesystem::path dir = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
        // Non-blocking, so the drain loop in run ends when the queue is empty instead of blocking.
        inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_fd_ < 0 ||
            inotify_add_watch(inotify_fd_, dir.c_str(),
                              IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
            // When the watch cannot be set, the file is still read once below, but no thread is
            // started.
            report_(fmt::format("nuvra-sim: cannot follow the world file {}: {}", file_.string(), std::strerror(errno)));
            if (inotify_fd_ >= 0) close(inotify_fd_);
            inotify_fd_ = -1;
        }
    }
    check_now();
    if (inotify_fd_ >= 0) {
        // The eventfd exists only alongside the thread; the destructor writes to it to wake poll.
        stop_fd_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { run(); });
    }
}

// Writing 1 to the eventfd makes poll report fds[1], so run returns and the join completes.
WorldWatcher::~WorldWatcher() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        (void)!write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (stop_fd_ >= 0) close(stop_fd_);
    if (inotify_fd_ >= 0) close(inotify_fd_);
}

void WorldWatcher::run() {
    pthread_setname_np(pthread_self(), "world-watcher");
    const std::string name = file_.filename().string();
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    alignas(inotify_event) char buf[4096];
    for (;;) {
        // No timeout: the thread runs only when the folder changes.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            report_(fmt::format("nuvra-sim: stopped following the world file {}: {}", file_.string(), std::strerror(errno)));
            return;
        }
        // Stop takes precedence: folder events still queued at shutdown are dropped.
        if (fds[1].revents) return;
        {
            std::lock_guard lock(mutex_);
            // Every wake is counted, including wakes for other files in the folder.
            ++wakes_;
        }
        bool ours = false;
        bool folder_gone = false;
        ssize_t len;
        // Drains every queued event before deciding, so a burst of changes leads to one check.
        while ((len = read(inotify_fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + len;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(p);
                if (ev->mask & IN_Q_OVERFLOW) ours = true;  // changes were lost: look anyway
                if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) folder_gone = true;
                // Only events naming the file's base name count; other files in the folder are
                // ignored.
                if (ev->len && name == ev->name) ours = true;
                // Each event is followed by its variable-length name, ev->len bytes long.
                p += sizeof(inotify_event) + ev->len;
            }
        }
        // A vanished folder also triggers a check, so the failed read gets reported.
        if (ours || folder_gone) check_now();
        if (folder_gone) {
            report_(fmt::format("nuvra-sim: the folder of the world file {} is gone; the world stays as it is",
                                file_.string()));
            // poll ignores a negative fd, so from now on the thread only waits for stop.
            fds[0].fd = -1;  // nothing more will come from it
        }
    }
}

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& p, std::string& why) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

bool WorldWatcher::check_now() {
    // check_mutex_ serializes the constructor's call with the thread's. It is separate from
    // mutex_, so count readers and waiters are not held up during reads, settle pauses and
    // application.
    std::lock_guard check(check_mutex_);
    std::string why;
    auto content = read_whole(file_, why);
    if (!content) {
        std::string line = fmt::format("nuvra-sim: cannot read the world file {}: {}", file_.string(), why);
        // last_reported_ keeps an unchanged failure from being reported again on every wake.
        if (line != last_reported_) report_(line);
        last_reported_ = line;
        // Forgetting the content makes a file that comes back with the same text get applied
        // again.
        last_content_.reset();
        return false;
    }
    // Unchanged content, such as after an attribute change, does nothing, and an unchanged bad
    // file is not parsed again.
    if (content == last_content_) return false;

    auto world = parse_world(*content);
    // A writer may be half-way through the file (an empty file is one that
    // was just truncated): judge it only once it stops changing.
    for (int tries = 0; !world && tries < 10; ++tries) {
        settle_pause_();
        auto again = read_whole(file_, why);
        if (!again) break;
        if (*again == *content && !content->empty()) break;
        content = std::move(again);
        world = parse_world(*content);
    }
    // Recorded even on failure, so the same bad text is not parsed again on the next wake.
    last_content_ = *content;
    if (!world) {
        std::string line = fmt::format("nuvra-sim: world file {} not applied, keeping the last good world: {}",
                                       file_.string(), world.error());
        if (line != last_reported_) report_(line);
        last_reported_ = line;
        return false;
    }
    apply_world(*world);
    // Clearing lets a later failure be reported even when its text matches an earlier one.
    last_reported_.clear();
    report_(fmt::format("nuvra-sim: world file {} applied: {} HID device(s), {} USB device(s), hot-plug {}",
                        file_.string(), world->hid_devices.size(), world->usb_count(), world->hotplug ? "on" : "off"));
    {
        std::lock_guard lock(mutex_);
        ++applied_;
    }
    // Notified after mutex_ is released.
    changed_.notify_all();
    return true;
}

std::uint64_t WorldWatcher::wake_count() const {
    std::lock_guard lock(mutex_);
    return wakes_;
}

std::uint64_t WorldWatcher::applied_count() const {
    std::lock_guard lock(mutex_);
    return applied_;
}

// count is a total since construction: after applied_count() returns 1, waiting for 2 waits for
// the next application.
bool WorldWatcher::wait_applied(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return applied_ >= count; });
}

std::unique_ptr<WorldWatcher> start_world_from_env() {
    const char* file = std::getenv(WORLD_ENV);
    // An unset or empty variable leaves no simulated devices; the caller gets nullptr.
    if (!file || !*file) {
        print_error(fmt::format("nuvra-sim: {} is not set; no simulated devices", WORLD_ENV));
        return nullptr;
    }
    // Uses the constructor's default report and follow arguments.
    return std::make_unique<WorldWatcher>(file);
}

}  // namespace nuvra::sim
