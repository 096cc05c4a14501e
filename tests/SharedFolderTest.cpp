// Images on shared folders: which file systems make the watch poll, and a
// real FUSE mount (bindfs) whose backing folder is changed behind the
// kernel's back, as a file server or the host of a virtual machine would.
#include "app/CommandLine.h"
#include "app/DesktopArguments.h"
#include "control/SharedFolder.h"
#include "link/PortSystem.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace eprom::test {
namespace {

namespace fs = std::filesystem;

TEST(SharedFolder, WhichFileSystemsArePolled)
{
    constexpr std::uint64_t kExt4 = 0xEF53;
    constexpr std::uint64_t kTmpfs = 0x01021994;
    constexpr std::uint64_t kFuse = 0x65735546;
    constexpr std::uint64_t kNfs = 0x6969;
    struct Case {
        std::uint64_t magic;
        const char* type; // as mountinfo gives it; "" when not found
        const char* name; // null: local, not polled
        const char* note; // a piece of the cache note, or ""
    } const cases[] = {
        {kExt4, "ext4", nullptr, ""},
        {kTmpfs, "tmpfs", nullptr, ""},
        {0x794C7630, "overlay", nullptr, ""},
        {kFuse, "fuse.sshfs", "fuse.sshfs", "-o dcache_timeout=1"},
        {kFuse, "fuse.vmhgfs-fuse", "fuse.vmhgfs-fuse", "FUSE attribute cache"},
        {kFuse, "fuse", "FUSE", "FUSE attribute cache"}, // bindfs: no subtype
        {kFuse, "virtiofs", "virtiofs", ""},
        {kFuse, "", "FUSE", "FUSE attribute cache"},
        {kNfs, "nfs4", "nfs4", "actimeo=1"},
        {kNfs, "", "NFS", "actimeo=1"}, // mountinfo not readable
        {0xFF534D42, "cifs", "cifs", "actimeo"},
        {0xFE534D42, "smb3", "smb3", "actimeo"},
        {0x01021997, "9p", "9p", ""}, // WSL's drives, QEMU's shared folders
        {0x786F4256, "vboxsf", "vboxsf", ""},
        {0x00C36400, "ceph", "ceph", ""},
        {0x6B414653, "afs", "afs", ""},
        {kExt4, "fuse.sshfs", "fuse.sshfs", "dcache_timeout"}, // either one is enough
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.magic));
        const std::optional<SharedFileSystem> shared = sharedFileSystem(c.magic, c.type);
        if (c.name == nullptr) {
            EXPECT_FALSE(shared.has_value());
            continue;
        }
        ASSERT_TRUE(shared.has_value());
        EXPECT_EQ(shared->name, c.name);
        EXPECT_NE(shared->cacheNote.find(c.note), std::string::npos) << shared->cacheNote;
    }
}

// The mount of a file is found by its device number; a FUSE mount's type
// carries its subtype, and optional fields before " - " are skipped.
TEST(SharedFolder, MountTypeComesFromTheMountOfTheFilesDevice)
{
    std::istringstream table("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "45 22 0:40 / /mnt/lab rw,nosuid,nodev shared:7 master:2 - fuse.sshfs dev@lab:/rom rw\n"
                             "46 22 0:41 / /mnt/nfs rw - nfs4 srv:/export rw,vers=4.2\n");
    EXPECT_EQ(mountTypeOf(makedev(0, 40), table), "fuse.sshfs");
    table.clear();
    table.seekg(0);
    EXPECT_EQ(mountTypeOf(makedev(8, 1), table), "ext4");
    table.clear();
    table.seekg(0);
    EXPECT_EQ(mountTypeOf(makedev(0, 99), table), "");
}

