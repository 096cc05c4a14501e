#pragma once

#include "control/DownloadControl.h"
#include "link/EmulatorLink.h"
#include "link/LinkState.h"
#include "link/MissingPort.h"
#include "link/PortBackends.h"
#include "link/PortReservation.h"
#include "link/SimulatedEmulator.h"
#include "link/TracingPort.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace eprom {

// One printer port pair's load session, the same under every front end: the
// link's state, the link, the Emulate command, and the route from the pair
// to the back-end that carries its writes (a kernel port, raw I/O or the
// simulated emulator).
//
//   session.takeSettings();   // whenever the settings may have changed
//   session.emulate();        // the Emulate command: one load run
//
// The host (window or command line) supplies the settings and shows what a
// run reports; the back-ends outlive the session. The command line's reload
// loop wraps a session in a ReloadSession.
class LoadSession {
public:
    LoadSession(DownloadHost& host, PortBackends& ports);
    ~LoadSession();
    LoadSession(const LoadSession&) = delete;
    LoadSession& operator=(const LoadSession&) = delete;

    // Told once per port pair, with a sentence for the user, when the `auto`
    // rule finds no printer port on the machine and the simulated emulator
    // takes the writes instead.
    void setFallBackNotice(std::function<void(std::string_view)> notice) { notice_ = std::move(notice); }
    // Every port write is also logged to `log` ("37A 0C"), until set to null.
    void setTrace(std::FILE* log);
    // The error of the trace's first failed write, or 0.
    int traceError() const { return tracing_ ? tracing_->error() : 0; }
    // Writes out what the trace holds, so far as the stream takes it.
    void flushTrace()
    {
        if (traceLog_ != nullptr)
            std::fflush(traceLog_);
    }
    // The emulator's release from a signal handler, as the program ends at
    // once: written where the port takes a write now (a claimed port, the
    // simulated emulator), and logged to the trace. Returns whether it was.
    bool releaseFromSignalHandler() noexcept { return link_.releaseFromSignalHandler(); }
    // Checked between records and bytes; a run that sees it set releases the
    // emulator and the port and ends with RunEnd::Stopped.
    void setStopFlag(const std::atomic<bool>* stop);
    // Checked where the stop flag is; see ImageLoader::setPause.
    void setPause(const std::atomic<bool>* pause, std::function<void()> suspend);
    void setLaneAddress(LaneAddress rule) { control_.loader().setLaneAddress(rule); }
    void setLaneByImage(bool on) { control_.loader().setLaneByImage(on); }
    // After each load's image, the part's unwritten addresses get the fill's
    // byte (ImageLoader::setFill); none: the image alone.
    void setFill(std::optional<FillRule> fill) { control_.loader().setFill(fill); }
    // Text records' checksums checked (the default) or not
    // (ImageLoader::setCheckChecksums).
    void setCheckChecksums(bool on) { control_.loader().setCheckChecksums(on); }
    // An ELF image's sections by hand (ImageLoader::setElfChoice).
    void setElfChoice(ElfChoice choice) { control_.loader().setElfChoice(std::move(choice)); }
    // The part whose size the bytes written are held against; none: no part
    // named, nothing said (ImageLoader::setPart).
    void setPart(std::optional<ImageLoader::Part> part) { control_.loader().setPart(std::move(part)); }
    // The image the next loads read from memory (ImageLoader::setImage);
    // null: the file that the file field names.
    void setImage(SharedImage image) { control_.loader().setImage(std::move(image)); }

    // The settings transfer: takes the chosen port pair and delay into the
    // link's state and routes the pair's writes to its back-end. With no port
    // chosen (pair 0), the route stays as it was.
    void takeSettings();

    // The Emulate command: parses the offset and runs the loader that the
    // format and lane select. Returns how the run ended, or nothing when no
    // format was chosen.
    std::optional<RunEnd> emulate();
    // The last run ended ReadFailed because the image changed while it was
    // read (ImageLoader::changedWhileRead).
    bool imageChangedWhileRead() { return control_.loader().changedWhileRead(); }
    // The last run's format error met records of this other format
    // (ImageLoader::strayLooksLike).
    std::optional<FileFormat> strayLooksLike() { return control_.loader().strayLooksLike(); }
    std::uint32_t strayLine() { return control_.loader().strayLine(); }

    // Claims the pair's port now, for as long as the returned object lives;
    // loads meanwhile claim nothing themselves. Lets a caller make sure of
    // several ports before writing to any. Throws PortError.
    class PortHold;
    [[nodiscard]] std::unique_ptr<PortHold> holdPort();

    const LinkState& linkState() const { return state_; }
    // What carries the writes of the pair taken last; the simulated
    // emulator's memory is there when it does.
    const PortRoute& route() const { return route_; }

private:
    friend class ReloadSession;

    PortOutput& output();
    void connectPort();
    // What a load must claim itself: nothing while a PortHold has it.
    PortReservation* claimable() const { return held_ != nullptr ? nullptr : route_.reservation; }

    DownloadHost& host_;
    PortBackends& ports_;
    LinkState state_;
    // Stands for the port until the first transfer names a pair; no run
    // comes before that, and one that did would be told so.
    MissingPort unplugged_{"No printer port has been chosen yet."};
    EmulatorLink link_{unplugged_, state_};
    DownloadControl control_;
    PortRoute route_;
    PortReservation* held_ = nullptr; // claimed by a PortHold
    std::FILE* traceLog_ = nullptr;
    std::unique_ptr<TracingPort> tracing_;
    std::function<void(std::string_view)> notice_;
    std::set<std::uint16_t> fallBackNoted_;
    const std::atomic<bool>* stop_ = nullptr;
};

// A claim of a session's port held across loads: the session's loads claim
// nothing themselves meanwhile, and the port goes back when the hold ends.
class LoadSession::PortHold {
public:
    explicit PortHold(LoadSession& session);
    ~PortHold();
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;

    // Gives the port back for a while (the program is being suspended), and
    // claims it again. Throws PortError when it cannot be had again.
    void pause();
    void resume();

private:
    LoadSession& session_;
    std::optional<PortClaim> claim_;
};

} // namespace eprom
