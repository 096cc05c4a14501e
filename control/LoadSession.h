#pragma once

#include "control/DownloadControl.h"
#include "link/EmulatorLink.h"
#include "link/LinkState.h"
#include "link/PortBackends.h"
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
// run reports; the back-ends outlive the session.
class LoadSession {
public:
    LoadSession(DownloadHost& host, PortBackends& ports);
    LoadSession(const LoadSession&) = delete;
    LoadSession& operator=(const LoadSession&) = delete;

    // Told once per port pair, with a sentence for the user, when the `auto`
    // rule finds no kernel port there and the simulated emulator takes the
    // writes instead.
    void setFallBackNotice(std::function<void(std::string_view)> notice) { notice_ = std::move(notice); }
    // Every port write is also logged to `log` ("37A 0C"), until set to null.
    void setTrace(std::FILE* log);
    // Checked between records and bytes; a run that sees it set releases the
    // emulator and the port and ends with RunEnd::Stopped.
    void setStopFlag(const std::atomic<bool>* stop) { control_.loader().setStopFlag(stop); }

    // The settings transfer: takes the chosen port pair and delay into the
    // link's state and routes the pair's writes to its back-end. With no port
    // chosen (pair 0), the route stays as it was.
    void takeSettings();

    // The Emulate command: parses the offset and runs the loader that the
    // format and lane select. Returns how the run ended, or nothing when no
    // format was chosen.
    std::optional<RunEnd> emulate() { return control_.ButemulatClick(); }

    const LinkState& linkState() const { return state_; }
    // What carries the writes of the pair taken last; the simulated
    // emulator's memory is there when it does.
    const PortRoute& route() const { return route_; }

private:
    void connectPort();

    PortBackends& ports_;
    LinkState state_;
    // Receives the writes until the first transfer names a port pair; no
    // run comes before that.
    SimulatedEmulator unplugged_{0};
    EmulatorLink link_{unplugged_, state_};
    DownloadControl control_;
    PortRoute route_;
    std::FILE* traceLog_ = nullptr;
    std::unique_ptr<TracingPort> tracing_;
    std::function<void(std::string_view)> notice_;
    std::set<std::uint16_t> fallBackNoted_;
};

} // namespace eprom
