// The display check before the application object: which displays Qt 6.4
// will try for which environment and arguments, the text when none answers,
// and the two probes against sockets that answer or do not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/qt/display.h"
#include "test_support.h"

namespace nuvra {
namespace {

using test::ScopedEnv;
using test::TempDir;

const std::string NO_DISPLAY =
    "没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置），无法显示窗口；不显示窗口运行请设置 QT_QPA_PLATFORM=offscreen";
std::string cannot_connect(const std::string& shown) {
    return "无法连接图形显示（" + shown + "），无法显示窗口；不显示窗口运行请设置 QT_QPA_PLATFORM=offscreen";
}

const std::nullopt_t unset = std::nullopt;

struct Case {
    const char* name;
    DisplayEnvironment env;
    std::vector<std::string> tried;  // each attempt as the text shows it, in order
    std::set<std::string> answering;  // the attempts whose server answers
    std::optional<std::string> expected;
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
    {"no compositor, but X answers", env({}, unset, ":0", "wayland-9"), {"WAYLAND_DISPLAY=wayland-9", "DISPLAY=:0"}, {"DISPLAY=:0"},
     unset},
    {"WAYLAND_DISPLAY alone, dead", env({}, unset, unset, "wayland-9"), {"WAYLAND_DISPLAY=wayland-9", "DISPLAY 未设置"}, {},
     cannot_connect("WAYLAND_DISPLAY=wayland-9 和 DISPLAY 未设置")},
    {"an empty WAYLAND_DISPLAY still puts Wayland first", env({}, unset, ":87", ""), {"WAYLAND_DISPLAY=", "DISPLAY=:87"}, {},
     cannot_connect("WAYLAND_DISPLAY= 和 DISPLAY=:87")},
    {"a Wayland session without WAYLAND_DISPLAY", env({}, unset, ":87", unset, "wayland"), {"WAYLAND_DISPLAY 未设置", "DISPLAY=:87"},
     {}, cannot_connect("WAYLAND_DISPLAY 未设置 和 DISPLAY=:87")},
    {"wayland asked for, with arguments", env({}, "wayland-egl:foo", unset, "wayland-9"), {"WAYLAND_DISPLAY=wayland-9"}, {},
     cannot_connect("WAYLAND_DISPLAY=wayland-9")},
    {"one attempt per kind", env({}, "xcb;xcb", ":87", unset), {"DISPLAY=:87"}, {}, cannot_connect("DISPLAY=:87")},
};

class DisplayCheck : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayCheck, TriesQtsDisplaysInOrderAndNamesThemWhenNoneAnswers) {
    const Case& c = GetParam();
    std::vector<std::string> tried;
    for (const auto& a : display_attempts(c.env)) tried.push_back(a.shown);
    EXPECT_EQ(tried, c.tried);

    std::vector<std::string> asked;
    auto result = missing_display(c.env, [&](const DisplayAttempt& a) {
        asked.push_back(a.shown);
        return c.answering.count(a.shown) > 0;
    });
    EXPECT_EQ(result, c.expected);
    // Asked in Qt's order, and no further than the first that answers; with
    // no display named at all, nothing is asked.
    std::vector<std::string> until_answer;
    for (const auto& t : c.tried) {
        if (c.expected == NO_DISPLAY) break;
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

TEST(DisplayAttempts, NameWhatEachPlatformConnectsTo) {
    auto attempts = display_attempts(env({"-display", ":5"}, unset, ":87", unset, "wayland"));
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].kind, DisplayAttempt::Kind::wayland);
    EXPECT_EQ(attempts[0].name, "wayland-0");  // the Wayland library's default
    EXPECT_EQ(attempts[1].kind, DisplayAttempt::Kind::x11);
    EXPECT_EQ(attempts[1].name, ":5");
    EXPECT_EQ(display_attempts(env({}, unset, ":87", "/run/w")).at(0).name, "/run/w");
}

// A listening socket at `path` while the object lives.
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

DisplayAttempt wayland(const std::string& name) { return {DisplayAttempt::Kind::wayland, name, ""}; }

TEST(DisplayAnswers, ACompositorSocketInTheRuntimeFolderAnswers) {
    TempDir runtime;
    ScopedEnv r("XDG_RUNTIME_DIR", runtime.path().string());
    ScopedEnv s("WAYLAND_SOCKET", unset);
    Listener compositor((runtime.path() / "wayland-t").string());
    ASSERT_TRUE(compositor.ok());
    EXPECT_TRUE(display_answers(wayland("wayland-t")));
    EXPECT_TRUE(display_answers(wayland((runtime.path() / "wayland-t").string())));  // a full path
    EXPECT_FALSE(display_answers(wayland("wayland-u")));
    EXPECT_FALSE(display_answers(wayland("")));
    // The socket file of a compositor that went away.
    compositor.stop();
    EXPECT_FALSE(display_answers(wayland("wayland-t")));
}

TEST(DisplayAnswers, WithoutARuntimeFolderOnlyAFullPathIsFound) {
    TempDir dir;
    Listener compositor((dir.path() / "wayland-t").string());
    ASSERT_TRUE(compositor.ok());
    ScopedEnv s("WAYLAND_SOCKET", unset);
    ScopedEnv r("XDG_RUNTIME_DIR", unset);
    EXPECT_FALSE(display_answers(wayland("wayland-t")));
    EXPECT_TRUE(display_answers(wayland((dir.path() / "wayland-t").string())));
}

TEST(DisplayAnswers, ASocketHandedDownIsLeftToQt) {
    TempDir runtime;
    ScopedEnv r("XDG_RUNTIME_DIR", runtime.path().string());
    ScopedEnv s("WAYLAND_SOCKET", "3");
    EXPECT_TRUE(display_answers(wayland("wayland-t")));
}

TEST(DisplayAnswers, AnXDisplayWithNothingThereDoesNot) {
    EXPECT_FALSE(display_answers({DisplayAttempt::Kind::x11, ":65000", ""}));
    ScopedEnv d("DISPLAY", ":65000");
    EXPECT_FALSE(display_answers({DisplayAttempt::Kind::x11, "", ""}));  // DISPLAY's
}

TEST(DisplayEnvironment, ReadsWhatQtReads) {
    ScopedEnv p("QT_QPA_PLATFORM", "xcb");
    ScopedEnv d("DISPLAY", ":3");
    ScopedEnv w("WAYLAND_DISPLAY", unset);
    ScopedEnv s("XDG_SESSION_TYPE", "x11");
    auto e = DisplayEnvironment::current({"nuvra", "-x"});
    EXPECT_EQ(e.args, (std::vector<std::string>{"nuvra", "-x"}));
    EXPECT_EQ(e.qt_qpa_platform, "xcb");
    EXPECT_EQ(e.display, ":3");
    EXPECT_EQ(e.wayland_display, unset);
    EXPECT_EQ(e.xdg_session_type, "x11");
}

}  // namespace
}  // namespace nuvra
