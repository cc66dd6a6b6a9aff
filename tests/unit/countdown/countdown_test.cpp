// The low-battery countdown over a simulated unit, with its 30 one-second
// steps driven by the test and a fake systemctl first on PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "../read_cycle/low_battery_fixture.h"
#include "core/print_line.h"
#include "core/thread.h"
#include "framework/headless_app.h"
#include "test_support.h"
#include "ups_service/countdown.h"
#include "ups_service/read_loop.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using test::DrivenSleeper;

// The simulated unit's path. SetUp plugs it in, and every run_countdown and power change in these
// tests addresses it.
const std::string P1 = "/dev/hidraw-c";

TEST(ActionLabel, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"none", "无动作"}, {"shutdown", "关机"}, {"sleep", "睡眠"},
        {"Sleep", "Sleep"}, {"hibernate", "hibernate"}, {"", ""},
    };
    // The three known actions map to their labels. Anything else, including a different case such
    // as "Sleep" and the empty string, comes back unchanged.
    for (auto [action, label] : cases) EXPECT_EQ(action_label(action), label) << action;
}

class Countdown : public ::testing::Test {
protected:
    std::shared_ptr<HeadlessApp> app = std::make_shared<HeadlessApp>();
    std::shared_ptr<DrivenSleeper> sleeper = std::make_shared<DrivenSleeper>();
    // Kept optional so that SetUp can install the sleeper after it exists and TearDown can
    // uninstall it before the flag is reset.
    std::optional<ScopedSleeper> scoped;
    test::TempDir tmp;
    fs::path record = tmp.path() / "systemctl.txt";
    // Emplaced in SetUp so that, for the test, PATH names only the temporary bin holding the fake
    // systemctl.
    std::optional<test::ScopedEnv> path_env;
    LineCapture capture;

    // Order matters here. The fake program is written and made executable before PATH points at
    // it. The unit is plugged last, at charge 10 with no mains and discharging, the same argument
    // order set_unit_power uses below.
    void SetUp() override {
        sim::hid::reset();
        fs::create_directories(tmp.path() / "bin");
        fs::path fake = tmp.path() / "bin" / "systemctl";
        // Each call appends its arguments in brackets, so a record of "[poweroff]\n" means exactly
        // one call, with the single argument poweroff.
        test::write_file(fake, "#!/bin/sh\necho \"[$*]\" >> '" + record.string() + "'\n");
        chmod(fake.c_str(), 0755);
        path_env.emplace("PATH", (tmp.path() / "bin").string());
        scoped.emplace(sleeper);
        test::reset_countdown_flag();
        test::set_settings(std::nullopt);
        test::plug_unit(P1, 10, false, true);
    }

    // The read hook is cleared first, so no hook from a test still runs while the sleeper and the
    // flag are being reset.
    void TearDown() override {
        sim::hid::set_read_hook(nullptr);
        scoped.reset();
        test::reset_countdown_flag();
        sim::hid::reset();
    }


    // Starts a fresh episode and passes its id to the countdown. The hook, called as (wait number,
    // duration) at each driven wait, is installed for this thread. The countdown runs
    // synchronously, so every expectation after run sees its finished output.
    void run(const std::string& action, bool notify, DrivenSleeper::Hook hook = nullptr) {
        EpisodeId id = test::begin_countdown_episode();
        sleeper->drive_this_thread(std::move(hook));
        run_countdown(app, P1, "UPS-A", action, notify, id);
    }

    std::vector<std::string> tick_lines() { return capture.matching("⏰"); }
    // Descends inclusively: (30, 1) gives 30 lines and (30, 20) gives 11.
    static std::vector<std::string> expected_ticks(const std::string& action, int from, int to) {
        std::vector<std::string> out;
        for (int s = from; s >= to; --s) out.push_back("⏰ 设备 UPS-A 将在 " + std::to_string(s) + " 秒后执行" + action);
        return out;
    }
    // The countdown's own lines, without those of the readings.
    std::vector<std::string> outcome_lines() {
        std::vector<std::string> out;
        // rfind(mark, 0) == 0 tests for a prefix. The break keeps a line from being counted twice.
        for (auto& l : capture.lines())
            for (const char* mark : {"📢", "🔴", "💤", "✅", "❌ 设备", "❌ 发送", "🚫", "🔌 电源"})
                if (l.rfind(mark, 0) == 0) {
                    out.push_back(l);
                    break;
                }
        return out;
    }
    std::string recorded() {
        std::string text;
        // Polls because the record is written by a separate process. If nothing appears within 5
        // s, the last read, an empty text, is returned.
        test::wait_until([&] { return !(text = test::read_file(record)).empty(); }, std::chrono::seconds(5));
        return text;
    }
    // No power program was started. The countdowns of these tests have all
    // ended, and a countdown waits for the program it starts (up to 3 s),
    // which writes its line first; its action's line comes before it.
    bool nothing_recorded() {
        return !fs::exists(record) && capture.matching("执行关机操作").empty() &&
               capture.matching("执行睡眠操作").empty();
    }
    std::vector<std::string> update_payloads() {
        std::vector<std::string> out;
        for (auto& e : app->page_events_named("ups-countdown-update")) out.push_back(e.payload);
        return out;
    }
    // Keys appear in alphabetical order. For example, step 30 of a shutdown is
    // {"action":"shutdown","countdown":30,"device_name":"UPS-A","type":"countdown"}.
    static std::vector<std::string> expected_updates(const std::string& action, int from, int to) {
        std::vector<std::string> out;
        for (int s = from; s >= to; --s)
            out.push_back(R"({"action":")" + action + R"(","countdown":)" + std::to_string(s) +
                          R"(,"device_name":"UPS-A","type":"countdown"})");
        return out;
    }
};

