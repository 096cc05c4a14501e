#pragma once

#include "loaders/TextRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loaders/WriteLedger.h"

namespace eprom {

class LaneWriter;
class LoadHost;

// What a load finds doubtful in the image it loads as it stands, said as
// findings (LoadHost::showFinding) with the file's name: records whose
// checksum is wrong or missing, addresses that get two different bytes,
// bytes beyond the part, bytes of the halved lanes that share a ROM address.
// One object per load run; the ledger is the lane writer's (WriteLedger.h).
class ImageChecks {
public:
    // The part the emulator stands in for (as "32K part (27256)").
    struct Part {
        std::uint32_t bytes = 65536;
        std::string name;
    };

    ImageChecks(LoadHost& host, std::string quotedName, bool checkChecksums, const std::optional<Part>& part)
        : host_(host), name_(std::move(quotedName)), checkChecksums_(checkChecksums), part_(part)
    {
    }

    // A record read from line `line`: its checksum said when wrong, or
    // missing from a line that ends before it (a last line cut off by the
    // end of the file is no such record: TextEnd says it). Only the first
    // few are said each; the rest are counted at the end (checksumsLeftOut).
    // Inline: the test of a good record is all that most records cost.
    void checksum(const TextRecord& record, std::uint32_t line, bool lineEnded)
    {
        if (checkChecksums_ && record.checksum != TextRecord::Checksum::NoneInFormat &&
            (record.checksum != TextRecord::Checksum::Stated || record.stated != record.expected))
            sayChecksum(record, line, lineEnded);
    }
    void checksumsLeftOut();
    // A record line `line` of the digits from `from` on (TextSyntax's
    // checkedFrom) with a character that is no hex digit: said with the
    // line and what was loaded for it, whether checksums are checked or
    // not (a checksum made to fit does not make a byte of it). The first
    // few each; the rest counted at the end with the checksums.
    void digits(const TextRecord& record, std::string_view text, std::size_t from, std::uint32_t line);
    // After a format error: a file that is no 8-bit text says what it is.
    void encoding(std::string_view head);
    // After the image: two writes that put different bytes at one address
    // (`text`: said by line, else by file offset), bytes beyond the part
    // (with the offset that moves the image into it) and, under the halved
    // lane rule, the image's bytes that met others at one ROM address.
    void contradictions(const WriteLedger& ledger, bool text);
    // Where the runs come from when they are no lines: the pieces of an ELF
    // file, the ledger's run line N being piece N-1. Its findings then name
    // the piece and the file offset, never a line.
    struct Source {
        std::string name;           // "section .text"
        std::uint64_t fileOffset;   // of its first byte
        std::uint32_t imageAddress; // the image address the writer was started at
    };
    void setSources(std::vector<Source> sources) { sources_ = std::move(sources); }
    void beyondPart(const WriteLedger& ledger, std::uint16_t LoadOffset);
    void collisions(const LaneWriter& writer);

private:
    void sayChecksum(const TextRecord& record, std::uint32_t line, bool lineEnded);
    std::string origin(const WriteLedger::Run& run, std::uint64_t index) const;
    std::string sourcesBeyond(const WriteLedger& ledger, std::uint32_t size) const;

    LoadHost& host_;
    std::string name_;
    bool checkChecksums_;
    const std::optional<Part>& part_;
    std::uint64_t badChecksums_ = 0;
    static constexpr std::uint64_t kChecksumsSaid = 5;
    std::uint64_t badDigits_ = 0;
    std::vector<Source> sources_;
};

} // namespace eprom
