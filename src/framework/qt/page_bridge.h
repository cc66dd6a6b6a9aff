// The object the page talks to over the web channel: command calls in,
// answers and events out.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <string>

namespace nuvra {

class QtApp;

class PageBridge : public QObject {
    Q_OBJECT
public:
    explicit PageBridge(QtApp* app) : QObject(nullptr), app_(app) {}
    Q_INVOKABLE void invoke(int id, const QString& command, const QString& args_json);
    // GUI thread: forwards one event to the page when it listens for it.
    void send_event(const std::string& name, const std::string& payload);
    void add_page_listener(std::int64_t id, std::string name);
    void remove_page_listener(std::int64_t id);

signals:
    void answered(int id, bool ok, const QString& json_text);
    void event(const QString& name, const QString& payload_json);

private:
    QtApp* app_;
    std::map<std::int64_t, std::string> page_listeners_;
};

}  // namespace nuvra
