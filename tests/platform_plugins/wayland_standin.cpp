// A platform plugin's metadata as Qt's Wayland plugin has it (the platform
// integration factory's IID, key "wayland"), over no platform at all. The
// display check must find it without loading it; Qt, when it loads it,
// finds no platform in it and goes on to the next in its list. Loading it
// says so on standard error, which the tests look for.
#include <QObject>
#include <QtPlugin>

#include <unistd.h>

namespace {

const bool said = [] {
    const char line[] = "wayland stand-in loaded\n";
    return write(STDERR_FILENO, line, sizeof line - 1) > 0;
}();

}  // namespace

class WaylandStandIn : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "wayland_standin.json")
};

#include "wayland_standin.moc"
