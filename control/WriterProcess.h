#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace eprom {

// A process that has a file open for writing, as /proc tells: an editor that
// keeps the image open and saves in place (hexedit), or a shell's
// `exec 3>>rom.hex`.
struct WriterProcess {
    int pid = 0;
    std::string program; // /proc/PID/comm: "hexedit"
};

// The first process found with the file `device`/`inode` (st_dev, st_ino)
// open for writing (O_WRONLY or O_RDWR, by fdinfo's flags), looked for
// under `proc`. Nothing when none is seen: another user's descriptors are
// hidden from a process without CAP_SYS_PTRACE.
std::optional<WriterProcess> findWriter(std::uint64_t device, std::uint64_t inode,
                                        const std::filesystem::path& proc = "/proc");

// What a watch says once when a writer keeps its image open (`writer`
// where known), the name quoted as TextEscapes.h's shellQuoted does:
//   rom.hex is held open for writing by hexedit (pid 4242); loading each save
//   that stays unchanged for 200 ms
std::string heldOpenNotice(const std::string& image, const std::optional<WriterProcess>& writer,
                           std::chrono::milliseconds settle);

} // namespace eprom
