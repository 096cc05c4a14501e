#include "control/SaveWatch.h"

#include <algorithm>
#include <utility>

namespace eprom {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The first look again after a writer was found at the file.
constexpr milliseconds kFirstWriterRetry{1};

SaveWatch::Version versionOf(const Snapshot& snapshot)
{
    SaveWatch::Version version;
    version.kind = SaveWatch::Version::Kind::Image;
    version.image = snapshot.image;
    return version;
}

} // namespace

SaveWatch::SaveWatch(FileWatcher& watcher, std::string path, std::optional<FileFormat> format, milliseconds settle)
    : watcher_(watcher), path_(std::move(path)), format_(format ? static_cast<int>(*format) : kByContent),
      settle_(settle)
{
    watcher_.setClosedQuiet(milliseconds(0));
}

SaveWatch::Version SaveWatch::now(const std::atomic<bool>& stop)
{
    // Nothing is known of the last change: no quiet is owed to it.
    return judge(FileWatcher::Change::Settled, stop);
}

SaveWatch::Version SaveWatch::next(const std::atomic<bool>& stop)
{
    if (watcher_.wait(settle_, stop) != FileWatcher::Outcome::Changed)
        return {};
    return judge(watcher_.lastChange(), stop);
}

// Waits up to `quiet` for another change; one that comes is waited out as
// any (FileWatcher::wait), and the judge looks again.
SaveWatch::Pause SaveWatch::pause(milliseconds quiet, Wait why, const std::atomic<bool>& stop)
{
    if (waitHook_)
        waitHook_(why);
    if (watcher_.quietFor(quiet, stop))
        return Pause::Quiet;
    if (stop.load())
        return Pause::Stopped;
    return watcher_.wait(settle_, stop) == FileWatcher::Outcome::Changed ? Pause::Changed : Pause::Stopped;
}

// A writer has the file: its close (or its next write) is a change, which
// ends the pause early. The judge looks again after `retry` all the same,
// doubled each time up to a second: the kernel tells of a close
// (IN_CLOSE_WRITE) a moment before it counts the writer gone, so a look
// that follows the event at once may still find it there, and no further
// event would come. On a polled mount, whose writers may be elsewhere and
// raise no event, the settle time is the longest pause.
SaveWatch::Pause SaveWatch::writerDone(milliseconds& retry, const std::atomic<bool>& stop)
{
    const milliseconds longest = watcher_.polling() ? settle_ : milliseconds(1000);
    const Pause paused = pause(std::min(retry, longest), Wait::Writer, stop);
    retry = std::min(retry * 2, longest);
    return paused;
}

// The bytes of a file a writer keeps open, and since when they are so.
struct SaveWatch::Held {
    SharedImage bytes;
    Clock::time_point since;
};

// A writer keeps the file open (an editor that saves in place): the version
// is taken once its bytes have stayed the same long enough, the settle time
// for one that ends as a whole save does, kUnfinishedLimit for any other.
// Nothing (take it), or how the pause for it ended.
std::optional<SaveWatch::Pause> SaveWatch::heldOpen(const Snapshot& snapshot, Held& held, milliseconds& retry,
                                                    const std::atomic<bool>& stop)
{
    if (!std::exchange(heldSaid_, true) && heldHook_)
        heldHook_(findWriter(snapshot.device, snapshot.inode));
    const Clock::time_point now = Clock::now();
    if (!held.bytes || held.bytes->data != snapshot.image->data)
        held = {snapshot.image, now};
    // A text image is whole with its end record; an ELF file once every
    // segment lies within it (no sign); a binary image has nothing to tell.
    const bool whole = snapshot.image->data.empty() ||
                       (snapshot.text ? snapshot.endsInEndRecord : snapshot.sign == TextEnd::Sign::None);
    const milliseconds needed = whole ? settle_ : unfinishedLimit_;
    if (now >= held.since + needed)
        return std::nullopt;
    const milliseconds left = std::chrono::ceil<milliseconds>(held.since + needed - now);
    if (whole)
        return pause(left, Wait::Held, stop);
    // Its close, or a look again after `retry`, may still bring the rest.
    const milliseconds longest = watcher_.polling() ? settle_ : milliseconds(1000);
    const Pause paused = pause(std::min({retry, longest, left}), Wait::Writer, stop);
    retry = std::min(retry * 2, longest);
    return paused;
}

SaveWatch::Version SaveWatch::judge(FileWatcher::Change change, const std::atomic<bool>& stop)
{
    using State = Snapshot::State;
    const bool polled = watcher_.polling();
    Clock::time_point changedAt = Clock::now();
    SharedImage previous; // polled: the bytes of the last look
    bool emptyWaited = false;
    milliseconds writerRetry = kFirstWriterRetry;
    Held held;
    for (;;) {
        if (stop.load())
            return {};
        const int format = format_.load();
        // Opened by the path the watch follows: a relative name stays good
        // after its working folder is removed and made again.
        const Snapshot snapshot = ImageSnapshot::take(
            watcher_.absolute().string(),
            format == kByContent ? std::nullopt : std::optional<FileFormat>(static_cast<FileFormat>(format)), options_,
            path_);
        Pause paused = Pause::Quiet;
        if (snapshot.state != State::WriterActive)
            heldSaid_ = false; // no writer holds it: the next one is told of
        switch (snapshot.state) {
        case State::Gone: return {Version::Kind::Gone, nullptr, {}};
        case State::NotRegular: return {Version::Kind::NotRegular, nullptr, snapshot.kind};
        case State::Unreadable: return {Version::Kind::Unreadable, nullptr, snapshot.problem};
        case State::WriterActive:
            if (!snapshot.image) {
                paused = writerDone(writerRetry, stop);
                break;
            }
            if (const std::optional<Pause> waited = heldOpen(snapshot, held, writerRetry, stop))
                paused = *waited;
            else
                return versionOf(snapshot);
            break;
        case State::Ready:
        case State::Empty:
        case State::Unfinished: {
            if (polled && (!previous || previous->data != snapshot.image->data)) {
                // The first look, or the bytes moved since the last: read
                // again, afresh, after the settle time.
                if (previous)
                    changedAt = Clock::now();
                previous = snapshot.image;
                paused = pause(settle_, Wait::Unsettled, stop);
                break;
            }
            if (snapshot.state == State::Empty && !emptyWaited && !polled) {
                emptyWaited = true;
                paused = pause(settle_, Wait::Empty, stop);
                break;
            }
            if (snapshot.state == State::Unfinished) {
                // Still being written, or a file that really ends so: the
                // limit tells them apart, counted from the last change.
                const Clock::time_point now = Clock::now();
                if (now >= changedAt + unfinishedLimit_)
                    return versionOf(snapshot);
                milliseconds left = std::chrono::ceil<milliseconds>(changedAt + unfinishedLimit_ - now);
                if (polled)
                    left = std::min(left, settle_);
                paused = pause(left, Wait::Unfinished, stop);
                break;
            }
            if (change == FileWatcher::Change::Closed && !snapshot.finished() && !polled) {
                // Closed, but whether the writer is done cannot be told: the
                // quiet of a complete file, and this version if none comes.
                paused = pause(FileWatcher::kCompleteQuiet, Wait::Quiet, stop);
                if (paused == Pause::Quiet)
                    return versionOf(snapshot);
                break;
            }
            return versionOf(snapshot);
        }
        }
        if (paused == Pause::Stopped)
            return {};
        if (paused == Pause::Changed) {
            change = watcher_.lastChange();
            changedAt = Clock::now();
            emptyWaited = false;
            writerRetry = kFirstWriterRetry;
        }
    }
}

} // namespace eprom
