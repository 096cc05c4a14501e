/*
 * Works out a part's size from a text, measures what a load wrote against that size, and renders
 * the result as plain text or JSON. parsePartSize yields the PartSize that makeLoadReport sets
 * beside the load's write record; the LoadReport that comes out feeds the text form and, through
 * the shared reportFields, both JSON forms. Watch events go a separate way through
 * formatWatchEventJson, except that heldOpenEvent hands back the event itself, not yet rendered.
 * Nothing is kept between calls, so the only order needed is that of the data.
 */
#include "control/LoadReport.h"

#include "control/TextEscapes.h"
#include "loaders/FormatGuess.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>
#include <zlib.h>

namespace eprom {

namespace {

struct KnownPart {
    std::string_view name;
    std::uint32_t bytes;
};

// The parts an emulator stands in for, by the number their datasheets print:
// NMOS and CMOS EPROMs, the flash and EEPROM parts that share their pins,
// and static RAMs.
constexpr KnownPart kParts[] = {
    {"2716", 2048},     {"2732", 4096},     {"2764", 8192},    {"27128", 16384},  {"27256", 32768},   {"27512", 65536},
    {"27C16", 2048},    {"27C32", 4096},    {"27C64", 8192},   {"27C128", 16384}, {"27C256", 32768},  {"27C512", 65536},
    {"27SF256", 32768}, {"27SF512", 65536}, {"29C256", 32768}, {"29C512", 65536}, {"29EE512", 65536}, {"2816", 2048},
    {"2817", 2048},     {"2864", 8192},     {"28C16", 2048},   {"28C17", 2048},   {"28C64", 8192},    {"28C256", 32768},
    {"6116", 2048},     {"6264", 8192},     {"62256", 32768},
};

// The casts to unsigned char matter: toupper is undefined for a negative char, which a byte above
// 7F can be.
bool sameLetters(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The part `text` names as a chip's marking or its datasheet does, in any
// case: the number, after a maker's letters ("AT28C64", "M27C256") and
// before a revision or speed grade that starts with a letter or a dash
// ("27C256B", "2764A-25").
const KnownPart* knownPart(std::string_view text)
{
    const std::size_t digits = text.find_first_of("0123456789");
    // At most four letters may stand before the first digit, and nothing but letters: "AT28C64"
    // goes on with "28C64", while "-2764" is refused.
    if (digits == std::string_view::npos || digits > 4 ||
        !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(digits),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }))
        return nullptr;
    const std::string_view number = text.substr(digits);
    for (const KnownPart& part : kParts) {
        if (number.size() < part.name.size() || !sameLetters(number.substr(0, part.name.size()), part.name))
            continue;
        const std::string_view rest = number.substr(part.name.size());
        // What follows the number must not be another digit, or a longer number would pass for a
        // shorter one: "27C160" begins with "27C16", but the "0" left over rejects it.
        if (rest.empty() || rest[0] == '-' || std::isalpha(static_cast<unsigned char>(rest[0])) != 0)
            return &part;
    }
    return nullptr;
}

std::string hex(std::uint32_t value, int digits)
{
    char text[16];
    // `digits` is a minimum width, padded with zeros: 255 in 4 digits gives "00FF". A larger value
    // is printed in full, not cut, and 32 bits need 8 digits at most.
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

} // namespace

std::vector<std::string> partSizeNames()
{
    // The plain sizes stand here, in partSizeChoices and in parsePartSize; a new one has to go
    // into all three.
    std::vector<std::string> names{"2K", "4K", "8K", "16K", "32K", "64K"};
    for (const KnownPart& part : kParts)
        names.emplace_back(part.name);
    return names;
}

std::string partSizeChoices()
{
    std::string text = "2K, 4K, 8K, 16K, 32K, 64K or a part:";
    // The loop runs by reference so that the address test can find the first element, which
    // follows the colon without a comma.
    for (const KnownPart& part : kParts)
        text += (&part == kParts ? " " : ", ") + std::string(part.name);
    return text;
}

// Tries a part's marking first, then a plain size. "at28c64" gives 8192 bytes with the marking
// "AT28C64"; "8k" gives 8192 bytes with no marking; anything else gives nullopt.
std::optional<PartSize> parsePartSize(std::string_view text)
{
    if (const KnownPart* part = knownPart(text)) {
        std::string marking(text); // in capitals, as the chip and its datasheet print it
        std::transform(marking.begin(), marking.end(), marking.begin(),
                       [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
        return PartSize{part->bytes, marking};
    }
    // The length test comes first because back() on an empty text is undefined.
    if (text.size() < 2 || (text.back() != 'K' && text.back() != 'k'))
        return std::nullopt;
    const std::string_view number = text.substr(0, text.size() - 1);
    // The digits are compared as text, so "08K" or " 8K" is refused, and so is a size outside this
    // list, such as "128K".
    for (const std::uint32_t kib : {2u, 4u, 8u, 16u, 32u, 64u})
        if (number == std::to_string(kib))
            return PartSize{kib * 1024, std::string()};
    return std::nullopt;
}

std::string partName(const PartSize& size)
{
    std::string name = std::to_string(size.bytes / 1024) + "K part";
    if (!size.part.empty())
        name += " (" + size.part + ")";
    return name;
}

LoadReport makeLoadReport(const LoadWrites& writes, const PartSize& size)
{
    LoadReport report;
    report.size = size;
    report.fillByte = writes.fillByte;
    // Counted over the whole address space, including fill beyond the part's size.
    report.filled = static_cast<std::uint32_t>(writes.filled.count());
    for (std::size_t a = 0; a < LoadWrites::kSize; ++a) {
        // An address marked as filled is left out of the byte count, the ranges and `outside`,
        // even if it is marked as written too. Fill between two written stretches therefore keeps
        // them as separate ranges.
        if (!writes.written.test(a) || writes.filled.test(a))
            continue;
        ++report.bytesWritten;
        // Bytes past the part still count as written and still appear in the ranges. With a 2K
        // part, a byte at 0800 is the first that counts as outside.
        if (a >= size.bytes)
            ++report.outside;
        const auto address = static_cast<std::uint16_t>(a);
        // Addresses come in ascending order, so comparing with the last range is enough: 0, 1, 2
        // and 5 become 0000-0002 and 0005-0005. The sum is taken in unsigned int, so a range
        // ending at FFFF does not wrap round to 0.
        if (!report.ranges.empty() && report.ranges.back().last + 1u == a)
            report.ranges.back().last = address;
        else
            report.ranges.push_back({address, address});
    }
    // The checksums cover each address from 0 to the part's end, loaded or not, and nothing beyond
    // it. The limit keeps a part size larger than the record from reading past it.
    const std::size_t end = size.bytes < LoadWrites::kSize ? size.bytes : LoadWrites::kSize;
    std::vector<unsigned char> part(end);
    std::uint32_t sum = 0;
    for (std::size_t a = 0; a < end; ++a) {
        part[a] = writes.at(a);
        sum += part[a];
    }
    // Only the low 16 bits of the sum are kept: 8192 bytes of FF add up to 1FE000, reported as
    // E000. The 32-bit sum has ample room, as even 65536 such bytes stay below 2^24.
    report.sum16 = static_cast<std::uint16_t>(sum);
    // The inner call, with Z_NULL, fetches zlib's starting value for the CRC.
    report.crc32 = static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), part.data(), static_cast<uInt>(end)));
    return report;
}

