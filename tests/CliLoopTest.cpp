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
#include <random>
#include <sstream>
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

// Waits, generously, for `done`; false when it never came.
bool eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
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
    step(5, 8, "a burst of writes", [&] {
        for (int i = 0; i < 8; ++i) {
            contents[3000 + i] = static_cast<char>(contents[3000 + i] ^ 0x40);
            write(image, contents);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    const std::string written = readFile(trace);
    EXPECT_EQ(written.substr(written.size() - 7), "37A 04\n");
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

// A pair names a device for each LPT; one device for both is a usage error.
TEST(CliLoop, PairTakesTwoDevices)
{
    TempFile image(randomBytes(16, 4), "rom.bin");
    FakeKernel kernel;
    const CliResult one = runCli({"--format", "bin", "--port", "/dev/parport0", "--pair", image.path()}, kernel);
    EXPECT_EQ(one.status, kExitUsage);
    EXPECT_NE(one.err.find("--pair needs a device for each LPT"), std::string::npos) << one.err;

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
