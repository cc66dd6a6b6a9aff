/*
 * Finds a folder that only the current user can use. The runtime folder from XDG_RUNTIME_DIR is
 * chosen when it passes the checks; otherwise a nuvra-<uid> folder is created with mode 0700 under
 * TMPDIR or /tmp. Either candidate must be a real directory, not a link, owned by the effective
 * uid and with no group or other permission bits. The file also gives the effective uid and the
 * uid at the other end of a Unix socket.
 */
#include "platform/private_dir.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace nuvra {

namespace fs = std::filesystem;

Status check_private_dir(const fs::path& dir, std::uint32_t uid) {
    struct stat st {};
    // lstat: a symlink could point anywhere, and whoever planted it can move it.
    if (lstat(dir.c_str(), &st) != 0) return make_error(fmt::format("{}: {}", dir.string(), os_error_text(errno)));
    if (S_ISLNK(st.st_mode)) return make_error(fmt::format("{} is a symbolic link", dir.string()));
    if (!S_ISDIR(st.st_mode)) return make_error(fmt::format("{} is not a directory", dir.string()));
    if (st.st_uid != uid) return make_error(fmt::format("{} is owned by uid {}, not {}", dir.string(), st.st_uid, uid));
    // Any group or other bit fails, e.g. mode 0750 is reported as "has mode 0750, open to others",
    // while 0700 passes.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return make_error(fmt::format("{} has mode {:04o}, open to others", dir.string(), st.st_mode & 07777));
    return Status::success();
}

Result<fs::path> choose_private_dir(const std::optional<fs::path>& runtime_dir, const fs::path& temp_dir,
                                    std::uint32_t uid) {
    // A relative runtime folder, or one that fails the checks, falls back to the temporary folder
    // without reporting why.
    if (runtime_dir && runtime_dir->is_absolute() && check_private_dir(*runtime_dir, uid)) return *runtime_dir;
    fs::path own = temp_dir / fmt::format("nuvra-{}", uid);
    // EEXIST is accepted, so a folder left by an earlier run is reused after the same check.
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error(fmt::format("{}: {}", own.string(), os_error_text(errno)));
    // Whether we just made it or it was there: someone else may have planted it.
    if (Status s = check_private_dir(own, uid); !s) return make_error(s.error());
    return own;
}

Result<fs::path> user_private_dir() {
    std::optional<fs::path> runtime;
    if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v) runtime = fs::path(v);
    fs::path temp = "/tmp";
    // A relative TMPDIR is ignored and /tmp is kept.
    if (const char* v = std::getenv("TMPDIR"); v && *v && fs::path(v).is_absolute()) temp = v;
    return choose_private_dir(runtime, temp, current_user_id());
}

// The effective uid, the one that owns files and folders this process creates.
std::uint32_t current_user_id() { return geteuid(); }

std::optional<std::uint32_t> socket_peer_uid(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // A failing or short getsockopt gives no uid, and callers then treat the peer as unknown.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    // An unconnected socket reports uid -1.
    if (cred.uid == static_cast<uid_t>(-1)) return std::nullopt;
    return cred.uid;
}

}  // namespace nuvra
