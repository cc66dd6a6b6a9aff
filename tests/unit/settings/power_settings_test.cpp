// The settings record's text forms, its strict reader, the folder, the save
// and the start-up load with each row of its failure table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/print_line.h"
#include "platform/files.h"
#include "power/power_settings.h"
#include "test_support.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using ::testing::ElementsAre;

// The file form uses two-space indentation, fields in declaration order, and no newline after the
// closing brace; the defaults are 30, none, true and false.
const std::string DEFAULT_FILE_TEXT =
    "{\n"
    "  \"battery_threshold\": 30,\n"
    "  \"power_action\": \"none\",\n"
    "  \"enable_notifications\": true,\n"
    "  \"auto_start_enabled\": false\n"
    "}";

// The debug form prints the action in quotes and the other fields bare, in the same order as the
// file form.
const std::string DEFAULT_DEBUG =
    "PowerSettings { battery_threshold: 30, power_action: \"none\", enable_notifications: true, "
    "auto_start_enabled: false }";

// All three forms keep declaration order; only the compact JSON comes back as a result that has to
// be checked.
TEST(PowerSettingsText, DefaultsInTheThreeForms) {
    PowerSettings d;
    EXPECT_EQ(power_settings_file_text(d), DEFAULT_FILE_TEXT);
    auto compact = power_settings_to_json(d);
    ASSERT_TRUE(compact.ok());
    EXPECT_EQ(*compact,
              R"({"battery_threshold":30,"power_action":"none","enable_notifications":true,"auto_start_enabled":false})");
    EXPECT_EQ(power_settings_debug(d), DEFAULT_DEBUG);
}

TEST(PowerSettingsText, OtherValuesAndEscapes) {
    PowerSettings s{255, "a\"b\\c\n\t\x01 睡眠", false, true};
    EXPECT_EQ(power_settings_file_text(s),
              "{\n"
              "  \"battery_threshold\": 255,\n"
              "  \"power_action\": \"a\\\"b\\\\c\\n\\t\\u0001 睡眠\",\n"
              "  \"enable_notifications\": false,\n"
              "  \"auto_start_enabled\": true\n"
              "}");
    EXPECT_EQ(*power_settings_to_json(s),
              "{\"battery_threshold\":255,\"power_action\":\"a\\\"b\\\\c\\n\\t\\u0001 睡眠\","
              "\"enable_notifications\":false,\"auto_start_enabled\":true}");
    EXPECT_EQ(power_settings_debug(s),
              "PowerSettings { battery_threshold: 255, power_action: \"a\\\"b\\\\c\\n\\t\\u{1} 睡眠\", "
              "enable_notifications: false, auto_start_enabled: true }");
}

// Both the indented and the compact form must read back equal, including an empty action and
// threshold 0, so a change to either writer must stay readable by the reader.
TEST(PowerSettingsText, FileFormReadsBackEqual) {
    for (const PowerSettings& s : {PowerSettings{}, PowerSettings{0, "", false, true},
                                   PowerSettings{90, "quote\" back\\slash", true, true}}) {
        auto back = power_settings_from_json(power_settings_file_text(s));
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, s);
        auto compact = power_settings_from_json(*power_settings_to_json(s));
        ASSERT_TRUE(compact.ok()) << compact.error();
        EXPECT_EQ(*compact, s);
    }
}

struct AcceptCase {
    const char* text;
    PowerSettings expected;
};

// Fields may come in any order, with whitespace around tokens and around the whole text. Unknown
// keys are skipped whatever they hold, nested values included. A four-element array is read by
// position in declaration order.
TEST(PowerSettingsReader, Accepts) {
    const AcceptCase cases[] = {
        {R"({"battery_threshold":30,"power_action":"none","enable_notifications":true,"auto_start_enabled":false})",
         {}},
        {R"({"auto_start_enabled":true,"enable_notifications":false,"power_action":"sleep","battery_threshold":45})",
         {45, "sleep", false, true}},
        {" \t\r\n{ \"battery_threshold\" : 10 , \"power_action\":\"hibernate\",\"enable_notifications\":true,"
         "\"auto_start_enabled\":false } \n ",
         {10, "hibernate", true, false}},
        {R"({"x":{"a":[1,2,{"b":null}]},"battery_threshold":0,"y":null,"power_action":"shutdown","z":-1.5e3,)"
         R"("enable_notifications":true,"w":"s","auto_start_enabled":false,"v":[true]})",
         {0, "shutdown", true, false}},
        {R"([30,"sleep",true,false])", {30, "sleep", true, false}},
        {" [ 255 , \"\" , false , true ] ", {255, "", false, true}},
    };
    for (const auto& c : cases) {
        auto r = power_settings_from_json(c.text);
        ASSERT_TRUE(r.ok()) << c.text << " -> " << r.error();
        EXPECT_EQ(*r, c.expected) << c.text;
    }
}

