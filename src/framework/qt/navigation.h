// Navigation of window "main": the view stays on the program's own origin;
// links that want a new window go to the system's handler when the opener's
// scope allows them.
#pragma once

#include <QWebEnginePage>

namespace nuvra {

class QtApp;

class MainPage : public QWebEnginePage {
    Q_OBJECT
public:
    MainPage(QtApp* app, QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QtApp* app_;
};

}  // namespace nuvra
