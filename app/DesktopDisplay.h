#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace eprom {

// Whether the windows have somewhere to open, asked before Qt is: Qt's X11
// and Wayland platforms abort the program (SIGABRT and a hint to reinstall
// it) when they find no display, which over ssh or on a console tells the
// user nothing.
//
// QT_QPA_PLATFORM naming a platform that needs no display server (of what
// Qt 6.4 ships: offscreen, minimal, minimalegl, vnc, linuxfb, eglfs,
// vkkhrdisplay; or a plugin of someone else's) is left to Qt. Otherwise an
// X11 display must be named by DISPLAY and answer (`connects` tries it), or
// a Wayland one be named by WAYLAND_DISPLAY and a compositor answer on its
// socket (`answers` tries it): a name relative to XDG_RUNTIME_DIR, or an
// absolute path. An ssh login or a tmux pane keeps a WAYLAND_DISPLAY whose
// compositor is long gone; a socket that accepts and never answers (a
// compositor hung, or another program's socket) would hold Qt's Wayland
// platform in its first round trip for ever. Wayland also needs Qt's Wayland platform
// plugin (`waylandPlugin` finds it; Debian ships it apart, in qt6-wayland):
// without it a compositor that answers is of no use, and Qt would abort.
struct DisplayCheck {
    std::function<const char*(const char* name)> environment;   // getenv
    std::function<bool(const std::string& display)> connects;   // an X11 connection to it succeeds
    std::function<bool(const std::string& socket)> answers;     // a Wayland socket: see compositorAnswers
    std::function<bool()> waylandPlugin;                        // Qt can load it; unset: it can
};

// What the check found: the one line to print when no display can be used,
// and otherwise the platform Qt must take where only that one works and
// QT_QPA_PLATFORM chose none ("xcb": a compositor answers but Qt has no
// plugin for it; "wayland": no X display, where Qt would try X11 first).
struct DisplayChoice {
    std::optional<std::string> missing;
    const char* platform = nullptr; // null: Qt's own choice
};
DisplayChoice chooseDisplay(const DisplayCheck& check);
// Only the line: nothing when the windows can open.
std::optional<std::string> missingDisplay(const DisplayCheck& check);

// The folders Qt looks for its platform plugins in, for the environment
// `environment` gives: QT_QPA_PLATFORM_PLUGIN_PATH as it is, the
// `platforms` folder of each folder of QT_PLUGIN_PATH, of Qt's own plugin
// folder (`qtPlugins`, QLibraryInfo's PluginsPath) and of the program's
// folder (`programFolder`).
std::vector<std::string> platformPluginFolders(const std::function<const char*(const char* name)>& environment,
                                               const std::string& qtPlugins, const std::string& programFolder);
// Whether one of `folders` holds a Wayland platform plugin of Qt's
// (libqwayland-generic.so, libqwayland-egl.so, ...). Asked without a
// QGuiApplication, which would abort for want of it.
bool waylandPluginIn(const std::vector<std::string>& folders);

// Whether a Wayland compositor answers on the Unix socket at `path` within
// `wait`: a sync request gets its reply. False for no file there, a file
// that is no socket, a socket whose server has gone (its file stays
// behind), and one that accepts but does not answer in time.
inline constexpr std::chrono::milliseconds kCompositorWait{2000};
bool compositorAnswers(const std::string& path, std::chrono::milliseconds wait = kCompositorWait);

} // namespace eprom
