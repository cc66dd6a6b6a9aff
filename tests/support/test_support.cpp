/*
 * Provides the shared test helpers: polling for a condition, a sleeper that records and shortens
 * waits, a temporary folder that removes itself, scoped environment variables, file and
 * special-file makers, and helpers that fork children. The forking helpers follow one pattern: a
 * pipe links parent and child, the child leaves through _exit, which skips the atexit handlers and
 * static destructors it inherited, and the parent retries read or waitpid when EINTR interrupts
 * them. RecordingSleeper guards its list with a mutex and passes the actual delay to its
 * ScaledSleeper.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace nuvra::test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // The deadline is checked only after done() has failed, so a condition that already holds
        // wins even with a zero timeout, and the last poll can land up to about a millisecond past
        // the deadline.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void RecordingSleeper::sleep(Millis d) {
    {
        // The lock covers only the push, so threads sleeping at the same time wait on each other
        // for the record but not for the sleep.
        std::lock_guard lock(mutex_);
        asked_.push_back(d);
    }
    scaled_.sleep(d);
}

std::vector<Millis> RecordingSleeper::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

void RecordingSleeper::clear() {
    std::lock_guard lock(mutex_);
    asked_.clear();
}

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the template is a mutable string
    // and path_ is set only after it succeeds.
    std::string tmpl = (std::filesystem::temp_directory_path() / "nuvra-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write bits so tests that made folders read-only still clean up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    // The root is handled on its own because the iterator visits only what is inside it; every
    // error goes to ec, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // old_ stays empty when the variable was unset, and the destructor then unsets it rather than
    // setting it to an empty value.
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    // When the file cannot be opened the result is an empty string, not an error.
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

void make_fifo(const std::filesystem::path& p) {
    if (mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + p.string() + ": " + std::strerror(errno));
}

int listen_unix_socket(const std::filesystem::path& p) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating zero, so a path whose length equals the
    // field size is refused as well.
    if (p.string().size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        // close may overwrite errno, so the error from bind or listen is saved and put back for
        // the caller.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

void make_socket(const std::filesystem::path& p) {
    int fd = listen_unix_socket(p);
    if (fd < 0) throw std::runtime_error("socket " + p.string() + ": " + std::strerror(errno));
    close(fd);  // the socket file stays
}

bool make_zero_device(const std::filesystem::path& p) {
    // The device numbers 1 and 5 are those of the zero device; mknod needs privilege, so a failure
    // is answered with false rather than thrown.
    if (mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) return false;
    // On a nodev mount the node exists but does not open as a device.
    int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        // The node that cannot be opened is removed, so the path is free again after a false
        // answer.
        unlink(p.c_str());
        return false;
    }
    close(fd);
    return true;
}

int ended_process_id() {
    pid_t pid = fork();
    // The child exits at once and the parent reaps it, so the pid that is returned belongs to no
    // live process and to no zombie.
    if (pid == 0) _exit(0);
    if (pid < 0) throw std::runtime_error("fork failed");
    waitpid(pid, nullptr, 0);
    return pid;
}

RunningChild::RunningChild() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[1]);
        char c;
        // read returns 0 only once every write end is closed; the child has closed its own copy,
        // so the parent's hold_ is the last one, and closing it wakes the child.
        while (read(fds[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    // The read end is closed before fork's result is checked; the child keeps its own copy.
    close(fds[0]);
    if (pid_ < 0) throw std::runtime_error("fork failed");
    hold_ = fds[1];
}

RunningChild::~RunningChild() {
    // hold_ must be closed first: that is what ends the child's read, and waiting before closing
    // it would block forever.
    close(hold_);
    waitpid(pid_, nullptr, 0);
}

ChildGuard::~ChildGuard() {
    // A pid of 0 or less means there is nothing to guard or that reap has already run.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    reap();
}

int ChildGuard::reap() {
    int status = 0;
    // On any error other than EINTR the loop stops and status stays 0; pid_ becomes -1 either way,
    // so later reap calls and the destructor do nothing.
    while (pid_ > 0 && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
}

// A death by signal or any nonzero exit code counts as abnormal.
bool ChildOutcome::ended_normally() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string ChildOutcome::how() const {
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

ChildOutcome run_in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Exit codes tell the parent how the child ended: 0 on success, 3 when the body threw
        // (nothing is then written), and 4 when the pipe would not take the text.
        int code = 0;
        std::string text;
        try {
            text = body();
        } catch (...) {
            code = 3;
        }
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) _exit(4);
            done += static_cast<std::size_t>(n);
        }
        _exit(code);
    }
    // The parent closes its write end so that read sees end of file once the child exits; while it
    // stays open, the loop below could never end.
    close(fds[1]);
    if (pid < 0) throw std::runtime_error("fork failed");
    ChildOutcome out;
    char buf[4096];
    // The whole text is drained before waitpid, so a child that writes more than the pipe can hold
    // is never left blocked.
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.text.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    while (waitpid(pid, &out.status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

}  // namespace nuvra::test
