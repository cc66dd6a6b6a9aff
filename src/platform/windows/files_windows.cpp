/*
 * Saves a file by writing a new temporary beside it and renaming it over the target, reads a file
 * whole, and removes temporaries left by ended processes. Temporary names come from
 * temp_name_suffix with this process's id and a counter, and remove_stale_temp_files reads them
 * back through temp_name_owner to find their owner.
 */
#include "platform/files.h"

#include <windows.h>

#include <atomic>
#include <system_error>
#include <vector>

#include "platform/os_error.h"
#include "platform/temp_name.h"

namespace nuvra {

namespace {

// Shared by every save in this process, so two saves of the same file at once get distinct
// temporary names.
std::atomic<unsigned> temp_counter{0};

// Deletes the partly written temporary, then reports the given code.
Status fail_with(DWORD code, const std::wstring& temp) {
    DeleteFileW(temp.c_str());
    return make_error(os_error_text(static_cast<int>(code)));
}

// Only a process that certainly no longer runs: ours and those we may not
// look at count as running.
bool process_gone(std::uint32_t pid) {
    if (pid == GetCurrentProcessId()) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Any other failure to open, such as being refused access, counts as still running.
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    // A zero wait only checks: an already signalled handle belongs to a process that has exited.
    bool gone = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
}

}  // namespace

Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
    // A file marked read-only stays; the rename is not relied on to refuse it.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return make_error(os_error_text(ERROR_ACCESS_DENIED));
    std::wstring temp = path.wstring() + temp_name_suffix<wchar_t>(GetCurrentProcessId(), temp_counter++);
    // CREATE_NEW refuses an existing name, and no sharing keeps others out while it is written.
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return make_error(os_error_text(static_cast<int>(GetLastError())));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // At most 1 GiB per call, since WriteFile takes a 32-bit count.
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
    // Flushed before the rename, so the target never names a file whose contents are not yet
    // stored.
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
    // Others may keep the file open for reading or writing while it is read.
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

void remove_stale_temp_files(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    const std::wstring file_name = path.filename().wstring();
    std::error_code ec;
    std::vector<std::filesystem::path> stale;
    // Candidates are gathered first and deleted after the walk, so nothing is deleted mid-walk; an
    // iteration error ends the walk quietly.
    for (std::filesystem::directory_iterator it(folder.empty() ? L"." : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::wstring name = it->path().filename().wstring();
        auto pid = temp_name_owner<wchar_t>(name, file_name);
        std::error_code type_ec;
        if (pid && process_gone(*pid) && it->is_regular_file(type_ec)) stale.push_back(it->path());
    }
    for (const auto& p : stale) DeleteFileW(p.c_str());
}

}  // namespace nuvra
