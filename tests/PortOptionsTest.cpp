// The port options on both programs' command lines: eprom-load's
// --list-ports, and the desktop program's --port, --help, --version and
// image, which it reads before any window exists.
#include "app/CommandLine.h"
#include "app/DesktopArguments.h"
#include "app/DesktopDisplay.h"
#include "support/FakeMachine.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/socket.h>
#include <thread>
#include <sys/un.h>
#include <unistd.h>

namespace eprom::test {
namespace {

TEST(PortOptions, ListPortsLoadsNothing)
{
    FakeMachine m;
    m.port("parport0", 0x2000);
    const CliResult r = runCli({"--list-ports"}, m.kernel);
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_NE(r.out.find("  /dev/parport0  0x2000  PCSPP,TRISTATE  free  you may open it\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nLPT 1: /dev/parport0 (0x2000)\nLPT 2: no port\n"), std::string::npos) << r.out;
    EXPECT_TRUE(m.kernel.calls.empty()) << "nothing opened";

    const CliResult withImage = runCli({"--list-ports", "rom.hex"}, m.kernel);
    EXPECT_EQ(withImage.status, kExitUsage);
    EXPECT_EQ(withImage.err, "eprom-load: --list-ports loads nothing: leave out the image\n"
                             "Run with --help for more information.\n");
    // A load's options would be dropped without a word.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--settle", "5"}, {"--full"}, {"--size", "2K"}, {"--dump", "d"}, {"--trace", "t"},
          {"--report=json"}, {"--report"}, {"--watch"}, {"--pair"}}) {
        std::vector<std::string> args{"--list-ports"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliResult r = runCli(args, m.kernel);
        EXPECT_EQ(r.status, kExitUsage) << extra.front();
        EXPECT_NE(r.err.find("--list-ports loads nothing: leave out " + extra.front().substr(0, 8)),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "") << extra.front();
    }
    EXPECT_EQ(runCli({"--format", "bin"}, m.kernel).status, kExitUsage); // no image, no listing
}

TEST(PortOptions, TheDesktopProgramsCommandLine)
{
    FakeMachine m;
    // Images the trace must not replace, whether or not they are the image.
    const std::string hexText = ":020000000102FB\n:00000001FF\n";
    const std::string srecText = "S1050000AABB95\nS9030000FC\n";
    TempFile hex(hexText, "rom.hex");
    TempFile srec(srecText, "rom.s19");
    const std::string binText("\x02\x00\xFF\x3C", 4); // a binary ROM image
    TempFile bin(binText, "rom.bin");
    struct Case {
        std::vector<std::string> args;
        std::optional<int> status; // nothing: the windows open
        std::string port, image;
        std::string out, err; // texts they must hold
        // clang-format off
    } const cases[] = {
        {{}, std::nullopt, "auto", "", "", ""},
        {{"rom.hex"}, std::nullopt, "auto", "rom.hex", "", ""},
        {{"--port", "sim", "rom.hex"}, std::nullopt, "sim", "rom.hex", "", ""},
        {{"--port=/dev/parport0,/dev/parport1"}, std::nullopt, "/dev/parport0,/dev/parport1", "", "", ""},
        {{"--help"}, kExitOk, "", "", "--port auto|sim|ppdev|raw|DEVICE[,DEVICE]", ""},
        {{"--version"}, kExitOk, "", "", "eprom-emulator " EPROM_VERSION "\n", ""},
        {{"--port", "lpt1"}, kExitUsage, "", "", "", "eprom-emulator: --port: must be auto, sim, ppdev, raw"},
        {{"--port", "/dev/lp0"}, kExitUsage, "", "", "",
         "eprom-emulator: /dev/lp0 is the printer driver's device (lp)"},
        {{"a.hex", "b.hex"}, kExitUsage, "", "", "", "eprom-emulator: "},
        // The reload loop's options; a trace never overwrites the image.
        {{"--watch", "--trace", "-", "rom.hex"}, std::nullopt, "auto", "rom.hex", "", ""},
        {{"--trace", "rom.hex", "rom.hex"}, kExitUsage, "", "", "", "eprom-emulator: --trace"},
        {{"--trace=", "rom.hex"}, kExitUsage, "", "", "", "eprom-emulator: --trace"},
        {{"--trace", "", "rom.hex"}, kExitUsage, "", "", "", "eprom-emulator: --trace: an empty value is not allowed"},
        {{"--trace", hex.path()}, kExitUsage, "", "", "",
         "eprom-emulator: --trace " + hex.path() + " holds an Intel HEX image"},
        {{"--trace", srec.path(), hex.path()}, kExitUsage, "", "", "",
         "eprom-emulator: --trace " + srec.path() + " holds an S-record image"},
        {{"--trace", bin.path(), hex.path()}, kExitUsage, "", "", "",
         "eprom-emulator: --trace " + bin.path() + " is no trace (it holds a byte 0x02 at offset 0)"},
        // A value apart from an option whose value goes joined to it is no
        // image; any other word is.
        {{"--fill", "00", "rom.hex"}, kExitUsage, "", "", "",
         "eprom-emulator: --fill 00: write the value joined to the option, as --fill=00"},
        {{"--poll", "100", "rom.hex"}, kExitUsage, "", "", "", "eprom-emulator: --poll 100: write the value joined "
         "to the option, as --poll=100"},
        {{"--report", "json", "rom.hex"}, kExitUsage, "", "", "", "eprom-emulator: "},
        {{"--fill", "rom.hex"}, std::nullopt, "auto", "rom.hex", "", ""},
        {{"--poll", "0x"}, std::nullopt, "auto", "0x", "", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::vector<const char*> argv{"eprom-emulator"};
        for (const std::string& arg : c.args)
            argv.push_back(arg.c_str());
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        DesktopArguments args;
        const std::optional<int> status =
            parseDesktopArguments(static_cast<int>(argv.size()), argv.data(), args, out, err, m.kernel);
        const std::string outText = drain(out);
        const std::string errText = drain(err);
        const std::string what = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(status, c.status) << what << ": " << errText;
        EXPECT_NE(outText.find(c.out), std::string::npos) << what << ": " << outText;
        EXPECT_NE(errText.find(c.err), std::string::npos) << what << ": " << errText;
        if (!status) {
            EXPECT_EQ(args.port, c.port) << what;
            EXPECT_EQ(args.image, c.image) << what;
            EXPECT_EQ(errText, "") << what;
        }
    }
    EXPECT_EQ(readFile(hex.path()), hexText);
    EXPECT_EQ(readFile(srec.path()), srecText);
    EXPECT_EQ(readFile(bin.path()), binText);
}

// The trace's close at the program's end names the write that failed, not
// whatever errno the event loop left behind (EAGAIN from a socket, typically).
TEST(PortOptions, TheDesktopTraceClosesWithTheFailuresReason)
{
    struct Case {
        const char* what;
        bool failedBefore;  // a flush after a load failed, and the stream dropped its bytes
        bool traceIsStdout; // "--trace -": flushed, never closed
        int status;         // the program's status before the close
        int expected;
        // clang-format off
    } const cases[] = {
        {"failing at the close", false, false, kExitOk, kExitFileError},
        {"failed after a load", true, false, kExitOk, kExitFileError},
        {"stdout failing", false, true, kExitOk, kExitFileError},
        {"ended by SIGTERM", false, false, 128 + 15, 128 + 15},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::FILE* trace = std::fopen("/dev/full", "w");
        ASSERT_NE(trace, nullptr);
        std::fputs("378 41\n37A 0C\n", trace);
        int earlier = 0;
        if (c.failedBefore) {
            errno = 0;
            EXPECT_NE(std::fflush(trace), 0);
            earlier = errno;
        }
        std::FILE* err = std::tmpfile();
        errno = EAGAIN; // stale, from the event loop
        const int status =
            closeDesktopTrace(trace, "/dev/full", c.status, earlier, c.traceIsStdout ? trace : nullptr, err);
        if (c.traceIsStdout)
            std::fclose(trace);
        EXPECT_EQ(status, c.expected) << c.what;
        EXPECT_EQ(drain(err), "eprom-emulator: cannot write the trace /dev/full: No space left on device\n") << c.what;
    }

    std::FILE* whole = std::tmpfile();
    std::fputs("37A 04\n", whole);
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(closeDesktopTrace(whole, "trace", kExitOk, 0, nullptr, err), kExitOk);
    EXPECT_EQ(drain(err), "");
}

// Before Qt aborts for want of a display, the program says what is missing
// and how to start it on a virtual X server; platforms that draw without
// a display server are Qt's to judge.
TEST(PortOptions, TheDesktopProgramNeedsADisplay)
{
    struct Case {
        std::map<std::string, std::string> environment;
        bool answers;          // the X server named by DISPLAY
        std::string answering; // the one Wayland socket a compositor answers on
        std::string said;      // empty: the windows open
        // clang-format off
    } const cases[] = {
        {{}, false, "", "eprom-emulator: no display found (DISPLAY and WAYLAND_DISPLAY are not set); "
                        "to run it on a virtual X server: xvfb-run -a eprom-emulator ..."},
        {{{"DISPLAY", ""}}, false, "", "no display found (DISPLAY and WAYLAND_DISPLAY are not set)"},
        {{{"DISPLAY", ":0"}}, true, "", ""},
        {{{"DISPLAY", ":99"}}, false, "", "eprom-emulator: cannot open the X display \":99\" (DISPLAY); "
                                          "to run it on a virtual X server: xvfb-run -a eprom-emulator ..."},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, false, "/run/user/1000/wayland-0",
         ""},
        {{{"WAYLAND_DISPLAY", "/tmp/w/compositor"}}, false, "/tmp/w/compositor", ""},
        // A WAYLAND_DISPLAY left behind by a session that has ended.
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, false, "",
         "eprom-emulator: cannot connect to the Wayland display \"/run/user/1000/wayland-0\" (WAYLAND_DISPLAY) and "
         "DISPLAY is not set; to run it on a virtual X server: xvfb-run -a eprom-emulator ..."},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, false, "/run/user/1000/wayland-1",
         "cannot connect to the Wayland display \"/run/user/1000/wayland-0\" (WAYLAND_DISPLAY) and DISPLAY is not set"},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, false, "wayland-0",
         "cannot connect to the Wayland display \"wayland-0\" (WAYLAND_DISPLAY; XDG_RUNTIME_DIR is not set) and "
         "DISPLAY is not set"},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"DISPLAY", ":0"}}, true, "", ""},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"DISPLAY", ":99"}}, false, "",
         "eprom-emulator: cannot open the X display \":99\" (DISPLAY) or connect to the Wayland display "
         "\"/run/user/1000/wayland-0\" (WAYLAND_DISPLAY); to run it on a virtual X server: xvfb-run -a eprom-emulator ..."},
        {{{"WAYLAND_SOCKET", "5"}}, false, "", ""},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, false, "", ""},
        {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, false, "", ""},
        {{{"QT_QPA_PLATFORM", "eglfs"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false, "", ""},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "/tmp/w/compositor"}}, false, "/tmp/w/compositor",
         "no display found (DISPLAY is not set)"},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_SOCKET", "5"}}, false, "", "no display found (DISPLAY is not set)"},
        {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, true, "", "no display found (WAYLAND_DISPLAY is not set)"},
        {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "/tmp/w/compositor"}}, true, "",
         "eprom-emulator: cannot connect to the Wayland display \"/tmp/w/compositor\"; to run it on a virtual X "
         "server: xvfb-run -a eprom-emulator ..."},
        {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, true, "", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        const DisplayCheck check{[&](const char* name) {
                                     const auto found = c.environment.find(name);
                                     return found != c.environment.end() ? found->second.c_str() : nullptr;
                                 },
                                 [&](const std::string&) { return c.answers; },
                                 [&](const std::string& socket) { return socket == c.answering; },
                                 {}};
        const std::optional<std::string> said = missingDisplay(check);
        std::string what;
        for (const auto& [name, value] : c.environment)
            what += name + "=" + value + " ";
        if (c.said.empty())
            EXPECT_EQ(said, std::nullopt) << what;
        else
            EXPECT_NE(said.value_or("").find(c.said), std::string::npos) << what << ": " << said.value_or("(nothing)");
    }
}

