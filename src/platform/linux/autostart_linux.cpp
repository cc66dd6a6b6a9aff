/*
 * Keeps the Linux login-start setting as an XDG autostart desktop entry in the user's config
 * folder. enable creates the folder and writes the whole entry afresh through
 * replace_file_contents, and disable unlinks the entry. is_enabled reads the entry back and
 * reports false when it is missing or unreadable, or when it is switched off by Hidden=true or
 * X-GNOME-Autostart-enabled=false in the [Desktop Entry] group. The Exec value is built in two
 * layers: each word is quoted where needed with its percent signs doubled, then the whole line is
 * escaped as a desktop-entry string.
 */
#include "platform/linux/autostart_linux.h"

#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/user_dirs.h"

namespace nuvra {

namespace {

// Every operation returns this text when autostart_entry_path finds no config folder.
constexpr const char* NO_CONFIG_DIR_TEXT = "无法获取配置目录";

// An empty word is quoted so it stays a separate argument. Any blank, quote, backslash or
// shell-like character forces quotes as well.
bool needs_quoting(const std::string& word) {
    if (word.empty()) return true;
    return word.find_first_of(" \t\n\"'\\><~|&;$*?#`()") != std::string::npos;
}

// Strips spaces, tabs and carriage returns at both ends, so lines ending in CRLF and padded keys
// still compare equal.
std::string trim(std::string s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}

class XdgAutostart : public Autostart {
public:
    explicit XdgAutostart(AutostartSpec spec) : spec_(std::move(spec)) {}

    // An entry that can be read counts as enabled unless its text carries a disabled switch.
    Result<bool> is_enabled() override {
        auto path = autostart_entry_path(spec_.app_name);
        if (!path) return make_error(NO_CONFIG_DIR_TEXT);
        auto text = read_file_bytes(*path);
        if (!text) return false;  // no entry, or one that cannot be read
        return !desktop_entry_disabled(*text);
    }

    Status enable() override {
        auto path = autostart_entry_path(spec_.app_name);
        if (!path) return make_error(NO_CONFIG_DIR_TEXT);
        std::error_code ec;
        // A fresh account may lack the autostart folder; a folder that already exists is not an
        // error.
        std::filesystem::create_directories(path->parent_path(), ec);
        if (ec) return make_error(os_error_text(ec.value()));
        // A fresh entry also drops a disabled switch the user had set.
        return replace_file_contents(*path, desktop_entry_text(spec_));
    }

    Status disable() override {
        auto path = autostart_entry_path(spec_.app_name);
        if (!path) return make_error(NO_CONFIG_DIR_TEXT);
        if (unlink(path->c_str()) != 0) return make_error(os_error_text(errno));
        return {};
    }

private:
    AutostartSpec spec_;
};

}  // namespace

std::optional<std::filesystem::path> autostart_entry_path(const std::string& app_name) {
    auto base = user_config_dir();
    if (!base) return std::nullopt;
    return *base / "autostart" / (app_name + ".desktop");
}

// Example: program "/opt/My App/app" with args {"--x=50%"} gives "/opt/My App/app" in quotes
// (because of the space), followed by --x=50%% unquoted (because % alone does not force quotes).
std::string desktop_exec_value(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) line += ' ';
        bool quote = needs_quoting(word);
        if (quote) line += '"';
        for (char c : word) {
            // Inside quotes only these four characters take a backslash.
            if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) line += '\\';
            if (c == '%') line += '%';  // a literal percent is written twice
            line += c;
        }
        if (quote) line += '"';
    }
    // The value is a desktop-entry string: its own escapes come on top.
    std::string value;
    // Each backslash written above becomes two here: the word a"b becomes "a\"b" in the line and
    // "a\\"b" in the file.
    for (char c : line) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

std::string desktop_entry_text(const AutostartSpec& spec) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + spec.app_name + "\n";
    text += "Exec=" + desktop_exec_value(spec.executable, spec.args) + "\n";
    text += "Terminal=false\n";
    // A freshly written entry is switched on, so is_enabled reads it as enabled.
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

// Only keys in the [Desktop Entry] group count. Comments, other groups and lines without '=' are
// skipped, and values must match exactly, so Hidden=True is not a switch.
bool desktop_entry_disabled(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    bool in_main_group = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Any later group header clears the flag, so keys under a following group are ignored.
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (key == "Hidden" && value == "true") return true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
    }
    return false;
}

std::shared_ptr<Autostart> make_platform_autostart(AutostartSpec spec) {
    return std::make_shared<XdgAutostart>(std::move(spec));
}

// Resolves the /proc/self/exe link; on failure the result is an empty path, not an error.
std::filesystem::path current_executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

}  // namespace nuvra
