/*
 * Owns the monitoring service's state and runs its lifecycle. create makes the HID library context
 * first and fails only if that fails. start raises the running flag, starts the USB change
 * monitor, registers the arrival and removal listeners and launches detached initial-scan and read
 * threads that hold copies of the shared device map, handle cache, running flag and HID context.
 * stop lowers the flag, removes the listeners, waits a fixed two seconds, then empties the handle
 * cache and device map and replaces the HID context if no one holds it.
 */
#include "ups_service/ups_service.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/print_line.h"
#include "core/thread.h"
#include "ups_service/device_list.h"
#include "ups_service/events.h"
#include "ups_service/read_loop.h"

namespace nuvra {

Result<std::unique_ptr<UpsService>> UpsService::create(AppHandlePtr app_handle, UpsConfig config) {
    auto context = HidContext::create();
    if (!context) return make_error(context.error());
    // The constructor is private, so the object is made with new here rather than make_unique.
    return std::unique_ptr<UpsService>(new UpsService(std::move(app_handle), config, std::move(context).value()));
}

UpsService::UpsService(AppHandlePtr app_handle, UpsConfig config, HidContext context)
    : app_handle_(std::move(app_handle)),
      monitor_(app_handle_),
      config_(config),
      devices_(std::make_shared<Guarded<DeviceMap>>()),
      handle_cache_(make_handle_cache()),
      running_(make_shared_guarded<bool>(false)),
      hid_api_(std::make_shared<Guarded<HidContext>>(std::move(context))) {}

// The monitor's start result is ignored; the shown UsbMonitor::start returns success on every
// path, falling back to polling when hot-plug is unavailable.
void UpsService::start() {
    print_line("🔌 启动NuvraBloc UPS监控后台服务...");
    *running_->lock() = true;

    (void)monitor_.start();
    print_line("✅ USB设备监听器启动成功");

    emit_null_event(app_handle_, EVENT_MONITOR_STARTED);

    {
        // Each lambda holds its own copies of the shared handles, so the listeners and threads
        // keep the state alive apart from this object's members.
        auto app = app_handle_;
        auto hid_api = hid_api_;
        auto devices = devices_;
        auto cache = handle_cache_;
        // Every start adds two listeners; stop removes all of them.
        listeners_.push_back(listen_event(app_handle_, EVENT_USB_DEVICE_ARRIVED,
                                          [app, hid_api, devices, cache](const Event& e) {
                                              on_usb_device_arrived(app, hid_api, devices, cache, e);
                                          }));
        listeners_.push_back(listen_event(app_handle_, EVENT_USB_DEVICE_REMOVED,
                                          [app, devices, hid_api, cache](const Event& e) {
                                              on_usb_device_removed(app, devices, hid_api, cache, e);
                                          }));
    }
    print_line("✅ USB事件监听器设置完成");

    {
        auto app = app_handle_;
        auto hid_api = hid_api_;
        auto devices = devices_;
        spawn_thread("ups-initial-scan", [app, hid_api, devices] { initial_scan(app, hid_api, devices); })
            .detach();
    }
    // The read thread gets running_, which stop clears; that flag is how it learns to end.
    ReadThreadContext read_ctx{app_handle_, config_, devices_, handle_cache_, running_, hid_api_};
    spawn_thread("ups-read", [read_ctx] { read_thread_main(read_ctx); }).detach();

    print_line("✅ NuvraBloc UPS监控后台服务启动成功");
}

void UpsService::stop() {
    print_line("🛑 停止NuvraBloc UPS监控后台服务...");
    *running_->lock() = false;

    print_line("🛑 停止USB设备监听器...");
    monitor_.stop();

    // A stopped service's listeners would otherwise go on acting on its
    // emptied maps at every later USB event, beside a newer service's.
    for (ListenerId id : listeners_) app_handle_->unlisten_event(id);
    listeners_.clear();

    print_fmt("🛑 等待 {} 个后台线程结束...", 0);
    // A fixed wait, not a join: the threads are detached, and the cleanup below runs whether or
    // not they have finished.
    nuvra::sleep(Millis(2000));

    {
        auto cache = handle_cache_->lock();
        // The cache is swapped for an empty one under its lock, so lookups from here on find
        // nothing while the old handles are released.
        HandleMap entries = std::exchange(*cache, HandleMap{});
        for (auto& [path, handle] : entries) {
            print_fmt("🔒 强制关闭设备句柄: {}", path);
            // try_lock only reports whether another thread still holds the handle; the handle is
            // released either way.
            auto attempt = handle->try_lock();
            if (attempt.acquired()) {
                print_fmt("✅ 设备句柄已解锁: {}", path);
            } else {
                print_fmt("⚠️ 设备句柄无法解锁: {}", path);
            }
            // The guard is released before the handle so no lock outlives the object it belongs
            // to.
            attempt.guard.reset();
            handle.reset();
        }
        if (!entries.empty()) print_fmt("🗑️ 强制清理了 {} 个设备句柄", entries.size());
    }

    {
        auto map = devices_->lock();
        std::size_t n = map->size();
        map->clear();
        if (n > 0) print_fmt("🗑️ 清理了 {} 个设备记录", n);
    }

    {
        // The HID context is replaced only if no other thread holds it at this moment; otherwise
        // the old one stays and nothing is printed.
        auto attempt = hid_api_->try_lock();
        if (attempt.acquired()) {
            auto fresh = HidContext::create();
            if (!fresh) {
                print_fmt("⚠️ HID API重新初始化失败: {}", fresh.error());
            } else {
                **attempt.guard = std::move(fresh).value();
                print_line("🔄 HID API已重新初始化");
            }
        }
    }

    emit_null_event(app_handle_, EVENT_MONITOR_STOPPED);

    print_line("🧹 执行Windows系统资源清理...");
    print_line("✅ Windows系统资源清理完成");
    print_line("✅ NuvraBloc UPS监控后台服务已完全停止");
}

std::vector<UpsDevice> UpsService::get_devices() {
    auto map = devices_->lock();
    return snapshot_devices(*map);
}

bool UpsService::is_running() { return *running_->lock(); }

// Only records marked online contribute, and their path field is taken, not the map key.
std::vector<std::string> online_device_paths(const DeviceMap& devices) {
    std::vector<std::string> paths;
    for (const auto& [key, record] : devices) {
        if (record.is_online) paths.push_back(record.path);
    }
    return paths;
}

std::vector<UpsDevice> snapshot_devices(const DeviceMap& devices) {
    std::vector<UpsDevice> out;
    out.reserve(devices.size());
    for (const auto& [key, record] : devices) out.push_back(record);
    return out;
}

}  // namespace nuvra
