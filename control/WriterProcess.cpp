/*
 * Finds a process that has a given file open for writing by walking the numbered folders of a proc
 * tree, and words the notice about it. For each process, findWriter compares descriptors by device
 * and inode, then takes the open mode from fdinfo, and last the program's name. Entries that
 * cannot be opened or read are passed over, so an empty result does not prove there is no writer.
 */
#include "control/WriterProcess.h"

#include "control/TextEscapes.h"

#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace eprom {

namespace {

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

// Keeps PID and descriptor entries apart from names such as "self", "." and "..".
bool number(const char* name)
{
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name)
        if (std::isdigit(static_cast<unsigned char>(*name)) == 0)
            return false;
    return true;
}

// Whether fdinfo's "flags:" line (octal) says the descriptor writes.
bool opensForWriting(const std::filesystem::path& fdinfo)
{
    std::ifstream info(fdinfo);
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("flags:", 0) != 0)
            continue;
        // The value is octal after the six characters of "flags:": 0100002 masked with O_ACCMODE
        // leaves 2, which is O_RDWR.
        const unsigned long flags = std::strtoul(line.c_str() + 6, nullptr, 8);
        const unsigned long mode = flags & O_ACCMODE;
        return mode == O_WRONLY || mode == O_RDWR;
    }
    return false;
}

// If the process ends before comm is read, the name is empty and the writer is still reported.
std::string programOf(const std::filesystem::path& process)
{
    std::ifstream comm(process / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace

std::optional<WriterProcess> findWriter(std::uint64_t device, std::uint64_t inode, const std::filesystem::path& proc)
{
    const Folder processes(::opendir(proc.c_str()), &::closedir);
    if (!processes)
        return std::nullopt;
    // This process may have the file too, from the shell that started it
    // (`exec 3>>rom.hex` is inherited): named only when no other has it.
    const std::string self = std::to_string(::getpid());
    std::optional<WriterProcess> itself;
    while (const dirent* process = ::readdir(processes.get())) {
        if (!number(process->d_name) || (itself && self == process->d_name))
            continue;
        const std::filesystem::path place = proc / process->d_name;
        const int fds = ::open((place / "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fds < 0)
            continue; // gone, or not ours to look at
        // On success the stream owns fds and closedir closes it; only a failed fdopendir leaves it
        // to be closed by hand.
        const Folder descriptors(::fdopendir(fds), &::closedir);
        if (!descriptors) {
            ::close(fds);
            continue;
        }
        while (const dirent* fd = ::readdir(descriptors.get())) {
            struct stat info {};
            // Flags of 0 make fstatat follow the link to the open file itself, so a renamed or
            // deleted file still matches.
            if (!number(fd->d_name) || ::fstatat(fds, fd->d_name, &info, 0) != 0)
                continue;
            if (static_cast<std::uint64_t>(info.st_dev) != device || static_cast<std::uint64_t>(info.st_ino) != inode)
                continue;
            if (!opensForWriting(place / "fdinfo" / fd->d_name))
                continue;
            WriterProcess writer{std::atoi(process->d_name), programOf(place)};
            if (self != process->d_name)
                return writer;
            itself = std::move(writer);
            // Leaves only the descriptor loop; the remaining processes are still searched.
            break;
        }
    }
    return itself;
}

std::string heldOpenNotice(const std::string& image, const std::optional<WriterProcess>& writer,
                           std::chrono::milliseconds settle)
{
    const std::string who = writer ? shellQuoted(writer->program) + " (pid " + std::to_string(writer->pid) + ")"
                                   : std::string("another process");
    return shellQuoted(image) + " is held open for writing by " + who +
           "; loading each save that stays unchanged for " + std::to_string(settle.count()) + " ms";
}

} // namespace eprom
