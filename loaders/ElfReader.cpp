// The reader of an ELF file: read whole (its headers say where the bytes
// lie), then the bytes of its loadable segments, each piece at its load
// address (ElfImage.h).
#include "loaders/AddressNotes.h"
#include "loaders/ElfImage.h"
#include "loaders/Formats.h"
#include "loaders/ImageFile.h"
#include "loaders/ImageReader.h"
#include "loaders/LaneWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace eprom {

namespace {

// More than this is no ROM image's ELF file, debugging information and all,
// and is not kept in memory.
constexpr std::uint64_t kElfMostBytes = std::uint64_t{256} << 20;

// The whole file, as the binary reader reads it: up to the size it had when
// it was opened, or to its end where it has none (a pipe).
std::string readWhole(ImageFile& file, ReadRun& run)
{
    const bool toTheEnd = file.size() == 0;
    if (file.size() > kElfMostBytes)
        throw ReadError("it is larger than 256 MiB, more than any ROM image's ELF file");
    std::string data;
    for (;;) {
        run.checkStop();
        const std::size_t have = data.size();
        const std::uint64_t want = toTheEnd ? kReadBlock : std::min<std::uint64_t>(file.size() - have, kReadBlock);
        if (want == 0)
            return data;
        if (have + want > kElfMostBytes)
            throw ReadError("it is larger than 256 MiB, more than any ROM image's ELF file");
        data.resize(have + want);
        const ssize_t got = file.read(data.data() + have, want);
        if (got < 0)
            throw ReadError(std::strerror(errno));
        data.resize(have + static_cast<std::size_t>(got));
        if (got == 0) {
            if (toTheEnd)
                return data;
            throw ReadError("Read beyond end of file");
        }
    }
}

// The bytes of one piece, as the binary reader writes its bytes: a loop of
// its own, which the compiler makes as tight as that one.
void putBytes(ReadRun& run, const std::uint8_t* bytes, std::uint64_t size)
{
    LaneWriter& writer = run.writer;
    LoadHost& host = run.host;
    const std::string_view word = run.texts.progressWord;
    std::int64_t& count = run.ProgressCount;
    for (const std::uint8_t* end = bytes + size; bytes != end; ++bytes) {
        run.checkStop();
        if (writer.put(*bytes)) {
            host.showProgress(count, word);
            ++count;
        }
    }
}

} // namespace

// Under the record rule a piece goes as a record of that address would (its
// low 16 bits plus the offset), halved by the full address. Segments that
// cannot be loaded are said after the others are written; where none can,
// nothing is written and the run fails.
void readElf(const FormatRow&, ImageFile& file, ReadRun& run)
{
    const std::string data = readWhole(file, run);
    ElfChoice choice = run.elf != nullptr ? *run.elf : ElfChoice{};
    choice.halved = run.laneAddress == LaneAddress::Halved;
    const ElfLayout layout = readElfLayout(data, choice);
    const std::string& name = run.quotedName;
    if (!layout.refusal.empty())
        throw LoadRefused{name + " " + layout.refusal};
    if (layout.pieces.empty()) {
        std::string why;
        for (const std::string& problem : layout.problems)
            why += (why.empty() ? "" : "; ") + problem;
        for (const std::string& left : layout.leftOut)
            why += (why.empty() ? "" : "; ") + left;
        throw LoadRefused{name + ": nothing loaded: " + why};
    }
    for (const std::string& left : layout.leftOut)
        run.host.showNote(name + ": " + left);
    std::vector<ImageChecks::Source> sources;
    for (std::size_t i = 0; i < layout.pieces.size(); ++i)
        sources.push_back(
            {layout.names[i], layout.pieces[i].offset, static_cast<std::uint32_t>(layout.pieces[i].address)});
    run.checks.setSources(std::move(sources));
    for (std::size_t i = 0; i < layout.pieces.size(); ++i) {
        const ElfPiece& piece = layout.pieces[i];
        const auto address = static_cast<std::uint32_t>(piece.address);
        run.writer.setLine(static_cast<std::uint32_t>(i + 1)); // the piece, for the image checks' messages
        if (run.laneAddress != LaneAddress::Halved)
            run.writer.start(static_cast<std::uint16_t>(address + run.LoadOffset), address);
        else
            run.writer.startHalved(address, run.LoadOffset);
        putBytes(run, reinterpret_cast<const std::uint8_t*>(data.data() + piece.offset), piece.size);
    }
    for (const std::string& problem : layout.problems)
        run.host.showMessage(name + ": " + problem);
    if (run.laneAddress == LaneAddress::Halved)
        return;
    // A linker's sections are byte-addressed: on a split lane the record
    // rule leaves a gap after each.
    AddressNotes notes;
    for (std::size_t i = 0; i < layout.pieces.size(); ++i) {
        const auto address = static_cast<std::uint32_t>(layout.pieces[i].address);
        notes.see(static_cast<std::uint16_t>(address), address, layout.pieces[i].size,
                  static_cast<std::uint32_t>(i + 1));
    }
    for (const std::string& note : notes.notes(name, run.writer.lane(), run.LoadOffset, "section"))
        run.host.showNote(note);
}

} // namespace eprom
