#include "app/CommandLine.h"

#include "app/CliHost.h"
#include "control/DownloadControl.h"
#include "link/PortBackends.h"
#include "link/SimulatedEmulator.h"
#include "link/TracingPort.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <unistd.h>

namespace eprom {

namespace {

struct Options {
    CliSettings settings;
    std::string delay = "default";
    std::string port = "auto";
    std::string dump;
    std::string trace;
};

// "default", or one to four decimal digits, written as the four-digit text
// the delay field would hold.
std::optional<std::string> delayFieldText(const std::string& delay)
{
    if (delay == "default")
        return std::nullopt;
    return std::string(4 - delay.size(), '0') + delay;
}

std::string checkDelay(const std::string& delay)
{
    if (delay == "default")
        return {};
    const bool digits = !delay.empty() && delay.size() <= 4 &&
                        delay.find_first_not_of("0123456789") == std::string::npos;
    return digits ? std::string{} : "must be 'default' or 1 to 4 decimal digits (0..9999)";
}

void buildParser(CLI::App& app, Options& options)
{
    app.description("Download a ROM image into an EPROM emulator on a PC printer port.");
    const std::map<std::string, FileFormat> formats{
        {"ihex", FileFormat::IntelHex}, {"srec", FileFormat::Motorola}, {"bin", FileFormat::Binary}};
    const std::map<std::string, ByteLane> lanes{
        {"all", ByteLane::AllBytes}, {"even", ByteLane::EvenBytes}, {"odd", ByteLane::OddBytes}};
    app.add_option("--format", options.settings.format, "Image format: ihex, srec or bin")
        ->transform(CLI::CheckedTransformer(formats))
        ->default_str("ihex");
    app.add_option("--lane", options.settings.lane, "Byte lane: all, even or odd")
        ->transform(CLI::CheckedTransformer(lanes))
        ->default_str("all");
    app.add_option("--offset", options.settings.offsetText,
                   "Offset as the offset field holds it: four hex digits, at most 5 characters")
        ->check([](const std::string& text) {
            return text.size() <= 5 ? std::string{} : "at most 5 characters";
        })
        ->default_str("\"0000 \"");
    app.add_option("--delay", options.delay, "Delay units per handshake step, 0..9999, or 'default' (1)")
        ->check(checkDelay)
        ->default_str("default");
    app.add_option("--lpt", options.settings.lpt, "Printer port: 1 (0x378) or 2 (0x278)")
        ->check(CLI::IsMember({1, 2}))
        ->default_str("1");
    app.add_option("--port", options.port, "Back-end, one of\n" + PortBackends::choicesHelp())
        ->check([](const std::string& text) {
            return PortBackends::isChoice(text) ? std::string{} : "must be auto, sim, ppdev, raw or a device path";
        })
        ->default_str("auto");
    app.add_option("--dump", options.dump,
                   "After the load, write the simulated emulator's 65,536 bytes to FILE (unwritten bytes are FF)");
    app.add_option("--trace", options.trace, "Write every port write to FILE, one per line, e.g. \"37A 0C\"");
    app.add_option("IMAGE", options.settings.image, "The image file")->required();
}

bool writeDump(const SimulatedEmulator& sim, const std::string& path, std::FILE* err)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(sim.memory().data(), 1, sim.memory().size(), file) == sim.memory().size();
    const int saved = errno;
    if (file != nullptr && std::fclose(file) != 0)
        ok = false;
    if (!ok)
        std::fprintf(err, "eprom-load: cannot write %s: %s\n", path.c_str(), std::strerror(saved ? saved : errno));
    return ok;
}

// Ctrl-C or a kill during a load. The handler only notes the signal: the
// load run sees the flag between bytes, releases the emulator and the port
// on its way out, and the exit status tells which signal it was. The handler
// resets itself, so a second Ctrl-C ends the program at once.
std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "only lock-free atomics may be touched by a signal handler");

extern "C" void noteStop(int signal)
{
    stopSignal.store(signal);
    stopRequested.store(true);
}

class StopOnSignals {
public:
    StopOnSignals()
    {
        stopRequested = false;
        stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = noteStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(SIGINT, &action, &savedInt_);
        ::sigaction(SIGTERM, &action, &savedTerm_);
    }
    ~StopOnSignals()
    {
        ::sigaction(SIGINT, &savedInt_, nullptr);
        ::sigaction(SIGTERM, &savedTerm_, nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    const std::atomic<bool>* flag() const { return &stopRequested; }
    int signal() const { return stopSignal.load(); }

private:
    struct sigaction savedInt_ {};
    struct sigaction savedTerm_ {};
};

} // namespace

int runEpromLoad(int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    return runEpromLoad(argc, argv, out, err, PortSystem::real());
}

int runEpromLoad(int argc, const char* const* argv, std::FILE* out, std::FILE* err, PortSystem& system)
{
    Options options;
    CLI::App app{"", "eprom-load"};
    buildParser(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), out);
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        std::fprintf(err, "eprom-load: %s\nRun with --help for more information.\n", error.what());
        return kExitUsage;
    }
    options.settings.delayText = delayFieldText(options.delay);

    CliHost host(options.settings, out, err, ::isatty(::fileno(err)) == 1);
    LinkState state;
    SimulatedEmulator placeholder(0); // replaced once the port pair is known
    EmulatorLink link(placeholder, state);
    DownloadControl control(host, link, state);
    // The main window's first activation: takes the port pair and the delay.
    control.FormActivate();

    const auto dataPort = static_cast<std::uint16_t>(state.DataPort);
    PortBackends ports(options.port, system);
    const PortRoute route = ports.route(dataPort);
    if (route.fellBack)
        std::fprintf(err, "eprom-load: no printer port at 0x%X on this machine; using the simulated emulator\n",
                     static_cast<unsigned>(dataPort));
    if (!options.dump.empty() && route.simulated == nullptr) {
        std::fprintf(err, "eprom-load: --dump needs the simulated emulator, but the writes go to %s\n",
                     route.target.c_str());
        return kExitUsage;
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile(nullptr, &std::fclose);
    std::unique_ptr<TracingPort> tracing;
    link.setPort(*route.output);
    control.loader().setReservation(route.reservation);
    if (!options.trace.empty()) {
        traceFile.reset(std::fopen(options.trace.c_str(), "w"));
        if (!traceFile) {
            std::fprintf(err, "eprom-load: cannot write %s: %s\n", options.trace.c_str(), std::strerror(errno));
            return kExitFileError;
        }
        tracing = std::make_unique<TracingPort>(*route.output, traceFile.get());
        link.setPort(*tracing);
    }

    const StopOnSignals stop;
    control.loader().setStopFlag(stop.flag());
    const std::optional<RunEnd> end = control.ButemulatClick();
    host.finish();

    int status = host.messagesShown() > 0 ? kExitReported : kExitOk;
    if (end && *end != RunEnd::Completed)
        status = kExitFileError;
    if (stop.signal() != 0) {
        std::fprintf(err, "eprom-load: stopped by %s; the emulator and the port are released\n",
                     stop.signal() == SIGINT ? "SIGINT" : "SIGTERM");
        status = 128 + stop.signal();
    }
    if (traceFile && std::fflush(traceFile.get()) != 0) {
        std::fprintf(err, "eprom-load: cannot write %s: %s\n", options.trace.c_str(), std::strerror(errno));
        status = kExitFileError;
    }
    if (!options.dump.empty() && !writeDump(*route.simulated, options.dump, err) && stop.signal() == 0)
        status = kExitFileError;
    return status;
}

} // namespace eprom
