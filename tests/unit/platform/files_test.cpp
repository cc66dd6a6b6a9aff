// Whole-file reads and replacing writes on special files (pipes, sockets,
// devices, also at the end of a link).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "test_support.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::ElementsAre;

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

}  // namespace
}  // namespace nuvra
