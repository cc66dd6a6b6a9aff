#include "platform/process_spawn.h"
#include "platform/linux/process_spawn_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "core/thread.h"
#include "platform/os_error.h"

extern char** environ;

namespace nuvra {

namespace {

constexpr const char* PROGRAM_NOT_FOUND = "program not found";
// What the C library searches when PATH is not set at all.
constexpr const char* DEFAULT_SEARCH_PATH = "/bin:/usr/bin";
// Only the last line of a watched program's standard error is wanted; a
// program that writes without end must not grow the buffer without end.
constexpr std::size_t STDERR_TAIL_BYTES = 4096;
// How often the exit is looked for where the kernel gives no process
// descriptor to wait on.
constexpr int EXIT_POLL_MS = 10;
// Pipe reads of 4 KiB taken at one wake-up.
constexpr int DRAIN_CHUNKS = 16;

struct Lookup {
    std::optional<std::string> path;
    int error = ENOENT;  // the most telling failure seen while searching
};

// Finds the program like a shell would, except that empty PATH entries
// (the current folder) are not searched.
Lookup find_program(const std::string& name) {
    Lookup out;
    if (name.empty()) return out;
    auto check = [&out](const std::string& candidate) {
        struct stat st {};
        if (stat(candidate.c_str(), &st) != 0) return false;
        if (!S_ISREG(st.st_mode) || access(candidate.c_str(), X_OK) != 0) {
            out.error = EACCES;
            return false;
        }
        out.path = candidate;
        return true;
    };
    if (name.find('/') != std::string::npos) {
        check(name);
        return out;
    }
    const char* env = std::getenv("PATH");
    std::string search = env ? env : DEFAULT_SEARCH_PATH;
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string dir = search.substr(start, end - start);
        if (!dir.empty()) {
            if (dir.back() != '/') dir += '/';
            if (check(dir + name)) return out;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

// The child gets no descriptor of ours above 2 (the web engine's sockets
// and shared memory, the world watcher's inotify descriptor, ...), reads
// nothing of our standard input, and starts with no blocked signals and
// default handlers for those a parent commonly ignores.
Result<pid_t> start_child(const ProcessCommand& cmd, int stderr_fd) {
    Lookup found = find_program(cmd.program);
    if (!found.path) {
        if (found.error == ENOENT) return make_error(PROGRAM_NOT_FOUND);
        return make_error(os_error_text(found.error));
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(cmd.program.c_str()));
    for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    int rc = posix_spawn_file_actions_init(&files);
    if (rc != 0) return make_error(os_error_text(rc));
    posix_spawnattr_t attr;
    rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&files);
        return make_error(os_error_text(rc));
    }
    // Every call is checked: a start that went on without one of them
    // could give the program all of our descriptors.
    rc = posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0 && stderr_fd != -1) rc = posix_spawn_file_actions_adddup2(&files, stderr_fd, STDERR_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGXFSZ}) sigaddset(&defaults, sig);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    if (rc == 0) rc = posix_spawn(&pid, found.path->c_str(), &files, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return make_error(os_error_text(rc));
    return pid;
}

namespace {

// The last bytes a watched program wrote on standard error.
class StderrTail {
public:
    void add(const char* data, std::size_t n) {
        text_.append(data, n);
        if (text_.size() > 2 * STDERR_TAIL_BYTES) text_.erase(0, text_.size() - STDERR_TAIL_BYTES);
    }
    // The last line with anything but blanks in it, without its blanks
    // around; empty when there is none.
    std::string last_line() const {
        constexpr const char* BLANKS = " \t\r\n\v\f";
        std::size_t end = text_.size();
        while (end > 0) {
            std::size_t start = text_.rfind('\n', end - 1);
            start = start == std::string::npos ? 0 : start + 1;
            std::string_view line(text_.data() + start, end - start);
            std::size_t first = line.find_first_not_of(BLANKS);
            if (first != std::string_view::npos)
                return std::string(line.substr(first, line.find_last_not_of(BLANKS) - first + 1));
            end = start == 0 ? 0 : start - 1;
        }
        return {};
    }

private:
    std::string text_;
};

// A descriptor (close-on-exec) that becomes readable when the child ends,
// or -1 where the kernel has none. Called through syscall(): glibc 2.36's
// <sys/pidfd.h> lacks C linkage for C++.
int process_fd(pid_t pid) {
    long fd = syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
}

// A started child whose standard error we read, followed until it ends.
class WatchedChild {
public:
    WatchedChild(pid_t pid, int stderr_read) : pid_(pid), stderr_(stderr_read), pidfd_(process_fd(pid)) {}
    ~WatchedChild() {
        close_fd(stderr_);
        close_fd(pidfd_);
    }
    WatchedChild(const WatchedChild&) = delete;
    WatchedChild& operator=(const WatchedChild&) = delete;

