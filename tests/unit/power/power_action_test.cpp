// Power actions as real process starts, against a fake systemctl first on
// PATH that records the arguments it was started with, or that refuses,
// hangs or dies the ways a real one can.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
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

    // A systemctl running `body` as a shell script that finds the usual tools.
    void install_systemctl(const std::string& body) {
        install("systemctl", "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body, fs::perms(0755));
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

    // A started program is waited for (up to 3 s) before the action
    // returns: nothing is on its way once it has.
    bool nothing_recorded() { return !fs::exists(record); }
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

// How the program ends decides the outcome: status 0 is success whatever it
// wrote; anything else is the action's failure with the program's last
// non-empty line on standard error and how it ended.
TEST_F(PowerActions, TheProgramsEndDecidesTheOutcome) {
    struct EndCase {
        const char* what;
        std::string body;
        const char* action;
        const char* error;  // nullptr: success
    };
    const EndCase cases[] = {
        {"refused by polkit", "echo 'Failed to suspend system via logind: Access denied' >&2\nexit 1\n", "sleep",
         "执行睡眠失败: Failed to suspend system via logind: Access denied (exit status 1)"},
        {"no standard error", "exit 3\n", "shutdown", "执行关机失败: exit status 3"},
        {"blank lines after the last", "printf 'first\\n  Operation inhibited  \\r\\n\\n   \\n\\t\\n' >&2\nexit 4\n", "shutdown",
         "执行关机失败: Operation inhibited (exit status 4)"},
        {"no line break at the end", "printf 'first\\nlast words' >&2\nexit 2\n", "sleep", "执行睡眠失败: last words (exit status 2)"},
        {"only blank lines", "printf '\\n \\n' >&2\nexit 5\n", "sleep", "执行睡眠失败: exit status 5"},
        {"killed", "kill -KILL $$\n", "shutdown", "执行关机失败: killed by signal 9"},
        {"killed after a line", "echo 'going down' >&2\nkill -TERM $$\n", "sleep",
         "执行睡眠失败: going down (killed by signal 15)"},
        {"accepted", "exit 0\n", "sleep", nullptr},
        {"accepted with a warning", "echo 'Warning: something odd' >&2\nexit 0\n", "shutdown", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install_systemctl(c.body);
        Status r = perform_power_action(c.action, std::chrono::seconds(20));
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r.ok()) << r.error();
        }
    }
}

// More standard error than a pipe holds, and than is kept, still leaves
// the last line (the pipe is read while the program runs).
TEST_F(PowerActions, AFloodOfStandardErrorKeepsTheLastLine) {
    install_systemctl("i=0\nwhile [ $i -lt 10000 ]; do echo \"noise line $i\" >&2; i=$((i+1)); done\necho 'the last word' >&2\nexit 1\n");
    Status r = perform_power_action("sleep", std::chrono::seconds(20));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "执行睡眠失败: the last word (exit status 1)");
}

// A program still running at the bound has taken the request: success, at
// the bound, while it runs on. It is still reaped later, and its standard
// error still read, so that it does not die writing to a closed pipe.
TEST_F(PowerActions, StillRunningAtTheBoundIsSuccessAndIsReapedLater) {
    fs::path release = tmp.path() / "release", ended = tmp.path() / "ended", pid_file = tmp.path() / "pid";
    install_systemctl("echo $$ > '" + pid_file.string() + "'\nwhile [ ! -e '" + release.string() +
                      "' ]; do sleep 0.02; done\necho 'late line' >&2\ntouch '" + ended.string() + "'\nexit 1\n");
    // Whatever fails below, the program is let go at the end.
    std::shared_ptr<void> let_go(nullptr, [&](void*) { test::write_file(release, ""); });
    Status r = perform_power_action("sleep", std::chrono::milliseconds(200));
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(fs::exists(ended));  // it could not have ended: it waits for us
    std::string pid;
    ASSERT_TRUE(test::eventually([&] { return (pid = test::read_file(pid_file)).find('\n') != std::string::npos; }));
    const fs::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
    EXPECT_TRUE(fs::exists(proc));
    test::write_file(release, "");
    EXPECT_TRUE(test::eventually([&] { return fs::exists(ended); }, std::chrono::seconds(10)));
    // Gone from the process table, not left as a zombie.
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(proc); }, std::chrono::seconds(10))) << proc;
}

// A descendant that keeps standard error open does not hold the answer back:
// the end of the program itself decides.
TEST_F(PowerActions, ADescendantHoldingStandardErrorDoesNotDelayTheFailure) {
    fs::path pid_file = tmp.path() / "grandchild.pid";
    install_systemctl("sleep 30 &\necho $! > '" + pid_file.string() + "'\necho 'Access denied' >&2\nexit 1\n");
    auto started = std::chrono::steady_clock::now();
    Status r = perform_power_action("shutdown", std::chrono::seconds(20));
    auto took = std::chrono::steady_clock::now() - started;
    std::string pid = test::read_file(pid_file);
    if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "执行关机失败: Access denied (exit status 1)");
    // Far below both the 20 s bound and the descendant's 30 s.
    EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace nuvra
