// The dialog plugin's message and ask boxes, owned by the main window.
#pragma once

#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace nuvra {

struct DialogRequest {
    bool asking = false;  // ask: two buttons, yes or no; message: one
    std::string kind;     // "info", "warning" or "error"
    std::string title;
    std::string text;
    std::string yes_label;  // ask's yes, or message's one button
    std::string no_label;
};

// Opens the box window-modal over `parent` and returns at once; `answered`
// gets true for yes (ask) and false for no or for a message's one button,
// once the user has answered. The box deletes itself after. It takes only
// keys pressed while it is up: the repeats of a key held down since before
// it opened answer nothing. While boxes are up over `parent`, the keyboard
// that reaches `parent` goes on to the top one.
QMessageBox* open_dialog(QWidget* parent, const DialogRequest& request, std::function<void(bool yes)> answered);

// Puts the boxes still up over `parent` back above it, in the order they
// opened, after `parent` was shown or raised; returns the top one (the one
// to give the keyboard), or null when none is up.
QWidget* raise_dialogs(QWidget* parent);

}  // namespace nuvra
