// The reader of every text format: lines, each a record of the row's syntax
// (TextRecord.h) or a stray line, their data through the lane writer.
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
                line = nextLine();
                if (!syntax_.isRecord(line)) {
                    formatError(stray ? stray : formatOfRecord(line));
                    return;
                }
            }
            take(line);
        }
        run_.checks.checksumsLeftOut();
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

    void formatError(std::optional<FileFormat> stray)
    {
        run_.strayLooksLike = stray;
        run_.host.showMessage(std::string(run_.texts.formatError) + std::to_string(run_.ProgressCount));
        run_.checks.checksumsLeftOut();
        run_.checks.encoding(lines_.head());
    }

    void take(std::string_view line)
    {
        if (!syntax_.counts(line)) {
            // Skipped records are decoded too (they may carry the file's
            // state) and checked (an end record among them).
            run_.checks.checksum(syntax_.decode(line, state_), lineNumber_, lines_.lineEnded());
            return;
        }
        run_.progress();
        // Decoded after the progress display: a bad address digit is
        // reported with this record's count already showing.
        const TextRecord record = syntax_.decode(line, state_);
        reportBadDigits(record.address, run_.host);
        run_.checks.checksum(record, lineNumber_, lines_.lineEnded());
        if (record.setsBase) {
            base_ = record.base;
            segment_ = record.segment;
        }
        if (record.writes)
            write(record);
    }

    void write(const TextRecord& record)
    {
        LaneWriter& writer = run_.writer;
        writer.setLine(lineNumber_);
        if (run_.laneAddress != LaneAddress::Halved) {
            writer.start(static_cast<std::uint16_t>(record.address.value + run_.LoadOffset), record.address.value);
            writer.putRun(record.data.data(), record.byteCount);
            return;
        }
        // Within a segment the address is 16 bits, as an 8086's offset
        // register: a record that runs past FFFF goes on at the segment's
        // start. A linear base (04) and the S-records' full addresses run on.
        const std::uint32_t address = (record.high << 16) | record.address.value;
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