TEST_F(Countdown, RunsToTheEndAndActs) {
    int enumerations_before = sim::hid::enumerate_count();
    run("shutdown", true);
    // One driven wait of 1000 ms per step, 30 in all.
    EXPECT_THAT(sleeper->driven_waits(), ElementsAreArray(std::vector<Millis>(30, Millis(1000))));
    EXPECT_THAT(tick_lines(), ElementsAreArray(expected_ticks("shutdown", 30, 1)));
    EXPECT_THAT(update_payloads(), ElementsAreArray(expected_updates("shutdown", 30, 1)));
    EXPECT_THAT(outcome_lines(), ElementsAre("📢 已发送紧急系统通知: 还有10秒", "📢 已发送紧急系统通知: 还有5秒",
                                             "🔴 执行关机操作...", "✅ 设备 UPS-A 触发的shutdown操作已执行",
                                             "📢 已发送操作完成系统通知"));
    auto notes = app->notifications();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].title, "🚨 UPS倒计时警告");
    EXPECT_EQ(notes[0].body, "设备: UPS-A\n还有10秒将执行: 关机");
    EXPECT_EQ(notes[1].title, "🔴 UPS紧急警告");
    EXPECT_EQ(notes[1].body, "设备: UPS-A\n还有5秒将执行: 关机");
    EXPECT_EQ(notes[2].title, "✅ UPS电源操作已执行");
    EXPECT_EQ(notes[2].body, "设备: UPS-A\n关机操作已成功执行");
    auto events = app->page_events();
    // 30 countdown updates plus the one completion event.
    ASSERT_EQ(events.size(), 31u);
    EXPECT_EQ(events.back().name, "ups-action-completed");
    EXPECT_EQ(events.back().payload, R"({"action":"shutdown","device_name":"UPS-A","type":"completed"})");
    EXPECT_EQ(recorded(), "[poweroff]\n");
    EXPECT_FALSE(test::countdown_flag().active);
    // One context for the whole countdown; the unit opened and closed at every step.
    EXPECT_EQ(sim::hid::enumerate_count() - enumerations_before, 1);
    EXPECT_EQ(sim::hid::open_count(P1), 30);
    EXPECT_EQ(sim::hid::close_count(P1), 30);
    // One handle-cache miss line per step, matching the 30 opens.
    EXPECT_EQ(capture.matching("句柄缓存未命中").size(), 30u);
}

TEST_F(Countdown, NotificationsOffSendsNoneOfThemButStillActs) {
    run("sleep", false);
    EXPECT_THAT(tick_lines(), ElementsAreArray(expected_ticks("sleep", 30, 1)));
    // Turning notifications off also drops the per-step update events: only the completion event
    // reaches the page.
    EXPECT_THAT(app->notifications(), IsEmpty());
    EXPECT_THAT(app->page_event_names(), ElementsAre("ups-action-completed"));
    EXPECT_THAT(outcome_lines(), ElementsAre("💤 执行睡眠操作...", "✅ 设备 UPS-A 触发的sleep操作已执行"));
    EXPECT_EQ(recorded(), "[suspend]\n");
}

TEST_F(Countdown, CancelEndsItAtTheNextStepWithNothingMore) {
    // The expectations show each reading follows its wait and each ⏰ line follows its reading. A
    // cancel made in the 12th wait therefore leaves 11 ticks, 30 to 20, and the next check ends
    // the countdown.
    run("shutdown", true, [](int n, Millis) {
        if (n == 12) {
            EXPECT_TRUE(cancel_current_countdown().ok());
        }
    });
    EXPECT_THAT(tick_lines(), ElementsAreArray(expected_ticks("shutdown", 30, 20)));
    EXPECT_THAT(update_payloads(), ElementsAreArray(expected_updates("shutdown", 30, 20)));
    EXPECT_THAT(app->page_event_names(), ::testing::Each(std::string("ups-countdown-update")));
    EXPECT_EQ(capture.lines().back(), "🚫 倒计时已被取消");
    EXPECT_THAT(outcome_lines(), ElementsAre("🚫 用户取消了倒计时操作", "🚫 倒计时已被取消"));
    EXPECT_THAT(app->notifications(), IsEmpty());
    // No notice, no completion event and no power program: the cancel stops everything after it.
    EXPECT_TRUE(nothing_recorded());
}

