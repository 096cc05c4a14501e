#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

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
    // shorten it; empty when nothing is known.
    std::string cacheNote;
};

// The decision, on what statfs(2) says (f_type) and the mount's type from
// /proc/self/mountinfo ("fuse.sshfs"; empty when not found). Either one that
// names a shared file system is enough.
std::optional<SharedFileSystem> sharedFileSystem(std::uint64_t magic, std::string_view mountType);

// The type that /proc/self/mountinfo (`table`, in its format) gives the
// mount of device `device` (the st_dev of a file on it): the field after
// " - ", with a FUSE mount's subtype ("fuse.sshfs"). Empty when none.
std::string mountTypeOf(dev_t device, std::istream& table);

// The decision for a folder on this machine; nothing for a local file system
// or a folder that cannot be looked at.
std::optional<SharedFileSystem> sharedFileSystemOf(const std::filesystem::path& folder);

// What a watch says once as it starts on a shared file system:
//   rom.hex is on fuse.sshfs, where a change made on another machine is not
//   reported: the watch also looks at the file every 1 s; sshfs's own cache
//   can hold a change back up to 20 s (mount with -o dcache_timeout=1 for
//   about 2 s)
std::string sharedFolderNotice(const std::string& image, const SharedFileSystem& shared,
                               std::chrono::milliseconds every);

} // namespace eprom
