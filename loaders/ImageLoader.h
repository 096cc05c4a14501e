#pragma once

#include "loaders/ElfImage.h"
#include "loaders/ImageBytes.h"
#include "loaders/ImageChecks.h"
#include "loaders/ImageReader.h"
#include "loaders/LoadKinds.h"
#include "loaders/TextEnd.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace eprom {

class EmulatorLink;
class ImageFile;
class LaneWriter;
class LoadHost;
class PortClaim;
class PortReservation;
struct FormatRow;
class WriteLedger;

// Runs one load: the frame around the format's reader (its row's, Formats.h),
// the same for every format and byte lane: "Busy", release the emulator,
// open the image (or report "File Not Found "), let the reader write every
// selected byte, say what the image checks found (ImageChecks.h), close,
// release the emulator again, show the end summary with the offset text as
// the field holds it now. Every other way out (a stop, a read or port error,
// an image changed during the read) releases the emulator too, where the port
// still takes writes, and then gives the port back. An image that does not
// open for another reason than being missing, or fails to read, is named in
// the message: "Cannot open NAME: ...", "Cannot read NAME: ...".
class ImageLoader {
public:
    ImageLoader(EmulatorLink& link, LoadHost& host) : link_(link), host_(host) {}

    // Checked between records and bytes; when it becomes true the run releases
    // the emulator and ends with RunEnd::Stopped.
    void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

    // A pause (Ctrl-Z) is seen where the stop flag is: the run releases the
    // emulator, gives back the port it claimed, calls `suspend` (which clears
    // the flag and returns when the program goes on), claims the port again
    // and carries on with the next byte.
    void setPause(const std::atomic<bool>* pause, std::function<void()> suspend)
    {
        pause_ = pause;
        suspend_ = std::move(suspend);
    }

    // A port that must be claimed from the system for each run: from just
    // before the first ONEPROM to just after the last, and given back on every
    // way out. A port that cannot be claimed ends the run with PortFailed
    // before anything is written or the image is opened. Null: nothing to
    // claim (the simulated emulator).
    void setReservation(PortReservation* reservation) { reservation_ = reservation; }
    PortReservation* reservation() const { return reservation_; }

    // Where the split lanes put the bytes of text images (LoadKinds.h); from
    // the next run on. Record unless set.
    void setLaneAddress(LaneAddress rule) { laneAddress_ = rule; }
    // A split lane takes the bytes by the parity of their own image address
    // (file position, or the record's address), not that of offset plus
    // address: for the two lanes of a 16-bit pair, whose offset must move
    // the bytes but never swap the lanes. The halved rule always does so.
    void setLaneByImage(bool on) { laneByImage_ = on; }

    // Fill the part's unwritten addresses after the image (LoadKinds.h);
    // from the next run on. None unless set: a run writes the image's bytes
    // and nothing else.
    void setFill(std::optional<FillRule> fill) { fill_ = fill; }
    const std::optional<FillRule>& fill() const { return fill_; }
    // The addresses the last run's fill wrote (each once, ascending): none
    // without a fill, and only those it got to in a run that stopped.
    const std::bitset<65536>& filled() const { return marks_ ? marks_->filled : kNoneFilled; }
    std::uint64_t filledCount() const { return filledCount_; }

    // Whether text records' checksums are checked (the default); off, a
    // record loads as it stands in silence, as it always does.
    void setCheckChecksums(bool on) { checkChecksums_ = on; }
    // The part the emulator stands in for: bytes written at or above
    // `bytes` are said (`name` as "32K part (27256)"). None: no part, and
    // nothing said of where the bytes lie.
    using Part = ImageChecks::Part;
    void setPart(std::optional<Part> part) { part_ = std::move(part); }

    // How a file's name is written into a message ("Cannot read NAME: ..."):
    // the name as it stands unless set, so that a name with a newline in it
    // would break the message's line.
    void setNameQuoting(std::string (*quote)(std::string_view name)) { quote_ = quote; }

    // The sections of an ELF image to load or leave out (ElfImage.h); the
    // lane rule's window is the loader's own. All ROM sections unless set.
    void setElfChoice(ElfChoice choice) { elfChoice_ = std::move(choice); }

    // The image the next runs read, already in memory, instead of opening
    // the file the file field names; null: the file, as usual.
    void setImage(SharedImage image) { image_ = std::move(image); }

