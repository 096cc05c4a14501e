#pragma once

namespace eprom {

// A port that the operating system hands out: it must be claimed before the
// first write of a load run and given back after the last. The simulated
// emulator needs none of this, so it is apart from PortOutput, which stays a
// single write operation.
class PortReservation {
public:
    virtual ~PortReservation() = default;
    // Throws PortError with a text for the user when the port cannot be had.
    virtual void claim() = 0;
    // Throws PortError when the system refuses to take the port back.
    virtual void release() = 0;
};

// Holds a claim for one scope: every way out of a load run, an early one
// included, gives the port back. A run that gets to its normal end calls
// release() itself so that a failure there is still reported.
class PortClaim {
public:
    explicit PortClaim(PortReservation* reservation) : reservation_(reservation)
    {
        if (reservation_ != nullptr)
            reservation_->claim();
    }
    ~PortClaim()
    {
        try {
            release();
        } catch (...) {
            // The run has already ended for another reason; that one is reported.
        }
    }
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    void release()
    {
        PortReservation* reservation = reservation_;
        reservation_ = nullptr;
        if (reservation != nullptr)
            reservation->release();
    }

private:
    PortReservation* reservation_;
};

} // namespace eprom
