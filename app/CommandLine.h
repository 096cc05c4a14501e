#pragma once

#include <cstdio>

namespace eprom {

// Exit statuses of eprom-load.
enum ExitStatus : int {
    kExitOk = 0,        // the load ended without any message
    kExitFileError = 1, // the image (or the port) could not be opened or read
    kExitUsage = 2,     // a bad option
    kExitReported = 3,  // the load ran to its end but reported something
};

// The whole command-line loader, minus process set-up: parses the arguments,
// runs one Emulate command and returns the exit status.
int runEpromLoad(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

} // namespace eprom
