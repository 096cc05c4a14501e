#pragma once

#include "control/EmulatorShadow.h"
#include "control/LoadSession.h"
#include "control/WriteCollector.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>

namespace eprom {

// The command line's reload loop around a load session: it records what
// each load writes into the emulator (for the report and the dump's
// checks), and can send only what changed since its last load.
//
// Sending only changes: the loader runs against a shadow of the emulator's
// memory (EmulatorShadow), and the session then writes just the differing
// addresses, in ascending order, framed by ONEPROM as any load is. This
// rests on the emulator keeping its memory between loads (it was not
// powered off). Any load that does not run to its end, and any change of
// the port pair, makes the next load full again; but for one that read the
// whole image and then found it changed while it was read (the emulator
// holds what was sent, or, for a load that sent only changes, nothing was
// sent): the load made again sends only what differs.
class ReloadSession {
public:
    ReloadSession(LoadSession& load, bool changesOnly);
    ~ReloadSession();
    ReloadSession(const ReloadSession&) = delete;
    ReloadSession& operator=(const ReloadSession&) = delete;

    // Switching changes-only on (again) forgets what the emulator holds.
    void setSendOnlyChanges(bool on);

    // One Emulate command of a watch, recorded; from the second on only the
    // changes when asked. What it says of an image still being written is
    // a finding (LoadHost::showFinding: a window shows no box for it).
    // Returns as LoadSession::emulate does.
    std::optional<RunEnd> emulate();
    // One Emulate command that sends every byte whatever changes-only says
    // (the emulator may have been powered off), recorded: what the next
    // changes-only load compares against.
    std::optional<RunEnd> emulateFull();

    // The bytes the last load put into the emulator (all of them, also those
    // a load that sent only changes did not need to send) and how many
    // WRITEBYTEs reached the port. After a load that did not run to its end
    // the bytes are those the loader read, which need not have arrived.
    const LoadWrites& lastWrites() const;
    std::uint64_t bytesSent() const { return bytesSent_; }
    // Of those, the fill's (ImageLoader::setFill): the rest are the image's.
    std::uint64_t fillSent() const { return fillSent_; }
    // The addresses whose bytes the last load sent: all it wrote, or for a
    // load that sent only changes, those.
    const std::bitset<LoadWrites::kSize>& lastSent() const { return sent_; }

private:
    WriteCollector& collector();
    std::optional<RunEnd> recordedLoad();
    std::optional<RunEnd> changesOnlyLoad();
    std::optional<RunEnd> keepInShadow(std::optional<RunEnd> end);
    RunEnd sendChanges();
    void markFill();

    LoadSession& load_;
    bool changesOnly_;
    // Made for the first load, and again for another port pair.
    std::unique_ptr<WriteCollector> collector_;
    EmulatorShadow shadow_;
    bool shadowValid_ = false;
    std::uint64_t bytesSent_ = 0;
    std::uint64_t fillSent_ = 0;
    std::bitset<LoadWrites::kSize> sent_;
};

} // namespace eprom
