#include "framework/qt/navigation.h"

#include "framework/qt/qt_app.h"

namespace nuvra {

MainPage::MainPage(QtApp* app, QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent), app_(app) {}

bool MainPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // The bridge serves only the program's own page: never leave it.
    return app_->own_origin(url);
}

namespace {

// A page that exists only to learn where a new window wanted to go.
class NewWindowCatcher : public QWebEnginePage {
public:
    NewWindowCatcher(QtApp* app, QWebEngineProfile* profile) : QWebEnginePage(profile), app_(app) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        app_->open_external(url.toString().toStdString());
        deleteLater();
        return false;
    }

private:
    QtApp* app_;
};

}  // namespace

QWebEnginePage* MainPage::createWindow(WebWindowType) { return new NewWindowCatcher(app_, profile()); }

}  // namespace nuvra
