#include "platform/process_spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "core/thread.h"
#include "platform/os_error.h"

extern char** environ;

namespace nuvra {

namespace {

constexpr const char* PROGRAM_NOT_FOUND = "program not found";
// What the C library searches when PATH is not set at all.
constexpr const char* DEFAULT_SEARCH_PATH = "/bin:/usr/bin";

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

// Starts the program found for `cmd`. The child gets no descriptor of ours
// above 2 (the web engine's sockets and shared memory, the world watcher's
// inotify descriptor, ...), reads nothing of our standard input, and starts
// with no blocked signals and default handlers for those a parent commonly
// ignores.
Result<pid_t> start_child(const ProcessCommand& cmd) {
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
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGXFSZ}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, found.path->c_str(), &files, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return make_error(os_error_text(rc));
    return pid;
}

}  // namespace

Status spawn_process(const ProcessCommand& cmd) {
    Result<pid_t> started = start_child(cmd);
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
