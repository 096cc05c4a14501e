#pragma once

#include "loaders/LoadKinds.h"

#include <string_view>

namespace eprom {

// The texts of one format's loader in one lane: its row's (Formats.h). They
// differ between formats and lanes in case and spacing, and users match on
// them, so they are data, character for character.
struct LoaderTexts {
    std::string_view progressWord;
    std::string_view formatError; // followed by the record count
    std::string_view endText;     // closes the end summary
};

// The row's texts of `format` in `lane` (Formats.cpp).
const LoaderTexts& loaderTexts(FileFormat format, ByteLane lane);

} // namespace eprom
