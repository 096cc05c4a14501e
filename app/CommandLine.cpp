#include "app/CommandLine.h"

#include "app/Arguments.h"
#include "app/CliHost.h"
#include "app/OutputFiles.h"
#include "app/StopSignals.h"
#include "control/LoadSession.h"
#include "link/PortBackends.h"
#include "link/SimulatedEmulator.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace eprom {

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

int closeFile(std::FILE* file)
{
    return file != nullptr ? std::fclose(file) : 0;
}

// The trace and the dump, checked and opened before anything reaches the
// port. Returns the exit status when the run must not start.
std::optional<int> openOutputs(const Arguments& args, FilePtr& trace, std::optional<DumpFile>& dump, std::FILE* err)
{
    std::vector<std::pair<std::string, std::string>> outputs;
    if (!args.trace.empty())
        outputs.emplace_back("--trace", args.trace);
    if (!args.dump.empty())
        outputs.emplace_back("--dump", args.dump);
    if (const std::optional<std::string> clash = outputClash(args.settings.image, outputs)) {
        std::fprintf(err, "eprom-load: %s\n", clash->c_str());
        return kExitUsage;
    }
    if (!args.dump.empty()) {
        dump.emplace(args.dump);
        if (const std::optional<std::string> failure = dump->open()) {
            std::fprintf(err, "eprom-load: %s\n", failure->c_str());
            return kExitFileError;
        }
    }
    if (!args.trace.empty()) {
        trace.reset(std::fopen(args.trace.c_str(), "w"));
        if (!trace) {
            std::fprintf(err, "eprom-load: cannot write %s: %s\n", args.trace.c_str(), std::strerror(errno));
            return kExitFileError;
        }
    }
    return std::nullopt;
}

// How the run ended, as the exit status: 0 clean, 3 reported something, 1 a
// file, the port or an output failed, 128 + the signal when stopped. The
// trace and the dump are finished here: a dump only after a load that ran to
// its end, and a failure to write either is a failure of the run.
int finishRun(const Arguments& args, const LoadSession& session, CliHost& host, std::optional<RunEnd> end,
              int signal, std::FILE* trace, std::optional<DumpFile>& dump)
{
    int status = host.messagesShown() > 0 ? kExitReported : kExitOk;
    if (end && *end != RunEnd::Completed)
        status = kExitFileError;
    if (trace != nullptr && std::fflush(trace) != 0) {
        host.note("eprom-load: cannot write " + args.trace + ": " + std::strerror(errno));
        status = kExitFileError;
    }
    if (dump && signal == 0 && (status == kExitOk || status == kExitReported)) {
        if (const std::optional<std::string> failure = dump->commit(session.route().simulated->memory())) {
            host.note("eprom-load: " + *failure);
            status = kExitFileError;
        }
    }
    if (signal != 0) {
        host.note(std::string("eprom-load: stopped by ") + signalName(signal) +
                  "; the emulator and the port are released");
        return 128 + signal;
    }
    // A message or the status line that did not get out is a loss too.
    if (host.stdoutError() == EPIPE || host.stderrError() == EPIPE)
        return 128 + SIGPIPE;
    if (host.stdoutError() != 0)
        host.note(std::string("eprom-load: cannot write the status line to stdout: ") +
                  std::strerror(host.stdoutError()));
    if (host.stdoutError() != 0 || host.stderrError() != 0)
        return kExitFileError;
    return status;
}

} // namespace

int runEpromLoad(int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    return runEpromLoad(argc, argv, out, err, PortSystem::real());
}

int runEpromLoad(int argc, const char* const* argv, std::FILE* out, std::FILE* err, PortSystem& system)
{
    Arguments args;
    if (const std::optional<int> status = parseArguments(argc, argv, args, out, err))
        return finishPrinting(*status, out, err);

    const StopSignals stop;
    CliHost host(args.settings, out, err, ::isatty(::fileno(err)) == 1, [] { StopSignals::stop(SIGPIPE); });
    PortBackends ports(args.port, system);
    LoadSession session(host, ports);
    session.setFallBackNotice([&host](std::string_view text) { host.note("eprom-load: " + std::string(text)); });
    session.setStopFlag(stop.flag());
    session.takeSettings(); // the main window's first activation: port pair and delay
    if (!args.dump.empty() && session.route().simulated == nullptr) {
        host.note("eprom-load: --dump needs the simulated emulator, but the writes go to " + session.route().target);
        return kExitUsage;
    }
    FilePtr trace(nullptr, &closeFile);
    std::optional<DumpFile> dump;
    if (const std::optional<int> status = openOutputs(args, trace, dump, err))
        return *status;
    session.setTrace(trace.get());

    const std::optional<RunEnd> end = session.emulate();
    host.finish();
    return finishRun(args, session, host, end, stop.signal(), trace.get(), dump);
}

int finishPrinting(int status, std::FILE* out, std::FILE* err)
{
    if (std::fflush(out) == 0 && !std::ferror(out))
        return status;
    const int error = errno;
    std::fprintf(err, "eprom-load: cannot write to stdout: %s\n", std::strerror(error));
    return error == EPIPE ? 128 + SIGPIPE : kExitFileError;
}

void guardStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace eprom
