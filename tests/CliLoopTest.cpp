// The firmware developer's loop on the built eprom-load: --watch reloading
// on every way a new image appears, --pair loading both lanes of a 16-bit
// board, and the refusal of USB printer adapters.
#include "app/CommandLine.h"
#include "support/FakeKernel.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace eprom::test {
namespace {

namespace fs = std::filesystem;

std::size_t count(const std::string& text, const std::string& piece)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

void write(const fs::path& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// One watch, driven through the ways a new image appears. After each, the
// program prints one line, sends exactly the changed bytes (the strobes in
// the trace) and leaves the dump equal to the image over erased memory.
TEST(CliLoop, WatchReloadsOnEveryKindOfChange)
{
    TempFile folder("");
    const fs::path image = folder.dir() / "rom.bin";
    const fs::path trace = folder.dir() / "trace";
    const fs::path dump = folder.dir() / "dump";
    const fs::path out = folder.dir() / "out";
    std::string contents = randomBytes(4096, 5);
    write(image, contents);

    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = startLoader({"--format", "bin", "--port", "sim", "--watch", "--settle", "1000", "--trace",
                                     trace.string(), "--dump", dump.string(), image.string()},
                                    outFd);
    ::close(outFd);
    ASSERT_GE(child, 0);
    const auto lines = [&] { return count(readFile(out), "\n"); };
    const auto strobes = [&] { return count(readFile(trace), "37A 0D\n"); };
    // Makes a change, then waits for load number `load` and looks at it.
    const auto step = [&](std::size_t load, std::size_t sent, const char* what, const std::function<void()>& change) {
        SCOPED_TRACE(what);
        // The first load starts with the program, perhaps before this reads.
        const std::size_t before = load == 1 ? 0 : strobes();
        change();
        ASSERT_TRUE(eventually([&] { return lines() >= load; })) << "no load";
        std::this_thread::sleep_for(std::chrono::milliseconds(2000)); // a second load would have come by now
        EXPECT_EQ(lines(), load) << "one load per change";
        EXPECT_EQ(strobes() - before, sent);
        std::string memory(65536, '\xFF');
        memory.replace(0, contents.size(), contents);
        EXPECT_TRUE(readFile(dump) == memory);
    };
    step(1, 4096, "the first load is full", [] {});
    step(2, 1, "replaced by renaming a new file over it", [&] {
        contents[100] = static_cast<char>(~contents[100]);
        write(folder.dir() / "new.bin", contents);
        fs::rename(folder.dir() / "new.bin", image);
    });
    step(3, 4, "rewritten in place", [&] {
        for (int i = 0; i < 4; ++i)
            contents[2000 + i] = static_cast<char>(contents[2000 + i] + 1);
        write(image, contents);
    });
    step(4, 0, "deleted and made again", [&] {
        fs::remove(image);
        write(image, contents);
    });
    // A slow writer keeps the file open: the load waits for the settle
    // time after its last write.
    step(5, 8, "a slow writer", [&] {
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        for (int i = 0; i < 8; ++i) {
            contents[3000 + i] = static_cast<char>(contents[3000 + i] ^ 0x40);
            file.seekp(3000 + i);
            file.put(contents[3000 + i]);
            file.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // A build that deletes its output first: one line says so, and the
    // image made again later gets only what changed, as nothing reached the
    // emulator meanwhile.
    fs::remove(image);
    ASSERT_TRUE(eventually([&] { return lines() >= 6; })) << "no line about the missing image";
    EXPECT_NE(readFile(out).find("is gone; waiting for it to come back"), std::string::npos);
    step(7, 2, "made again after a while", [&] {
        contents[10] = static_cast<char>(~contents[10]);
        contents[20] = static_cast<char>(~contents[20]);
        write(image, contents);
    });

    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    const std::string written = readFile(trace);
    EXPECT_EQ(written.substr(written.size() - 7), "37A 04\n");
}

// The line a watch prints when its image is gone: in JSON mode one JSON
// object like every other line, told from a load by its "event"; as text,
// one line however the name is spelt, quoted as coreutils quotes it.
TEST(CliLoop, TheLineOfAnImageThatIsGone)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* goneLine; // after the time and a blank; the name as it is written there
        // clang-format off
    } const cases[] = {
        {"rom.bin", {"--report=json"}, R"("event":"gone","image":"DIR/rom.bin"})"},
        {"r\xFFm\n.bin", {"--report=json"}, R"("event":"gone","image":"DIR/r\u00FFm\u000A.bin"})"},
        {"rom\n.bin", {}, R"(DIR/rom'$'\n''.bin' is gone; waiting for it to come back)"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.goneLine);
        TempFile folder("");
        const fs::path image = folder.dir() / c.name;
        const fs::path out = folder.dir() / "out";
        write(image, ":020000000102FB\n:00000001FF\n");
        std::vector<std::string> args{"--port", "sim", "--watch"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(image.string());
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t child = startLoader(args, outFd);
        ::close(outFd);
        ASSERT_GE(child, 0);
        ASSERT_TRUE(eventually([&] { return count(readFile(out), "\n") >= 1; })) << "no load";
        fs::remove(image);
        ASSERT_TRUE(eventually([&] { return count(readFile(out), "\n") >= 2; })) << "no line about the image";
        ::kill(child, SIGINT);
        EXPECT_EQ(exitStatusOf(child), 130);
        const std::string text = readFile(out);
        EXPECT_EQ(count(text, "\n"), 2u) << text;
        const std::string second = text.substr(text.find('\n') + 1);
        std::string expected = c.goneLine;
        const std::string dir = folder.dir().string();
        expected.replace(expected.find("DIR"), 3, c.options.empty() ? "'" + dir : dir);
        EXPECT_NE(second.find(expected), std::string::npos) << second;
        if (!c.options.empty()) {
            EXPECT_EQ(second.substr(0, 9), R"({"time":")") << second;
            EXPECT_EQ(second.back(), '\n');
            EXPECT_EQ(text.front(), '{');
        }
    }
}

// Something else than a regular file in the image's place (a FIFO here) is
// said once and never opened: a FIFO's open would wait for a writer that
// never comes. The watch goes on, and a regular file put back loads.
TEST(CliLoop, AFifoInTheImagesPlaceIsWaitedPast)
{
    TempFile folder("");
    const fs::path image = folder.dir() / "rom.bin";
    const fs::path out = folder.dir() / "out";
    write(image, "first");
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = startLoader({"--format", "bin", "--port", "sim", "--watch", "--settle", "50", image.string()},
                                    outFd);
    ::close(outFd);
    ASSERT_GE(child, 0);
    const auto lines = [&] { return count(readFile(out), "\n"); };
    ASSERT_TRUE(eventually([&] { return lines() >= 1; })) << "no first load";

    fs::remove(image);
    ASSERT_EQ(::mkfifo(image.c_str(), 0644), 0);
    ASSERT_TRUE(eventually([&] { return lines() >= 2; })) << "nothing said of the FIFO";
    ::chmod(image.c_str(), 0600); // a change that leaves it a FIFO: nothing more to say
    write(folder.dir() / "new.bin", "second");
    fs::rename(folder.dir() / "new.bin", image);
    ASSERT_TRUE(eventually([&] { return lines() >= 3; })) << "the regular file put back did not load\n"
                                                           << readFile(out);
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    const std::string text = readFile(out);
    EXPECT_EQ(count(text, "\n"), 3u) << text;
    EXPECT_EQ(count(text, "is a FIFO, not an image file; waiting for a regular file in its place\n"), 1u) << text;
    EXPECT_EQ(count(text, "End Of Obj File  6 bytes written\n"), 1u) << text;
}

// A pair's two halves come from one read of the image: a save that lands
// while LPT 1's half is being sent (made certain by the stand-in kernel,
// at LPT 1's third port write) leaves LPT 2 the other half of the same
// version, as a load without that save sends.
TEST(CliLoop, APairGetsOneVersionOfTheImage)
{
    const std::string before = randomBytes(16, 4);
    TempFile image(before, "rom.bin");
    const std::vector<std::string> args{"--format", "bin", "--port", "/dev/parport0,/dev/parport1", "--pair",
                                        image.path()};
    FakeKernel unsaved;
    ASSERT_EQ(runCli(args, unsaved).status, kExitOk);

    FakeKernel kernel;
    int writes = 0;
    kernel.onCall = [&](const std::string& call) {
        if (call.rfind("PPWDATA", 0) == 0 && ++writes == 3) {
            write(image.dir() / "new.bin", randomBytes(16, 5));
            fs::rename(image.dir() / "new.bin", image.path());
        }
    };
    const CliResult r = runCli(args, kernel);
    EXPECT_EQ(r.status, kExitOk) << r.err;
    ASSERT_EQ(readFile(image.path()), randomBytes(16, 5)) << "the save was made";
    EXPECT_EQ(kernel.only("PPWDATA"), unsaved.only("PPWDATA"));
}

// --pair is the two single-lane loads in one command: the even bytes go to
// the first port's emulator, the odd ones to the second's.
TEST(CliLoop, PairLoadsEachLaneIntoItsEmulator)
{
    TempFile image(randomBytes(1000, 9), "rom.bin");
    const std::string dir = image.dir().string();
    for (const auto& [pair, evenLpt, oddLpt] :
         {std::tuple{std::string("1,2"), 1, 2}, std::tuple{std::string("2,1"), 2, 1}}) {
        SCOPED_TRACE(pair);
        const CliResult r = runCli({"--format", "bin", "--port", "sim", "--pair", pair, "--dump", dir + "/m.bin",
                                    "--trace", dir + "/t", image.path()});
        EXPECT_EQ(r.status, kExitOk) << r.err;
        EXPECT_EQ(r.out, "LPT " + std::to_string(evenLpt) + ": Offset = 0000 H  End Of ObjFile Even\nLPT " +
                             std::to_string(oddLpt) + ": Offset = 0000 H  End Of ObjFile Odd\n");
        for (const auto& [lane, lpt] :
             {std::pair{std::string("even"), evenLpt}, std::pair{std::string("odd"), oddLpt}}) {
            ASSERT_EQ(runCli({"--format", "bin", "--port", "sim", "--lane", lane, "--dump", dir + "/single.bin",
                              image.path()})
                          .status,
                      kExitOk);
            EXPECT_TRUE(readFile(dir + "/m.lpt" + std::to_string(lpt) + ".bin") == readFile(dir + "/single.bin"))
                << lane;
        }
        const std::string trace = readFile(dir + "/t");
        EXPECT_EQ(count(trace, "37A 0D\n"), 500u);
        EXPECT_EQ(count(trace, "27A 0D\n"), 500u);
    }
}

// In a pair the offset moves where the bytes land, never which emulator
// they go to: LPT 1 gets the bytes of even image address, whatever the
// offset's parity. (--lane alone keeps the offset's parity.)
TEST(CliLoop, PairOffsetMovesTheBytesButNeverSwapsTheLanes)
{
    TempFile bin(std::string("\x11\x22\x33\x44", 4), "rom.bin");
    TempFile hex(":0410000011223344EE\n:00000001FF\n", "rom.hex");
    const std::string dir = bin.dir().string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<int, int> even, odd; // what each emulator holds
        // clang-format off
    } const cases[] = {
        {"binary, odd offset", {"--format", "bin", bin.path()}, {{1, 0x11}, {2, 0x33}}, {{1, 0x22}, {2, 0x44}}},
        {"Intel HEX by record, odd offset", {hex.path()}, {{0x1001, 0x11}, {0x1002, 0x33}},
         {{0x1001, 0x22}, {0x1002, 0x44}}},
        {"Intel HEX halved, odd offset", {"--lane-address", "halved", hex.path()}, {{0x0801, 0x11}, {0x0802, 0x33}},
         {{0x0801, 0x22}, {0x0802, 0x44}}},
    };
    // clang-format on
    const auto held = [](const std::string& path) {
        std::map<int, int> bytes;
        const std::string memory = readFile(path);
        for (std::size_t a = 0; a < memory.size(); ++a)
            if (static_cast<unsigned char>(memory[a]) != 0xFF)
                bytes[static_cast<int>(a)] = static_cast<unsigned char>(memory[a]);
        return bytes;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--port", "sim", "--pair", "--offset", "0001", "--dump", dir + "/m.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(runCli(args).status, kExitOk);
        EXPECT_EQ(held(dir + "/m.lpt1.bin"), c.even);
        EXPECT_EQ(held(dir + "/m.lpt2.bin"), c.odd);
    }
}

// Both ports are claimed before anything is written: when one cannot be,
// the other is left untouched.
TEST(CliLoop, PairWritesNothingUnlessBothPortsCanBeHad)
{
    TempFile image(randomBytes(16, 4), "rom.bin");
    const std::string tree = (image.dir() / "parport").string();
    fs::create_directories(tree + "/parport0");
    std::ofstream(tree + "/parport0/base-addr") << "888\t1912\n"; // LPT 1 only
    FakeKernel kernel;
    kernel.parportRoot = tree;
    // auto as well: with a printer port on the machine, LPT 2 is not made
    // up by the simulated emulator while the even bytes go to hardware.
    for (const char* choice : {"ppdev", "auto"}) {
        kernel.calls.clear();
        const CliResult r = runCli({"--format", "bin", "--port", choice, "--pair", image.path()}, kernel);
        EXPECT_EQ(r.status, kExitFileError) << choice;
        EXPECT_NE(r.err.find("eprom-load: No printer port for LPT 2: the kernel's printer ports are /dev/parport0 "
                             "(0x378, LPT 1)"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(kernel.only("PPW").empty()) << "nothing written to LPT 1";
    }
}

// A pair names a device for each LPT; one device for both, also under two
// names, is a usage error.
TEST(CliLoop, PairTakesTwoDevices)
{
    TempFile image(randomBytes(16, 4), "rom.bin");
    FakeKernel kernel;
    const std::string link = (image.dir() / "null-link").string();
    std::filesystem::create_symlink("/dev/null", link);
    struct Case {
        std::string port;
        const char* err;
        // clang-format off
    } const cases[] = {
        {"/dev/parport0", "--pair needs a device for each LPT"},
        {"/dev/parport0,/dev/parport0", "--pair needs two different ports, but /dev/parport0 and /dev/parport0 are one device"},
        {"/dev/parport0,/dev/../dev/parport0", "are one device"},
        {"/dev/null," + link, "are one device"}, // a symbolic link to the same node
    };
    // clang-format on
    for (const auto& c : cases) {
        const CliResult r = runCli({"--format", "bin", "--port", c.port, "--pair", image.path()}, kernel);
        EXPECT_EQ(r.status, kExitUsage) << c.port;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_TRUE(kernel.calls.empty()) << "nothing opened";

    const CliResult two =
        runCli({"--format", "bin", "--port", "/dev/parport0,/dev/parport1", "--pair", image.path()}, kernel);
    EXPECT_EQ(two.status, kExitOk) << two.err;
    EXPECT_EQ(kernel.only("open"), (std::vector<std::string>{"open /dev/parport0", "open /dev/parport1"}));
    EXPECT_EQ(kernel.only("PPWDATA").size(), 3u * 16) << "8 bytes each, and 16 address bytes";
}

TEST(CliLoop, UsbPrinterAdapterIsRefused)
{
    TempFile image(randomBytes(16, 4), "rom.bin");
    const CliResult r = runCli({"--format", "bin", "--port", "/dev/usb/lp0", image.path()});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_NE(r.err.find("USB printer adapters only print"), std::string::npos) << r.err;
}

} // namespace
} // namespace eprom::test