struct RejectCase {
    const char* text;
    const char* message;
};

// The position is the line, counted from 1, and the column of the last character read; an empty
// text gives column 0, and whitespace-only text points at its last space. A bad value is placed at
// its last character: 256 ends at column 24, and -1, one character shorter, at 23.
TEST(PowerSettingsReader, RejectsWithMessageAndPosition) {
    // A missing field is reported at the closing brace or bracket, a duplicate at the closing
    // quote of its repeated key. An array of the wrong length names its count. Anything after a
    // complete value is a trailing-characters error at its first character, even on a later line.
    const RejectCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n  ", "EOF while parsing a value at line 2 column 2"},
        {"{}", "missing field `battery_threshold` at line 1 column 2"},
        {R"({"battery_threshold":30})", "missing field `power_action` at line 1 column 24"},
        {R"({"battery_threshold":30,"power_action":"none","enable_notifications":true})",
         "missing field `auto_start_enabled` at line 1 column 74"},
        {R"({"battery_threshold":30,"battery_threshold":31})", "duplicate field `battery_threshold` at line 1 column 43"},
        {R"({"battery_threshold":256})", "invalid value: integer `256`, expected u8 at line 1 column 24"},
        {R"({"battery_threshold":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 23"},
        {R"({"battery_threshold":45.5})", "invalid type: floating point `45.5`, expected u8 at line 1 column 25"},
        {R"({"battery_threshold":"45"})", "invalid type: string \"45\", expected u8 at line 1 column 25"},
        {R"({"battery_threshold":null})", "invalid type: null, expected u8 at line 1 column 25"},
        {R"({"battery_threshold":30,"power_action":null})", "invalid type: null, expected a string at line 1 column 43"},
        {R"({"battery_threshold":30,"power_action":"none","enable_notifications":1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 70"},
        {"true", "invalid type: boolean `true`, expected struct PowerSettings at line 1 column 4"},
        {"\"x\"", "invalid type: string \"x\", expected struct PowerSettings at line 1 column 3"},
        {R"([30,"sleep",true])", "invalid length 3, expected struct PowerSettings with 4 elements at line 1 column 17"},
        {"[]", "invalid length 0, expected struct PowerSettings with 4 elements at line 1 column 2"},
        {R"([30,"sleep",true,false,1])", "trailing characters at line 1 column 24"},
        {R"([30,"sleep",true,false] x)", "trailing characters at line 1 column 25"},
        {"{\"battery_threshold\":30,\"power_action\":\"none\",\"enable_notifications\":true,"
         "\"auto_start_enabled\":false}\n}",
         "trailing characters at line 2 column 1"},
    };
    for (const auto& c : cases) {
        auto r = power_settings_from_json(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

// A byte order mark before a valid object is not skipped and fails like the syntax faults; for
// these only the shape of the message and its position is fixed.
TEST(PowerSettingsReader, ByteOrderMarkAndSyntaxFaultsFail) {
    for (const char* text : {"\xEF\xBB\xBF{\"battery_threshold\":30,\"power_action\":\"none\","
                             "\"enable_notifications\":true,\"auto_start_enabled\":false}",
                             "{\"battery_threshold\":30,}", "{\"battery_threshold\" 30}", "nul"}) {
        auto r = power_settings_from_json(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_THAT(r.error(), ::testing::MatchesRegex(".+ at line [0-9]+ column [0-9]+")) << text;
    }
}

// A temporary XDG configuration folder for one test.
class SettingsFiles : public ::testing::Test {
protected:
    TempDir tmp;
    // Points XDG_CONFIG_HOME at the temporary folder, so dir and file below are exactly where the
    // code under test reads and writes.
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp.path().string()};
    fs::path dir = tmp.path() / "Nuvra" / "UPS";
    fs::path file = dir / "settings.json";
    LineCapture capture;

    void write_settings(const std::string& bytes) {
        fs::create_directories(dir);
        test::write_file(file, bytes);
    }
    std::string quoted_file() { return "\"" + file.string() + "\""; }
    // slot reads through get_current_settings, while set_slot writes POWER_SETTINGS under its
    // lock, so a test can seed the slot without saving.
    std::optional<PowerSettings> slot() { return get_current_settings(); }
    void set_slot(std::optional<PowerSettings> s) { *POWER_SETTINGS->lock() = std::move(s); }
    std::vector<std::string> dir_entries() { return entries(dir); }
    static std::vector<std::string> entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
    // results compare against plain octal modes such as 0644.
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
};

// Sets the process's file-creation mask while alive.
class ScopedUmask {
public:
    // umask returns the mask it replaces, kept so that the destructor puts it back.
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }

private:
    mode_t old_;
};

// A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config. With neither variable set, the
// call fails with its fixed message, and working out the folder never creates it.
TEST_F(SettingsFiles, ConfigDirFollowsXdgThenHome) {
    auto d = get_config_dir();
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, dir);
    {
        ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(*get_config_dir(), fs::path("/home/someone/.config/Nuvra/UPS"));
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");
        EXPECT_EQ(*get_config_dir(), fs::path("/home/someone/.config/Nuvra/UPS"));
    }
    {
        ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv no_home("HOME", std::nullopt);
        auto none = get_config_dir();
        ASSERT_FALSE(none.ok());
        EXPECT_EQ(none.error(), "无法获取配置目录");
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "Nuvra"));  // nothing created
}

