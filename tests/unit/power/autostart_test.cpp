// Login start: the XDG autostart entry under a temporary XDG_CONFIG_HOME,
// and the command bodies' branches over a scripted facility.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <filesystem>
#include <string>
#include <tuple>

#include "config/app_context.h"
#include "core/fatal.h"
#include "core/print_line.h"
#include "framework/headless_app.h"
#include "platform/linux/autostart_linux.h"
#include "shell/autostart_commands.h"
#include "shell/startup.h"
#include "test_support.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using ::testing::ElementsAre;

// Each test gets its own configuration folder, a facility built from the start-up plugins, and a
// capture of the printed lines.
class LoginStart : public ::testing::Test {
protected:
    TempDir tmp;
    // Members are initialised in declaration order. tmp therefore exists before xdg points
    // XDG_CONFIG_HOME at it, and entry is the file written under that folder.
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp.path().string()};
    fs::path entry = tmp.path() / "autostart" / "NuvraBloc UPS Monitor.desktop";
    // The facility of the plugins start-up registers.
    std::shared_ptr<HeadlessApp> app = std::make_shared<HeadlessApp>(make_app_builder().plugins, PRODUCT_NAME);
    LineCapture capture;

    // The entry as enable writes it. Exec is the resolved path of the running test binary, so it
    // is always absolute.
    std::string expected_entry() {
        return "[Desktop Entry]\nType=Application\nName=NuvraBloc UPS Monitor\nExec=" +
               fs::read_symlink("/proc/self/exe").string() + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    }
    // Returns the captured lines and clears them, so each expectation sees only the lines printed
    // since the previous call.
    std::vector<std::string> take_lines() {
        auto l = capture.lines();
        capture.clear();
        return l;
    }
};

TEST_F(LoginStart, EnableWritesTheEntryWithTheFullExecutablePath) {
    auto r = enable_autostart(app);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "开机启动已启用");
    EXPECT_THAT(take_lines(), ElementsAre("✅ 开机启动已启用"));
    EXPECT_EQ(test::read_file(entry), expected_entry());
    // The Exec value comes from /proc/self/exe, which is an absolute path.
    EXPECT_TRUE(fs::path(fs::read_symlink("/proc/self/exe")).is_absolute());

    auto state = is_autostart_enabled(app);
    ASSERT_TRUE(state.ok());
    EXPECT_TRUE(*state);
    EXPECT_THAT(take_lines(), ElementsAre("🔍 开机启动状态: true"));
}

// Any entry without a disable switch counts as enabled, even one with a different Exec line.
// Enable then writes nothing, and the file stays byte for byte.
TEST_F(LoginStart, EnableWhenAlreadyEnabledWritesNothing) {
    fs::create_directories(entry.parent_path());
    const std::string own = "[Desktop Entry]\nType=Application\nExec=/somewhere/else\n# kept\n";
    test::write_file(entry, own);
    auto r = enable_autostart(app);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "开机启动已经是启用状态");
    EXPECT_THAT(take_lines(), ElementsAre("ℹ️ 开机启动已经是启用状态"));
    EXPECT_EQ(test::read_file(entry), own);
}

TEST_F(LoginStart, TheUsersDisabledSwitchReadsAsDisabledAndEnableRewritesTheEntry) {
    // Three forms of the user's switch, the last with spaces around '='. Each form is read as
    // disabled.
    for (const char* switch_line : {"Hidden=true", "X-GNOME-Autostart-enabled=false", "Hidden = true"}) {
        SCOPED_TRACE(switch_line);
        fs::create_directories(entry.parent_path());
        test::write_file(entry, expected_entry() + switch_line + "\n");
        // Clears the lines left over from the previous iteration.
        capture.clear();

        auto state = is_autostart_enabled(app);
        ASSERT_TRUE(state.ok());
        EXPECT_FALSE(*state);
        EXPECT_THAT(take_lines(), ElementsAre("🔍 开机启动状态: false"));

        // disable sees it as already disabled and leaves the user's entry alone.
        auto d = disable_autostart(app);
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(*d, "开机启动已经是禁用状态");
        EXPECT_THAT(take_lines(), ElementsAre("ℹ️ 开机启动已经是禁用状态"));
        // Disable reports the entry as already disabled and does not delete the user's file.
        EXPECT_TRUE(fs::exists(entry));

        auto e = enable_autostart(app);
        ASSERT_TRUE(e.ok());
        EXPECT_EQ(*e, "开机启动已启用");
        EXPECT_THAT(take_lines(), ElementsAre("✅ 开机启动已启用"));
        // Enable replaces the whole file with a fresh entry, so the switch line is gone.
        EXPECT_EQ(test::read_file(entry), expected_entry());
        EXPECT_TRUE(*is_autostart_enabled(app));
    }
}

