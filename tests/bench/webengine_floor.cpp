// The floor under the program's cost: a bare web engine window of the main
// window's size whose page changes one text every 2 s, as the program's page
// does when a reading arrives. scripts/bench measures it beside nuvra-sim.
// An argument, when given, is HTML shown above the changing text, so that the
// floor can draw the same characters in the same weights (and so load the
// same fonts) as the program's page.
#include <QApplication>
#include <QTimer>
#include <QWebEngineView>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWebEngineView view;
    view.setWindowTitle("webengine floor");
    view.setFixedSize(600, 400);
    const QString shown = argc > 1 ? QString::fromUtf8(argv[1]) : QString();
    view.setHtml("<!doctype html><html><meta charset=\"utf-8\"><body>" + shown + "<p id=\"t\">0</p></body></html>");
    int n = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        view.page()->runJavaScript(QString("document.getElementById('t').textContent = '%1'").arg(++n));
    });
    timer.start(2000);
    view.show();
    return app.exec();
}
