/*
 * Keeps the shared device map matching the attached units. The start-up scan adds every unit
 * found. An arrival rescans and adds only new paths, each with a pre-opened handle. A removal
 * probes each known path, drops those that no longer open and evicts their cached handles. Each
 * pass that adds or drops a unit emits the whole map as EVENT_DEVICES_UPDATED, and a removal also
 * emits the dropped records. The map lock is not held while a path is probed.
 */
#include "ups_service/device_list.h"

#include <vector>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/print_line.h"
#include "core/time_text.h"
#include "ups_service/discovery.h"
#include "ups_service/events.h"
#include "ups_service/device_reader.h"
#include "ups_service/ups_service.h"

namespace nuvra {

namespace {

// Whether the path still opens; the device is released at once.
bool path_opens(const SharedHidContext& hid_api, const std::string& path) {
    // The context stays locked for the whole probe, so the open and close do not interleave with
    // other library calls made under the same lock.
    auto ctx = hid_api->lock();
    auto c_path = path_to_c_string(path);
    if (!c_path) return false;
    hid_device* device = hid_open_path(c_path->c_str());
    if (!device) return false;
    hid_close(device);
    return true;
}

}  // namespace

void initial_scan(AppHandlePtr app, SharedHidContext hid_api, SharedDeviceMap devices) {
    print_line("🔍 执行初始设备扫描...");
    DeviceMap found = scan_devices(hid_api);
    // Nothing is emitted when the scan finds no unit; each record found replaces any record
    // already held under the same path.
    if (found.empty()) return;
    std::vector<UpsDevice> snapshot;
    {
        auto map = devices->lock();
        for (auto& [path, record] : found) {
            print_fmt("🆕 发现初始UPS设备: {} ({})", record.name, path);
            map->insert_or_assign(path, std::move(record));
        }
        snapshot = snapshot_devices(*map);
    }
    emit_payload(app, EVENT_DEVICES_UPDATED, snapshot);
}

void on_usb_device_arrived(const AppHandlePtr& app, const SharedHidContext& hid_api, const SharedDeviceMap& devices,
                           const SharedHandleCache& handle_cache, const Event&) {
    print_line("🔌 收到USB设备插入事件，开始扫描UPS设备...");
    nuvra::sleep(Millis(500));
    {
        auto ctx = hid_api->lock();
        ctx->refresh_devices();
        print_line("🔄 已刷新设备列表（仅在USB事件时）");
    }
    DeviceMap found = scan_devices(hid_api);
    if (found.empty()) return;
    std::vector<UpsDevice> snapshot;
    {
        auto map = devices->lock();
        bool added = false;
        for (auto& [path, record] : found) {
            if (map->contains(path)) continue;
            print_fmt("🆕 发现新UPS设备: {} ({})", record.name, path);
            // Runs with the map lock held and takes the context lock and then the cache lock
            // inside it, so the order here is map, context, cache.
            prebuild_device_handle(hid_api, handle_cache, path);
            map->emplace(path, std::move(record));
            added = true;
        }
        // Units that are already known leave the map untouched, and no event is sent.
        if (!added) return;
        snapshot = snapshot_devices(*map);
    }
    emit_payload(app, EVENT_DEVICES_UPDATED, snapshot);
}

void on_usb_device_removed(const AppHandlePtr& app, const SharedDeviceMap& devices, const SharedHidContext& hid_api,
                           const SharedHandleCache& handle_cache, const Event&) {
    print_line("🔌 收到USB设备拔出事件，检查UPS设备状态...");
    nuvra::sleep(Millis(1000));
    std::vector<std::string> paths;
    {
        auto map = devices->lock();
        paths.reserve(map->size());
        for (const auto& entry : *map) paths.push_back(entry.first);
    }
    std::vector<UpsDevice> removed;
    for (const auto& path : paths) {
        // Each path is probed without the map lock, so the map may change between copying its
        // paths and the erase below.
        if (path_opens(hid_api, path)) continue;
        auto map = devices->lock();
        auto it = map->find(path);
        if (it == map->end()) continue;  // a stop cleared the map meanwhile
        UpsDevice record = std::move(it->second);
        map->erase(it);
        print_fmt("🗑️ 检测到UPS设备断开: {} ({}) - 连接时长: {}", record.name, path,
                  format_connected_duration(record.connected_at));
        removed.push_back(std::move(record));
        // The cached handle goes with the record, so a later read of this path misses the cache
        // and reopens it.
        evict_device_handle(handle_cache, path);
    }
    if (removed.empty()) return;
    std::vector<UpsDevice> snapshot;
    {
        auto map = devices->lock();
        snapshot = snapshot_devices(*map);
    }
    emit_payload(app, EVENT_DEVICES_UPDATED, snapshot);
    emit_payload(app, EVENT_DEVICES_REMOVED, removed);
}

std::string format_connected_duration(std::string_view connected_at) {
    auto since = parse_record_time(connected_at);
    if (!since) return "未知";
    std::int64_t d = whole_seconds_between(*since, utc_now());
    // With d = 3725 this gives h = 1, m = 2, s = 5 and "1小时2分5秒"; d = 125 gives "2分5秒" and d = 45
    // gives "45秒".
    std::int64_t h = d / 3600, m = (d % 3600) / 60, s = d % 60;
    if (d >= 3600) return fmt::format("{}小时{}分{}秒", h, m, s);
    // Below an hour, d % 3600 equals d, so minutes are shown once a full minute has passed.
    if (d % 3600 >= 60) return fmt::format("{}分{}秒", m, s);
    return fmt::format("{}秒", s);
}

}  // namespace nuvra
