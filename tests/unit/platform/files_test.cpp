// Whole-file reads and replacing writes on special files (pipes, sockets,
// devices, also at the end of a link), and the removal of temporary files
// that killed saves left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/temp_name.h"
#include "test_support.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a case puts at the path read or replaced (`aside`: a folder for what
// a link points to); false when this machine cannot make it.
using Plant = std::function<bool(const fs::path& at, const fs::path& aside)>;

bool fifo(const fs::path& at, const fs::path&) {
    test::make_fifo(at);
    return true;
}
bool fifo_behind_link(const fs::path& at, const fs::path& aside) {
    test::make_fifo(aside / "pipe");
    fs::create_symlink(aside / "pipe", at);
    return true;
}
bool socket_file(const fs::path& at, const fs::path&) {
    test::make_socket(at);
    return true;
}
bool link_to_dev_zero(const fs::path& at, const fs::path&) {
    fs::create_symlink("/dev/zero", at);
    return true;
}
bool zero_device_behind_link(const fs::path& at, const fs::path& aside) {
    if (!test::make_zero_device(aside / "zero")) return false;
    fs::create_symlink(aside / "zero", at);
    return true;
}
bool folder(const fs::path& at, const fs::path&) { return fs::create_directory(at); }

struct SpecialCase {
    const char* name;
    Plant plant;
    std::string text;
    bool replace_too;  // also try a save over it
};

// Each opens without waiting and is refused by what it is: before, a pipe
// held the open (no writer) or the read (a writer) for ever, /dev/zero read
// without end, and a socket failed with "No such device or address". Nor is
// it replaced, nor anything made beside it: before, the rename put a regular
// file in its place (through a link, in the link's target folder, which may
// be /dev; hence the device of our own, and no save through /dev/zero).
TEST(SpecialFiles, AreNeitherReadNorReplaced) {
    const SpecialCase cases[] = {
        {"named pipe", fifo, "Not a regular file (named pipe)", true},
        {"named pipe behind a link", fifo_behind_link, "Not a regular file (named pipe)", true},
        {"socket", socket_file, "Not a regular file (socket)", true},
        {"folder", folder, "Is a directory (os error 21)", true},
        {"link to /dev/zero", link_to_dev_zero, "Not a regular file (character device)", false},
        {"device behind a link", zero_device_behind_link, "Not a regular file (character device)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        fs::path dir = tmp.path() / "UPS";
        fs::create_directory(dir);
        fs::path file = dir / "settings.json";
        if (!c.plant(file, tmp.path())) {
            ADD_FAILURE() << "cannot make a device node here: run as root on a file system without nodev";
            continue;
        }
        auto r = read_file_bytes(file);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.text);
        if (!c.replace_too) continue;
        auto before = entries(tmp.path());
        auto w = replace_file_contents(file, "{}");
        ASSERT_FALSE(w.ok());
        EXPECT_EQ(w.error(), c.text);
        EXPECT_THAT(entries(dir), ElementsAre("settings.json"));
        EXPECT_EQ(entries(tmp.path()), before);
        EXPECT_FALSE(fs::is_regular_file(file));
    }
}

// A pipe that has a writer, which holds it open and writes nothing more:
// still refused at once, and the writer's bytes stay unread.
TEST(ReadFileBytes, RefusesAPipeThatHasAWriter) {
    TempDir tmp;
    fs::path file = tmp.path() / "settings.json";
    test::make_fifo(file);
    int reader = open(file.c_str(), O_RDONLY | O_NONBLOCK);
    int writer = open(file.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    ASSERT_EQ(write(writer, "{}", 2), 2);
    auto r = read_file_bytes(file);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Not a regular file (named pipe)");
    char buf[4] = {};
    EXPECT_EQ(read(reader, buf, sizeof buf), 2);
    close(writer);
    close(reader);
}

// Opening a device can act on it (a watchdog arms, a tape rewinds): what is
// not a regular file is refused without being opened. The opens are watched
// on the node itself; a regular file's read shows that the watch sees them.
TEST(ReadFileBytes, OpensNothingButARegularFile) {
    const std::pair<const char*, Plant> cases[] = {
        {"named pipe", fifo},
        {"named pipe behind a link", fifo_behind_link},
        {"device behind a link", zero_device_behind_link},
    };
    auto opens_seen = [](const fs::path& node, const std::function<void()>& act) {
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(watch, 0) << std::strerror(errno);
        EXPECT_GE(inotify_add_watch(watch, node.c_str(), IN_OPEN), 0) << std::strerror(errno);
        act();
        // The event is queued by the open itself: nothing to wait for.
        alignas(inotify_event) char buf[4096];
        ssize_t n = read(watch, buf, sizeof buf);
        close(watch);
        return n > 0;
    };
    for (const auto& [name, plant] : cases) {
        SCOPED_TRACE(name);
        TempDir tmp;
        fs::path file = tmp.path() / "settings.json";
        if (!plant(file, tmp.path())) {
            ADD_FAILURE() << "cannot make a device node here: run as root on a file system without nodev";
            continue;
        }
        EXPECT_FALSE(opens_seen(file, [&] { EXPECT_FALSE(read_file_bytes(file).ok()); }));
    }
    TempDir tmp;
    test::write_file(tmp.path() / "settings.json", "{}");
    EXPECT_TRUE(opens_seen(tmp.path() / "settings.json", [&] { EXPECT_TRUE(read_file_bytes(tmp.path() / "settings.json").ok()); }));
}

TEST(ReadFileBytes, ReadsARegularFileAlsoThroughLinks) {
    TempDir tmp;
    const std::string bytes("{\"a\":1}\0\xFF\n", 10);
    test::write_file(tmp.path() / "real.json", bytes);
    test::write_file(tmp.path() / "empty.json", "");
    fs::create_symlink("real.json", tmp.path() / "link.json");
    fs::create_symlink(tmp.path() / "link.json", tmp.path() / "chain.json");
    const std::pair<const char*, std::string> cases[] = {
        {"real.json", bytes}, {"link.json", bytes}, {"chain.json", bytes}, {"empty.json", ""}};
    for (const auto& [name, want] : cases) {
        auto r = read_file_bytes(tmp.path() / name);
        ASSERT_TRUE(r.ok()) << name << ": " << r.error();
        EXPECT_EQ(*r, want) << name;
    }
    auto missing = read_file_bytes(tmp.path() / "missing.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(TempName, OwnerIsReadOnlyFromTheExactPattern) {
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"settings.json.tmp-123-0", 123},
        {"settings.json.tmp-1-45", 1},
        {"settings.json.tmp-4294967295-4294967295", 4294967295u},
        {"settings.json", std::nullopt},
        {"settings.json.tmp-", std::nullopt},
        {"settings.json.tmp-123", std::nullopt},
        {"settings.json.tmp-123-", std::nullopt},
        {"settings.json.tmp-0-1", std::nullopt},
        {"settings.json.tmp-0123-1", std::nullopt},
        {"settings.json.tmp-123-01", std::nullopt},
        {"settings.json.tmp-+1-2", std::nullopt},
        {"settings.json.tmp--1-2", std::nullopt},
        {"settings.json.tmp-12a-3", std::nullopt},
        {"settings.json.tmp-1-2.bak", std::nullopt},
        {"settings.json.tmp-1-2-3", std::nullopt},
        {"settings.json.tmp-4294967296-0", std::nullopt},
        {"settings.json.tmp-1-4294967296", std::nullopt},
        {"settings.json.TMP-1-2", std::nullopt},
        {"settings.jsonx.tmp-1-2", std::nullopt},
        {"other.json.tmp-1-2", std::nullopt},
        {"xsettings.json.tmp-1-2", std::nullopt},
    };
    for (const auto& [name, owner] : cases)
        EXPECT_EQ(temp_name_owner<char>(name, "settings.json"), owner) << name;
    EXPECT_EQ(temp_name_owner<char>("a.json" + temp_name_suffix<char>(777, 3), "a.json"), 777u);
    EXPECT_EQ(temp_name_owner<wchar_t>(L"a.json" + temp_name_suffix<wchar_t>(9, 0), L"a.json"), 9u);
}

