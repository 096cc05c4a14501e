// Images on shared folders: which file systems make the watch poll, and a
// real FUSE mount (bindfs) whose backing folder is changed behind the
// kernel's back, as a file server or the host of a virtual machine would.
#include "app/CommandLine.h"
#include "app/DesktopArguments.h"
#include "control/FileWatcher.h"
#include "control/SharedFolder.h"
#include "link/PortSystem.h"
#include "support/RunCli.h"
#include "support/TestSupport.h"
#include "support/WatchSupport.h"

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
    constexpr const char* kRemount9p = "remount with -o cache=none or cache=mmap (or share the folder with virtiofs)";
    struct Case {
        std::uint64_t magic;
        const char* type;    // as mountinfo gives it; "" when not found
        const char* options; // the mount's and the file system's, as mountinfo gives them
        const char* name;    // null: local, not polled
        const char* note;    // a piece of the cache note, or ""
        const char* notNote; // a piece the note must not hold; null: none
        // clang-format off
    } const cases[] = {
        {kExt4, "ext4", "rw,relatime,rw", nullptr, "", nullptr},
        {kTmpfs, "tmpfs", "rw", nullptr, "", nullptr},
        {0x794C7630, "overlay", "rw", nullptr, "", nullptr},
        {kFuse, "fuse.sshfs", "", "fuse.sshfs", "-o dcache_timeout=1", nullptr},
        {kFuse, "fuse.vmhgfs-fuse", "", "fuse.vmhgfs-fuse", "FUSE attribute cache", nullptr},
        {kFuse, "fuse", "", "FUSE", "FUSE attribute cache", nullptr}, // bindfs: no subtype
        {kFuse, "virtiofs", "", "virtiofs", "", nullptr},
        {kFuse, "", "", "FUSE", "FUSE attribute cache", nullptr},
        // NFS: acregmax (actimeo sets it) is the hold-back, 60 s when the
        // kernel shows none; a mount option is advised only beyond 3 s.
        {kNfs, "nfs4", "rw,relatime,rw,vers=4.2,rsize=1048576", "nfs4",
         "up to 60 s (acregmax's default; mount with -o actimeo=1 for about 1 s)", nullptr},
        {kNfs, "", "", "NFS", "up to 60 s (acregmax's default; mount with -o actimeo=1", nullptr}, // mountinfo not readable
        {kNfs, "nfs4", "rw,relatime,rw,vers=4.1,acregmin=1,acregmax=1,acdirmin=1,acdirmax=1", "nfs4",
         "can hold a change back up to 1 s (acregmax=1)", "mount with"},
        {kNfs, "nfs", "rw,relatime,rw,vers=3,acregmax=3", "nfs", "up to 3 s (acregmax=3)", "mount with"},
        {kNfs, "nfs", "rw,relatime,rw,vers=3,acregmax=10", "nfs", "up to 10 s (acregmax=10; mount with -o actimeo=1",
         nullptr},
        {kNfs, "nfs4", "rw,relatime,rw,actimeo=30", "nfs4", "up to 30 s (actimeo=30; mount with -o actimeo=1",
         nullptr},
        {kNfs, "nfs4", "rw,relatime,rw,actimeo=2", "nfs4", "up to 2 s (actimeo=2)", "mount with"},
        {kNfs, "nfs4", "rw,relatime,rw,acregmin=0,acregmax=0,noac", "nfs4", "the NFS attribute cache is off (noac)",
         "mount with"},
        {0xFF534D42, "cifs", "", "cifs", "actimeo", nullptr},
        {0xFF534D42, "cifs", "rw,relatime,rw,vers=3.1.1,actimeo=1", "cifs", "up to 1 s (actimeo=1)", "mount with"},
        {0xFF534D42, "cifs", "rw,relatime,rw,vers=3.1.1,actimeo=30", "cifs",
         "up to 30 s (actimeo=30; mount with -o actimeo=1", nullptr},
        {0xFE534D42, "smb3", "", "smb3", "actimeo", nullptr},
        // 9p reports the host's magic: only the type tells. Its cache mode by
        // name (kernels before 6.4) or as a bit mask (later ones).
        {kExt4, "9p", "rw,relatime,rw,trans=virtio,version=9p2000.L", "9p", "", "cache"}, // WSL's drives, QEMU
        {kExt4, "9p", "rw,relatime,rw,cache=loose,access=client,trans=virtio", "9p", kRemount9p, nullptr},
        {kExt4, "9p", "rw,relatime,rw,cache=fscache,trans=virtio", "9p", "with cache=fscache this machine never sees",
         nullptr},
        {kExt4, "9p", "rw,relatime,rw,cache=f,access=client,trans=virtio", "9p",
         "with cache=loose this machine never sees a change made on the host", nullptr},
        {kExt4, "9p", "rw,relatime,rw,cache=8f,trans=virtio", "9p", "with cache=fscache", nullptr},
        {kExt4, "9p", "rw,relatime,rw,cache=mmap,trans=virtio", "9p", "", "cache"},
        // Debian 12's kernel (6.1): the mode as a bare word among the
        // file system's options.
        {kExt4, "9p", "rw,relatime,rw,dirsync,loose,access=client,trans=virtio", "9p",
         "with cache=loose this machine never sees a change made on the host", nullptr},
        {kExt4, "9p", "rw,relatime,rw,fscache,access=client,trans=virtio", "9p", "with cache=fscache", nullptr},
        {kExt4, "9p", "rw,relatime,rw,mmap,access=client,trans=virtio", "9p", "", "cache"},
        {kExt4, "9p", "rw,relatime,rw,cache=0x8f,trans=virtio", "9p", "with cache=fscache", nullptr},
        {kExt4, "9p", "rw,relatime,rw,cache=0x0,trans=virtio", "9p", "", "cache"},
        {kExt4, "9p", "rw,relatime,rw,cache=5,trans=virtio", "9p", "", "cache"},
        {0x01021997, "9p", "", "9p", "", nullptr},
        {0x786F4256, "vboxsf", "", "vboxsf", "", nullptr},
        {0x00C36400, "ceph", "", "ceph", "", nullptr},
        {0x6B414653, "afs", "", "afs", "", nullptr},
        {kExt4, "fuse.sshfs", "", "fuse.sshfs", "dcache_timeout", nullptr}, // either one is enough
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.magic) + " " + c.options);
        const std::optional<SharedFileSystem> shared = sharedFileSystem(c.magic, c.type, c.options);
        if (c.name == nullptr) {
            EXPECT_FALSE(shared.has_value());
            continue;
        }
        ASSERT_TRUE(shared.has_value());
        EXPECT_EQ(shared->name, c.name);
        EXPECT_NE(shared->cacheNote.find(c.note), std::string::npos) << shared->cacheNote;
        if (c.notNote != nullptr) {
            EXPECT_EQ(shared->cacheNote.find(c.notNote), std::string::npos) << shared->cacheNote;
        }
        // Only a share that never shows the host's changes makes a single
        // load warn.
        EXPECT_EQ(shared->blind, shared->cacheNote.find("never sees a change") != std::string::npos);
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

