// Helpers shared by the unit tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace nuvra::test {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the life of
// the object and restores the old value afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Waits until `done` holds, looking every millisecond; false on timeout.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Sleeps a hundredth of each wait and keeps the waits asked for.
class RecordingSleeper : public Sleeper {
public:
    void sleep(Millis d) override;
    std::vector<Millis> asked() const;
    void clear();

private:
    ScaledSleeper scaled_{100};
    mutable std::mutex mutex_;
    std::vector<Millis> asked_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

// Special files for the tests of what is not a regular file; each throws
// when it cannot be made. make_zero_device makes a twin of /dev/zero (a save
// that wrongly went through a link to it replaces the twin, not the system's)
// and answers false where device nodes cannot be made (no root, or nodev).
void make_fifo(const std::filesystem::path& p);
void make_socket(const std::filesystem::path& p);
// A Unix socket listening at `p`: its descriptor, or -1 with errno set.
int listen_unix_socket(const std::filesystem::path& p);
bool make_zero_device(const std::filesystem::path& p);

// The pid of a child that has ended and been reaped: no process has it now
// (the system hands pids out in a cycle, so none takes it within a test).
int ended_process_id();

// A child process that does nothing until the object goes.
class RunningChild {
public:
    RunningChild();
    ~RunningChild();
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int hold_ = -1;  // the child runs until this end of its pipe closes
};

// A child of the test that is ended (SIGKILL, which also ends a stopped
// one) and reaped when the object goes, on whatever way the test leaves,
// unless it was reaped already. A pid of -1 or less guards nothing.
class ChildGuard {
public:
    explicit ChildGuard(int pid) : pid_(pid) {}
    ~ChildGuard();
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    // Waits for the child to end; its status as waitpid gives it.
    int reap();

private:
    int pid_;
};

// What a body run in a forked child handed back, and how the child ended.
struct ChildOutcome {
    std::string text;  // the body's result
    int status = 0;    // as waitpid gives it
    bool ended_normally() const;
    std::string how() const;  // "exit code N" or "signal N (name)", for messages
};

// Runs `body` in a forked child (for what must not touch this process: a
// file-size limit, another uid) and returns its text over a pipe.
ChildOutcome run_in_child(const std::function<std::string()>& body);

}  // namespace nuvra::test
