// Shared set-up for the shell tests: a headless application, fast sleeps,
// a private configuration folder, a clean simulated world, and an exit hook
// that turns exit_process into an exception the test can catch.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "core/clock.h"
#include "core/print_line.h"
#include "core/process.h"
#include "framework/command.h"
#include "framework/headless_app.h"
#include "hid_sim_control.h"
#include "shell/startup.h"
#include "test_support.h"
#include "usb_sim_control.h"

namespace nuvra::test {

struct ExitRequested {
    int code;
};

// Records every exit_process code; the thread that asked to exit unwinds.
// The state is shared with the hook, which a late thread may still be in.
class ExitRecorder {
public:
    ExitRecorder() {
        set_exit_hook([state = state_](int code) {
            {
                std::lock_guard l(state->m);
                state->codes.push_back(code);
            }
            state->cv.notify_all();
            throw ExitRequested{code};
        });
    }
    ~ExitRecorder() { set_exit_hook(nullptr); }
    std::vector<int> codes() {
        std::lock_guard l(state_->m);
        return state_->codes;
    }
    bool wait_for_count(std::size_t n, Millis timeout = Millis(3000)) {
        std::unique_lock l(state_->m);
        return state_->cv.wait_for(l, timeout, [&] { return state_->codes.size() >= n; });
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::vector<int> codes;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The answer a page call got, as the bridge would deliver it.
struct PageAnswer {
    int calls = 0;
    bool ok = false;
    std::string json;
};

inline CommandCall make_call(std::string name, Json args, const AppHandlePtr& app,
                             std::shared_ptr<PageAnswer> out) {
    CommandCall call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.window_label = "main";
    call.app = app;
    call.answer = [out](bool ok, std::string json) {
        out->calls++;
        out->ok = ok;
        out->json = std::move(json);
    };
    return call;
}

inline std::string json_str(const std::string& s) { return Json(s).dump(); }

// The lines of `lines` that are in `wanted`, in their printed order.
inline std::vector<std::string> only(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (auto& l : lines)
        if (std::find(wanted.begin(), wanted.end(), l) != wanted.end()) out.push_back(l);
    return out;
}

inline std::ptrdiff_t index_of(const std::vector<std::string>& lines, const std::string& line) {
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}

// No settings, as before start-up loads them, the service slot empty and
// the countdown flag clear: where each test starts, whatever ran before.
void reset_shell_state();

class ShellTest : public ::testing::Test {
protected:
    ShellTest()
        : config_home_("XDG_CONFIG_HOME", dir_.path().string()), home_("HOME", dir_.path().string()) {
        reset_shell_state();
        sim::hid::reset();
        sim::usb::reset();
    }
    ~ShellTest() override;  // stops the service, if one runs

    std::filesystem::path config_dir() const { return dir_.path() / "Nuvra" / "UPS"; }

    TempDir dir_;
    ScopedEnv config_home_;
    ScopedEnv home_;
    ScopedSleeper fast_{100};
    // With the facilities of the plugins start-up registers.
    std::shared_ptr<HeadlessApp> app_ = std::make_shared<HeadlessApp>(make_app_builder().plugins, PRODUCT_NAME);
};

inline ShellTest::~ShellTest() { reset_shell_state(); }

}  // namespace nuvra::test