// --poll[=MS] in both programs: its value only joined with '=', so that a
// lone --poll never takes the image's name for an interval.
TEST(SharedFolder, PollOption)
{
    TempFile image(":00000001FF\n", "rom.hex");
    struct Case {
        std::vector<std::string> args; // the image is added last
        int status;                    // eprom-load's, at once (no watch starts)
        const char* err;
    } const cases[] = {
        {{"--poll"}, kExitUsage, "--poll only counts with --watch"},
        {{"--watch", "--poll=5"}, kExitUsage, "--poll: must be 10 to 60000 milliseconds"},
        {{"--watch", "--poll=abc"}, kExitUsage, "--poll: must be 10 to 60000 milliseconds"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--port", "sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(image.path());
        const CliResult r = runCli(args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }

    struct DesktopCase {
        std::vector<std::string> args;
        std::optional<std::chrono::milliseconds> poll;
        std::string image;
    } const desktop[] = {
        {{"--watch", "rom.hex"}, std::nullopt, "rom.hex"},
        {{"--watch", "--poll", "rom.hex"}, std::chrono::milliseconds(1000), "rom.hex"},
        {{"--poll=250", "rom.hex"}, std::chrono::milliseconds(250), "rom.hex"},
    };
    for (const auto& c : desktop) {
        std::vector<const char*> argv{"eprom-emulator", "--port", "sim"};
        for (const std::string& arg : c.args)
            argv.push_back(arg.c_str());
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        DesktopArguments args;
        const std::optional<int> status = parseDesktopArguments(static_cast<int>(argv.size()), argv.data(), args,
                                                                out, err, PortSystem::real());
        drain(out);
        const std::string errText = drain(err);
        EXPECT_FALSE(status.has_value()) << errText;
        EXPECT_EQ(args.poll, c.poll) << c.args[1];
        EXPECT_EQ(args.image, c.image);
    }
}

void write(const fs::path& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// A bindfs mount of `backing` on `mountPoint`, unmounted with the object
// (also when the test fails half-way). By default the mount's own attribute
// cache is off, so that the watch's poll is all the delay there is.
class BindMount {
public:
    BindMount(const fs::path& backing, const fs::path& mountPoint,
              const std::string& options = "attr_timeout=0,entry_timeout=0")
        : mountPoint_(mountPoint)
    {
        const std::string command =
            "bindfs -o " + options + " '" + backing.string() + "' '" + mountPoint.string() + "'";
        mounted_ = std::system(command.c_str()) == 0;
    }
    ~BindMount()
    {
        if (!mounted_)
            return;
        const std::string point = "'" + mountPoint_.string() + "'";
        if (std::system(("fusermount3 -u " + point + " 2>/dev/null").c_str()) != 0)
            [[maybe_unused]] const int ignored = std::system(("umount -l " + point).c_str());
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path mountPoint_;
    bool mounted_ = false;
};

bool hasProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Why a FUSE mount cannot be tried here; empty when it can.
std::string noFuse()
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no /dev/fuse to mount a FUSE file system with";
    if (!hasProgram("bindfs") || !hasProgram("fusermount3"))
        return "bindfs or fusermount3 is not installed (Debian packages bindfs, fuse3)";
    return {};
}

// A scratch folder whose "backing" folder is mounted with bindfs on "mnt".
struct MountedFolder {
    explicit MountedFolder(const std::string& options = "attr_timeout=0,entry_timeout=0")
        : backing(made(folder.dir() / "backing")), mountPoint(made(folder.dir() / "mnt")),
          mount(backing, mountPoint, options)
    {
    }
    static fs::path made(const fs::path& path)
    {
        fs::create_directories(path);
        return path;
    }
    TempFile folder{""};
    fs::path backing;
    fs::path mountPoint;
    BindMount mount;
};

// inotify hears nothing of a change made in the folder behind a FUSE mount:
// the watch names the file system as it starts, polls, and loads each kind
// of change.
TEST(SharedFolder, WatchOnAFuseMountSeesChangesMadeBehindIt)
{
    if (const std::string why = noFuse(); !why.empty())
        GTEST_SKIP() << why;
    const MountedFolder mounted;
    ASSERT_TRUE(mounted.mount.mounted()) << "bindfs did not mount";
    const TempFile& folder = mounted.folder;
    const fs::path& backing = mounted.backing;
    const fs::path& mountPoint = mounted.mountPoint;
    std::string contents = randomBytes(4096, 11);
    write(backing / "rom.bin", contents);

    const fs::path dump = folder.dir() / "dump";
    const fs::path err = folder.dir() / "err";
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short settle time: the poll's second is the delay this looks at.
    const pid_t child = startLoader({"--format", "bin", "--port", "sim", "--watch", "--settle", "50", "--dump",
                                     dump.string(), (mountPoint / "rom.bin").string()},
                                    -1, errFd);
    ::close(errFd);
    ASSERT_GE(child, 0);
    const auto holds = [&] {
        const std::string memory = readFile(dump);
        return memory.size() == 65536 && memory.compare(0, contents.size(), contents) == 0;
    };
    const auto step = [&](const char* what, const std::function<void()>& change) {
        SCOPED_TRACE(what);
        change();
        EXPECT_TRUE(eventually(holds, std::chrono::milliseconds(2000))) << "not loaded within 2 s";
    };
    ASSERT_TRUE(eventually(holds, std::chrono::milliseconds(5000))) << "no first load";
    EXPECT_NE(readFile(err).find("rom.bin is on FUSE, where a change made on another machine is not reported: the "
                                 "watch also looks at the file every 1 s"),
              std::string::npos)
        << readFile(err);
    step("renamed over", [&] {
        contents[100] = static_cast<char>(~contents[100]);
        write(backing / "new.bin", contents);
        fs::rename(backing / "new.bin", backing / "rom.bin");
    });
    step("rewritten in place", [&] {
        contents[2000] = static_cast<char>(~contents[2000]);
        write(backing / "rom.bin", contents);
    });
    step("deleted and made again", [&] {
        fs::remove(backing / "rom.bin");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // seen as gone first
        contents[3000] = static_cast<char>(~contents[3000]);
        write(backing / "rom.bin", contents);
    });
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
}

// A mount that caches attributes (sshfs for 20 s, NFS up to 60 s) answers
// the first fstat of a file rewritten elsewhere with the old size, while
// the read brings the new bytes. A load of such a file is one version of
// it, the new one whole, and no false "changed while it was read".
TEST(SharedFolder, StaleAttributesOfAMountFailNoLoad)
{
    if (const std::string why = noFuse(); !why.empty())
        GTEST_SKIP() << why;
    const MountedFolder mounted("attr_timeout=30,entry_timeout=30");
    ASSERT_TRUE(mounted.mount.mounted()) << "bindfs did not mount";
    const TempFile& folder = mounted.folder;
    const fs::path& backing = mounted.backing;
    const fs::path& mountPoint = mounted.mountPoint;
    const std::string image = (mountPoint / "rom.bin").string();
    const std::string dump = (folder.dir() / "dump").string();
    std::size_t seed = 20;
    for (const std::size_t size : {30000u, 40000u, 20000u, 20000u}) {
        SCOPED_TRACE(size);
        const std::string contents = randomBytes(size, ++seed);
        write(backing / "rom.bin", contents);
        const CliResult result = runCli({"--format", "bin", "--port", "sim", "--dump", dump, image});
        EXPECT_EQ(result.status, 0) << result.err;
        const std::string memory = readFile(dump);
        ASSERT_EQ(memory.size(), 65536u);
        EXPECT_TRUE(memory.compare(0, size, contents) == 0) << "not the new image";
        EXPECT_TRUE(memory.find_first_not_of('\xFF', size) == std::string::npos) << "bytes past the new end";
    }
}

} // namespace
} // namespace eprom::test
