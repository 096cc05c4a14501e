// Whether an image changed while a load read it is decided by its bytes,
// read a second time, never by its size and times: a rewrite that keeps
// both (same size, modification time put back, or a file system with
// coarse timestamps) is caught, and a change of the times alone (touch, a
// network file system refreshing its cached attributes) fails nothing.
#include "app/CommandLine.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace eprom::test {
namespace {

namespace fs = std::filesystem;

std::size_t lines(const fs::path& path)
{
    const std::string text = readFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The same number of bytes, some of them new, and the old modification time
// put back, as `touch -m -d @OLD` would.
std::string rewriteKeepingSizeAndTime(const fs::path& image, std::string contents)
{
    struct stat before {};
    ::stat(image.c_str(), &before);
    for (std::size_t at = 500; at < contents.size(); at += 251)
        contents[at] = static_cast<char>(~contents[at]);
    std::ofstream(image, std::ios::binary | std::ios::trunc) << contents;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, image.c_str(), times, 0);
    return contents;
}

void touch(const fs::path& image)
{
    ::utimensat(AT_FDCWD, image.c_str(), nullptr, 0);
}

// A load slowed by the delay, so that the change comes while it runs (once
// the trace shows it writing the image).
struct SlowLoad {
    explicit SlowLoad(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--format", "bin",           "--port", "sim",          "--delay",
                                      "1500",     "--trace",       (folder.dir() / "trace").string(),
                                      "--dump",   (folder.dir() / "dump").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(image.string());
        std::ofstream(image, std::ios::binary) << contents;
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        child = startLoader(args, outFd, errFd);
        ::close(outFd);
        ::close(errFd);
    }
    bool writing() const
    {
        return eventually([&] { return fs::exists(folder.dir() / "trace") && fs::file_size(folder.dir() / "trace") > 20000; },
                          std::chrono::seconds(30));
    }

    TempFile folder{""};
    fs::path image = folder.dir() / "rom.bin";
    fs::path out = folder.dir() / "out";
    fs::path err = folder.dir() / "err";
    std::string contents = randomBytes(4096, 21);
    pid_t child = -1;
};

TEST(ChangedWhileRead, TheBytesDecideNotTheTimes)
{
    struct Case {
        const char* what;
        bool newBytes;
        int status;
    } const cases[] = {
        {"same size, new bytes, modification time put back", true, kExitFileError},
        {"touched: new times, the same bytes", false, kExitOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SlowLoad load;
        ASSERT_GE(load.child, 0);
        ASSERT_TRUE(load.writing());
        if (c.newBytes)
            rewriteKeepingSizeAndTime(load.image, load.contents);
        else
            touch(load.image);
        EXPECT_EQ(exitStatusOf(load.child), c.status) << readFile(load.err);
        const bool told = readFile(load.err).find("The image was changed by another program while it was read") !=
                          std::string::npos;
        EXPECT_EQ(told, c.newBytes) << readFile(load.err);
        // The dump is only written by a load that may be trusted.
        EXPECT_EQ(fs::exists(load.folder.dir() / "dump"), !c.newBytes);
    }
}

// A watch's load reads the version the watch took before it, from memory: a
// save during the load cannot mix into it. The load ends whole, the save is
// the next version, and that load sends only what differs.
TEST(ChangedWhileRead, AWatchLoadsTheNewImageAgain)
{
    SlowLoad load({"--watch"});
    ASSERT_GE(load.child, 0);
    ASSERT_TRUE(load.writing());
    const std::string now = rewriteKeepingSizeAndTime(load.image, load.contents);
    std::string memory(65536, '\xFF');
    memory.replace(0, now.size(), now);
    EXPECT_TRUE(eventually([&] { return readFile(load.folder.dir() / "dump") == memory; }, std::chrono::seconds(30)))
        << readFile(load.out) << readFile(load.err);
    EXPECT_TRUE(eventually([&] { return lines(load.out) >= 2; }, std::chrono::seconds(30)));
    const std::string out = readFile(load.out);
    EXPECT_NE(out.find("End Of Obj File  4096 bytes written\n"), std::string::npos) << out;
    EXPECT_NE(out.find("End Of Obj File  15 bytes written\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    ::kill(load.child, SIGINT);
    EXPECT_EQ(exitStatusOf(load.child), 130);
}

} // namespace
} // namespace eprom::test
