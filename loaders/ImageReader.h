#pragma once

#include "loaders/ElfImage.h"
#include "loaders/ImageChecks.h"
#include "loaders/LoadHost.h"
#include "loaders/LoadKinds.h"
#include "loaders/LoaderTexts.h"
#include "loaders/TextEnd.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace eprom {

class ImageFile;
class LaneWriter;
struct FormatRow;

// Thrown by ReadRun::checkStop when the stop flag is set: the run releases
// the emulator and ends Stopped.
struct LoadStopped {};
// An image that is no image at all (an ELF object file not linked yet): the
// whole message; the run fails before anything is written.
struct LoadRefused {
    std::string why;
};

// What a reader (FormatRow::read) works with: the run's lane writer, offset
// and lane rule, its texts and host, the image checks, and the stop and
// pause that it must look at between records and bytes. A reader writes
// through `writer`, counts what the progress shows with progress(), and
// leaves what it found of the file in the fields at the end.
struct ReadRun {
    LaneWriter& writer;
    std::uint16_t LoadOffset;
    LaneAddress laneAddress;
    const LoaderTexts& texts;
    LoadHost& host;
    ImageChecks& checks;
    const std::string& quotedName; // the image's name as messages write it
    // Counted records or written bytes, as the progress field shows them.
    std::int64_t& ProgressCount;
    const std::atomic<bool>* stop = nullptr;
    const std::atomic<bool>* pause = nullptr;
    // Releases the emulator and the port while the program is suspended,
    // and has them again when it goes on (ImageLoader::setPause): a plain
    // function and its object, so that the test costs each byte no more.
    void (*pauseHere)(void* loader) = nullptr;
    void* loader = nullptr;
    // The sections of an ELF image to load or leave out (ElfImage.h).
    const ElfChoice* elf = nullptr;

    // What the reader found, for the run's caller (ImageLoader.h).
    std::optional<FileFormat> strayLooksLike;
    std::uint32_t strayLine = 0; // the line of that record
    TextEnd::Sign unfinished = TextEnd::Sign::None;

    void checkStop()
    {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            throw LoadStopped{};
        if (pause != nullptr && pause->load(std::memory_order_relaxed))
            pauseHere(loader);
    }
    void progress()
    {
        host.showProgress(ProgressCount, texts.progressWord);
        ++ProgressCount;
    }
};

// The readers of the kinds of image (each in its own file): text records,
// decoded by the row's TextSyntax (TextReader.cpp); a binary image's bytes
// from file position 0 at the offset (BinaryReader.cpp); an ELF file's
// loadable segments (ElfImage.cpp).
void readText(const FormatRow& row, ImageFile& file, ReadRun& run);
void readBinary(const FormatRow& row, ImageFile& file, ReadRun& run);
void readElf(const FormatRow& row, ImageFile& file, ReadRun& run);

// The bytes of `bytes` (a binary image's, from the file position where it
// is), each through the writer as the binary loader writes them: for a
// format whose bytes follow a header (the writer started where they go).
class ByteReader;
void putFileBytes(ByteReader& bytes, ReadRun& run);

} // namespace eprom