// The file form is written byte for byte, with no trailing newline, and one line names the quoted
// path; only settings.json remains, so the temporary file is gone.
TEST_F(SettingsFiles, SaveWritesExactBytesAndLeavesNoTemporaryFile) {
    PowerSettings s{45, "sleep", false, true};
    ASSERT_TRUE(save_settings(s).ok());
    EXPECT_EQ(test::read_file(file),
              "{\n  \"battery_threshold\": 45,\n  \"power_action\": \"sleep\",\n  \"enable_notifications\": false,\n"
              "  \"auto_start_enabled\": true\n}");
    EXPECT_THAT(capture.lines(), ElementsAre("✅ 配置已保存到文件: " + quoted_file()));
    EXPECT_THAT(dir_entries(), ElementsAre("settings.json"));
    // A second save replaces the whole file.
    ASSERT_TRUE(save_settings(PowerSettings{}).ok());
    EXPECT_EQ(test::read_file(file), DEFAULT_FILE_TEXT);
    EXPECT_THAT(dir_entries(), ElementsAre("settings.json"));
}

// Each failure is a fixed prefix plus the system's text and number. The folder failure comes from
// creating the directory, and the file failure from replacing a folder. A missing configuration
// folder fails before both, and no failure prints a line.
TEST_F(SettingsFiles, SaveFailures) {
    // The folder cannot be made: "Nuvra" is a file.
    test::write_file(tmp.path() / "Nuvra", "x");
    auto r = save_settings(PowerSettings{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "创建配置目录失败: Not a directory (os error 20)");
    fs::remove(tmp.path() / "Nuvra");

    // The file cannot be replaced: settings.json is a folder.
    fs::create_directories(file);
    r = save_settings(PowerSettings{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "写入配置文件失败: Is a directory (os error 21)");
    EXPECT_THAT(dir_entries(), ElementsAre("settings.json"));  // the temporary file is gone

    ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    r = save_settings(PowerSettings{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "无法获取配置目录");
    EXPECT_TRUE(capture.lines().empty());
}

struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (under the temporary folder), its target text
    std::string target;                                     // the file finally written, under the temporary folder
    bool target_exists;
};

// A settings.json that is a link (or a chain of them, or a dangling one) is
// written through: the links stay, the file at their end gets the settings,
// and no temporary file is left in either folder.
TEST_F(SettingsFiles, SaveWritesThroughSymbolicLinks) {
    // Three layouts: an absolute link; a relative chain resolved from each link's own folder; and
    // a link to a file not yet there, which the save creates.
    const LinkCase cases[] = {
        {"absolute", {{"Nuvra/UPS/settings.json", "@/kept/real.json"}}, "kept/real.json", true},
        {"relative chain",
         {{"Nuvra/UPS/settings.json", "hop.json"}, {"Nuvra/UPS/hop.json", "../../kept/real.json"}},
         "kept/real.json", true},
        {"dangling", {{"Nuvra/UPS/settings.json", "../../kept/new.json"}}, "kept/new.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp.path() / "Nuvra");
        fs::remove_all(tmp.path() / "kept");
        fs::create_directories(dir);
        fs::create_directories(tmp.path() / "kept");
        if (c.target_exists) test::write_file(tmp.path() / c.target, "old");
        for (const auto& [link, to] : c.links) {
            // A leading @ marks an absolute target: "@/kept/real.json" drops its first two
            // characters and becomes the temporary folder's kept/real.json.
            std::string text = to[0] == '@' ? (tmp.path() / to.substr(2)).string() : to;
            fs::create_symlink(text, tmp.path() / link);
        }

        ASSERT_TRUE(save_settings(PowerSettings{}).ok());
        EXPECT_EQ(test::read_file(tmp.path() / c.target), DEFAULT_FILE_TEXT);
        for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(tmp.path() / link)) << link;
        EXPECT_EQ(test::read_file(file), DEFAULT_FILE_TEXT);
        EXPECT_EQ(entries(tmp.path() / "kept"), std::vector<std::string>{fs::path(c.target).filename().string()});
        // The settings folder holds only the links, one or two of them, and kept holds only the
        // target.
        EXPECT_EQ(dir_entries().size(), c.links.size());
        EXPECT_EQ(capture.lines().back(), "✅ 配置已保存到文件: " + quoted_file());  // the path as the program names it
    }
}

// The replaced file keeps its permission bits (also at the end of a link);
// a new file gets the usual ones under the process's mask. Root may write a
// read-only file, so as root that one is replaced too.
TEST_F(SettingsFiles, SaveKeepsTheFileMode) {
    fs::create_directories(dir);
    std::vector<unsigned> modes = {0600u, 0640u};
    if (geteuid() == 0) modes.push_back(0444u);
    for (unsigned mode : modes) {
        test::write_file(file, "old");
        chmod(file.c_str(), mode);
        ASSERT_TRUE(save_settings(PowerSettings{}).ok());
        EXPECT_EQ(mode_of(file), mode);
        EXPECT_EQ(test::read_file(file), DEFAULT_FILE_TEXT);
    }

    fs::remove(file);
    fs::path real = tmp.path() / "real.json";
    test::write_file(real, "old");
    chmod(real.c_str(), 0600);
    fs::create_symlink(real, file);
    ASSERT_TRUE(save_settings(PowerSettings{}).ok());
    EXPECT_EQ(mode_of(real), 0600u);

    // A new file gets 0666 less the mask's bits: 022 gives 0644 and 077 gives 0600.
    for (auto [mask, mode] : {std::pair<mode_t, unsigned>{022, 0644}, {077, 0600}}) {
        ScopedUmask m(mask);
        fs::remove(file);
        ASSERT_TRUE(save_settings(PowerSettings{}).ok());
        EXPECT_EQ(mode_of(file), mode);
    }
}

// The uid and gid the child takes on, and to which folders and files are handed in each case.
constexpr uid_t OTHER_UID = 12345;

struct WriteRightCase {
    const char* name;
    unsigned file_mode;     // 0: no file yet
    bool user_owns_file;    // else root's
    bool user_owns_folder;  // else root's, 0755
    bool through_link;      // settings.json links to the file in a second folder of the user's
    bool saved;             // else refused with "Permission denied"
};

// Saves by a user who is not root (root may write any file): a file the
// user may not write is not replaced (before, the rename replaced it), and
// nothing is made beside it; a folder the user may not write fails at the
// temporary file.
TEST_F(SettingsFiles, AFileTheUserMayNotWriteIsNotReplaced) {
    // Chowning to another uid and switching to it need root; without root the test fails with a
    // note rather than passing unseen.
    if (geteuid() != 0) {
        ADD_FAILURE() << "saving as another uid needs root";
        return;
    }
    const WriteRightCase cases[] = {
        {"own writable file", 0644, true, true, false, true},
        {"no file yet", 0, true, true, false, true},
        {"own read-only file", 0444, true, true, false, false},
        {"another owner's file", 0644, false, true, false, false},
        {"own read-only file behind a link", 0444, true, true, true, false},
        {"own file in another owner's folder", 0644, true, false, false, false},
    };
    // The temporary folder is made searchable by all and, in each round, owned by root, so the
    // other user reaches dir and real but may write only in what it was given.
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    const PowerSettings wanted{45, "sleep", false, true};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp.path() / "Nuvra");
        fs::remove_all(tmp.path() / "real");
        fs::create_directories(dir);
        fs::create_directories(tmp.path() / "real");
        ASSERT_EQ(chown(tmp.path().c_str(), 0, 0), 0);
        ASSERT_EQ(chown((tmp.path() / "real").c_str(), OTHER_UID, OTHER_UID), 0);
        if (c.user_owns_folder) {
            ASSERT_EQ(chown(dir.c_str(), OTHER_UID, OTHER_UID), 0);
        }
        // With through_link, settings.json links to a file in real, a folder the user owns. The
        // refusal then comes from the file's own mode, not from any folder.
        fs::path real = c.through_link ? tmp.path() / "real" / "settings.json" : file;
        if (c.through_link) fs::create_symlink(real, file);
        if (c.file_mode != 0) {
            test::write_file(real, "old");
            ASSERT_EQ(chmod(real.c_str(), c.file_mode), 0);
            if (c.user_owns_file) {
                ASSERT_EQ(chown(real.c_str(), OTHER_UID, OTHER_UID), 0);
            }
        }

        // Runs the save in a child that drops supplementary groups, then sets gid before uid,
        // since once the uid is no longer root the gid could not be changed. The child's result
        // comes back as text.
        auto child = test::run_in_child([&wanted] {
            if (setgroups(0, nullptr) != 0 || setresgid(OTHER_UID, OTHER_UID, OTHER_UID) != 0 ||
                setresuid(OTHER_UID, OTHER_UID, OTHER_UID) != 0)
                return std::string("could not become the other user");
            auto r = save_settings(wanted);
            return r.ok() ? std::string("saved") : r.error();
        });
        ASSERT_TRUE(child.ended_normally()) << child.how();
        EXPECT_EQ(child.text, c.saved ? "saved" : "写入配置文件失败: Permission denied (os error 13)");
        if (c.saved) {
            EXPECT_EQ(test::read_file(real), power_settings_file_text(wanted));
        } else {
            EXPECT_EQ(test::read_file(real), "old");
            EXPECT_EQ(mode_of(real), c.file_mode);
        }
        // In every case settings.json stays the only entry, so a refused save leaves no temporary
        // file behind.
        EXPECT_THAT(dir_entries(), ElementsAre("settings.json"));
        EXPECT_EQ(entries(tmp.path() / "real"),
                  c.through_link ? std::vector<std::string>{"settings.json"} : std::vector<std::string>{});
    }
}

