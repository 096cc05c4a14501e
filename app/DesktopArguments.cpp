/*
 * Turns the desktop program's words into a DesktopArguments, and opens and closes the trace file
 * those arguments may name. Parsing first checks and adjusts the raw words, then hands them to
 * CLI11, then converts the fill and poll texts, and last refuses combinations that cannot work. An
 * empty result means go on; a value is the exit status to end with. The trace may be the caller's
 * `out` stream itself, so closing needs the same `out` that opening was given.
 */
#include "app/DesktopArguments.h"

#include "app/Arguments.h"
#include "app/CommandLine.h"
#include "app/OutputFiles.h"
#include "link/PortBackends.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace eprom {

namespace {

// Both tests are needed: a stream can drop data at an earlier failed write and still flush without
// error, and then only ferror remembers it.
int printed(std::FILE* out, std::FILE* err)
{
    if (std::fflush(out) == 0 && !std::ferror(out))
        return kExitOk;
    std::fprintf(err, "eprom-emulator: cannot write to stdout: %s\n", std::strerror(errno));
    return kExitFileError;
}

// What the parsed choices cannot be together: a trace over the image or a
// standard stream, a port that cannot be driven. Said; kExitUsage.
std::optional<int> refusal(const DesktopArguments& args, std::FILE* out, std::FILE* err, const PortSystem& system)
{
    // An empty trace means none and "-" means stdout, so neither is a file name to compare.
    if (!args.trace.empty() && args.trace != "-") {
        const std::vector<std::pair<std::string, std::string>> outputs{{"--trace", args.trace}};
        std::optional<std::string> clash = outputClash(args.image, outputs);
        if (!clash)
            clash = streamClash(outputs, out, err);
        if (clash) {
            std::fprintf(err, "eprom-emulator: %s\n", clash->c_str());
            return kExitUsage;
        }
    }
    if (const std::optional<std::string> refused = PortBackends::refusal(args.port, system)) {
        std::fprintf(err, "eprom-emulator: %s\n", refused->c_str());
        return kExitUsage;
    }
    return std::nullopt;
}

} // namespace

std::optional<int> parseDesktopArguments(int argc, const char* const* argv, DesktopArguments& args, std::FILE* out,
                                         std::FILE* err, const PortSystem& system)
{
    CLI::App app{"", "eprom-emulator"};
    app.description("Download ROM images into an EPROM emulator on a PC printer port, from a window.");
    app.set_version_flag("--version", "eprom-emulator " EPROM_VERSION, "Print the version and exit");
    addPortOption(app, args.port);
    app.add_flag("--watch", args.watch, "Start with File > Reload on Change on: load the image again whenever it changes");
    // An empty name (an unset $TRACE in a script) is refused, not taken for
    // "no trace".
    const CLI::Validator nonEmpty(
        [](std::string& text) { return text.empty() ? std::string("an empty value is not allowed") : std::string{}; },
        "");
    std::string poll;
    addPollOption(app, poll);
    app.add_option("--trace", args.trace, "Log every port write to FILE (- for stdout), e.g. \"37A 0C\"")
        ->type_name("FILE")
        ->check(nonEmpty);
    std::string fill;
    addFillOption(app, fill, "Start with File > Fill Unused Bytes on: after each load's image, write XX (default FF) "
                             "to every address of the emulator the image does not write");
    app.add_option("IMAGE", args.image, "An image file to put into the file field")->type_name("");
    // Leaves out the program's name; with argc 0 the min keeps the range empty instead of starting
    // past its end.
    std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
    if (const std::optional<std::string> split = separatedValue(words, {"--fill", "--poll"})) {
        std::fprintf(err, "eprom-emulator: %s\nRun with --help for more information.\n", split->c_str());
        return kExitUsage;
    }
    fillWithoutValue(words);
    if (const std::optional<std::string> option = emptyJoinedValue(words)) {
        std::fprintf(err, "eprom-emulator: %s: an empty value is not allowed\nRun with --help for more information.\n",
                     option->c_str());
        return kExitUsage;
    }
    joinLonePoll(words);
    std::reverse(words.begin(), words.end()); // CLI11 takes them from the back
    // CLI11 derives its help and version exceptions from ParseError, so they must be caught first,
    // or --help would end as a usage error.
    try {
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), out);
        return printed(out, err);
    } catch (const CLI::CallForVersion& version) {
        std::fprintf(out, "%s\n", version.what());
        return printed(out, err);
    } catch (const CLI::ParseError& error) {
        std::fprintf(err, "eprom-emulator: %s\nRun with --help for more information.\n", error.what());
        return kExitUsage;
    }
    // CLI11 wrote these two as text into the locals; they are converted only after a parse that
    // succeeded, so an early return leaves args.fill and args.poll as they were.
    args.fill = fillByte(fill);
    args.poll = pollInterval(poll);
    return refusal(args, out, err, system);
}

std::FILE* openDesktopTrace(const std::string& path, std::FILE* out, std::FILE* err)
{
    if (path == "-" || isStreamFile(path, out))
        return out;
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        std::fprintf(err, "eprom-emulator: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return file;
}

int closeDesktopTrace(std::FILE* trace, const std::string& path, int status, int earlierError, std::FILE* out,
                      std::FILE* err)
{
    if (trace == nullptr)
        return status;
    // errno is read at the call that failed, and only there: whatever ran
    // since (the event loop, Qt's own clean-up) leaves stale values behind.
    int error = earlierError;
    // Cleared so that a nonzero errno after the call comes from this flush; a failure that sets
    // none is reported as EIO.
    errno = 0;
    if (std::fflush(trace) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    // The stream's error mark carries no reason, so EIO stands in when none is known.
    if (std::ferror(trace) && error == 0)
        error = EIO;
    errno = 0;
    // The test of `error` comes last on purpose: put before fclose, it would leave the file open
    // after an earlier failure.
    if (trace != out && std::fclose(trace) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    if (error == 0)
        return status;
    std::fprintf(err, "eprom-emulator: cannot write the trace %s: %s\n", path.c_str(), std::strerror(error));
    // A failure the program already had outranks the trace's: status 130 stays 130, and only
    // kExitOk becomes kExitFileError.
    return status == kExitOk ? kExitFileError : status;
}

} // namespace eprom
