#include "app/CommandLine.h"

#include "app/Arguments.h"
#include "app/CliHost.h"
#include "app/FileWatcher.h"
#include "app/OutputFiles.h"
#include "app/StopSignals.h"
#include "control/LoadSession.h"
#include "link/PortBackends.h"
#include "link/SimulatedEmulator.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace eprom {

namespace {

namespace fs = std::filesystem;

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

int closeFile(std::FILE* file)
{
    return file != nullptr ? std::fclose(file) : 0;
}

// One emulator that the command line loads: its settings as the setup dialog
// would hold them, the host that plays the windows, its session and dump.
struct Emulator {
    Emulator(CliSettings chosen, std::string name, bool paired, PortBackends& ports, std::FILE* out, std::FILE* err)
        : settings(std::move(chosen)), name(std::move(name)),
          host(settings, out, err, ::isatty(::fileno(err)) == 1, [] { StopSignals::stop(SIGPIPE); }),
          session(host, ports)
    {
        if (paired)
            host.setLabel(this->name + ": ");
    }

    CliSettings settings;
    std::string name; // "LPT 1"
    CliHost host;
    LoadSession session;
    std::string dumpPath; // empty: no dump
    std::optional<DumpFile> dump;
};

// "mem.bin" for the emulator on LPT 1 of a pair: "mem.lpt1.bin".
std::string pairedName(const std::string& path, int lpt)
{
    const fs::path p(path);
    const std::string tag = ".lpt" + std::to_string(lpt);
    return (p.parent_path() / (p.stem().string() + tag + p.extension().string())).string();
}

std::vector<std::unique_ptr<Emulator>> makeEmulators(const Arguments& args, PortBackends& ports, std::FILE* out,
                                                     std::FILE* err)
{
    std::vector<std::unique_ptr<Emulator>> emulators;
    const auto add = [&](ByteLane lane, int lpt) {
        CliSettings settings = args.settings;
        settings.lane = lane;
        settings.lpt = lpt;
        auto& emulator = *emulators.emplace_back(
            std::make_unique<Emulator>(settings, "LPT " + std::to_string(lpt), args.pair.has_value(), ports, out, err));
        if (!args.dump.empty())
            emulator.dumpPath = args.pair ? pairedName(args.dump, lpt) : args.dump;
    };
    if (args.pair) {
        add(ByteLane::EvenBytes, (*args.pair)[0]);
        add(ByteLane::OddBytes, (*args.pair)[1]);
    } else {
        add(args.settings.lane, args.settings.lpt);
    }
    return emulators;
}

// The clash checks of every output, then the trace. Returns the exit status
// when the run must not start.
std::optional<int> openTrace(const Arguments& args, const std::vector<std::unique_ptr<Emulator>>& emulators,
                             FilePtr& trace, std::FILE* err)
{
    std::vector<std::pair<std::string, std::string>> outputs;
    if (!args.trace.empty())
        outputs.emplace_back("--trace", args.trace);
    for (const auto& emulator : emulators)
        if (!emulator->dumpPath.empty())
            outputs.emplace_back("--dump", emulator->dumpPath);
    if (const std::optional<std::string> clash = outputClash(args.settings.image, outputs)) {
        std::fprintf(err, "eprom-load: %s\n", clash->c_str());
        return kExitUsage;
    }
    for (const auto& emulator : emulators) {
        if (emulator->dumpPath.empty())
            continue;
        if (emulator->session.route().simulated == nullptr) {
            std::fprintf(err, "eprom-load: --dump needs the simulated emulator, but the writes go to %s\n",
                         emulator->session.route().target.c_str());
            return kExitUsage;
        }
        // A folder that cannot take the dump is found before anything is
        // written anywhere.
        if (const std::optional<std::string> failure = DumpFile(emulator->dumpPath).open()) {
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

// A pair's two halves of one image go both to real emulators or both to
// simulated ones: half an image in hardware is no load.
std::optional<int> checkPairRoutes(const std::vector<std::unique_ptr<Emulator>>& emulators, std::FILE* err)
{
    if (emulators.size() < 2)
        return std::nullopt;
    const PortRoute& first = emulators[0]->session.route();
    const PortRoute& second = emulators[1]->session.route();
    if ((first.simulated == nullptr) == (second.simulated == nullptr))
        return std::nullopt;
    std::fprintf(err,
                 "eprom-load: --pair needs both emulators on printer ports or both simulated, but %s goes to %s "
                 "and %s to %s\n",
                 emulators[0]->name.c_str(), first.target.c_str(), emulators[1]->name.c_str(), second.target.c_str());
    return kExitFileError;
}

std::string localTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    return text;
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// What stdout says after one load of one emulator: the status line, then
// with --report the report; in a watch, one line that starts with the time.
void printResult(const Arguments& args, Emulator& emulator)
{
    CliHost& host = emulator.host;
    const std::string label = args.pair ? emulator.name + ": " : "";
    if (args.report == Arguments::Report::Json) {
        const LoadReport report = makeLoadReport(emulator.session.lastWrites(), args.size);
        std::string json = formatReportJson(report, emulator.name);
        std::string fields = "\"summary\":" + jsonString(host.messageText()) +
                             ",\"sent\":" + std::to_string(emulator.session.bytesSent()) + ",";
        if (args.watch)
            fields = "\"time\":\"" + localTime() + "\"," + fields;
        json.insert(1, fields);
        host.printLine(json);
        return;
    }
    if (!args.watch) {
        host.printLine(label + host.messageText());
        if (args.report == Arguments::Report::Text) {
            std::istringstream lines(formatReportText(makeLoadReport(emulator.session.lastWrites(), args.size)));
            for (std::string line; std::getline(lines, line);)
                host.printLine(label + line);
        }
        return;
    }
    const std::uint64_t sent = emulator.session.bytesSent();
    std::string line = localTime() + " " + label + host.messageText() + "  " + std::to_string(sent) +
                       (sent == 1 ? " byte written" : " bytes written");
    if (args.report == Arguments::Report::Text) {
        const LoadReport report = makeLoadReport(emulator.session.lastWrites(), args.size);
        char sums[64];
        std::snprintf(sums, sizeof sums, "  sum16 0x%04X  crc32 0x%08X", report.sum16, report.crc32);
        line += sums;
    }
    host.printLine(line);
}

// The worse of two exit statuses: a failure over a report over success.
int worse(int a, int b)
{
    const auto rank = [](int status) { return status == kExitFileError ? 2 : status == kExitReported ? 1 : 0; };
    return rank(b) > rank(a) ? b : a;
}

// One load of every emulator, the ports of all of them claimed first: if any
// cannot be, none is written. Returns the exit status of the round.
int loadOnce(const Arguments& args, std::vector<std::unique_ptr<Emulator>>& emulators)
{
    int status = kExitOk;
    for (auto& emulator : emulators) {
        emulator->host.startLoad();
        if (emulator->dumpPath.empty())
            continue;
        emulator->dump.emplace(emulator->dumpPath);
        if (const std::optional<std::string> failure = emulator->dump->open()) {
            emulator->host.note("eprom-load: " + *failure);
            return kExitFileError;
        }
    }
    std::vector<std::unique_ptr<LoadSession::PortHold>> holds;
    if (emulators.size() > 1) {
        try {
            for (auto& emulator : emulators)
                holds.push_back(emulator->session.holdPort());
        } catch (const PortError& error) {
            emulators.front()->host.note(std::string("eprom-load: ") + error.what());
            return kExitFileError;
        }
    }
    for (auto& emulator : emulators) {
        const std::optional<RunEnd> end = emulator->session.emulate();
        emulator->host.endProgress();
        printResult(args, *emulator);
        int own = emulator->host.messagesShown() > 0 ? kExitReported : kExitOk;
        if (end && *end != RunEnd::Completed)
            own = kExitFileError;
        if (emulator->dump && own != kExitFileError) {
            if (const std::optional<std::string> failure =
                    emulator->dump->commit(emulator->session.route().simulated->memory())) {
                emulator->host.note("eprom-load: " + *failure);
                own = kExitFileError;
            }
        }
        emulator->dump.reset(); // an uncommitted dump leaves the old file
        status = worse(status, own);
        if (end == RunEnd::Stopped)
            break;
    }
    return status;
}

// Loads, then again whenever the image changes, until a signal ends it. A
// load that fails is reported and the watch goes on.
int watch(const Arguments& args, std::vector<std::unique_ptr<Emulator>>& emulators, const StopSignals& stop,
          std::FILE* trace)
{
    try {
        FileWatcher watcher(args.settings.image);
        do {
            loadOnce(args, emulators);
            // Each load's writes are in the trace before the next wait.
            if (trace != nullptr)
                std::fflush(trace);
        } while (stop.signal() == 0 && watcher.wait(args.settle, *stop.flag()) == FileWatcher::Outcome::Changed);
    } catch (const std::system_error& error) {
        emulators.front()->host.note(std::string("eprom-load: cannot watch ") + args.settings.image + ": " +
                                     error.what());
        return kExitFileError;
    }
    return kExitOk;
}

// The status the run ends with, after the trace is flushed: a signal's,
// 141 for a closed pipe, 1 for any other lost output, else the loads'.
int finalStatus(const Arguments& args, std::vector<std::unique_ptr<Emulator>>& emulators, int status, int signal,
                std::FILE* trace)
{
    CliHost& host = emulators.front()->host;
    if (trace != nullptr && (std::fflush(trace) != 0 || std::ferror(trace))) {
        host.note("eprom-load: cannot write " + args.trace + ": " + std::strerror(errno));
        status = kExitFileError;
    }
    int outError = 0;
    int errError = 0;
    for (const auto& emulator : emulators) {
        outError = outError != 0 ? outError : emulator->host.stdoutError();
        errError = errError != 0 ? errError : emulator->host.stderrError();
    }
    // Said also when a signal ends the run: a watch goes on after a failed
    // write, and only its end can tell.
    if (outError != 0 && outError != EPIPE)
        host.note(std::string("eprom-load: cannot write the status line to stdout: ") + std::strerror(outError));
    if (signal != 0 && signal != SIGPIPE) {
        host.note(std::string("eprom-load: stopped by ") + signalName(signal) +
                  "; the emulator and the port are released");
        return 128 + signal;
    }
    if (signal == SIGPIPE || outError == EPIPE || errError == EPIPE)
        return 128 + SIGPIPE;
    return outError != 0 || errError != 0 ? kExitFileError : status;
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
    if (const std::optional<std::string> refusal = PortBackends::refusal(args.port, system)) {
        std::fprintf(err, "eprom-load: %s\n", refusal->c_str());
        return kExitUsage;
    }

    if (args.listPorts) {
        const PortBackends ports(args.port, system);
        std::fputs(ports.listing().c_str(), out);
        return finishPrinting(kExitOk, out, err);
    }

    const StopSignals stop;
    PortBackends ports(args.port, system);
    std::vector<std::unique_ptr<Emulator>> emulators = makeEmulators(args, ports, out, err);
    for (auto& emulator : emulators) {
        LoadSession& session = emulator->session;
        CliHost& host = emulator->host;
        session.setFallBackNotice([&host](std::string_view text) { host.note("eprom-load: " + std::string(text)); });
        session.setStopFlag(stop.flag());
        session.setLaneAddress(args.laneAddress);
        session.setRecording(args.watch || args.report != Arguments::Report::None);
        session.setSendOnlyChanges(args.watch && !args.full);
        session.takeSettings(); // the main window's first activation: port pair and delay
    }
    if (const std::optional<int> status = checkPairRoutes(emulators, err))
        return *status;
    FilePtr trace(nullptr, &closeFile);
    if (const std::optional<int> status = openTrace(args, emulators, trace, err))
        return *status;
    for (auto& emulator : emulators)
        emulator->session.setTrace(trace.get());

    const int status = args.watch ? watch(args, emulators, stop, trace.get()) : loadOnce(args, emulators);
    return finalStatus(args, emulators, status, stop.signal(), trace.get());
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
