#include "platform/process_spawn.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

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

}  // namespace

Status spawn_process(const ProcessCommand& cmd) {
    Lookup found = find_program(cmd.program);
    if (!found.path) {
        if (found.error == ENOENT) return make_error(PROGRAM_NOT_FOUND);
        return make_error(os_error_text(found.error));
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(cmd.program.c_str()));
    for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child starts with no blocked signals and default handlers for
    // the ones a parent commonly ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, found.path->c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return make_error(os_error_text(rc));

    // Nobody waits for the program; a detached waiter collects its exit
    // status so that no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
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