TEST_F(Countdown, PowerReturnSeenByTheCountdownItself) {
    const std::pair<bool, bool> readings[] = {{true, true}, {false, false}, {true, false}};
    // The three combinations other than the plugged state (no mains, discharging) each count as
    // power back.
    for (auto [ac, discharging] : readings) {
        SCOPED_TRACE(::testing::Message() << "ac " << ac << " discharging " << discharging);
        // Re-plugging on battery at each pass undoes the previous pass's change of power.
        test::plug_unit(P1, 10, false, true);
        app->clear_page_events();
        capture.clear();
        // The structured bindings are copied into named captures, because a C++17 lambda cannot
        // capture them directly.
        run("shutdown", true, [ac = ac, discharging = discharging](int n, Millis) {
            if (n == 8) test::set_unit_power(P1, 10, ac, discharging);
        });
        EXPECT_THAT(tick_lines(), ElementsAreArray(expected_ticks("shutdown", 30, 24)));
        EXPECT_THAT(outcome_lines(), ElementsAre("🔌 电源已恢复，取消倒计时", "📢 已发送电源恢复系统通知"));
        auto events = app->page_events();
        // Seven updates, 30 to 24, then the power-restored event.
        ASSERT_EQ(events.size(), 8u);
        EXPECT_EQ(events.back().name, "ups-power-restored");
        EXPECT_EQ(events.back().payload, R"({"device_name":"UPS-A","message":"电源已恢复，倒计时已取消"})");
        EXPECT_EQ(app->notifications().back().title, "✅ UPS电源已恢复");
        EXPECT_EQ(app->notifications().back().body, "设备: UPS-A\n电源已恢复，倒计时已取消");
        EXPECT_FALSE(test::countdown_flag().active);
    }
    EXPECT_TRUE(nothing_recorded());
}

// Mains back seen by the read cycle and by the countdown's own reading, in
// each order at the flag: whoever clears the flag reports, once.
TEST_F(Countdown, PowerBackSeenByBothIsReportedOnce) {
    enum class Order { cycle_in_the_wait, cycle_before_the_claim, cycle_on_a_busy_flag, countdown_first };
    struct Case {
        const char* name;
        Order order;
        bool by_read_cycle;  // else the countdown reports
    };
    const Case cases[] = {
        {"the read cycle during the countdown's wait", Order::cycle_in_the_wait, true},
        {"the read cycle between the countdown's reading and its claim", Order::cycle_before_the_claim, true},
        {"the read cycle while the flag is busy", Order::cycle_on_a_busy_flag, false},
        {"the countdown first, the read cycle after", Order::countdown_first, false},
    };
    test::set_settings(PowerSettings{30, "shutdown", true, false});
    UpsDevice on_mains = test::online_record("UPS-A", P1);
    on_mains.variables = {{"battery.charge", "10"}, {"ups.ac_present", "true"}, {"ups.discharging", "false"}};
    // Applies the low-battery rule to a record showing mains, as one pass of the read cycle would.
    const auto read_cycle = [&] { apply_low_battery_rule(app, on_mains); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::plug_unit(P1, 10, false, true);
        app->clear_page_events();
        const std::size_t notes_before = app->notifications().size();
        capture.clear();
        int reads = 0;
        std::thread holder;
        // The hook counts every reading of the unit, so its 8th call is the reading that follows
        // the countdown's 8th wait.
        sim::hid::set_read_hook([&](const std::string&, int) {
            if (++reads != 8) return;
            // The reading now in progress is the countdown's 8th: it shows mains.
            test::set_unit_power(P1, 10, true, false);
            // Here the read cycle reaches the flag inside the countdown's reading, before the
            // countdown can claim it, so the read cycle is the one that reports.
            if (c.order == Order::cycle_before_the_claim) read_cycle();
            if (c.order == Order::cycle_on_a_busy_flag) {
                // The flag is busy when the read cycle looks, and free again
                // only after the countdown's claim has begun waiting for it.
                std::promise<void> held;
                const std::uint64_t waits_before = countdown_flag_waits();
                holder = std::thread([&held, waits_before] {
                    auto guard = COUNTDOWN_ACTIVE->lock();
                    held.set_value();
                    EXPECT_TRUE(test::wait_until([&] { return countdown_flag_waits() > waits_before; }));
                });
                // Ensures the lock is held before the read cycle looks at the flag.
                held.get_future().wait();
                read_cycle();
            }
        });
        run("shutdown", true, [&](int n, Millis) {
            if (n == 8 && c.order == Order::cycle_in_the_wait) {
                test::set_unit_power(P1, 10, true, false);
                read_cycle();
            }
        });
        // The holder must be joined before this pass's promise and thread object go out of scope.
        if (holder.joinable()) holder.join();
        sim::hid::set_read_hook(nullptr);
        // With the countdown already ended and the flag cleared, this late read cycle must find
        // nothing left to report.
        if (c.order == Order::countdown_first) read_cycle();

        EXPECT_THAT(tick_lines(), ElementsAreArray(expected_ticks("shutdown", 30, 24)));
        // The two restored lines differ, which shows which side reported. The read cycle's event
        // also carries the reading's fields.
        EXPECT_THAT(capture.matching("🔌 电源已恢复"),
                    ElementsAre(c.by_read_cycle ? "🔌 电源已恢复，倒计时已取消" : "🔌 电源已恢复，取消倒计时"));
        const auto restored = app->page_events_named("ups-power-restored");
        EXPECT_EQ(restored.size(), 1u);
        if (!restored.empty()) {
            EXPECT_EQ(restored[0].payload,
                  c.by_read_cycle
                      ? R"({"ac_present":true,"battery_charge":10,"device_name":"UPS-A","is_discharging":false,"message":"电源已恢复，倒计时取消"})"
                      : R"({"device_name":"UPS-A","message":"电源已恢复，倒计时已取消"})");
        }
        const auto notes = app->notifications();
        // Exactly one restored notice per pass, whoever reported.
        EXPECT_EQ(notes.size(), notes_before + 1);
        if (!notes.empty()) {
            EXPECT_EQ(notes.back().title, "✅ UPS电源已恢复");
        }
        // The countdown that did not report ended as cancelled, silently.
        EXPECT_EQ(capture.matching("🚫 倒计时已被取消").size(), c.by_read_cycle ? 1u : 0u);
        EXPECT_FALSE(test::countdown_flag().active);
    }
    EXPECT_TRUE(nothing_recorded());
}

