/*
 * Turns autostart on and off for the current user through the registry: a string value named after
 * the app under the Run key holds the command line, and a binary record of the same name under the
 * StartupApproved key is also read and written when that key opens. make_platform_autostart hands
 * out this registry-backed implementation.
 */
#include "platform/autostart.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/windows/wide_text.h"

namespace nuvra {

namespace {

constexpr const wchar_t* RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* APPROVED_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// 02 followed by eleven zero bytes: "enabled" in the approval record.
constexpr BYTE APPROVED_RECORD[12] = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

Error system_error(LSTATUS code) { return make_error(os_error_text(static_cast<int>(code))); }

class RegistryAutostart : public Autostart {
public:
    explicit RegistryAutostart(AutostartSpec spec) : spec_(std::move(spec)), name_(widen(spec_.app_name)) {}

    // Enabled needs the Run value to exist as a string; a missing or differently typed value
    // counts as off, while a Run key that cannot be opened is an error.
    Result<bool> is_enabled() override {
        HKEY run = nullptr;
        LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ, &run);
        if (rc != ERROR_SUCCESS) return system_error(rc);
        DWORD type = 0;
        rc = RegQueryValueExW(run, name_.c_str(), nullptr, &type, nullptr, nullptr);
        RegCloseKey(run);
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;

        HKEY approved = nullptr;
        // Without an approval key, or a readable record, the Run value alone decides.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, KEY_READ, &approved) != ERROR_SUCCESS) return true;
        // Sized first: the record may be longer than the 12 bytes we write.
        std::vector<BYTE> record;
        DWORD size = 0;
        rc = RegQueryValueExW(approved, name_.c_str(), nullptr, nullptr, nullptr, &size);
        if (rc == ERROR_SUCCESS) {
            record.resize(size);
            rc = RegQueryValueExW(approved, name_.c_str(), nullptr, nullptr, record.data(), &size);
        }
        RegCloseKey(approved);
        if (rc != ERROR_SUCCESS || size < 8 || size > record.size()) return true;
        // Any nonzero byte among the last 8 of the record means off; for the 12-byte record that
        // enable writes, bytes 4 to 11 are checked.
        for (DWORD i = size - 8; i < size; ++i)
            if (record[i] != 0) return false;
        return true;
    }

    Status enable() override {
        HKEY run = nullptr;
        LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &run);
        if (rc != ERROR_SUCCESS) return system_error(rc);
        // The path unquoted, then one blank, then the arguments joined by blanks.
        std::wstring value = spec_.executable.wstring() + L" ";
        for (std::size_t i = 0; i < spec_.args.size(); ++i) {
            if (i) value += L" ";
            value += widen(spec_.args[i]);
        }
        // The byte count includes the terminating null that a REG_SZ value is stored with.
        rc = RegSetValueExW(run, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(run);
        if (rc != ERROR_SUCCESS) return system_error(rc);

        HKEY approved = nullptr;
        // A missing approval key is not an error: the Run value alone is then written.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, KEY_SET_VALUE, &approved) != ERROR_SUCCESS) return {};
        rc = RegSetValueExW(approved, name_.c_str(), 0, REG_BINARY, APPROVED_RECORD, sizeof APPROVED_RECORD);
        RegCloseKey(approved);
        if (rc != ERROR_SUCCESS) return system_error(rc);
        return {};
    }

    Status disable() override {
        HKEY run = nullptr;
        LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &run);
        if (rc != ERROR_SUCCESS) return system_error(rc);
        // Only the Run value is removed; a value that is already absent makes this fail.
        rc = RegDeleteValueW(run, name_.c_str());
        RegCloseKey(run);
        if (rc != ERROR_SUCCESS) return system_error(rc);
        return {};
    }

private:
    AutostartSpec spec_;
    std::wstring name_;
};

}  // namespace

std::shared_ptr<Autostart> make_platform_autostart(AutostartSpec spec) {
    return std::make_shared<RegistryAutostart>(std::move(spec));
}

std::filesystem::path current_executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // A return equal to the buffer size means the path was cut short, so the buffer doubles
        // from MAX_PATH and the call repeats; zero gives an empty path.
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace nuvra
