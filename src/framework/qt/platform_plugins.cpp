// Finding Qt's platform plugins as Qt does, before the application object:
// the display check counts a platform only where Qt can load its plugin.
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QString>
#include <QVersionNumber>
#include <QtGlobal>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "framework/qt/display.h"

namespace nuvra {

namespace {

// The IID that Qt's platform integration plugins carry.
const QString PLATFORM_PLUGIN_IID = QStringLiteral("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3");

// Qt's rule for the Qt a plugin was built with, whose major and minor
// version its metadata holds as QT_VERSION_CHECK(major, minor, 0)
// (measured): the running Qt's major version, and a minor version no newer
// than the running Qt's. Qt refuses any other ("Plugin uses incompatible Qt
// library") and loads none of it.
bool of_this_qt(const QJsonObject& meta) {
    const qint64 built = meta.value(QStringLiteral("version")).toInteger();
    const qint64 running = QT_VERSION_CHECK(QLibraryInfo::version().majorVersion(), QLibraryInfo::version().minorVersion(), 0);
    return (built & 0xff0000) == (running & 0xff0000) && (built & 0x00ff00) <= (running & 0x00ff00);
}

// Reading the metadata of a plugin of another Qt version, Qt warns about it
// (under "qt.core.plugin.loader"); it does so again itself when it starts
// and looks. The check only looks on its behalf, and without a display its
// fatal error stays the one line. Only the main thread runs here.
class QuietPluginReads {
public:
    QuietPluginReads() { previous_ = qInstallMessageHandler(drop_plugin_messages); }
    ~QuietPluginReads() { qInstallMessageHandler(previous_); }
    QuietPluginReads(const QuietPluginReads&) = delete;
    QuietPluginReads& operator=(const QuietPluginReads&) = delete;

private:
    static void drop_plugin_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (context.category && std::strcmp(context.category, "qt.core.plugin.loader") == 0) return;
        if (previous_) previous_(type, context, message);
    }
    static inline QtMessageHandler previous_ = nullptr;
};

}  // namespace

bool platform_plugin_in(const std::vector<std::string>& folders, const std::string& name) {
    const QString key = QString::fromStdString(name).toLower();
    QuietPluginReads quiet;
    for (const auto& folder : folders) {
        const QDir dir(QString::fromStdString(folder));
        // Every file, whatever its name: Qt filters none out.
        for (const QString& file : dir.entryList(QDir::Files)) {
            // Reads the metadata only; the library is not loaded.
            const QJsonObject meta = QPluginLoader(dir.filePath(file)).metaData();
            if (meta.value(QStringLiteral("IID")).toString() != PLATFORM_PLUGIN_IID || !of_this_qt(meta)) continue;
            const QJsonArray keys = meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
            for (const auto& k : keys)
                if (k.toString().toLower() == key) return true;
        }
    }
    return false;
}

bool platform_plugin_found(const DisplayEnvironment& env, const std::string& name) {
    // Qt's own folder is known without an application object; the
    // executable's is the one Qt adds once there is one.
    const std::string qt_plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
    std::error_code error;
    const auto executable = std::filesystem::canonical("/proc/self/exe", error).parent_path().string();
    return platform_plugin_in(platform_plugin_folders(env, qt_plugins, executable), name);
}

}  // namespace nuvra