TEST_F(Countdown, EveryReadFailingStillActs) {
    // With the unit gone, every reading fails. Failed readings neither stop nor shorten the
    // countdown, and the action is still taken.
    sim::hid::remove_device(P1);
    run("shutdown", false);
    EXPECT_THAT(tick_lines(), ElementsAreArray(expected_ticks("shutdown", 30, 1)));
    EXPECT_EQ(recorded(), "[poweroff]\n");
    EXPECT_THAT(app->page_event_names(), ElementsAre("ups-action-completed"));
}

TEST_F(Countdown, UnknownActionEndsInAnErrorLabelledWithItself) {
    // The unknown action runs all 30 steps and appears raw in the ticks and notices, since
    // action_label passes it through unchanged. Only at the end does it become the error.
    run("hibernate", true);
    EXPECT_THAT(tick_lines(), ElementsAreArray(expected_ticks("hibernate", 30, 1)));
    auto notes = app->notifications();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].body, "设备: UPS-A\n还有10秒将执行: hibernate");
    EXPECT_EQ(notes[2].title, "❌ UPS电源操作失败");
    EXPECT_EQ(notes[2].body, "设备: UPS-A\nhibernate操作执行失败: 未知的电源动作");
    EXPECT_THAT(outcome_lines(), ElementsAre("📢 已发送紧急系统通知: 还有10秒", "📢 已发送紧急系统通知: 还有5秒",
                                             "❌ 设备 UPS-A 触发的hibernate操作执行失败: 未知的电源动作",
                                             "📢 已发送操作失败系统通知"));
    auto events = app->page_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "ups-action-error");
    EXPECT_EQ(events.back().payload,
              R"({"action":"hibernate","device_name":"UPS-A","error":"未知的电源动作","type":"error"})");
    EXPECT_FALSE(test::countdown_flag().active);
    EXPECT_TRUE(nothing_recorded());
}

TEST_F(Countdown, ProgramNotFoundIsAnActionError) {
    // An empty PATH makes even the fake program unfindable. The lookup failure is reported inside
    // the action's error text.
    test::ScopedEnv empty_path("PATH", "");
    run("shutdown", false);
    EXPECT_THAT(outcome_lines(),
                ElementsAre("🔴 执行关机操作...", "❌ 设备 UPS-A 触发的shutdown操作执行失败: 执行关机失败: program not found"));
    EXPECT_EQ(app->page_events().back().payload,
              R"({"action":"shutdown","device_name":"UPS-A","error":"执行关机失败: program not found","type":"error"})");
}

// systemctl refusing (polkit, an inhibitor) exits 1 at once: the countdown
// reports that as the failure it is, not as a completed action.
TEST_F(Countdown, ARefusingProgramIsAnActionError) {
    test::write_file(tmp.path() / "bin" / "systemctl",
                     "#!/bin/sh\necho 'Failed to power off system via logind: Access denied' >&2\nexit 1\n");
    run("shutdown", true);
    // The error joins the program's standard error with its exit status.
    const std::string error = "执行关机失败: Failed to power off system via logind: Access denied (exit status 1)";
    EXPECT_THAT(outcome_lines(), ElementsAre("📢 已发送紧急系统通知: 还有10秒", "📢 已发送紧急系统通知: 还有5秒",
                                             "🔴 执行关机操作...", "❌ 设备 UPS-A 触发的shutdown操作执行失败: " + error,
                                             "📢 已发送操作失败系统通知"));
    auto notes = app->notifications();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[2].title, "❌ UPS电源操作失败");
    EXPECT_EQ(notes[2].body, "设备: UPS-A\n关机操作执行失败: " + error);
    EXPECT_THAT(app->page_event_names(), ::testing::Not(::testing::Contains("ups-action-completed")));
    EXPECT_EQ(app->page_events().back().name, "ups-action-error");
    EXPECT_EQ(app->page_events().back().payload,
              R"({"action":"shutdown","device_name":"UPS-A","error":")" + error + R"(","type":"error"})");
    EXPECT_FALSE(test::countdown_flag().active);
}

