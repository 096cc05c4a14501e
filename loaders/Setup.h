#pragma once

#include "loaders/LoadKinds.h"

#include <optional>
#include <string>

namespace eprom {

// The settings of a download as one value: what the setup dialog "Tarvik"
// holds, control by control, and the main window's file field. The fields
// keep the controls' names (the dialog's object names); the caption of each
// stands beside it. Each radio button is a flag of its own, so a value can
// also hold states the dialog never produces (two formats, both lanes), and
// the Emulate command still handles those row by row.
struct Setup {
    // " File Format "
    bool ButHex = true;  // "Intel Hex"
    bool butmot = false; // "Motorola "
    bool butbin = false; // "Binary"
    // No control of the dialog's: a format that the dialog has no button
    // for (the command line's --format elf, ...), loaded in the lane that
    // the lane buttons select. None in the dialog's own settings.
    std::optional<FileFormat> otherFormat;
    // The byte lane: neither checked ("Clear") loads all bytes.
    bool butode = false;  // "Ode"
    bool buteven = false; // "Even"
    // " Printer Port "
    bool butp1 = true;  // "LPT 1"
    bool butp2 = false; // "LPT 2"
    // " Delay Time "
    bool butL200 = true;             // "  Default  ": one delay unit
    bool butusedef = false;          // "  User Define": the units in delaybox
    std::string delaybox = "0000";   // "Milisec/Byte", four decimal digits
    std::string offsetbox = "0000 "; // " Offset  ": "OffSet Adress ", four hex digits
    // The main window's file name field.
    std::string filebox;
};

// The settings that load `image` in `format` and `lane` through LPT `lpt`
// (1 or 2), at `offsetText`, with the default delay or, where `delayText` is
// given, that user delay: the dialog as a user would have set it.
Setup makeSetup(FileFormat format, ByteLane lane, int lpt, std::optional<std::string> delayText, std::string offsetText,
                std::string image);

} // namespace eprom
