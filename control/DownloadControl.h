#pragma once

#include "control/DownloadHost.h"
#include "control/TextEscapes.h"
#include "link/EmulatorLink.h"
#include "link/LinkState.h"
#include "loaders/ImageLoader.h"

#include <optional>
#include <string>

namespace eprom {

// The Emulate command and the settings transfer of the main window.
class DownloadControl {
public:
    DownloadControl(DownloadHost& host, EmulatorLink& link, LinkState& state)
        : host_(host), state_(state), loader_(link, host)
    {
        // A name with a control character stays on the message's line.
        loader_.setNameQuoting(shellQuoted);
    }

    // The settings transfer: runs each time the main window becomes the
    // program's active window. Copies the printer port and the delay into the
    // link's state; a bad user delay is reported once and reset to "0000".
    void FormActivate();

    // The Emulate command. Parses the offset text, then runs every loader
    // whose row of the dispatch table holds, in table order (with the dialog's
    // radio groups exactly one does). Returns how the last run ended, or
    // nothing when no format was chosen. A text image read to its end that
    // ends as a file still being written does (ImageLoader::unfinishedSign)
    // is loaded, and a message says so, naming the file.
    std::optional<RunEnd> ButemulatClick();

    ImageLoader& loader() { return loader_; }

    // A watch's load: what it says of an image still being written is one of
    // its findings (LoadHost::showFinding), not a message to stop for.
    void setWatchLoad(bool on) { watchLoad_ = on; }

private:
    void reportUnfinished();

    DownloadHost& host_;
    LinkState& state_;
    ImageLoader loader_;
    bool watchLoad_ = false;
};

// For a program whose formats have no ELF: the line that follows a format
// error on a linker's ELF output, with a conversion that writes a new file
// beside it ("objcopy -O ihex fw.elf fw.elf.hex"), never over it.
std::string elfConversionHint(const std::string& name);

} // namespace eprom
