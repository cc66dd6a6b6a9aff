// Whether Qt will find a display to show windows on. Qt's platform plugin
// aborts the process when it finds none; start-up asks here first, before
// the application object, and ends as a fatal error instead.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace nuvra {

// What Qt reads to choose its platform and display. Unset and empty are
// the same to Qt for every one of them but WAYLAND_DISPLAY.
struct DisplayEnvironment {
    std::vector<std::string> args;  // the process's own, as Qt gets them
    std::optional<std::string> qt_qpa_platform;
    std::optional<std::string> display;
    std::optional<std::string> wayland_display;
    std::optional<std::string> xdg_session_type;

    static DisplayEnvironment current(std::vector<std::string> args);
};

// One display that one of Qt's platforms will try to connect to.
struct DisplayAttempt {
    enum class Kind { wayland, x11 } kind;
    std::string name;  // as the platform gets it (for X, empty when none is named)
    std::string shown;  // how the failure text names it
};

// The displays Qt will try, in its order. Empty when Qt is asked for a
// platform other than xcb and wayland: that one is left to Qt.
std::vector<DisplayAttempt> display_attempts(const DisplayEnvironment& env);

// Whether a display server answers there: an X server that accepts us, or
// a Wayland compositor's socket that takes a connection. The probe keeps
// the X connection that answered open while it lives: an X server resets
// itself when its last client leaves, and the application object's own
// connection would then wait for the reset (about 75 ms under Xvfb).
class DisplayProbe {
public:
    DisplayProbe() = default;
    DisplayProbe(const DisplayProbe&) = delete;
    DisplayProbe& operator=(const DisplayProbe&) = delete;
    ~DisplayProbe();
    bool operator()(const DisplayAttempt& attempt);

private:
    xcb_connection_t* kept_ = nullptr;
};

// The same, closing again at once.
bool display_answers(const DisplayAttempt& attempt);

// The fatal error's text when no display Qt will try answers; nothing when
// one does or when the platform is left to Qt.
std::optional<std::string> missing_display(
    const DisplayEnvironment& env, const std::function<bool(const DisplayAttempt&)>& answers = display_answers);

}  // namespace nuvra
