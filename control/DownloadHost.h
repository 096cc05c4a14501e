#pragma once

#include "loaders/LoadHost.h"

#include <string_view>

namespace eprom {

// Everything the Emulate command and the settings transfer need of the
// windows: a load run's needs, and the two other fields they may reset, the
// setup dialog's delay field and the main window's file field. The settings
// stay in the controls and are read (readSetup) at the moment they are needed.
class DownloadHost : public LoadHost {
public:
    virtual void setDelayText(std::string_view text) = 0;
    virtual void setFileName(std::string_view text) = 0;
};

} // namespace eprom