// Each mount's id, device, mount point (its escapes undone: a bind-mounted
// file's name may hold a blank or a newline) and both lists of options.
TEST(SharedFolder, TheMountTableIsRead)
{
    std::istringstream table(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "60 22 8:1 /src/rom.hex /work/my\\040rom\\012.hex rw,relatime - ext4 /dev/sda1 rw\n"
        "61 22 0:52 / /mnt/host rw,relatime - 9p hostshare rw,cache=loose,access=client,trans=virtio\n"
        "garbage\n"
        "62 22 0:53 / /mnt/nfs rw,noatime - nfs4 srv:/export rw,vers=4.2,acregmax=5\n");
    const std::vector<MountEntry> mounts = readMountTable(table);
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[1].id, 60);
    EXPECT_EQ(mounts[1].device, makedev(8, 1));
    EXPECT_EQ(mounts[1].mountPoint, "/work/my rom\n.hex");
    EXPECT_EQ(mounts[2].type, "9p");
    EXPECT_EQ(mounts[2].options, "rw,relatime,rw,cache=loose,access=client,trans=virtio");
    EXPECT_EQ(mounts[3].options, "rw,noatime,rw,vers=4.2,acregmax=5");
    EXPECT_NE(sharedFileSystem(0xEF53, mounts[2].type, mounts[2].options)->cacheNote.find("cache=none"),
              std::string::npos);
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
    const fs::path out = folder.dir() / "out";
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short settle time: the poll's second is the delay this looks at.
    const pid_t child = startLoader({"--format", "bin", "--port", "sim", "--watch", "--settle", "50", "--dump",
                                     dump.string(), (mountPoint / "rom.bin").string()},
                                    outFd, errFd);
    ::close(errFd);
    ::close(outFd);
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
        ASSERT_TRUE(eventually([&] { return readFile(out).find(" is gone; waiting for it to come back\n") !=
                                            std::string::npos; }))
            << "not seen as gone first";
        contents[3000] = static_cast<char>(~contents[3000]);
        write(backing / "rom.bin", contents);
    });
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
}

