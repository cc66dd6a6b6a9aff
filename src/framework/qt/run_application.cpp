// run_application: the page scheme, the single-instance check, window
// "main", the set-up hook and the event loop.
#include <QApplication>
#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <vector>

#include "core/fatal.h"
#include "core/print_line.h"
#include "core/process.h"
#include "framework/qt/page_scheme.h"
#include "framework/qt/qt_app.h"
#include "framework/qt/single_instance.h"

namespace nuvra {

namespace {

// The process's own arguments, read back from the system.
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

// Without a platform to show windows on, Qt aborts the process; say why
// and end as a fatal error instead. An explicit platform (offscreen, ...)
// is the caller's choice.
void require_display(const std::vector<std::string>& args) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return;
    for (const auto& a : args)
        if (a == "-platform" || a == "--platform") return;
    fatal("没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置），无法显示窗口；不显示窗口运行请设置 QT_QPA_PLATFORM=offscreen");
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
    require_display(args);
    leave_sandbox_as_root();
    register_page_scheme();  // before the application object

    static std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    static int argc = static_cast<int>(args.size());
    QApplication qapp(argc, argv.data());
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromStdString(context.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(context.version.text()));
    QApplication::setDesktopFileName(QString::fromStdString(context.identifier));

    std::shared_ptr<QtApp> app = std::make_shared<QtApp>(std::move(builder), context);

    // A running instance gets our arguments and working folder; we end here,
    // before any window or tray exists.
    std::unique_ptr<InstanceServer> instance;
    for (const auto& p : app->builder().plugins) {
        auto* single = std::get_if<SingleInstancePlugin>(&p);
        if (!single) continue;
        auto socket_path = instance_socket_path(QString::fromStdString(context.identifier));
        if (!socket_path) {
            // Nowhere safe for the socket: this start runs as if it were the first.
            print_error("single instance off: " + socket_path.error());
            break;
        }
        const QString& path = *socket_path;
        QStringList list;
        for (const auto& a : args) list << QString::fromStdString(a);
        if (hand_over_to_running_instance(path, list, QDir::currentPath())) exit_process(0);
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
        break;
    }

    guard_main([&] { app->create_main_window(); });
    app->run_setup_hook();
    int code = qapp.exec();
    return make_error("the event loop ended with code " + std::to_string(code));
}

}  // namespace nuvra
