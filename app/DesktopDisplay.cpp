#include "app/DesktopDisplay.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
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

DisplayChoice chooseDisplay(const DisplayCheck& check)
{
    bool x11 = true;
    bool wayland = true;
    const std::vector<std::string> chosen = platforms(variable(check, "QT_QPA_PLATFORM"));
    if (!chosen.empty()) {
        x11 = wayland = false;
        for (const std::string& name : chosen) {
            if (name == "xcb")
                x11 = true;
            else if (name.starts_with("wayland"))
                wayland = true;
            else
                return {}; // a platform that draws without a display server
        }
    }
    const bool plugin = !check.waylandPlugin || check.waylandPlugin();
    const std::string display = variable(check, "DISPLAY");
    // Where Qt is left to choose, it may try X11 first; with no X display
    // that answers, it must take Wayland. Asked only once Wayland works.
    const auto onWayland = [&]() -> DisplayChoice {
        if (!chosen.empty() || (x11 && !display.empty() && check.connects(display)))
            return {};
        return {std::nullopt, "wayland"};
    };
    // A program that its compositor started hands it the connection itself.
    if (wayland && plugin && !variable(check, "WAYLAND_SOCKET").empty())
        return onWayland();
    const std::string waylandName = wayland ? variable(check, "WAYLAND_DISPLAY") : "";
    const WaylandDisplay compositor = waylandName.empty() ? WaylandDisplay{} : waylandDisplay(check, waylandName);
    if (compositor.answers && plugin)
        return onWayland();
    // What stands in Wayland's way, after "cannot".
    const std::string noWayland =
        compositor.answers ? "use the Wayland display " + compositor.named +
                                 ": Qt's Wayland platform plugin is not installed (Debian package qt6-wayland)"
                           : "connect to the Wayland display " + compositor.named;
    if (x11 && !display.empty()) {
        if (check.connects(display))
            return {std::nullopt, chosen.empty() ? "xcb" : nullptr};
        const std::string x = "eprom-emulator: cannot open the X display \"" + display + "\" (DISPLAY)";
        if (waylandName.empty())
            return {x + "; " + kVirtualServer};
        return {x + " or " + noWayland + "; " + kVirtualServer};
    }
    if (!waylandName.empty())
        return {"eprom-emulator: cannot " + noWayland + (x11 ? " and DISPLAY is not set; " : "; ") +
                kVirtualServer};
    const char* unset = x11 && wayland ? "DISPLAY and WAYLAND_DISPLAY are not set"
                        : x11          ? "DISPLAY is not set"
                                       : "WAYLAND_DISPLAY is not set";
    return {std::string("eprom-emulator: no display found (") + unset + "); " + kVirtualServer};
}

std::optional<std::string> missingDisplay(const DisplayCheck& check)
{
    return chooseDisplay(check).missing;
}

std::vector<std::string> platformPluginFolders(const std::function<const char*(const char* name)>& environment,
                                               const std::string& qtPlugins, const std::string& programFolder)
{
    std::vector<std::string> folders;
    const auto value = [&](const char* name) {
        const char* text = environment(name);
        return std::string(text != nullptr ? text : "");
    };
    if (const std::string platformPath = value("QT_QPA_PLATFORM_PLUGIN_PATH"); !platformPath.empty())
        folders.push_back(platformPath);
    std::istringstream list(value("QT_PLUGIN_PATH"));
    for (std::string folder; std::getline(list, folder, ':');)
        if (!folder.empty())
            folders.push_back(folder + "/platforms");
    for (const std::string& folder : {qtPlugins, programFolder})
        if (!folder.empty())
            folders.push_back(folder + "/platforms");
    return folders;
}

bool waylandPluginIn(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (name.starts_with("libqwayland-") && name.ends_with(".so"))
                return true;
        }
    }
    return false;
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
