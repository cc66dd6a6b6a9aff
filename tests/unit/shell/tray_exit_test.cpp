/*
 * Tests for the tray's menu, icon clicks and the main window's close request, and for quitting.
 * The menu's "quit" runs a graceful shutdown and then asks exit_process for code 0, while a
 * force-exit watchdog asks for code 1 if the process is still alive. Requested exits reach the
 * test as ExitRequested exceptions and are recorded by ExitRecorder. A DrivenSleeper decides when
 * each thread's waits return, so the order of threads is fixed. The shutdown touches two locked
 * globals, the UPS_SERVICE slot and the COUNTDOWN_ACTIVE flag, and tests hold or poison each one
 * to check that shutdown skips that lock and still finishes the rest.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/fatal.h"
#include "shell/commands.h"
#include "shell/exit.h"
#include "shell/service_slot.h"
#include "shell/startup.h"
#include "shell/tray.h"
#include "../read_cycle/low_battery_fixture.h"
#include "shell_fixture.h"
#include "ups_service/countdown.h"
#include "ups_service/countdown_flag.h"

namespace nuvra::test {
namespace {

using Calls = std::vector<std::string>;

class TrayTest : public ShellTest {
protected:
    // Builds the tray and returns the spec the app recorded; if either step fails, the
    // expectations fail and an empty TraySpec is returned, so callers never dereference an empty
    // optional.
    TraySpec built_tray() {
        auto tray = create_tray(app_);
        EXPECT_TRUE(tray.ok());
        auto spec = app_->tray();
        EXPECT_TRUE(spec.has_value());
        return spec ? *spec : TraySpec{};
    }
    // Window calls made since the last look.
    Calls new_calls() {
        auto all = app_->main_window()->calls();
        // seen_ starts at 0, so the first call returns every call made so far; each later call
        // returns only those recorded after the previous one.
        Calls out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return out;
    }
    // Number of window calls already handed out by new_calls.
    std::size_t seen_ = 0;
};

TEST_F(TrayTest, TrayHasThreeItemsTooltipAndTheWindowIcon) {
    auto spec = built_tray();
    // Exactly three items in the order show, hide, quit, with each id and label checked and each
    // item enabled.
    ASSERT_EQ(spec.menu.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> want{
        {"show", "显示窗口"}, {"hide", "隐藏窗口"}, {"quit", "退出"}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(spec.menu[i].id, want[i].first);
        EXPECT_EQ(spec.menu[i].text, want[i].second);
        EXPECT_TRUE(spec.menu[i].enabled);
    }
    EXPECT_EQ(spec.tooltip, "NuvraBloc UPS Monitor");
    // The tray icon must match the app's default window icon in width, height and pixel bytes.
    const Icon* icon = app_->default_window_icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(spec.icon.width, icon->width);
    EXPECT_EQ(spec.icon.height, icon->height);
    EXPECT_EQ(spec.icon.rgba, icon->rgba);
    // Both handlers must be set, since the menu and icon tests below call them directly.
    EXPECT_TRUE(spec.on_menu_event);
    EXPECT_TRUE(spec.on_icon_event);
}

TEST_F(TrayTest, TrayIconIsACopyOfWhateverIconTheAppHas) {
    // A 2x1 icon with eight bytes (four per pixel) shows that the tray copies the app's icon
    // exactly as given.
    Icon odd;
    odd.width = 2;
    odd.height = 1;
    odd.rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    app_->set_icon(odd);
    auto spec = built_tray();
    EXPECT_EQ(spec.icon.width, 2u);
    EXPECT_EQ(spec.icon.height, 1u);
    EXPECT_EQ(spec.icon.rgba, odd.rgba);
}

TEST_F(TrayTest, NoDefaultIconIsFatal) {
    // Without a default icon, create_tray throws FatalError before any tray is recorded.
    app_->set_icon(std::nullopt);
    EXPECT_THROW(create_tray(app_), FatalError);
    EXPECT_FALSE(app_->tray().has_value());
}

TEST_F(TrayTest, TrayFailureIsReturnedUnchanged) {
    // The tray host's error text comes back as the result's error without change.
    app_->fail_tray("tray host refused the icon");
    auto tray = create_tray(app_);
    ASSERT_FALSE(tray.ok());
    EXPECT_EQ(tray.error(), "tray host refused the icon");
}

TEST_F(TrayTest, MenuShowAndHideDriveWindowMain) {
    auto spec = built_tray();
    auto window = app_->main_window();
    struct Case {
        std::string id;
        Calls calls;
        bool visible_after;
    };
    // Cases run in sequence on one window, so each expected visibility follows from the cases
    // before it. Ids must match exactly: "Show", "quit " with its trailing space, "" and "exit"
    // make no window call.
    const std::vector<Case> cases{
        {"hide", {"hide"}, false},
        {"hide", {"hide"}, false},  // already hidden: same call, same state
        {"show", {"show", "set_focus"}, true},
        {"show", {"show", "set_focus"}, true},
        {"Show", {}, true},
        {"quit ", {}, true},
        {"", {}, true},
        {"exit", {}, true},
    };
    for (const auto& c : cases) {
        spec.on_menu_event(app_, c.id);
        EXPECT_EQ(new_calls(), c.calls) << "id '" << c.id << "'";
        EXPECT_EQ(window->visible(), c.visible_after) << "id '" << c.id << "'";
    }
    // Focus comes from the last "show" case, since none of the later ids touch the window.
    EXPECT_TRUE(window->focused());
}

TEST_F(TrayTest, MenuIgnoresWindowFailuresAndAMissingWindow) {
    auto spec = built_tray();
    // With failing operations each action still makes its calls, and the handler returns without
    // throwing.
    app_->main_window()->fail_operations(true);
    spec.on_menu_event(app_, "show");
    EXPECT_EQ(new_calls(), (Calls{"show", "set_focus"}));
    spec.on_menu_event(app_, "hide");
    EXPECT_EQ(new_calls(), (Calls{"hide"}));
    // Once "main" is gone, neither show nor hide makes any call.
    app_->remove_window("main");
    spec.on_menu_event(app_, "show");
    spec.on_menu_event(app_, "hide");
    EXPECT_EQ(new_calls(), Calls{});
}

TEST_F(TrayTest, IconEventsActOnlyOnLeftClicksAndDoubleClicks) {
    auto spec = built_tray();
    using K = TrayIconEvent::Kind;
    using B = MouseButton;
    using S = ButtonState;
    // Every left click or left double click, in any button state, makes these three calls in this
    // order.
    const Calls restore{"show", "set_focus", "unminimize"};
    struct Case {
        TrayIconEvent event;
        Calls calls;
    };
    // Clicks with the right or middle button, and enter, move and leave events with any button,
    // make no call.
    const std::vector<Case> cases{
        {{K::click, B::left, S::down}, restore},
        {{K::click, B::left, S::up}, restore},
        {{K::double_click, B::left, S::up}, restore},
        {{K::click, B::right, S::down}, {}},
        {{K::click, B::right, S::up}, {}},
        {{K::click, B::middle, S::up}, {}},
        {{K::double_click, B::right, S::up}, {}},
        {{K::double_click, B::middle, S::up}, {}},
        {{K::enter, B::left, S::up}, {}},
        {{K::move, B::left, S::up}, {}},
        {{K::leave, B::left, S::up}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        spec.on_icon_event(app_, cases[i].event);
        EXPECT_EQ(new_calls(), cases[i].calls) << "case " << i;
    }
}

TEST_F(TrayTest, LeftClickRestoresAMinimisedHiddenWindow) {
    auto spec = built_tray();
    auto window = app_->main_window();
    (void)window->hide();
    window->set_minimized(true);
    spec.on_icon_event(app_, {TrayIconEvent::Kind::click, MouseButton::left, ButtonState::down});
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(window->focused());
    EXPECT_FALSE(window->minimized());
}

TEST_F(TrayTest, IconEventTriesEveryStepWhenTheyFailAndSkipsAMissingWindow) {
    auto spec = built_tray();
    app_->main_window()->fail_operations(true);
    spec.on_icon_event(app_, {TrayIconEvent::Kind::double_click, MouseButton::left, ButtonState::up});
    EXPECT_EQ(new_calls(), (Calls{"show", "set_focus", "unminimize"}));
    app_->remove_window("main");
    spec.on_icon_event(app_, {TrayIconEvent::Kind::click, MouseButton::left, ButtonState::up});
    EXPECT_EQ(new_calls(), Calls{});
}

TEST_F(TrayTest, CloseRequestHidesAndCancels) {
    auto window = app_->main_window();
    WindowPtr as_window = window;
    // A non-close event leaves close_cancelled false and makes no window call.
    WindowEvent other{WindowEvent::Kind::other};
    on_main_window_event(as_window, other);
    EXPECT_FALSE(other.close_cancelled);
    EXPECT_EQ(new_calls(), Calls{});

    // A close request hides the window and sets close_cancelled, so the window is hidden instead
    // of closed.
    WindowEvent close{WindowEvent::Kind::close_requested};
    on_main_window_event(as_window, close);
    EXPECT_TRUE(close.close_cancelled);
    EXPECT_FALSE(window->visible());
    EXPECT_EQ(new_calls(), (Calls{"hide"}));
}

// If hide fails, the handler throws FatalError before it cancels the close, so close_cancelled
// stays false.
TEST_F(TrayTest, CloseRequestThatCannotHideIsFatal) {
    auto window = app_->main_window();
    window->fail_operations(true);
    WindowPtr as_window = window;
    WindowEvent close{WindowEvent::Kind::close_requested};
    EXPECT_THROW(on_main_window_event(as_window, close), FatalError);
    EXPECT_FALSE(close.close_cancelled);
}

// --- quit ---

const std::vector<std::string> QUIT_LINES{
    "用户通过托盘菜单退出应用程序", "强制退出应用程序...", "开始优雅关闭应用程序...", "停止UPS监控服务...",
    "应用程序资源清理完成，准备退出", "强制退出超时，直接终止进程"};

// Reads the flag through try_lock; a busy or poisoned lock fails the expectation and gives false.
bool countdown_flag_value() {
    auto f = COUNTDOWN_ACTIVE->try_lock();
    EXPECT_TRUE(f.acquired());
    return f.acquired() && (**f.guard).active;
}
// The ASSERT here ends only this helper on failure, and the caller's test goes on.
void set_countdown_flag(bool v) {
    auto f = COUNTDOWN_ACTIVE->try_lock();
    ASSERT_TRUE(f.acquired());
    **f.guard = v;
}

class QuitTest : public TrayTest {
protected:
    // The JSON holds the same values as STARTUP_UPS_CONFIG; both assertions use ASSERT, which
    // returns only from this helper.
    void start_service() {
        sim::hid::set_device(sim::healthy_unit("/dev/hidraw3"));
        auto r = start_ups_monitor_with_config(app_, R"({"scan_interval":10,"read_interval":2,"enable_auto_discovery":true})");
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_TRUE(is_ups_monitor_running());
    }
    // Chooses "quit" and gives the exit code that exit_process was asked for.
    // The watchdog's wait is held until then, so that its exit comes second
    // however the threads are run; this thread's waits (the stop's) return
    // at once, and other waits go on a hundred times faster afterwards.
    int quit(const TraySpec& spec) {
        // The sleeper is installed before the menu event. drive_this_thread(nullptr) makes this
        // thread's waits return at once with no per-wait callback, and hold_others blocks the
        // waits of every other thread, the watchdog's among them.
        auto sleeper = std::make_shared<DrivenSleeper>();
        set_sleeper(sleeper);
        sleeper->drive_this_thread(nullptr);
        sleeper->hold_others();
        int code = -1;
        try {
            spec.on_menu_event(app_, "quit");
            // The quit must end in ExitRequested, so a normal return fails the test.
            ADD_FAILURE() << "quit returned";
        } catch (const ExitRequested& e) {
            code = e.code;
        }
        sleeper->release_others();
        return code;
    }
    // Records each requested exit code in the order requested.
    ExitRecorder exits_;
};

TEST_F(QuitTest, QuitWithARunningServicePrintsItsLinesInOrderAndExitsZero) {
    auto spec = built_tray();
    start_service();
    // The flag is set first, so the test can check that the shutdown clears it.
    set_countdown_flag(true);
    LineCapture out;
    EXPECT_EQ(quit(spec), 0);
    // The hook did not end the process, so the watchdog fires with code 1;
    // wait for it so the lines are complete (its sleep is only 10 ms here).
    ASSERT_TRUE(exits_.wait_for_count(2));
    // Code 0 is the hook's own exit and code 1 the watchdog's, in that order because the watchdog
    // was held until quit returned.
    EXPECT_EQ(exits_.codes(), (std::vector<int>{0, 1}));
    auto lines = out.lines();
    // only keeps the lines that are in QUIT_LINES, in the order printed, so all six appear here
    // with the watchdog's line last.
    EXPECT_EQ(only(lines, QUIT_LINES),
              (std::vector<std::string>{"用户通过托盘菜单退出应用程序", "强制退出应用程序...", "开始优雅关闭应用程序...",
                                        "停止UPS监控服务...", "应用程序资源清理完成，准备退出",
                                        "强制退出超时，直接终止进程"}));
    // The service's own stop lines come between the shell's two.
    auto stop_first = index_of(lines, "🛑 停止NuvraBloc UPS监控后台服务...");
    // The service's first and last stop lines must both fall between the shell's stop line and its
    // cleanup line.
    auto stop_last = index_of(lines, "✅ NuvraBloc UPS监控后台服务已完全停止");
    EXPECT_GT(stop_first, index_of(lines, "停止UPS监控服务..."));
    EXPECT_GT(stop_last, stop_first);
    EXPECT_LT(stop_last, index_of(lines, "应用程序资源清理完成，准备退出"));
    // After the quit the service is stopped, its slot is empty, the countdown flag is cleared, and
    // exactly one stopped event was published.
    EXPECT_FALSE(is_ups_monitor_running());
    EXPECT_TRUE(UPS_SERVICE.lock()->get() == nullptr);
    EXPECT_FALSE(countdown_flag_value());
    EXPECT_EQ(app_->page_events_named("ups-monitor-stopped").size(), 1u);

}

// With no service running, the shell's stop line is missing, but every other quit line is still
// printed, the watchdog's included.
TEST_F(QuitTest, QuitWithNoServiceSkipsTheStopLine) {
    auto spec = built_tray();
    LineCapture out;
    EXPECT_EQ(quit(spec), 0);
    ASSERT_TRUE(exits_.wait_for_count(2));
    EXPECT_EQ(only(out.lines(), QUIT_LINES),
              (std::vector<std::string>{"用户通过托盘菜单退出应用程序", "强制退出应用程序...", "开始优雅关闭应用程序...",
                                        "应用程序资源清理完成，准备退出", "强制退出超时，直接终止进程"}));
    // No line from the service itself appears at all.
    EXPECT_TRUE(out.matching("NuvraBloc UPS监控后台服务").empty());
}

TEST_F(QuitTest, WatchdogWaitsOneSecondThenExitsWithOne) {
    // ScopedSleeper(100): one second becomes 10 ms.
    LineCapture out;
    // The lower bound of 9 ms checks that the watchdog really waited and did not exit at once.
    auto started = std::chrono::steady_clock::now();
    std::thread t([] {
        // exit_process throws ExitRequested here instead of ending the process, so the thread
        // catches it and the recorder keeps code 1.
        try {
            force_exit_watchdog();
        } catch (const ExitRequested&) {
        }
    });
    t.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9));
    EXPECT_EQ(out.matching("强制"), (std::vector<std::string>{"强制退出超时，直接终止进程"}));
    EXPECT_EQ(exits_.codes(), (std::vector<int>{1}));
}

// The service's stop takes about two seconds; a countdown in its last
// second must not act meanwhile.
TEST_F(QuitTest, AQuitJustBeforeTheLastStepStartsNoPowerProgram) {
    // A fake systemctl first on PATH appends its arguments to a record file, so an absent file
    // proves that no power program ran.
    const auto bin = dir_.path() / "bin";
    const auto record = dir_.path() / "systemctl.txt";
    std::filesystem::create_directories(bin);
    write_file(bin / "systemctl", "#!/bin/sh\necho \"[$*]\" >> '" + record.string() + "'\n");
    chmod((bin / "systemctl").c_str(), 0755);
    // ScopedEnv puts PATH back when the test ends.
    ScopedEnv path("PATH", bin.string());
    // The read cycle stays out of it: with action "none" its rule does nothing.
    const std::optional<PowerSettings> saved = *POWER_SETTINGS->lock();
    set_settings(PowerSettings{30, "none", false, false});
    start_service();

    // Every thread's waits are held except those of a thread that drives its own, like the
    // countdown thread below.
    auto sleeper = std::make_shared<DrivenSleeper>();
    ScopedSleeper driven(sleeper);
    sleeper->hold_others();  // the stop's wait among them
    LineCapture out;
    // The countdown below runs under this episode.
    const EpisodeId episode = begin_countdown_episode();
    std::promise<void> last_second;
    std::thread countdown([&] {
        // The callback gets the number of each of this thread's waits; the 30th is the countdown's
        // last second. It tells the test, then keeps that wait open until the shutdown reaches the
        // stop's wait.
        sleeper->drive_this_thread([&](int n, Millis) {
            if (n != 30) return;
            last_second.set_value();
            // The quit is under way: the service is in its stop's wait.
            EXPECT_TRUE(wait_until([&] { return out.contains("🛑 等待 0 个后台线程结束..."); }));
        });
        // Its action is "sleep", so if it were not cancelled it would try to run the power
        // program.
        run_countdown(app_, "/dev/hidraw-gone", "UPS-A", "sleep", false, episode);
    });
    // The quit starts only once the countdown is inside its last wait.
    last_second.get_future().wait();
    // graceful_shutdown is called directly instead of through the menu, so no exit is requested
    // and no watchdog runs.
    std::thread quit(graceful_shutdown);
    countdown.join();
    // A reading during the stop starts the next countdown: cleared again.
    begin_countdown_episode();
    // Releasing the held waits lets the stop's wait finish, so the quit thread can be joined.
    sleeper->release_others();
    quit.join();
    set_settings(saved);

    // Only the cancellation line follows the ticks; it is printed once, before the cleanup line,
    // and no sleep action is announced.
    EXPECT_EQ(out.matching("⏰").size(), 29u);  // 30 down to 2
    EXPECT_TRUE(out.matching("执行睡眠操作").empty());
    EXPECT_EQ(out.matching("🚫 倒计时已被取消").size(), 1u);
    EXPECT_LT(index_of(out.lines(), "🚫 倒计时已被取消"), index_of(out.lines(), "应用程序资源清理完成，准备退出"));
    EXPECT_FALSE(std::filesystem::exists(record));
    // The shutdown leaves the countdown flag cleared.
    EXPECT_FALSE(countdown_flag_value());
}

// A reading under way when the quit begins finds the unit low: it must not
// start (and announce) a countdown that the quit then ends unseen.
TEST_F(QuitTest, AReadingUnderWayWhenTheQuitBeginsStartsNoCountdown) {
    const std::optional<PowerSettings> saved = *POWER_SETTINGS->lock();
    // Action "sleep" with a 30-second delay would start a countdown for a low reading if nothing
    // stopped it.
    set_settings(PowerSettings{30, "sleep", true, false});
    auto sleeper = std::make_shared<DrivenSleeper>();
    ScopedSleeper driven(sleeper);
    LineCapture out;
    // The gate is set before the service starts, so the service's first read of /dev/hidraw3 stops
    // inside the read.
    sim::hid::ReadGate gate("/dev/hidraw3");
    start_service();
    set_unit_power("/dev/hidraw3", 10, false, true);
    // One read has entered the gate and is held there.
    ASSERT_TRUE(gate.wait_entered(1));  // the read thread, inside a read

    // The shutdown's stop wait is held, so the service keeps its threads while the quit is under
    // way.
    sleeper->hold_others();  // the stop's wait among them
    std::thread quit(graceful_shutdown);
    // Past the quit's first clear, and the service still has the unit's record.
    ASSERT_TRUE(wait_until([&] { return out.contains("🛑 等待 0 个后台线程结束..."); }));
    // The held read now completes with the low charge set above and publishes its data event.
    gate.release();
    ASSERT_TRUE(app_->wait_for_events("ups-device-data-updated", 1, Millis(5000)));
    sleeper->release_others();
    quit.join();
    set_settings(saved);

    // The reading that was held is the one that came through, low.
    EXPECT_NE(app_->page_events_named("ups-device-data-updated").back().payload.find(R"("battery.charge":"10")"),
              std::string::npos);
    EXPECT_TRUE(out.matching("启动倒计时").empty());
    EXPECT_TRUE(app_->page_events_named("ups-low-battery-warning").empty());
    EXPECT_TRUE(app_->notifications().empty());
    // Only the shutdown's own lines are printed, because graceful_shutdown was called directly.
    EXPECT_EQ(only(out.lines(), QUIT_LINES),
              (std::vector<std::string>{"开始优雅关闭应用程序...", "停止UPS监控服务...", "应用程序资源清理完成，准备退出"}));
    EXPECT_FALSE(countdown_flag_value());
}

// A thread that holds a lock until told to let go.
template <typename G>
class Holder {
public:
    // The constructor waits until the thread holds the lock, so the caller's next step always
    // finds it busy.
    explicit Holder(G& guarded) {
        std::promise<void> held;
        auto got = held.get_future();
        // The promise is moved into the lambda; release_ is reached through this.
        t_ = std::thread([&guarded, this, held = std::move(held)]() mutable {
            auto g = guarded.lock();
            held.set_value();
            release_.get_future().wait();
        });
        got.wait();
    }
    // The destructor lets the thread go and joins it, so the lock is free once the Holder is gone.
    ~Holder() {
        release_.set_value();
        t_.join();
    }

private:
    // Declared before t_, so it already exists when the constructor starts the thread that waits
    // on it.
    std::promise<void> release_;
    std::thread t_;
};

TEST_F(QuitTest, BusyServiceSlotSkipsTheStopButNotTheRest) {
    start_service();
    set_countdown_flag(true);
    LineCapture out;
    {
        // While the slot is held, the shutdown skips the stop entirely, but it still prints its
        // cleanup line and clears the flag.
        Holder holder(UPS_SERVICE);
        graceful_shutdown();
    }
    EXPECT_TRUE(out.matching("停止NuvraBloc UPS监控后台服务").empty());
    EXPECT_EQ(only(out.lines(), QUIT_LINES), (std::vector<std::string>{"开始优雅关闭应用程序...", "应用程序资源清理完成，准备退出"}));
    // Neither stopped nor released.
    EXPECT_TRUE(is_ups_monitor_running());
    EXPECT_FALSE(countdown_flag_value());
}

TEST_F(QuitTest, BusyCountdownFlagIsLeftAsItIs) {
    start_service();
    set_countdown_flag(true);
    LineCapture out;
    {
        // While the flag is held, the shutdown leaves it true but still stops the service.
        Holder holder(*COUNTDOWN_ACTIVE);
        graceful_shutdown();
    }
    EXPECT_EQ(only(out.lines(), QUIT_LINES),
              (std::vector<std::string>{"开始优雅关闭应用程序...", "停止UPS监控服务...", "应用程序资源清理完成，准备退出"}));
    EXPECT_FALSE(is_ups_monitor_running());
    EXPECT_TRUE(countdown_flag_value());
}

// Poisoning is for good, so these run in a child process of their own.
template <typename G>
void poison(G& guarded) {
    // The guard is released while the exception unwinds; these tests rely on that leaving the lock
    // poisoned.
    try {
        auto g = guarded.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

using QuitDeathTest = QuitTest;

// Runs in the child: with the slot poisoned, the output must be exactly the start and cleanup
// lines, and the flag must still be cleared. Exit code 7 reports success and 8 failure; _Exit
// skips destructors and atexit handlers.
[[noreturn]] void shutdown_with_poisoned_slot() {
    set_countdown_flag(true);
    poison(UPS_SERVICE);
    LineCapture out;
    graceful_shutdown();
    const std::vector<std::string> want{"开始优雅关闭应用程序...", "应用程序资源清理完成，准备退出"};
    bool ok = out.lines() == want && !countdown_flag_value();
    std::_Exit(ok ? 7 : 8);
}

// Runs in the child: a failed service start exits with 9. With the flag poisoned, the service must
// still stop and the flag must stay poisoned.
[[noreturn]] void shutdown_with_poisoned_flag(AppHandlePtr app) {
    sim::hid::set_device(sim::healthy_unit("/dev/hidraw3"));
    if (!start_ups_monitor_with_config(app, R"({"scan_interval":10,"read_interval":2,"enable_auto_discovery":true})"))
        std::_Exit(9);
    poison(*COUNTDOWN_ACTIVE);
    LineCapture out;
    graceful_shutdown();
    const std::vector<std::string> want{"开始优雅关闭应用程序...", "停止UPS监控服务...", "应用程序资源清理完成，准备退出"};
    bool ok = only(out.lines(), QUIT_LINES) == want && !is_ups_monitor_running() &&
              COUNTDOWN_ACTIVE->try_lock().state == TryLockState::poisoned;
    std::_Exit(ok ? 7 : 8);
}

TEST_F(QuitDeathTest, PoisonedServiceSlotIsSkipped) {
    // The threadsafe style re-executes the binary for the child instead of forking the current
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shutdown_with_poisoned_slot(), ::testing::ExitedWithCode(7), "");
}

TEST_F(QuitDeathTest, PoisonedCountdownFlagIsSkipped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shutdown_with_poisoned_flag(app_), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace nuvra::test
