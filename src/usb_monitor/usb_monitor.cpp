/*
 * Watches for USB devices being attached or removed and turns each change into an app event. start
 * uses libusb hot-plug callbacks when the platform supports them, registering a table key rather
 * than a pointer and running a blocking event thread; otherwise, or when registration fails, a
 * thread counts devices once a second. One lazily made libusb context is shared by every monitor,
 * and the running flag, set by start and cleared by stop, is the only thing that ends either
 * thread. stop also removes the table entry, deregisters the callback and interrupts the event
 * wait.
 */
#include "usb_monitor/usb_monitor.h"

#include <atomic>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/print_line.h"
#include "core/run_once.h"
#include "core/thread.h"
#include "usb_monitor/usb_events.h"

namespace nuvra {

namespace {

// On failure the context is left null and the libusb error kept; later calls hand that error back
// instead of using the context.
UsbContext make_usb_context() {
    UsbContext c;
    c.init_error = libusb_init(&c.context);
    if (c.init_error != 0) c.context = nullptr;
    return c;
}

// Made at the first usb_context call, then shared by all monitors and threads.
RunOnce<UsbContext> USB_CONTEXT(make_usb_context);

// The libusb callback gets our key, not the handler itself: a callback can run
// on another monitor's event thread (the context is shared) while this
// monitor deregisters, so it takes its own reference under the table's lock.
struct HotplugEntry {
    std::shared_ptr<UsbHotplugHandler> handler;
    libusb_hotplug_callback_handle handle = 0;
};
// Allocated on first use and never freed.
Guarded<std::map<std::uint64_t, HotplugEntry>>& hotplug_table() {
    static auto* table = new Guarded<std::map<std::uint64_t, HotplugEntry>>();
    return *table;
}
std::atomic<std::uint64_t> NEXT_HOTPLUG_KEY{1};

std::shared_ptr<UsbHotplugHandler> find_handler(std::uint64_t key) {
    auto table = hotplug_table().lock();
    auto it = table->find(key);
    return it == table->end() ? nullptr : it->second.handler;
}

int LIBUSB_CALL hotplug_callback(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                 void* user_data) {
    // The key was packed into the pointer-sized user data at registration. The device is
    // referenced for the length of the handler call; a key whose entry stop has removed finds no
    // handler and the event is dropped.
    auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(user_data));
    libusb_ref_device(device);
    if (auto handler = find_handler(key)) handler->device_changed(device, event);
    libusb_unref_device(device);
    return 0;  // stay registered
}

// Count of attached devices, or the libusb error code (negative).
ssize_t count_devices() {
    auto& ctx = usb_context();
    // After a failed libusb_init every count returns that init error.
    if (!ctx.context) return ctx.init_error;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx.context, &list);
    // Only the count is wanted, so the list and its device references are freed at once.
    if (n >= 0) libusb_free_device_list(list, 1);
    return n;
}

bool still_running(const Shared<bool>& running) { return *running->lock(); }

}  // namespace

UsbContext& usb_context() { return USB_CONTEXT.get(); }

void UsbHotplugHandler::device_changed(libusb_device* device, libusb_hotplug_event event) {
    const bool arrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
    // Events other than arrival and departure are ignored.
    if (!arrived && event != LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) return;
    const char* what = arrived ? "🔌 USB设备插入" : "🔌 USB设备拔出";
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(device, &desc) == 0) {
        print_fmt("{}: VID={:04x}, PID={:04x}", what, desc.idVendor, desc.idProduct);
    } else {
        print_line(what);
    }
    (void)emit_event(app_handle_, arrived ? EVENT_USB_DEVICE_ARRIVED : EVENT_USB_DEVICE_REMOVED, NULL_PAYLOAD);
}

UsbMonitor::UsbMonitor(AppHandlePtr app)
    : app_handle_(std::move(app)), running_(make_shared_guarded<bool>(false)) {}

UsbMonitor::~UsbMonitor() { stop(); }

