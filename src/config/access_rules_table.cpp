// The page's one capability, resolved: window "main", local pages, the
// framework core's default set, the link opener's default set and the
// dialog plugin's message and ask dialogs.
#include "config/app_context.h"

#include <initializer_list>

#include "core/fatal.h"

namespace nuvra {

namespace {

// One plugin group and the commands granted in it. Each group and command pair becomes one key of
// allowed_commands.
struct GroupGrant {
    const char* group;
    std::initializer_list<const char*> commands;
};

// The granted commands by group. Only commands listed here get an entry in allowed_commands, and
// every entry is scoped to windows matching WINDOW_PATTERN.
const GroupGrant ALLOWED[] = {
    {"app", {"identifier", "name", "version", "framework_version"}},
    {"dialog", {"ask", "message"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
      "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme",
      "title"}},
};

// The window pattern every grant carries. build_access_rules treats an empty pattern as fatal, so
// an edit that clears it stops the program instead of granting to no window.
constexpr const char* WINDOW_PATTERN = "main";
// Each pattern becomes one allow entry of the opener's global scope, in this order.
const char* const OPENER_URLS[] = {"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

// The key is PLUGIN_COMMAND_PREFIX, then the group, then "|", then the command. For example, group
// "dialog" and command "ask" give the prefix followed by "dialog|ask". operator[] assignment means
// a repeated pair would overwrite its first entry with an identical grant.
AccessRules build_access_rules() {
    std::string pattern = WINDOW_PATTERN;
    // fatal throws FatalError, which ends the calling thread (or the process on the main thread)
    // before any rule is built.
    if (pattern.empty()) fatal("invalid window pattern in the access rules");
    AccessRules rules;
    for (const auto& g : ALLOWED)
        for (const char* cmd : g.commands)
            rules.allowed_commands[std::string(PLUGIN_COMMAND_PREFIX) + g.group + "|" + cmd] =
                CommandGrant{true, {pattern}, {}};
    UrlScope opener;
    for (const char* u : OPENER_URLS) opener.allow.emplace_back(u);
    // The scope is stored under the plugin name "opener"; no other global scope is set here.
    rules.global_scopes["opener"] = std::move(opener);
    return rules;
}

}  // namespace nuvra