std::string formatReportText(const LoadReport& report)
{
    std::string text = "ranges:";
    if (report.ranges.empty())
        text += " none";
    for (const AddressRange& range : report.ranges) {
        text += ' ';
        text += hex(range.first, 4);
        text += '-';
        text += hex(range.last, 4);
    }
    text += "\nbytes written: " + std::to_string(report.bytesWritten);
    // The fill lines appear only when a fill byte is set, so a reader of this text cannot count on
    // fixed line positions.
    if (report.fillByte) {
        text += "\nfilled: " + std::to_string(report.filled) + " bytes with " + hex(*report.fillByte, 2);
        text += "\nchecksums: of the emulator's contents, the fill included";
    }
    text += "\nsize: " + std::to_string(report.size.bytes / 1024) + "K";
    if (!report.size.part.empty())
        text += " (" + report.size.part + ")";
    text += "\nsum16: 0x" + hex(report.sum16, 4);
    text += "\ncrc32: 0x" + hex(report.crc32, 8);
    text += "\noutside: " + std::to_string(report.outside) + "\n";
    return text;
}

namespace {

// The report's fields of a JSON object, without the braces.
std::string reportFields(const LoadReport& report)
{
    // Starts and ends without a comma, so a caller that puts fields before these adds its own.
    // Addresses and checksums are hex strings, counts are plain numbers, and `size` is in bytes
    // here, not in K as in the text form.
    std::string json = "\"ranges\":[";
    for (std::size_t i = 0; i < report.ranges.size(); ++i) {
        if (i > 0)
            json += ',';
        json += "[\"" + hex(report.ranges[i].first, 4) + "\",\"" + hex(report.ranges[i].last, 4) + "\"]";
    }
    json += "],\"bytes\":" + std::to_string(report.bytesWritten);
    json += ",\"size\":" + std::to_string(report.size.bytes);
    json += ",\"sum16\":\"" + hex(report.sum16, 4) + "\"";
    json += ",\"crc32\":\"" + hex(report.crc32, 8) + "\"";
    json += ",\"outside\":" + std::to_string(report.outside);
    if (report.fillByte)
        json += ",\"fill\":\"" + hex(*report.fillByte, 2) + "\",\"filled\":" + std::to_string(report.filled);
    return json;
}

} // namespace

