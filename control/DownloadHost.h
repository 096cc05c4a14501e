#pragma once

#include "loaders/LoadHost.h"

#include <string>
#include <string_view>

namespace eprom {

// The setup dialog's choices, by the names of their radio buttons.
enum class SetupButton {
    ButHex,    // "Intel Hex"
    butmot,    // "Motorola "
    butbin,    // "Binary"
    buteven,   // "Even"
    butode,    // "Ode"
    butp1,     // "LPT 1"
    butp2,     // "LPT 2"
    butL200,   // "  Default  " delay
    butusedef, // "  User Define" delay
};

// Everything the Emulate command and the settings transfer read from the
// windows: the load run's needs plus the setup dialog's buttons and delay
// field, and the main window's file field. Settings stay in the controls and
// are read at the moment they are needed.
class DownloadHost : public LoadHost {
public:
    virtual bool isChecked(SetupButton button) = 0;
    virtual std::string delayText() = 0;
    virtual void setDelayText(std::string_view text) = 0;
    virtual void setFileName(std::string_view text) = 0;
};

} // namespace eprom
