#pragma once

#include <functional>
#include <optional>
#include <string>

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
// a Wayland one be named by WAYLAND_DISPLAY and its socket accept a
// connection (`listening` tries it): a name relative to XDG_RUNTIME_DIR, or
// an absolute path. An ssh login or a tmux pane keeps a WAYLAND_DISPLAY
// whose compositor is long gone. Returns the one line to print when neither
// is so, nothing when the windows can open.
struct DisplayCheck {
    std::function<const char*(const char* name)> environment;   // getenv
    std::function<bool(const std::string& display)> connects;   // an X11 connection to it succeeds
    std::function<bool(const std::string& socket)> listening;   // a Wayland socket: see socketListening
};
std::optional<std::string> missingDisplay(const DisplayCheck& check);

// Whether a program accepts connections on the Unix socket at `path`: false
// for no file there, a file that is no socket, and a socket whose server has
// gone (its file stays behind).
bool socketListening(const std::string& path);

} // namespace eprom
