#include "app/CommandLine.h"

#include "app/Arguments.h"
#include "app/AutoFormat.h"
#include "app/CliHost.h"
#include "control/FileWatcher.h"
#include "app/OutputFiles.h"
#include "control/ImageSnapshot.h"
#include "control/SaveWatch.h"
#include "app/StopSignals.h"
#include "control/LoadSession.h"
#include "control/ReloadSession.h"
#include "control/SharedFolder.h"
#include "control/TextEscapes.h"
#include "control/WriterProcess.h"
#include "link/PortBackends.h"
#include "link/SimulatedEmulator.h"
#include "loaders/ImageFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace eprom {

namespace {

namespace fs = std::filesystem;

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

int closeFile(std::FILE* file)
{
    return file != nullptr ? std::fclose(file) : 0;
}

// For a stream the program did not open (stdout as the trace).
int keepOpen(std::FILE*)
{
    return 0;
}

// One emulator that the command line loads: its settings as the setup dialog
// would hold them, the host that plays the windows, its session and dump.
// The reload layer is there only when a watch or a report needs it.
struct Emulator {
    Emulator(CliSettings chosen, std::string name, bool paired, PortBackends& ports, std::FILE* out, std::FILE* err)
        : settings(std::move(chosen)), name(std::move(name)),
          host(settings, out, err, ::isatty(::fileno(err)) == 1, [] { StopSignals::stop(SIGPIPE); }),
          session(host, ports)
    {
        if (paired)
            host.setLabel(this->name + ": ");
    }

    std::optional<RunEnd> emulate()
    {
        // A second signal in the middle of the run writes the release itself.
        const StopSignals::Release atOnce(
            [](void* context) { return static_cast<LoadSession*>(context)->releaseFromSignalHandler(); }, &session);
        return reload ? reload->emulate() : session.emulate();
    }
    const LoadWrites& lastWrites() const
    {
        static const LoadWrites none;
        return reload ? reload->lastWrites() : none;
    }
    std::uint64_t bytesSent() const { return reload ? reload->bytesSent() : 0; }
    std::uint64_t fillSent() const { return reload ? reload->fillSent() : 0; }

