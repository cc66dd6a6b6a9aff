#include "framework/qt/display.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <variant>

#ifdef __linux__
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client-core.h>
#include <wayland-client-protocol.h>
#include <xcb/xcb.h>
#endif

#include "core/thread.h"

namespace nuvra {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool empty(const std::optional<std::string>& v) { return !v || v->empty(); }

// The value after the last `-name` or `--name` argument, as Qt's own
// argument parsing takes it (a form `-name=value` is not Qt's).
std::optional<std::string> argument(const std::vector<std::string>& args, const std::string& name) {
    std::optional<std::string> found;
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "-" + name || args[i] == "--" + name) found = args[++i];
    return found;
}

bool names_a_platform(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-platform" || a == "--platform"; });
}

// The pieces between separators, empty ones included.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t to = text.find(separator, from);
        if (to == std::string::npos) to = text.size();
        out.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

#ifdef __linux__
using Clock = std::chrono::steady_clock;

// The milliseconds left until `deadline`, rounded up so that a poll never
// wakes just before it; none once it has passed.
int millis_until(Clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = ceil<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

// Connects to the compositor's socket within the wait. A compositor whose
// listen queue is full holds a blocking connect until it takes one from the
// queue; the send timeout bounds that wait (the connect then fails with
// EAGAIN), where a non-blocking connect would give up at once. The socket,
// or the answer without one.
std::variant<int, DisplayAnswer> connect_compositor(const sockaddr_un& addr, Clock::time_point deadline) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return DisplayAnswer::absent;
    using namespace std::chrono;
    for (;;) {
        // A timeout of zero would mean none at all.
        const auto left = std::max(duration_cast<microseconds>(deadline - Clock::now()), microseconds(1));
        const timeval timeout{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
        if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) break;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
        // A signal cuts the wait short; the rest of it still counts.
        if (errno == EINTR && Clock::now() < deadline) continue;
        const int e = errno;
        close(fd);
        return e == EAGAIN || e == EINTR ? DisplayAnswer::stuck : DisplayAnswer::absent;
    }
    close(fd);
    return DisplayAnswer::absent;
}

// One round trip: a sync request, answered by its callback's done once the
// compositor has read and handled everything before it, as Qt's Wayland
// plugin waits for its first answers. A compositor that closes the
// connection or answers with a protocol error is none to start on; one
// that is silent until the deadline would hold Qt for ever.
DisplayAnswer round_trip(wl_display* display, Clock::time_point deadline) {
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    if (!callback) return DisplayAnswer::absent;
    static const wl_callback_listener listener = {[](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &done);
    // Twelve bytes into a socket with nothing in it yet: only a closed
    // connection refuses them.
    if (wl_display_flush(display) < 0) {
        wl_callback_destroy(callback);
        return DisplayAnswer::absent;
    }
    const int fd = wl_display_get_fd(display);
    DisplayAnswer answer = DisplayAnswer::stuck;
    while (!done) {
        if (wl_display_prepare_read(display) != 0) {
            // Events already queued come first.
            if (wl_display_dispatch_pending(display) < 0) {
                answer = DisplayAnswer::absent;
                break;
            }
            continue;
        }
        if (Clock::now() >= deadline) {
            wl_display_cancel_read(display);
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, millis_until(deadline));
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno != EINTR) {
                answer = DisplayAnswer::absent;
                break;
            }
            continue;  // the deadline, or a signal: looked at above
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
            answer = DisplayAnswer::absent;
            break;
        }
    }
    if (done) answer = DisplayAnswer::answers;
    wl_callback_destroy(callback);
    return answer;
}