// A power program that answers slowly (a password dialog, a loaded
// machine): the countdown cleared the flag before it acted, and its acting
// mark holds off the next countdown until the outcome is reported, whose
// event would otherwise close the new countdown's overlay on the page. A
// cancel meanwhile fails (the action cannot be taken back), and mains
// power back is nothing to report: no countdown runs.
TEST_F(Countdown, WhileTheActionRunsNothingStartsAndNothingIsCancelled) {
    struct Case {
        int exit_status;
        const char* outcome_event;
        const char* outcome_line;
    };
    const Case cases[] = {
        {0, "ups-action-completed", "✅ 设备 UPS-A 触发的sleep操作已执行"},
        {1, "ups-action-error", "❌ 设备 UPS-A 触发的sleep操作执行失败: 执行睡眠失败: exit status 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome_event);
        fs::path started = tmp.path() / "started", go = tmp.path() / "go";
        fs::remove(started);
        fs::remove(go);
        // The script marks that it started, then blocks until the go file exists, then exits with
        // the case's status. It sets its own PATH because the test's PATH holds only the temporary
        // bin, where sleep is not found.
        test::write_file(tmp.path() / "bin" / "systemctl",
                         "#!/bin/sh\nPATH=/usr/bin:/bin\n: > '" + started.string() + "'\nwhile [ ! -e '" + go.string() +
                             "' ]; do sleep 0.01; done\nexit " + std::to_string(c.exit_status) + "\n");
        test::set_settings(PowerSettings{30, "sleep", true, false});
        UpsDevice on_battery = test::online_record("UPS-A", P1);
        on_battery.variables = {{"battery.charge", "10"}, {"ups.ac_present", "false"}, {"ups.discharging", "true"}};
        UpsDevice on_mains = on_battery;
        on_mains.variables["ups.ac_present"] = "true";
        app->clear_page_events();
        const std::size_t notes_before = app->notifications().size();
        capture.clear();

        std::optional<EpisodeId> acting_at_event;
        // Records the acting mark as it stands when the outcome event is first emitted.
        ListenerId listener = app->listen_event(c.outcome_event, [&](const Event&) {
            if (!acting_at_event) acting_at_event = test::countdown_flag().acting;
        });
        const EpisodeId first = test::begin_countdown_episode();
        // Runs on its own thread because the countdown blocks on the fake program until go is
        // written.
        std::thread countdown([&] {
            sleeper->drive_this_thread(nullptr);
            run_countdown(app, P1, "UPS-A", "sleep", false, first);
        });
        ASSERT_TRUE(test::wait_until([&] { return fs::exists(started); }, std::chrono::seconds(10)));
        // Cleared before acting; marked as acting.
        EXPECT_FALSE(test::countdown_flag().active);
        EXPECT_EQ(test::countdown_flag().acting, first);
        const std::size_t lines_before = capture.lines().size();

        // Battery, a cancel, mains, then battery again, all while the action runs. The
        // expectations below show none of them prints, emits or notifies anything.
        apply_low_battery_rule(app, on_battery);
        Result<std::string> cancel = cancel_current_countdown();
        EXPECT_FALSE(cancel.ok());
        if (!cancel.ok()) {
            EXPECT_EQ(cancel.error(), "无法取消倒计时");
        }
        apply_low_battery_rule(app, on_mains);
        apply_low_battery_rule(app, on_battery);
        EXPECT_EQ(capture.lines().back(), "💤 执行睡眠操作...");
        EXPECT_EQ(capture.lines().size(), lines_before);
        EXPECT_THAT(app->page_events(), IsEmpty());
        EXPECT_EQ(app->notifications().size(), notes_before);
        EXPECT_EQ(test::countdown_flag().acting, first);

        test::write_file(go, "");
        countdown.join();
        app->unlisten_event(listener);
        // The acting mark was still set when the outcome event fired, so it is cleared only after
        // the outcome is reported.
        EXPECT_EQ(acting_at_event, std::optional<EpisodeId>(first));
        EXPECT_EQ(test::countdown_flag().acting, 0u);
        EXPECT_FALSE(test::countdown_flag().active);

        // The next reading starts the next countdown, after the outcome;
        // its steps wait while it is looked at.
        fs::remove(started);
        // The new countdown's steps are held so that its flag can be seen as active. The go file
        // still exists, so its fake program exits at once and its outcome arrives as the second
        // event.
        sleeper->hold_others();
        apply_low_battery_rule(app, on_battery);
        EXPECT_TRUE(test::countdown_flag().active);
        // The previous outcome precedes the new episode's warning.
        EXPECT_THAT(app->page_event_names(), ElementsAre(c.outcome_event, "ups-low-battery-warning"));
        sleeper->release_others();
        ASSERT_TRUE(app->wait_for_events(c.outcome_event, 2, std::chrono::seconds(10)));
        const auto lines = capture.lines();
        auto at = [&](const std::string& text) {
            return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) == 0; });
        };
        const auto acting = at("💤 执行睡眠操作..."), outcome = at(c.outcome_line), next = at("⚠️ 设备 UPS-A 电量不足");
        ASSERT_NE(next, lines.end());
        EXPECT_TRUE(acting < outcome && outcome < next);
        EXPECT_EQ(capture.matching("启动倒计时").size(), 1u);
        // The second countdown must finish before the next pass rewrites the script or the fixture
        // tears down.
        EXPECT_TRUE(test::wait_until([] {
            const CountdownFlag f = test::countdown_flag();
            return !f.active && f.acting == 0;
        }, std::chrono::seconds(5)));
    }
}

