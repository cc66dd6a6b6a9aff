#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace nuvra {

namespace {

std::atomic<unsigned> temp_counter{0};

Status fail_with(int code, const std::string& temp) {
    unlink(temp.c_str());
    return make_error(os_error_text(code));
}

}  // namespace

Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
    // Same folder, so the rename never crosses file systems.
    std::string temp = fmt::format("{}.tmp-{}-{}", path.string(), getpid(), temp_counter++);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return make_error(os_error_text(errno));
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
    if (rename(temp.c_str(), path.c_str()) != 0) return fail_with(errno, temp);
    return {};
}

}  // namespace nuvra

namespace nuvra {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_error(os_error_text(errno));
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            close(fd);
            return make_error(os_error_text(e));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

}  // namespace nuvra
