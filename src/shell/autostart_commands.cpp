/*
 * Turns start at login on or off and reports its state through the application's autostart
 * facility, logging each outcome and returning the text shown to the page. Enable and disable
 * check the current state first and return early when nothing would change; a failed check is only
 * logged and the change is tried anyway. Disable treats an error that reports a missing file as
 * already disabled.
 */
#include "shell/autostart_commands.h"

#include "core/fatal.h"
#include "core/print_line.h"

namespace nuvra {

namespace {

bool text_contains(const std::string& text, std::string_view pattern) {
    return text.find(pattern) != std::string::npos;
}

// Failure texts that mean "there is no entry to remove", in the order tried.
constexpr std::string_view MISSING_ENTRY_PATTERNS[] = {
    "系统找不到指定的文件",
    "The system cannot find the file specified",
    "No such file",
};

// Start-up always registers the plugin; a program without it is broken.
std::shared_ptr<Autostart> get_autostart(const AppHandlePtr& app) {
    auto facility = app->autostart();
    if (!facility) fatal("the autostart plugin is not registered");
    return facility;
}

}  // namespace

Result<std::string> enable_autostart(AppHandlePtr app) {
    auto autostart = get_autostart(app);
    Result<bool> state = autostart->is_enabled();
    if (!state) {
        print_fmt("⚠️ 检查开机启动状态时出错: {}", state.error());
    } else if (*state) {
        print_line("ℹ️ 开机启动已经是启用状态");
        // An already-enabled login start is a success with its own text, not an error.
        return std::string("开机启动已经是启用状态");
    }
    Status done = autostart->enable();
    if (!done) {
        print_fmt("❌ 启用开机启动失败: {}", done.error());
        return make_error("启用开机启动失败: " + done.error());
    }
    print_line("✅ 开机启动已启用");
    return std::string("开机启动已启用");
}

Result<std::string> disable_autostart(AppHandlePtr app) {
    auto autostart = get_autostart(app);
    Result<bool> state = autostart->is_enabled();
    if (!state) {
        print_fmt("⚠️ 检查开机启动状态时出错: {}", state.error());
    } else if (!*state) {
        print_line("ℹ️ 开机启动已经是禁用状态");
        return std::string("开机启动已经是禁用状态");
    }
    Status done = autostart->disable();
    if (done) {
        print_line("✅ 开机启动已禁用");
        return std::string("开机启动已禁用");
    }
    const std::string& e = done.error();
    print_fmt("❌ 禁用开机启动失败: {}", e);
    // The patterns cover the Chinese and English Windows messages and the POSIX-style text; a
    // match turns the failure into a success.
    for (auto pattern : MISSING_ENTRY_PATTERNS) {
        if (text_contains(e, pattern)) {
            print_line("ℹ️ 开机启动项不存在，视为已禁用");
            return std::string("开机启动项不存在，已确保禁用状态");
        }
    }
    return make_error("禁用开机启动失败: " + e);
}

Result<bool> is_autostart_enabled(AppHandlePtr app) {
    auto autostart = get_autostart(app);
    Result<bool> state = autostart->is_enabled();
    if (!state) {
        std::string text = "检查开机启动状态失败: " + state.error();
        print_line("❌ " + text);
        return make_error(text);
    }
    // Logged as true or false and returned as the bool; here a failed check is an error, unlike in
    // enable and disable.
    print_fmt("🔍 开机启动状态: {}", *state ? "true" : "false");
    return *state;
}

}  // namespace nuvra