// Under a file-size limit the write fails, with the signals set as the
// program's entries set them: the process goes on (before, SIGXFSZ ended
// it), the temporary file goes and the old file stays. In a child, so the
// limit and the signal stay out of this process.
TEST_F(SettingsFiles, SaveUnderAFileSizeLimitFailsAndLeavesNoTemporaryFile) {
    // A limit of 0 refuses the first byte, and 16 lets part of the text in before the write fails.
    // ignore_write_signals stops SIGXFSZ from ending the child, so the write returns an error the
    // save can report.
    fs::create_directories(dir);
    for (rlim_t limit : {rlim_t{0}, rlim_t{16}}) {
        SCOPED_TRACE(limit);
        test::write_file(file, "old");
        auto child = test::run_in_child([limit] {
            ignore_write_signals();
            struct rlimit tiny {};
            getrlimit(RLIMIT_FSIZE, &tiny);
            tiny.rlim_cur = limit;
            if (setrlimit(RLIMIT_FSIZE, &tiny) != 0) return std::string("setrlimit failed");
            auto r = save_settings(PowerSettings{});
            return r.ok() ? std::string("saved") : r.error();
        });
        ASSERT_TRUE(child.ended_normally()) << "the saving child ended by " << child.how();
        EXPECT_EQ(child.text, "写入配置文件失败: File too large (os error 27)");
        EXPECT_THAT(dir_entries(), ElementsAre("settings.json"));
        EXPECT_EQ(test::read_file(file), "old");
    }
}