// Starts eprom-load --watch on `image` with its stderr in `err`, dumping
// to `dump`, with a short settle time.
pid_t startWatch(const fs::path& image, const fs::path& dump, const fs::path& err)
{
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = startLoader({"--format", "bin", "--port", "sim", "--watch", "--settle", "50", "--dump",
                                     dump.string(), image.string()},
                                    -1, errFd);
    ::close(errFd);
    return child;
}

// Whether the simulated emulator's memory (the dump) starts with `contents`.
bool holds(const fs::path& dump, const std::string& contents)
{
    const std::string memory = readFile(dump);
    return memory.size() == 65536 && memory.compare(0, contents.size(), contents) == 0;
}

// A link re-pointed from a local folder to a FUSE share (ln -sfn /mnt/share
// cur): the watch follows it, says so once, starts polling and loads a
// change made behind the mount; pointed back, it says that too.
TEST(SharedFolder, ALinkRepointedToAFuseMountStartsPolling)
{
    if (const std::string why = noFuse(); !why.empty())
        GTEST_SKIP() << why;
    const MountedFolder mounted;
    ASSERT_TRUE(mounted.mount.mounted()) << "bindfs did not mount";
    const fs::path dir = mounted.folder.dir();
    fs::create_directories(dir / "local");
    const std::string local = randomBytes(2048, 31);
    std::string shared = randomBytes(2048, 32);
    write(dir / "local/rom.bin", local);
    write(mounted.backing / "rom.bin", shared);
    fs::create_directory_symlink("local", dir / "cur");
    const auto relink = [&](const char* target) {
        fs::create_directory_symlink(target, dir / "cur.new");
        fs::rename(dir / "cur.new", dir / "cur");
    };

    const fs::path err = dir / "err";
    const pid_t child = startWatch(dir / "cur/rom.bin", dir / "dump", err);
    ASSERT_GE(child, 0);
    ASSERT_TRUE(eventually([&] { return holds(dir / "dump", local); })) << "no first load";
    EXPECT_EQ(readFile(err), "") << "a local folder: nothing to say";

    relink("mnt");
    EXPECT_TRUE(eventually([&] { return holds(dir / "dump", shared); })) << "the share's image not loaded";
    const std::string notice = "eprom-load: " + (dir / "cur/rom.bin").string() +
                               " is on FUSE, where a change made on another machine is not reported: the watch also "
                               "looks at the file every 1 s";
    EXPECT_TRUE(eventually([&] { return readFile(err).find(notice) != std::string::npos; })) << readFile(err);

    shared[500] = static_cast<char>(~shared[500]);
    write(mounted.backing / "rom.bin", shared);
    EXPECT_TRUE(eventually([&] { return holds(dir / "dump", shared); }, std::chrono::milliseconds(5000)))
        << "a change behind the mount not loaded";

    relink("local");
    EXPECT_TRUE(eventually([&] { return holds(dir / "dump", local); })) << "the local image not loaded again";
    EXPECT_TRUE(eventually([&] { return readFile(err).find("is on a local file system now") != std::string::npos; }))
        << readFile(err);
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    const std::string said = readFile(err);
    EXPECT_EQ(said.find(notice), said.rfind(notice)) << "said once: " << said;
}