    // Reads standard error as it comes until the child has ended (its wait
    // status) or `deadline` has passed (nothing). Reading stops at the end
    // even when a descendant still holds the pipe open; the end itself comes
    // from the process descriptor, not from the pipe.
    std::optional<int> follow(std::optional<std::chrono::steady_clock::time_point> deadline, StderrTail* tail) {
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                drain(tail);
                return status;
            }
            // Reaped by someone else: how it ended is unknown, count it as done.
            if (r < 0 && errno == ECHILD) return 0;
            int timeout = -1;
            if (deadline) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return std::nullopt;
                timeout = static_cast<int>(left.count());
            }
            if (pidfd_ == -1 && (timeout == -1 || timeout > EXIT_POLL_MS)) timeout = EXIT_POLL_MS;
            pollfd fds[2];
            nfds_t n = 0;
            if (stderr_ != -1) fds[n++] = {stderr_, POLLIN, 0};
            if (pidfd_ != -1) fds[n++] = {pidfd_, POLLIN, 0};
            if (poll(fds, n, timeout) > 0 && stderr_ != -1 && fds[0].revents != 0) drain(tail);
        }
    }

private:
    // Takes what the pipe holds now, but no more than a bounded amount, so
    // that a writer without pause cannot keep us past the deadline or the
    // end; closes the pipe at its end.
    void drain(StderrTail* tail) {
        char buf[4096];
        for (int chunks = 0; stderr_ != -1 && chunks < DRAIN_CHUNKS; ++chunks) {
            ssize_t got = read(stderr_, buf, sizeof buf);
            if (got > 0) {
                if (tail) tail->add(buf, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) return;
            close_fd(stderr_);
        }
    }
    static void close_fd(int& fd) {
        if (fd != -1) close(fd);
        fd = -1;
    }

    pid_t pid_;
    int stderr_;
    int pidfd_;  // -1 where the kernel has none: the exit is then polled for
};

std::string end_text(int status) {
    if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
    return fmt::format("exit status {}", WEXITSTATUS(status));
}

bool ended_well(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

Status spawn_process(const ProcessCommand& cmd) {
    Result<pid_t> started = start_child(cmd, -1);
    if (!started) return make_error(started.error());
    // Nobody waits for the program; a detached waiter collects its exit
    // status so that no zombie stays behind.
    spawn_detached("reaper", [pid = started.value()] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    return {};
}

Status spawn_process_checked(const ProcessCommand& cmd, std::chrono::milliseconds bound) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
    // Only our end is non-blocking: the child writes as it always would.
    fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
    Result<pid_t> started = start_child(cmd, pipe_fds[1]);
    close(pipe_fds[1]);
    if (!started) {
        close(pipe_fds[0]);
        return make_error(started.error());
    }

    auto child = std::make_shared<WatchedChild>(started.value(), pipe_fds[0]);
    StderrTail tail;
    std::optional<int> status = child->follow(std::chrono::steady_clock::now() + bound, &tail);
    if (!status) {
        // Still running: counted as started, as an unwatched start always
        // was. It is reaped, and its standard error read (so that it never
        // writes into a closed pipe), in the background.
        spawn_detached("reaper", [child] { child->follow(std::nullopt, nullptr); });
        return {};
    }
    if (ended_well(*status)) return {};
    std::string line = tail.last_line();
    std::string how = end_text(*status);
    return make_error(line.empty() ? how : line + " (" + how + ")");
}

ProcessCommand shutdown_command() {
    ProcessCommand cmd = new_process_command("systemctl");
    add_process_arg(cmd, "poweroff");
    return cmd;
}

ProcessCommand sleep_command() {
    ProcessCommand cmd = new_process_command("systemctl");
    add_process_arg(cmd, "suspend");
    return cmd;
}

}  // namespace nuvra