TEST_F(LoginStart, DisableRemovesTheEntryAndASecondDisableFindsItDisabled) {
    ASSERT_TRUE(enable_autostart(app).ok());
    capture.clear();
    auto d = disable_autostart(app);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, "开机启动已禁用");
    EXPECT_THAT(take_lines(), ElementsAre("✅ 开机启动已禁用"));
    EXPECT_FALSE(fs::exists(entry));

    auto state = is_autostart_enabled(app);
    ASSERT_TRUE(state.ok());
    EXPECT_FALSE(*state);
    // Discards the state line so the next expectation starts empty.
    take_lines();

    // The entry is missing now. The command checks the state first and reports "already disabled"
    // instead of failing the way the facility's own disable does.
    d = disable_autostart(app);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, "开机启动已经是禁用状态");
    EXPECT_THAT(take_lines(), ElementsAre("ℹ️ 开机启动已经是禁用状态"));
}

// A folder or a named pipe where the entry should be: the state check
// answers at once (before, it waited on the pipe for ever) and the entry is
// not replaced.
TEST_F(LoginStart, AnUnreadableEntryIsNotEnabledAndAFailedWriteIsReported) {
    // Each case holds the error text expected from the failed write, how to plant the obstacle,
    // and the file type that must remain.
    const std::tuple<const char*, void (*)(const fs::path&), fs::file_type> cases[] = {
        {"Is a directory (os error 21)", [](const fs::path& p) { fs::create_directories(p); }, fs::file_type::directory},
        {"Not a regular file (named pipe)", test::make_fifo, fs::file_type::fifo},
    };
    for (const auto& [reason, plant, type] : cases) {
        SCOPED_TRACE(reason);
        // Clears the folder so the previous case's obstacle is gone.
        fs::remove_all(entry.parent_path());
        fs::create_directories(entry.parent_path());
        plant(entry);
        auto state = is_autostart_enabled(app);
        ASSERT_TRUE(state.ok());
        EXPECT_FALSE(*state);
        take_lines();
        auto e = enable_autostart(app);
        ASSERT_FALSE(e.ok());
        EXPECT_EQ(e.error(), std::string("启用开机启动失败: ") + reason);
        EXPECT_THAT(take_lines(), ElementsAre(std::string("❌ 启用开机启动失败: ") + reason));
        // symlink_status reads the entry itself, so the planted folder or pipe is checked without
        // following anything.
        EXPECT_EQ(fs::symlink_status(entry).type(), type);
        std::vector<std::string> left;
        for (auto& f : fs::directory_iterator(entry.parent_path())) left.push_back(f.path().filename().string());
        EXPECT_THAT(left, ElementsAre("NuvraBloc UPS Monitor.desktop"));  // no temporary file stays
    }
}

// The facility on its own, without the command layer. Removing an entry that is not there fails
// with the system's text, while the state check still reports "not enabled".
TEST_F(LoginStart, FacilityDisableOfAMissingEntryFailsWithTheSystemText) {
    auto facility = make_platform_autostart({"NuvraBloc UPS Monitor", "/usr/bin/x", {}});
    Status s = facility->disable();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "No such file or directory (os error 2)");
    auto state = facility->is_enabled();
    ASSERT_TRUE(state.ok());
    EXPECT_FALSE(*state);
}

// With neither XDG_CONFIG_HOME nor HOME set, no configuration folder can be found. Enable prints
// the state-check warning and then its own failure, so it checks the state first and goes on to
// try anyway.
TEST_F(LoginStart, NoConfigurationFolder) {
    ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    auto state = is_autostart_enabled(app);
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), "检查开机启动状态失败: 无法获取配置目录");
    EXPECT_THAT(take_lines(), ElementsAre("❌ 检查开机启动状态失败: 无法获取配置目录"));

    auto e = enable_autostart(app);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), "启用开机启动失败: 无法获取配置目录");
    EXPECT_THAT(take_lines(), ElementsAre("⚠️ 检查开机启动状态时出错: 无法获取配置目录",
                                          "❌ 启用开机启动失败: 无法获取配置目录"));
}

// The command layer uses the facility of the autostart plugin found among the app's plugins. When
// two are registered, the first one's launch arguments are written. An argument with a space is
// quoted in Exec.
TEST_F(LoginStart, TheFacilityIsTheAutostartPluginsOwn) {
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const struct {
        const char* what;
        std::vector<Plugin> plugins;
        std::string exec;
    } cases[] = {
        {"start-up's plugins", make_app_builder().plugins, exe},
        {"launch arguments", {init_dialog_plugin(), init_autostart_plugin(0, {"--hidden", "two words"})},
         exe + " --hidden \"two words\""},
        {"the first of two", {init_autostart_plugin(0, {"--a"}), init_autostart_plugin(0, {"--b"})}, exe + " --a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(entry);
        auto r = enable_autostart(std::make_shared<HeadlessApp>(c.plugins, PRODUCT_NAME));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_THAT(test::read_file(entry), ::testing::HasSubstr("\nName=NuvraBloc UPS Monitor\nExec=" + c.exec + "\n"));
    }
}

// Each of the three commands throws FatalError when no autostart plugin is registered. This
// happens before anything is printed or written.
TEST_F(LoginStart, NoAutostartPluginIsAFatalError) {
    auto bare = std::make_shared<HeadlessApp>(std::vector<Plugin>{init_dialog_plugin()}, PRODUCT_NAME);
    for (const auto& command : std::vector<std::function<void()>>{
             [&] { (void)enable_autostart(bare); }, [&] { (void)disable_autostart(bare); },
             [&] { (void)is_autostart_enabled(bare); }}) {
        try {
            command();
            ADD_FAILURE() << "no fatal error";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), "the autostart plugin is not registered");
        }
    }
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_FALSE(fs::exists(entry));
}

