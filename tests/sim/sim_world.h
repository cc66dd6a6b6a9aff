// The simulated world of nuvra-sim: a JSON file (named by NUVRA_SIM_WORLD)
// describing the attached HID units and the USB device count, applied to the
// HID and USB simulators and re-applied whenever the file changes (followed
// through inotify on its folder). The format is described in
// tests/sim/README.md.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "hid_sim_control.h"

namespace nuvra::sim {

inline constexpr const char* WORLD_ENV = "NUVRA_SIM_WORLD";

struct World {
    // nullopt: one USB device per listed HID unit.
    std::optional<std::size_t> usb_device_count;
    bool hotplug = true;
    std::vector<HidSimDevice> hid_devices;

    std::size_t usb_count() const { return usb_device_count.value_or(hid_devices.size()); }
};

// Reads a world; members left out take a healthy unit's values (healthy_unit,
// path "/dev/hidraw{i}" for the i-th entry). Fails with a text that names the
// member at fault.
Result<World> parse_world(std::string_view json_text);

// Makes the simulators show this world: the HID table becomes the listed
// units (units no longer listed are unplugged), hot-plug support follows
// `hotplug`, and the USB count moves to the world's count; with hot-plug on,
// each step is an injected arrival or removal.
void apply_world(const World& world);

// Watches one world file: applies it at construction, then, with
// Follow::changes, re-reads it on its own thread whenever its folder reports
// a change to it (written in place, renamed over, deleted, created) and
// applies every new content; the thread sleeps while nothing changes. A file
// that cannot be read or does not parse leaves the last good world in place
// and is reported once through `report` (standard error by default).
class WorldWatcher {
public:
    using Report = std::function<void(std::string_view)>;
    enum class Follow { changes, by_hand };  // by_hand: only check_now reads the file
    explicit WorldWatcher(std::filesystem::path file, Report report = {}, Follow follow = Follow::changes);
    ~WorldWatcher();
    WorldWatcher(const WorldWatcher&) = delete;
    WorldWatcher& operator=(const WorldWatcher&) = delete;

    // Reads the file now; true when a new world was applied.
    bool check_now();
    std::uint64_t applied_count() const;
    // Waits until at least `count` worlds have been applied.
    bool wait_applied(std::uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Times the following thread has woken (for any change in the folder).
    std::uint64_t wake_count() const;
    const std::filesystem::path& file() const { return file_; }
    // The pause between two reads of a file still being written (20 ms);
    // tests put the writer there. Set before the watcher is used.
    void set_settle_pause(std::function<void()> pause) { settle_pause_ = std::move(pause); }

private:
    void run();

    std::filesystem::path file_;
    Report report_;
    int inotify_fd_ = -1;
    int stop_fd_ = -1;
    std::mutex check_mutex_;  // one check at a time
    std::optional<std::string> last_content_;
    std::string last_reported_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t applied_ = 0;
    std::uint64_t wakes_ = 0;
    std::function<void()> settle_pause_ = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    std::thread thread_;
};

// Starts watching the file named by NUVRA_SIM_WORLD; null (and a line on
// standard error) when the variable is unset or empty, leaving the
// simulators empty.
std::unique_ptr<WorldWatcher> start_world_from_env();

}  // namespace nuvra::sim
