#include "app/DesktopDisplay.h"

#include <sstream>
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
    if (wayland && !variable(check, "WAYLAND_DISPLAY").empty())
        return std::nullopt;
    const std::string display = variable(check, "DISPLAY");
    if (x11 && !display.empty()) {
        if (check.connects(display))
            return std::nullopt;
        return "eprom-emulator: cannot open the X display \"" + display + "\" (DISPLAY); " + kVirtualServer;
    }
    const char* unset = x11 && wayland ? "DISPLAY and WAYLAND_DISPLAY are not set"
                        : x11          ? "DISPLAY is not set"
                                       : "WAYLAND_DISPLAY is not set";
    return std::string("eprom-emulator: no display found (") + unset + "); " + kVirtualServer;
}

} // namespace eprom
