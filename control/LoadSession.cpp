#include "control/LoadSession.h"

#include <utility>

namespace eprom {

namespace {

// Passes each write to the port and to a collector that decodes it.
class TeePort final : public PortOutput {
public:
    TeePort(PortOutput& port, WriteCollector& collector) : port_(port), collector_(collector) {}
    void out(std::uint16_t port, std::uint8_t value) override
    {
        port_.out(port, value);
        collector_.out(port, value);
    }

private:
    PortOutput& port_;
    WriteCollector& collector_;
};

} // namespace

LoadSession::PortHold::PortHold(LoadSession& session) : session_(session), claim_(session.route_.reservation)
{
    session_.held_ = session.route_.reservation;
    session_.control_.loader().setReservation(nullptr);
}

LoadSession::PortHold::~PortHold()
{
    session_.held_ = nullptr;
    session_.control_.loader().setReservation(session_.route_.reservation);
}

LoadSession::LoadSession(DownloadHost& host, PortBackends& ports)
    : host_(host), ports_(ports), control_(host, link_, state_)
{
}

LoadSession::~LoadSession() = default;

void LoadSession::setTrace(std::FILE* log)
{
    traceLog_ = log;
    connectPort();
}

void LoadSession::setStopFlag(const std::atomic<bool>* stop)
{
    stop_ = stop;
    control_.loader().setStopFlag(stop);
}

void LoadSession::setSendOnlyChanges(bool on)
{
    changesOnly_ = on;
    shadowValid_ = false;
}

std::unique_ptr<LoadSession::PortHold> LoadSession::holdPort()
{
    return std::make_unique<PortHold>(*this);
}

void LoadSession::takeSettings()
{
    control_.FormActivate();
    if (state_.DataPort == 0)
        return;
    const auto dataPort = static_cast<std::uint16_t>(state_.DataPort);
    if (collector_ && collector_->dataPort() != dataPort) {
        // Another emulator: nothing this session loaded is in it.
        collector_.reset();
        shadowValid_ = false;
    }
    route_ = ports_.route(dataPort);
    connectPort();
    if (route_.fellBack && fallBackNoted_.insert(dataPort).second && notice_) {
        std::string text = route_.notice;
        if (!route_.usbAdapterNote.empty())
            text += ". " + route_.usbAdapterNote;
        notice_(text);
    }
}

WriteCollector& LoadSession::collector()
{
    if (!collector_)
        collector_ = std::make_unique<WriteCollector>(static_cast<std::uint16_t>(state_.DataPort));
    return *collector_;
}

const LoadWrites& LoadSession::lastWrites() const
{
    static const LoadWrites none;
    return collector_ ? collector_->writes() : none;
}

PortOutput& LoadSession::output()
{
    if (tracing_)
        return *tracing_;
    return route_.output != nullptr ? *route_.output : unplugged_;
}

void LoadSession::connectPort()
{
    tracing_.reset();
    if (traceLog_ != nullptr)
        tracing_ = std::make_unique<TracingPort>(route_.output != nullptr ? *route_.output : unplugged_, traceLog_);
    link_.setPort(output());
    control_.loader().setReservation(held_ != nullptr ? nullptr : route_.reservation);
}

std::optional<RunEnd> LoadSession::emulate()
{
    bytesSent_ = 0;
    if (changesOnly_)
        return changesOnlyLoad();
    if (recording_)
        return recordedLoad();
    return control_.ButemulatClick();
}

// A full load whose writes also go to the collector.
std::optional<RunEnd> LoadSession::recordedLoad()
{
    WriteCollector& writes = collector();
    writes.clear();
    const std::uint64_t before = writes.stores();
    TeePort tee(output(), writes);
    link_.setPort(tee);
    const std::optional<RunEnd> end = control_.ButemulatClick();
    link_.setPort(output());
    bytesSent_ = writes.stores() - before;
    return end;
}

std::optional<RunEnd> LoadSession::changesOnlyLoad()
{
    // The first load, or the one after a load that did not run to its end:
    // everything, as any load writes it.
    if (!shadowValid_)
        return keepInShadow(recordedLoad());
    // The loader runs against the collector alone: no port, no claim. Its
    // messages and summary are those of a full load.
    // The delay paces the emulator's hardware, and no write reaches it
    // here: the run goes at full speed, and the changes are paced as usual.
    collector().clear();
    link_.setPort(collector());
    control_.loader().setReservation(nullptr);
    const std::int16_t delay = std::exchange(state_.DelayCount, std::int16_t{0});
    const std::optional<RunEnd> end = control_.ButemulatClick();
    state_.DelayCount = delay;
    connectPort();
    // When the loader did not get to its end nothing reached the emulator,
    // but a full load would have written part of the image: the shadow is
    // dropped, and the next load is full.
    return keepInShadow(end == RunEnd::Completed ? sendChanges() : end);
}

// A load that ran to its end is what the emulator now holds; any other
// leaves it unknown.
std::optional<RunEnd> LoadSession::keepInShadow(std::optional<RunEnd> end)
{
    shadowValid_ = end == RunEnd::Completed;
    if (shadowValid_)
        shadow_.commit(collector_->writes());
    else
        shadow_.invalidate();
    return end;
}

// The addresses whose bytes differ from what the emulator holds, each with
// the handshake of any byte, between the two releases of a load.
RunEnd LoadSession::sendChanges()
{
    const LoadWrites& writes = collector_->writes();
    const std::vector<std::uint16_t> changed = shadow_.delta(writes);
    try {
        PortClaim claim(held_ != nullptr ? nullptr : route_.reservation);
        link_.ONEPROM();
        for (const std::uint16_t address : changed) {
            if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
                link_.ONEPROM();
                return RunEnd::Stopped;
            }
            link_.WRITEBYTE(address, writes.memory[address]);
            ++bytesSent_;
        }
        link_.ONEPROM();
        claim.release();
    } catch (const PortError& error) {
        host_.showError(error.what());
        return RunEnd::PortFailed;
    }
    return RunEnd::Completed;
}

} // namespace eprom
