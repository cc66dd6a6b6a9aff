// The dialog plugin's message and ask boxes, owned by the main window.
#pragma once

#include <functional>
#include <string>

class QMessageBox;
class QObject;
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
// once the user has answered. The box deletes itself after.
QMessageBox* open_dialog(QWidget* parent, const DialogRequest& request, std::function<void(bool yes)> answered);

// Keeps from `box` the repeats of a key that was held down before the box
// had it: the box takes only keys pressed while it is up.
void take_only_keys_pressed_here(QWidget* box);

}  // namespace nuvra
