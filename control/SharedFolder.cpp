#include "control/SharedFolder.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace eprom {

namespace {

constexpr std::uint64_t kFuseMagic = 0x65735546;

// statfs(2)'s f_type of the file systems whose changes can come from
// elsewhere; virtiofs and every FUSE daemon report FUSE's.
constexpr std::array<std::pair<std::uint64_t, std::string_view>, 19> kSharedMagics{{
    {kFuseMagic, "FUSE"},     {0x6969, "NFS"},        {0x517B, "SMB"},        {0xFF534D42, "CIFS"},
    {0xFE534D42, "SMB2"},     {0x01021997, "9p"},     {0x786F4256, "vboxsf"}, {0x00C36400, "Ceph"},
    {0x5346414F, "AFS"},      {0x6B414653, "AFS"},    {0x73757245, "Coda"},   {0x564C, "NCP"},
    {0x0BD00BD0, "Lustre"},   {0x01161970, "GFS2"},   {0x7461636F, "OCFS2"},  {0x47504653, "GPFS"},
    {0x20030528, "OrangeFS"}, {0x7C7C6673, "prl_fs"}, {0xBACBACBC, "vmhgfs"},
}};

// The same by the type name in /proc/self/mountinfo. Every "fuse" and
// "fuse.*" type is shared as well: the daemon behind it (sshfs, rclone,
// vmhgfs-fuse, bindfs over a folder changed directly) may take its files
// from anywhere.
constexpr std::array<std::string_view, 25> kSharedTypes{
    "nfs",    "nfs4",     "cifs",  "smb3",   "smbfs",  "smb2",  "9p",    "virtiofs", "vboxsf",
    "ceph",   "afs",      "coda",  "ncpfs",  "lustre", "gfs2",  "ocfs2", "gpfs",     "glusterfs",
    "beegfs", "orangefs", "pvfs2", "prl_fs", "vmhgfs", "drvfs", "davfs"};

bool startsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

std::string cacheNoteFor(std::string_view type, std::uint64_t magic)
{
    if (type == "fuse.sshfs")
        return "sshfs's own cache can hold a change back up to 20 s (mount with -o dcache_timeout=1 for about 2 s)";
    if (startsWith(type, "nfs") || magic == 0x6969)
        return "the NFS attribute cache can hold a change back up to 60 s (mount with -o actimeo=1 for about 1 s)";
    if (type == "cifs" || startsWith(type, "smb") || magic == 0xFF534D42 || magic == 0xFE534D42 || magic == 0x517B)
        return "the SMB attribute cache can hold a change back about 1 s (mount option actimeo)";
    if (startsWith(type, "fuse") || magic == kFuseMagic)
        return "the FUSE attribute cache can hold a change back about 1 s";
    return {};
}

} // namespace

std::optional<SharedFileSystem> sharedFileSystem(std::uint64_t magic, std::string_view mountType)
{
    const bool sharedType = startsWith(mountType, "fuse") ||
                            std::find(kSharedTypes.begin(), kSharedTypes.end(), mountType) != kSharedTypes.end();
    const auto known = std::find_if(kSharedMagics.begin(), kSharedMagics.end(),
                                    [magic](const auto& entry) { return entry.first == magic; });
    if (!sharedType && known == kSharedMagics.end())
        return std::nullopt;
    SharedFileSystem shared;
    // A bare "fuse" (bindfs, and daemons that set no subtype) says no more
    // than the magic number.
    shared.name = mountType.empty() || mountType == "fuse"
                      ? std::string(known != kSharedMagics.end() ? known->second : "FUSE")
                      : std::string(mountType);
    shared.cacheNote = cacheNoteFor(mountType, magic);
    return shared;
}

std::string mountTypeOf(dev_t device, std::istream& table)
{
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    // 36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != wanted)
            continue;
        for (std::string field; fields >> field;) {
            if (field == "-") {
                std::string type;
                fields >> type;
                return type;
            }
        }
    }
    return {};
}

std::optional<SharedFileSystem> sharedFileSystemOf(const std::filesystem::path& folder)
{
    struct statfs system {};
    struct stat info {};
    if (::statfs(folder.c_str(), &system) != 0 || ::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    std::ifstream table("/proc/self/mountinfo");
    const std::string type = table ? mountTypeOf(info.st_dev, table) : std::string();
    return sharedFileSystem(static_cast<std::uint64_t>(static_cast<std::uint32_t>(system.f_type)), type);
}

std::string sharedFolderNotice(const std::string& image, const SharedFileSystem& shared,
                               std::chrono::milliseconds every)
{
    const std::string interval =
        every.count() % 1000 == 0 ? std::to_string(every.count() / 1000) + " s" : std::to_string(every.count()) + " ms";
    std::string text = image + " is on " + shared.name +
                       ", where a change made on another machine is not reported: the watch also looks at the file "
                       "every " +
                       interval;
    if (!shared.cacheNote.empty())
        text += "; " + shared.cacheNote;
    return text;
}

} // namespace eprom
