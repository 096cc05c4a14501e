#include "loaders/ImageLoader.h"

#include "link/EmulatorLink.h"
#include "link/PortReservation.h"
#include "loaders/Formats.h"
#include "loaders/ImageChecks.h"
#include "loaders/ImageFile.h"
#include "loaders/ImageReader.h"
#include "loaders/LaneWriter.h"
#include "loaders/LoadHost.h"
#include "loaders/WriteLedger.h"

#include <string>
#include <utility>

namespace eprom {

RunEnd ImageLoader::run(FileFormat format, ByteLane lane, std::uint16_t LoadOffset)
{
    const FormatRow& row = formatRow(format);
    const LoaderTexts& texts = row.textsOf(lane);
    changedWhileRead_ = false;
    strayLooksLike_.reset();
    strayLine_ = 0;
    unfinished_ = TextEnd::Sign::None;
    host_.setMessageText("Busy");
    ProgressCount = row.isText() ? 0 : 1;
    if (marks_)
        marks_->filled.reset();
    filledCount_ = 0;
    std::optional<PortClaim> claim;
    try {
        // Given back on every way out; the claim restores the port's saved
        // control value, so ONEPROM follows it at once.
        claim.emplace(reservation_);
        claim_ = &claim;
        const RunEnd end = claimedRun(row, lane, LoadOffset);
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
RunEnd ImageLoader::claimedRun(const FormatRow& row, ByteLane lane, std::uint16_t LoadOffset)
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
        read(row, *file, writer, lane, LoadOffset);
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
    } catch (const LoadStopped&) {
        return releaseEmulator() ? RunEnd::Stopped : RunEnd::PortFailed;
    } catch (const LoadRefused& refused) {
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

// The row's reader over the file, then the image checks over what it wrote.
void ImageLoader::read(const FormatRow& row, ImageFile& file, LaneWriter& writer, ByteLane lane,
                       std::uint16_t LoadOffset)
{
    const std::string name = quoted(imageName_);
    ImageChecks checks(host_, name, checkChecksums_, part_);
    ReadRun run{.writer = writer,
                .LoadOffset = LoadOffset,
                .laneAddress = laneAddress_,
                .texts = row.textsOf(lane),
                .host = host_,
                .checks = checks,
                .quotedName = name,
                .ProgressCount = ProgressCount,
                .stop = stop_,
                .pause = pause_,
                .pauseHere = [](void* loader) { static_cast<ImageLoader*>(loader)->pauseHere(); },
                .loader = this,
                .elf = &elfChoice_,
                .strayLooksLike = std::nullopt,
                .strayLine = 0,
                .unfinished = TextEnd::Sign::None};
    row.read(row, file, run);
    strayLooksLike_ = run.strayLooksLike;
    strayLine_ = run.strayLine;
    unfinished_ = run.unfinished;
    checks.collisions(writer);
    // A text image's bytes are said by line, any other's by where they lie
    // in the file.
    checks.contradictions(writer.ledger(), row.isText());
    checks.beyondPart(writer.ledger(), LoadOffset);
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
