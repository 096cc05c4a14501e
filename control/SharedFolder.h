#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace eprom {

// A file system whose files may be changed by another machine (or by a
// host outside this virtual machine): a network file system, a folder the
// hypervisor shares, or any FUSE mount, whose daemon may take its data from
// anywhere. The kernel's inotify only reports changes made through this
// kernel, so a watch on such a folder never hears of a save made elsewhere
// and has to look at the file from time to time as well.
struct SharedFileSystem {
    std::string name; // "fuse.sshfs", "nfs4", "cifs", "9p"; "NFS" when only the magic number is known
    // What the mount's own cache of attributes adds to the delay, and how to
    // shorten it (or that this machine never sees such a change in the
    // mount's mode); empty when nothing is known.
    std::string cacheNote;
    // This machine never sees a change made elsewhere, by any means (9p in
    // its loose cache modes): cacheNote says so and what to do.
    bool blind = false;
    bool operator==(const SharedFileSystem&) const = default;
};

// One mount, as a line of /proc/self/mountinfo gives it:
//   36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
struct MountEntry {
    int id = -1;            // the mount's id (statx's stx_mnt_id)
    dev_t device = 0;       // st_dev of its files
    std::string mountPoint; // where it is mounted, its \040-style escapes undone
    std::string type;       // the field after " - ", with a FUSE mount's subtype ("fuse.sshfs")
    // The mount's own options, then the file system's (the super options
    // after the source), as one comma-separated list: "rw,relatime,rw,vers=4.2,acregmax=5".
    std::string options;
};

// Every mount in `table` (in /proc/self/mountinfo's format); lines that do
// not parse are left out.
std::vector<MountEntry> readMountTable(std::istream& table);

// The decision, on what statfs(2) says (f_type), the mount's type from
// /proc/self/mountinfo ("fuse.sshfs"; empty when not found) and its options
// (MountEntry::options; they tell the cache's hold-back, and 9p's cache
// mode). Either the magic or the type that names a shared file system is
// enough.
std::optional<SharedFileSystem> sharedFileSystem(std::uint64_t magic, std::string_view mountType,
                                                 std::string_view options = {});

// The type that /proc/self/mountinfo (`table`, in its format) gives the
// mount of device `device` (the st_dev of a file on it): the field after
// " - ", with a FUSE mount's subtype ("fuse.sshfs"). Empty when none.
std::string mountTypeOf(dev_t device, std::istream& table);

// The decision for a folder (or a file) on this machine, by its own mount
// (its mount id where statx tells it, else its device); nothing for a local
// file system or a place that cannot be looked at.
std::optional<SharedFileSystem> sharedFileSystemOf(const std::filesystem::path& place);

// Whether `file` is a mount point of its own, on another mount than the
// folder it is in: a single file bind-mounted over another (mount --bind, a
// container's -v rom.hex:/work/rom.hex). inotify on the folder never hears
// of its changes: they reach the folder of the file it shows.
bool isMountPoint(const std::filesystem::path& file);

// What a watch says once as it starts on a shared file system (the name
// quoted as TextEscapes.h's shellQuoted does, so that it stays one line):
//   rom.hex is on fuse.sshfs, where a change made on another machine is not
//   reported: the watch also looks at the file every 1 s; sshfs's own cache
//   can hold a change back up to 20 s (mount with -o dcache_timeout=1 for
//   about 2 s)
std::string sharedFolderNotice(const std::string& image, const SharedFileSystem& shared,
                               std::chrono::milliseconds every);

// What a single load (no watch) says of an image on a blind share
// (SharedFileSystem::blind), whose bytes may be an old version:
//   rom.hex is on 9p: with cache=loose this machine never sees a change made
//   on the host, not even by reading the file: remount with -o cache=none or
//   cache=mmap (or share the folder with virtiofs)
// Empty for any other place, or one that cannot be looked at.
std::string blindShareNotice(const std::string& image);

// The same for an image that is a mount point of its own (isMountPoint).
std::string mountedFileNotice(const std::string& image, std::chrono::milliseconds every);

// What a watch says when its image, polled for one of the reasons above,
// is on a local file system again; `stillPolls` when polling was asked for.
std::string localAgainNotice(const std::string& image, bool stillPolls);

} // namespace eprom

namespace eprom {

// What a file's file system is, as a snapshot asks before it takes a read
// lease: statfs(2)'s f_type, and its mount's type in /proc/self/mountinfo
// (empty when not found).
struct FileSystemId {
    std::uint64_t magic = 0;
    std::string mountType;
};

// The same for an open file.
FileSystemId fileSystemOf(int fd);

// Whether a read lease on a file there tells of every writer: a local file
// system whose kernel sees every open (ext2/3/4, xfs, btrfs, f2fs, tmpfs),
// by its magic number, and not a share by its mount type (9p reports its
// host's file system's magic). Anything else (NFS, SMB, 9p, FUSE, unknown)
// answers a lease by its own rules: an NFSv4 client without a read
// delegation refuses one with EAGAIN though nobody writes.
bool leasesKnowEveryWriter(const FileSystemId& system);

} // namespace eprom
