#include "app/DesktopDisplay.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <poll.h>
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
        return {'"' + name + '"', check.answers(name)};
    const std::string folder = variable(check, "XDG_RUNTIME_DIR");
    if (folder.empty())
        return {'"' + name + "\" (WAYLAND_DISPLAY; XDG_RUNTIME_DIR is not set)", false};
    const std::string path = folder + "/" + name;
    return {'"' + path + "\" (WAYLAND_DISPLAY)", check.answers(path)};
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

namespace {

// Connects to the Unix socket at `path` without blocking; a compositor whose
// queue of new clients is full (EAGAIN) is tried again until `deadline`.
int connectBefore(const std::string& path, std::chrono::steady_clock::time_point deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1; // the client library refuses such a name too
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (errno != EINTR && (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline))
            break;
        if (errno == EAGAIN)
            ::usleep(20000);
    }
    ::close(fd);
    return -1;
}

// Waits for `fd` to have something to read until `deadline`.
bool readableBefore(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0)
            return (waiting.revents & POLLIN) != 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

// The Wayland wire protocol: each message is the object's id, then the
// message's size in bytes (high 16 bits) and its opcode (low 16), in the
// machine's byte order, then its arguments. wl_display is object 1; its
// request 0, sync, makes a callback object (the id the client gives, here
// 2), which the compositor answers with that callback's "done" event, then
// wl_display's "delete_id" of it.
bool compositorAnswers(const std::string& path, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const int fd = connectBefore(path, deadline);
    if (fd < 0)
        return false;
    constexpr std::uint32_t kDisplay = 1, kCallback = 2, kSync = 0;
    const std::uint32_t sync[3] = {kDisplay, (12u << 16) | kSync, kCallback};
    bool answers = ::send(fd, sync, sizeof sync, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof sync);
    std::uint32_t reply[2] = {};
    std::size_t got = 0;
    while (answers && got < sizeof reply && readableBefore(fd, deadline)) {
        const ssize_t n = ::recv(fd, reinterpret_cast<char*>(reply) + got, sizeof reply - got, 0);
        if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN)))
            break;
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd);
    // An event of one of the two objects, at least as long as its header.
    return answers && got == sizeof reply && (reply[0] == kDisplay || reply[0] == kCallback) &&
           (reply[1] >> 16) >= 8;
}

} // namespace eprom
