#include "control/LoadSession.h"


namespace eprom {

LoadSession::LoadSession(DownloadHost& host, PortBackends& ports)
    : ports_(ports), control_(host, link_, state_)
{
}

void LoadSession::setTrace(std::FILE* log)
{
    traceLog_ = log;
    connectPort();
}

void LoadSession::takeSettings()
{
    control_.FormActivate();
    if (state_.DataPort == 0)
        return;
    const auto dataPort = static_cast<std::uint16_t>(state_.DataPort);
    route_ = ports_.route(dataPort);
    connectPort();
    if (route_.fellBack && fallBackNoted_.insert(dataPort).second && notice_) {
        notice_("no printer port at " + portText(dataPort) + " on this machine; using the simulated emulator");
    }
}

void LoadSession::connectPort()
{
    PortOutput& output = route_.output != nullptr ? *route_.output : unplugged_;
    tracing_.reset();
    if (traceLog_ != nullptr) {
        tracing_ = std::make_unique<TracingPort>(output, traceLog_);
        link_.setPort(*tracing_);
    } else {
        link_.setPort(output);
    }
    control_.loader().setReservation(route_.reservation);
}

} // namespace eprom
