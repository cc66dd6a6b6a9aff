/*
 * Looks a power action name up in a two-row table that gives its log line, its system command and
 * its failure prefix, then starts that command and waits at most the given time.
 */
#include "power/power_action.h"

#include "core/print_line.h"
#include "platform/process_spawn.h"

namespace nuvra {

namespace {

struct PowerActionRow {
    std::string_view name;
    const char* log_line;
    ProcessCommand (*command)();
    const char* failure_prefix;
};

constexpr PowerActionRow POWER_ACTIONS[] = {
    {"shutdown", "🔴 执行关机操作...", shutdown_command, "执行关机失败: "},
    {"sleep", "💤 执行睡眠操作...", sleep_command, "执行睡眠失败: "},
};

}  // namespace

Status perform_power_action(std::string_view action, std::chrono::milliseconds wait) {
    // "none" is checked before the table, so it prints nothing and starts nothing.
    if (action == "none") return {};
    for (const auto& row : POWER_ACTIONS) {
        if (action != row.name) continue;
        // Printed before the start, so it also shows when the start fails.
        print_line(row.log_line);
        Status started = spawn_process_checked(row.command(), wait);
        if (!started) return make_error(row.failure_prefix + started.error());
        return {};
    }
    // Reached only when no row's name equals the action, such as an empty text.
    return make_error(UNKNOWN_POWER_ACTION_TEXT);
}

}  // namespace nuvra
