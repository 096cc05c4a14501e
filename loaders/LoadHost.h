#pragma once

#include "loaders/HexFields.h"
#include "loaders/Setup.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace eprom {

// What a load run needs from the window that started it: the settings, read
// as one value at the moments a run needs them, and the places it writes to:
// the two status fields, the modal message box and the offset field's reset.
// The main window implements it with its widgets; the command-line loader
// with stdout, stderr and its arguments.
class LoadHost {
public:
    virtual ~LoadHost() = default;

    // Progress field: `count` in plain decimal directly followed by `word`
    // ("  Line" or "  Byte"). Called once per record or byte; a host that
    // paints is expected to throttle.
    virtual void showProgress(std::int64_t count, std::string_view word) = 0;
    // Message field: replaced as a whole ("Busy", the end summary).
    virtual void setMessageText(std::string_view text) = 0;
    // A modal information box with one OK button; returns when it closes.
    virtual void showMessage(std::string_view text) = 0;
    // The system's error text for a file or port that failed in the middle of
    // a run. Shown like a message, but a host may want to tell the two apart.
    virtual void showError(std::string_view text) { showMessage(text); }
    // What the load found doubtful in the image while it loaded it as it
    // stands (a bad checksum, bytes that contradict, bytes the part cannot
    // hold): one of the load's messages, in its list with the others, but
    // not worth stopping for. A window keeps it for its load report and
    // shows no box; the command line says it like any message.
    virtual void showFinding(std::string_view text) { showMessage(text); }
    // What the load did otherwise than the image's bytes alone would say,
    // and how to have it the other way (sections of a linker's output that
    // are no ROM, left out): no fault of the image. A window keeps it for
    // its load report as a finding; the command line says it on stderr
    // without counting it as a message of the load.
    virtual void showNote(std::string_view text) { showFinding(text); }

    // The settings as the controls hold them now.
    virtual Setup readSetup() = 0;
    // Puts `text` into the offset field (a bad digit resets it to "0000").
    virtual void setOffsetText(std::string_view text) = 0;
};

// Reports the bad positions of a hex field the way the offset field's
// parser always has: from the last position to the first, one message box
// each, "Offset Adress Error " for the fourth and "Offset Adress Error" for
// the others (users have long matched on both texts), and each resets the
// offset field to "0000".
inline void reportBadDigits(const HexField& field, LoadHost& host)
{
    for (int index = 3; index >= 0; --index) {
        if ((field.badDigits & (1u << index)) == 0)
            continue;
        host.showMessage(index == 3 ? "Offset Adress Error " : "Offset Adress Error");
        host.setOffsetText("0000");
    }
}

} // namespace eprom