std::string formatReportJson(const LoadReport& report, std::string_view port)
{
    return "{\"port\":" + jsonString(port) + "," + reportFields(report) + "}";
}

std::string formatLoadJson(const LoadOutcome& load, const LoadReport& report)
{
    // Indexed by the numeric value of LoadOutcome::End, so the order here must follow the
    // enumerators; a new one needs its word at the same position.
    static constexpr const char* kEnds[] = {"complete", "stopped", "failed", "not started"};
    std::string json = "{";
    if (!load.time.empty())
        json += "\"time\":" + jsonString(load.time) + ",";
    json += "\"port\":" + jsonString(load.port);
    // The option name goes between the quotes as it is, unlike the values passed through
    // jsonString, so it must hold nothing that JSON needs escaped.
    if (load.format)
        json += ",\"format\":\"" + std::string(formatOption(*load.format)) + "\"";
    json += ",\"outcome\":\"" + std::string(kEnds[static_cast<int>(load.end)]) + "\"";
    json += ",\"summary\":" + jsonString(load.summary);
    json += ",\"messages\":[";
    for (std::size_t i = 0; i < load.messages.size(); ++i)
        json += (i > 0 ? "," : "") + jsonString(load.messages[i]);
    json += "],\"sent\":" + std::to_string(load.sent);
    if (load.fillSent)
        json += ",\"fillSent\":" + std::to_string(*load.fillSent);
    // For any other end `report` is ignored, so ranges and checksums of a partial load never show
    // up as a result.
    if (load.end == LoadOutcome::End::Complete)
        json += "," + reportFields(report);
    return json + "}";
}

std::string formatWatchEventJson(std::string_view time, const WatchEvent& event)
{
    std::string json = "{\"time\":" + jsonString(time) + ",\"event\":" + jsonString(event.event) +
                       ",\"image\":" + jsonString(event.image);
    for (const auto& [key, value] : event.fields) {
        // A value is either a string, written quoted, or a long long, written as a bare number.
        // Fields keep the order they were added in, and keys are not checked for duplicates, so
        // none should be named time, event or image.
        const std::string* text = std::get_if<std::string>(&value);
        json += "," + jsonString(key) + ":" + (text ? jsonString(*text) : std::to_string(std::get<long long>(value)));
    }
    return json + "}";
}

std::string formatGoneJson(std::string_view time, std::string_view image, std::string_view folder)
{
    WatchEvent gone{"gone", std::string(image), {}};
    if (!folder.empty())
        gone.fields.emplace_back("folder", std::string(folder));
    return formatWatchEventJson(time, gone);
}

std::string formatNotRegularJson(std::string_view time, std::string_view image, std::string_view kind)
{
    return formatWatchEventJson(time, {"not-regular", std::string(image), {{"kind", std::string(kind)}}});
}

WatchEvent heldOpenEvent(std::string_view image, int pid, std::string_view program, long long settle)
{
    WatchEvent held{"held-open", std::string(image), {}};
    // A pid of 0 or less means the holder is not known: both pid and program are then left out,
    // and `program` is ignored. `settle` is present either way.
    if (pid > 0) {
        held.fields.emplace_back("pid", pid);
        held.fields.emplace_back("program", std::string(program));
    }
    held.fields.emplace_back("settle", settle);
    return held;
}

} // namespace eprom
