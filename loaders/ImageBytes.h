#pragma once

#include <memory>
#include <string>

namespace eprom {

// One version of an image file, read whole into memory: what a watch hands
// to its loads, so that every emulator of a round (both halves of a ROM pair)
// gets the same save, and no load opens the file by name again after the
// decision that it was finished. `name` is the file as the user named it,
// for messages.
struct ImageBytes {
    std::string name;
    std::string data;
};

using SharedImage = std::shared_ptr<const ImageBytes>;

} // namespace eprom