// Whether the compositor Qt's Wayland plugin would connect to answers
// within the wait, counted from the start of the connect. Found where the
// Wayland client library looks for it; asked through that library.
DisplayAnswer compositor_answers(const std::string& name, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    // A socket handed down by the compositor itself: only Qt can tell.
    if (std::getenv("WAYLAND_SOCKET")) return DisplayAnswer::answers;
    std::string path = name;
    if (path.empty() || path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return DisplayAnswer::absent;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) return DisplayAnswer::absent;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const auto connected = connect_compositor(addr, deadline);
    if (const auto* answer = std::get_if<DisplayAnswer>(&connected)) return *answer;
    // The library writes a protocol error on standard error; the probe's
    // are its own, and without a display the fatal error stays the one line.
    // Afterwards it writes as it does by default, for Qt's Wayland plugin.
    wl_log_set_handler_client([](const char*, va_list) {});
    // Takes the socket, and closes it when it fails.
    wl_display* display = wl_display_connect_to_fd(std::get<int>(connected));
    const DisplayAnswer answer = display ? round_trip(display, deadline) : DisplayAnswer::absent;
    if (display) wl_display_disconnect(display);
    wl_log_set_handler_client([](const char* format, va_list args) { std::vfprintf(stderr, format, args); });
    return answer;
}

// Given somewhere to put the screen number, xcb also refuses a screen the
// server does not have, as it does for Qt. Nothing when it does not answer.
xcb_connection_t* connect_x(const std::string& name) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(name.c_str(), &screen);
    if (xcb_connection_has_error(c) == 0) return c;
    xcb_disconnect(c);
    return nullptr;
}

// One X connection being made on its own thread, and what came of it.
struct PendingConnection {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool left = false;  // the waiter gave up; the thread cleans up after itself
    xcb_connection_t* connection = nullptr;
};
#endif

}  // namespace

DisplayEnvironment DisplayEnvironment::current(std::vector<std::string> args) {
    return {std::move(args),         variable("QT_QPA_PLATFORM"), variable("DISPLAY"),
            variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"), variable("QT_PLUGIN_PATH"),
            variable("QT_QPA_PLATFORM_PLUGIN_PATH")};
}

std::vector<DisplayAttempt> display_attempts(const DisplayEnvironment& env, const PlatformPluginFinder& plugins) {
#ifndef __linux__
    return {};  // Qt's platform elsewhere is the system's own
#else
    // Qt 6.4's choice: the last -platform argument, else QT_QPA_PLATFORM,
    // else Wayland first and then X when WAYLAND_DISPLAY is set (even
    // empty) or the session says Wayland, else X. Entries are separated by
    // ';', a plugin's own arguments follow its name after ':'.
    std::string platforms = "xcb";
    if (auto chosen = argument(env.args, "platform"); !empty(chosen))
        platforms = *chosen;
    else if (!empty(env.qt_qpa_platform))
        platforms = *env.qt_qpa_platform;
    else if (env.wayland_display || env.xdg_session_type == "wayland")
        platforms = "wayland;xcb";

    const auto x_display = argument(env.args, "display");
    std::vector<DisplayAttempt> out;
    bool first = true;
    for (const std::string& entry : split(platforms, ';')) {
        if (entry.empty()) continue;
        const std::string name = lower(entry.substr(0, entry.find(':')));
        DisplayAttempt a{DisplayAttempt::Kind::x11, "", "", entry, first};
        first = false;
        // A later entry of a kind already tried would meet the same display.
        const auto seen = [&](bool loadable_only) {
            return std::any_of(out.begin(), out.end(),
                               [&](const DisplayAttempt& o) { return o.kind == a.kind && (o.loadable || !loadable_only); });
        };
        if (name.rfind("wayland", 0) == 0) {
            a.kind = DisplayAttempt::Kind::wayland;
            if (seen(true)) continue;
            // Without its plugin Qt skips the platform, and nothing is
            // connected to; the text says why the display is not used.
            a.loadable = plugins(env, name);
            if (!a.loadable && seen(false)) continue;
            a.name = env.wayland_display.value_or("wayland-0");
            a.shown = !a.loadable            ? "未找到 Qt 的 " + name + " 平台插件"
                      : env.wayland_display ? "WAYLAND_DISPLAY=" + *env.wayland_display
                                            : "WAYLAND_DISPLAY 未设置";
        } else if (name == "xcb") {
            if (seen(false)) continue;
            a.name = x_display ? *x_display : env.display.value_or("");
            a.shown = x_display ? "-display " + *x_display : !empty(env.display) ? "DISPLAY=" + *env.display : "DISPLAY 未设置";
        } else {
            return {};  // a platform that needs no display server of ours to check
        }
        out.push_back(std::move(a));
    }
    return out;
#endif
}

