// Finding Qt's platform plugins as Qt does, before the application object:
// the display check counts a platform only where Qt can load its plugin.
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QString>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "framework/qt/display.h"

namespace nuvra {

namespace {

// The IID that Qt's platform integration plugins carry.
const QString PLATFORM_PLUGIN_IID = QStringLiteral("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3");

}  // namespace

bool platform_plugin_in(const std::vector<std::string>& folders, const std::string& name) {
    const QString key = QString::fromStdString(name).toLower();
    for (const auto& folder : folders) {
        const QDir dir(QString::fromStdString(folder));
        // Every file, whatever its name: Qt filters none out.
        for (const QString& file : dir.entryList(QDir::Files)) {
            // Reads the metadata only; the library is not loaded.
            const QJsonObject meta = QPluginLoader(dir.filePath(file)).metaData();
            if (meta.value(QStringLiteral("IID")).toString() != PLATFORM_PLUGIN_IID) continue;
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
