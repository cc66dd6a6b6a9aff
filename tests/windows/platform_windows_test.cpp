// The Windows platform layer against a real registry, file system and
// process start: login start (Run value and StartupApproved record), error
// texts, whole-file writes and reads, the leftovers of killed saves, the
// roaming folder, argument passing and the unwatched start of a power
// program; and the wide texts with Windows' 16-bit wchar_t.
// Run it in a throw-away wine prefix: it rewrites the current user's
// login-start registration of the product.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process_spawn.h"
#include "platform/user_dirs.h"
#include "platform/windows/wide_text.h"

namespace {

// Failed CHECKs are counted here instead of aborting, so one run reports every failing check, and
// wmain exits with 1 if any failed.
int failures = 0;

// Prints the line and the condition text, then carries on; the do-while(0) wrapper makes the macro
// behave as one statement after an if without braces.
#define CHECK(cond)                                                           \
    do {                                                                      \
        if (!(cond)) {                                                        \
            std::fprintf(stderr, "FAILED line %d: %s\n", __LINE__, #cond);    \
            ++failures;                                                       \
        }                                                                     \
    } while (0)

const wchar_t* const RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const APPROVED_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// The value name looked up under both keys; it is the same text spec() passes to the code under
// test.
const wchar_t* const NAME = L"NuvraBloc UPS Monitor";

// The spec names this test executable itself, so the Run value it writes can be compared with
// current_executable_path().
nuvra::AutostartSpec spec(std::vector<std::string> args = {}) {
    return {"NuvraBloc UPS Monitor", nuvra::current_executable_path(), std::move(args)};
}

// rc starts as ERROR_FILE_NOT_FOUND, so a Value that was never filled reads as absent.
struct Value {
    LSTATUS rc = ERROR_FILE_NOT_FOUND;
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

// The first query, with no buffer, returns the size; the second fills the buffer, and the vector
// is cut to the size the second call reports. A failed open returns its own code in rc, so a
// missing key and a missing value both show up in rc.
Value read_value(const wchar_t* key) {
    Value v;
    HKEY h = nullptr;
    v.rc = RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &h);
    if (v.rc != ERROR_SUCCESS) return v;
    DWORD size = 0;
    v.rc = RegQueryValueExW(h, NAME, nullptr, &v.type, nullptr, &size);
    if (v.rc == ERROR_SUCCESS) {
        v.bytes.resize(size);
        v.rc = RegQueryValueExW(h, NAME, nullptr, &v.type, v.bytes.data(), &size);
        v.bytes.resize(size);
    }
    RegCloseKey(h);
    return v;
}

// Reads the raw bytes as UTF-16 and drops trailing NULs, because a REG_SZ value stored with its
// terminator would otherwise not equal a plain wstring. A trailing odd byte is lost in the
// division.
std::wstring as_text(const Value& v) {
    std::wstring s(reinterpret_cast<const wchar_t*>(v.bytes.data()), v.bytes.size() / sizeof(wchar_t));
    while (!s.empty() && s.back() == L'\0') s.pop_back();
    return s;
}

// Creates the key when missing and overwrites the value with any type and bytes given, so tests
// can plant records and non-text entries; return codes are not checked.
void write_value(const wchar_t* key, DWORD type, const std::vector<BYTE>& bytes) {
    HKEY h = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr);
    RegSetValueExW(h, NAME, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(h);
}

// Does nothing when the key cannot be opened, so it can clear state whether or not the key exists.
void delete_value(const wchar_t* key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
    RegDeleteValueW(h, NAME);
    RegCloseKey(h);
}

void create_key(const wchar_t* key) {
    HKEY h = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr);
    RegCloseKey(h);
}

std::string file_not_found() { return nuvra::os_error_text(ERROR_FILE_NOT_FOUND); }

// The 12-byte record enable() is expected to write; the is_enabled cases below vary it.
const std::vector<BYTE> APPROVED = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// ERROR_FILE_NOT_FOUND is code 2, so the text must end with this suffix and have text before it.
void test_os_error_text() {
    std::string t = nuvra::os_error_text(ERROR_FILE_NOT_FOUND);
    const std::string tail = " (os error 2)";
    CHECK(t.size() > tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0);
    // The system's description without its trailing line break.
    CHECK(t.find('\r') == std::string::npos && t.find('\n') == std::string::npos);
    CHECK(t[0] != ' ');
}

// Converts 16-bit wchar_t text to UTF-8 in two modes. reject gives no value for any unpaired
// surrogate; replace puts one replacement character for each unpaired unit and keeps the rest.
void test_wide_texts() {
    using nuvra::InvalidWide;
    using nuvra::wide_to_utf8;
    const std::string FFFD(nuvra::REPLACEMENT_CHARACTER);
    // The surrogate cases only make sense when each wchar_t is one UTF-16 unit.
    static_assert(sizeof(wchar_t) == 2);
    struct Case {
        std::wstring text;
        std::optional<std::string> rejecting;
        std::string replacing;
    };
    const Case cases[] = {
        {L"Nuvra", "Nuvra", "Nuvra"},
        {L"\u4E2D\u6587 \U0001F50B", "中文 🔋", "中文 🔋"},  // the battery is a surrogate pair
        {std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {std::wstring{L'A', wchar_t(0xD800)}, std::nullopt, "A" + FFFD},
        {std::wstring{wchar_t(0xD800), L'B'}, std::nullopt, FFFD + "B"},
        {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, std::nullopt, FFFD + FFFD},
        {std::wstring{wchar_t(0xD800), wchar_t(0xD800), wchar_t(0xDC00)}, std::nullopt, FFFD + "\xF0\x90\x80\x80"},
    };
    // The last case shows that an unpaired high surrogate followed by a valid pair costs one
    // replacement only: the second 0xD800 is not swallowed but pairs with 0xDC00.
    for (const auto& c : cases) {
        CHECK(wide_to_utf8(c.text, InvalidWide::reject) == c.rejecting);
        CHECK(wide_to_utf8(c.text, InvalidWide::replace) == c.replacing);
    }
    // Round trip: widening and then converting back in reject mode must give the same UTF-8, the
    // empty text included.
    for (const std::string text : {"", "NuvraBloc UPS Monitor", "中文 🔋"})
        CHECK(wide_to_utf8(nuvra::widen(text), InvalidWide::reject) == text);
    // A four-byte UTF-8 sequence widens to a surrogate pair, that is two wchar_t.
    CHECK(nuvra::widen("\xF0\x9F\x94\x8B") == L"\U0001F50B");
}

// Starts from a known state (no approval key, both keys present, no Run value), so is_enabled must
// first report false.
void test_enable_writes_entry_and_record() {
    RegDeleteTreeW(HKEY_CURRENT_USER, APPROVED_KEY);
    create_key(RUN_KEY);
    create_key(APPROVED_KEY);
    delete_value(RUN_KEY);
    auto a = nuvra::make_platform_autostart(spec());

    auto before = a->is_enabled();
    CHECK(before.ok() && *before == false);

    CHECK(a->enable().ok());
    Value run = read_value(RUN_KEY);
    CHECK(run.rc == ERROR_SUCCESS && run.type == REG_SZ);
    // The full path unquoted, then exactly one blank.
    CHECK(as_text(run) == nuvra::current_executable_path().wstring() + L" ");
    CHECK(as_text(run).find(L'"') == std::wstring::npos);
    CHECK(nuvra::current_executable_path().is_absolute());
    // enable() writes the approval record next to the Run value, as REG_BINARY holding exactly the
    // APPROVED bytes.
    Value rec = read_value(APPROVED_KEY);
    CHECK(rec.rc == ERROR_SUCCESS && rec.type == REG_BINARY && rec.bytes == APPROVED);

    auto after = a->is_enabled();
    CHECK(after.ok() && *after == true);
}

// The arguments follow the path, each after one blank and unquoted; with no arguments only the
// single trailing blank remains, as in the previous test.
void test_launch_arguments_joined_by_blanks() {
    auto a = nuvra::make_platform_autostart(spec({"--minimized", "x"}));
    CHECK(a->enable().ok());
    CHECK(as_text(read_value(RUN_KEY)) == nuvra::current_executable_path().wstring() + L" --minimized x");
}

// By these cases, the entry counts as enabled unless the record's last 8 bytes hold a non-zero
// byte. A record shorter than 8 bytes, non-zero bytes only before the last 8, or no record at all
// leave it enabled. For example, a 12-byte record with its final byte set reads as disabled.
void test_is_enabled_reads_the_record() {
    struct Case {
        const char* what;
        bool present;
        std::vector<BYTE> record;
        bool enabled;
    };
    const Case cases[] = {
        {"fresh record", true, APPROVED, true},
        {"disabled by the user", true, {0x03, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01}, false},
        {"only the last byte set", true, {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, false},
        {"first of the last 8 set", true, {0x02, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}, false},
        {"non-zero before the last 8", true, {0x03, 0x09, 0x09, 0x09, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"shorter than 8 bytes", true, {0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, true},
        {"exactly 8 non-zero", true, {0x01, 0, 0, 0, 0, 0, 0, 0}, false},
        {"longer record, last 8 zero", true, std::vector<BYTE>(100, 0), true},
        {"longer record, last byte set", true, [] { std::vector<BYTE> v(100, 0); v.back() = 1; return v; }(), false},
        {"no record", false, {}, true},
    };
    auto a = nuvra::make_platform_autostart(spec());
    CHECK(a->enable().ok());
    for (const auto& c : cases) {
        if (c.present) write_value(APPROVED_KEY, REG_BINARY, c.record);
        else delete_value(APPROVED_KEY);
        auto r = a->is_enabled();
        // Names the failing case, since CHECK prints only the line.
        if (!(r.ok() && *r == c.enabled)) std::fprintf(stderr, "case: %s\n", c.what);
        CHECK(r.ok() && *r == c.enabled);
    }

    // Without the StartupApproved key the entry alone counts.
    RegDeleteTreeW(HKEY_CURRENT_USER, APPROVED_KEY);
    auto r = a->is_enabled();
    CHECK(r.ok() && *r == true);
    // ... and enabling still succeeds, skipping the record.
    CHECK(a->enable().ok());
    CHECK(read_value(APPROVED_KEY).rc == ERROR_FILE_NOT_FOUND);
    // Re-created so the later tests find the key again.
    create_key(APPROVED_KEY);
}

// A Run value that is not text counts as not enabled, even with a fresh approval record.
void test_entry_not_text() {
    auto a = nuvra::make_platform_autostart(spec());
    write_value(APPROVED_KEY, REG_BINARY, APPROVED);
    write_value(RUN_KEY, REG_DWORD, {1, 0, 0, 0});
    auto r = a->is_enabled();
    CHECK(r.ok() && *r == false);
    // An expandable text is a text too.
    std::wstring path = nuvra::current_executable_path().wstring() + L" ";
    const BYTE* p = reinterpret_cast<const BYTE*>(path.c_str());
    // The byte count includes the terminating NUL: (size + 1) units of 2 bytes each.
    write_value(RUN_KEY, REG_EXPAND_SZ, std::vector<BYTE>(p, p + (path.size() + 1) * sizeof(wchar_t)));
    r = a->is_enabled();
    CHECK(r.ok() && *r == true);
}

// enable() overwrites a record that marks the entry disabled with the fresh APPROVED bytes, so
// enabling again takes effect.
void test_enable_refreshes_a_disabled_record() {
    auto a = nuvra::make_platform_autostart(spec());
    CHECK(a->enable().ok());
    write_value(APPROVED_KEY, REG_BINARY, {0x03, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    CHECK(a->enable().ok());
    CHECK(read_value(APPROVED_KEY).bytes == APPROVED);
}

// disable() removes only the Run value; a second disable() finds no value and fails with the
// file-not-found text.
void test_disable() {
    auto a = nuvra::make_platform_autostart(spec());
    CHECK(a->enable().ok());
    CHECK(a->disable().ok());
    CHECK(read_value(RUN_KEY).rc == ERROR_FILE_NOT_FOUND);
    // The approval record stays.
    CHECK(read_value(APPROVED_KEY).bytes == APPROVED);
    auto r = a->is_enabled();
    CHECK(r.ok() && *r == false);

    auto again = a->disable();
    CHECK(!again.ok() && again.error() == file_not_found());
}

// Deletes the whole Run key, then expects all three calls to fail with the file-not-found text;
// the key is re-created at the end for whatever runs next.
void test_missing_run_key() {
    CHECK(RegDeleteTreeW(HKEY_CURRENT_USER, RUN_KEY) == ERROR_SUCCESS);
    auto a = nuvra::make_platform_autostart(spec());

    auto state = a->is_enabled();
    CHECK(!state.ok() && state.error() == file_not_found());
    auto off = a->disable();
    CHECK(!off.ok() && off.error() == file_not_found());
    // The Run key is opened, not created: enabling fails too.
    auto on = a->enable();
    CHECK(!on.ok() && on.error() == file_not_found());
    create_key(RUN_KEY);
}

// The file name carries a non-ASCII letter so the path goes through wide conversion. The second
// content is 8 bytes with an embedded NUL, which checks that the write and the read are byte-exact
// rather than stopping at the first NUL.
void test_files(const std::filesystem::path& dir) {
    auto file = dir / L"settings \u00e9.json";
    CHECK(nuvra::replace_file_contents(file, "first").ok());
    CHECK(nuvra::replace_file_contents(file, std::string("second\0x", 8)).ok());
    auto back = nuvra::read_file_bytes(file);
    CHECK(back.ok() && *back == std::string("second\0x", 8));
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    CHECK(entries == 1);

    auto missing = nuvra::read_file_bytes(dir / L"missing.json");
    CHECK(!missing.ok() && missing.error() == file_not_found());
    // A missing parent folder is reported, not created.
    auto no_dir = nuvra::replace_file_contents(dir / L"no" / L"settings.json", "x");
    CHECK(!no_dir.ok() && no_dir.error() == nuvra::os_error_text(ERROR_PATH_NOT_FOUND));
    std::filesystem::remove(file);

    // A file marked read-only is not replaced.
    auto read_only = dir / L"read-only.json";
    CHECK(nuvra::replace_file_contents(read_only, "old").ok());
    CHECK(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
    auto refused = nuvra::replace_file_contents(read_only, "new");
    CHECK(!refused.ok() && refused.error() == nuvra::os_error_text(ERROR_ACCESS_DENIED));
    auto still = nuvra::read_file_bytes(read_only);
    CHECK(still.ok() && *still == "old");
    entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    CHECK(entries == 1);
    // Cleared first so the file can be deleted, since Windows refuses to delete read-only files.
    SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove(read_only);

    // A device is refused, not read (this one would answer nothing for ever).
    auto device = nuvra::read_file_bytes(L"NUL");
    CHECK(!device.ok() && device.error() == "Not a regular file (character device)");
}

// Leftovers of saves: those of a process that does not exist go; this
// process's and another file's stay.
void test_stale_temp_files(const std::filesystem::path& dir) {
    auto file = dir / L"settings.json";
    const std::wstring self = std::to_wstring(GetCurrentProcessId());
    const std::wstring kept[] = {L"settings.json.tmp-" + self + L"-0", L"other.json.tmp-4294967292-0",
                                 L"settings.json.tmp-4294967292-0.bak"};
    // kept holds one leftover with this process's ID, one belonging to another file and one with
    // an extra suffix after the counter. Only the plain leftover of settings.json with another ID
    // must be removed.
    for (const auto& name : kept) std::ofstream(dir / name) << "kept";
    std::ofstream(dir / L"settings.json.tmp-4294967292-3") << "partial";
    nuvra::remove_stale_temp_files(file);
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    // Three entries, the kept files only, because test_files removed everything else from dir.
    CHECK(entries == 3);
    CHECK(!std::filesystem::exists(dir / L"settings.json.tmp-4294967292-3"));
    for (const auto& name : kept) CHECK(std::filesystem::exists(dir / name));
    for (const auto& name : kept) std::filesystem::remove(dir / name);
}

// The config folder must be the APPDATA folder. n is the variable's length without its terminator
// and is used as the wstring length.
void test_roaming_folder() {
    auto dir = nuvra::user_config_dir();
    CHECK(dir.has_value());
    if (!dir) return;
    CHECK(dir->is_absolute());
    wchar_t env[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"APPDATA", env, MAX_PATH);
    CHECK(n > 0 && std::filesystem::path(std::wstring(env, n)) == *dir);
}

// A name that resolves to no program fails with the text "program not found" rather than an OS
// error text.
void test_spawn(const std::filesystem::path& dir) {
    auto missing = nuvra::spawn_process(nuvra::new_process_command("nuvra-no-such-program"));
    CHECK(!missing.ok() && missing.error() == "program not found");

    // This program started again as a child writes back the arguments it got.
    auto out = dir / L"args.txt";
    // Started by name, not by path, so the spawn has to find this executable under that name.
    auto cmd = nuvra::new_process_command("platform_windows_test");
    // These arguments test command-line quoting: a blank inside, an embedded quote, a trailing
    // backslash, an empty argument and backslashes before a quote. Each must reach the child
    // unchanged.
    const std::vector<std::string> args = {"--child", out.string(), "two words", "quote\"in", "tail\\", "", "a\\\\\"b"};
    for (const auto& a : args) nuvra::add_process_arg(cmd, a);
    CHECK(nuvra::spawn_process(cmd).ok());
    std::string got;
    // Polls for up to 200 × 50 ms = 10 s until the child has written its file.
    for (int i = 0; i < 200 && got.empty(); ++i) {
        Sleep(50);
        auto r = nuvra::read_file_bytes(out);
        if (r) got = *r;
    }
    std::string want;
    // The child writes only the arguments after --child and the path, each in brackets, e.g. [two
    // words].
    for (std::size_t i = 2; i < args.size(); ++i) want += "[" + args[i] + "]";
    CHECK(got == want);
    if (got != want) std::fprintf(stderr, "child got: %s\n", got.c_str());
    std::filesystem::remove(out);

    // The watched start is not watched here: it fails only to start, and a
    // program that will fail (this child cannot write its file and exits 1)
    // counts as started.
    auto missing_checked = nuvra::spawn_process_checked(nuvra::new_process_command("nuvra-no-such-program"),
                                                        std::chrono::minutes(1));
    CHECK(!missing_checked.ok() && missing_checked.error() == "program not found");
    auto failing = nuvra::new_process_command("platform_windows_test");
    nuvra::add_process_arg(failing, "--child");
    nuvra::add_process_arg(failing, (dir / L"no" / L"such" / L"args.txt").string());
    // The child exits with 1 because it cannot write into the missing folder, yet the checked
    // start still succeeds.
    CHECK(nuvra::spawn_process_checked(failing, std::chrono::minutes(1)).ok());

    auto sleep = nuvra::sleep_command();
    CHECK(sleep.program == "rundll32.exe");
    CHECK((sleep.args == std::vector<std::string>{"powrprof.dll,SetSuspendState", "0,1,0"}));
    auto shutdown = nuvra::shutdown_command();
    CHECK(shutdown.program == "shutdown");
    CHECK((shutdown.args == std::vector<std::string>{"/s", "/t", "0"}));
}

// Child mode: write "[arg]" for each argument after the output path.
int child(int argc, wchar_t** argv) {
    std::string text;
    for (int i = 3; i < argc; ++i) {
        // With length -1 the count includes the terminating NUL, hence n - 1 characters; an empty
        // argument gives n = 1 and an empty string.
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
        text += "[" + s + "]";
    }
    // The exit code tells whether the file was written.
    return nuvra::replace_file_contents(std::filesystem::path(argv[2]), text).ok() ? 0 : 1;
}

}  // namespace

// A wide entry point, so argv arrives in UTF-16; called with --child and a path, the program acts
// as the child that test_spawn starts.
int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && std::wstring(argv[1]) == L"--child") return child(argc, argv);

    // A fresh, empty folder for each run; the entry counts in the file tests rely on it.
    auto dir = std::filesystem::temp_directory_path() / L"nuvra-platform-test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    // The order matters: the autostart tests build on the keys earlier ones left,
    // test_missing_run_key deletes the Run key, and test_stale_temp_files expects dir emptied by
    // test_files.
    test_wide_texts();
    test_os_error_text();
    test_enable_writes_entry_and_record();
    test_launch_arguments_joined_by_blanks();
    test_is_enabled_reads_the_record();
    test_entry_not_text();
    test_enable_refreshes_a_disabled_record();
    test_disable();
    test_missing_run_key();
    test_files(dir);
    test_stale_temp_files(dir);
    test_roaming_folder();
    test_spawn(dir);

    std::filesystem::remove_all(dir);
    if (failures) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("platform_windows_test: all checks passed\n");
    return 0;
}