// A compositor that answers is of use only with Qt's Wayland platform
// plugin: without it Qt would abort, so X11 is taken where it answers, and
// otherwise the one line says what is missing. Where only one platform works
// and QT_QPA_PLATFORM chose none, Qt is told to take that one.
TEST(PortOptions, TheDesktopProgramNeedsQtsWaylandPlugin)
{
    const std::string socket = "/run/user/1000/wayland-0";
    struct Case {
        std::map<std::string, std::string> environment;
        bool answers; // the X server named by DISPLAY
        bool plugin;  // Qt's Wayland platform plugin is there
        std::string said;
        const char* platform; // for Qt; nullptr: its own choice
        // clang-format off
    } const cases[] = {
        {{{"WAYLAND_DISPLAY", socket}}, false, false,
         "eprom-emulator: cannot use the Wayland display \"" + socket + "\": Qt's Wayland platform plugin is not "
         "installed (Debian package qt6-wayland) and DISPLAY is not set; to run it on a virtual X server: "
         "xvfb-run -a eprom-emulator ...", nullptr},
        {{{"WAYLAND_DISPLAY", socket}, {"DISPLAY", ":0"}}, true, false, "", "xcb"},
        {{{"WAYLAND_DISPLAY", socket}, {"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, true, false, "", "xcb"},
        {{{"WAYLAND_DISPLAY", socket}, {"DISPLAY", ":99"}}, false, false,
         "eprom-emulator: cannot open the X display \":99\" (DISPLAY) or use the Wayland display \"" + socket +
         "\": Qt's Wayland platform plugin is not installed (Debian package qt6-wayland); to run it", nullptr},
        {{{"WAYLAND_SOCKET", "5"}}, false, false, "no display found (DISPLAY and WAYLAND_DISPLAY are not set)",
         nullptr},
        {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", socket}, {"DISPLAY", ":0"}}, true, false,
         "cannot use the Wayland display \"" + socket + "\": Qt's Wayland platform plugin is not installed", nullptr},
        {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"WAYLAND_DISPLAY", socket}, {"DISPLAY", ":0"}}, true, false, "",
         nullptr},
        // With the plugin: Wayland where no X display answers, else Qt's choice.
        {{{"WAYLAND_DISPLAY", socket}}, false, true, "", "wayland"},
        {{{"WAYLAND_DISPLAY", socket}, {"DISPLAY", ":99"}}, false, true, "", "wayland"},
        {{{"WAYLAND_SOCKET", "5"}}, false, true, "", "wayland"},
        {{{"WAYLAND_DISPLAY", socket}, {"DISPLAY", ":0"}}, true, true, "", nullptr},
        {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", socket}}, false, true, "", nullptr},
        {{{"DISPLAY", ":0"}}, true, true, "", "xcb"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const DisplayCheck check{[&](const char* name) {
                                     const auto found = c.environment.find(name);
                                     return found != c.environment.end() ? found->second.c_str() : nullptr;
                                 },
                                 [&](const std::string&) { return c.answers; },
                                 [&](const std::string& path) { return path == socket; },
                                 [&] { return c.plugin; }};
        const DisplayChoice choice = chooseDisplay(check);
        std::string what = c.plugin ? "plugin " : "no plugin ";
        for (const auto& [name, value] : c.environment)
            what += name + "=" + value + " ";
        if (c.said.empty())
            EXPECT_EQ(choice.missing, std::nullopt) << what;
        else
            EXPECT_NE(choice.missing.value_or("").find(c.said), std::string::npos)
                << what << ": " << choice.missing.value_or("(nothing)");
        EXPECT_STREQ(choice.platform != nullptr ? choice.platform : "Qt's", c.platform != nullptr ? c.platform : "Qt's")
            << what;
    }
}

// Where Qt's platform plugins are looked for, and what counts as its Wayland
// plugin: any libqwayland-*.so in a platforms folder.
TEST(PortOptions, QtsWaylandPluginIsFoundWhereQtLooks)
{
    const TempFile folder("", "empty");
    const std::filesystem::path root = folder.dir();
    for (const char* sub : {"qt/platforms", "extra/platforms", "own", "exe/platforms"})
        std::filesystem::create_directories(root / sub);
    const auto put = [&](const std::string& file) { std::ofstream(root / file) << "ELF"; };
    put("qt/platforms/libqxcb.so");
    put("qt/platforms/libqoffscreen.so");
    std::map<std::string, std::string> environment;
    const auto getenv = [&](const char* name) {
        const auto found = environment.find(name);
        return found != environment.end() ? found->second.c_str() : nullptr;
    };
    const auto found = [&] {
        return waylandPluginIn(platformPluginFolders(getenv, (root / "qt").string(), (root / "exe").string()));
    };
    EXPECT_FALSE(found()) << "only X11 and offscreen";
    put("exe/platforms/libqwayland-egl.so");
    EXPECT_TRUE(found()) << "beside the program";
    std::filesystem::remove(root / "exe/platforms/libqwayland-egl.so");
    environment["QT_PLUGIN_PATH"] = "/nonexistent:" + (root / "extra").string();
    put("extra/platforms/libqwayland-generic.so");
    EXPECT_TRUE(found()) << "in QT_PLUGIN_PATH";
    std::filesystem::remove(root / "extra/platforms/libqwayland-generic.so");
    environment["QT_QPA_PLATFORM_PLUGIN_PATH"] = (root / "own").string();
    put("own/libqwayland-xcomposite-glx.so");
    EXPECT_TRUE(found()) << "in QT_QPA_PLATFORM_PLUGIN_PATH";
    std::filesystem::remove(root / "own/libqwayland-xcomposite-glx.so");
    put("own/libqwayland-generic.so.debug");
    EXPECT_FALSE(found());
}

// A Wayland socket counts only while a compositor answers on it: the
// socket's file outlives the compositor, a name may point at something
// else, and a socket may accept a connection and never answer (a hung
// compositor, another program's socket): Qt's Wayland platform would wait
// there for ever.
TEST(PortOptions, AWaylandSocketCountsWhileACompositorAnswersOnIt)
{
    const TempFile folder("not a socket", "file");
    const auto socketAt = [](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
        EXPECT_EQ(::listen(fd, 4), 0);
        return fd;
    };
    // A compositor: takes the client's sync request and answers it with the
    // callback's "done" event (object 2, 12 bytes, opcode 0, a serial).
    const std::string live = (folder.dir() / "wayland-0").string();
    const int compositor = socketAt(live);
    std::thread answering([compositor] {
        const int client = ::accept(compositor, nullptr, nullptr);
        std::uint32_t request[3] = {};
        if (client >= 0 && ::recv(client, request, sizeof request, MSG_WAITALL) == sizeof request) {
            const std::uint32_t done[3] = {request[2], 12u << 16, 1};
            EXPECT_EQ(::send(client, done, sizeof done, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof done));
        }
        ::close(client);
    });
    const std::string gone = (folder.dir() / "wayland-1").string();
    ::close(socketAt(gone)); // its file stays
    const std::string silent = (folder.dir() / "wayland-2").string();
    const int neverAnswers = socketAt(silent); // the connection waits in its queue
    const struct Case {
        std::string path;
        bool answers;
    } cases[] = {
        {live, true},
        {gone, false},
        {silent, false},
        {(folder.dir() / "wayland-3").string(), false},
        {folder.path(), false},
        {folder.dir().string(), false},
        {"/" + std::string(200, 'w'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compositorAnswers(c.path, std::chrono::milliseconds(300)), c.answers) << c.path;
    answering.join();
    ::close(neverAnswers);
    ::close(compositor);
}

} // namespace
} // namespace eprom::test
