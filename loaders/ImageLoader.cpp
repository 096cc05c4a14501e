#include "loaders/ImageLoader.h"

#include "link/EmulatorLink.h"
#include "link/PortReservation.h"
#include "loaders/ByteReader.h"
#include "loaders/ElfImage.h"
#include "loaders/FormatGuess.h"
#include "loaders/HexFields.h"
#include "loaders/ImageFile.h"
#include "loaders/LaneWriter.h"
#include "loaders/LineReader.h"
#include "loaders/LoadHost.h"
#include "loaders/LoaderTexts.h"
#include "loaders/TextRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace eprom {

namespace {

// An ELF file is read whole before anything is written: its headers say
// where the bytes lie. More than this is no ROM image's ELF file, debugging
// information and all, and is not kept in memory.
constexpr std::uint64_t kElfMostBytes = std::uint64_t{256} << 20;

} // namespace

RunEnd ImageLoader::run(FileFormat format, ByteLane lane, std::uint16_t LoadOffset)
{
    const LoaderTexts& texts = loaderTexts(format, lane);
    changedWhileRead_ = false;
    strayLooksLike_.reset();
    unfinished_ = TextEnd::Sign::None;
    host_.setMessageText("Busy");
    ProgressCount = format == FileFormat::Binary || format == FileFormat::Elf ? 1 : 0;
    if (marks_)
        marks_->filled.reset();
    filledCount_ = 0;
    std::optional<PortClaim> claim;
    try {
        // Given back on every way out; the claim restores the port's saved
        // control value, so ONEPROM follows it at once.
        claim.emplace(reservation_);
        claim_ = &claim;
        const RunEnd end = claimedRun(format, lane, LoadOffset, texts);
        claim_ = nullptr;
        if (end != RunEnd::Completed)
            return end;
        claim->release();
    } catch (const PortError& error) {
        claim_ = nullptr;
        host_.showError(error.what());
        return RunEnd::PortFailed;
    }
    std::string summary = "Offset = ";
    summary += host_.readSetup().offsetbox;
    summary += "H  ";
    summary += texts.endText;
    host_.setMessageText(summary);
    return RunEnd::Completed;
}

// The run between the claim of the port and its release.
RunEnd ImageLoader::claimedRun(FileFormat format, ByteLane lane, std::uint16_t LoadOffset, const LoaderTexts& texts)
{
    try {
        link_.ONEPROM();
        std::string problem;
        imageName_ = image_ ? image_->name : host_.readSetup().filebox;
        std::optional<ImageFile> file = image_ ? ImageFile::inMemory(image_) : ImageFile::open(imageName_, &problem);
        if (!file) {
            host_.showMessage(problem.empty() ? "File Not Found "
                                              : "Cannot open " + quoted(imageName_) + ": " + problem);
            return RunEnd::OpenFailed;
        }
        // A FIFO's writer may come later; a stop or pause is seen meanwhile.
        while (!file->readable(50))
            checkStop();
        LaneWriter writer(link_, lane, laneByImage_ || laneAddress_ == LaneAddress::Halved);
        if (fill_) {
            if (!marks_)
                marks_ = std::make_unique<FillMarks>();
            marks_->written.reset();
            writer.trackWrites(marks_->written);
        }
        if (format == FileFormat::Binary)
            loadBinary(*file, writer, LoadOffset, texts);
        else if (format == FileFormat::Elf)
            loadElf(*file, writer, LoadOffset, texts);
        else
            loadText(*file, format == FileFormat::IntelHex ? kIntelHex : kMotorola, writer, LoadOffset, texts);
        reportCollisions(writer);
        try {
            file->checkUnchanged();
        } catch (const ReadError&) {
            changedWhileRead_ = file->changedWhileRead();
            throw;
        }
        file->close();
        if (fill_)
            fillUnwritten(marks_->written);
        link_.ONEPROM();
        return RunEnd::Completed;
    } catch (const Stopped&) {
        return releaseEmulator() ? RunEnd::Stopped : RunEnd::PortFailed;
    } catch (const Refused& refused) {
        releaseEmulator();
        host_.showError(refused.why);
        return RunEnd::ReadFailed;
    } catch (const ReadError& error) {
        // Released before the message: a box that waits for OK must not
        // keep the target held.
        releaseEmulator();
        host_.showError("Cannot read " + quoted(imageName_) + ": " + error.what());
        return RunEnd::ReadFailed;
    } catch (const PortError& error) {
        releaseEmulator(); // a one-off failure may let this write through
        host_.showError(error.what());
        return RunEnd::PortFailed;
    } catch (...) {
        releaseEmulator();
        throw;
    }
}

