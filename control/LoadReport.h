#pragma once

#include "control/LoadWrites.h"
#include "loaders/LoadKinds.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace eprom {

// The EPROM or RAM the emulator stands in for: its size in bytes and, when it
// was given by part number, that number.
struct PartSize {
    std::uint32_t bytes = 0;
    std::string part; // "27256"; empty when given as a size ("32K")
    bool operator==(const PartSize&) const = default;
};

// "the 32K part (27256)", "the 32K part" as a message names it.
std::string partName(const PartSize& size);

// "2K", "4K", "8K", "16K", "32K", "64K" (k or K), or a part as datasheets and
// chip markings print it, in any case: the EPROMs 2716 ... 27512 and 27C16
// ... 27C512, the flash and EEPROM parts that share their pins (27SF512,
// 29C256, 28C64, ...), the static RAMs 6116, 6264, 62256; a maker's letters
// before the number ("AT28C64") and a grade after it ("27C256B-15") are
// taken. `part` is the text given, in capitals. Nothing else, the empty text
// included.
std::optional<PartSize> parsePartSize(std::string_view text);
// Those choices for a message or help text: "2K, 4K, 8K, 16K, 32K, 64K or a
// part: 2716, 2732, ...".
std::string partSizeChoices();
// Every choice by name, the sizes first: "2K" ... "64K", "2716" ... "62256".
std::vector<std::string> partSizeNames();

// One run of consecutive written addresses, both ends included.
struct AddressRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    bool operator==(const AddressRange&) const = default;
};

// What one load put into the emulator, in the figures a device programmer
// shows for its buffer. The part holds addresses [0, size); every unwritten
// address in it counts as 0xFF. With a fill, the ranges, the byte count and
// outside are the image's, and the checksums those of the emulator's
// contents: the image and the fill around it.
struct LoadReport {
    std::vector<AddressRange> ranges; // written addresses, merged, ascending
    std::uint32_t bytesWritten = 0;   // distinct addresses written
    PartSize size;
    std::uint16_t sum16 = 0;              // sum of the bytes over [0, size), modulo 65536
    std::uint32_t crc32 = 0;              // CRC-32 (zlib, as in ZIP and PNG) over [0, size)
    std::uint32_t outside = 0;            // written addresses at or above size: they miss the part
    std::optional<std::uint8_t> fillByte; // the load's fill, if it had one
    std::uint32_t filled = 0;             // addresses the fill wrote
};

LoadReport makeLoadReport(const LoadWrites& writes, const PartSize& size);

// The report for people, one "name: value" line each, every line ending in
// '\n', hex in capitals:
//   ranges: 0000-07FF 1000-10FF      ("ranges: none" when nothing was written)
//   bytes written: 2304
//   size: 32K (27256)                ("size: 32K" when given as a size)
//   sum16: 0x1A2B
//   crc32: 0x89ABCDEF
//   outside: 0                       (written bytes at or above the size)
// and, after a load with a fill, after "bytes written":
//   filled: 30464 bytes with FF
//   checksums: of the emulator's contents, the fill included
std::string formatReportText(const LoadReport& report);

// The report for programs: one compact JSON object, no spaces, no newline at
// the end, fields always present and in this order:
//   {"port":"LPT 1","ranges":[["0000","07FF"],["1000","10FF"]],"bytes":2304,
//    "size":32768,"sum16":"1A2B","crc32":"89ABCDEF","outside":0}
// port is `port` as given (JSON-escaped); addresses are four hex digits,
// sum16 four and crc32 eight, in capitals; bytes, size and outside are
// decimal numbers. After a load with a fill, two more at the end:
//   ...,"outside":0,"fill":"FF","filled":30464}
std::string formatReportJson(const LoadReport& report, std::string_view port);

// How one load of the command line ended, for its JSON line.
struct LoadOutcome {
    // NotStarted: the run ended before this emulator's load began (a stop
    // or a failure during the other emulator's load of a pair, a port that
    // could not be claimed); nothing was sent to it.
    enum class End { Complete, Stopped, Failed, NotStarted };
    End end = End::Complete;
    std::string port;                      // "LPT 1"
    std::string time;                      // "12:34:56" in a watch; empty: left out
    std::string summary;                   // the message field at the end
    std::vector<std::string> messages;     // the load's messages, in order
    std::uint64_t sent = 0;                // WRITEBYTEs that reached the port
    std::optional<std::uint64_t> fillSent; // with a fill: those of them that were the fill's
    std::optional<FileFormat> format;      // the format the image was read in
};

// The whole JSON line of one load: the outcome's fields, then, for a load
// that ran to its end, the report's (as formatReportJson writes them):
//   {"time":"12:34:56","port":"LPT 1","format":"ihex","outcome":"complete",
//    "summary":"...","messages":[],"sent":2304,"ranges":[...],...,"outside":0}
// "format" is "ihex", "srec" or "bin" (left out when not known).
// With a fill, "sent" is followed by "fillSent", the fill's share of it.
// "outcome" is "complete", "stopped", "failed" or "not started"; a load that
// did not run to its end has no report, as its checksums would count bytes
// that never arrived.
std::string formatLoadJson(const LoadOutcome& load, const LoadReport& report);

// One line a watch says besides its loads, as an event, so that in JSON
// mode every line is an object a script can tell by its "event":
//   {"time":"13:44:05","event":"unknown-format","image":"rom.hex","message":"..."}
// `fields` follow the image, in their order, each a string or a number.
// Every event line below is one of these, and so are "unchanged" (a version
// the emulator already holds: nothing sent) and "back" (the image is there
// again after "gone" or "not-regular"), which have no fields.
struct WatchEvent {
    using Value = std::variant<std::string, long long>;
    std::string event; // "gone", "not-regular", "unknown-format", "inotify-limit", ...
    std::string image; // as the user named it
    std::vector<std::pair<std::string, Value>> fields;
};
std::string formatWatchEventJson(std::string_view time, const WatchEvent& event);

// The JSON line of a watch whose image is gone, until it comes back:
//   {"time":"13:44:05","event":"gone","image":"rom.hex"}
// with "folder":"out" after the image where a folder of its path is gone.
// A load's line has no "event"; this one has no "outcome". Strings are
// written by jsonString (control/TextEscapes.h), as all of these lines' are.
std::string formatGoneJson(std::string_view time, std::string_view image, std::string_view folder = {});
// The JSON line of a watch whose image's name holds something else than a
// regular file (a FIFO, a folder, a device, a socket), until a file is back:
//   {"time":"13:44:05","event":"not-regular","image":"rom.hex","kind":"FIFO"}
std::string formatNotRegularJson(std::string_view time, std::string_view image, std::string_view kind);

// The event of a watch whose image a writer keeps open (WriterProcess.h:
// heldOpenNotice), said once per writer; "pid" and "program" where /proc
// shows the process (pid > 0), "settle" the milliseconds a save must stay
// unchanged:
//   {"time":"13:44:05","event":"held-open","image":"rom.hex","pid":4242,"program":"hexedit","settle":200}
WatchEvent heldOpenEvent(std::string_view image, int pid, std::string_view program, long long settle);

} // namespace eprom
