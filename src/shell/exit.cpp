#include "shell/exit.h"

#include "core/clock.h"
#include "core/print_line.h"
#include "core/process.h"
#include "core/thread.h"
#include "shell/service_slot.h"
#include "ups_service/countdown_flag.h"

namespace nuvra {

void graceful_shutdown() {
    print_line("开始优雅关闭应用程序...");
    // A countdown ends at its next step, not after the service's stop: that
    // takes about two seconds, long enough for the last step to act. No
    // reading starts one from here on: it would announce an action that
    // never comes.
    (void)close_countdowns();
    if (auto slot = UPS_SERVICE.try_lock(); slot.acquired()) {
        auto& service = **slot.guard;
        if (service) {
            print_line("停止UPS监控服务...");
            service->stop();
        }
        service.reset();
    }
    // Again: a busy flag may have kept the first clear from it. A busy or
    // poisoned flag is left as it is.
    (void)clear_countdown_flag();
    print_line("应用程序资源清理完成，准备退出");
}

void force_exit() {
    print_line("强制退出应用程序...");
    graceful_shutdown();
    spawn_thread("", force_exit_watchdog).detach();
    exit_process(0);
}

void force_exit_watchdog() {
    sleep(Millis(1000));
    print_line("强制退出超时，直接终止进程");
    exit_process(1);
}

}  // namespace nuvra
