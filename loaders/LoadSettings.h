#pragma once

#include "loaders/LoadKinds.h"
#include "loaders/Setup.h"

#include <cstdint>
#include <optional>
#include <string>

namespace eprom {

// The settings of one load as one value, past the setup dialog's edge: the
// dialog's controls stay one flag per radio button (Setup.h), and
// everything after them (the command line, the watch, a pair, the load
// report, "already loaded" comparisons) works on this.
struct LoadSettings {
    FileFormat format = FileFormat::IntelHex;
    ByteLane lane = ByteLane::AllBytes;
    LaneAddress laneAddress = LaneAddress::Record;
    int lpt = 1;                          // the printer port: LPT 1 or 2
    std::optional<std::string> delayText; // User Define's digits; none: the Default delay
    std::string offsetText = "0000 ";     // as the offset field holds it
    std::optional<FillRule> fill;         // none: the image's bytes only
    std::uint32_t partSize = 65536;       // the part the emulator stands in for
    std::string image;

    bool operator==(const LoadSettings&) const = default;
};

// The value the dialog's controls make: the first checked format button
// (Intel HEX where none is) or the format no button has, the lane the lane
// buttons select, the port, the delay, the offset and file fields.
LoadSettings settingsOf(const Setup& setup);

// The controls as a user would have set them for `settings` (makeSetup).
Setup setupOf(const LoadSettings& settings);

} // namespace eprom
