// The firmware developer's loop on the built eprom-load: --watch reloading
// on every way a new image appears, --pair loading both lanes of a 16-bit
// board, and the refusal of USB printer adapters.
#include "app/CommandLine.h"
#include "app/StopSignals.h"
#include "support/FakeKernel.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"
#include "support/ToolDir.h"
#include "support/WatchIdle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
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
    // The loads' lines; the watch says others besides (gone, back).
    const auto lines = [&] { return count(readFile(out), " written\n"); };
    const auto strobes = [&] { return count(readFile(trace), "37A 0D\n"); };
    // Makes a change, then waits for load number `load` and looks at it.
    const auto step = [&](std::size_t load, std::size_t sent, const char* what, const std::function<void()>& change) {
        SCOPED_TRACE(what);
        // The first load starts with the program, perhaps before this reads.
        const std::size_t before = load == 1 ? 0 : strobes();
        change();
        ASSERT_TRUE(eventually([&] { return lines() >= load; })) << "no load";
        // A second load would come before the watch sleeps with nothing
        // pending (or within the 2 s where that cannot be seen).
        watchSleeps(child, std::chrono::milliseconds(2000));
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
    step(4, 1, "deleted and made again", [&] {
        fs::remove(image);
        contents[50] = static_cast<char>(~contents[50]);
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
    ASSERT_TRUE(eventually([&] { return readFile(out).find(" is gone; waiting for it to come back\n") != std::string::npos; }))
        << "no line about the missing image";
    step(6, 2, "made again after a while", [&] {
        contents[10] = static_cast<char>(~contents[10]);
        contents[20] = static_cast<char>(~contents[20]);
        write(image, contents);
    });
    const std::string said = readFile(out);
    EXPECT_EQ(count(said, "\n"), 8u) << said;
    EXPECT_LT(said.find(" is gone; waiting for it to come back\n"), said.find(" " + image.string() + " is back\n")) << said;

    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    const std::string written = readFile(trace);
    EXPECT_EQ(written.substr(written.size() - 7), "37A 04\n");
}

// A change that brings the bytes the emulator got from the last load (a
// `touch -r`, the same bytes written again, a cached attribute seen late) is
// no load: no claim of the port, nothing in the trace, and one line says
// that nothing was sent (JSON: an "unchanged" event), once for a pair. With
// --full the same changes load in full: `touch rom.hex` reloads an emulator
// that lost its memory.
TEST(CliLoop, AVersionAlreadyLoadedIsNoLoad)
{
    const std::string unchanged = " unchanged since the last load: nothing sent (--full sends every byte)\n";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::size_t emulators;
        std::string saidPerChange; // the line of each unchanged version, after the image's name
        std::size_t strobesPerChange;
    } const cases[] = {
        {"changes only", {}, 1, unchanged, 0},
        {"--full", {"--full"}, 1, "End Of Obj File  4096 bytes written\n", 4096},
        {"--pair", {"--pair", "1,2"}, 2, unchanged, 0},
        {"JSON", {"--report=json"}, 1, R"(","event":"unchanged","image":")", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile folder("");
        const fs::path image = folder.dir() / "rom.bin";
        const fs::path trace = folder.dir() / "trace";
        const fs::path out = folder.dir() / "out";
        const std::string contents = randomBytes(4096, 7);
        write(image, contents);
        std::vector<std::string> args{"--format", "bin", "--port", "sim", "--watch", "--trace", trace.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(image.string());
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t child = startLoader(args, outFd);
        ::close(outFd);
        ASSERT_GE(child, 0);
        const auto lines = [&] { return count(readFile(out), "\n"); };
        const auto said = [&] { return count(readFile(out), c.saidPerChange); };
        // LPT 1's strobes and, with --pair, LPT 2's.
        const auto strobes = [&] { return count(readFile(trace), "7A 0D\n"); };
        // Every emulator's first load is in the trace before its line.
        ASSERT_TRUE(eventually([&] { return lines() >= c.emulators; })) << "no first load";
        ASSERT_TRUE(watchSleeps(child, std::chrono::milliseconds(2000)));
        EXPECT_EQ(strobes(), 4096u); // a pair: half of it each
        const std::size_t before = strobes();
        const auto same = [&](const char* how, const std::function<void()>& change) {
            SCOPED_TRACE(how);
            const std::size_t linesBefore = lines();
            const std::size_t saidBefore = said();
            const std::size_t strobesBefore = strobes();
            change();
            ASSERT_TRUE(eventually([&] { return said() > saidBefore; })) << "nothing said\n" << readFile(out);
            // A second line would come before the watch sleeps with nothing
            // pending.
            watchSleeps(child, std::chrono::milliseconds(2000));
            EXPECT_EQ(lines(), linesBefore + 1) << readFile(out);
            EXPECT_EQ(said(), saidBefore + 1);
            EXPECT_EQ(strobes() - strobesBefore, c.strobesPerChange);
        };
        same("the same bytes written again", [&] { write(image, contents); });
        same("touch -r", [&] {
            const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
            ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
        });
        if (c.saidPerChange == unchanged) {
            EXPECT_NE(readFile(out).find(" " + image.string() + unchanged), std::string::npos) << readFile(out);
        }
        // A real change after them is loaded, and only it.
        std::string changed = contents;
        changed[7] = static_cast<char>(~changed[7]);
        const std::size_t linesBefore = lines();
        write(image, changed);
        ASSERT_TRUE(eventually([&] { return lines() >= linesBefore + c.emulators; }))
            << "the real change was not loaded";
        watchSleeps(child, std::chrono::milliseconds(2000));
        EXPECT_EQ(strobes() - before, 2 * c.strobesPerChange + (c.strobesPerChange > 0 ? 4096 : 1));
        ::kill(child, SIGINT);
        EXPECT_EQ(exitStatusOf(child), 130);
    }
}

// A writer that keeps the image open (hexedit saves in place and closes only
// as it quits; `exec 3>>rom.hex`), here one that opened it before the watch
// started: the first load comes, each save in place loads while the file is
// still held, and one line names the process, in text and in JSON.
TEST(CliLoop, AWriterThatKeepsTheImageOpenIsNamedAndItsSavesLoad)
{
    struct Case {
        std::vector<std::string> options;
        std::string named;
        std::string pid; // how the process is named, around its pid
    } const cases[] = {
        {{}, " is held open for writing by ", " (pid PID); loading each save that stays unchanged for 200 ms\n"},
        {{"--report=json"}, "\"event\":\"held-open\",\"image\":", ",\"pid\":PID,\"program\":\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        TempFile folder("");
        const fs::path image = folder.dir() / "rom.bin";
        const fs::path out = folder.dir() / "out";
        std::string contents = randomBytes(1024, 11);
        write(image, contents);
        const int writer = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        std::vector<std::string> args{"--format", "bin", "--port", "sim", "--watch"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(image.string());
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t child = startLoader(args, outFd);
        ::close(outFd);
        ASSERT_GE(child, 0);
        const auto loads = [&] { return count(readFile(out), "\n") - count(readFile(out), c.named); };
        EXPECT_TRUE(eventually([&] { return loads() >= 1; })) << "no first load";
        contents[5] = static_cast<char>(~contents[5]);
        ASSERT_EQ(::pwrite(writer, contents.data(), contents.size(), 0), static_cast<ssize_t>(contents.size()));
        EXPECT_TRUE(eventually([&] { return loads() >= 2; })) << "the save in place was not loaded";
        EXPECT_EQ(count(readFile(out), c.named), 1u) << readFile(out);
        std::string pid = c.pid;
        pid.replace(pid.find("PID"), 3, std::to_string(::getpid()));
        EXPECT_NE(readFile(out).find(pid), std::string::npos) << "the test holds it\n" << readFile(out);
        if (!c.options.empty()) {
            EXPECT_NE(readFile(out).find(",\"settle\":200}\n"), std::string::npos) << readFile(out);
        }
        ::close(writer);
        ::kill(child, SIGINT);
        EXPECT_EQ(exitStatusOf(child), 130);
    }
}

// A build step that truncates the image and keeps it open (`fix.py < a.hex
// > rom.hex`) has only begun while the file is empty or holds no whole
// record: past the settle time its writer is named, and nothing is loaded,
// not even the fill, so the emulator keeps the last image. What the writer
// then finishes loads, and only what differs from that last image is sent.
TEST(CliLoop, AWriterThatHasOnlyBegunLeavesTheEmulatorAsItWas)
{
    struct Case {
        const char* what;
        const char* format;
        std::string first;
        std::string begun; // what the writer holds past the settle time
        std::string next;
        std::size_t sent; // bytes that differ between the two versions
    } const cases[] = {
        {"a binary image held empty", "bin", randomBytes(256, 12), "", "", 2},
        {"an Intel HEX image inside its first record", "ihex", ":08000000112233445566778894\n:00000001FF\n",
         ":0800000011", ":08000000112233445566779983\n:00000001FF\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile folder("");
        const fs::path image = folder.dir() / "rom";
        const fs::path trace = folder.dir() / "trace";
        const fs::path dump = folder.dir() / "dump";
        const fs::path out = folder.dir() / "out";
        std::string next = c.next;
        if (next.empty()) {
            next = c.first;
            next[3] = static_cast<char>(~next[3]);
            next[200] = static_cast<char>(~next[200]);
        }
        write(image, c.first);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t child = startLoader({"--format", c.format, "--port", "sim", "--watch", "--fill", "--trace",
                                         trace.string(), "--dump", dump.string(), image.string()},
                                        outFd);
        ::close(outFd);
        ASSERT_GE(child, 0);
        const auto lines = [&] { return count(readFile(out), "\n"); };
        const auto strobes = [&] { return count(readFile(trace), "37A 0D\n"); };
        ASSERT_TRUE(eventually([&] { return lines() >= 1; })) << "no first load";
        ASSERT_TRUE(watchSleeps(child, std::chrono::milliseconds(2000)));
        const std::size_t firstStrobes = strobes();
        EXPECT_EQ(firstStrobes, 65536u) << "the image and the fill";
        const std::string firstMemory = readFile(dump);

        const int writer = ::open(image.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, c.begun.data(), c.begun.size()), static_cast<ssize_t>(c.begun.size()));
        // Named: it has kept the file past the settle time, when a version
        // that could be loaded would have been.
        ASSERT_TRUE(eventually([&] { return readFile(out).find(" is held open for writing by ") != std::string::npos; }))
            << readFile(out);
        EXPECT_EQ(lines(), 2u) << readFile(out);
        EXPECT_EQ(strobes(), firstStrobes) << "nothing sent while the writer has only begun";
        EXPECT_TRUE(readFile(dump) == firstMemory);

        const std::string rest = next.substr(c.begun.size());
        ASSERT_EQ(::write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        ::close(writer);
        ASSERT_TRUE(eventually([&] { return lines() >= 3; })) << "the finished image was not loaded";
        watchSleeps(child, std::chrono::milliseconds(2000));
        EXPECT_EQ(lines(), 3u) << readFile(out);
        EXPECT_EQ(strobes() - firstStrobes, c.sent) << "only what differs from the image the emulator kept";
        ::kill(child, SIGINT);
        EXPECT_EQ(exitStatusOf(child), 130);
    }
}

// A build that removes its output folder (rm -rf out && mkdir out) or moves
// it aside (mv out out.old; mkdir out) before it writes a new image: the
// watch never ends, says the image (or the folder) is gone, and loads the
// new image from the new folder.
TEST(CliLoop, WatchWaitsForAFolderThatIsRemovedOrMoved)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir)> takeAway;
        bool namesFolder; // the line names the folder (a move is one step; rm -rf removes the image first)
        // clang-format off
    } const cases[] = {
        {"rm -rf out", [](const fs::path& d) { fs::remove_all(d / "out"); }, false},
        {"mv out out.old", [](const fs::path& d) { fs::rename(d / "out", d / "out.old"); }, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile folder("");
        const fs::path dir = folder.dir();
        fs::create_directories(dir / "out");
        std::string contents = randomBytes(1024, 6);
        write(dir / "out/rom.bin", contents);
        const fs::path out = dir / "lines";
        const fs::path dump = dir / "dump";
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t child = startLoader(
            {"--format", "bin", "--port", "sim", "--watch", "--dump", dump.string(), (dir / "out/rom.bin").string()},
            outFd);
        ::close(outFd);
        ASSERT_GE(child, 0);
        const auto lines = [&] { return count(readFile(out), "\n"); };
        ASSERT_TRUE(eventually([&] { return lines() >= 1; })) << "no first load";

        c.takeAway(dir);
        ASSERT_TRUE(eventually([&] { return lines() >= 2; })) << "no line about the folder";
        const std::string gone = readFile(out).substr(readFile(out).find('\n') + 1);
        EXPECT_NE(gone.find(" is gone; waiting for it to come back"), std::string::npos) << gone;
        if (c.namesFolder) {
            EXPECT_NE(gone.find(" " + (dir / "out").string() + " is gone"), std::string::npos) << gone;
        }

        fs::create_directory(dir / "out");
        contents[7] = static_cast<char>(~contents[7]);
        write(dir / "out/rom.bin", contents);
        EXPECT_TRUE(eventually([&] {
            const std::string memory = readFile(dump);
            return memory.size() == 65536 && memory.compare(0, contents.size(), contents) == 0;
        })) << "the new image not loaded";
        ASSERT_TRUE(eventually([&] { return lines() >= 4; })) << readFile(out);
        EXPECT_EQ(lines(), 4u) << readFile(out);
        // Said back before its load.
        const std::string said = readFile(out);
        EXPECT_LT(said.find(" " + (dir / "out/rom.bin").string() + " is back\n"), said.rfind("End Of Obj File")) << said;
        ::kill(child, SIGINT);
        EXPECT_EQ(exitStatusOf(child), 130) << "the watch ended before its signal";
    }
}

// A watch starts on any path but a pipe's: an image that leads nowhere yet
// is waited for, with the system's reason (as the shell would give it for
// the same name), and loads once it is there. In JSON mode that line is a
// "gone" event with the reason.
TEST(CliLoop, AWatchStartsOnABadPathAndSaysWhy)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir)> make; // the path as the watch starts
        const char* image;                             // the name watched, under the folder
        const char* reason;                            // strerror's text
        std::function<void(const fs::path& dir)> mend; // makes the image a file
        bool json;
        // clang-format off
    } const cases[] = {
        {"a missing image", [](const fs::path&) {}, "rom.bin", "No such file or directory",
         [](const fs::path& d) { write(d / "rom.bin", "image"); }, false},
        {"a missing folder", [](const fs::path&) {}, "out/rom.bin", "No such file or directory",
         [](const fs::path& d) { fs::create_directory(d / "out"); write(d / "out/rom.bin", "image"); }, false},
        {"a dangling link", [](const fs::path& d) { fs::create_symlink("build/rom.bin", d / "rom.bin"); }, "rom.bin",
         "No such file or directory",
         [](const fs::path& d) { fs::create_directory(d / "build"); write(d / "build/rom.bin", "image"); }, true},
        {"a link loop", [](const fs::path& d) { fs::create_symlink("b.bin", d / "a.bin"); fs::create_symlink("a.bin", d / "b.bin"); },
         "a.bin", "Too many levels of symbolic links",
         [](const fs::path& d) { fs::remove(d / "b.bin"); write(d / "b.bin", "image"); }, false},
        {"a link loop, in JSON", [](const fs::path& d) { fs::create_symlink("a.bin", d / "a.bin"); },
         "a.bin", "Too many levels of symbolic links",
         [](const fs::path& d) { fs::remove(d / "a.bin"); write(d / "a.bin", "image"); }, true},
        {"a file where a folder should be", [](const fs::path& d) { write(d / "out", "a file"); }, "out/rom.bin",
         "Not a directory",
         [](const fs::path& d) { fs::remove(d / "out"); fs::create_directory(d / "out"); write(d / "out/rom.bin", "image"); }, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile folder("");
        const fs::path dir = folder.dir() / "w";
        fs::create_directory(dir);
        c.make(dir);
        const fs::path image = dir / c.image;
        const fs::path out = folder.dir() / "lines";
        std::vector<std::string> args{"--format", "bin", "--port", "sim", "--watch", "--settle", "50", image.string()};
        if (c.json)
            args.insert(args.begin(), "--report=json");
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t child = startLoader(args, outFd);
        ::close(outFd);
        ASSERT_GE(child, 0);
        const auto lines = [&] { return count(readFile(out), "\n"); };
        ASSERT_TRUE(eventually([&] { return lines() >= 1; })) << "nothing said";
        const std::string said = readFile(out);
        if (c.json) {
            EXPECT_NE(said.find(R"("event":"gone","image":")" + image.string() + R"(")"), std::string::npos) << said;
            EXPECT_NE(said.find(R"("reason":")" + std::string(c.reason) + R"("})"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find(" " + image.string() + ": " + c.reason + "; waiting for it to change\n"),
                      std::string::npos)
                << said;
        }
        c.mend(dir);
        // It is said back, then loaded.
        const std::string loaded = c.json ? R"("outcome":"complete")" : "End Of Obj File";
        EXPECT_TRUE(eventually([&] { return readFile(out).find(loaded) != std::string::npos; }))
            << "the image did not load\n"
            << readFile(out);
        ::kill(child, SIGINT);
        EXPECT_EQ(exitStatusOf(child), 130) << "the watch ended before its signal";
        const std::string text = readFile(out);
        EXPECT_EQ(count(text, "\n"), 3u) << text;
        const std::string back =
            c.json ? R"("event":"back","image":")" + image.string() + R"("})" : " " + image.string() + " is back\n";
        EXPECT_LT(text.find(back), text.find(loaded)) << text;
    }
}

// A watch on a relative name follows the working folder by the path the
// shell gave it: removed and made again (a clean build), the folder is
// waited for, and the image in the new one loads.
TEST(CliLoop, AWatchFollowsAWorkingFolderMadeAgain)
{
    TempFile folder("");
    const fs::path build = folder.dir() / "build";
    fs::create_directory(build);
    std::string contents = randomBytes(512, 7);
    write(build / "rom.bin", contents);
    const fs::path out = folder.dir() / "lines";
    const fs::path dump = folder.dir() / "dump";
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Started as a shell in build/ starts it: that working folder, and
    // $PWD naming it.
    const fs::path here = fs::current_path();
    const char* pwd = std::getenv("PWD");
    const std::string shellPwd = pwd != nullptr ? pwd : "";
    fs::current_path(build);
    ::setenv("PWD", build.c_str(), 1);
    const pid_t child =
        startLoader({"--format", "bin", "--port", "sim", "--watch", "--settle", "50", "--dump", dump.string(), "rom.bin"},
                    outFd);
    fs::current_path(here);
    ::setenv("PWD", shellPwd.c_str(), 1);
    ::close(outFd);
    ASSERT_GE(child, 0);
    const auto lines = [&] { return count(readFile(out), "\n"); };
    ASSERT_TRUE(eventually([&] { return lines() >= 1; })) << "no first load";

    fs::remove_all(build);
    ASSERT_TRUE(eventually([&] { return lines() >= 2; })) << "nothing said of the folder";
    fs::create_directory(build);
    contents[3] = static_cast<char>(~contents[3]);
    write(build / "rom.bin", contents);
    EXPECT_TRUE(eventually([&] {
        const std::string memory = readFile(dump);
        return memory.size() == 65536 && memory.compare(0, contents.size(), contents) == 0;
    })) << "the image in the new folder not loaded\n"
        << readFile(out);
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    const std::string text = readFile(out);
    EXPECT_EQ(count(text, "rom.bin is gone; waiting for it to come back\n"), 1u) << text;
    EXPECT_EQ(count(text, "End Of Obj File"), 2u) << text;
}

// In JSON mode every line of a watch is an object on stdout: a save whose
// format cannot be told is an "unknown-format" event (said on stderr as
// well), and the watch goes on to the next save.
TEST(CliLoop, EveryLineOfAJsonWatchIsAnEvent)
{
    TempFile folder("");
    const fs::path image = folder.dir() / "rom.dat";
    const fs::path out = folder.dir() / "out";
    const fs::path err = folder.dir() / "err";
    write(image, ":02001000A0A1AD\n:00000001FF\n");
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = startLoader({"--port", "sim", "--watch", "--report=json", image.string()}, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    ASSERT_GE(child, 0);
    ASSERT_TRUE(eventually([&] { return count(readFile(out), "\n") == 1; })) << readFile(out);
    write(image, "a save half made\n");
    ASSERT_TRUE(eventually([&] { return count(readFile(out), "\n") == 2; })) << readFile(out);
    write(image, "S1050010A0A1A9\nS9030000FC\n");
    ASSERT_TRUE(eventually([&] { return count(readFile(out), "\n") == 3; })) << readFile(out);
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    const std::string text = readFile(out);
    std::istringstream lines(text);
    std::vector<std::string> objects;
    for (std::string line; std::getline(lines, line);)
        objects.push_back(line);
    ASSERT_EQ(objects.size(), 3u) << text;
    for (const std::string& line : objects) {
        EXPECT_EQ(line.substr(0, 9), R"({"time":")") << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
    EXPECT_NE(objects[1].find(R"("event":"unknown-format","image":")" + image.string() +
                              R"(","message":"cannot tell the format of )"),
              std::string::npos)
        << objects[1];
    EXPECT_NE(objects[2].find(R"("format":"srec","outcome":"complete")"), std::string::npos) << objects[2];
    EXPECT_EQ(count(readFile(err), "eprom-load: cannot tell the format of"), 1u) << readFile(err);
}

// With no inotify instance left (the limit lowered to 0 in a user
// namespace of its own, where it can be), the watch does not end: it says
// so, as a JSON event too, names the sysctl, and polls.
TEST(CliLoop, NoInotifyInstanceLeftMakesTheWatchPoll)
{
    if (std::system("unshare -Ur true 2>/dev/null") != 0)
        GTEST_SKIP() << "no user namespace can be made here (unshare -Ur), where the limit could be lowered";
    TempFile folder("");
    const fs::path image = folder.dir() / "rom.bin";
    const fs::path out = folder.dir() / "out";
    const fs::path err = folder.dir() / "err";
    write(image, "first");
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::setpgid(0, 0);
        ::execlp("unshare", "unshare", "-Ur", "sh", "-c",
                 "echo 0 > /proc/sys/user/max_inotify_instances && exec \"$0\" \"$@\"", EPROM_LOAD_PROGRAM,
                 "--format", "bin", "--port", "sim", "--watch", "--report=json", image.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(outFd);
    ::close(errFd);
    ASSERT_GE(child, 0);
    const auto lines = [&] { return count(readFile(out), "\n"); };
    ASSERT_TRUE(eventually([&] { return lines() >= 2; })) << readFile(out) << readFile(err);
    write(image, "second, longer");
    EXPECT_TRUE(eventually([&] { return lines() >= 3; })) << "the change was not polled\n" << readFile(out);
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    const std::string text = readFile(out);
    const std::string why = "no inotify instance is left (the limit is fs.inotify.max_user_instances: raise it "
                            "with sysctl); the watch looks at the file every 1 s";
    EXPECT_EQ(text.find(R"({"time":")"), 0u) << text;
    EXPECT_NE(text.find(R"("event":"inotify-limit","image":")" + image.string() + R"(","message":")" +
                        image.string() + ": " + why + "\"}\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(count(text, R"("outcome":"complete")"), 2u) << text;
    EXPECT_EQ(count(readFile(err), "eprom-load: " + image.string() + ": " + why + "\n"), 1u) << readFile(err);
}

// The line a watch prints when its image is gone: in JSON mode one JSON
// object like every other line, told from a load by its "event"; as text,
// one line however the name is spelt, quoted as coreutils quotes it.
TEST(CliLoop, TheLineOfAnImageThatIsGone)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool moveFolder;      // the image's folder moved away, not the image removed
        const char* goneLine; // after the time and a blank; the name as it is written there
        // clang-format off
    } const cases[] = {
        {"rom.bin", {"--report=json"}, false, R"("event":"gone","image":"DIR/rom.bin"})"},
        {"r\xFFm\n.bin", {"--report=json"}, false, R"("event":"gone","image":"DIR/r\u00FFm\u000A.bin"})"},
        {"rom\n.bin", {}, false, R"('DIR/rom'$'\n''.bin' is gone; waiting for it to come back)"},
        {"o\nut/rom.bin", {"--report=json"}, true, R"("event":"gone","image":"DIR/o\u000Aut/rom.bin","folder":"DIR/o\u000Aut"})"},
        {"o\nut/rom.bin", {}, true, R"('DIR/o'$'\n''ut' is gone; waiting for it to come back)"},
        {"out/rom.bin", {}, true, R"(DIR/out is gone; waiting for it to come back)"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.goneLine);
        TempFile folder("");
        const fs::path image = folder.dir() / c.name;
        const fs::path out = folder.dir() / "lines";
        fs::create_directories(image.parent_path());
        write(image, ":020000000102FB\n:00000001FF\n");
        std::vector<std::string> args{"--port", "sim", "--watch"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(image.string());
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t child = startLoader(args, outFd);
        ::close(outFd);
        ASSERT_GE(child, 0);
        ASSERT_TRUE(eventually([&] { return count(readFile(out), "\n") >= 1; })) << "no load";
        if (c.moveFolder)
            fs::rename(image.parent_path(), folder.dir() / "moved");
        else
            fs::remove(image);
        ASSERT_TRUE(eventually([&] { return count(readFile(out), "\n") >= 2; })) << "no line about the image";
        ::kill(child, SIGINT);
        EXPECT_EQ(exitStatusOf(child), 130);
        const std::string text = readFile(out);
        EXPECT_EQ(count(text, "\n"), 2u) << text;
        const std::string second = text.substr(text.find('\n') + 1);
        std::string expected = c.goneLine;
        for (std::size_t at; (at = expected.find("DIR")) != std::string::npos;)
            expected.replace(at, 3, folder.dir().string());
        EXPECT_NE(second.find(expected), std::string::npos) << second;
        if (!c.options.empty()) {
            EXPECT_EQ(second.substr(0, 9), R"({"time":")") << second;
            EXPECT_EQ(second.back(), '\n');
            EXPECT_EQ(text.front(), '{');
        }
    }
}

// --format auto decides at each load of a watch: a file whose format cannot
// be told is said on stderr and waited out, and the next save may be of
// another format. At the start, such a file is a usage error.
TEST(CliLoop, WatchChoosesTheFormatAtEachLoad)
{
    TempFile folder("");
    const fs::path image = folder.dir() / "rom.dat";
    const fs::path out = folder.dir() / "out";
    const fs::path err = folder.dir() / "err";
    write(image, "not an image\n");
    EXPECT_EQ(runCli({"--port", "sim", "--watch", image.string()}).status, kExitUsage);

    write(image, ":02001000A0A1AD\n:00000001FF\n");
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = startLoader({"--port", "sim", "--watch", image.string()}, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    ASSERT_GE(child, 0);
    ASSERT_TRUE(eventually([&] { return count(readFile(out), "end of intelhex") == 1; })) << readFile(out);
    write(image, "a save half made\n");
    ASSERT_TRUE(eventually([&] { return count(readFile(err), "cannot tell the format of") == 1; }))
        << readFile(err);
    write(image, "S1050010A0A1A9\nS9030000FC\n");
    ASSERT_TRUE(eventually([&] { return count(readFile(out), "End Of Motorola File") == 1; })) << readFile(out);
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    EXPECT_EQ(count(readFile(out), "\n"), 2u) << "no line for the file that was not loaded";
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
    ASSERT_TRUE(eventually([&] { return lines() >= 4; })) << "the regular file put back did not load\n"
                                                           << readFile(out);
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    const std::string text = readFile(out);
    EXPECT_EQ(count(text, "\n"), 4u) << text;
    EXPECT_EQ(count(text, " is back\n"), 1u) << text;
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
    kernel.onIoctl = [&](const std::string& call) {
        if (call.rfind("PPWDATA", 0) == 0 && ++writes == 3) {
            write(image.dir() / "new.bin", randomBytes(16, 5));
            fs::rename(image.dir() / "new.bin", image.path());
        }
        return 0;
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
    TempFile hex(":041000001122334442\n:00000001FF\n", "rom.hex");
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

// A halved pair holds what srec_cat's -split 2 makes of the image, also for
// a record that runs past FFFF: within an Intel HEX segment (02) its address
// wraps to the segment's start, after a linear base (04) it runs on.
TEST(CliLoop, HalvedPairAsSrecCatSplitsIt)
{
    ToolDir dir;
    const std::string data = "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F";
    struct Case {
        const char* what;
        std::string image;
        // clang-format off
    } const cases[] = {
        {"segment 1000, 32 bytes from FFFD", ":020000021000EC\n:20FFFD00" + data + "F4\n:00000001FF\n"},
        {"segment 0000, 32 bytes from FFFD", ":020000020000FC\n:20FFFD00" + data + "F4\n:00000001FF\n"},
        {"linear 0000, 32 bytes from FFFD", ":020000040000FA\n:20FFFD00" + data + "F4\n:00000001FF\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.put("rom.hex", c.image);
        const std::string m = dir.path("m.bin").string();
        const CliResult r =
            runCli({"--port", "sim", "--pair", "--lane-address=halved", "--dump", m, dir.path("rom.hex").string()});
        EXPECT_EQ(r.status, kExitOk) << r.err;
        for (const auto& [parity, lpt] : {std::pair{"0", "1"}, std::pair{"1", "2"}}) {
            ASSERT_EQ(dir.sh(std::string("srec_cat rom.hex -intel -split 2 ") + parity +
                             " -crop 0 0x10000 -fill 0xFF 0 0x10000 -o expected.bin -binary"),
                      0);
            EXPECT_TRUE(dir.get(std::string("m.lpt") + lpt + ".bin") == dir.get("expected.bin")) << "LPT " << lpt;
        }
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

// With --report=json a pair's run writes one object for each emulator,
// in LPT order, however it ends. The stop and the failures come from the
// stand-in kernel at a set point of the run: LPT 1's first data byte, or
// the claim of LPT 2's port.
TEST(CliLoop, PairWritesAJsonObjectForEachEmulator)
{
    TempFile image(randomBytes(16, 4), "rom.bin");
    struct Case {
        const char* what;
        std::function<int(const std::string& call, int& data, int& claims)> kernel;
        int status;
        std::string lpt1, lpt2; // pieces of the two lines
        // clang-format off
    } const cases[] = {
        {"both loads run", [](const std::string&, int&, int&) { return 0; }, kExitOk,
         R"("outcome":"complete","summary":"Offset = 0000 H  End Of ObjFile Even")",
         R"("outcome":"complete","summary":"Offset = 0000 H  End Of ObjFile Odd")"},
        {"stopped during LPT 1",
         [](const std::string& call, int& data, int&) {
             if (call.rfind("PPWDATA", 0) == 0 && ++data == 1)
                 StopSignals::stop(SIGINT);
             return 0;
         },
         128 + SIGINT, R"("port":"LPT 1","format":"bin","outcome":"stopped")",
         R"({"port":"LPT 2","outcome":"not started","summary":"LPT 1's load was stopped","messages":[],"sent":0})"},
        {"LPT 1's port fails",
         [](const std::string& call, int& data, int&) {
             return call.rfind("PPWDATA", 0) == 0 && ++data == 1 ? EIO : 0;
         },
         kExitFileError, R"("port":"LPT 1","format":"bin","outcome":"failed")", R"("port":"LPT 2","format":"bin","outcome":"complete")"},
        {"LPT 2's port cannot be claimed",
         [](const std::string& call, int&, int& claims) { return call == "PPCLAIM" && ++claims == 2 ? EBUSY : 0; },
         kExitFileError, R"({"port":"LPT 1","outcome":"not started","summary":")",
         R"({"port":"LPT 2","outcome":"not started","summary":")"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernel kernel;
        int data = 0;
        int claims = 0;
        kernel.onIoctl = [&](const std::string& call) { return c.kernel(call, data, claims); };
        const CliResult r = runCli(
            {"--format", "bin", "--port", "/dev/parport0,/dev/parport1", "--pair", "--report=json", image.path()},
            kernel);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::istringstream lines(r.out);
        std::vector<std::string> objects;
        for (std::string line; std::getline(lines, line);)
            objects.push_back(line);
        ASSERT_EQ(objects.size(), 2u) << r.out;
        EXPECT_NE(objects[0].find(c.lpt1), std::string::npos) << objects[0];
        EXPECT_NE(objects[1].find(c.lpt2), std::string::npos) << objects[1];
    }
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
