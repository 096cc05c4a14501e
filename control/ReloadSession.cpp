#include "control/ReloadSession.h"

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

// Each of these changes one thing of the link for one scope and puts it back
// on every way out, an exception included.

// The link writes to `through` instead of its port.
class PortDetour {
public:
    PortDetour(EmulatorLink& link, PortOutput& through) : link_(link), saved_(link.port()) { link_.setPort(through); }
    ~PortDetour() { link_.setPort(saved_); }
    PortDetour(const PortDetour&) = delete;
    PortDetour& operator=(const PortDetour&) = delete;

private:
    EmulatorLink& link_;
    PortOutput& saved_;
};

// No delay: the delay paces the emulator's hardware, and a run that reaches
// no hardware need not wait for it.
class DelayPause {
public:
    explicit DelayPause(LinkState& state) : state_(state), saved_(std::exchange(state.DelayCount, std::int16_t{0})) {}
    ~DelayPause() { state_.DelayCount = saved_; }
    DelayPause(const DelayPause&) = delete;
    DelayPause& operator=(const DelayPause&) = delete;

private:
    LinkState& state_;
    std::int16_t saved_;
};

// The loader claims no port: nothing it writes reaches one.
class NoClaim {
public:
    explicit NoClaim(ImageLoader& loader) : loader_(loader), saved_(loader.reservation())
    {
        loader_.setReservation(nullptr);
    }
    ~NoClaim() { loader_.setReservation(saved_); }
    NoClaim(const NoClaim&) = delete;
    NoClaim& operator=(const NoClaim&) = delete;

private:
    ImageLoader& loader_;
    PortReservation* saved_;
};

// The load is a watch's: an image still being written is one of its
// findings (DownloadControl::setWatchLoad).
class WatchLoad {
public:
    explicit WatchLoad(DownloadControl& control) : control_(control) { control_.setWatchLoad(true); }
    ~WatchLoad() { control_.setWatchLoad(false); }
    WatchLoad(const WatchLoad&) = delete;
    WatchLoad& operator=(const WatchLoad&) = delete;

private:
    DownloadControl& control_;
};

} // namespace

ReloadSession::ReloadSession(LoadSession& load, bool changesOnly) : load_(load), changesOnly_(changesOnly)
{
}

ReloadSession::~ReloadSession() = default;

void ReloadSession::setSendOnlyChanges(bool on)
{
    changesOnly_ = on;
    shadowValid_ = false;
    shadow_.invalidate();
}

WriteCollector& ReloadSession::collector()
{
    const auto dataPort = static_cast<std::uint16_t>(load_.state_.DataPort);
    if (collector_ && collector_->dataPort() != dataPort) {
        // Another emulator: nothing this session loaded is in it.
        collector_.reset();
        shadowValid_ = false;
        shadow_.invalidate();
    }
    if (!collector_)
        collector_ = std::make_unique<WriteCollector>(dataPort);
    return *collector_;
}

const LoadWrites& ReloadSession::lastWrites() const
{
    static const LoadWrites none;
    return collector_ ? collector_->writes() : none;
}

std::optional<RunEnd> ReloadSession::emulate()
{
    bytesSent_ = 0;
    fillSent_ = 0;
    collector(); // drops the shadow when the port pair changed
    const WatchLoad watchLoad(load_.control_);
    return changesOnly_ ? changesOnlyLoad() : recordedLoad();
}

std::optional<RunEnd> ReloadSession::emulateFull()
{
    bytesSent_ = 0;
    fillSent_ = 0;
    collector();
    return changesOnly_ ? keepInShadow(recordedLoad()) : recordedLoad();
}

