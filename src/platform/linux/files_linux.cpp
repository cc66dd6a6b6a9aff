#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/temp_name.h"

namespace nuvra {

namespace {

std::atomic<unsigned> temp_counter{0};

// As many links as the system itself follows in one path.
constexpr int MAX_LINK_HOPS = 40;

Status fail_with(int code, const std::string& temp) {
    unlink(temp.c_str());
    return make_error(os_error_text(code));
}

// Why a file of this mode is neither read nor replaced; nothing for a
// regular file. A folder gets the text that reading it gives.
std::optional<std::string> not_a_file(mode_t mode) {
    if (S_ISREG(mode)) return std::nullopt;
    if (S_ISDIR(mode)) return os_error_text(EISDIR);
    const char* kind = S_ISFIFO(mode)  ? "named pipe"
                       : S_ISSOCK(mode) ? "socket"
                       : S_ISCHR(mode)  ? "character device"
                       : S_ISBLK(mode)  ? "block device"
                                        : nullptr;
    return kind ? fmt::format("{} ({})", NOT_REGULAR_FILE_TEXT, kind) : std::string(NOT_REGULAR_FILE_TEXT);
}

// Only a process that certainly no longer runs: ours and those we may not
// signal count as running.
bool process_gone(std::uint32_t pid) {
    if (pid > static_cast<std::uint32_t>(INT_MAX) || static_cast<pid_t>(pid) == getpid()) return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The file a save replaces: `path` itself, or the end of its chain of
// symbolic links, so that the links the user made stay in place. A dangling
// link names the file to create. `st` is that file's information, if it exists.
Result<std::filesystem::path> save_target(std::filesystem::path path, std::optional<struct stat>& st) {
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) return path;
            return make_error(os_error_text(errno));
        }
        if (!S_ISLNK(info.st_mode)) {
            st = info;
            return path;
        }
        if (hops == MAX_LINK_HOPS) return make_error(os_error_text(ELOOP));
        std::error_code ec;
        std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) return make_error(os_error_text(ec.value()));
        // A relative target is relative to the link's own folder.
        path = path.parent_path() / target;
    }
}

}  // namespace

Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
    std::optional<struct stat> existing;
    auto target = save_target(path, existing);
    if (!target) return make_error(target.error());
    if (existing) {
        // Never a rename over a pipe or a device (through a link it may be
        // one in /dev).
        if (auto refused = not_a_file(existing->st_mode)) return make_error(*refused);
        // The rename needs only the folder's permission; a file its owner made
        // read-only must stay as a write in place would leave it.
        if (faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) return make_error(os_error_text(errno));
    }
    // Same folder as the file replaced, so the rename never crosses file systems.
    std::string temp = target->string() + temp_name_suffix<char>(static_cast<std::uint32_t>(getpid()), temp_counter++);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return make_error(os_error_text(errno));
    // The replaced file keeps its permissions; a new one gets the usual ones.
    if (existing && fchmod(fd, existing->st_mode & 07777) != 0) {
        int e = errno;
        close(fd);
        return fail_with(e, temp);
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            close(fd);
            return fail_with(e, temp);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) {
        int e = errno;
        close(fd);
        return fail_with(e, temp);
    }
    if (close(fd) != 0) return fail_with(errno, temp);
    if (rename(temp.c_str(), target->c_str()) != 0) return fail_with(errno, temp);
    return {};
}

}  // namespace nuvra

namespace nuvra {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    // What is there is looked at before it is opened: opening a device can
    // act on it (a watchdog arms, a tape rewinds), and a pipe with no writer
    // would hold a plain open for ever.
    struct stat before {};
    if (stat(path.c_str(), &before) != 0) return make_error(os_error_text(errno));
    if (auto refused = not_a_file(before.st_mode)) return make_error(*refused);
    // O_NONBLOCK and the check of the open file itself still hold when the
    // name was pointed elsewhere in between.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return make_error(os_error_text(errno));
    auto fail = [fd](int e) -> Result<std::string> {
        close(fd);
        return make_error(os_error_text(e));
    };
    struct stat info {};
    if (fstat(fd, &info) != 0) return fail(errno);
    if (auto refused = not_a_file(info.st_mode)) {
        close(fd);
        return make_error(*refused);
    }
    // A regular file: plain reads from here on.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

void remove_stale_temp_files(const std::filesystem::path& path) {
    std::optional<struct stat> existing;
    auto target = save_target(path, existing);
    if (!target) return;
    std::filesystem::path folder = target->parent_path();
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    const std::string file_name = target->filename().string();
    while (const dirent* entry = readdir(dir)) {
        auto pid = temp_name_owner<char>(entry->d_name, file_name);
        if (!pid || !process_gone(*pid)) continue;
        struct stat info {};
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

}  // namespace nuvra
