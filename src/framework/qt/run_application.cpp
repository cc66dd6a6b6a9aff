// run_application: the page scheme, the single-instance check, window
// "main", the set-up hook and the event loop.
#include <QApplication>
#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/print_line.h"
#include "core/process.h"
#include "framework/qt/display.h"
#include "framework/qt/main_view.h"
#include "framework/qt/page_scheme.h"
#include "framework/qt/qt_app.h"
#include "framework/qt/single_instance.h"

namespace nuvra {

namespace {

// The process's own arguments, read back from the system. Empty ones are
// left out, as Qt has always had them here: `-platform ""` at the end
// reaches Qt as a bare -platform, which it passes over.
std::vector<std::string> process_arguments() {
    std::vector<std::string> out;
    QFile f("/proc/self/cmdline");
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& a : f.readAll().split('\0'))
            if (!a.isEmpty()) out.push_back(a.toStdString());
    }
    if (out.empty()) out.push_back("nuvra");
    return out;
}

const SingleInstancePlugin* single_instance_plugin(const AppBuilder& builder) {
    for (const auto& p : builder.plugins)
        if (const auto* single = std::get_if<SingleInstancePlugin>(&p)) return single;
    return nullptr;
}

// A running instance gets our arguments and working folder, and we end here.
void hand_over_if_running(const QString& socket_path, const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    if (hand_over_to_running_instance(socket_path, list, QDir::currentPath())) exit_process(0);
}

// Without a display to show windows on, Qt aborts the process, or waits for
// ever on a server that does not answer; say why and end as a fatal error
// instead. A second start shows nothing itself, so it hands over first: that
// needs no display (nor an application object). The answer is the platform
// to start Qt on when Qt is not to begin at the head of its own list.
std::optional<std::string> require_display(const AppBuilder& builder, const AppContext& context,
                                           const std::vector<std::string>& args, DisplayProbe& probe) {
    auto choice = choose_display(DisplayEnvironment::current(args), [&probe](const DisplayAttempt& a) { return probe(a); });
    if (!choice.missing) return choice.platform;
    if (single_instance_plugin(builder)) {
        // No safe folder for the socket: nothing to hand over to, and the
        // fatal error stays the one line.
        if (auto path = instance_socket_path(QString::fromStdString(context.identifier))) hand_over_if_running(*path, args);
    }
    fatal(*choice.missing);
}

// The web engine will not start inside its sandbox as root, and ends the
// process; as root it runs without it.
void leave_sandbox_as_root() {
#ifdef Q_OS_UNIX
    if (geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    print_error("以 root 身份运行：网页引擎不使用沙盒");
#endif
}

}  // namespace

Status run_application(AppBuilder builder, const AppContext& context) {
    static std::vector<std::string> args = process_arguments();
    // Its X connection stays open until the application object has its own.
    auto probe = std::make_unique<DisplayProbe>();
    const auto platform = require_display(builder, context, args, *probe);
    leave_sandbox_as_root();
    register_page_scheme();  // before the application object
    keep_siblings_of_native_widgets_alien();

    // Qt's own argument, not QT_QPA_PLATFORM, which the programs we start
    // would inherit. A running instance still gets the arguments we were
    // given.
    static std::vector<std::string> qt_args = qt_arguments(args, platform);
    static std::vector<char*> argv;
    for (auto& a : qt_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    static int argc = static_cast<int>(qt_args.size());
    QApplication qapp(argc, argv.data());
    probe.reset();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromStdString(context.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(context.version.text()));
    QApplication::setDesktopFileName(QString::fromStdString(context.identifier));

    std::shared_ptr<QtApp> app = std::make_shared<QtApp>(std::move(builder), context);

    // A running instance gets our arguments and working folder; we end here,
    // before any window or tray exists.
    std::unique_ptr<InstanceServer> instance;
    if (const auto* single = single_instance_plugin(app->builder())) {
        auto socket_path = instance_socket_path(QString::fromStdString(context.identifier));
        if (!socket_path) {
            // Nowhere safe for the socket: this start runs as if it were the first.
            print_error("single instance off: " + socket_path.error());
        } else {
            const QString& path = *socket_path;
            hand_over_if_running(path, args);
            auto callback = single->callback;
            std::weak_ptr<QtApp> weak = app;
            instance = std::make_unique<InstanceServer>([callback, weak](QStringList a, QString cwd) {
                auto strong = weak.lock();
                if (!strong || !callback) return;
                std::vector<std::string> v;
                for (const auto& s : a) v.push_back(s.toStdString());
                guard_main([&] { callback(strong, std::move(v), cwd.toStdString()); });
            });
            if (!instance->listen(path)) print_error("single instance: cannot listen on " + path.toStdString());
        }
    }

    guard_main([&] { app->create_main_window(); });
    app->run_setup_hook();
    int code = qapp.exec();
    return make_error("the event loop ended with code " + std::to_string(code));
}

}  // namespace nuvra
