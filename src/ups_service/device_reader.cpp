/*
 * Reads one unit's data report through a per-path cache of opened handles. A cache hit reuses the
 * handle. A miss opens the path under the context lock and stores the new handle. The report read
 * then runs with only that handle locked, and its raw bytes are printed, decoded into variables
 * and turned into a status text. Eviction drops a path's handle, and prebuilding opens a newly
 * arrived unit ahead of its first read, so that read finds a cache hit.
 */
#include "ups_service/device_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "core/print_line.h"
#include "ups_service/report_decoding.h"
#include "ups_service/status_text.h"

namespace nuvra {
namespace {

constexpr const char* READ_FAILED = "读取HID报告失败: ";

// Stores `handle` under `path`; a handle already there is replaced and the
// cache's reference to it released.
void store_handle(const SharedHandleCache& handle_cache, const std::string& path, DeviceHandle handle) {
    // Assigning through operator[] overwrites an existing entry instead of keeping the older
    // handle.
    auto cache = handle_cache->lock();
    (*cache)[path] = std::move(handle);
}

// Opens the path and caches its handle; runs with the context locked.
Result<DeviceHandle> open_and_cache(const SharedHandleCache& handle_cache, const std::string& path,
                                    const std::string& c_path) {
    hid_device* device = hid_open_path(c_path.c_str());
    // A null device is passed for the error text because no device exists after a failed open.
    if (!device) return make_error(hid_error_text(nullptr));
    DeviceHandle handle = make_device_handle(device);
    store_handle(handle_cache, path, handle);
    return handle;
}

Result<DeviceReading> read_report(hid_device* device) {
    // Non-blocking mode is set before every read, and failing to set it ends the read before any
    // request is made.
    if (hid_set_nonblocking(device, 1) < 0)
        return make_error(std::string(READ_FAILED) + "Can not set blocking mode to 'not blocking'");

    print_line("🔍 开始读取所有report ID的数据...");

    std::array<std::uint8_t, REPORT_BUFFER_SIZE> buffer{};
    // The first byte names the report requested, as the library's feature request expects; the
    // reply fills the same buffer.
    buffer[0] = DATA_REPORT_ID;
    const int count = hid_get_feature_report(device, buffer.data(), buffer.size());
    if (count < 0) {
        print_fmt("❌ 读取 Report ID {} 失败: {}", DATA_REPORT_ID, hid_error_text(device));
        return make_error(std::string(READ_FAILED) + "无法读取任何指定的HID报告");
    }
    // A count of 1 holds only the report id byte, so there is no data to decode.
    if (count <= 1) {
        print_fmt("📭 Report ID {} 无数据", DATA_REPORT_ID);
        return make_error(std::string(READ_FAILED) + "无法读取任何指定的HID报告");
    }
    // A library that claims more than the buffer holds still gets only the buffer.
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(count), buffer.size());
    const std::span<const std::uint8_t> data(buffer.data(), n);
    print_fmt("📥 Report ID {}: {} 字节", DATA_REPORT_ID, n);
    print_line("📊 原始数据: " + bracketed_hex_list(data));

    auto variables = parse_ups_report(data);
    if (!variables) return make_error("解析UPS数据失败: " + variables.error());
    DeviceReading reading;
    // The status text is derived before the variables are moved into the reading.
    reading.status = derive_status_text(*variables);
    reading.variables = std::move(*variables);
    return reading;
}

}  // namespace

Result<DeviceReading> read_device_data(const SharedHidContext& hid_api, const SharedHandleCache& handle_cache,
                                       const std::string& path) {
    DeviceHandle handle;
    {
        // The handle is copied out and the cache lock dropped at once, so the cache is not held
        // while the context or the device is waited for.
        auto cache = handle_cache->lock();
        auto it = cache->find(path);
        if (it != cache->end()) handle = it->second;
    }

    if (!handle) {
        print_fmt("⚠️ 设备 {} 句柄缓存未命中，需要重新打开设备（会读取描述符）", path);
        auto context = hid_api->lock();
        auto c_path = path_to_c_string(path);
        if (!c_path) return make_error(c_path.error());
        auto opened = open_and_cache(handle_cache, path, *c_path);
        if (!opened) return make_error(fmt::format("无法打开设备 {}: {}", path, opened.error()));
        handle = std::move(*opened);
        print_fmt("📱 为设备 {} 创建新的句柄缓存", path);
    }

    auto device = handle->lock_unpoisoned();
    // A device lock that cannot be taken becomes a failure text instead of a read.
    if (!device) return make_error("无法锁定设备句柄");
    return read_report((*device)->get());
}

void evict_device_handle(const SharedHandleCache& handle_cache, const std::string& path) {
    auto cache = handle_cache->lock();
    auto it = cache->find(path);
    if (it == cache->end()) return;
    cache->erase(it);
    print_fmt("🗑️ 清理设备 {} 的句柄缓存", path);
}

void prebuild_device_handle(const SharedHidContext& hid_api, const SharedHandleCache& handle_cache,
                            const std::string& path) {
    auto c_path = path_to_c_string(path);
    // A path that cannot be converted is skipped before the context lock is taken.
    if (!c_path) {
        print_fmt("⚠️ 设备路径转换失败 {}: {}", path, c_path.error());
        return;
    }
    auto context = hid_api->lock();
    hid_device* device = hid_open_path(c_path->c_str());
    if (!device) {
        print_fmt("⚠️ 为设备 {} 预建句柄失败: {}", path, hid_error_text(nullptr));
        return;
    }
    DeviceHandle handle = make_device_handle(device);  // closed even if the cache lock fails
    auto cache = handle_cache->lock();
    (*cache)[path] = std::move(handle);
    print_fmt("📱 为新设备 {} 预建句柄缓存", path);
}

}  // namespace nuvra
