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
// QT_QPA_PLATFORM naming a platform that needs no display server
// (offscreen, minimal, vnc, linuxfb, eglfs, ...) is left to Qt. Otherwise an
// X11 display must be named by DISPLAY and answer (`connects` tries it), or
// a Wayland one be named by WAYLAND_DISPLAY. Returns the one line to print
// when neither is so, nothing when the windows can open.
struct DisplayCheck {
    std::function<const char*(const char* name)> environment; // getenv
    std::function<bool(const std::string& display)> connects; // an X11 connection to it succeeds
};
std::optional<std::string> missingDisplay(const DisplayCheck& check);

} // namespace eprom