    CliSettings settings;
    std::string name; // "LPT 1"
    CliHost host;
    LoadSession session;
    std::optional<ReloadSession> reload;
    std::string dumpPath; // empty: no dump
    std::optional<DumpFile> dump;
};

using Emulators = std::vector<std::unique_ptr<Emulator>>;

// "mem.bin" for the emulator on LPT 1 of a pair: "mem.lpt1.bin".
std::string pairedName(const std::string& path, int lpt)
{
    const fs::path p(path);
    const std::string tag = ".lpt" + std::to_string(lpt);
    return (p.parent_path() / (p.stem().string() + tag + p.extension().string())).string();
}

// `lines` is where the status lines and reports go: stdout, or stderr when
// the trace has stdout.
Emulators makeEmulators(const Arguments& args, PortBackends& ports, std::FILE* lines, std::FILE* err)
{
    Emulators emulators;
    const auto add = [&](ByteLane lane, int lpt) {
        CliSettings settings = args.settings;
        settings.lane = lane;
        settings.lpt = lpt;
        auto& emulator = *emulators.emplace_back(std::make_unique<Emulator>(
            settings, "LPT " + std::to_string(lpt), args.pair.has_value(), ports, lines, err));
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

// Whether the trace is to be written to stdout: asked for with "-", or
// named by another name of stdout's own file (/dev/stdout, the file that
// `> out` opened). Such a file is written through stdout, never reopened.
bool traceToStdout(const Arguments& args, std::FILE* out)
{
    return args.trace == "-" || (!args.trace.empty() && isStreamFile(args.trace, out));
}

// The clash checks of every output. Returns the exit status when the run
// must not start.
std::optional<int> checkOutputs(const Arguments& args, const Emulators& emulators, std::FILE* out, std::FILE* err)
{
    std::vector<std::pair<std::string, std::string>> outputs;
    if (!args.trace.empty() && !traceToStdout(args, out))
        outputs.emplace_back("--trace", args.trace);
    for (const auto& emulator : emulators)
        if (!emulator->dumpPath.empty())
            outputs.emplace_back("--dump", emulator->dumpPath);
    std::optional<std::string> clash = args.dump.empty() ? std::nullopt : dumpNameProblem(args.dump);
    if (!clash)
        clash = outputClash(args.settings.image, outputs);
    if (!clash)
        clash = streamClash(outputs, out, err);
    if (clash) {
        std::fprintf(err, "eprom-load: %s\n", clash->c_str());
        return kExitUsage;
    }
    return std::nullopt;
}

// Every dump needs the simulated emulator and a folder that takes it; found
// before anything is written anywhere. The temporary file that proves the
// folder takes it is the one a single load then writes (`keep`); a watch
// makes one per load, and none while it waits.
std::optional<int> checkDumps(Emulators& emulators, bool keep, std::FILE* err)
{
    for (const auto& emulator : emulators) {
        if (emulator->dumpPath.empty())
            continue;
        if (emulator->session.route().simulated == nullptr) {
            std::fprintf(err, "eprom-load: --dump needs the simulated emulator, but the writes go to %s\n",
                         emulator->session.route().target.c_str());
            return kExitUsage;
        }
        emulator->dump.emplace(emulator->dumpPath);
        if (const std::optional<std::string> failure = emulator->dump->open()) {
            std::fprintf(err, "eprom-load: %s\n", failure->c_str());
            return kExitFileError;
        }
        if (!keep)
            emulator->dump.reset();
    }
    return std::nullopt;
}

// Opens the trace (stdout itself for "-"). Returns the exit status when it
// cannot be.
std::optional<int> openTrace(const Arguments& args, FilePtr& trace, std::FILE* out, std::FILE* err)
{
    if (args.trace.empty())
        return std::nullopt;
    if (traceToStdout(args, out)) {
        trace = FilePtr(out, &keepOpen);
        return std::nullopt;
    }
    trace.reset(std::fopen(args.trace.c_str(), "w"));
    if (!trace) {
        std::fprintf(err, "eprom-load: cannot write %s: %s\n", args.trace.c_str(), std::strerror(errno));
        return kExitFileError;
    }
    return std::nullopt;
}

// A pair's two halves of one image go both to real emulators or both to
// simulated ones: half an image in hardware is no load.
std::optional<int> checkPairRoutes(const Emulators& emulators, std::FILE* err)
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

// How a line of a watch reaches the user: a status line on stdout after
// the time, or a notice on stderr after "eprom-load: ". In JSON mode each
// is an event on stdout as well (a status line: only that), so that a
// script that reads stdout hears of all the watch says. Every line of a
// watch besides its loads goes through here.
enum class Said { Status, Notice };
void sayWatchLine(const Arguments& args, CliHost& host, Said said, const std::string& text, const WatchEvent& event)
{
    const bool json = args.report == Arguments::Report::Json;
    if (said == Said::Notice)
        host.note("eprom-load: " + text);
    else if (!json)
        host.printLine(localTime() + " " + text);
    if (json)
        host.printLine(formatWatchEventJson(localTime(), event));
}

// A notice of the watch, with its text as the event's "message".
void sayWatchNotice(const Arguments& args, CliHost& host, const std::string& event, const std::string& text)
{
    sayWatchLine(args, host, Said::Notice, text, {event, args.settings.image, {{"message", text}}});
}

LoadOutcome::End outcomeOf(std::optional<RunEnd> end)
{
    if (!end || *end == RunEnd::Completed)
        return LoadOutcome::End::Complete;
    if (*end == RunEnd::OpenFailed)
        return LoadOutcome::End::NotStarted; // the image never opened: nothing of it was sent
    return *end == RunEnd::Stopped ? LoadOutcome::End::Stopped : LoadOutcome::End::Failed;
}

// Why `name` does not open, in the system's words ("No such file or
// directory"), as srec_cat and objcopy say it.
std::string openFailure(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    if (name.find_first_of("*?") != std::string::npos)
        return "a name with * or ? is taken for a wildcard and never opened";
    return "it was not there when the load opened it";
}

// What a load whose image did not open says besides the box: the file and
// the reason, where the box ("File Not Found ") names neither. Empty when
// the box names both ("Cannot open 'out': it is a folder").
std::string openFailureLine(const Emulator& emulator)
{
    const std::vector<std::string>& messages = emulator.host.loadMessages();
    if (messages.empty() || messages.back() != "File Not Found ")
        return {};
    return shellQuoted(emulator.settings.image) + ": " + openFailure(emulator.settings.image);
}

// The JSON summary of a load that never began: what happened.
std::string notStartedSummary(const Emulator& emulator)
{
    const std::string line = openFailureLine(emulator);
    if (!line.empty() || emulator.host.loadMessages().empty())
        return line;
    return emulator.host.loadMessages().back();
}

// The bytes a load sent, the image's and the fill's apart: "12 bytes
// written", with --fill "12 bytes written  30 filled with FF".
std::string bytesWrittenText(const Arguments& args, const Emulator& emulator)
{
    const std::uint64_t filled = emulator.fillSent();
    const std::uint64_t image = emulator.bytesSent() - filled;
    std::string text = std::to_string(image) + (image == 1 ? " byte written" : " bytes written");
    if (args.settings.fill) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", args.settings.fill->byte);
        text += "  " + std::to_string(filled) + " filled with " + byte;
    }
    return text;
}

// What stdout says after one load of one emulator: the status line, then
// with --report the report; in a watch, one line that starts with the time.
// A load that did not run to its end says so, with the bytes that were
// sent, and gives no checksums: they would count bytes that never arrived.
void printResult(const Arguments& args, Emulator& emulator, std::optional<RunEnd> end)
{
    CliHost& host = emulator.host;
    const std::string label = args.pair ? emulator.name + ": " : "";
    const bool complete = outcomeOf(end) == LoadOutcome::End::Complete;
    if (args.report == Arguments::Report::Json) {
        const std::optional<std::uint64_t> fillSent =
            args.settings.fill ? std::optional<std::uint64_t>(emulator.fillSent()) : std::nullopt;
        const bool started = outcomeOf(end) != LoadOutcome::End::NotStarted;
        LoadOutcome outcome{outcomeOf(end),
                            emulator.name,
                            args.watch ? localTime() : "",
                            started ? host.messageText() : notStartedSummary(emulator),
                            host.loadMessages(),
                            emulator.bytesSent(),
                            fillSent,
                            emulator.settings.format};
        host.printLine(formatLoadJson(outcome, makeLoadReport(emulator.lastWrites(), args.size)));
        return;
    }
    if (!args.watch) {
        if (outcomeOf(end) == LoadOutcome::End::NotStarted)
            return; // no "Busy" for a load that never began: stderr says why
        host.printLine(label + host.messageText());
        if (args.report == Arguments::Report::Text && complete) {
            std::istringstream lines(formatReportText(makeLoadReport(emulator.lastWrites(), args.size)));
            for (std::string line; std::getline(lines, line);)
                host.printLine(label + line);
        }
        return;
    }
    const char* what = complete ? nullptr : outcomeOf(end) == LoadOutcome::End::Stopped ? "stopped" : "failed";
    std::string line = localTime() + " " + label + (complete ? host.messageText() : what) + "  " +
                       bytesWrittenText(args, emulator);
    if (args.report == Arguments::Report::Text && complete) {
        const LoadReport report = makeLoadReport(emulator.lastWrites(), args.size);
        char sums[64];
        std::snprintf(sums, sizeof sums, "  sum16 0x%04X  crc32 0x%08X", report.sum16, report.crc32);
        line += sums;
    }
    host.printLine(line);
}

// With --report=json, the line of each emulator whose load never began,
// from `first` on, so that a run has one object per emulator however it
// ends; `why` is its summary.
void printNotStarted(const Arguments& args, Emulators& emulators, std::size_t first, const std::string& why)
{
    if (args.report != Arguments::Report::Json)
        return;
    for (std::size_t i = first; i < emulators.size(); ++i) {
        Emulator& emulator = *emulators[i];
        const LoadOutcome outcome{LoadOutcome::End::NotStarted,
                                  emulator.name,
                                  args.watch ? localTime() : "",
                                  why,
                                  {},
                                  0,
                                  args.settings.fill ? std::optional<std::uint64_t>(0) : std::nullopt,
                                  std::nullopt};
        emulator.host.printLine(formatLoadJson(outcome, LoadReport{}));
    }
}

// The worse of two exit statuses: a failure over a report over success.
int worse(int a, int b)
{
    const auto rank = [](int status) { return status == kExitFileError ? 2 : status == kExitReported ? 1 : 0; };
    return rank(b) > rank(a) ? b : a;
}

// The ports a pair of emulators holds for one round of loads; given back
// and had again around a Ctrl-Z.
struct Holds {
    std::vector<std::unique_ptr<LoadSession::PortHold>> all;

    void suspend()
    {
        for (auto& hold : all)
            hold->pause();
        StopSignals::suspend();
        for (auto& hold : all)
            hold->resume();
    }
};

// Ties one emulator's load session to the run: its notices, the stop and
// pause signals, the lane rules, the reload shadow where one is wanted, and
// the main window's first activation (port pair and delay).
void prepareEmulator(const Arguments& args, Emulator& emulator, const StopSignals& stop, Holds& holds,
                     const FilePtr& trace)
{
    LoadSession& session = emulator.session;
    CliHost& host = emulator.host;
    session.setFallBackNotice([&host](std::string_view text) { host.note("eprom-load: " + std::string(text)); });
    session.setStopFlag(stop.flag());
    // Before the program stops, the trace shows the release.
    session.setPause(stop.pauseFlag(), [&holds, &trace] {
        if (trace)
            std::fflush(trace.get());
        holds.suspend();
    });
    session.setLaneAddress(args.settings.laneAddress);
    session.setLaneByImage(args.pair.has_value());
    session.setFill(args.settings.fill);
    session.setCheckChecksums(!args.ignoreChecksums);
    session.setElfChoice(ElfChoice{args.sections, args.removedSections, false});
    if (args.sizeGiven)
        session.setPart(ImageLoader::Part{args.size.bytes, partName(args.size)});
    if (args.watch || args.report != Arguments::Report::None)
        emulator.reload.emplace(session, args.watch && !args.full);
    session.takeSettings();
}

// The exit status of one emulator's load, its dump committed where the load
// ran to its end.
int endOfLoad(Emulator& emulator, std::optional<RunEnd> end)
{
    int own = emulator.host.messagesShown() > 0 ? kExitReported : kExitOk;
    if (end && *end != RunEnd::Completed)
        own = kExitFileError;
    if (emulator.dump && own != kExitFileError) {
        if (const std::optional<std::string> failure =
                emulator.dump->commit(emulator.session.route().simulated->memory())) {
            emulator.host.note("eprom-load: " + *failure);
            own = kExitFileError;
        }
    }
    emulator.dump.reset(); // an uncommitted dump leaves the old file
    return own;
}

// With --format auto, the format of this round's loads, from the image as
// it is now: `image` when the round loads a version read before (a pipe
// read whole, `pipe`, or a regular file's snapshot), else the file's first
// bytes. Returns whether there is one; a refusal is said on stderr.
bool chooseRoundFormat(const Arguments& args, Emulators& emulators, const SharedImage& image, bool pipe,
                       bool& byContent)
{
    byContent = false;
    if (args.format)
        return true;
    const FormatChoice choice = chooseFormat(args.settings.image, image, pipe);
    if (!choice.format) {
        if (args.watch)
            sayWatchNotice(args, emulators.front()->host, "unknown-format", choice.refusal);
        else
            emulators.front()->host.note("eprom-load: " + choice.refusal);
        return false;
    }
    byContent = choice.byContent;
    if (!choice.overruled.empty())
        emulators.front()->host.note("eprom-load: " + choice.overruled);
    for (auto& emulator : emulators)
        emulator->settings.format = *choice.format;
    return true;
}

// Each emulator's dump, open for this round's load (a watch makes one per
// load). False when one cannot be, said with a line for every emulator.
bool openDumps(const Arguments& args, Emulators& emulators)
{
    for (auto& emulator : emulators) {
        emulator->host.startLoad();
        if (emulator->dumpPath.empty() || emulator->dump)
            continue;
        emulator->dump.emplace(emulator->dumpPath);
        if (const std::optional<std::string> failure = emulator->dump->open()) {
            emulator->host.note("eprom-load: " + *failure);
            printNotStarted(args, emulators, 0, *failure);
            return false;
        }
    }
    return true;
}

// A pair's two ports, both claimed before either is written. False when one
// cannot be had, said with a line for every emulator.
bool holdPorts(const Arguments& args, Emulators& emulators, Holds& holds)
{
    holds.all.clear();
    if (emulators.size() < 2)
        return true;
    try {
        for (auto& emulator : emulators)
            holds.all.push_back(emulator->session.holdPort());
    } catch (const PortError& error) {
        holds.all.clear();
        emulators.front()->host.note(std::string("eprom-load: ") + error.what());
        printNotStarted(args, emulators, 0, error.what());
        return false;
    }
    return true;
}

// One load of every emulator, the ports of all of them claimed first: if any
// cannot be, none is written. Returns the exit status of the round: a usage
// error when --format auto cannot tell the image's format.
int loadOnce(const Arguments& args, Emulators& emulators, Holds& holds, const SharedImage& image = nullptr,
             bool pipe = false)
{
    bool byContent = false;
    if (!chooseRoundFormat(args, emulators, image, pipe, byContent))
        return kExitUsage;
    if (!openDumps(args, emulators))
        return kExitFileError;
    const StopSignals::Loading loading;
    if (!holdPorts(args, emulators, holds))
        return kExitFileError;
    int status = kExitOk;
    std::string openFailureSaid;
    for (std::size_t i = 0; i < emulators.size(); ++i) {
        Emulator& emulator = *emulators[i];
        const std::optional<RunEnd> end = emulator.emulate();
        // Said once for both loads of a pair: one image, one reason.
        if (const std::string line = end == RunEnd::OpenFailed ? openFailureLine(emulator) : "";
            !line.empty() && std::exchange(openFailureSaid, line) != line)
            emulator.host.note("eprom-load: " + line);
        // A format error on lines of the other text format: the format was
        // given, or taken from the name, and is the wrong one.
        if (const std::optional<FileFormat> looks = emulator.session.strayLooksLike(); looks && !byContent)
            emulator.host.showMessage(wrongFormatHint(args.settings.image, *looks, emulator.session.strayLine(),
                                                      emulator.settings.format));
        // The release is in the trace before a status line that may block.
        emulator.session.flushTrace();
        emulator.host.endProgress();
        printResult(args, emulator, end);
        status = worse(status, endOfLoad(emulator, end));
        if (end == RunEnd::Stopped) {
            printNotStarted(args, emulators, i + 1, emulator.name + "'s load was stopped");
            break;
        }
    }
    holds.all.clear();
    return status;
}

// A watch's line for an image that is not there, the name quoted where a
// control character in it would break the line. At the start, and for a
// way that fails otherwise than by a missing name (a link loop, a file
// where a folder should be), it gives the system's reason; else, where a
// folder of its path is gone (a build that removes its output folder), it
// names that folder.
void sayGone(const Arguments& args, CliHost& host, const FileWatcher& watcher, bool starting)
{
    const std::optional<fs::path> folder = watcher.missingFolder();
    WatchEvent event{"gone", args.settings.image, {}};
    if (folder)
        event.fields.emplace_back("folder", folder->string());
    struct stat info {};
    const int why = ::stat(watcher.absolute().c_str(), &info) == 0 ? 0 : errno;
    if (why != 0 && (starting || why != ENOENT)) {
        event.fields.emplace_back("reason", std::strerror(why));
        sayWatchLine(args, host, Said::Status,
                     shellQuoted(args.settings.image) + ": " + std::strerror(why) + "; waiting for it to change", event);
        return;
    }
    sayWatchLine(args, host, Said::Status,
                 shellQuoted(folder ? folder->string() : args.settings.image) + " is gone; waiting for it to come back",
                 event);
}

// The same for a FIFO, a folder, a device or a socket in the image's place.
void sayNotRegular(const Arguments& args, CliHost& host, const std::string& kind)
{
    sayWatchLine(args, host, Said::Status,
                 shellQuoted(args.settings.image) + " is a " + kind +
                     ", not an image file; waiting for a regular file in its place",
                 {"not-regular", args.settings.image, {{"kind", kind}}});
}

// The same, once, for a writer that keeps the image open (an editor that
// saves in place): `writer` where /proc shows it.
void sayHeldOpen(const Arguments& args, CliHost& host, const std::optional<WriterProcess>& writer)
{
    sayWatchLine(args, host, Said::Status, heldOpenNotice(args.settings.image, writer, args.settle),
                 heldOpenEvent(args.settings.image, writer ? writer->pid : 0, writer ? writer->program : std::string(),
                               args.settle.count()));
}

// A version the emulators already hold from the last round: nothing sent,
// and said, with the way to send it all the same.
void sayUnchanged(const Arguments& args, CliHost& host)
{
    sayWatchLine(args, host, Said::Status, unchangedNotice(args.settings.image, "--full"),
                 {"unchanged", args.settings.image, {}});
}

// The watch on the image, woken by the stop signals; said once when it has
// to poll (a shared folder, inotify's limits).
std::unique_ptr<FileWatcher> startWatch(const Arguments& args, const StopSignals& stop, CliHost& host)
{
    FileWatcher::Polling polling;
    polling.always = args.poll.has_value();
    polling.every = args.poll.value_or(FileWatcher::kDefaultPoll);
    auto watcher = std::make_unique<FileWatcher>(args.settings.image, polling);
    watcher->wakeOn(stop.wakeFd());
    const auto say = [&args, &host, watching = watcher.get()](const std::string& notice) {
        sayWatchNotice(args, host, watching->noticeEvent(), notice);
    };
    if (const std::string notice = watcher->startNotice(); !notice.empty())
        say(notice);
    // Said again when the way to the image leads elsewhere (a link
    // re-pointed to a share, a mount), its mount's options change, or
    // inotify watches it again.
    watcher->onNotice(say);
    return watcher;
}

// Says once why a version cannot be loaded (gone, something else than a
// file in its place): true for such a version. `said` is what was said
// last.
bool sayWaiting(const Arguments& args, CliHost& host, const FileWatcher& watcher, const SaveWatch::Version& version,
                bool starting, std::string& said)
{
    switch (version.kind) {
    case SaveWatch::Version::Kind::Gone:
        if (std::exchange(said, "gone") != "gone")
            sayGone(args, host, watcher, starting);
        return true;
    case SaveWatch::Version::Kind::NotRegular:
        if (std::exchange(said, version.what) != version.what)
            sayNotRegular(args, host, version.what);
        return true;
    default:
        // There again after one of those lines: said before its load.
        if (!said.empty())
            sayWatchLine(args, host, Said::Status, backNotice(args.settings.image),
                         {"back", args.settings.image, {}});
        said.clear();
        return false;
    }
}

// The judge of the watch's saves: the format it judges them in (none:
// their content's, with --format auto), and the line for a writer that
// keeps the image open.
std::unique_ptr<SaveWatch> startJudge(const Arguments& args, FileWatcher& watcher, CliHost& host)
{
    const std::optional<FileFormat> judged =
        args.format;
    auto saves = std::make_unique<SaveWatch>(watcher, args.settings.image, judged, args.settle);
    saves->setHeldHook([&args, &host](const std::optional<WriterProcess>& writer) { sayHeldOpen(args, host, writer); });
    return saves;
}

// A load that found the image changed while it read it is made again once
// the file has settled, whether or not an event tells of the change.
void retryChangedLoads(Emulators& emulators, FileWatcher& watcher)
{
    for (auto& emulator : emulators)
        if (emulator->session.imageChangedWhileRead())
            watcher.changedMeanwhile();
}

// Every emulator of the round reads `image` (null: the file, by its name).
void giveImage(Emulators& emulators, const SharedImage& image)
{
    for (auto& emulator : emulators)
        emulator->session.setImage(image);
}

// One round of a watch's loads, of `version` (null: the file, by its name).
// A version whose bytes are those every emulator got whole from the last
// round (`loaded`: a `touch`, the same bytes saved again, a poll that sees a
// cached attribute change late) is no load: no port is claimed, and the
// caller says so; with --full it is loaded all the same (an emulator that
// lost its memory). Returns the round's status, or nothing when it loaded
// nothing.
std::optional<int> loadRound(const Arguments& args, Emulators& emulators, Holds& holds, const SharedImage& version,
                             SharedImage& loaded)
{
    if (!args.full && loaded && version && loaded->data == version->data)
        return std::nullopt;
    giveImage(emulators, version);
    const int status = loadOnce(args, emulators, holds, version);
    giveImage(emulators, nullptr);
    // A load that said anything, or did not run to its end, is made again
    // for the same bytes.
    loaded = status == kExitOk ? version : nullptr;
    return status;
}

// Loads, then again whenever the image changes, until a signal ends it. Each
// round loads one finished version of the file (SaveWatch), read once for
// all of its emulators. A load that fails is reported and the watch goes on.
// An image that is gone (a build that deletes its output first), or
// something else than a regular file in its place, is waited for, said
// once, and nothing is loaded until a file is back, which is said too. A
// version that is not sent is said (sayUnchanged).
int watch(const Arguments& args, Emulators& emulators, Holds& holds, const StopSignals& stop, std::FILE* trace)
{
    CliHost& host = emulators.front()->host;
    try {
        const std::unique_ptr<FileWatcher> started = startWatch(args, stop, host);
        FileWatcher& watcher = *started;
        const std::unique_ptr<SaveWatch> judge = startJudge(args, watcher, host);
        SaveWatch& saves = *judge;
        std::string said; // what the last line without a load said, said once
        SharedImage loaded;
        bool first = true;
        for (SaveWatch::Version version = saves.now(*stop.flag());
             version.kind != SaveWatch::Version::Kind::Stopped && stop.signal() == 0;
             version = saves.next(*stop.flag())) {
            if (sayWaiting(args, host, watcher, version, first, said)) {
                first = false; // an image that comes later is no start to end with a usage error
                continue;
            }
            // Unreadable: the loads open the file by name, and say why it
            // cannot be read. The format of an image whose format cannot be
            // told ends the watch at its start, as a usage error; later (a
            // save half written) it is said, and the watch waits for the
            // next change.
            const std::optional<int> status = loadRound(args, emulators, holds, version.image, loaded);
            if (!status) {
                sayUnchanged(args, host);
                continue;
            }
            if (*status == kExitUsage && first)
                return kExitUsage;
            first = false;
            retryChangedLoads(emulators, watcher);
            // Each load's writes are in the trace before the next wait.
            if (trace != nullptr)
                std::fflush(trace);
        }
    } catch (const std::system_error& error) {
        sayWatchNotice(args, host, "watch-failed",
                       "cannot watch " + shellQuoted(args.settings.image) + ": " + error.what());
        return kExitFileError;
    }
    return kExitOk;
}

// One load of a ROM pair: the image read once, and both halves sent from
// that read, so that a save between the two loads cannot give each emulator
// another version. Only a regular file is read ahead; anything else (a
// pipe, a missing file) is opened by the loads as always.
int loadPairOnce(const Arguments& args, Emulators& emulators, Holds& holds)
{
    ImageSnapshot::Options options;
    options.leases = false; // a one-shot load takes what is there
    const std::optional<FileFormat> judged =
        args.format;
    const Snapshot snapshot = ImageSnapshot::take(args.settings.image, judged, options);
    const bool read = snapshot.state == Snapshot::State::Ready || snapshot.state == Snapshot::State::Empty ||
                      snapshot.state == Snapshot::State::Unfinished;
    const SharedImage image = read ? snapshot.image : nullptr;
    giveImage(emulators, image);
    const int status = loadOnce(args, emulators, holds, image);
    giveImage(emulators, nullptr);
    return status;
}

// Every check of where the writes and the outputs go, before anything is
// written; then the trace is opened for every emulator. Returns the exit
// status when the run must not start.
std::optional<int> prepareOutputs(const Arguments& args, Emulators& emulators, FilePtr& trace, std::FILE* out,
                                  std::FILE* err)
{
    if (const std::optional<int> status = checkPairRoutes(emulators, err))
        return status;
    if (const std::optional<int> status = checkOutputs(args, emulators, out, err))
        return status;
    if (const std::optional<int> status = checkDumps(emulators, !args.watch, err))
        return status;
    if (const std::optional<int> status = openTrace(args, trace, out, err))
        return status;
    for (auto& emulator : emulators)
        emulator->session.setTrace(trace.get());
    return std::nullopt;
}

// Standard input that does not open as an image (a device, a socket): why.
// It is said, and no file named "-" is loaded in its place.
std::string standardInputRefusal()
{
    std::string problem;
    ImageFile::open("/dev/stdin", &problem);
    return "-: standard input cannot be read" + (problem.empty() ? "" : ": " + problem);
}

// A load that cannot begin, as the image was not read: said on stderr, and
// with --report=json in a line for each emulator.
int notRead(const Arguments& args, Emulators& emulators, const std::string& why)
{
    emulators.front()->host.note("eprom-load: " + why);
    printNotStarted(args, emulators, 0, why);
    return kExitFileError;
}

// The one load of a run without --watch. A pipe's content decides its
// format: read whole, once, for every load. An image on a share whose
// cache never shows the host's changes may be an old version: said first.
int loadWithoutWatch(const Arguments& args, Emulators& emulators, Holds& holds, const StopSignals& stop)
{
    CliHost& host = emulators.front()->host;
    SharedImage piped;
    const bool standardInput = args.settings.image == "-";
    if (standardInput || (!args.format && isPipe(args.settings.image))) {
        const PipeRead read = readPipe(standardInput ? "/dev/stdin" : args.settings.image, *stop.flag());
        if (read.end == PipeRead::End::Stopped)
            return kExitOk;
        if (read.end == PipeRead::End::Failed)
            return notRead(args, emulators, read.problem);
        piped = read.image; // none: the pipe did not open, and the load says why
        if (standardInput && !piped)
            return notRead(args, emulators, standardInputRefusal());
        if (standardInput) // its only reference: named as the user named it
            std::const_pointer_cast<ImageBytes>(piped)->name = "-";
        giveImage(emulators, piped);
    }
    if (const std::string notice = piped ? std::string() : blindShareNotice(args.settings.image); !notice.empty())
        host.note("eprom-load: " + notice);
    return piped || emulators.size() < 2 ? loadOnce(args, emulators, holds, piped, true)
                                         : loadPairOnce(args, emulators, holds);
}

// The status the run ends with, after the trace is flushed: a signal's,
// 141 for a closed pipe, 1 for any other lost output, else the loads'.
int finalStatus(const Arguments& args, Emulators& emulators, int status, int signal, std::FILE* trace)
{
    CliHost& host = emulators.front()->host;
    int traceError = 0;
    if (trace != nullptr) {
        errno = 0;
        const bool flushed = std::fflush(trace) == 0;
        traceError = flushed ? 0 : errno;
        if (traceError == 0 && std::ferror(trace))
            traceError = emulators.front()->session.traceError();
        if (!flushed || std::ferror(trace)) {
            traceError = traceError != 0 ? traceError : EIO;
            host.note("eprom-load: cannot write the trace " + args.trace + ": " + std::strerror(traceError));
            status = kExitFileError;
        }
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
    if (signal == SIGPIPE || outError == EPIPE || errError == EPIPE || traceError == EPIPE)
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
    Holds holds;
    FilePtr trace(nullptr, &closeFile);
    PortBackends ports(args.port, system);
    // With the trace on stdout, the status lines move to stderr.
    Emulators emulators = makeEmulators(args, ports, traceToStdout(args, out) ? err : out, err);
    for (auto& emulator : emulators)
        prepareEmulator(args, *emulator, stop, holds, trace);
    if (const std::optional<int> status = prepareOutputs(args, emulators, trace, out, err))
        return *status;
    const int status = args.watch ? watch(args, emulators, holds, stop, trace.get())
                                  : loadWithoutWatch(args, emulators, holds, stop);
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