// A full load whose writes also go to the collector.
std::optional<RunEnd> ReloadSession::recordedLoad()
{
    WriteCollector& writes = collector();
    writes.clear();
    const std::uint64_t before = writes.stores();
    std::optional<RunEnd> end;
    {
        TeePort tee(load_.output(), writes);
        const PortDetour detour(load_.link_, tee);
        end = load_.control_.ButemulatClick();
    }
    bytesSent_ = writes.stores() - before;
    fillSent_ = load_.control_.loader().filledCount();
    sent_ = writes.writes().written;
    markFill();
    return end;
}

// Which of the collected writes were the loader's fill: the report counts
// them apart from the image's, and a changes-only load sends them as any.
void ReloadSession::markFill()
{
    const ImageLoader& loader = load_.control_.loader();
    if (loader.fill())
        collector_->markFilled(loader.filled(), loader.fill()->byte);
}

std::optional<RunEnd> ReloadSession::changesOnlyLoad()
{
    // The first load, or the one after a load that did not run to its end:
    // everything, as any load writes it.
    if (!shadowValid_)
        return keepInShadow(recordedLoad());
    // The loader runs against the collector alone: no port, no claim, no
    // delay. Its messages and summary are those of a full load.
    WriteCollector& writes = collector();
    writes.clear();
    sent_.reset();
    std::optional<RunEnd> end;
    {
        const PortDetour detour(load_.link_, writes);
        const NoClaim noClaim(load_.control_.loader());
        const DelayPause noDelay(load_.state_);
        end = load_.control_.ButemulatClick();
    }
    markFill();
    // When the loader did not get to its end nothing reached the emulator,
    // but a full load would have written part of the image: the shadow is
    // dropped, and the next load is full.
    if (end != RunEnd::Completed) {
        // The file changed while it was read: what was read may be a mix of
        // two versions, but none of it was sent, and the emulator still
        // holds the shadow. Loaded again, it gets only the changes.
        if (end == RunEnd::ReadFailed && load_.imageChangedWhileRead())
            return end;
        return keepInShadow(end);
    }
    const RunEnd sent = sendChanges();
    if (sent != RunEnd::Completed)
        load_.host_.setMessageText("Busy"); // as any load that did not get to its end leaves it
    return keepInShadow(sent);
}

// A load that ran to its end is what the emulator now holds; any other
// leaves it unknown, but for one whose image changed under it.
std::optional<RunEnd> ReloadSession::keepInShadow(std::optional<RunEnd> end)
{
    // A full load that read the whole image and then found it changed while
    // it was read wrote every byte it read: the emulator holds those, and
    // the load made again sends only what differs from them.
    const bool changedWhileRead = end == RunEnd::ReadFailed && load_.imageChangedWhileRead();
    shadowValid_ = end == RunEnd::Completed || changedWhileRead;
    if (shadowValid_)
        shadow_.commit(collector_->writes());
    else
        shadow_.invalidate();
    return end;
}

// The addresses whose bytes differ from what the emulator holds, each with
// the handshake of any byte, between the two releases of a load.
RunEnd ReloadSession::sendChanges()
{
    const LoadWrites& writes = collector_->writes();
    const std::vector<std::uint16_t> changed = shadow_.delta(writes);
    EmulatorLink& link = load_.link_;
    const std::atomic<bool>* stop = load_.stop_;
    try {
        PortClaim claim(load_.claimable());
        link.ONEPROM();
        try {
            for (const std::uint16_t address : changed) {
                if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
                    link.ONEPROM();
                    return RunEnd::Stopped;
                }
                link.WRITEBYTE(address, writes.memory[address]);
                sent_.set(address);
                ++bytesSent_;
                fillSent_ += writes.filled.test(address) ? 1 : 0;
            }
        } catch (...) {
            try {
                link.ONEPROM(); // the release, where the port still takes it
            } catch (...) {
            }
            throw;
        }
        link.ONEPROM();
        claim.release();
    } catch (const PortError& error) {
        load_.host_.showError(error.what());
        return RunEnd::PortFailed;
    }
    return RunEnd::Completed;
}

} // namespace eprom
