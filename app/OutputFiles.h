#pragma once

#include "app/StopSignals.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace eprom {

// Whether two names are one file: the same device and inode where both
// exist (so a symbolic or hard link is caught), the same resolved path
// where one does not exist yet.
bool sameFile(const std::string& a, const std::string& b);

// Why the outputs of a run cannot be written as named, for a usage error:
// one of them is the image (writing it would destroy what is to be loaded),
// two of them are one file, one holds an image (imageFormatOf), a trace
// names a file that is no trace (notATrace: a dump may replace a binary
// file, as a dump is one), or a dump names something other than a regular
// file. Nothing when all is well.
// `outputs` pairs each option with its file; `image` may be empty (none).
std::optional<std::string> outputClash(const std::string& image,
                                       const std::vector<std::pair<std::string, std::string>>& outputs);

// Up to `size` bytes from the start of `path`, where it is a regular file
// that reads: none otherwise. A FIFO or a device is never opened, as an
// open or a read could wait, or take data meant for someone else.
std::optional<std::string> regularFileHead(const std::string& path, std::size_t size);

// The short name of the format ("Intel HEX", "S-record", "ELF": the
// row's, Formats.h) when `path` is a regular file that holds such an image,
// told by its content: a format's magic at its start, or in its first
// 4 KiB, the first line that looks like a record (after a first line that
// may be anything) is a well-formed one with a correct checksum. Nothing
// otherwise, and for anything but a regular file, which is never opened.
const char* imageFormatOf(const std::string& path);

// Why the regular file at `path` cannot be a trace of ours, which a trace
// must not replace: a trace is lines of a port and a value in upper-case
// hex ("37A 0C"), so a NUL, another control byte than the line ends (CR,
// LF) or a byte above 0x7E in its first 4 KiB makes it something else (a
// binary ROM image, a program): "a byte 0x00 at offset 16"; and so does any
// other line (an image of a text format, notes, a Verilog memory file):
// "line 1 \"@0000\", which no trace writes". Nothing for a trace, for an
// empty file, for a missing one and for anything but a regular file, which
// is never opened.
std::optional<std::string> notATrace(const std::string& path);

// Whether `path` names the file that `stream` has open (/dev/stdout, or the
// file that the shell's `> out` opened).
bool isStreamFile(const std::string& path, std::FILE* stream);

// Why a --dump name cannot name a file: a folder, or a name that ends in
// one ("out/", "."). Checked before the names of a pair are made from it.
std::optional<std::string> dumpNameProblem(const std::string& path);

// An output that is stdout's or stderr's own file under another name: a
// dump would replace it, a trace reopen and truncate it. (A trace that is
// stdout's file is written through stdout, and not checked here.)
std::optional<std::string> streamClash(const std::vector<std::pair<std::string, std::string>>& outputs,
                                       std::FILE* out, std::FILE* err);

// A dump that replaces its file only when it is complete. open() makes a
// temporary file beside the name (which also proves, before any load, that
// the folder can be written); commit() writes the memory there and renames
// it over the name, so the name holds either the old file or the whole new
// one. A dump that is never committed leaves the name as it was. A file
// that may not be written is not replaced; one that is keeps its
// permissions and group; a symbolic link is followed, a dangling one too.
class DumpFile {
public:
    explicit DumpFile(std::string path) : path_(std::move(path)) {}
    ~DumpFile();
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    // The error text, or nothing when the temporary file is ready.
    std::optional<std::string> open();
    std::optional<std::string> commit(std::span<const std::uint8_t> memory);
    const std::string& path() const { return path_; }

private:
    void discard() noexcept;

    std::string path_;
    std::string temporary_;
    // Removed also should a second signal end the program at once.
    std::optional<StopSignals::TemporaryFile> removedAtOnce_;
    int fd_ = -1;
};

} // namespace eprom
