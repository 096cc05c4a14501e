/*
 * Turns what a load noticed about its image into messages for the host; it reports and changes
 * none of the loaded bytes. sayChecksum and digits take one record at a time, speak for the first
 * few and count the rest, which checksumsLeftOut sums up, so that call belongs after the last
 * record. contradictions, beyondPart and collisions read what the ledger and the lane writer have
 * gathered, so they belong after the writing. Where the image has sources, origin and
 * sourcesBeyond put their names into those messages. encoding needs only the start of the file.
 */
#include "loaders/ImageChecks.h"

#include "loaders/CoffFile.h"

#include "loaders/FormatGuess.h"
#include "loaders/LaneWriter.h"
#include "loaders/LoadHost.h"
#include "loaders/WriteLedger.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace eprom {

namespace {

// `digits` is a minimum width, filled with zeros; longer values are not cut: hex(10, 4) gives
// "000A" and hex(0x94, 1) gives "94". A 64-bit value takes at most 16 digits, which fit the
// buffer.
std::string hex(std::uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// A character as a message can show it: itself when printable, else its code.
std::string printable(char c)
{
    // Without the cast a negative char would widen to 64 bits and print as a long row of F's.
    const auto code = static_cast<unsigned char>(c);
    return code >= 0x20 && code < 0x7F ? std::string(1, c) : "\\x" + hex(code, 2);
}

std::string plural(std::uint64_t count, const char* one, const char* many)
{
    // The words bring their own leading blank, as in " more range".
    return std::to_string(count) + (count == 1 ? one : many);
}

// "0000-00FF, 0400 and 2 more ranges": the first few ranges of addresses.
std::string rangesText(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges)
{
    constexpr std::size_t kRangesSaid = 4;
    std::string at;
    for (std::size_t i = 0; i < ranges.size() && i < kRangesSaid; ++i) {
        // The "and" goes before the last range only if that one is shown. With six ranges, four
        // are joined by commas and " and 2 more ranges" follows.
        if (i > 0)
            at += i + 1 == ranges.size() ? " and " : ", ";
        at += hex(ranges[i].first, 4);
        if (ranges[i].second != ranges[i].first)
            at += "-" + hex(ranges[i].second, 4);
    }
    if (ranges.size() > kRangesSaid)
        at += " and " + plural(ranges.size() - kRangesSaid, " more range", " more ranges");
    return at;
}

} // namespace

// As compilers and srec_cat say where a file is wrong: with its line, for
// the first few of a load; loaded as it stands all the same.
void ImageChecks::sayChecksum(const TextRecord& record, std::uint32_t line, bool lineEnded)
{
    const bool stated = record.checksum == TextRecord::Checksum::Stated;
    // A stated checksum is fine when it equals the expected one. A record without one is reported
    // only when `lineEnded` is set; otherwise it is not even counted.
    if (stated ? record.stated == record.expected : !lineEnded)
        return;
    // The count rises before the comparison, so records past the limit still reach
    // checksumsLeftOut's total.
    if (++badChecksums_ > kChecksumsSaid)
        return;
    const int digits = 2 * record.checksumBytes;
    std::string text = name_ + ":" + std::to_string(line) + ": ";
    if (stated)
        text += "checksum " + hex(record.stated, digits) + ", but the record's bytes call for " +
                hex(record.expected, digits);
    else if (record.byteCount < record.announced)
        text += "the line ends after " + std::to_string(record.byteCount) + " of the record's " +
                std::to_string(record.announced) + " data bytes, before its checksum";
    else
        text += "the line ends before the record's checksum (its bytes call for " + hex(record.expected, digits) + ")";
    host_.showFinding(text + "; loaded as it stands");
}

void ImageChecks::digits(const TextRecord& record, std::string_view text, std::size_t from, std::uint32_t line)
{
    // A line with digits to its very end leaves here, before any trimming.
    const std::size_t at = firstNonHexDigit(text, from);
    if (at == text.size())
        return;
    const std::string_view digits = trimEnd(text); // the blanks and the CR an editor leaves are no digits
    // The order matters: a non-digit that is only trailing blank ends the test before the counter
    // rises, so such a line is not counted as bad.
    if (at >= digits.size() || ++badDigits_ > kChecksumsSaid)
        return;
    std::string said = name_ + ":" + std::to_string(line) + ": hexadecimal digit expected at column " +
                       std::to_string(at + 1) + ", not '" + printable(digits[at]) + "'";
    // Each data byte takes two characters, so this is the position just after the last data byte
    // read.
    const std::size_t dataEnd = record.dataFrom + 2 * record.byteCount;
    if (at >= record.dataFrom && at < dataEnd) {
        // Steps back to the first character of the pair. With data from position 9 and the bad
        // character at 12, (12 - 9) / 2 * 2 is 2, so the pair starts at 11 and its value is
        // data[1].
        const std::size_t pair = record.dataFrom + (at - record.dataFrom) / 2 * 2;
        said += ": data byte " + std::string(digits.substr(pair, 2)) + " loaded as " +
                hex(record.data[(pair - record.dataFrom) / 2], 2);
    } else if (record.address.badDigits != 0) {
        said += ": the address read as " + hex(record.address.value, 4);
    } else {
        said += ": read as 0";
    }
    host_.showFinding(said);
}

void ImageChecks::checksumsLeftOut()
{
    // Both kinds of fault share the limit kChecksumsSaid but have their own counters, so each can
    // have its own closing line.
    if (badDigits_ > kChecksumsSaid)
        host_.showFinding(name_ + ": " + plural(badDigits_ - kChecksumsSaid, " more record", " more records") +
                          " with a character that is no hex digit");
    if (badChecksums_ > kChecksumsSaid)
        host_.showFinding(name_ + ": " + plural(badChecksums_ - kChecksumsSaid, " more record", " more records") +
                          " with a bad or missing checksum, loaded as they stand");
}

void ImageChecks::encoding(std::string_view head)
{
    // COFF is asked first and returns, so that a file gets one piece of advice at most.
    if (const std::optional<CoffFile> coff = coffFileOf(head)) {
        host_.showFinding(coffAdvice(name_, *coff));
        return;
    }
    const std::string_view what = encodingOf(head);
    if (what.empty())
        return;
    host_.showFinding(
        name_ + " holds " + std::string(what) +
        (what == "UTF-16 text" ? ", not ASCII: save it as ASCII or UTF-8" : ", not text: unpack it first"));
}

// Said once, with the first of them and where both came from.
// "section .text at file offset 0x94": where byte `index` of a run of an
// image with sources came from.
std::string ImageChecks::origin(const WriteLedger::Run& run, std::uint64_t index) const
{
    // For an image with sources, `line` holds the number of the source, counted from 1. With 0 or
    // a number past the list, the plain file offset is given instead.
    if (run.line == 0 || run.line > sources_.size())
        return "file offset " + hex(run.fileStart + index * run.fileStep, 4);
    const Source& source = sources_[run.line - 1];
    // The position in the image, less the source's image address, is the distance into the source.
    // With position 0x114, image address 0x100 and file offset 0x80, the result is 0x94.
    const std::uint64_t at = source.fileOffset + (run.fileStart + index * run.fileStep - source.imageAddress);
    return source.name + " at file offset 0x" + hex(at, 1);
}

// " (section DATA and section SSEG)": the sources whose bytes start beyond
// the part's `size`, or nothing.
std::string ImageChecks::sourcesBeyond(const WriteLedger& ledger, std::uint32_t size) const
{
    std::vector<std::string> names;
    for (const WriteLedger::Run& run : ledger.runs()) {
        if (run.line == 0 || run.line > sources_.size() || run.emulatorStart < size)
            continue;
        const std::string& name = sources_[run.line - 1].name;
        // One source can have several runs; it is named once, in the order of first appearance.
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    std::string from;
    for (std::size_t i = 0; i < names.size(); ++i)
        from += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return from.empty() ? "" : " (from " + from + ")";
}

void ImageChecks::contradictions(const WriteLedger& ledger, bool text)
{
    const std::uint32_t count = ledger.contradicted();
    // The ledger's first contradiction is read only once the count shows that there is one.
    if (count == 0)
        return;
    const WriteLedger::Contradiction& first = ledger.first();
    const auto fileOffset = [](const WriteLedger::Run& run, std::uint64_t index) {
        return "file offset " + hex(run.fileStart + index * run.fileStep, 4);
    };
    std::string where = name_;
    std::string earlier;
    std::string later;
    // There are three ways to say where a byte came from: by source, by line for a text image, or
    // by file offset. For text the later line follows the file name at the start of the message,
    // so `later` stays empty.
    if (!sources_.empty()) {
        earlier = " from " + origin(first.earlierRun, first.earlierIndex);
        later = " from " + origin(first.laterRun, first.laterIndex);
    } else if (text) {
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

// A board reads the part's addresses only, so bytes beyond it never reach
// the target. When the whole image lies in one part-sized window above the
// part, the offset that moves it in is said (address arithmetic wraps at
// 64 KiB, so subtracting is adding).
void ImageChecks::beyondPart(const WriteLedger& ledger, std::uint16_t LoadOffset)
{
    // A part of 65536 bytes or more covers every address looked at below, and a size of 0 would
    // divide by zero further down.
    if (!part_ || part_->bytes >= 65536 || part_->bytes == 0)
        return;
    const std::uint32_t size = part_->bytes;
    std::uint64_t beyond = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    // 65536 is one past the last address and stands for "none found yet".
    std::uint32_t lowest = 65536;
    for (std::uint32_t a = 0; a < 65536; ++a) {
        if (!ledger.written(a))
            continue;
        // Bytes inside the part count here too, so an image that starts in the part and runs past
        // it gets no offset suggested.
        if (lowest == 65536)
            lowest = a;
        if (a < size)
            continue;
        ++beyond;
        // Addresses come in ascending order, so only the last range can grow.
        if (!ranges.empty() && ranges.back().second + 1 == a)
            ranges.back().second = a;
        else
            ranges.emplace_back(a, a);
    }
    if (beyond == 0)
        return;
    std::string text = name_ + ": " + plural(beyond, " byte at ", " bytes at ") + rangesText(ranges) +
                       sourcesBeyond(ledger, size) + (beyond == 1 ? " lies" : " lie") + " beyond the " + part_->name +
                       ", which the board reads at 0000-" + hex(size - 1, 4);
    // For a part of 0x2000 bytes and an image at E000-FFFF, both divisions give 7. With a load
    // offset of 0, 0 - 0xE000 cut to 16 bits is 0x2000, which takes E000 to 0000. ranges is not
    // empty here, as `beyond` is not 0.
    const std::uint32_t window = lowest / size;
    if (window == ranges.back().second / size) {
        const auto moved = static_cast<std::uint16_t>(LoadOffset - window * size);
        text += "; offset " + hex(moved, 4) + " moves the image into it (--offset " + hex(moved, 4) + ")";
    }
    host_.showFinding(text);
}

// The image does not fit the pair, whatever the emulator now holds there.
void ImageChecks::collisions(const LaneWriter& writer)
{
    // With no collisions neither branch speaks. These go out through showMessage, unlike the
    // findings above.
    const std::uint64_t met = writer.collisions();
    if (met == 1)
        host_.showMessage(
            "1 byte of the image shares a ROM address with others: the image is larger than the ROM pair");
    else if (met > 1)
        host_.showMessage(std::to_string(met) +
                          " bytes of the image share a ROM address with others: the image is larger than the ROM pair");
}

} // namespace eprom
