#pragma once

#include <cstdio>

namespace eprom {

class PortSystem;

// Exit statuses of eprom-load.
enum ExitStatus : int {
    kExitOk = 0,        // the load ended without any message
    kExitFileError = 1, // the image (or the port) could not be opened or read
    kExitUsage = 2,     // a bad option
    kExitReported = 3,  // the load ran to its end but reported something
};

// The whole command-line loader, minus process set-up: parses the arguments,
// runs one Emulate command and returns the exit status. SIGINT and SIGTERM
// during the load stop it cleanly (emulator and port released); the status
// is then 128 plus the signal's number, 130 or 143, as a shell reports it.
int runEpromLoad(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
// The same with the kernel interfaces of the port back-ends replaced.
int runEpromLoad(int argc, const char* const* argv, std::FILE* out, std::FILE* err, PortSystem& system);

} // namespace eprom