// The flag's lock busy across the last step for longer than any brief
// retry (a holder preempted on a loaded machine): the countdown waits for
// it, then clears the flag and marks itself, so that the action cannot be
// cancelled and the next countdown starts after the outcome.
TEST_F(Countdown, ABusyFlagBeforeTheActionIsWaitedFor) {
    fs::path started = tmp.path() / "started", go = tmp.path() / "go";
    test::write_file(tmp.path() / "bin" / "systemctl",
                     "#!/bin/sh\nPATH=/usr/bin:/bin\n: > '" + started.string() + "'\nwhile [ ! -e '" + go.string() +
                         "' ]; do sleep 0.01; done\n");
    test::set_settings(PowerSettings{30, "sleep", false, false});
    UpsDevice on_battery = test::online_record("UPS-A", P1);
    on_battery.variables = {{"battery.charge", "10"}, {"ups.ac_present", "false"}, {"ups.discharging", "true"}};

    std::atomic<bool> released{false};
    std::thread holder;
    int reads = 0;
    // On the 30th reading, the last before the action, a holder takes the flag. It keeps the flag
    // until the claim is seen waiting, then 300 ms longer.
    sim::hid::set_read_hook([&](const std::string&, int) {
        if (++reads != 30) return;
        std::promise<void> held;
        const std::uint64_t waits_before = countdown_flag_waits();
        holder = std::thread([&, waits_before] {
            auto guard = COUNTDOWN_ACTIVE->lock();
            held.set_value();
            // Kept, once the claim waits for it, for longer than a brief retry.
            EXPECT_TRUE(test::wait_until([&] { return countdown_flag_waits() > waits_before; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            released = true;
        });
        // The reading, and with it the countdown, goes on only once the lock is held.
        held.get_future().wait();
    });
    const EpisodeId episode = test::begin_countdown_episode();
    std::thread countdown([&] {
        sleeper->drive_this_thread(nullptr);
        run_countdown(app, P1, "UPS-A", "sleep", false, episode);
    });
    // (Failures here go on to the end: the countdown thread is always joined.)
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(started); }, std::chrono::seconds(10)));
    // The program started only after the holder let go, so the claim waited rather than giving up.
    EXPECT_TRUE(released);
    EXPECT_FALSE(test::countdown_flag().active);
    EXPECT_EQ(test::countdown_flag().acting, episode);
    Result<std::string> cancel = cancel_current_countdown();
    EXPECT_FALSE(cancel.ok());
    if (!cancel.ok()) {
        EXPECT_EQ(cancel.error(), "无法取消倒计时");
    }
    EXPECT_THAT(capture.matching("🚫"), IsEmpty());

    test::write_file(go, "");
    countdown.join();
    holder.join();
    sim::hid::set_read_hook(nullptr);
    // A single completion event: the busy flag neither skipped nor doubled the action.
    EXPECT_THAT(app->page_event_names(), ElementsAre("ups-action-completed"));
    EXPECT_EQ(test::countdown_flag().acting, 0u);
    EXPECT_FALSE(test::countdown_flag().active);

    // Still on battery: the next reading starts the next countdown.
    sleeper->hold_others();
    // The go file is still present, so this countdown's program returns at once. The wait below is
    // for its completion, the second such event.
    apply_low_battery_rule(app, on_battery);
    EXPECT_TRUE(test::countdown_flag().active);
    EXPECT_EQ(capture.matching("启动倒计时").size(), 1u);
    sleeper->release_others();
    ASSERT_TRUE(app->wait_for_events("ups-action-completed", 2, std::chrono::seconds(10)));
    EXPECT_TRUE(test::wait_until([] { return test::countdown_flag().acting == 0; }));
}

