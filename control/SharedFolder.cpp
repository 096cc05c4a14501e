#include "control/SharedFolder.h"

#include "control/TextEscapes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

namespace eprom {

namespace {

constexpr std::uint64_t kFuseMagic = 0x65735546;
constexpr std::uint64_t kNfsMagic = 0x6969;

// statfs(2)'s f_type of the file systems whose changes can come from
// elsewhere; virtiofs and every FUSE daemon report FUSE's. (9p reports the
// host's file system's: only mountinfo's type tells it.)
constexpr std::array<std::pair<std::uint64_t, std::string_view>, 19> kSharedMagics{{
    {kFuseMagic, "FUSE"},     {kNfsMagic, "NFS"},     {0x517B, "SMB"},        {0xFF534D42, "CIFS"},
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

// A hold-back this long or shorter is not worth a remount.
constexpr int kShortHoldBack = 3;

bool startsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

// The value of `key=` in a comma-separated option list (the last one, as
// the file system's options follow the mount's); nothing when absent.
std::optional<std::string> optionValue(std::string_view options, std::string_view key)
{
    std::optional<std::string> value;
    for (std::size_t at = 0; at <= options.size();) {
        const std::size_t end = std::min(options.find(',', at), options.size());
        const std::string_view option = options.substr(at, end - at);
        if (option.size() > key.size() && startsWith(option, key) && option[key.size()] == '=')
            value = std::string(option.substr(key.size() + 1));
        at = end + 1;
    }
    return value;
}

bool hasOption(std::string_view options, std::string_view flag)
{
    for (std::size_t at = 0; at <= options.size();) {
        const std::size_t end = std::min(options.find(',', at), options.size());
        if (options.substr(at, end - at) == flag)
            return true;
        at = end + 1;
    }
    return false;
}

// A whole number of seconds; nothing for anything else.
std::optional<int> seconds(const std::optional<std::string>& text)
{
    if (!text || text->empty() || text->size() > 6 ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(*text);
}

// How long an attribute cache may keep a change from this machine's look,
// from the mount's options: acregmax=N (what the kernel shows), or actimeo=N
// (which sets it), noac for none. `fallback` when none is given.
struct HoldBack {
    int seconds;
    std::string option; // the option it comes from, "" for the default
};
HoldBack holdBackOf(std::string_view options, int fallback)
{
    if (hasOption(options, "noac"))
        return {0, "noac"};
    for (const char* key : {"acregmax", "actimeo"})
        if (const std::optional<std::string> value = optionValue(options, key); seconds(value))
            return {*seconds(value), std::string(key) + "=" + *value};
    return {fallback, ""};
}

std::string nfsNote(std::string_view options)
{
    // NFS's default acregmax is 60 s; the kernel shows the option only when
    // it differs.
    const HoldBack hold = holdBackOf(options, 60);
    const std::string from = hold.option.empty() ? "acregmax's default" : hold.option;
    if (hold.seconds == 0)
        return "the NFS attribute cache is off (" + from + ")";
    std::string note =
        "the NFS attribute cache can hold a change back up to " + std::to_string(hold.seconds) + " s (" + from;
    if (hold.seconds > kShortHoldBack)
        note += "; mount with -o actimeo=1 for about 1 s";
    return note + ")";
}

std::string smbNote(std::string_view options)
{
    const HoldBack hold = holdBackOf(options, 1);
    if (hold.option.empty())
        return "the SMB attribute cache can hold a change back about 1 s (mount option actimeo)";
    if (hold.seconds == 0)
        return "the SMB attribute cache is off (" + hold.option + ")";
    std::string note =
        "the SMB attribute cache can hold a change back up to " + std::to_string(hold.seconds) + " s (" + hold.option;
    if (hold.seconds > kShortHoldBack)
        note += "; mount with -o actimeo=1 for about 1 s";
    return note + ")";
}

// 9p's cache mode as the kernel shows it: a bare word among the file
// system's options (loose, fscache, mmap; nothing for none) up to 6.3,
// cache=NAME as the mount was given it, or the bit mask of 6.4 and later
// (cache=f, cache=0x8f). In the loose modes (loose, fscache) the guest
// trusts what it cached and never sees a change made on the host, not even
// by reading the file.
std::string ninePNote(std::string_view options)
{
    std::optional<std::string> mode = optionValue(options, "cache");
    for (const char* word : {"loose", "fscache", "mmap"})
        if (!mode && hasOption(options, word))
            mode = word;
    if (!mode)
        return {};
    std::string named = *mode;
    bool loose = named == "loose" || named == "fscache";
    if (!loose) {
        std::string digits = startsWith(named, "0x") ? named.substr(2) : named;
        if (!digits.empty() && digits.size() <= 4 && std::all_of(digits.begin(), digits.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) != 0;
            })) {
            const unsigned long bits = std::stoul(digits, nullptr, 16);
            constexpr unsigned long kLooseBit = 0x08;
            loose = (bits & kLooseBit) != 0;
            named = bits == 0x0F ? "loose" : bits == 0x8F ? "fscache" : named;
        }
    }
    if (!loose)
        return {};
    return "with cache=" + named +
           " this machine never sees a change made on the host, not even by reading the file: remount with -o "
           "cache=none or cache=mmap (or share the folder with virtiofs)";
}

std::string cacheNoteFor(std::string_view type, std::uint64_t magic, std::string_view options)
{
    if (type == "fuse.sshfs")
        return "sshfs's own cache can hold a change back up to 20 s (mount with -o dcache_timeout=1 for about 2 s)";
    if (startsWith(type, "nfs") || magic == kNfsMagic)
        return nfsNote(options);
    if (type == "cifs" || startsWith(type, "smb") || magic == 0xFF534D42 || magic == 0xFE534D42 || magic == 0x517B)
        return smbNote(options);
    if (type == "9p")
        return ninePNote(options);
    if (startsWith(type, "fuse") || magic == kFuseMagic)
        return "the FUSE attribute cache can hold a change back about 1 s";
    return {};
}

// mountinfo writes a space, tab, newline and backslash in a path as \040,
// \011, \012 and \134.
std::string unescaped(std::string_view field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            text.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

std::string interval(std::chrono::milliseconds every)
{
    return every.count() % 1000 == 0 ? std::to_string(every.count() / 1000) + " s"
                                     : std::to_string(every.count()) + " ms";
}

// The mount a place is on: by mount id where statx gives one, else by
// device (bind mounts and a file system mounted twice share a device).
std::optional<MountEntry> mountOf(const std::filesystem::path& place, dev_t device)
{
    std::ifstream table("/proc/self/mountinfo");
    if (!table)
        return std::nullopt;
    const std::vector<MountEntry> mounts = readMountTable(table);
    struct statx info {};
    if (::statx(AT_FDCWD, place.c_str(), 0, STATX_MNT_ID, &info) == 0 && (info.stx_mask & STATX_MNT_ID) != 0) {
        for (const MountEntry& mount : mounts)
            if (mount.id == static_cast<int>(info.stx_mnt_id))
                return mount;
    }
    // The last one of the device: a later mount of it covers the earlier.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
        if (it->device == device)
            return *it;
    return std::nullopt;
}

} // namespace

std::vector<MountEntry> readMountTable(std::istream& table)
{
    std::vector<MountEntry> mounts;
    // 36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        MountEntry mount;
        std::string parent, numbers, root, point, own;
        if (!(fields >> mount.id >> parent >> numbers >> root >> point >> own))
            continue;
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2)
            continue;
        mount.device = makedev(major, minor);
        mount.mountPoint = unescaped(point);
        std::string field;
        while (fields >> field && field != "-") {}
        std::string source, super;
        if (field != "-" || !(fields >> mount.type))
            continue;
        fields >> source >> super;
        mount.options = super.empty() ? own : own + "," + super;
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::optional<SharedFileSystem> sharedFileSystem(std::uint64_t magic, std::string_view mountType,
                                                 std::string_view options)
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
    shared.cacheNote = cacheNoteFor(mountType, magic, options);
    shared.blind = mountType == "9p" && !shared.cacheNote.empty();
    return shared;
}

std::string mountTypeOf(dev_t device, std::istream& table)
{
    for (const MountEntry& mount : readMountTable(table))
        if (mount.device == device)
            return mount.type;
    return {};
}

std::optional<SharedFileSystem> sharedFileSystemOf(const std::filesystem::path& place)
{
    struct statfs system {};
    struct stat info {};
    if (::statfs(place.c_str(), &system) != 0 || ::stat(place.c_str(), &info) != 0)
        return std::nullopt;
    const std::optional<MountEntry> mount = mountOf(place, info.st_dev);
    return sharedFileSystem(static_cast<std::uint64_t>(static_cast<std::uint32_t>(system.f_type)),
                            mount ? mount->type : std::string(), mount ? mount->options : std::string());
}

bool isMountPoint(const std::filesystem::path& file)
{
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    struct statx own {};
    struct statx outer {};
    if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &own) != 0)
        return false;
    if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &outer) == 0 && (own.stx_mask & STATX_MNT_ID) != 0 &&
        (outer.stx_mask & STATX_MNT_ID) != 0)
        return own.stx_mnt_id != outer.stx_mnt_id;
    // A kernel before 5.8: the mount table lists it as a mount point.
    std::ifstream table("/proc/self/mountinfo");
    const std::vector<MountEntry> mounts = readMountTable(table);
    return std::any_of(mounts.begin(), mounts.end(),
                       [&](const MountEntry& mount) { return mount.mountPoint == file.string(); });
}