// Temporary files of ended processes go; those of running processes, this
// one's, other files' and near misses of the pattern stay, as do folders
// and links of a matching name (and what the links point to).
TEST(RemoveStaleTempFiles, RemovesOnlyEndedProcessesTemporaryFilesOfThatFile) {
    TempDir tmp;
    fs::path dir = tmp.path() / "UPS";
    fs::create_directory(dir);
    fs::path file = dir / "settings.json";
    test::write_file(file, "{}");
    test::RunningChild running;
    const std::string ended = std::to_string(test::ended_process_id());
    const std::string live = std::to_string(running.pid());
    const std::string self = std::to_string(getpid());

    const std::vector<std::string> stale = {"settings.json.tmp-" + ended + "-0", "settings.json.tmp-" + ended + "-17"};
    const std::vector<std::string> kept_files = {
        "settings.json.tmp-" + live + "-0",    "settings.json.tmp-" + self + "-2",
        "other.json.tmp-" + ended + "-0",      "settings.json.tmp-" + ended + "-0.bak",
        "settings.json.tmp-" + ended,          "settings.json.tmp-0" + ended + "-0",
        "settings.json.bak",
    };
    for (const auto& n : stale) test::write_file(dir / n, "partial");
    for (const auto& n : kept_files) test::write_file(dir / n, "kept");
    fs::create_directory(dir / ("settings.json.tmp-" + ended + "-1"));
    test::write_file(tmp.path() / "elsewhere", "kept");
    fs::create_symlink(tmp.path() / "elsewhere", dir / ("settings.json.tmp-" + ended + "-2"));

    remove_stale_temp_files(file);

    std::vector<std::string> want = kept_files;
    want.push_back("settings.json");
    want.push_back("settings.json.tmp-" + ended + "-1");  // the folder
    want.push_back("settings.json.tmp-" + ended + "-2");  // the link
    EXPECT_THAT(entries(dir), UnorderedElementsAreArray(want));
    EXPECT_EQ(test::read_file(tmp.path() / "elsewhere"), "kept");
    EXPECT_EQ(test::read_file(file), "{}");
}

// Saves write beside the end of the link chain, so that is where their
// leftovers are looked for; a missing file or folder is no failure.
TEST(RemoveStaleTempFiles, LooksBesideTheFileAtTheEndOfTheLinks) {
    TempDir tmp;
    fs::path dir = tmp.path() / "UPS";
    fs::path kept = tmp.path() / "kept";
    fs::create_directories(dir);
    fs::create_directories(kept);
    const std::string ended = std::to_string(test::ended_process_id());
    fs::create_symlink("../kept/real.json", dir / "settings.json");
    test::write_file(kept / ("real.json.tmp-" + ended + "-0"), "partial");
    remove_stale_temp_files(dir / "settings.json");
    EXPECT_TRUE(entries(kept).empty());  // the link dangles: a save would create real.json

    remove_stale_temp_files(tmp.path() / "missing" / "settings.json");
    fs::remove(dir / "settings.json");
    test::write_file(dir / ("settings.json.tmp-" + ended + "-0"), "partial");
    remove_stale_temp_files(dir / "settings.json");
    EXPECT_TRUE(entries(dir).empty());
}

}  // namespace
}  // namespace nuvra
