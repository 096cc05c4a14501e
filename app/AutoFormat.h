#pragma once

#include "loaders/ImageBytes.h"
#include "loaders/LoadKinds.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace eprom {

// The command line's --format auto: the format of each load is decided just
// before it, from the image as it is then (in a watch it may have changed),
// by the content first and the name's ending after that
// (loaders/FormatGuess.h). A file that cannot tell is refused with a
// sentence that names it and asks for --format: it is never loaded as a
// binary image by guesswork.
struct FormatChoice {
    std::optional<FileFormat> format; // none: refused
    bool byContent = false;           // the content told, not the name or a default
    std::string refusal;              // without a format: why, for the user
    // The content told a format against the one the name's ending stands
    // for (fw.bin holding Intel HEX): what was chosen and how to force the
    // other, for stderr. Empty otherwise.
    std::string overruled;
};

// For the image `name`, by the content of `image` when the load reads that
// version (the whole of a pipe, from readPipe, with `pipe` set; or a file
// read ahead), else by the file's first bytes, read now; and then by its
// name, but for a pipe, whose name says nothing. An image that is no
// regular file or does not open gets its name's format, or Intel HEX: the
// load then reports what is wrong with it as it always has.
FormatChoice chooseFormat(const std::string& name, const SharedImage& image, bool pipe = true);

// Whether `name` is a pipe: a FIFO, a shell's <(...), /dev/stdin fed by |.
bool isPipe(const std::string& name);

// A pipe can be read once only, and its content decides the format before
// the load reads it: so it is read whole first, and every load (both of a
// pair) reads the bytes from memory. Like the load itself, the read waits
// for a writer that comes later and looks at the stop flag meanwhile and
// between chunks, so Ctrl-C ends it.
struct PipeRead {
    enum class End {
        Read,      // `image` holds it all
        NotOpened, // the load will say why, as for any image that does not open
        Stopped,
        Failed // `problem` says why
    };
    End end = End::NotOpened;
    SharedImage image;
    std::string problem;
};
// More than any ROM image is as a text file, yet little memory.
constexpr std::size_t kPipeLimit = std::size_t{256} << 20;
PipeRead readPipe(const std::string& name, const std::atomic<bool>& stop, std::size_t limit = kPipeLimit);

// "rom.s19:1: a Motorola S-record line, not Intel HEX: try --format srec": the
// line that follows a format error in `expected` when a line it could not
// read (`line`) is a record of `looks` ("rom.elf is an ELF file: try
// --format elf" for an ELF file's start, which has no lines).
std::string wrongFormatHint(const std::string& name, FileFormat looks, std::uint32_t line, FileFormat expected);

} // namespace eprom
