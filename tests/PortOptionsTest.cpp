// The port options on both programs' command lines: eprom-load's
// --list-ports, and the desktop program's --port, --help, --version and
// image, which it reads before any window exists.
#include "app/CommandLine.h"
#include "app/DesktopArguments.h"
#include "support/FakeMachine.h"
#include "support/RunCli.h"

#include <gtest/gtest.h>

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
}

} // namespace
} // namespace eprom::test
