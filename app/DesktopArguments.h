#pragma once

#include <cstdint>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace eprom {

class PortSystem;

// The desktop program's command line:
//   eprom-emulator [--port CHOICE] [--watch] [--poll[=MS]] [--fill[=XX]] [--trace FILE] [IMAGE]
struct DesktopArguments {
    std::string port = "auto"; // the same choices as eprom-load's --port
    std::string image;         // goes into the file field; empty: none
    bool watch = false;        // start with File > Reload on Change on
    // Reload on Change also polls the image, every so many ms, on any file
    // system (it does so by itself on a shared folder).
    std::optional<std::chrono::milliseconds> poll;
    std::string trace;         // log every port write there; "-": stdout
    // Start with File > Fill Unused Bytes on, filling with this byte.
    std::optional<std::uint8_t> fill;
};

// Opens the trace as eprom-load opens its own: "-", or a name for stdout's
// own file, is stdout itself (never reopened and truncated); anything else
// is made or truncated. Null and a message on `err` when it cannot be.
std::FILE* openDesktopTrace(const std::string& path, std::FILE* out, std::FILE* err);
// Flushes and closes the trace at the program's end (`out`, the stream it
// may have been opened as, stays open). Returns `status`, or kExitFileError
// in place of 0 when a write failed (told on `err` with its reason).
// `earlierError` is the error of a write that failed before (0: none): a
// stream drops what it could not write, so a later flush succeeds and only
// the first failure knows why. Null: no trace, `status` as it is.
int closeDesktopTrace(std::FILE* trace, const std::string& path, int status, int earlierError, std::FILE* out,
                      std::FILE* err);

// Parses argv into `args`. Returns an exit status when the program is done
// already (help or version shown, or a usage error or a refused port
// reported on `err`), and nothing when the windows are to open.
std::optional<int> parseDesktopArguments(int argc, const char* const* argv, DesktopArguments& args, std::FILE* out,
                                         std::FILE* err, const PortSystem& system);

} // namespace eprom
