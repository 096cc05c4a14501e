// The reader of every text format: lines, each a record of the row's syntax
// (TextRecord.h) or a stray line, their data through the lane writer.
#include "loaders/AddressNotes.h"
#include "loaders/FormatGuess.h"
#include "loaders/Formats.h"
#include "loaders/ImageFile.h"
#include "loaders/ImageReader.h"
#include "loaders/LaneWriter.h"
#include "loaders/LineReader.h"
#include "loaders/TextRecord.h"

namespace eprom {

namespace {

class TextReader {
public:
    TextReader(const TextSyntax& syntax, ImageFile& file, ReadRun& run)
        : syntax_(syntax), run_(run), lines_(file, [&run] { run.checkStop(); })
    {
    }

    void read()
    {
        bool firstLine = true; // an ELF file's starts with its magic
        while (!lines_.atEnd()) {
            run_.checkStop();
            std::string_view line = nextLine();
            const bool elf = firstLine && isElfObject(line);
            firstLine = false;
            if (!syntax_.isRecord(line)) {
                // One stray line is dropped silently; a second in a row ends
                // the reading with the format error and the count so far.
                // The retry reads without testing for the end, so a blank
                // last line counts.
                std::optional<FileFormat> stray = elf ? std::optional(FileFormat::Elf) : formatOfRecord(line);
                std::uint32_t strayLine = lineNumber_;
                line = nextLine();
                if (!syntax_.isRecord(line)) {
                    if (!stray) {
                        stray = formatOfRecord(line);
                        strayLine = lineNumber_;
                    }
                    formatError(stray, strayLine);
                    return;
                }
            }
            take(line);
        }
        run_.checks.checksumsLeftOut();
        if (run_.laneAddress != LaneAddress::Halved)
            for (const std::string& note : notes_.notes(run_.quotedName, run_.writer.lane(), run_.LoadOffset))
                run_.host.showNote(note);
        // Read to its end: whether that end is where its writer stopped.
        run_.unfinished = end_.sign(syntax_);
    }

private:
    std::string_view nextLine()
    {
        const std::string_view line = lines_.readLine();
        ++lineNumber_;
        end_.see(syntax_, line, lines_.lineEnded());
        return line;
    }

    void formatError(std::optional<FileFormat> stray, std::uint32_t line)
    {
        run_.strayLooksLike = stray;
        run_.strayLine = stray ? line : 0;
        run_.host.showMessage(std::string(run_.texts.formatError) + std::to_string(run_.ProgressCount));
        run_.checks.checksumsLeftOut();
        run_.checks.encoding(lines_.head());
    }

    void take(std::string_view line)
    {
        if (!syntax_.counts(line)) {
            // Skipped records are decoded too (they may carry the file's
            // state) and checked (an end record among them).
            const TextRecord skipped = syntax_.decode(line, state_);
            run_.checks.checksum(skipped, lineNumber_, lines_.lineEnded());
            checkDigits(skipped, line);
            return;
        }
        run_.progress();
        // Decoded after the progress display: a bad address digit is
        // reported with this record's count already showing.
        const TextRecord record = syntax_.decode(line, state_);
        reportBadDigits(record.address, run_.host);
        run_.checks.checksum(record, lineNumber_, lines_.lineEnded());
        checkDigits(record, line);
        if (record.setsBase) {
            base_ = record.base;
            segment_ = record.segment;
        }
        if (record.writes)
            write(record);
    }

    // The digits of a format whose records are hex digits throughout.
    void checkDigits(const TextRecord& record, std::string_view line)
    {
        if (syntax_.checkedFrom != 0)
            run_.checks.digits(record, line, syntax_.checkedFrom, lineNumber_);
    }

    void write(const TextRecord& record)
    {
        LaneWriter& writer = run_.writer;
        writer.setLine(lineNumber_);
        const std::uint32_t address = (record.high << 16) | record.address.value;
        if (run_.laneAddress != LaneAddress::Halved) {
            notes_.see(record.address.value, base_ + address, record.byteCount, lineNumber_);
            writer.start(static_cast<std::uint16_t>(record.address.value + run_.LoadOffset), record.address.value);
            writer.putRun(record.data.data(), record.byteCount);
            return;
        }
        // Within a segment the address is 16 bits, as an 8086's offset
        // register: a record that runs past FFFF goes on at the segment's
        // start. A linear base (04) and the S-records' full addresses run on.
        writer.startHalved(base_ + address, run_.LoadOffset);
        for (std::size_t i = 0; i < record.byteCount; ++i) {
            if (segment_ && address + i == 0x10000)
                writer.startHalved(base_, run_.LoadOffset);
            writer.put(record.data[i]);
        }
    }

    const TextSyntax& syntax_;
    ReadRun& run_;
    LineReader lines_;
    TextState state_;
    TextEnd end_;
    AddressNotes notes_;
    std::uint32_t lineNumber_ = 0;
    std::uint32_t base_ = 0; // of the data records, from extended address records
    bool segment_ = false;   // the base is an extended segment's (02)
};

} // namespace

void readText(const FormatRow& row, ImageFile& file, ReadRun& run)
{
    TextReader(*row.text, file, run).read();
}

} // namespace eprom
