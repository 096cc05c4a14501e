/*
 * Routes a port pair's writes to its back-end and runs loads over that route. takeSettings picks
 * the route and connectPort points the link at it, through a tracer when a log is set, so settings
 * must be taken before emulate. A PortHold moves the port's claim from the loader to itself.
 */
#include "control/LoadSession.h"

#include <utility>

namespace eprom {

LoadSession::PortHold::PortHold(LoadSession& session) : session_(session)
{
    // Claimed first: if this throws, the session and the loader still have their old reservation.
    claim_.emplace(session.route_.reservation);
    session_.held_ = session.route_.reservation;
    session_.control_.loader().setReservation(nullptr);
}

LoadSession::PortHold::~PortHold()
{
    session_.held_ = nullptr;
    // The loader claims for itself again; claim_ is destroyed only after this body.
    session_.control_.loader().setReservation(session_.route_.reservation);
}

void LoadSession::PortHold::pause()
{
    claim_.reset();
}

void LoadSession::PortHold::resume()
{
    // Claims held_, not the route's reservation, which takeSettings may have changed since.
    // Without a pause before it, this does nothing.
    if (!claim_)
        claim_.emplace(session_.held_);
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

void LoadSession::setPause(const std::atomic<bool>* pause, std::function<void()> suspend)
{
    control_.loader().setPause(pause, std::move(suspend));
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
    route_ = ports_.route(dataPort);
    connectPort();
    // insert().second is true only for a pair's first fallback, so taking settings again stays
    // quiet.
    if (route_.fellBack && fallBackNoted_.insert(dataPort).second && notice_) {
        std::string text = route_.notice;
        if (!route_.usbAdapterNote.empty())
            text += ". " + route_.usbAdapterNote;
        notice_(text);
    }
}

PortOutput& LoadSession::output()
{
    if (tracing_)
        return *tracing_;
    return route_.output != nullptr ? *route_.output : unplugged_;
}

void LoadSession::connectPort()
{
    // Must precede output(), which prefers a tracer and would return the old route's.
    tracing_.reset();
    if (traceLog_ != nullptr)
        tracing_ = std::make_unique<TracingPort>(route_.output != nullptr ? *route_.output : unplugged_, traceLog_);
    link_.setPort(output());
    control_.loader().setReservation(claimable());
}

std::optional<RunEnd> LoadSession::emulate()
{
    return control_.ButemulatClick();
}

} // namespace eprom