// A facility whose answers the test sets.
class ScriptedAutostart : public Autostart {
public:
    // Returned as is by is_enabled. Set it to an error to take the branch where the state check
    // fails.
    Result<bool> state = false;
    Status enable_result;
    Status disable_result;
    // Count the calls, so a test can prove the facility was actually asked to act.
    int enables = 0, disables = 0;
    Result<bool> is_enabled() override { return state; }
    Status enable() override {
        ++enables;
        return enable_result;
    }
    Status disable() override {
        ++disables;
        return disable_result;
    }
};

// A facility disable error text, and whether the command should treat it as "no entry", which
// counts as success.
struct DisableFailureCase {
    const char* error;
    bool treated_as_disabled;
};

// The state check fails first, so disable goes ahead without knowing the state. When the
// facility's error text is one of the three shown missing-file messages, the command succeeds and
// adds a line saying the entry is taken as disabled.
TEST_F(LoginStart, DisableFailureThatMeansNoEntryIsASuccess) {
    const DisableFailureCase cases[] = {
        {"系统找不到指定的文件。 (os error 2)", true},
        {"The system cannot find the file specified. (os error 2)", true},
        {"No such file or directory (os error 2)", true},
        {"Access is denied. (os error 5)", false},
        {"no such file", false},  // the patterns are case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto facility = std::make_shared<ScriptedAutostart>();
        facility->state = make_error("Run key missing (os error 2)");
        facility->disable_result = make_error(c.error);
        app->set_autostart(facility);
        capture.clear();
        auto r = disable_autostart(app);
        // Exactly one disable call is made, whichever way the error is then read.
        EXPECT_EQ(facility->disables, 1);
        std::vector<std::string> expected{"⚠️ 检查开机启动状态时出错: Run key missing (os error 2)",
                                          std::string("❌ 禁用开机启动失败: ") + c.error};
        if (c.treated_as_disabled) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, "开机启动项不存在，已确保禁用状态");
            expected.push_back("ℹ️ 开机启动项不存在，视为已禁用");
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), std::string("禁用开机启动失败: ") + c.error);
        }
        // Order matters: the state warning, then the failure, then the "taken as disabled" line if
        // there is one.
        EXPECT_EQ(capture.lines(), expected);
    }
}

// A failed state check only prints a warning, and enable still calls the facility once.
TEST_F(LoginStart, EnableGoesOnAfterAFailedStateCheck) {
    auto facility = std::make_shared<ScriptedAutostart>();
    facility->state = make_error("broken");
    app->set_autostart(facility);
    auto r = enable_autostart(app);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "开机启动已启用");
    EXPECT_EQ(facility->enables, 1);
    EXPECT_THAT(take_lines(), ElementsAre("⚠️ 检查开机启动状态时出错: broken", "✅ 开机启动已启用"));

    facility->state = true;
    // An empty Status is a success, so disable now succeeds.
    facility->disable_result = {};
    auto d = disable_autostart(app);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, "开机启动已禁用");
    EXPECT_EQ(facility->disables, 1);
}

struct ExecCase {
    const char* path;
    std::vector<std::string> args;
    const char* value;
};

TEST(DesktopEntry, ExecValueQuotesAndEscapes) {
    const ExecCase cases[] = {
        {"/usr/bin/nuvra-ups", {}, "/usr/bin/nuvra-ups"},
        {"/opt/My Apps/nuvra", {}, "\"/opt/My Apps/nuvra\""},
        {"/opt/a$b\\c", {}, "\"/opt/a\\\\$b\\\\\\\\c\""},
        {"/opt/q\"uote", {}, "\"/opt/q\\\\\"uote\""},
        {"/opt/100%/x", {}, "/opt/100%%/x"},
        {"/opt/x", {"--flag", "two words", ""}, "/opt/x --flag \"two words\" \"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.path, c.args), c.value) << c.path;
}

struct SwitchCase {
    const char* text;
    bool disabled;
};

// Only Hidden=true or X-GNOME-Autostart-enabled=false inside the [Desktop Entry] group disables
// the entry. Spaces and a trailing \r are trimmed. Comment lines, keys before any group header,
// and keys in other groups are ignored.
TEST(DesktopEntry, DisabledSwitch) {
    const SwitchCase cases[] = {
        {"[Desktop Entry]\nExec=x\n", false},
        {"[Desktop Entry]\nHidden=true\n", true},
        {"[Desktop Entry]\nHidden=false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", false},
        {"[Desktop Entry]\n  Hidden = true  \r\n", true},
        {"[Desktop Entry]\n#Hidden=true\n", false},
        {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", false},
        {"Hidden=true\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_entry_disabled(c.text), c.disabled) << c.text;
}

}  // namespace
}  // namespace nuvra
