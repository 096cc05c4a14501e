#include "loaders/ImageChecks.h"

#include "loaders/FormatGuess.h"
#include "loaders/LaneWriter.h"
#include "loaders/LoadHost.h"
#include "loaders/TextRecord.h"
#include "loaders/WriteLedger.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace eprom {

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

// "0000-00FF, 0400 and 2 more ranges": the first few ranges of addresses.
std::string rangesText(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges)
{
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
    return at;
}

} // namespace

// As compilers and srec_cat say where a file is wrong: with its line, for
// the first few of a load; loaded as it stands all the same.
void ImageChecks::checksum(const TextRecord& record, std::uint32_t line, bool lineEnded)
{
    if (!checkChecksums_ || record.checksum == TextRecord::Checksum::NoneInFormat)
        return;
    const bool stated = record.checksum == TextRecord::Checksum::Stated;
    if (stated ? record.stated == record.expected : !lineEnded)
        return;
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

void ImageChecks::checksumsLeftOut()
{
    if (badChecksums_ > kChecksumsSaid)
        host_.showFinding(name_ + ": " + plural(badChecksums_ - kChecksumsSaid, " more record", " more records") +
                          " with a bad or missing checksum, loaded as they stand");
}

void ImageChecks::encoding(std::string_view head)
{
    const std::string_view what = encodingOf(head);
    if (what.empty())
        return;
    host_.showFinding(
        name_ + " holds " + std::string(what) +
        (what == "UTF-16 text" ? ", not ASCII: save it as ASCII or UTF-8" : ", not text: unpack it first"));
}

// Said once, with the first of them and where both came from.
void ImageChecks::contradictions(const WriteLedger& ledger, bool text)
{
    const std::uint32_t count = ledger.contradicted();
    if (count == 0)
        return;
    const WriteLedger::Contradiction& first = ledger.first();
    const auto fileOffset = [](const WriteLedger::Run& run, std::uint64_t index) {
        return "file offset " + hex(run.fileStart + index * run.fileStep, 4);
    };
    std::string where = name_;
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

// A board reads the part's addresses only, so bytes beyond it never reach
// the target. When the whole image lies in one part-sized window above the
// part, the offset that moves it in is said (address arithmetic wraps at
// 64 KiB, so subtracting is adding).
void ImageChecks::beyondPart(const WriteLedger& ledger, std::uint16_t LoadOffset)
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
    std::string text = name_ + ": " + plural(beyond, " byte at ", " bytes at ") + rangesText(ranges) +
                       (beyond == 1 ? " lies" : " lie") + " beyond the " + part_->name +
                       ", which the board reads at 0000-" + hex(size - 1, 4);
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
    const std::uint64_t met = writer.collisions();
    if (met == 1)
        host_.showMessage(
            "1 byte of the image shares a ROM address with others: the image is larger than the ROM pair");
    else if (met > 1)
        host_.showMessage(std::to_string(met) +
                          " bytes of the image share a ROM address with others: the image is larger than the ROM pair");
}

} // namespace eprom
