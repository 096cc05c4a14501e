#include "app/DesktopDisplay.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace eprom {

namespace {

std::string variable(const DisplayCheck& check, const char* name)
{
    const char* value = check.environment(name);
    return value != nullptr ? value : "";
}

// "wayland;xcb" or "vnc:size=800x600": the platforms Qt tries, in order,
// without their options.
std::vector<std::string> platforms(const std::string& setting)
{
    std::vector<std::string> names;
    std::istringstream list(setting);
    for (std::string entry; std::getline(list, entry, ';');) {
        entry = entry.substr(0, entry.find(':'));
        if (!entry.empty())
            names.push_back(entry);
    }
    return names;
}

constexpr const char* kVirtualServer = "to run it on a virtual X server: xvfb-run -a eprom-emulator ...";

// The Wayland display that WAYLAND_DISPLAY names, as the Wayland client
// library finds it, and whether its compositor answers there.
struct WaylandDisplay {
    std::string named; // for the message
    bool answers = false;
};

WaylandDisplay waylandDisplay(const DisplayCheck& check, const std::string& name)
{
    if (name.front() == '/')
        return {'"' + name + '"', check.listening(name)};
    const std::string folder = variable(check, "XDG_RUNTIME_DIR");
    if (folder.empty())
        return {'"' + name + "\" (WAYLAND_DISPLAY; XDG_RUNTIME_DIR is not set)", false};
    const std::string path = folder + "/" + name;
    return {'"' + path + "\" (WAYLAND_DISPLAY)", check.listening(path)};
}

} // namespace

std::optional<std::string> missingDisplay(const DisplayCheck& check)
{
    bool x11 = true;
    bool wayland = true;
    if (const std::vector<std::string> chosen = platforms(variable(check, "QT_QPA_PLATFORM")); !chosen.empty()) {
        x11 = wayland = false;
        for (const std::string& name : chosen) {
            if (name == "xcb")
                x11 = true;
            else if (name.starts_with("wayland"))
                wayland = true;
            else
                return std::nullopt; // a platform that draws without a display server
        }
    }
    // A program that its compositor started hands it the connection itself.
    if (wayland && !variable(check, "WAYLAND_SOCKET").empty())
        return std::nullopt;
    const std::string waylandName = wayland ? variable(check, "WAYLAND_DISPLAY") : "";
    const WaylandDisplay compositor = waylandName.empty() ? WaylandDisplay{} : waylandDisplay(check, waylandName);
    if (compositor.answers)
        return std::nullopt;
    const std::string display = variable(check, "DISPLAY");
    if (x11 && !display.empty()) {
        if (check.connects(display))
            return std::nullopt;
        const std::string x = "eprom-emulator: cannot open the X display \"" + display + "\" (DISPLAY)";
        if (waylandName.empty())
            return x + "; " + kVirtualServer;
        return x + " or connect to the Wayland display " + compositor.named + "; " + kVirtualServer;
    }
    if (!waylandName.empty())
        return "eprom-emulator: cannot connect to the Wayland display " + compositor.named +
               (x11 ? " and DISPLAY is not set; " : "; ") + kVirtualServer;
    const char* unset = x11 && wayland ? "DISPLAY and WAYLAND_DISPLAY are not set"
                        : x11          ? "DISPLAY is not set"
                                       : "WAYLAND_DISPLAY is not set";
    return std::string("eprom-emulator: no display found (") + unset + "); " + kVirtualServer;
}

bool socketListening(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false; // the client library refuses such a name too
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    // EAGAIN: a compositor that is there, with its queue of new clients full.
    const bool there = result == 0 || errno == EAGAIN;
    ::close(fd);
    return there;
}

} // namespace eprom
