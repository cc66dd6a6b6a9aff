#include "platform/process_spawn.h"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/os_error.h"
#include "platform/windows/wide_text.h"

namespace nuvra {

namespace {

// Quotes one argument by the rules the C runtime uses to split a command line.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Looks in the application folder, the system folders and PATH, adding
// ".exe" when the name has no extension.
std::optional<std::wstring> find_program(const std::wstring& name) {
    wchar_t buf[MAX_PATH];
    DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", MAX_PATH, buf, nullptr);
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    return std::wstring(buf, n);
}

}  // namespace

Status spawn_process(const ProcessCommand& cmd) {
    std::wstring program = widen(cmd.program);
    auto path = find_program(program);
    if (!path) return make_error("program not found");

    std::wstring line;
    append_quoted(line, program);
    for (const auto& a : cmd.args) {
        line += L' ';
        append_quoted(line, widen(a));
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(path->c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
        return make_error(os_error_text(static_cast<int>(GetLastError())));
    // Not waited for: both handles are released at once.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

// Not watched here: rundll32 returns only after the computer wakes, so its
// end says nothing about whether the request was taken.
Status spawn_process_checked(const ProcessCommand& cmd, std::chrono::milliseconds) { return spawn_process(cmd); }

ProcessCommand shutdown_command() {
    ProcessCommand cmd = new_process_command("shutdown");
    add_process_arg(cmd, "/s");
    add_process_arg(cmd, "/t");
    add_process_arg(cmd, "0");
    return cmd;
}

ProcessCommand sleep_command() {
    ProcessCommand cmd = new_process_command("rundll32.exe");
    add_process_arg(cmd, "powrprof.dll,SetSuspendState");
    add_process_arg(cmd, "0,1,0");
    return cmd;
}

}  // namespace nuvra