Status UsbMonitor::start() {
    {
        auto running = running_->lock();
        // A second start while running does nothing.
        if (*running) return Status::success();
        *running = true;
    }
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
        print_line("⚠️ 系统不支持libusb hotplug功能，使用轮询模式");
        start_polling();
        return Status::success();
    }
    print_line("✅ 系统支持libusb hotplug功能");

    std::uint64_t key = NEXT_HOTPLUG_KEY++;
    // The entry goes in before registering because LIBUSB_HOTPLUG_ENUMERATE makes libusb call back
    // for already attached devices during registration, and those calls look the key up; each
    // attached device thus gives an arrival event at start.
    hotplug_table().lock()->emplace(key, HotplugEntry{std::make_shared<UsbHotplugHandler>(app_handle_), 0});

    auto& ctx = usb_context();
    libusb_hotplug_callback_handle handle = 0;
    // Without a context the init error becomes rc, so the monitor falls back to polling.
    int rc = ctx.context ? libusb_hotplug_register_callback(
                               ctx.context,
                               static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                                 LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                               LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                               LIBUSB_HOTPLUG_MATCH_ANY, hotplug_callback,
                               reinterpret_cast<void*>(static_cast<std::uintptr_t>(key)), &handle)
                         : ctx.init_error;
    if (rc != LIBUSB_SUCCESS) {
        hotplug_table().lock()->erase(key);
        print_fmt("❌ 注册USB hotplug回调失败: {}, 回退到轮询模式", libusb_strerror(rc));
        start_polling();
        return Status::success();
    }
    {
        auto table = hotplug_table().lock();
        auto it = table->find(key);
        // The handle is known only once registration returns; stop needs it to deregister.
        if (it != table->end()) it->second.handle = handle;
    }
    *registration_.lock() = key;

    print_line("✅ USB设备热插拔监听器已启动（基于libusb hotplug）");
    auto running = running_;
    spawn_thread("usb-hotplug", [running] { run_hotplug_events(running); }).detach();
    return Status::success();
}

void UsbMonitor::stop() {
    {
        auto running = running_->lock();
        *running = false;
        print_line("🛑 USB设备热插拔监听器已停止");
    }
    // Taking the key out makes a second stop, or the destructor after stop, return here; in
    // polling mode no key was stored, and the polling thread sees the cleared flag within a
    // second.
    std::optional<std::uint64_t> key = std::exchange(*registration_.lock(), std::nullopt);
    if (!key) return;
    // The entry is removed under the table lock first, so a callback running now either already
    // holds its own handler reference or finds none.
    std::optional<HotplugEntry> entry;
    {
        auto table = hotplug_table().lock();
        auto it = table->find(*key);
        if (it != table->end()) {
            entry = std::move(it->second);
            table->erase(it);
        }
    }
    if (entry) libusb_hotplug_deregister_callback(usb_context().context, entry->handle);
    // The event thread waits without a timeout: wake it to see the flag. The
    // wake-up stays pending if it has not reached its wait yet.
    libusb_interrupt_event_handler(usb_context().context);
}

void UsbMonitor::start_polling() {
    auto app = app_handle_;
    auto running = running_;
    spawn_thread("usb-poll", [app, running] { poll_device_count(app, running); }).detach();
    print_line("✅ USB设备数量监听器已启动（1秒间隔）");
}

void poll_device_count(AppHandlePtr app, Shared<bool> running) {
    print_line("🔍 启动USB设备数量监听器");
    // If the first count fails the baseline is 0, so the first successful count is reported as an
    // arrival when any device is attached.
    std::size_t baseline = 0;
    ssize_t first = count_devices();
    if (first >= 0) {
        baseline = static_cast<std::size_t>(first);
        print_fmt("📋 初始USB设备数量: {}", baseline);
    }
    for (;;) {
        if (!still_running(running)) {
            print_line("🛑 USB设备数量监听器已停止");
            return;
        }
        nuvra::sleep(Millis(1000));
        ssize_t n = count_devices();
        if (n < 0) {
            print_fmt("⚠️ 枚举USB设备失败: {}", libusb_strerror(static_cast<int>(n)));
            continue;
        }
        auto count = static_cast<std::size_t>(n);
        // Only totals are compared: one removal and one arrival within the same second leave the
        // count unchanged and emit nothing, and several changes give a single event. A failed
        // count leaves the baseline as it was.
        if (count == baseline) continue;
        const bool arrived = count > baseline;
        print_fmt("🔌 检测到USB设备{}: 设备数量 {} → {}", arrived ? "插入" : "拔出", baseline, count);
        (void)emit_event(app, arrived ? EVENT_USB_DEVICE_ARRIVED : EVENT_USB_DEVICE_REMOVED, NULL_PAYLOAD);
        baseline = count;
    }
}

void run_hotplug_events(Shared<bool> running) {
    for (;;) {
        if (!still_running(running)) {
            print_line("🛑 USB hotplug事件处理循环已停止");
            return;
        }
        // Blocks until a hot-plug event or stop's interrupt: no idle wake-ups.
        int rc = libusb_handle_events_completed(usb_context().context, nullptr);
        // Errors other than a timeout are printed and followed by a 100 ms pause, so a lasting
        // error does not spin the loop.
        if (rc < 0 && rc != LIBUSB_ERROR_TIMEOUT) {
            print_fmt("⚠️ libusb事件处理错误: {}", libusb_strerror(rc));
            nuvra::sleep(Millis(100));
        }
    }
}

}  // namespace nuvra
