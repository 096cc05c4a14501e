#pragma once

#include "link/PortOutput.h"
#include "link/PortReservation.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace eprom {

class PortSystem;

// A printer port reached through the kernel's ppdev driver (/dev/parportN):
// no root and no I/O permission needed, and the kernel arbitrates the port
// with its other users (the printer driver lp, scanners ...).
//
// Each write of the link becomes exactly one ioctl, in the link's order:
// the pair's data port goes to PPWDATA, its control port to PPWCONTROL. The
// parport driver puts control bits 0-3 into the register as given (the
// connector inverts bits 0, 1 and 3, the kernel adds and removes no
// inversion), so the handshake values pass unchanged.
//
// Two kernel facts shape the life of the device:
// - PPCLAIM restores the control value that the device saved at its last
//   PPRELEASE, and a freshly opened device has 0x0C saved: select-in low,
//   which tells the emulator a download has begun. So the device is opened
//   once and kept open for the program's life: from the second run on, the
//   claim restores the 0x04 that the previous run ended with. On the first
//   run (and after a claim that timed out, which reopens the device) the
//   loader's ONEPROM follows the claim at once.
// - PPCLAIM sleeps, with no time limit, for as long as another driver holds
//   the port, and it does so inside ppdev's one driver-wide lock, which also
//   stalls every other ppdev user, including one that wants to give the port
//   back. So the port is not waited for in PPCLAIM: the claim watches the
//   port's devices/active record under /proc/sys/dev/parport, which names
//   the holder ("none" when free), and claims once it is free. A claim that
//   blocks all the same (another program was quicker) is interrupted by a
//   ThreadAlarm after kClaimSlice (the kernel's wait is interruptible and
//   returns EINTR), and the device is closed, which takes it off the
//   kernel's waiting list. After claimTimeout the port is reported as busy.
//   Where the record cannot be read, the claim waits in PPCLAIM, bounded by
//   the alarm at claimTimeout. One brief claim is tried even while the port
//   is held: a holder that took it exclusively (PPEXCL) makes it fail at
//   once with ENXIO, which is reported as such.
class PpdevPort final : public PortOutput, public PortReservation {
public:
    static constexpr std::chrono::milliseconds kClaimTimeout{3000};
    // The longest a claim may sleep in the kernel after the port looked free.
    static constexpr std::chrono::milliseconds kClaimSlice{50};
    static constexpr std::chrono::milliseconds kPollInterval{10};

    PpdevPort(PortSystem& system, std::string device, std::uint16_t dataPort,
              std::chrono::milliseconds claimTimeout = kClaimTimeout);
    ~PpdevPort() override;
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    // Opens the device if it is not open yet, claims the port and sets the
    // data lines to output (PPDATADIR forward).
    void claim() override;
    void release() override;
    void out(std::uint16_t port, std::uint8_t value) override;
    // Only while the port is claimed: an unclaimed port belongs to others.
    bool outFromSignalHandler(std::uint16_t port, std::uint8_t value) noexcept override;

    const std::string& device() const { return device_; }

private:
    void open();
    void closeQuietly() noexcept;
    int claimWithinTimeout();
    int claimFor(std::chrono::milliseconds limit);
    std::string holder() const;
    void call(unsigned long request, void* arg, const char* what);

    PortSystem& system_;
    std::string device_;
    std::uint16_t dataPort_;
    std::chrono::milliseconds claimTimeout_;
    int fd_ = -1;
    bool claimed_ = false;
    std::string holder_; // what the port's record named at the last look
};

} // namespace eprom