// Writes the release; false when the port refuses it as well.
bool ImageLoader::releaseEmulator() noexcept
{
    try {
        link_.ONEPROM();
        return true;
    } catch (...) {
        return false;
    }
}

// Between two bytes: the emulator and the port go back while the program is
// suspended, and are had again when it goes on.
void ImageLoader::pauseHere()
{
    link_.ONEPROM();
    if (claim_ != nullptr)
        claim_->reset();
    if (suspend_)
        suspend_();
    if (claim_ != nullptr)
        claim_->emplace(reservation_);
}

void ImageLoader::loadBinary(ImageFile& file, LaneWriter& writer, std::uint16_t LoadOffset, const LoaderTexts& texts)
{
    ByteReader bytes(file);
    writer.start(LoadOffset, 0);
    while (!bytes.atEnd()) {
        checkStop();
        if (writer.put(bytes.next())) {
            host_.showProgress(ProgressCount, texts.progressWord);
            ++ProgressCount;
        }
    }
}

// The whole file, as the binary loader reads it: up to the size it had when
// it was opened, or to its end where it has none (a pipe).
std::string ImageLoader::readWhole(ImageFile& file)
{
    const bool toTheEnd = file.size() == 0;
    if (file.size() > kElfMostBytes)
        throw ReadError("it is larger than 256 MiB, more than any ROM image's ELF file");
    std::string data;
    for (;;) {
        checkStop();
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

// The bytes of one piece of an ELF file, as the binary loader writes its
// bytes: a loop of its own, which the compiler makes as tight as that one.
void ImageLoader::putBytes(LaneWriter& writer, const std::uint8_t* bytes, std::uint64_t size, const LoaderTexts& texts)
{
    for (const std::uint8_t* end = bytes + size; bytes != end; ++bytes) {
        checkStop();
        if (writer.put(*bytes)) {
            host_.showProgress(ProgressCount, texts.progressWord);
            ++ProgressCount;
        }
    }
}

// The bytes of the file's loadable segments, each piece at its load
// address: under the record rule as a record of that address is (its low
// 16 bits plus the offset), halved by the full address. Segments that
// cannot be loaded are said after the others are written; where none can,
// nothing is written and the run fails.
void ImageLoader::loadElf(ImageFile& file, LaneWriter& writer, std::uint16_t LoadOffset, const LoaderTexts& texts)
{
    const std::string data = readWhole(file);
    const ElfLayout layout = readElfLayout(data);
    const std::string name = quoted(imageName_);
    if (!layout.refusal.empty())
        throw Refused{name + " " + layout.refusal};
    if (layout.pieces.empty()) {
        std::string why;
        for (const std::string& problem : layout.problems)
            why += (why.empty() ? "" : "; ") + problem;
        throw Refused{name + ": nothing loaded: " + why};
    }
    for (const ElfPiece& piece : layout.pieces) {
        const auto address = static_cast<std::uint32_t>(piece.address);
        if (laneAddress_ != LaneAddress::Halved)
            writer.start(static_cast<std::uint16_t>(address + LoadOffset), address);
        else
            writer.startHalved(address, LoadOffset);
        putBytes(writer, reinterpret_cast<const std::uint8_t*>(data.data() + piece.offset), piece.size, texts);
    }
    for (const std::string& problem : layout.problems)
        host_.showMessage(name + ": " + problem);
}

void ImageLoader::loadText(ImageFile& file, const TextFormat& format, LaneWriter& writer, std::uint16_t LoadOffset,
                           const LoaderTexts& texts)
{
    LineReader lines(file, [this] { checkStop(); });
    const auto isRecord = [&](std::string_view line) { return !line.empty() && line.front() == format.start; };
    bool firstLine = true;  // an ELF file's starts with its magic
    std::uint32_t base = 0; // of the data records, from extended address records
    bool segment = false;   // the base is an extended segment's (02)
    TextEnd end;
    while (!lines.atEnd()) {
        checkStop();
        std::string_view line = lines.readLine();
        end.see(format, line, lines.lineEnded());
        const bool elf = firstLine && isElfObject(line);
        firstLine = false;
        if (!isRecord(line)) {
            // One stray line is dropped silently; a second in a row ends the
            // reading with the format error and the count so far. The retry
            // reads without testing for the end, so a blank last line counts.
            std::optional<FileFormat> stray = elf ? std::optional<FileFormat>(FileFormat::Elf) : formatOfRecord(line);
            line = lines.readLine();
            end.see(format, line, lines.lineEnded());
            if (!isRecord(line)) {
                if (!stray)
                    stray = formatOfRecord(line);
                strayLooksLike_ = stray;
                host_.showMessage(std::string(texts.formatError) + std::to_string(ProgressCount));
                return;
            }
        }
        if (!format.counts(line))
            continue;
        host_.showProgress(ProgressCount, texts.progressWord);
        ++ProgressCount;
        // Decoded after the progress display: a bad address digit is
        // reported with this record's count already showing.
        const TextRecord record = format.decode(line);
        reportBadDigits(record.address, host_);
        if (record.setsBase) {
            base = record.base;
            segment = record.segment;
        }
        if (!record.writes)
            continue;
        if (laneAddress_ != LaneAddress::Halved) {
            writer.start(static_cast<std::uint16_t>(record.address.value + LoadOffset), record.address.value);
            for (std::size_t i = 0; i < record.byteCount; ++i)
                writer.put(record.data[i]);
            continue;
        }
        // Within a segment the address is 16 bits, as an 8086's offset
        // register: a record that runs past FFFF goes on at the segment's
        // start. A linear base (04) and the S-records' full addresses run on.
        const std::uint32_t address = (record.high << 16) | record.address.value;
        writer.startHalved(base + address, LoadOffset);
        for (std::size_t i = 0; i < record.byteCount; ++i) {
            if (segment && address + i == 0x10000)
                writer.startHalved(base, LoadOffset);
            writer.put(record.data[i]);
        }
    }
    // Read to its end: whether that end is where its writer stopped.
    unfinished_ = end.sign(format);
}

// Under the halved rule, image bytes that met others at one ROM address: the
// image does not fit the pair, whatever the emulator now holds there.
void ImageLoader::reportCollisions(const LaneWriter& writer)
{
    const std::uint64_t met = writer.collisions();
    if (met == 1)
        host_.showMessage(
            "1 byte of the image shares a ROM address with others: the image is larger than the ROM pair");
    else if (met > 1)
        host_.showMessage(std::to_string(met) +
                          " bytes of the image share a ROM address with others: the image is larger than the ROM pair");
}

// The part's addresses that the image left alone, in ascending order, each
// with the handshake of any byte, before the final release. A stop is seen
// between two of them, as between two image bytes.
void ImageLoader::fillUnwritten(const std::bitset<65536>& written)
{
    const std::uint32_t end = fill_->partSize < 65536 ? fill_->partSize : 65536;
    for (std::uint32_t a = 0; a < end; ++a) {
        if (written.test(a))
            continue;
        checkStop();
        link_.WRITEBYTE(static_cast<std::uint16_t>(a), fill_->byte);
        marks_->filled.set(a);
        ++filledCount_;
    }
}

} // namespace eprom
