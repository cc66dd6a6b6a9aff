// The display check before the application object: which displays Qt 6.4
// will try for which environment and arguments, the text when none answers,
// and the two probes against sockets and stand-in X servers that answer,
// answer late, answer without the screen asked for, or never answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-server-core.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "framework/qt/display.h"
#include "test_support.h"

namespace nuvra {

void PrintTo(DisplayAnswer a, std::ostream* os) {
    *os << (a == DisplayAnswer::answers ? "answers" : a == DisplayAnswer::absent ? "absent" : "stuck");
}

namespace {

using test::ScopedEnv;
using test::TempDir;
using namespace std::chrono_literals;

// Long enough that a probe that waited it out fails the test's own bound.
constexpr auto LONG_WAIT = std::chrono::milliseconds(60s);
constexpr auto AT_ONCE = 30s;

const std::string NO_DISPLAY =
    "没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置），无法显示窗口；不显示窗口运行请设置 QT_QPA_PLATFORM=offscreen";
std::string cannot_connect(const std::string& shown) {
    return "无法连接图形显示（" + shown + "），无法显示窗口；不显示窗口运行请设置 QT_QPA_PLATFORM=offscreen";
}

const std::nullopt_t unset = std::nullopt;
// How the text names a Wayland platform whose plugin Qt does not have.
std::string no_plugin(const std::string& platform) { return "未找到 Qt 的 " + platform + " 平台插件"; }

struct Case {
    const char* name;
    DisplayEnvironment env;
    std::vector<std::string> tried;  // each attempt as the text shows it, in order
    std::set<std::string> answering;  // the attempts whose server answers
    std::optional<std::string> expected;
    std::set<std::string> stuck = {};  // the attempts that hold the connection without an answer
    std::optional<std::string> platform = {};  // what Qt is told to start on
    std::set<std::string> plugins = {"wayland", "wayland-egl"};  // the Wayland platforms Qt has a plugin for
};

DisplayEnvironment env(std::vector<std::string> extra_args, std::optional<std::string> platform, std::optional<std::string> display,
                       std::optional<std::string> wayland, std::optional<std::string> session = unset) {
    std::vector<std::string> args{"nuvra"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return {args, platform, display, wayland, session};
}

const std::vector<Case> CASES = {
    {"nothing set", env({}, unset, unset, unset), {"DISPLAY 未设置"}, {}, NO_DISPLAY},
    {"both empty", env({}, "", "", unset), {"DISPLAY 未设置"}, {}, NO_DISPLAY},
    {"a Wayland session without its plugin, nothing set", env({}, unset, unset, unset, "wayland"),
     {no_plugin("wayland"), "DISPLAY 未设置"}, {}, NO_DISPLAY, {}, unset, {}},
    {"an X display that answers", env({}, unset, ":0", unset), {"DISPLAY=:0"}, {"DISPLAY=:0"}, unset},
    {"an X display with nothing there", env({}, unset, ":87", unset), {"DISPLAY=:87"}, {}, cannot_connect("DISPLAY=:87")},
    {"an empty platform is Qt's default", env({}, "", ":87", unset), {"DISPLAY=:87"}, {}, cannot_connect("DISPLAY=:87")},
    {"an X session is X", env({}, unset, ":87", unset, "x11"), {"DISPLAY=:87"}, {}, cannot_connect("DISPLAY=:87")},
    {"offscreen asked for", env({}, "offscreen", ":87", unset), {}, {}, unset},
    {"offscreen asked for, no display", env({}, "offscreen", unset, unset), {}, {}, unset},
    {"offscreen as the fallback", env({}, "xcb;offscreen", ":87", unset), {}, {}, unset},
    {"-platform offscreen", env({"-platform", "offscreen"}, unset, ":87", unset), {}, {}, unset},
    {"--platform offscreen, no display", env({"--platform", "offscreen"}, unset, unset, unset), {}, {}, unset},
    {"-platform over QT_QPA_PLATFORM", env({"-platform", "xcb"}, "offscreen", ":87", unset), {"DISPLAY=:87"}, {}, cannot_connect("DISPLAY=:87")},
    {"the last -platform counts", env({"-platform", "offscreen", "-platform", "xcb"}, unset, ":87", unset), {"DISPLAY=:87"}, {},
     cannot_connect("DISPLAY=:87")},
    {"-platform=offscreen is not Qt's form", env({"-platform=offscreen"}, unset, ":87", unset), {"DISPLAY=:87"}, {},
     cannot_connect("DISPLAY=:87")},
    {"xcb asked for by name, in any case", env({}, "XCB", ":87", unset), {"DISPLAY=:87"}, {}, cannot_connect("DISPLAY=:87")},
    {"xcb asked for with no display", env({}, "xcb", unset, unset), {"DISPLAY 未设置"}, {}, cannot_connect("DISPLAY 未设置")},
    {"-display over DISPLAY", env({"-display", ":5"}, unset, ":87", unset), {"-display :5"}, {"-display :5"}, unset},
    {"--display with nothing there", env({"--display", ":5"}, unset, unset, unset), {"-display :5"}, {}, cannot_connect("-display :5")},
    {"Wayland first, then X; both dead", env({}, unset, ":87", "wayland-9"), {"WAYLAND_DISPLAY=wayland-9", "DISPLAY=:87"}, {},
     cannot_connect("WAYLAND_DISPLAY=wayland-9 和 DISPLAY=:87")},
    {"a compositor that answers", env({}, unset, ":87", "wayland-9"), {"WAYLAND_DISPLAY=wayland-9", "DISPLAY=:87"},
     {"WAYLAND_DISPLAY=wayland-9"}, unset},
    {"no compositor, but X answers: Qt starts on X", env({}, unset, ":0", "wayland-9"), {"WAYLAND_DISPLAY=wayland-9", "DISPLAY=:0"},
     {"DISPLAY=:0"}, unset, {}, "xcb"},
    {"a compositor stuck, X answers: Qt starts on X", env({}, unset, ":0", "wayland-9"), {"WAYLAND_DISPLAY=wayland-9", "DISPLAY=:0"},
     {"DISPLAY=:0"}, unset, {"WAYLAND_DISPLAY=wayland-9"}, "xcb"},
    {"a compositor stuck, no DISPLAY", env({}, unset, unset, "wayland-9"), {"WAYLAND_DISPLAY=wayland-9", "DISPLAY 未设置"}, {},
     cannot_connect("WAYLAND_DISPLAY=wayland-9 和 DISPLAY 未设置"), {"WAYLAND_DISPLAY=wayland-9"}},
    {"WAYLAND_DISPLAY alone, dead", env({}, unset, unset, "wayland-9"), {"WAYLAND_DISPLAY=wayland-9", "DISPLAY 未设置"}, {},
     cannot_connect("WAYLAND_DISPLAY=wayland-9 和 DISPLAY 未设置")},
    {"an empty WAYLAND_DISPLAY still puts Wayland first", env({}, unset, ":87", ""), {"WAYLAND_DISPLAY=", "DISPLAY=:87"}, {},
     cannot_connect("WAYLAND_DISPLAY= 和 DISPLAY=:87")},
    {"a Wayland session without WAYLAND_DISPLAY", env({}, unset, ":87", unset, "wayland"), {"WAYLAND_DISPLAY 未设置", "DISPLAY=:87"},
     {}, cannot_connect("WAYLAND_DISPLAY 未设置 和 DISPLAY=:87")},
    {"wayland asked for, with arguments", env({}, "wayland-egl:foo", unset, "wayland-9"), {"WAYLAND_DISPLAY=wayland-9"}, {},
     cannot_connect("WAYLAND_DISPLAY=wayland-9")},
    {"one attempt per kind", env({}, "xcb;xcb", ":87", unset), {"DISPLAY=:87"}, {}, cannot_connect("DISPLAY=:87")},
    {"no compositor, X stuck", env({}, unset, ":87", "wayland-9"), {"WAYLAND_DISPLAY=wayland-9", "DISPLAY=:87"}, {},
     cannot_connect("WAYLAND_DISPLAY=wayland-9 和 DISPLAY=:87"), {"DISPLAY=:87"}},
    {"X stuck, then a compositor that answers: Qt starts on Wayland", env({}, "xcb;wayland", ":87", "wayland-9"),
     {"DISPLAY=:87", "WAYLAND_DISPLAY=wayland-9"}, {"WAYLAND_DISPLAY=wayland-9"}, unset, {"DISPLAY=:87"}, "wayland"},
    {"X absent, then a compositor that answers: Qt starts on Wayland", env({}, "xcb;wayland", ":87", "wayland-9"),
     {"DISPLAY=:87", "WAYLAND_DISPLAY=wayland-9"}, {"WAYLAND_DISPLAY=wayland-9"}, unset, {}, "wayland"},
    {"the entry Qt starts on keeps its arguments and its case", env({}, "XCB;Wayland-EGL:scale=2", ":87", "wayland-9"),
     {"DISPLAY=:87", "WAYLAND_DISPLAY=wayland-9"}, {"WAYLAND_DISPLAY=wayland-9"}, unset, {"DISPLAY=:87"}, "Wayland-EGL:scale=2"},
    {"a later -platform of our own wins over the user's", env({"-platform", "xcb;wayland"}, unset, ":87", "wayland-9"),
     {"DISPLAY=:87", "WAYLAND_DISPLAY=wayland-9"}, {"WAYLAND_DISPLAY=wayland-9"}, unset, {"DISPLAY=:87"}, "wayland"},
    // Without the plugin Qt goes straight on to X, and so does the check:
    // the compositor is not asked, whether or not it would answer.
    {"no Wayland plugin, X answers: Qt starts on X", env({}, unset, ":0", "wayland-9"), {no_plugin("wayland"), "DISPLAY=:0"},
     {"DISPLAY=:0"}, unset, {}, "xcb", {}},
    {"no Wayland plugin, a compositor listening, no DISPLAY", env({}, unset, unset, "wayland-9"), {no_plugin("wayland"), "DISPLAY 未设置"},
     {}, cannot_connect(no_plugin("wayland") + " 和 DISPLAY 未设置"), {}, unset, {}},
    {"no Wayland plugin, X stuck", env({}, unset, ":87", "wayland-9"), {no_plugin("wayland"), "DISPLAY=:87"}, {},
     cannot_connect(no_plugin("wayland") + " 和 DISPLAY=:87"), {"DISPLAY=:87"}, unset, {}},
    {"a Wayland session without its plugin", env({}, unset, ":87", unset, "wayland"), {no_plugin("wayland"), "DISPLAY=:87"}, {},
     cannot_connect(no_plugin("wayland") + " 和 DISPLAY=:87"), {}, unset, {}},
    {"QT_QPA_PLATFORM=wayland alone without its plugin", env({}, "wayland", unset, unset), {no_plugin("wayland")}, {},
     cannot_connect(no_plugin("wayland")), {}, unset, {}},
    {"QT_QPA_PLATFORM=wayland without its plugin, a compositor listening", env({}, "wayland", ":0", "wayland-9"),
     {no_plugin("wayland")}, {}, cannot_connect(no_plugin("wayland")), {}, unset, {}},
    {"-platform wayland-egl with arguments, without its plugin", env({"-platform", "wayland-egl:foo"}, unset, unset, "wayland-9"),
     {no_plugin("wayland-egl")}, {}, cannot_connect(no_plugin("wayland-egl")), {}, unset, {"wayland"}},
    {"a later Wayland entry whose plugin Qt has", env({}, "wayland-egl;wayland;xcb", ":87", "wayland-9"),
     {no_plugin("wayland-egl"), "WAYLAND_DISPLAY=wayland-9", "DISPLAY=:87"}, {"WAYLAND_DISPLAY=wayland-9"}, unset, {}, "wayland",
     {"wayland"}},
    {"two Wayland entries without a plugin are named once", env({}, "wayland-egl;wayland;xcb", ":87", "wayland-9"),
     {no_plugin("wayland-egl"), "DISPLAY=:87"}, {}, cannot_connect(no_plugin("wayland-egl") + " 和 DISPLAY=:87"), {}, unset, {}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DisplayCheck : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayCheck, TriesQtsDisplaysInOrderStartsQtOnTheOneThatAnswersAndNamesThemWhenNoneDoes) {
    const Case& c = GetParam();
    const auto plugins = [&](const DisplayEnvironment&, const std::string& name) { return c.plugins.count(name) > 0; };
    std::vector<std::string> tried;
    for (const auto& a : display_attempts(c.env, plugins)) tried.push_back(a.shown);
    EXPECT_EQ(tried, c.tried);

    std::vector<std::string> asked;
    auto choice = choose_display(
        c.env,
        [&](const DisplayAttempt& a) {
            asked.push_back(a.shown);
            if (c.answering.count(a.shown)) return DisplayAnswer::answers;
            return c.stuck.count(a.shown) ? DisplayAnswer::stuck : DisplayAnswer::absent;
        },
        plugins);
    EXPECT_EQ(choice.missing, c.expected);
    EXPECT_EQ(choice.platform, c.platform);
    // Asked in Qt's order, past those that do not answer, stuck or not, and
    // no further than the first that answers; never one whose plugin Qt has
    // not; with no display named at all, nothing is asked.
    std::vector<std::string> until_answer;
    for (const auto& t : c.tried) {
        if (c.expected == NO_DISPLAY) break;
        if (t.rfind("未找到", 0) == 0) continue;
        until_answer.push_back(t);
        if (c.answering.count(t)) break;
    }
    EXPECT_EQ(asked, until_answer);
}

INSTANTIATE_TEST_SUITE_P(Table, DisplayCheck, ::testing::ValuesIn(CASES), [](const auto& info) {
    std::string n = info.param.name;
    for (auto& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
});

// The platform Qt 6.4 takes from its arguments (measured): the value of the
// last -platform or --platform that has one; a bare one at the end is
// passed over.
std::optional<std::string> platform_qt_takes(const std::vector<std::string>& args) {
    std::optional<std::string> taken;
    for (std::size_t i = 1; i < args.size(); ++i)
        if ((args[i] == "-platform" || args[i] == "--platform") && i + 1 < args.size()) taken = args[++i];
    return taken;
}

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> args;  // as Qt would get them without the check (empty ones left out)
    std::optional<std::string> platform;
    std::vector<std::string> expected;
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ArgumentsCase> ARGUMENTS = {
    {"nothing chosen: the arguments as they are", {"nuvra", "-platform"}, unset, {"nuvra", "-platform"}},
    {"no arguments", {"nuvra"}, "xcb", {"nuvra", "-platform", "xcb"}},
    {"the user's arguments after it", {"nuvra", "-reverse", "x"}, "xcb", {"nuvra", "-platform", "xcb", "-reverse", "x"}},
    // Qt passes over a bare -platform at the end, and so it still does.
    {"a bare -platform at the end", {"nuvra", "-platform"}, "xcb", {"nuvra", "-platform", "xcb", "-platform"}},
    {"a bare --platform at the end", {"nuvra", "-x", "--platform"}, "xcb", {"nuvra", "-platform", "xcb", "-x", "--platform"}},
    // Any other argument that takes a value, left without one at the end.
    {"a bare -display at the end", {"nuvra", "-display"}, "xcb", {"nuvra", "-platform", "xcb", "-display"}},
    {"after the user's -platform", {"nuvra", "-platform", "xcb;wayland"}, "wayland",
     {"nuvra", "-platform", "xcb;wayland", "-platform", "wayland"}},
    {"after the user's last -platform", {"nuvra", "--platform", "a", "-x", "-platform", "xcb;wayland", "-y", "z"}, "wayland",
     {"nuvra", "--platform", "a", "-x", "-platform", "xcb;wayland", "-platform", "wayland", "-y", "z"}},
    {"after the user's -platform, before a bare one", {"nuvra", "-platform", "xcb;wayland", "-platform"}, "wayland",
     {"nuvra", "-platform", "xcb;wayland", "-platform", "wayland", "-platform"}},
    {"after a -platform whose value is -platform", {"nuvra", "-platform", "-platform"}, "xcb",
     {"nuvra", "-platform", "-platform", "-platform", "xcb"}},
};

class QtArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(QtArguments, GiveQtTheChosenPlatformWhereNoArgumentOfTheUsersTakesItAsItsValue) {
    const ArgumentsCase& c = GetParam();
    const auto out = qt_arguments(c.args, c.platform);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(platform_qt_takes(out), c.platform ? c.platform : platform_qt_takes(c.args));
}

INSTANTIATE_TEST_SUITE_P(Table, QtArguments, ::testing::ValuesIn(ARGUMENTS), [](const auto& info) {
    std::string n = info.param.name;
    for (auto& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
});

TEST(DisplayAttempts, AskForTheWaylandPluginByTheEntrysNameInLowerCase) {
    std::vector<std::string> asked;
    const auto plugins = [&](const DisplayEnvironment& e, const std::string& name) {
        EXPECT_EQ(e.qt_plugin_path, "/plugins");
        asked.push_back(name);
        return true;
    };
    auto e = env({}, "Wayland-EGL:scale=2;xcb;WAYLAND", ":87", "wayland-9");
    e.qt_plugin_path = "/plugins";
    const auto attempts = display_attempts(e, plugins);
    EXPECT_EQ(asked, (std::vector<std::string>{"wayland-egl"}));  // the later one would meet the same display
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].entry, "Wayland-EGL:scale=2");
    EXPECT_TRUE(attempts[0].first);
    EXPECT_EQ(attempts[1].entry, "xcb");
    EXPECT_FALSE(attempts[1].first);
}

TEST(DisplayAttempts, NameWhatEachPlatformConnectsTo) {
    auto attempts = display_attempts(env({"-display", ":5"}, unset, ":87", unset, "wayland"), [](auto&, auto&) { return true; });
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].kind, DisplayAttempt::Kind::wayland);
    EXPECT_EQ(attempts[0].name, "wayland-0");  // the Wayland library's default
    EXPECT_EQ(attempts[1].kind, DisplayAttempt::Kind::x11);
    EXPECT_EQ(attempts[1].name, ":5");
    EXPECT_EQ(display_attempts(env({}, unset, ":87", "/run/w"), [](auto&, auto&) { return true; }).at(0).name, "/run/w");
}

// A listening socket at `path` while the object lives: connections queue up
// and nobody ever reads them, as on a compositor that has frozen.
class Listener {
public:
    explicit Listener(const std::string& path) : fd_(test::listen_unix_socket(path)) {}
    ~Listener() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void stop() {
        close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A compositor of the protocol library's own, on a thread of its own: it
// answers a round trip as every compositor does. It serves a listening
// socket, its own at `path` or one it is given; `refuse` answers each client
// with a protocol error instead, and keeps it.
class Compositor {
public:
    explicit Compositor(const std::filesystem::path& path, bool refuse = false)
        : Compositor(test::listen_unix_socket(path), refuse) {}
    explicit Compositor(int listener, bool refuse = false) : display_(wl_display_create()), refuse_(refuse) {
        if (!display_) throw std::runtime_error("wl_display_create");
        // The server library's own complaints would mix with the probe's.
        wl_log_set_handler_server([](const char*, va_list) {});
        created_.owner = this;
        created_.listener.notify = [](wl_listener* l, void* data) {
            Watch* watch = wl_container_of(l, watch, listener);
            watch->owner->client_created(static_cast<wl_client*>(data));
        };
        wl_display_add_client_created_listener(display_, &created_.listener);
        if (listener < 0 || wl_display_add_socket_fd(display_, listener) != 0) throw std::runtime_error("listen");
        // Its own loop: wl_display_terminate() before wl_display_run() has
        // begun would be lost.
        if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        wl_event_loop_add_fd(
            loop, stop_[0], WL_EVENT_READABLE,
            [](int, std::uint32_t, void* data) {
                static_cast<Compositor*>(data)->running_ = false;
                return 0;
            },
            this);
        thread_ = std::thread([this, loop] {
            while (running_) {
                wl_display_flush_clients(display_);
                wl_event_loop_dispatch(loop, -1);
            }
        });
    }
    ~Compositor() {
        close(stop_[1]);
        thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
        close(stop_[0]);
    }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;
    int clients_seen() const { return seen_; }
    int clients_connected() const { return connected_; }

private:
    struct Watch {
        wl_listener listener;
        Compositor* owner;
    };
    // On the compositor's thread.
    void client_created(wl_client* client) {
        ++seen_;
        ++connected_;
        auto& w = watches_.emplace_back();
        w.owner = this;
        w.listener.notify = [](wl_listener* l, void*) {
            Watch* watch = wl_container_of(l, watch, listener);
            --watch->owner->connected_;
        };
        wl_client_add_destroy_listener(client, &w.listener);
        if (refuse_) wl_client_post_implementation_error(client, "not for you");
    }

    wl_display* display_;
    bool refuse_;
    Watch created_{};
    std::list<Watch> watches_;  // the compositor thread's
    std::atomic<int> seen_{0}, connected_{0};
    int stop_[2] = {-1, -1};  // the write end closed: stop
    bool running_ = true;     // the compositor thread's
    std::thread thread_;
};

// A socket that takes each connection and closes it at once, on a thread of
// its own.
class Closer {
public:
    explicit Closer(const std::filesystem::path& path) : fd_(test::listen_unix_socket(path)) {
        if (fd_ < 0 || pipe(control_) != 0) throw std::runtime_error("listen " + path.string());
        thread_ = std::thread([this] {
            pollfd p[2] = {{fd_, POLLIN, 0}, {control_[0], POLLIN, 0}};
            while (poll(p, 2, -1) > 0 && p[1].revents == 0) {
                const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    ++closed_;
                    close(c);
                }
            }
        });
    }
    ~Closer() {
        close(control_[1]);
        thread_.join();
        close(control_[0]);
        close(fd_);
    }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    int closed() const { return closed_; }

private:
    int fd_;
    int control_[2] = {-1, -1};
    std::atomic<int> closed_{0};
    std::thread thread_;
};

DisplayAttempt wayland(const std::string& name) { return {DisplayAttempt::Kind::wayland, name, ""}; }
DisplayAttempt x11(const std::string& name) { return {DisplayAttempt::Kind::x11, name, ""}; }
bool answers(const DisplayAttempt& a) { return display_answers(a) == DisplayAnswer::answers; }

TEST(DisplayAnswers, ACompositorInTheRuntimeFolderAnswersAndIsLeftAgain) {
    TempDir runtime;
    ScopedEnv r("XDG_RUNTIME_DIR", runtime.path().string());
    ScopedEnv s("WAYLAND_SOCKET", unset);
    {
        Compositor compositor(runtime.path() / "wayland-t");
        EXPECT_TRUE(answers(wayland("wayland-t")));
        EXPECT_TRUE(answers(wayland((runtime.path() / "wayland-t").string())));  // a full path
        EXPECT_EQ(compositor.clients_seen(), 2);
        EXPECT_TRUE(test::eventually([&] { return compositor.clients_connected() == 0; })) << "the probe keeps its connection";
        EXPECT_FALSE(answers(wayland("wayland-u")));
        EXPECT_FALSE(answers(wayland("")));
    }
    // The socket file of a compositor that went away.
    EXPECT_FALSE(answers(wayland("wayland-t")));
}

TEST(DisplayAnswers, WithoutARuntimeFolderOnlyAFullPathIsFound) {
    TempDir dir;
    Compositor compositor(dir.path() / "wayland-t");
    ScopedEnv s("WAYLAND_SOCKET", unset);
    ScopedEnv r("XDG_RUNTIME_DIR", unset);
    EXPECT_FALSE(answers(wayland("wayland-t")));
    EXPECT_TRUE(answers(wayland((dir.path() / "wayland-t").string())));
}

TEST(DisplayAnswers, ASocketHandedDownIsLeftToQt) {
    TempDir runtime;
    ScopedEnv r("XDG_RUNTIME_DIR", runtime.path().string());
    ScopedEnv s("WAYLAND_SOCKET", "3");
    EXPECT_TRUE(answers(wayland("wayland-t")));
}

// What is at the socket, and what the probe makes of it: only a round trip
// answered counts. One that takes the connection and says nothing is stuck
// once the wait is over; one that closes it, or refuses us, is no
// compositor to start on, at once.
enum class AtTheSocket { compositor, silent, closes, refuses };

struct CompositorCase {
    const char* name;
    AtTheSocket there;
    DisplayAnswer expected;
};

void PrintTo(const CompositorCase& c, std::ostream* os) { *os << c.name; }

const std::vector<CompositorCase> COMPOSITORS = {
    {"a_compositor", AtTheSocket::compositor, DisplayAnswer::answers},
    {"one_that_takes_the_connection_and_never_answers", AtTheSocket::silent, DisplayAnswer::stuck},
    {"one_that_closes_each_connection", AtTheSocket::closes, DisplayAnswer::absent},
    {"one_that_answers_with_a_protocol_error", AtTheSocket::refuses, DisplayAnswer::absent},
};

class CompositorAnswers : public ::testing::TestWithParam<CompositorCase> {};

// What this process writes on standard error while the object lives.
class StandardError {
public:
    StandardError() : file_(dir_.path() / "stderr") {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved_ < 0 || fd < 0 || dup2(fd, STDERR_FILENO) < 0) throw std::runtime_error("standard error");
        close(fd);
    }
    ~StandardError() { restore(); }
    StandardError(const StandardError&) = delete;
    StandardError& operator=(const StandardError&) = delete;
    std::string written() {
        restore();
        return test::read_file(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    std::filesystem::path file_;
    int saved_ = -1;
};

TEST_P(CompositorAnswers, OnlyWhenItAnswersARoundTripWithinTheWait) {
    const CompositorCase& c = GetParam();
    TempDir runtime;
    ScopedEnv r("XDG_RUNTIME_DIR", runtime.path().string());
    ScopedEnv s("WAYLAND_SOCKET", unset);
    const auto path = runtime.path() / "wayland-t";
    std::optional<Compositor> compositor;
    std::optional<Listener> silent;
    std::optional<Closer> closer;
    switch (c.there) {
        case AtTheSocket::compositor: compositor.emplace(path); break;
        case AtTheSocket::refuses: compositor.emplace(path, true); break;
        case AtTheSocket::silent: silent.emplace(path.string()); break;
        case AtTheSocket::closes: closer.emplace(path); break;
    }
    constexpr auto wait = 400ms;
    StandardError said;
    const auto start = std::chrono::steady_clock::now();
    const auto answer = DisplayProbe(c.expected == DisplayAnswer::stuck ? wait : LONG_WAIT)(wayland("wayland-t"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(said.written(), "") << "the probe says nothing itself: the fatal error stays the one line";
    EXPECT_EQ(answer, c.expected);
    if (c.expected == DisplayAnswer::stuck) {
        EXPECT_GE(took, wait);
    } else {
        EXPECT_LT(took, AT_ONCE) << "it waited for what cannot come";
    }
    if (closer) {
        EXPECT_TRUE(test::eventually([&] { return closer->closed() == 1; })) << "it connected";
    }
    if (compositor) {
        EXPECT_EQ(compositor->clients_seen(), 1);
        EXPECT_TRUE(test::eventually([&] { return compositor->clients_connected() == 0; })) << "the probe keeps its connection";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CompositorAnswers, ::testing::ValuesIn(COMPOSITORS), [](const auto& info) { return std::string(info.param.name); });

// Qt's Wayland plugin, after the probe, still has the library's messages.
TEST(DisplayAnswers, TheClientLibraryWritesItsMessagesAgainAfterTheProbe) {
    TempDir runtime;
    ScopedEnv r("XDG_RUNTIME_DIR", runtime.path().string());
    ScopedEnv s("WAYLAND_SOCKET", unset);
    Compositor refusing(runtime.path() / "wayland-t", true);
    EXPECT_EQ(display_answers(wayland("wayland-t")), DisplayAnswer::absent);
    StandardError said;
    wl_display* client = wl_display_connect((runtime.path() / "wayland-t").c_str());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(wl_display_roundtrip(client), -1);
    wl_display_disconnect(client);
    EXPECT_EQ(said.written(), "wl_display@1: error 3: not for you\n");
}

// A compositor that has stopped taking connections: its listen queue is
// full, so a connect waits until it takes one.
class FullCompositor {
public:
    explicit FullCompositor(const std::filesystem::path& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 0) != 0)
            throw std::runtime_error("listen " + path.string() + ": " + std::strerror(errno));
        for (;;) {
            const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (c < 0) throw std::runtime_error("socket");
            if (connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                queued_.push_back(c);
                continue;
            }
            const int e = errno;
            close(c);
            if (e == EAGAIN) break;
            throw std::runtime_error(std::string("filling the queue: ") + std::strerror(e));
        }
    }
    ~FullCompositor() {
        close_listener();  // a connect still waiting is refused
        for (int c : queued_) close(c);
    }
    FullCompositor(const FullCompositor&) = delete;
    FullCompositor& operator=(const FullCompositor&) = delete;
    // Takes one connection from the queue, and answers nothing: one that
    // waits gets its place in the queue.
    void take_one() {
        const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) throw std::runtime_error("accept");
        taken_.push_back(c);
    }
    // Takes every connection from then on, and answers them.
    void resume() { served_.emplace(fcntl(listener_, F_DUPFD_CLOEXEC, 0)); }
    void close_listener() {
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
        for (int c : taken_) close(c);
        taken_.clear();
        served_.reset();
    }

private:
    int listener_ = -1;
    std::vector<int> queued_, taken_;
    std::optional<Compositor> served_;
};

// A probe run on a thread of its own, so that one that never ends cannot
// hold the test: `thread_id` says where it runs.
struct ProbeRun {
    std::atomic<pid_t> thread_id{0};
    std::promise<DisplayAnswer> answer;
    std::thread thread;
    ProbeRun(std::chrono::milliseconds wait, DisplayAttempt attempt) {
        thread = std::thread([this, wait, attempt] {
            thread_id = static_cast<pid_t>(syscall(SYS_gettid));
            DisplayProbe probe(wait);
            answer.set_value(probe(attempt));
        });
    }
    ~ProbeRun() {
        if (thread.joinable()) thread.join();
    }
    // Whether the thread waits in connect().
    bool connecting() const {
        std::ifstream in("/proc/self/task/" + std::to_string(thread_id.load()) + "/syscall");
        long number = -1;
        return thread_id != 0 && (in >> number) && number == SYS_connect;
    }
};

TEST(DisplayAnswers, ACompositorWhoseQueueIsFullIsStuckAfterTheWaitAndAnswersWhenItResumesWithinIt) {
    TempDir runtime;
    ScopedEnv r("XDG_RUNTIME_DIR", runtime.path().string());
    ScopedEnv s("WAYLAND_SOCKET", unset);
    FullCompositor compositor(runtime.path() / "wayland-t");

    const auto start = std::chrono::steady_clock::now();
    auto stuck = std::make_unique<ProbeRun>(300ms, wayland("wayland-t"));
    auto stuck_answer = stuck->answer.get_future();
    const auto ready = stuck_answer.wait_for(AT_ONCE);
    if (ready != std::future_status::ready) compositor.close_listener();  // lets it end
    ASSERT_EQ(ready, std::future_status::ready) << "the probe waited on past its wait";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(stuck_answer.get(), DisplayAnswer::stuck);
    stuck.reset();

    // Within the wait, the connect waits for the compositor.
    ProbeRun waiting(LONG_WAIT, wayland("wayland-t"));
    auto answer = waiting.answer.get_future();
    ASSERT_TRUE(test::eventually([&] { return waiting.connecting() || answer.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_NE(answer.wait_for(0s), std::future_status::ready) << "the probe gave up at once";
    compositor.resume();
    const auto taken = answer.wait_for(AT_ONCE);
    if (taken != std::future_status::ready) compositor.close_listener();
    ASSERT_EQ(taken, std::future_status::ready);
    EXPECT_EQ(answer.get(), DisplayAnswer::answers);
}

// One wait for the connect and the answer together: a connect that gets its
// place in the queue late in the wait has only what is left of it for the
// answer, which never comes.
TEST(DisplayAnswers, TheWaitCountsFromTheStartOfTheConnect) {
    TempDir runtime;
    ScopedEnv r("XDG_RUNTIME_DIR", runtime.path().string());
    ScopedEnv s("WAYLAND_SOCKET", unset);
    FullCompositor compositor(runtime.path() / "wayland-t");
    constexpr auto wait = 2000ms;
    constexpr auto taken_at = 1800ms;
    const auto start = std::chrono::steady_clock::now();
    ProbeRun probe(wait, wayland("wayland-t"));
    auto answer = probe.answer.get_future();
    ASSERT_TRUE(test::eventually([&] { return probe.connecting() || answer.wait_for(0s) == std::future_status::ready; }, 10s));
    ASSERT_TRUE(test::eventually([&] { return std::chrono::steady_clock::now() - start >= taken_at; }, 10s));
    if (answer.wait_for(0s) != std::future_status::ready) compositor.take_one();
    const auto ready = answer.wait_for(AT_ONCE);
    if (ready != std::future_status::ready) compositor.close_listener();
    ASSERT_EQ(ready, std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.get(), DisplayAnswer::stuck);
    EXPECT_GE(took, wait);
    // A wait begun anew after the connect would end at taken_at + wait.
    EXPECT_LT(took, taken_at + wait - 300ms);
}

TEST(DisplayAnswers, AnXDisplayWithNothingThereIsAbsent) {
    EXPECT_EQ(display_answers(x11(":65000")), DisplayAnswer::absent);
    ScopedEnv d("DISPLAY", ":65000");
    EXPECT_EQ(display_answers(x11("")), DisplayAnswer::absent);  // DISPLAY's
    ScopedEnv none("DISPLAY", unset);
    EXPECT_EQ(display_answers(x11("")), DisplayAnswer::absent);
}

// Where a stand-in X server listens: X's own socket path for display ":n",
// or TCP port 6000 + n for display "127.0.0.1:n".
enum class Where { socket_path, tcp };

std::string where_name(Where w) { return w == Where::socket_path ? "socket_path" : "tcp"; }
void PrintTo(Where w, std::ostream* os) { *os << where_name(w); }

const std::filesystem::path X_SOCKETS = "/tmp/.X11-unix";

// Whether an X server here listens on the abstract twin of X's socket path,
// which xcb tries before the path itself.
bool abstract_socket_in_use(const std::string& path) {
    std::ifstream in("/proc/net/unix");
    const std::string name = " @" + path;
    for (std::string line; std::getline(in, line);)
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) return true;
    return false;
}

int listen_tcp(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening socket where xcb looks for display n, for the first n in a
// range apart from the X servers started here (99 up) and from the e2e
// tests' unused displays (4700 up) that nothing else listens on.
struct XListener {
    int fd = -1;
    int number = 0;
    std::filesystem::path socket_file;  // empty over TCP
};

XListener listen_for_x(Where where) {
    if (where == Where::socket_path && !std::filesystem::exists(X_SOCKETS)) {
        // As an X server makes it; left in place for the next one.
        if (mkdir(X_SOCKETS.c_str(), 0) == 0) chmod(X_SOCKETS.c_str(), 01777);
    }
    for (int n = 4800; n < 4900; ++n) {
        if (where == Where::tcp) {
            if (int fd = listen_tcp(6000 + n); fd >= 0) return {fd, n, {}};
            continue;
        }
        const auto path = X_SOCKETS / ("X" + std::to_string(n));
        const auto lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (std::filesystem::exists(path) || std::filesystem::exists(lock) || abstract_socket_in_use(path.string())) continue;
        if (int fd = test::listen_unix_socket(path); fd >= 0) return {fd, n, path};
    }
    throw std::runtime_error("no free X display number in 4800-4899 for " + where_name(where));
}

void put(std::string& out, std::uint32_t v, int bytes, bool little) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (little ? i : bytes - 1 - i);
        out.push_back(static_cast<char>((v >> shift) & 0xff));
    }
}

// An X server's answer to a client's set-up: accepted, with `roots` screens
// of one visual each, in the client's byte order.
std::string x_setup_reply(int roots, bool little) {
    const std::string vendor = "test";
    std::string body;
    put(body, 1, 4, little);           // release
    put(body, 0x00200000, 4, little);  // resource id base
    put(body, 0x001fffff, 4, little);  // resource id mask
    put(body, 0, 4, little);           // motion buffer size
    put(body, static_cast<std::uint32_t>(vendor.size()), 2, little);
    put(body, 0xffff, 2, little);  // maximum request length
    put(body, static_cast<std::uint32_t>(roots), 1, little);
    put(body, 0, 1, little);  // pixmap formats
    put(body, 0, 1, little);  // image byte order
    put(body, 0, 1, little);  // bitmap bit order
    put(body, 32, 1, little);  // scanline unit
    put(body, 32, 1, little);  // scanline pad
    put(body, 8, 1, little);   // min keycode
    put(body, 255, 1, little);  // max keycode
    put(body, 0, 4, little);
    body += vendor;  // four bytes: no padding
    for (int r = 0; r < roots; ++r) {
        put(body, 0x100u + r, 4, little);  // root window
        put(body, 0x20u + r, 4, little);   // default colormap
        put(body, 0xffffff, 4, little);    // white pixel
        put(body, 0, 4, little);           // black pixel
        put(body, 0, 4, little);           // current input masks
        for (int v : {1280, 1024, 338, 270, 1, 1}) put(body, static_cast<std::uint32_t>(v), 2, little);
        put(body, 0x21, 4, little);  // root visual
        put(body, 0, 1, little);     // backing stores
        put(body, 0, 1, little);     // save unders
        put(body, 24, 1, little);    // root depth
        put(body, 0, 1, little);     // allowed depths
    }
    std::string reply;
    put(reply, 1, 1, little);  // success
    put(reply, 0, 1, little);
    put(reply, 11, 2, little);  // protocol 11.0
    put(reply, 0, 2, little);
    put(reply, static_cast<std::uint32_t>(body.size() / 4), 2, little);
    return reply + body;
}

// A stand-in X server for one client, on a thread of its own: it takes the
// connection and says nothing until answer(), then reads the client's
// set-up and answers it with `roots` screens. Its clients look for their
// authority in a file of its own, which does not exist: without XAUTHORITY
// the lookup builds the name from HOME in a buffer of the library's own,
// shared by a probe left behind and the next one in this process (a program
// makes one probe, and ends at once when it is left behind).
class FakeX {
public:
    explicit FakeX(Where where, int roots = 1)
        : xauthority_("XAUTHORITY", (authority_.path() / "none").string()),
          listener_(listen_for_x(where)),
          roots_(roots),
          where_(where) {
        if (pipe(control_) != 0) throw std::runtime_error("pipe");
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeX() {
        close(control_[1]);  // stops serve()
        if (thread_.joinable()) thread_.join();
        if (client_ >= 0) close(client_);
        close(listener_.fd);
        close(control_[0]);
        if (!listener_.socket_file.empty()) std::filesystem::remove(listener_.socket_file);
    }
    FakeX(const FakeX&) = delete;
    FakeX& operator=(const FakeX&) = delete;

    // The display name, with a screen number when one is given.
    std::string display(std::optional<int> screen = std::nullopt) const {
        std::string name = (where_ == Where::tcp ? "127.0.0.1:" : ":") + std::to_string(listener_.number);
        return screen ? name + "." + std::to_string(*screen) : name;
    }
    void answer() {
        if (write(control_[1], "a", 1) != 1) throw std::runtime_error("write");
    }
    // Whether the client has hung up, waiting up to `within` for it. Only
    // after answer(): the answer is on its way and the server done with it.
    bool client_gone(std::chrono::milliseconds within) {
        if (thread_.joinable()) thread_.join();
        if (client_ < 0) return false;
        pollfd p{client_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
        char c;
        return recv(client_, &c, 1, MSG_DONTWAIT) <= 0;
    }

private:
    // Waits until `fd` can be read; false when the server is being stopped.
    bool readable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {control_[0], POLLIN, 0}};
        for (;;) {
            if (poll(p, 2, -1) < 0) return false;
            if (p[1].revents != 0) {
                char c;
                if (read(control_[0], &c, 1) != 1) return false;  // closed: stop
                answering_ = true;
            }
            if (p[0].revents != 0) return true;
        }
    }
    bool read_exactly(std::string& buf, std::size_t n) {
        buf.resize(n);
        for (std::size_t got = 0; got < n;) {
            if (!readable(client_)) return false;
            const ssize_t r = read(client_, buf.data() + got, n - got);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    void serve() {
        if (!readable(listener_.fd)) return;
        client_ = accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0) return;
        while (!answering_) {
            pollfd p{control_[0], POLLIN, 0};
            if (poll(&p, 1, -1) < 0) return;
            char c;
            if (read(control_[0], &c, 1) != 1) return;
            answering_ = true;
        }
        // Byte order, protocol version, then the lengths of the
        // authorisation's name and data, each padded to four bytes.
        std::string head, auth;
        if (!read_exactly(head, 12)) return;
        const bool little = head[0] == 'l';
        auto u16 = [&](int at) {
            const auto lo = static_cast<unsigned char>(head[little ? at : at + 1]);
            const auto hi = static_cast<unsigned char>(head[little ? at + 1 : at]);
            return static_cast<std::size_t>(lo | hi << 8);
        };
        auto pad = [](std::size_t n) { return (n + 3) / 4 * 4; };
        if (!read_exactly(auth, pad(u16(6)) + pad(u16(8)))) return;
        const std::string reply = x_setup_reply(roots_, little);
        if (write(client_, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return;
    }

    TempDir authority_;
    ScopedEnv xauthority_;
    XListener listener_;
    int roots_;
    Where where_;
    int control_[2] = {-1, -1};  // "a": answer; the write end closed: stop
    bool answering_ = false;     // serve()'s own
    int client_ = -1;            // serve()'s until it has ended
    std::thread thread_;
};


class SilentServer : public ::testing::TestWithParam<Where> {};

TEST_P(SilentServer, ThatTakesTheConnectionAndNeverAnswersIsStuckWhenTheWaitIsOver) {
    FakeX server(GetParam());
    DisplayProbe probe(200ms);
    std::optional<DisplayAnswer> answer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(choose_display(env({}, unset, server.display(), unset), [&](const DisplayAttempt& a) { return *(answer = probe(a)); })
                  .missing,
              cannot_connect("DISPLAY=" + server.display()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(answer, DisplayAnswer::stuck);
}

INSTANTIATE_TEST_SUITE_P(Where, SilentServer, ::testing::Values(Where::socket_path, Where::tcp),
                         [](const auto& info) { return where_name(info.param); });

struct ScreenCase {
    const char* name;
    int roots;
    std::optional<int> screen;  // none: the name gives none
    DisplayAnswer expected;
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ScreenCase> SCREENS = {
    {"no_screen_named", 1, std::nullopt, DisplayAnswer::answers},
    {"screen_0_of_1", 1, 0, DisplayAnswer::answers},
    {"screen_1_of_2", 2, 1, DisplayAnswer::answers},
    {"screen_1_of_1", 1, 1, DisplayAnswer::absent},
    {"screen_5_of_1", 1, 5, DisplayAnswer::absent},
};

class AnsweringServer : public ::testing::TestWithParam<std::tuple<Where, ScreenCase>> {};

// An answer comes at once, not at the end of the wait. The probe keeps the
// connection while it lives if the screen is there, and closes it at once if
// not.
TEST_P(AnsweringServer, AnswersAtOnceWithTheScreenAskedForAndIsAbsentWithout) {
    const auto& [where, c] = GetParam();
    FakeX server(where, c.roots);
    server.answer();
    auto probe = std::make_unique<DisplayProbe>(LONG_WAIT);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ((*probe)(x11(server.display(c.screen))), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, AT_ONCE);
    if (c.expected == DisplayAnswer::answers) {
        EXPECT_FALSE(server.client_gone(0ms)) << "the connection is kept for the application object";
        probe.reset();
    }
    EXPECT_TRUE(server.client_gone(5000ms));
}

INSTANTIATE_TEST_SUITE_P(Screens, AnsweringServer,
                         ::testing::Combine(::testing::Values(Where::socket_path, Where::tcp), ::testing::ValuesIn(SCREENS)),
                         [](const auto& info) {
                             return where_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

TEST(DisplayProbe, AServerThatAnswersAfterTheWaitIsLeftAndItsConnectionClosed) {
    FakeX server(Where::tcp);
    DisplayProbe probe(100ms);
    EXPECT_EQ(probe(x11(server.display())), DisplayAnswer::stuck);
    server.answer();
    EXPECT_TRUE(server.client_gone(5000ms)) << "the probe's thread closes what came too late";
}

TEST(DisplayProbe, ReadsDisplayWhenTheNameIsEmpty) {
    FakeX server(Where::tcp);
    server.answer();
    ScopedEnv d("DISPLAY", server.display());
    DisplayProbe probe(LONG_WAIT);
    EXPECT_EQ(probe(x11("")), DisplayAnswer::answers);
}

TEST(DisplayEnvironment, ReadsWhatQtReads) {
    ScopedEnv p("QT_QPA_PLATFORM", "xcb");
    ScopedEnv d("DISPLAY", ":3");
    ScopedEnv w("WAYLAND_DISPLAY", unset);
    ScopedEnv s("XDG_SESSION_TYPE", "x11");
    ScopedEnv qp("QT_PLUGIN_PATH", "/a:/b");
    ScopedEnv qpp("QT_QPA_PLATFORM_PLUGIN_PATH", "");
    auto e = DisplayEnvironment::current({"nuvra", "-x"});
    EXPECT_EQ(e.args, (std::vector<std::string>{"nuvra", "-x"}));
    EXPECT_EQ(e.qt_qpa_platform, "xcb");
    EXPECT_EQ(e.display, ":3");
    EXPECT_EQ(e.wayland_display, unset);
    EXPECT_EQ(e.xdg_session_type, "x11");
    EXPECT_EQ(e.qt_plugin_path, "/a:/b");
    EXPECT_EQ(e.qt_qpa_platform_plugin_path, "");
}

}  // namespace
}  // namespace nuvra
