#include "platform/files.h"

#include <windows.h>

#include <atomic>

#include "platform/os_error.h"

namespace nuvra {

namespace {

std::atomic<unsigned> temp_counter{0};

Status fail_with(DWORD code, const std::wstring& temp) {
    DeleteFileW(temp.c_str());
    return make_error(os_error_text(static_cast<int>(code)));
}

}  // namespace

Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
    // A file marked read-only stays; the rename is not relied on to refuse it.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return make_error(os_error_text(ERROR_ACCESS_DENIED));
    std::wstring temp = path.wstring() + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(temp_counter++);
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return make_error(os_error_text(static_cast<int>(GetLastError())));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr)) {
            DWORD e = GetLastError();
            CloseHandle(h);
            return fail_with(e, temp);
        }
        p += written;
        left -= written;
    }
    if (!FlushFileBuffers(h)) {
        DWORD e = GetLastError();
        CloseHandle(h);
        return fail_with(e, temp);
    }
    CloseHandle(h);
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail_with(GetLastError(), temp);
    return {};
}

}  // namespace nuvra

namespace nuvra {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return make_error(os_error_text(static_cast<int>(GetLastError())));
    // A pipe or a device would keep the read waiting.
    DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        CloseHandle(h);
        const char* kind = type == FILE_TYPE_PIPE ? " (named pipe)" : type == FILE_TYPE_CHAR ? " (character device)" : "";
        return make_error(std::string(NOT_REGULAR_FILE_TEXT) + kind);
    }
    std::string text;
    char buf[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            DWORD e = GetLastError();
            CloseHandle(h);
            return make_error(os_error_text(static_cast<int>(e)));
        }
        if (n == 0) break;
        text.append(buf, n);
    }
    CloseHandle(h);
    return text;
}

}  // namespace nuvra
