// Whether Qt will find a display to show windows on. Qt's platform plugin
// aborts the process when it finds none; start-up asks here first, before
// the application object, and ends as a fatal error instead.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace nuvra {

// What Qt reads to choose its platform, find the platform's plugin and the
// display. Unset and empty are the same to Qt for every one of them but
// WAYLAND_DISPLAY.
struct DisplayEnvironment {
    std::vector<std::string> args;  // the process's own, as Qt gets them
    std::optional<std::string> qt_qpa_platform;
    std::optional<std::string> display;
    std::optional<std::string> wayland_display;
    std::optional<std::string> xdg_session_type;
    std::optional<std::string> qt_plugin_path;
    std::optional<std::string> qt_qpa_platform_plugin_path;

    static DisplayEnvironment current(std::vector<std::string> args);
};

// The folders whose files Qt 6.4 takes for platform plugins (measured): the
// platform plugin path itself (the last -platformpluginpath argument, else
// QT_QPA_PLATFORM_PLUGIN_PATH), and platforms/ under each QT_PLUGIN_PATH
// entry, under Qt's own plugin folder and under the executable's folder.
std::vector<std::string> platform_plugin_folders(const DisplayEnvironment& env, const std::string& qt_plugins,
                                                 const std::string& executable_folder);

// Whether a file in those folders is a platform plugin that this Qt loads
// for the platform `name`: its keys, in any case, as Qt matches them, and
// the Qt it was built with, by Qt's rule (the same major version, a minor
// version no newer). Read from each file's metadata, as Qt reads it before
// it loads one; nothing is loaded, and Qt's warnings about the files are
// not shown.
bool platform_plugin_in(const std::vector<std::string>& folders, const std::string& name);

// Both for this process: Qt's own plugin folder and the executable's.
// Needs no application object.
bool platform_plugin_found(const DisplayEnvironment& env, const std::string& name);

using PlatformPluginFinder = std::function<bool(const DisplayEnvironment&, const std::string& name)>;

// One display that one of Qt's platforms will try to connect to.
struct DisplayAttempt {
    enum class Kind { wayland, x11 } kind;
    std::string name;  // as the platform gets it (for X, empty when none is named)
    std::string shown;  // how the failure text names it
    std::string entry = {};  // its entry in Qt's platform list, the plugin's own ":args" kept
    bool first = false;      // that entry is the first of Qt's list
    bool loadable = true;    // Qt has the platform's plugin; without it Qt goes on to the next
};

// The displays Qt will try, in its order, one per platform kind among those
// Qt can load (a Wayland platform without its plugin is listed once, not
// loadable, for the text). Empty when Qt is asked for a platform other than
// xcb and wayland: that one is left to Qt.
std::vector<DisplayAttempt> display_attempts(const DisplayEnvironment& env,
                                             const PlatformPluginFinder& plugins = platform_plugin_found);

// How long an X server may take to accept us. A local one answers within
// milliseconds, a forwarded one over a slow link within a second or two;
// one that takes the connection and says nothing would hold start-up for
// ever, and Qt would wait on it the same way.
inline constexpr std::chrono::milliseconds DISPLAY_ANSWER_WAIT{5000};

// What one display gave the probe.
enum class DisplayAnswer {
    answers,  // Qt can show windows there
    absent,   // nothing there, refused, or no such screen: Qt goes on to its
              // next platform; or a compositor that closes the connection,
              // on which Qt ends the process
    stuck,    // silent past the wait: Qt would wait there for ever
};

// Whether a display server answers there: an X server that accepts us and
// has the screen asked for, or a Wayland compositor that answers a round
// trip, each within the wait (for the compositor, counted from the start of
// the connect, which the socket's send timeout bounds; its connection is
// closed again at once). The X connection is made on a thread of its
// own: xcb waits for the server's first answer without a timeout, so a
// probe that has not answered within the wait is left behind, and may live
// on beside Qt when Qt starts on Wayland instead. It holds nothing of Qt's:
// its own xcb connection, which it closes when xcb returns, and libXau's
// static buffer for the authority file's name, which only another xcb
// connect would share (Qt on Wayland makes none). Only a connect that
// itself outlasts the wait (a slow name lookup or TCP handshake) reads
// XAUTHORITY and HOME after the wait.
// The probe keeps the X connection that answered open while it lives: an X
// server resets itself when its last client leaves, and the application
// object's own connection would then wait for the reset (about 75 ms under
// Xvfb).
class DisplayProbe {
public:
    explicit DisplayProbe(std::chrono::milliseconds wait = DISPLAY_ANSWER_WAIT) : wait_(wait) {}
    DisplayProbe(const DisplayProbe&) = delete;
    DisplayProbe& operator=(const DisplayProbe&) = delete;
    ~DisplayProbe();
    DisplayAnswer operator()(const DisplayAttempt& attempt);

private:
    std::chrono::milliseconds wait_;
    xcb_connection_t* kept_ = nullptr;
};

// The same, closing again at once.
DisplayAnswer display_answers(const DisplayAttempt& attempt);

// What start-up does about the display. The displays are asked in Qt's
// order until one answers; Qt is started there. When that is not the first
// of Qt's list, Qt is told to start on it (its -platform argument), so that
// it never meets one before it that does not answer: one stuck would hold
// it for ever. When none answers, the fatal error's text names them all.
struct DisplayChoice {
    std::optional<std::string> platform;  // the entry for -platform
    std::optional<std::string> missing;   // the fatal error's text
};

// Nothing to do when the platform is left to Qt.
DisplayChoice choose_display(const DisplayEnvironment& env,
                             const std::function<DisplayAnswer(const DisplayAttempt&)>& answers = display_answers,
                             const PlatformPluginFinder& plugins = platform_plugin_found);

// The arguments Qt is given: the process's own, and Qt's -platform argument
// for the platform chosen, if any, where it wins over the user's and no
// argument of the user's takes it for its value.
std::vector<std::string> qt_arguments(const std::vector<std::string>& args, const std::optional<std::string>& platform);

}  // namespace nuvra
