// What a started program gets of us: standard output and error, standard
// input from the null device, no other descriptor, and default handlers for
// the signals we ignore. Both ways of starting a program are checked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "platform/linux/process_spawn_linux.h"
#include "platform/process_spawn.h"
#include "test_support.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

struct Starter {
    const char* name;
    std::function<Status(const ProcessCommand&)> start;
};

const Starter STARTERS[] = {
    {"spawn_process", [](const ProcessCommand& cmd) { return spawn_process(cmd); }},
    {"spawn_process_checked",
     [](const ProcessCommand& cmd) { return spawn_process_checked(cmd, std::chrono::seconds(20)); }},
};

class StartedProgram : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path report = tmp.path() / "report.txt";
    fs::path done = tmp.path() / "done";
    std::optional<ScopedEnv> path_env;

    void SetUp() override {
        fs::create_directories(tmp.path() / "bin");
        // The program lists its descriptors as `ls` sees them: ls inherits
        // what the shell got and adds only its own directory descriptor, the
        // lowest free one (3 when nothing else is open). Then it names its
        // standard input and the signals it ignores (SigIgn of its status).
        fs::path program = tmp.path() / "bin" / "lister";
        test::write_file(program, "#!/bin/sh\nPATH=/usr/bin:/bin\nexec > '" + report.string() +
                                      "'\necho fds $(ls /proc/self/fd)\necho stdin $(readlink /proc/self/fd/0)\n"
                                      "grep '^SigIgn:' /proc/self/status\ntouch '" + done.string() + "'\n");
        chmod(program.c_str(), 0755);
        path_env.emplace("PATH", (tmp.path() / "bin").string());
    }

    // Starts the lister the way `s` does and waits for its whole report.
    void run_lister(const Starter& s) {
        fs::remove(done);
        Status r = s.start(new_process_command("lister"));
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_TRUE(test::eventually([&] { return fs::exists(done); }, std::chrono::seconds(10)));
    }

    // The report's value for `key`.
    std::string field(const std::string& key) {
        std::istringstream in(test::read_file(report));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0) return line.substr(key.size());
        return "(missing)";
    }
};

// Descriptors of ours without close-on-exec, as the web engine and the
// libraries leave them, and a standard input that is not the null device.
TEST_F(StartedProgram, GetsOnlyStandardOutputAndErrorAndTheNullDeviceAsInput) {
    int plain = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    int duplicate = dup(STDOUT_FILENO);
    int saved_stdin = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(pipe_fds[0], STDIN_FILENO), STDIN_FILENO);
    ASSERT_TRUE(plain > 2 && duplicate > 2);

    for (const auto& s : STARTERS) {
        SCOPED_TRACE(s.name);
        ASSERT_NO_FATAL_FAILURE(run_lister(s));
        EXPECT_EQ(field("fds "), "0 1 2 3");
        EXPECT_EQ(field("stdin "), "/dev/null");
    }

    dup2(saved_stdin, STDIN_FILENO);
    for (int fd : {plain, pipe_fds[0], pipe_fds[1], duplicate, saved_stdin}) close(fd);
}

// The program ignores SIGPIPE, and SIGXFSZ (so that a file-size limit fails
// a write instead of killing it); a started program inherits neither, nor
// an ignored SIGCHLD.
TEST_F(StartedProgram, StartsWithDefaultHandlersForTheSignalsWeIgnore) {
    const int signals[] = {SIGPIPE, SIGXFSZ, SIGCHLD};
    struct sigaction ignore {}, saved[3];
    ignore.sa_handler = SIG_IGN;
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &ignore, &saved[i]);

    for (const auto& s : STARTERS) {
        SCOPED_TRACE(s.name);
        ASSERT_NO_FATAL_FAILURE(run_lister(s));
        std::uint64_t ignored = std::stoull(field("SigIgn:"), nullptr, 16);
        for (int sig : signals) EXPECT_EQ(ignored & (std::uint64_t{1} << (sig - 1)), 0u) << "signal " << sig;
    }

    for (int i = 0; i < 3; ++i) sigaction(signals[i], &saved[i], nullptr);
}

// A part of the start that cannot be set up (here: standard error from a
// descriptor number no process can have) fails the start with its error,
// before anything is started.
TEST_F(StartedProgram, AStartThatCannotBeSetUpStartsNothing) {
    for (int bad_fd : {INT_MAX, -5}) {
        SCOPED_TRACE(bad_fd);
        Result<pid_t> started = start_child(new_process_command("lister"), bad_fd);
        test::ChildGuard child(started.ok() ? *started : -1);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), "Bad file descriptor (os error 9)");
    }
}

}  // namespace
}  // namespace nuvra
