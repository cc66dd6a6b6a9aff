// The user's power settings: the record, its process-wide slot, the
// settings.json file in the per-user configuration folder, and the record's
// three text forms (file, compact, debug).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "core/json_reader.h"
#include "core/result.h"
#include "core/run_once.h"

namespace nuvra {

struct PowerSettings {
    std::uint8_t battery_threshold = 30;
    std::string power_action = "none";
    bool enable_notifications = true;
    bool auto_start_enabled = false;

    bool operator==(const PowerSettings&) const = default;
};

using SharedPowerSettings = Shared<std::optional<PowerSettings>>;

// Created empty on first use; filled at start-up, replaced by the update command.
extern RunOnceShared<std::optional<PowerSettings>> POWER_SETTINGS;

inline constexpr const char* NO_CONFIG_DIR_TEXT = "无法获取配置目录";
inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";

// The per-user folder + "Nuvra" + "UPS"; "无法获取配置目录" when the system
// names no configuration folder. Creates nothing.
Result<std::filesystem::path> get_config_dir();

// Writes settings.json (creating the folder), replacing the old file whole.
Status save_settings(const PowerSettings& settings);

// A copy of what POWER_SETTINGS holds; nothing before start-up loaded it.
std::optional<PowerSettings> get_current_settings();

// The strict reader of the file: an object or a four-element array.
Result<PowerSettings> power_settings_from_json(std::string_view text);
// The compact JSON object, keys in declared order.
Result<std::string> power_settings_to_json(const PowerSettings& settings);
// The indented file form (two spaces, no final line break).
std::string power_settings_file_text(const PowerSettings& settings);
// PowerSettings { battery_threshold: 30, power_action: "none", ... }
std::string power_settings_debug(const PowerSettings& settings);

// A path as log lines show it: debug_quoted (core/json_reader.h).
std::string quoted_path(const std::filesystem::path& path);

// Settings at start-up: removes what killed saves left beside the
// file, loads settings.json into POWER_SETTINGS, falling back to (and
// writing) the defaults when the file is bad.
void load_power_settings_at_startup();

}  // namespace nuvra