// An image whose name holds a newline, on a FUSE mount: the notice stays one
// line of stderr, with its prefix, the name quoted as the watch's other
// lines quote it.
TEST(SharedFolder, TheNoticeQuotesTheImagesName)
{
    if (const std::string why = noFuse(); !why.empty())
        GTEST_SKIP() << why;
    const MountedFolder mounted;
    ASSERT_TRUE(mounted.mount.mounted()) << "bindfs did not mount";
    const fs::path dir = mounted.folder.dir();
    const std::string contents = randomBytes(1024, 33);
    write(mounted.backing / "rom\n.bin", contents);
    const fs::path err = dir / "err";
    const pid_t child = startWatch(mounted.mountPoint / "rom\n.bin", dir / "dump", err);
    ASSERT_GE(child, 0);
    ASSERT_TRUE(eventually([&] { return holds(dir / "dump", contents); })) << "no first load";
    ASSERT_TRUE(eventually([&] { return readFile(err).find("is on FUSE") != std::string::npos; })) << readFile(err);
    ::kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 130);
    const std::string said = readFile(err);
    EXPECT_NE(said.find("eprom-load: '" + mounted.mountPoint.string() + "/rom'$'\\n''.bin' is on FUSE, where"),
              std::string::npos)
        << said;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("eprom-load: ", 0), 0u) << line;
}

// A FUSE share mounted over the image's folder after the watch started: the
// mount table tells of it, the watch moves onto the mount, says so once and
// polls it; unmounted, it is back on the local file and says that too.
TEST(SharedFolder, AShareMountedOverTheFolderLaterIsPolled)
{
    if (const std::string why = noFuse(); !why.empty())
        GTEST_SKIP() << why;
    TempFile folder("");
    const fs::path backing = MountedFolder::made(folder.dir() / "backing");
    const fs::path mountPoint = MountedFolder::made(folder.dir() / "mnt");
    write(mountPoint / "rom.bin", "covered");
    write(backing / "rom.bin", "shared");
    FileWatcher watcher(mountPoint / "rom.bin", FileWatcher::Polling{false, std::chrono::milliseconds(100)});
    EXPECT_EQ(watcher.startNotice(), "");
    // bindfs mounts over a folder that holds files only when told so.
    std::optional<BindMount> mount(std::in_place, backing, mountPoint, "attr_timeout=0,entry_timeout=0,nonempty");
    ASSERT_TRUE(mount->mounted()) << "bindfs did not mount";
    EXPECT_EQ(waitAtMost(watcher, std::chrono::milliseconds(5000)), FileWatcher::Outcome::Changed);
    EXPECT_TRUE(watcher.polling());
    EXPECT_NE(watcher.takeNotice().find("rom.bin is on FUSE, where a change made on another machine is not reported"),
              std::string::npos);
    EXPECT_EQ(watcher.takeNotice(), "") << "said once";
    write(backing / "rom.bin", "changed behind the mount");
    EXPECT_EQ(waitAtMost(watcher, std::chrono::milliseconds(5000)), FileWatcher::Outcome::Changed);
    mount.reset();
    EXPECT_EQ(waitAtMost(watcher, std::chrono::milliseconds(5000)), FileWatcher::Outcome::Changed);
    EXPECT_FALSE(watcher.polling());
    EXPECT_NE(watcher.takeNotice().find("rom.bin is on a local file system now"), std::string::npos);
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
