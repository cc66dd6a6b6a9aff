/*
 * Keeps the power settings both in the POWER_SETTINGS slot and in settings.json. Start-up clears
 * stale temporary files, reads the file, checks that it is UTF-8, parses it with the field table
 * and stores the record; a read or parse failure stores and saves the defaults instead. One
 * members list feeds both the indented file text and the compact JSON, so both forms share key
 * order.
 */
#include "power/power_settings.h"

#include <array>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core/json_reader.h"
#include "core/print_line.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/user_dirs.h"

namespace nuvra {

// Starts as an empty optional, so get_current_settings returns nothing until start-up stores a
// record.
RunOnceShared<std::optional<PowerSettings>> POWER_SETTINGS([] {
    return std::make_shared<Guarded<std::optional<PowerSettings>>>();
});

namespace {

constexpr const char* INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";

// Keys for read_json_record; they must match the names that members writes.
const JsonField<PowerSettings> POWER_SETTINGS_FIELDS[] = {
    {"battery_threshold", &PowerSettings::battery_threshold},
    {"power_action", &PowerSettings::power_action},
    {"enable_notifications", &PowerSettings::enable_notifications},
    {"auto_start_enabled", &PowerSettings::auto_start_enabled},
};

const char* bool_text(bool b) { return b ? "true" : "false"; }

// The members in declared order as key and JSON value text.
std::array<std::pair<std::string_view, std::string>, 4> members(const PowerSettings& s) {
    // to_string promotes the uint8_t, so 30 is written as the number 30 and not as a character.
    return {{
        {"battery_threshold", std::to_string(s.battery_threshold)},
        {"power_action", json_string(s.power_action)},
        {"enable_notifications", bool_text(s.enable_notifications)},
        {"auto_start_enabled", bool_text(s.auto_start_enabled)},
    }};
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return bytes;
    // Invalid UTF-8 fails before any JSON parsing is tried.
    if (!valid_utf8(*bytes)) return make_error(INVALID_UTF8_TEXT);
    return bytes;
}

void store_settings(const PowerSettings& settings, bool print_done) {
    auto slot = POWER_SETTINGS.get();
    // The lock is held through the log line, until the guard leaves scope.
    auto guard = slot->lock();
    *guard = settings;
    if (print_done) print_line("✅ 配置初始化完成: " + power_settings_debug(settings));
}

void load_failed(const std::string& e) {
    print_line("⚠️ 配置加载失败，使用默认配置: " + e);
    PowerSettings defaults;
    auto slot = POWER_SETTINGS.get();
    auto guard = slot->lock();
    *guard = defaults;
    // Replaces a bad file; done under the lock like the store itself.
    Status saved = save_settings(defaults);
    // A failed save is only printed; the defaults stay in the slot.
    if (!saved) print_line("⚠️ 保存默认配置失败: " + saved.error());
}

}  // namespace

Result<std::filesystem::path> get_config_dir() {
    auto base = user_config_dir();
    if (!base) return make_error(NO_CONFIG_DIR_TEXT);
    // A base folder B gives B/Nuvra/UPS.
    return *base / "Nuvra" / "UPS";
}

std::string power_settings_file_text(const PowerSettings& settings) {
    std::string out;
    out.reserve(128);
    out += '{';
    bool first = true;
    for (const auto& [key, value] : members(settings)) {
        // The first member only opens a line and each later one starts with a comma, so there is
        // no trailing comma; the defaults give { and then   "battery_threshold": 30, on the next
        // line.
        out += first ? "\n" : ",\n";
        first = false;
        out += "  ";
        append_json_string(out, key);
        out += ": ";
        out += value;
    }
    out += "\n}";
    return out;
}

// The same walk without whitespace; the defaults give
// {"battery_threshold":30,"power_action":"none","enable_notifications":true,"auto_start_enabled":false}.
// It never fails.
Result<std::string> power_settings_to_json(const PowerSettings& settings) {
    std::string out;
    out.reserve(128);
    out += '{';
    bool first = true;
    for (const auto& [key, value] : members(settings)) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        out += value;
    }
    out += '}';
    return out;
}

std::string quoted_path(const std::filesystem::path& path) {
    // u8string gives char8_t text, which is copied into a std::string for debug_quoted.
    auto utf8 = path.u8string();
    return debug_quoted(std::string(utf8.begin(), utf8.end()));
}

std::string power_settings_debug(const PowerSettings& s) {
    return fmt::format(
        "PowerSettings {{ battery_threshold: {}, power_action: {}, enable_notifications: {}, auto_start_enabled: {} }}",
        s.battery_threshold, debug_quoted(s.power_action), bool_text(s.enable_notifications),
        bool_text(s.auto_start_enabled));
}

Result<PowerSettings> power_settings_from_json(std::string_view text) {
    return read_json_record<PowerSettings>(text, "PowerSettings", std::span(POWER_SETTINGS_FIELDS));
}

Status save_settings(const PowerSettings& settings) {
    auto dir = get_config_dir();
    if (!dir) return make_error(dir.error());
    std::error_code ec;
    // An existing folder is not an error; only a real failure sets ec.
    std::filesystem::create_directories(*dir, ec);
    if (ec) return make_error("创建配置目录失败: " + os_error_text(ec.value()));
    auto file = *dir / SETTINGS_FILE_NAME;
    // The writer cannot fail for any value of the record.
    std::string text = power_settings_file_text(settings);
    Status written = replace_file_contents(file, text);
    if (!written) return make_error("写入配置文件失败: " + written.error());
    print_line("✅ 配置已保存到文件: " + quoted_path(file));
    return {};
}

std::optional<PowerSettings> get_current_settings() {
    auto slot = POWER_SETTINGS.get();
    auto guard = slot->lock();
    // Copies the record out under the lock.
    return *guard;
}

void load_power_settings_at_startup() {
    auto dir = get_config_dir();
    if (!dir) return load_failed(dir.error());
    auto file = *dir / SETTINGS_FILE_NAME;
    // A save that was killed midway (or lost its power) left its temporary
    // file; those of processes still running, a save of theirs, stay.
    remove_stale_temp_files(file);

    // No file (or no information about it): the defaults, and nothing written.
    std::error_code ec;
    auto info = std::filesystem::status(file, ec);
    // A status error counts as no file: the defaults are stored but not saved, unlike with a bad
    // file.
    if (ec || !std::filesystem::exists(info)) return store_settings(PowerSettings{}, true);

    auto text = read_text_file(file);
    if (!text) return load_failed("读取配置文件失败: " + text.error());
    auto settings = power_settings_from_json(*text);
    // A file that does not parse is overwritten with the defaults by load_failed.
    if (!settings) return load_failed("解析配置文件失败: " + settings.error());
    print_line("✅ 从文件加载配置: " + quoted_path(file));
    store_settings(*settings, true);
}

}  // namespace nuvra