// Texts that are not valid UTF-8 go out as U+FFFD: every update and the
// outcome still reach the page as valid JSON.
TEST_F(Countdown, TextsThatAreNotUtf8StillReachThePage) {
    EpisodeId id = test::begin_countdown_episode();
    sleeper->drive_this_thread(nullptr);
    // Both the name and the action hold invalid bytes. The action is also unknown, so the run ends
    // in an error event.
    run_countdown(app, P1, "UPS-\xC3\x28", "sleep\xFF", true, id);
    const std::string name = "UPS-\xEF\xBF\xBD(", action = "sleep\xEF\xBF\xBD";
    auto updates = update_payloads();
    ASSERT_EQ(updates.size(), 30u);
    EXPECT_EQ(updates.front(),
              R"({"action":")" + action + R"(","countdown":30,"device_name":")" + name + R"(","type":"countdown"})");
    auto events = app->page_events();
    ASSERT_EQ(events.size(), 31u);
    EXPECT_EQ(events.back().name, "ups-action-error");
    EXPECT_EQ(events.back().payload, R"({"action":")" + action + R"(","device_name":")" + name +
                                         R"(","error":"未知的电源动作","type":"error"})");
    EXPECT_FALSE(test::countdown_flag().active);
}

TEST_F(Countdown, NotificationFailuresArePrintedAndChangeNothing) {
    // Every notice fails with this text. Each failure is printed, while the updates and the action
    // go on as before.
    app->fail_notifications("no daemon");
    run("shutdown", true);
    EXPECT_THAT(outcome_lines(), ElementsAre("❌ 发送紧急系统通知失败: no daemon", "❌ 发送紧急系统通知失败: no daemon",
                                             "🔴 执行关机操作...", "✅ 设备 UPS-A 触发的shutdown操作已执行",
                                             "❌ 发送操作完成通知失败: no daemon"));
    EXPECT_EQ(app->page_events_named("ups-countdown-update").size(), 30u);
    EXPECT_EQ(recorded(), "[poweroff]\n");

    capture.clear();
    // An unknown action, to reach the failure notice.
    run("bogus", true);
    EXPECT_EQ(outcome_lines().back(), "❌ 发送操作失败通知失败: no daemon");

    capture.clear();
    // Mains back after the 3rd wait, to reach the power-restored notice.
    run("shutdown", true, [](int n, Millis) {
        if (n == 3) test::set_unit_power(P1, 10, true, false);
    });
    EXPECT_THAT(outcome_lines(), ElementsAre("🔌 电源已恢复，取消倒计时", "❌ 发送电源恢复通知失败: no daemon"));
}

// Standard error into a file while alive.
class StderrToFile {
public:
    // Saves a duplicate of the current standard error, then points descriptor 2 at the file.
    // Closing the FILE leaves descriptor 2 open on the file. The destructor puts the saved
    // descriptor back and closes the duplicate.
    explicit StderrToFile(const fs::path& file) : saved_(dup(STDERR_FILENO)) {
        FILE* f = std::fopen(file.c_str(), "w");
        dup2(fileno(f), STDERR_FILENO);
        std::fclose(f);
    }
    ~StderrToFile() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    // The duplicate of the original standard error, restored by the destructor.
    int saved_;
};

struct NoPluginCase {
    const char* name;
    bool notifications;
    int power_back_at;  // the sleep after which mains returns; 0: never
    int last_tick;      // the last "⏰" line's seconds; 31: none
    std::vector<std::string> outcome;
    bool fatal;
};

// Without the notification plugin, the countdown's first notice is a fatal
// error: its thread ends with the error on standard error, nothing further
// is shown, emitted or done. With notifications off it is never needed.
TEST_F(Countdown, MissingNotificationPluginIsFatalWhereANoticeIsDue) {
    const NoPluginCase cases[] = {
        {"notice at 10 seconds", true, 0, 11, {}, true},
        {"power-restored notice", true, 3, 29, {"🔌 电源已恢复，取消倒计时"}, true},
        {"notifications off", false, 0, 1, {"🔴 执行关机操作...", "✅ 设备 UPS-A 触发的shutdown操作已执行"}, false},
    };
    // Dropped once for all cases, so every pass runs without the plugin.
    app->drop_notification_plugin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::plug_unit(P1, 10, false, true);
        fs::remove(record);
        app->clear_page_events();
        capture.clear();
        fs::path err = tmp.path() / "stderr.txt";
        EpisodeId id = test::begin_countdown_episode();
        bool ended_well;
        {
            StderrToFile redirect(err);
            // The countdown runs inside spawn_thread, whose join reports false when the thread
            // ended with a fatal error. The redirect's scope covers the join, so the fatal message
            // lands in the file.
            ended_well = spawn_thread("countdown", [&] {
                             sleeper->drive_this_thread([&](int n, Millis) {
                                 if (n == c.power_back_at) test::set_unit_power(P1, 10, true, false);
                             });
                             run_countdown(app, P1, "UPS-A", "shutdown", c.notifications, id);
                         }).join();
        }
        EXPECT_EQ(ended_well, !c.fatal);
        EXPECT_EQ(test::read_file(err),
                  c.fatal ? "thread 'countdown' ended with a fatal error: the notification plugin is not registered\n" : "");
        // last_tick 11 shows that the 10-second step sends its notice before its ⏰ line, so the
        // fatal notice stops the countdown before that line.
        EXPECT_THAT(tick_lines(), ElementsAreArray(expected_ticks("shutdown", 30, c.last_tick)));
        EXPECT_THAT(outcome_lines(), ElementsAreArray(c.outcome));
        EXPECT_THAT(app->notifications(), IsEmpty());
        if (c.notifications) {
            EXPECT_THAT(app->page_event_names(), ::testing::Each(std::string("ups-countdown-update")));
            // One update per printed tick: 31 - 11 = 20 in the first case.
            EXPECT_EQ(update_payloads().size(), static_cast<std::size_t>(31 - c.last_tick));
        }
        if (c.fatal) EXPECT_TRUE(nothing_recorded());
        else EXPECT_EQ(recorded(), "[poweroff]\n");
    }
}

