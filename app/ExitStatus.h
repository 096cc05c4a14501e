#pragma once

namespace eprom {

// Exit statuses of eprom-load.
enum ExitStatus : int {
    kExitOk = 0,        // the load ended without any message
    kExitFileError = 1, // the image (or the port, or an output) could not be opened, read or written
    kExitUsage = 2,     // a bad option
    kExitReported = 3,  // the load ran to its end but reported something
};

} // namespace eprom
