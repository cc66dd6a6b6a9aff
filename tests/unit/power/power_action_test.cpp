// Power actions as real process starts, against a fake systemctl first on
// PATH that records the arguments it was started with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/print_line.h"
#include "power/power_action.h"
#include "test_support.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using ::testing::ElementsAre;

class PowerActions : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path bin = tmp.path() / "bin";
    fs::path record = tmp.path() / "record.txt";
    std::optional<ScopedEnv> path_env;
    LineCapture capture;

    void SetUp() override {
        fs::create_directories(bin);
        // One line per start: every argument in brackets, appended in one
        // write so that starts running at the same time do not mix lines.
        install("systemctl",
                "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line[$a]\"; done\nprintf '%s\\n' \"$line\" >> '" +
                    record.string() + "'\n",
                fs::perms(0755));
        path_env.emplace("PATH", bin.string());
    }

    void install(const std::string& name, const std::string& text, fs::perms mode) {
        test::write_file(bin / name, text);
        chmod((bin / name).c_str(), static_cast<mode_t>(mode));
    }

    // The recorded starts once `count` have arrived (the program is not waited for).
    std::string wait_for_record(std::size_t count) {
        std::string text;
        for (int i = 0; i < 500; ++i) {
            text = test::read_file(record);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }

    bool nothing_recorded() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return !fs::exists(record);
    }
};

struct StartCase {
    const char* action;
    const char* line;
    const char* args;
};

TEST_F(PowerActions, StartsTheSystemProgramWithItsArguments) {
    const StartCase cases[] = {
        {"shutdown", "🔴 执行关机操作...", "[poweroff]\n"},
        {"sleep", "💤 执行睡眠操作...", "[suspend]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        fs::remove(record);
        capture.clear();
        Status r = perform_power_action(c.action);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_THAT(capture.lines(), ElementsAre(c.line));
        EXPECT_EQ(wait_for_record(1), c.args);
    }
}

TEST_F(PowerActions, NoneDoesNothing) {
    EXPECT_TRUE(perform_power_action("none").ok());
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(nothing_recorded());
}

TEST_F(PowerActions, OtherTextsAreRefusedAndStartNothing) {
    for (const char* action : {"Shutdown", "SLEEP", "Sleep", " sleep", "sleep ", "shutdown\n", "", "hibernate", "None"}) {
        Status r = perform_power_action(action);
        ASSERT_FALSE(r.ok()) << '"' << action << '"';
        EXPECT_EQ(r.error(), "未知的电源动作");
    }
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(nothing_recorded());
}

struct FailureCase {
    const char* action;
    const char* line;
    const char* prefix;
};

const FailureCase FAILURES[] = {
    {"shutdown", "🔴 执行关机操作...", "执行关机失败: "},
    {"sleep", "💤 执行睡眠操作...", "执行睡眠失败: "},
};

TEST_F(PowerActions, ProgramNotFound) {
    for (const char* search : {"", "/nonexistent-dir", ":::"}) {
        ScopedEnv path("PATH", search);
        for (const auto& c : FAILURES) {
            capture.clear();
            Status r = perform_power_action(c.action);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), std::string(c.prefix) + "program not found") << '"' << search << '"';
            EXPECT_THAT(capture.lines(), ElementsAre(c.line));  // printed before the start
        }
    }
    EXPECT_TRUE(nothing_recorded());
}

TEST_F(PowerActions, SystemRefusalCarriesTheOsErrorText) {
    install("systemctl", "#!/bin/sh\necho started >> '" + record.string() + "'\n", fs::perms(0644));
    for (const auto& c : FAILURES) {
        Status r = perform_power_action(c.action);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), std::string(c.prefix) + "Permission denied (os error 13)");
    }
    install("systemctl", std::string("\x7f" "ELF not really", 14), fs::perms(0755));
    Status r = perform_power_action("shutdown");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "执行关机失败: Exec format error (os error 8)");
    EXPECT_TRUE(nothing_recorded());
}

TEST_F(PowerActions, LaterPathEntriesAreSearchedToo) {
    fs::path empty_dir = tmp.path() / "empty";
    fs::create_directories(empty_dir);
    ScopedEnv path("PATH", empty_dir.string() + "::" + bin.string());
    ASSERT_TRUE(perform_power_action("sleep").ok());
    EXPECT_EQ(wait_for_record(1), "[suspend]\n");
}

// Zombie children of this process.
int zombie_children() {
    int count = 0;
    for (auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state == 'Z' && ppid == getpid())
            ++count;
    }
    return count;
}

TEST_F(PowerActions, StartedProgramsLeaveNoZombie) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(perform_power_action("shutdown").ok());
    EXPECT_EQ(wait_for_record(3), "[poweroff]\n[poweroff]\n[poweroff]\n");
    int zombies = -1;
    for (int i = 0; i < 200 && zombies != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        zombies = zombie_children();
    }
    EXPECT_EQ(zombies, 0);
}

}  // namespace
}  // namespace nuvra
