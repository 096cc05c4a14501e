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
#include "loaders/WriteLedger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
    badChecksums_ = 0;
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
        if (fill_ && !marks_)
            marks_ = std::make_unique<FillMarks>();
        if (format == FileFormat::Binary)
            loadBinary(*file, writer, LoadOffset, texts);
        else if (format == FileFormat::Elf)
            loadElf(*file, writer, LoadOffset, texts);
        else
            loadText(*file, format == FileFormat::IntelHex ? kIntelHex : kMotorola, writer, LoadOffset, texts);
        reportCollisions(writer);
        reportContradictions(writer.ledger(), format != FileFormat::Binary);
        reportBeyondPart(writer.ledger(), LoadOffset);
        try {
            file->checkUnchanged();
        } catch (const ReadError&) {
            changedWhileRead_ = file->changedWhileRead();
            throw;
        }
        file->close();
        if (fill_)
            fillUnwritten(writer.ledger());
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
    ElfChoice choice = elfChoice_;
    choice.halved = laneAddress_ == LaneAddress::Halved;
    const ElfLayout layout = readElfLayout(data, choice);
    const std::string name = quoted(imageName_);
    if (!layout.refusal.empty())
        throw Refused{name + " " + layout.refusal};
    if (layout.pieces.empty()) {
        std::string why;
        for (const std::string& problem : layout.problems)
            why += (why.empty() ? "" : "; ") + problem;
        for (const std::string& left : layout.leftOut)
            why += (why.empty() ? "" : "; ") + left;
        throw Refused{name + ": nothing loaded: " + why};
    }
    for (const std::string& left : layout.leftOut)
        host_.showNote(name + ": " + left);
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
    std::uint32_t lineNumber = 0;
    while (!lines.atEnd()) {
        checkStop();
        std::string_view line = lines.readLine();
        ++lineNumber;
        end.see(format, line, lines.lineEnded());
        const bool elf = firstLine && isElfObject(line);
        firstLine = false;
        if (!isRecord(line)) {
            // One stray line is dropped silently; a second in a row ends the
            // reading with the format error and the count so far. The retry
            // reads without testing for the end, so a blank last line counts.
            std::optional<FileFormat> stray = elf ? std::optional<FileFormat>(FileFormat::Elf) : formatOfRecord(line);
            line = lines.readLine();
            ++lineNumber;
            end.see(format, line, lines.lineEnded());
            if (!isRecord(line)) {
                if (!stray)
                    stray = formatOfRecord(line);
                strayLooksLike_ = stray;
                host_.showMessage(std::string(texts.formatError) + std::to_string(ProgressCount));
                reportChecksumsLeftOut();
                reportEncoding(lines.head());
                return;
            }
        }
        if (!format.counts(line)) {
            // Skipped records are checked too (an end record among them).
            if (checkChecksums_)
                checkRecord(format.decode(line), lineNumber, lines.lineEnded());
            continue;
        }
        host_.showProgress(ProgressCount, texts.progressWord);
        ++ProgressCount;
        // Decoded after the progress display: a bad address digit is
        // reported with this record's count already showing.
        const TextRecord record = format.decode(line);
        reportBadDigits(record.address, host_);
        if (checkChecksums_ && (!record.hasChecksum || record.stated != record.expected))
            checkRecord(record, lineNumber, lines.lineEnded());
        if (record.setsBase) {
            base = record.base;
            segment = record.segment;
        }
        if (!record.writes)
            continue;
        writer.setLine(lineNumber);
        if (laneAddress_ != LaneAddress::Halved) {
            writer.start(static_cast<std::uint16_t>(record.address.value + LoadOffset), record.address.value);
            writer.putRun(record.data.data(), record.byteCount);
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
    reportChecksumsLeftOut();
    // Read to its end: whether that end is where its writer stopped.
    unfinished_ = end.sign(format);
}

namespace {

std::string hex(std::uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string plural(std::uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + (count == 1 ? one : many);
}

} // namespace

// A record whose checksum is wrong or missing: said with its line, as
// compilers and srec_cat say where a file is wrong, for the first few of a
// load; loaded as it stands all the same. A last line that the end of the
// file cut off before its checksum is said as a file still being written
// (TextEnd), not here.
void ImageLoader::checkRecord(const TextRecord& record, std::uint32_t line, bool lineEnded)
{
    if (record.hasChecksum ? record.stated == record.expected : !lineEnded)
        return;
    if (++badChecksums_ > kChecksumsSaid)
        return;
    std::string text = quoted(imageName_) + ":" + std::to_string(line) + ": ";
    if (record.hasChecksum)
        text += "checksum " + hex(record.stated, 2) + ", but the record's bytes call for " + hex(record.expected, 2);
    else if (record.byteCount < record.announced)
        text += "the line ends after " + std::to_string(record.byteCount) + " of the record's " +
                std::to_string(record.announced) + " data bytes, before its checksum";
    else
        text += "the line ends before the record's checksum (its bytes call for " + hex(record.expected, 2) + ")";
    host_.showFinding(text + "; loaded as it stands");
}

void ImageLoader::reportChecksumsLeftOut()
{
    if (badChecksums_ > kChecksumsSaid)
        host_.showFinding(quoted(imageName_) + ": " +
                          plural(badChecksums_ - kChecksumsSaid, " more record", " more records") +
                          " with a bad or missing checksum, loaded as they stand");
}

// After a format error: a file that is no 8-bit text at all says what it is.
void ImageLoader::reportEncoding(std::string_view head)
{
    const std::string_view what = encodingOf(head);
    if (what.empty())
        return;
    host_.showFinding(
        quoted(imageName_) + " holds " + std::string(what) +
        (what == "UTF-16 text" ? ", not ASCII: save it as ASCII or UTF-8" : ", not text: unpack it first"));
}

// Two writes of this load that put different bytes at one emulator address:
// said once, with the first of them and where both came from.
void ImageLoader::reportContradictions(const WriteLedger& ledger, bool text)
{
    const std::uint32_t count = ledger.contradicted();
    if (count == 0)
        return;
    const WriteLedger::Contradiction& first = ledger.first();
    const auto fileOffset = [](const WriteLedger::Run& run, std::uint64_t index) {
        return "file offset " + hex(run.fileStart + index * run.fileStep, 4);
    };
    std::string where = quoted(imageName_);
    std::string earlier;
    std::string later;
    if (text) {
        where += ":" + std::to_string(first.laterRun.line);
        earlier = " from line " + std::to_string(first.earlierRun.line);
    } else {
        earlier = " from " + fileOffset(first.earlierRun, first.earlierIndex);
        later = " from " + fileOffset(first.laterRun, first.laterIndex);
    }
    host_.showFinding(where + ": " + plural(count, " address gets", " addresses get") + " two different bytes (first " +
                      hex(first.address, 4) + ": " + hex(first.earlier, 2) + earlier + ", then " + hex(first.later, 2) +
                      later + "); the later is loaded");
}

// Bytes written where the part has no cell: a board reads the part's
// addresses only, so they never reach the target. When the whole image lies
// in one part-sized window above the part, the offset that moves it in
// (address arithmetic wraps at 64 KiB, so subtracting is adding).
void ImageLoader::reportBeyondPart(const WriteLedger& ledger, std::uint16_t LoadOffset)
{
    if (!part_ || part_->bytes >= 65536 || part_->bytes == 0)
        return;
    const std::uint32_t size = part_->bytes;
    std::uint64_t beyond = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::uint32_t lowest = 65536;
    for (std::uint32_t a = 0; a < 65536; ++a) {
        if (!ledger.written(a))
            continue;
        if (lowest == 65536)
            lowest = a;
        if (a < size)
            continue;
        ++beyond;
        if (!ranges.empty() && ranges.back().second + 1 == a)
            ranges.back().second = a;
        else
            ranges.emplace_back(a, a);
    }
    if (beyond == 0)
        return;
    constexpr std::size_t kRangesSaid = 4;
    std::string at;
    for (std::size_t i = 0; i < ranges.size() && i < kRangesSaid; ++i) {
        if (i > 0)
            at += i + 1 == ranges.size() ? " and " : ", ";
        at += hex(ranges[i].first, 4);
        if (ranges[i].second != ranges[i].first)
            at += "-" + hex(ranges[i].second, 4);
    }
    if (ranges.size() > kRangesSaid)
        at += " and " + plural(ranges.size() - kRangesSaid, " more range", " more ranges");
    std::string text = quoted(imageName_) + ": " + plural(beyond, " byte at ", " bytes at ") + at +
                       (beyond == 1 ? " lies" : " lie") + " beyond the " + part_->name +
                       ", which the board reads at 0000-" + hex(size - 1, 4);
    const std::uint32_t window = lowest / size;
    if (window == ranges.back().second / size) {
        const auto moved = static_cast<std::uint16_t>(LoadOffset - window * size);
        text += "; offset " + hex(moved, 4) + " moves the image into it (--offset " + hex(moved, 4) + ")";
    }
    host_.showFinding(text);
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
void ImageLoader::fillUnwritten(const WriteLedger& written)
{
    const std::uint32_t end = fill_->partSize < 65536 ? fill_->partSize : 65536;
    for (std::uint32_t a = 0; a < end; ++a) {
        if (written.written(a))
            continue;
        checkStop();
        link_.WRITEBYTE(static_cast<std::uint16_t>(a), fill_->byte);
        marks_->filled.set(a);
        ++filledCount_;
    }
}

} // namespace eprom
