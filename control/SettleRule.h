#pragma once

#include <algorithm>
#include <chrono>

namespace eprom {

// When a change to the image has settled: when the file has been quiet
// (no further change) for as long as the kind of its last change needs.
//
//   - A file renamed into place (the image's name or a link's target) has
//     settled at once: a rename is atomic, the file was whole before it got
//     its name.
//   - A file closed after writing, or whose attributes changed, is whole
//     but may be written again at once (a build that writes it twice): it
//     has settled after the closed quiet, at most the settle time.
//   - Writes to a file that may still be open for writing, and a change
//     that only polling saw, have settled after the settle time: a burst of
//     writes settles once, after its last write.
//
// Each change seen replaces the one before: its kind decides, and the quiet
// is counted from it.
class SettleRule {
public:
    using Clock = std::chrono::steady_clock;
    enum class Change {
        Renamed,
        Closed,
        Written,
        // The name Written had before "settled" came to mean every kind's
        // quiet: kept while callers move to Written.
        Settled = Written,
    };
    struct Seen {
        Change change = Change::Written;
        Clock::time_point at;
    };

    // The settle time unless the user gives another (--settle).
    static constexpr std::chrono::milliseconds kDefaultSettle{200};
    // The quiet after a close unless the caller asks another: only a second
    // change close behind is waited for.
    static constexpr std::chrono::milliseconds kClosedQuiet{50};

    explicit SettleRule(std::chrono::milliseconds settle = kDefaultSettle,
                        std::chrono::milliseconds closedQuiet = kClosedQuiet)
        : settle_(settle), closedQuiet_(closedQuiet)
    {
    }

    void saw(Seen seen)
    {
        last_ = seen;
        pending_ = true;
    }
    void saw(Change change, Clock::time_point at) { saw(Seen{change, at}); }
    // A change has been seen.
    bool pending() const { return pending_; }
    // The last change seen.
    Change change() const { return last_.change; }
    // The quiet the last change needs.
    std::chrono::milliseconds quietNeeded() const
    {
        switch (last_.change) {
        case Change::Renamed: return std::chrono::milliseconds(0);
        case Change::Closed: return std::min(settle_, closedQuiet_);
        case Change::Written: break;
        }
        return settle_;
    }
    // When it has settled without another change.
    Clock::time_point due() const { return last_.at + quietNeeded(); }
    bool settledAt(Clock::time_point now) const { return pending_ && now - last_.at >= quietNeeded(); }

private:
    std::chrono::milliseconds settle_;
    std::chrono::milliseconds closedQuiet_;
    bool pending_ = false;
    Seen last_;
};

} // namespace eprom