std::vector<std::string> platform_plugin_folders(const DisplayEnvironment& env, const std::string& qt_plugins,
                                                 const std::string& executable_folder) {
    std::vector<std::string> out;
    // The argument wins over the variable, even when it is empty.
    auto own = argument(env.args, "platformpluginpath");
    if (!own) own = env.qt_qpa_platform_plugin_path;
    if (!empty(own)) out.push_back(*own);
    std::vector<std::string> roots = env.qt_plugin_path ? split(*env.qt_plugin_path, ':') : std::vector<std::string>{};
    roots.push_back(qt_plugins);
    roots.push_back(executable_folder);
    for (const auto& root : roots)
        if (!root.empty()) out.push_back(root + "/platforms");
    return out;
}

DisplayProbe::~DisplayProbe() {
#ifdef __linux__
    if (kept_) xcb_disconnect(kept_);
#endif
}

DisplayAnswer DisplayProbe::operator()([[maybe_unused]] const DisplayAttempt& attempt) {
#ifdef __linux__
    if (attempt.kind == DisplayAttempt::Kind::wayland) return compositor_answers(attempt.name, wait_);
    // DISPLAY is read here, not by xcb on the other thread. An empty name
    // is a name xcb cannot parse, as an unset DISPLAY is.
    std::string name = attempt.name;
    if (name.empty()) name = variable("DISPLAY").value_or("");
    auto pending = std::make_shared<PendingConnection>();
    spawn_detached("display probe", [pending, name] {
        xcb_connection_t* c = connect_x(name);
        std::unique_lock lock(pending->mutex);
        if (pending->left) {
            lock.unlock();
            if (c) xcb_disconnect(c);
            return;
        }
        pending->connection = c;
        pending->done = true;
        pending->finished.notify_one();
    });
    std::unique_lock lock(pending->mutex);
    if (!pending->finished.wait_for(lock, wait_, [&] { return pending->done; })) {
        pending->left = true;
        return DisplayAnswer::stuck;
    }
    if (!pending->connection) return DisplayAnswer::absent;
    if (kept_) xcb_disconnect(kept_);
    kept_ = pending->connection;
#endif
    return DisplayAnswer::answers;
}

DisplayAnswer display_answers(const DisplayAttempt& attempt) {
    DisplayProbe probe;
    return probe(attempt);
}

DisplayChoice choose_display(const DisplayEnvironment& env, const std::function<DisplayAnswer(const DisplayAttempt&)>& answers,
                             const PlatformPluginFinder& plugins) {
    const auto attempts = display_attempts(env, plugins);
    if (attempts.empty()) return {};
    if (empty(env.qt_qpa_platform) && !names_a_platform(env.args) && empty(env.display) && empty(env.wayland_display) &&
        !argument(env.args, "display"))
        return {std::nullopt,
                "没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置），无法显示窗口；不显示窗口运行请设置 QT_QPA_PLATFORM=offscreen"};
    std::string tried;
    for (const auto& a : attempts) {
        if (a.loadable && answers(a) == DisplayAnswer::answers) {
            if (a.first) return {};
            return {a.entry, std::nullopt};
        }
        tried += (tried.empty() ? "" : " 和 ") + a.shown;
    }
    return {std::nullopt, "无法连接图形显示（" + tried + "），无法显示窗口；不显示窗口运行请设置 QT_QPA_PLATFORM=offscreen"};
}

std::vector<std::string> qt_arguments(const std::vector<std::string>& args, const std::optional<std::string>& platform) {
    std::vector<std::string> out = args;
    if (!platform) return out;
    // Right after the user's last -platform and its value, else right after
    // the program's name: never where an argument of the user's that wants
    // a value (a bare -platform at the end, which Qt passes over) would take
    // ours for it, and after every -platform of the user's, as the last one
    // wins.
    std::size_t at = std::min<std::size_t>(1, out.size());
    for (std::size_t i = 1; i + 1 < out.size(); ++i)
        if (out[i] == "-platform" || out[i] == "--platform") at = ++i + 1;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), {"-platform", *platform});
    return out;
}

}  // namespace nuvra
