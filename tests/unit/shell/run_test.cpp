// run() and main_entry() against a stand-in for the framework's event loop:
// the builder it is handed is kept and its parts are driven directly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <optional>

#include "config/app_context.h"
#include "core/fatal.h"
#include "shell/service_slot.h"
#include "shell/startup.h"
#include "shell_fixture.h"

namespace nuvra {
namespace {
std::optional<AppBuilder> handed_builder;
std::optional<std::string> handed_identifier;
int application_runs = 0;
}  // namespace

// The unit tests link no toolkit: this stands in for the real event loop.
Status run_application(AppBuilder builder, const AppContext& context) {
    ++application_runs;
    handed_builder = std::move(builder);
    handed_identifier = context.identifier;
    return make_error("no display here");
}

const AssetTable& embedded_asset_table() {
    static const AssetTable empty{};
    return empty;
}

namespace test {
namespace {

class RunTest : public ShellTest {
protected:
    RunTest() {
        handed_builder.reset();
        handed_identifier.reset();
        application_runs = 0;
    }
    // Runs and gives the fatal error's text.
    std::string run_until_fatal() {
        try {
            run();
        } catch (const FatalError& e) {
            return e.what();
        }
        ADD_FAILURE() << "run returned";
        return "";
    }
};

TEST_F(RunTest, RunApplicationFailureIsFatalWithItsText) {
    EXPECT_EQ(run_until_fatal(), "error while running the application: no display here");
    EXPECT_EQ(application_runs, 1);
    EXPECT_EQ(handed_identifier, std::optional<std::string>("com.nuvra.ups.monitor"));
}

TEST_F(RunTest, MainEntryPrintsItsLineFirst) {
    LineCapture out;
    EXPECT_THROW(main_entry(), FatalError);
    ASSERT_FALSE(out.lines().empty());
    EXPECT_EQ(out.lines().front(), "NuvraBloc UPS Monitor Start");
    EXPECT_EQ(application_runs, 1);
}

// A standard output whose reader is gone must not end the program at its
// first line: here it would end this test binary. A save past the file-size
// limit must fail rather than end the program (SIGXFSZ) as well.
TEST_F(RunTest, MainEntryIgnoresTheWriteSignalsBeforeItPrints) {
    const int signals[] = {SIGPIPE, SIGXFSZ};
    struct sigaction before[2] {};
    for (int i = 0; i < 2; ++i) {
        sigaction(signals[i], nullptr, &before[i]);
        signal(signals[i], SIG_DFL);
    }
    int gone[2];
    ASSERT_EQ(pipe(gone), 0);
    close(gone[0]);
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(gone[1], STDOUT_FILENO);
    bool fatal = false;
    try {
        main_entry();
    } catch (const FatalError&) {
        fatal = true;
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(gone[1]);
    EXPECT_TRUE(fatal);  // run went on to the (stand-in) event loop
    for (int i = 0; i < 2; ++i) {
        struct sigaction after {};
        sigaction(signals[i], nullptr, &after);
        EXPECT_EQ(after.sa_handler, SIG_IGN) << strsignal(signals[i]);
        sigaction(signals[i], &before[i], nullptr);
    }
}

TEST_F(RunTest, FivePluginsInOrder) {
    run_until_fatal();
    ASSERT_TRUE(handed_builder.has_value());
    const auto& plugins = handed_builder->plugins;
    ASSERT_EQ(plugins.size(), 5u);
    ASSERT_TRUE(std::holds_alternative<OpenerPlugin>(plugins[0]));
    EXPECT_TRUE(std::get<OpenerPlugin>(plugins[0]).link_click_script);
    EXPECT_TRUE(std::holds_alternative<NotificationPlugin>(plugins[1]));
    EXPECT_TRUE(std::holds_alternative<DialogPlugin>(plugins[2]));
    ASSERT_TRUE(std::holds_alternative<AutostartPlugin>(plugins[3]));
    EXPECT_EQ(std::get<AutostartPlugin>(plugins[3]).launcher_kind, 0);
    EXPECT_TRUE(std::get<AutostartPlugin>(plugins[3]).args.empty());
    ASSERT_TRUE(std::holds_alternative<SingleInstancePlugin>(plugins[4]));

    // The single-instance callback brings window "main" back.
    auto window = app_->main_window();
    (void)window->hide();
    window->set_minimized(true);
    std::get<SingleInstancePlugin>(plugins[4]).callback(app_, {"nuvra"}, "/");
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(window->focused());
    EXPECT_FALSE(window->minimized());
}

TEST_F(RunTest, CommandHandlerIsTheDispatcher) {
    run_until_fatal();
    ASSERT_TRUE(handed_builder && handed_builder->command_handler);
    auto out = std::make_shared<PageAnswer>();
    EXPECT_TRUE(handed_builder->command_handler(make_call("get_default_ups_config", Json::object(), app_, out)));
    EXPECT_EQ(out->json, R"({"scan_interval":10,"read_interval":2,"enable_auto_discovery":true})");
    auto missing = std::make_shared<PageAnswer>();
    EXPECT_FALSE(handed_builder->command_handler(make_call("get_default_config", Json::object(), app_, missing)));
    EXPECT_EQ(missing->json, json_str("Command get_default_config not found"));
}

TEST_F(RunTest, SetupAndWindowHooksAreTheShells) {
    sim::hid::set_device(sim::healthy_unit("/dev/hidraw3"));
    run_until_fatal();
    ASSERT_TRUE(handed_builder && handed_builder->setup_hook);
    LineCapture out;
    ASSERT_TRUE(handed_builder->setup_hook(app_).ok());
    EXPECT_TRUE(app_->tray().has_value());
    EXPECT_TRUE(out.contains("✅ Nuvra UPS监控服务已自动启动"));
    EXPECT_NE(UPS_SERVICE.lock()->get(), nullptr);

    ASSERT_EQ(handed_builder->window_event_hooks.size(), 1u);
    WindowPtr window = app_->main_window();
    WindowEvent close{WindowEvent::Kind::close_requested};
    handed_builder->window_event_hooks[0](window, close);
    EXPECT_TRUE(close.close_cancelled);
    EXPECT_FALSE(app_->main_window()->visible());
}

}  // namespace
}  // namespace test
}  // namespace nuvra
