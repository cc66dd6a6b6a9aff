// A plugin whose key is "wayland" but which is no platform plugin: an input
// context plugin's IID. It does not make Wayland loadable.
#include <QObject>
#include <QtPlugin>

class OtherKindStandIn : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPlatformInputContextFactoryInterface.5.1" FILE "other_kind_standin.json")
};

#include "other_kind_standin.moc"
