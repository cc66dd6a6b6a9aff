#include "framework/qt/dialogs.h"

#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QWindow>

namespace nuvra {

namespace {

QMessageBox::Icon dialog_icon(const std::string& kind) {
    if (kind == "warning") return QMessageBox::Warning;
    if (kind == "error") return QMessageBox::Critical;
    return QMessageBox::Information;
}

// A key held down repeats to whichever window has the focus. The Escape or
// Return that answered one box, held a little long (or on a busy machine,
// where the release comes late), would answer the next box before the user
// saw it. So a box takes the repeats of a key, and its release, only when it
// had the key's first press itself.
//
// A repeat is a release and a press with one time stamp. Qt marks the pair
// only when the press is already queued as the release is handled, which a
// busy machine or a fast reader often misses: the stamp is what counts.
class KeysPressedHere : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject*, QEvent* e) override {
        const auto type = e->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(e);
        const quint32 code = key->nativeScanCode() ? key->nativeScanCode() : quint32(key->key());
        const auto stamp = key->timestamp();
        if (type == QEvent::KeyRelease) {
            released_at_[code] = stamp;
            return !pressed_here_.contains(code);
        }
        const auto last = released_at_.find(code);
        const bool repeat = key->isAutoRepeat() || (stamp != 0 && last != released_at_.end() && *last == stamp);
        if (!repeat) {
            if (type == QEvent::KeyPress) pressed_here_.insert(code);
            return false;
        }
        if (pressed_here_.contains(code)) return false;
        // Taken as a plain key, so that no shortcut runs on it either.
        if (type == QEvent::ShortcutOverride) e->accept();
        return true;
    }

private:
    QSet<quint32> pressed_here_;
    QHash<quint32, quint64> released_at_;
};

// Key events reach the box's window first, before its focus widget. The
// window is the one showing the box made. Asking for it before (winId())
// would make the box a native widget, and Qt then gives every child of the
// box's parent a native window as well: the web view's drawing widget among
// them, which the main window then no longer draws.
void take_only_keys_pressed_here(QWidget* shown_box) {
    if (QWindow* window = shown_box->windowHandle()) window->installEventFilter(new KeysPressedHere(shown_box));
}

// Marks the boxes of this plugin among the parent's children.
constexpr char DIALOG_MARK[] = "nuvra-dialog";

// The boxes up over `parent`, in the order they opened: children stay in
// the order they were made, and a box opens as it is made.
QList<QMessageBox*> dialogs_over(QWidget* parent) {
    QList<QMessageBox*> up;
    for (QMessageBox* box : parent->findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly))
        if (box->property(DIALOG_MARK).toBool() && box->isVisible()) up << box;
    return up;
}

QMessageBox* top_dialog(QWidget* parent) {
    const QList<QMessageBox*> up = dialogs_over(parent);
    return up.isEmpty() ? nullptr : up.last();
}

}  // namespace

QWidget* raise_dialogs(QWidget* parent) {
    const QList<QMessageBox*> up = dialogs_over(parent);
    for (QMessageBox* box : up) box->raise();
    return up.isEmpty() ? nullptr : up.last();
}

QMessageBox* open_dialog(QWidget* parent, const DialogRequest& request, std::function<void(bool yes)> answered) {
    auto* box = new QMessageBox(parent);
    box->setProperty(DIALOG_MARK, true);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(dialog_icon(request.kind));
    box->setWindowTitle(QString::fromStdString(request.title));
    box->setText(QString::fromStdString(request.text));
    QPushButton* yes = box->addButton(QString::fromStdString(request.yes_label),
                                      request.asking ? QMessageBox::YesRole : QMessageBox::AcceptRole);
    if (request.asking) box->addButton(QString::fromStdString(request.no_label), QMessageBox::NoRole);
    const bool asking = request.asking;
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, yes, asking, answered] { answered(asking && box->clickedButton() == yes); });
    // The parent, blocked while a box is up, can still end up with the
    // keyboard: it gets it back when the box that had it is answered, and
    // the X server hands it over when a box opens over another one. The top
    // box takes it then.
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, box, [box, parent](QWindow* focus) {
        if (focus && focus == parent->windowHandle() && top_dialog(parent) == box) box->activateWindow();
    });
    box->open();
    // Before any event of the box is delivered: they come from the event loop.
    take_only_keys_pressed_here(box);
    return box;
}

}  // namespace nuvra