    RunEnd run(FileFormat format, ByteLane lane, std::uint16_t LoadOffset);
    // The last run read the whole image but ended ReadFailed because the
    // file changed while it was read: every write reached the port, and a
    // watch should load again once the file has settled.
    bool changedWhileRead() const { return changedWhileRead_; }
    // The last run of a text format ended with its format error, and one of
    // the two lines it could not take is a record of this format
    // (formatOfRecord in FormatGuess.h), or the first is an ELF file's
    // start (Elf): the file was read in the wrong format. None otherwise.
    std::optional<FileFormat> strayLooksLike() const { return strayLooksLike_; }
    // The line of that record (1 for an ELF file's start).
    std::uint32_t strayLine() const { return strayLine_; }
    // After a run of a text image that read it to its end: the sign that
    // the file was still being written when it was read (TextEnd.h), or
    // None; always None after a binary image or a run that ended early.
    // The run itself takes what is there, as it always has.
    TextEnd::Sign unfinishedSign() const { return unfinished_; }
    // The image the last run read, as the user named it.
    const std::string& imageName() const { return imageName_; }

    RunEnd Getfilehex(std::uint16_t LoadOffset) { return run(FileFormat::IntelHex, ByteLane::AllBytes, LoadOffset); }
    RunEnd Getfilehexevn(std::uint16_t LoadOffset)
    {
        return run(FileFormat::IntelHex, ByteLane::EvenBytes, LoadOffset);
    }
    RunEnd Getfilehexodd(std::uint16_t LoadOffset) { return run(FileFormat::IntelHex, ByteLane::OddBytes, LoadOffset); }
    RunEnd GetfileMOTO(std::uint16_t LoadOffset) { return run(FileFormat::Motorola, ByteLane::AllBytes, LoadOffset); }
    RunEnd GetfileMOTOevn(std::uint16_t LoadOffset)
    {
        return run(FileFormat::Motorola, ByteLane::EvenBytes, LoadOffset);
    }
    RunEnd GetfileMOTOodd(std::uint16_t LoadOffset)
    {
        return run(FileFormat::Motorola, ByteLane::OddBytes, LoadOffset);
    }
    RunEnd Getfileobj(std::uint16_t LoadOffset) { return run(FileFormat::Binary, ByteLane::AllBytes, LoadOffset); }
    RunEnd Getfileobjevn(std::uint16_t LoadOffset) { return run(FileFormat::Binary, ByteLane::EvenBytes, LoadOffset); }
    RunEnd Getfileobjodd(std::uint16_t LoadOffset) { return run(FileFormat::Binary, ByteLane::OddBytes, LoadOffset); }

private:
    RunEnd claimedRun(const FormatRow& row, ByteLane lane, std::uint16_t LoadOffset);
    void read(const FormatRow& row, ImageFile& file, LaneWriter& writer, ByteLane lane, std::uint16_t LoadOffset);
    bool releaseEmulator() noexcept;
    void fillUnwritten(const WriteLedger& written);
    void pauseHere();
    std::string quoted(const std::string& name) const { return quote_ != nullptr ? quote_(name) : name; }
    void checkStop()
    {
        if (stop_ != nullptr && stop_->load(std::memory_order_relaxed))
            throw LoadStopped{};
        if (pause_ != nullptr && pause_->load(std::memory_order_relaxed))
            pauseHere();
    }

    EmulatorLink& link_;
    LoadHost& host_;
    const std::atomic<bool>* stop_ = nullptr;
    const std::atomic<bool>* pause_ = nullptr;
    std::function<void()> suspend_;
    PortReservation* reservation_ = nullptr;
    std::optional<PortClaim>* claim_ = nullptr; // the running load's claim
    LaneAddress laneAddress_ = LaneAddress::Record;
    bool changedWhileRead_ = false;
    std::optional<FileFormat> strayLooksLike_;
    std::uint32_t strayLine_ = 0;
    TextEnd::Sign unfinished_ = TextEnd::Sign::None;
    std::string imageName_;
    bool laneByImage_ = false;
    std::optional<FillRule> fill_;
    SharedImage image_;
    std::string (*quote_)(std::string_view) = nullptr;
    bool checkChecksums_ = true;
    std::optional<Part> part_;
    ElfChoice elfChoice_;
    // The addresses the fill of a run wrote (those its image wrote are the
    // ledger's). Made for the first fill: 8 KiB that every run without one
    // would clear for nothing, two page faults of a short eprom-load.
    struct FillMarks {
        std::bitset<65536> filled;
    };
    static constexpr std::bitset<65536> kNoneFilled{};
    std::unique_ptr<FillMarks> marks_;
    std::uint64_t filledCount_ = 0;
    // Counted records or written bytes of the run, as the progress field shows
    // them. 64 bits, so that no image, however large, can overflow it.
    std::int64_t ProgressCount = 0;
};

} // namespace eprom