TEST_F(Countdown, NoHidContextMeansNoStepAndNoAction) {
    // Without a HID context, the countdown does nothing at all: no wait, no line, no event.
    sim::hid::set_init_fails(true);
    run("shutdown", true);
    EXPECT_THAT(sleeper->driven_waits(), IsEmpty());
    EXPECT_THAT(capture.lines(), IsEmpty());
    EXPECT_THAT(app->page_events(), IsEmpty());
    EXPECT_TRUE(test::countdown_flag().active);  // left as it was
    EXPECT_TRUE(nothing_recorded());
}

TEST_F(Countdown, ACancelAfterTheLastCheckStillPreventsTheAction) {
    int reads = 0;
    // The 30th reading is the last thing before the action: cancel during it.
    sim::hid::set_read_hook([&](const std::string&, int) {
        // The cancel lands during the final reading, and the countdown still sees it before
        // acting.
        if (++reads == 30) {
            EXPECT_TRUE(cancel_current_countdown().ok());
        }
    });
    run("shutdown", true);
    EXPECT_EQ(reads, 30);
    EXPECT_EQ(capture.lines().back(), "🚫 倒计时已被取消");
    EXPECT_THAT(app->page_events_named("ups-action-completed"), IsEmpty());
    EXPECT_TRUE(nothing_recorded());
}

TEST_F(Countdown, BusyFlagAtACheckCountsAsStillSet) {
    std::atomic<bool> stop{false};
    std::thread holder;
    // The hook of wait 5 starts a holder that keeps the flag locked until wait 6's hook. The check
    // between those waits finds the lock busy, and it counts as still set: all 30 ticks print and
    // the action runs.
    run("sleep", false, [&](int n, Millis) {
        if (n == 5) {
            // Hold the flag across step 5's check from another thread.
            std::atomic<bool> holding{false};
            holder = std::thread([&] {
                auto guard = COUNTDOWN_ACTIVE->lock();
                holding = true;
                while (!stop) std::this_thread::yield();
            });
            while (!holding) std::this_thread::yield();
        }
        if (n == 6) {
            stop = true;
            holder.join();
        }
    });
    EXPECT_THAT(tick_lines(), ElementsAreArray(expected_ticks("sleep", 30, 1)));
    EXPECT_EQ(recorded(), "[suspend]\n");
}

// A cancel followed at once by a new episode (the next reading still low):
// the old countdown must end, leaving exactly one countdown and one action.
TEST_F(Countdown, CancelThenANewEpisodeLeavesExactlyOneCountdown) {
    test::set_settings(PowerSettings{30, "shutdown", false, false});
    UpsDevice unit = test::online_record("UPS-A", P1);
    unit.variables = {{"battery.charge", "10"}, {"ups.ac_present", "false"}, {"ups.discharging", "true"}};

    // The old countdown runs on its own thread. At its 5th wait it is cancelled, and the
    // low-battery rule then starts the new episode's countdown while the old one is still within
    // that wait.
    std::thread old_countdown([&] {
        EpisodeId id = test::begin_countdown_episode();
        sleeper->drive_this_thread([&](int n, Millis) {
            if (n == 5) {
                EXPECT_TRUE(cancel_current_countdown().ok());
                apply_low_battery_rule(app, unit);  // starts the new episode's countdown
            }
        });
        run_countdown(app, P1, "UPS-A", "shutdown", false, id);
    });
    old_countdown.join();
    // The new countdown's completion event, emitted from a thread this test does not join.
    ASSERT_TRUE(app->wait_for_events("ups-action-completed", 1, std::chrono::seconds(10)));
    EXPECT_EQ(recorded(), "[poweroff]\n");
    // The new countdown has ended once its acting mark is gone.
    ASSERT_TRUE(test::wait_until([] { return test::countdown_flag().acting == 0; }));
    EXPECT_EQ(app->page_events_named("ups-action-completed").size(), 1u);
    EXPECT_EQ(test::read_file(record), "[poweroff]\n");
    EXPECT_EQ(capture.matching("🚫 倒计时已被取消").size(), 1u);
    EXPECT_EQ(capture.matching("触发的shutdown操作已执行").size(), 1u);
    // The old one stopped after four steps; the new one ran all thirty.
    EXPECT_EQ(tick_lines().size(), 4u + 30u);
    EXPECT_FALSE(test::countdown_flag().active);
}

}  // namespace
}  // namespace nuvra