std::string sharedFolderNotice(const std::string& image, const SharedFileSystem& shared,
                               std::chrono::milliseconds every)
{
    std::string text = shellQuoted(image) + " is on " + shared.name +
                       ", where a change made on another machine is not reported: the watch also looks at the file "
                       "every " +
                       interval(every);
    if (!shared.cacheNote.empty())
        text += "; " + shared.cacheNote;
    return text;
}

std::string blindShareNotice(const std::string& image)
{
    const std::optional<SharedFileSystem> shared = sharedFileSystemOf(image);
    if (!shared || !shared->blind)
        return {};
    return shellQuoted(image) + " is on " + shared->name + ": " + shared->cacheNote;
}

std::string mountedFileNotice(const std::string& image, std::chrono::milliseconds every)
{
    return shellQuoted(image) +
           " is a file mounted over another (a bind mount), whose changes the watch on its folder does not hear "
           "of: the watch looks at the file every " +
           interval(every);
}

std::string localAgainNotice(const std::string& image, bool stillPolls)
{
    return shellQuoted(image) + " is on a local file system now, where every change is reported" +
           (stillPolls ? "" : ": the watch no longer looks at the file on its own");
}

} // namespace eprom

namespace eprom {

FileSystemId fileSystemOf(int fd)
{
    FileSystemId id;
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0)
        return id;
    id.magic = static_cast<std::uint64_t>(static_cast<std::uint32_t>(system.f_type));
    if (!leasesKnowEveryWriter(FileSystemId{id.magic, {}}))
        return id; // not local by its magic: the mount's type cannot make it so
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return id;
    const std::optional<MountEntry> mount = mountOf("/proc/self/fd/" + std::to_string(fd), info.st_dev);
    if (mount)
        id.mountType = mount->type;
    return id;
}

bool leasesKnowEveryWriter(const FileSystemId& system)
{
    // ext2/3/4, xfs, btrfs, f2fs, tmpfs.
    constexpr std::array<std::uint64_t, 5> kLocal{0xEF53, 0x58465342, 0x9123683E, 0xF2F52010, 0x01021994};
    if (std::find(kLocal.begin(), kLocal.end(), system.magic) == kLocal.end())
        return false;
    return !sharedFileSystem(system.magic, system.mountType).has_value();
}

} // namespace eprom