// Every failure after the temporary file was made removes it again: a
// rename onto a folder at the end of a link. A loop of links fails before
// anything is made.
TEST_F(SettingsFiles, FailedSavesLeaveNoTemporaryFile) {
    fs::create_directories(dir);
    fs::path folder = tmp.path() / "elsewhere" / "settings.d";
    fs::create_directories(folder);
    fs::create_symlink(folder, file);
    auto r = save_settings(PowerSettings{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "写入配置文件失败: Is a directory (os error 21)");
    EXPECT_THAT(entries(tmp.path() / "elsewhere"), ElementsAre("settings.d"));
    EXPECT_THAT(dir_entries(), ElementsAre("settings.json"));

    fs::remove(file);
    // settings.json and loop.json point at each other, so following either never ends and the
    // system gives up with ELOOP.
    fs::create_symlink("loop.json", file);
    fs::create_symlink("settings.json", dir / "loop.json");
    r = save_settings(PowerSettings{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "写入配置文件失败: Too many levels of symbolic links (os error 40)");
    EXPECT_THAT(dir_entries(), ElementsAre("loop.json", "settings.json"));
    EXPECT_TRUE(capture.lines().empty());
}

// The copy reflects the slot exactly, an empty slot included.
TEST_F(SettingsFiles, GetCurrentSettingsCopiesTheSlot) {
    set_slot(std::nullopt);
    EXPECT_EQ(get_current_settings(), std::nullopt);
    set_slot(PowerSettings{77, "sleep", true, true});
    EXPECT_EQ(get_current_settings(), (PowerSettings{77, "sleep", true, true}));
}

// A missing file loads the defaults without saving them: the slot gets the defaults, one line is
// printed, and not even the folder is made.
TEST_F(SettingsFiles, MissingFileGivesDefaultsAndWritesNothing) {
    set_slot(std::nullopt);
    load_power_settings_at_startup();
    EXPECT_EQ(slot(), PowerSettings{});
    EXPECT_THAT(capture.lines(), ElementsAre("✅ 配置初始化完成: " + DEFAULT_DEBUG));
    EXPECT_FALSE(fs::exists(tmp.path() / "Nuvra"));
}

// stat below a regular file fails with ENOTDIR rather than ENOENT; the load still treats the file
// as missing and leaves the blocking file untouched.
TEST_F(SettingsFiles, FileInformationThatCannotBeReadCountsAsMissing) {
    test::write_file(tmp.path() / "Nuvra", "not a folder");  // stat of the file fails with ENOTDIR
    set_slot(std::nullopt);
    load_power_settings_at_startup();
    EXPECT_EQ(slot(), PowerSettings{});
    EXPECT_THAT(capture.lines(), ElementsAre("✅ 配置初始化完成: " + DEFAULT_DEBUG));
    EXPECT_EQ(test::read_file(tmp.path() / "Nuvra"), "not a folder");
}

// The load leaves the file's text as it is but drops unknown keys from the record, so the next
// save writes only the four fields.
TEST_F(SettingsFiles, ValidFileLoadsUnchangedAndExtraKeysGoAtTheNextSave) {
    const std::string text =
        "{\"power_action\": \"hibernate\", \"extra\": {\"k\": [1]}, \"battery_threshold\": 10,\n"
        " \"auto_start_enabled\": true, \"enable_notifications\": false}";
    write_settings(text);
    set_slot(std::nullopt);
    load_power_settings_at_startup();
    PowerSettings expected{10, "hibernate", false, true};
    EXPECT_EQ(slot(), expected);
    EXPECT_THAT(capture.lines(), ElementsAre("✅ 从文件加载配置: " + quoted_file(),
                                             "✅ 配置初始化完成: " + power_settings_debug(expected)));
    EXPECT_EQ(test::read_file(file), text);  // not rewritten

    ASSERT_TRUE(save_settings(*slot()).ok());
    EXPECT_EQ(test::read_file(file), power_settings_file_text(expected));
    EXPECT_EQ(test::read_file(file).find("extra"), std::string::npos);
}

TEST_F(SettingsFiles, ArrayFormLoads) {
    write_settings(R"([30, "sleep", true, false])");
    load_power_settings_at_startup();
    EXPECT_EQ(slot(), (PowerSettings{30, "sleep", true, false}));
}

struct BadFileCase {
    const char* name;
    std::string bytes;
    std::string failure;  // after "⚠️ 配置加载失败，使用默认配置: "
};

// The slot is seeded with a non-default record, so the test sees the load replace it. Invalid
// UTF-8 fails as a read error, before any parsing. The other cases fail as parse errors. Each
// failure is followed by saving the defaults over the file.
TEST_F(SettingsFiles, BadFileContentIsReplacedByTheDefaults) {
    const BadFileCase cases[] = {
        {"empty", "", "解析配置文件失败: EOF while parsing a value at line 1 column 0"},
        {"empty object", "{}", "解析配置文件失败: missing field `battery_threshold` at line 1 column 2"},
        {"threshold 256",
         R"({"battery_threshold":256,"power_action":"none","enable_notifications":true,"auto_start_enabled":false})",
         "解析配置文件失败: invalid value: integer `256`, expected u8 at line 1 column 24"},
        {"threshold -1", "[-1, \"none\", true, false]",
         "解析配置文件失败: invalid value: integer `-1`, expected u8 at line 1 column 3"},
        {"not UTF-8", "{\"power_action\":\"\xFF\"}", "读取配置文件失败: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings(c.bytes);
        set_slot(PowerSettings{99, "x", false, true});
        capture.clear();
        load_power_settings_at_startup();
        EXPECT_EQ(slot(), PowerSettings{});
        EXPECT_THAT(capture.lines(), ElementsAre("⚠️ 配置加载失败，使用默认配置: " + c.failure,
                                                 "✅ 配置已保存到文件: " + quoted_file()));
        EXPECT_EQ(test::read_file(file), DEFAULT_FILE_TEXT);
    }
}

TEST_F(SettingsFiles, ByteOrderMarkFileIsReplaced) {
    // The read keeps the mark, so the parser meets it first and fails at column 1; the defaults
    // then overwrite the file, mark included.
    write_settings("\xEF\xBB\xBF" + DEFAULT_FILE_TEXT);
    set_slot(std::nullopt);
    load_power_settings_at_startup();
    EXPECT_EQ(slot(), PowerSettings{});
    EXPECT_THAT(capture.lines(),
                ElementsAre("⚠️ 配置加载失败，使用默认配置: 解析配置文件失败: expected value at line 1 column 1",
                            "✅ 配置已保存到文件: " + quoted_file()));
    EXPECT_EQ(test::read_file(file), DEFAULT_FILE_TEXT);
}

struct NotAFileCase {
    const char* name;
    // plant returns false only where a device node cannot be made.
    std::function<bool(const fs::path& at, const fs::path& aside)> plant;  // false: cannot be made here
    std::string reason;
    fs::file_type type;  // of what is at the end of the links, which stays
};

// Whatever stands in the file's place that is not a regular file fails the
// read at once and is not replaced: a folder, a pipe (before, start-up waited
// on it for ever), a socket, a device at the end of a link.
TEST_F(SettingsFiles, WhatIsNotARegularFileFailsTheLoadAndIsNotReplaced) {
    // Anything but a regular file is refused before reading, with a reason naming its type. The
    // save of the defaults then fails with the same reason, so the thing stays in place and only
    // the slot gets the defaults.
    const NotAFileCase cases[] = {
        {"folder", [](const fs::path& at, const fs::path&) { return fs::create_directory(at); },
         "Is a directory (os error 21)", fs::file_type::directory},
        {"named pipe", [](const fs::path& at, const fs::path&) { return test::make_fifo(at), true; },
         "Not a regular file (named pipe)", fs::file_type::fifo},
        {"socket", [](const fs::path& at, const fs::path&) { return test::make_socket(at), true; },
         "Not a regular file (socket)", fs::file_type::socket},
        {"device behind a link",
         [](const fs::path& at, const fs::path& aside) {
             // The node is made beside the settings folder and linked to, so the load meets it
             // only by following the link.
             return test::make_zero_device(aside / "zero") && (fs::create_symlink(aside / "zero", at), true);
         },
         "Not a regular file (character device)", fs::file_type::character},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::remove(tmp.path() / "zero");
        fs::create_directories(dir);
        if (!c.plant(file, tmp.path())) {
            ADD_FAILURE() << "cannot make a device node here: run as root on a file system without nodev";
            continue;
        }
        set_slot(std::nullopt);
        capture.clear();
        load_power_settings_at_startup();
        EXPECT_EQ(slot(), PowerSettings{});
        EXPECT_THAT(capture.lines(), ElementsAre("⚠️ 配置加载失败，使用默认配置: 读取配置文件失败: " + c.reason,
                                                 "⚠️ 保存默认配置失败: 写入配置文件失败: " + c.reason));
        EXPECT_EQ(fs::status(file).type(), c.type);
        EXPECT_THAT(dir_entries(), ElementsAre("settings.json"));
    }
}

// A save that was killed midway left its temporary file: the start-up load
// removes those of ended processes, and only those, with or without a file
// to load; its lines are the same as without them.
TEST_F(SettingsFiles, StartUpRemovesWhatEndedSavesLeftBehind) {
    // Leftovers are named settings.json.tmp-<pid>-<n>. running supplies a live pid and
    // ended_process_id a pid with no process. Only the stale file goes; the live process's file
    // and another file's leftover stay.
    test::RunningChild running;
    const std::string ended = std::to_string(test::ended_process_id());
    const std::string stale = "settings.json.tmp-" + ended + "-0";
    const std::string live = "settings.json.tmp-" + std::to_string(running.pid()) + "-0";
    const std::string other = "other.json.tmp-" + ended + "-0";
    write_settings(DEFAULT_FILE_TEXT);
    for (const auto& name : {stale, live, other}) test::write_file(dir / name, "{\"battery_thr");

    load_power_settings_at_startup();
    // Entries sort bytewise: other first, then settings.json before the live name, which it
    // begins.
    EXPECT_THAT(dir_entries(), ElementsAre(other, "settings.json", live));
    EXPECT_THAT(capture.lines(), ElementsAre("✅ 从文件加载配置: " + quoted_file(),
                                             "✅ 配置初始化完成: " + DEFAULT_DEBUG));

    // Killed in the very first save: no file yet, only the leftover.
    fs::remove(file);
    test::write_file(dir / stale, "{");
    capture.clear();
    load_power_settings_at_startup();
    EXPECT_THAT(dir_entries(), ElementsAre(other, live));
    EXPECT_THAT(capture.lines(), ElementsAre("✅ 配置初始化完成: " + DEFAULT_DEBUG));
}

// Saves of a large file killed in the middle, ten times: each kill leaves a
// temporary file beside a file that is still whole (the old or the new one),
// and what the kills left is gone after the next start-up load. How far the
// save had come varies; that every kill leaves something is made sure of.
TEST_F(SettingsFiles, KilledSavesLeaveNothingAfterTheNextStart) {
    // Each round forks a child that saves over and over and writes one pipe byte per whole save.
    // The parent waits for the first byte, sleeps a random 0 to 30 ms, and then kills the child
    // while a temporary file is present.
    fs::create_directories(dir);
    // Padding inside the object: a whole file loads, a cut one does not.
    const std::string padding(4 << 20, ' ');
    auto version = [&padding](int threshold) {
        return "{\"battery_threshold\": " + std::to_string(threshold) +
               ", \"power_action\": \"none\", \"enable_notifications\": true, \"auto_start_enabled\": false" +
               padding + "}";
    };
    test::write_file(file, version(30));
    auto temporary_files = [&] {
        auto names = dir_entries();
        return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n != "settings.json"; });
    };
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        int saved[2];
        ASSERT_EQ(pipe(saved), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(saved[0]);
            // Thresholds cycle through 31 to 90, so every version differs from the 30 first
            // written and stays a valid threshold.
            for (int n = 31;; n = n == 90 ? 31 : n + 1) {
                if (!replace_file_contents(file, version(n)).ok()) _exit(1);
                if (write(saved[1], "s", 1) != 1) _exit(2);  // one byte per whole save
            }
        }
        ASSERT_GT(pid, 0);
        test::ChildGuard child(pid);
        close(saved[1]);
        char c;
        EXPECT_EQ(read(saved[0], &c, 1), 1) << "the child's first save";
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        // Kill only while a save of this child is under way: stopped first,
        // so that what is seen is what the kill leaves. Each earlier round
        // left one file.
        const long before = round;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool killed_mid_save = false;
        while (!killed_mid_save && std::chrono::steady_clock::now() < deadline) {
            // Spins until a new temporary file shows, then stops the child and looks again; if the
            // save ended between the two looks, the child is resumed and the loop tries anew.
            if (temporary_files() == before) continue;
            kill(pid, SIGSTOP);
            int stopped = 0;
            ASSERT_EQ(waitpid(pid, &stopped, WUNTRACED), pid);
            ASSERT_TRUE(WIFSTOPPED(stopped));
            if (temporary_files() > before) {
                killed_mid_save = true;
                kill(pid, SIGKILL);
            } else {
                kill(pid, SIGCONT);
            }
        }
        // Killed in any case, so that reap does not wait for ever when no mid-save moment was
        // caught in 20 seconds.
        if (!killed_mid_save) kill(pid, SIGKILL);
        const int status = child.reap();
        close(saved[0]);
        ASSERT_TRUE(killed_mid_save) << "no save of the child was seen under way";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child stopped saving by itself";
        EXPECT_EQ(temporary_files(), before + 1) << "the kill left its temporary file";
        // After each kill the settings file must still read as a whole version, old or new.
        auto now = power_settings_from_json(test::read_file(file));
        ASSERT_TRUE(now.ok()) << now.error();
    }
    ASSERT_EQ(temporary_files(), 10);

    set_slot(std::nullopt);
    capture.clear();
    // The ten leftovers belong to reaped children, so the load removes them all and loads the
    // whole file, printing two lines.
    load_power_settings_at_startup();
    EXPECT_THAT(dir_entries(), ElementsAre("settings.json"));
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "✅ 从文件加载配置: " + quoted_file());
}

// Without XDG_CONFIG_HOME and HOME, both the load and the save of the defaults fail with the
// folder message, yet the slot still gets the defaults.
TEST_F(SettingsFiles, NoConfigurationFolder) {
    ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    set_slot(std::nullopt);
    load_power_settings_at_startup();
    EXPECT_EQ(slot(), PowerSettings{});
    EXPECT_THAT(capture.lines(), ElementsAre("⚠️ 配置加载失败，使用默认配置: 无法获取配置目录",
                                             "⚠️ 保存默认配置失败: 无法获取配置目录"));
}

// Quotes, backslashes, tabs and newlines are escaped with a backslash, and non-ASCII is left as
// is; the saved and loaded lines print paths this way.
TEST(QuotedPath, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(quoted_path("/tmp/a\"b\\c/settings.json"), "\"/tmp/a\\\"b\\\\c/settings.json\"");
    EXPECT_EQ(quoted_path("/tmp/tab\there/nl\n/é"), "\"/tmp/tab\\there/nl\\n/é\"");
}

}  // namespace
}  // namespace nuvra
