#include "control/SaveWatch.h"

#include "control/TextEscapes.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace eprom {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The first look again after a writer was found at the file.
constexpr milliseconds kFirstWriterRetry{1};
// Long enough to take in an event the kernel has queued already.
constexpr milliseconds kQueuedEvent{1};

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
SaveWatch::Pause SaveWatch::pause(milliseconds quiet, std::optional<Wait> why, const std::atomic<bool>& stop)
{
    if (waitHook_ && why)
        waitHook_(*why);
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

// What the judge keeps between its looks at the file, for one version.
struct SaveWatch::Looks {
    explicit Looks(FileWatcher::Change first) : change(first) {}
    FileWatcher::Change change;
    Clock::time_point changedAt = Clock::now();
    SharedImage previous; // polled: the bytes of the last look
    bool emptyWaited = false;
    milliseconds writerRetry = kFirstWriterRetry;
    // While a writer has the file: since when one has, and the bytes it
    // holds and since when they are so.
    std::optional<Clock::time_point> writerSince;
    SharedImage heldBytes;
    Clock::time_point heldSince;
};

// A writer has the file: it is named (the hook) once it has kept it for the
// settle time; one that opens and closes within it (touch, a short
// `cat >`) makes an ordinary save and is never named. `now`: a version of
// it is taken, so it has kept it that long.
void SaveWatch::nameWriter(const Snapshot& snapshot, Looks& looks, bool now)
{
    const Clock::time_point at = Clock::now();
    if (!looks.writerSince)
        looks.writerSince = at;
    if (heldSaid_ || !snapshot.image || (!now && at < *looks.writerSince + settle_))
        return;
    heldSaid_ = true;
    if (heldHook_)
        heldHook_(findWriter(snapshot.device, snapshot.inode));
}

// A writer has the file, with nothing to take yet: it opened the file during
// the read, or it has only just begun (Snapshot::begun: a file it truncated
// and keeps empty, a first record it is still writing), and the emulator
// keeps the last image meanwhile. Waited for as writerDone() does, and no
// longer than until it is to be named.
SaveWatch::Pause SaveWatch::writerStarting(const Snapshot& snapshot, Looks& looks, const std::atomic<bool>& stop)
{
    if (!snapshot.image)
        return writerDone(looks.writerRetry, stop);
    milliseconds retry = looks.writerRetry;
    if (!heldSaid_)
        retry = std::clamp(std::chrono::ceil<milliseconds>(*looks.writerSince + settle_ - Clock::now()),
                           milliseconds(1), retry);
    const milliseconds longest = watcher_.polling() ? settle_ : milliseconds(1000);
    const Pause paused = pause(std::min(retry, longest), Wait::Starting, stop);
    looks.writerRetry = std::min(looks.writerRetry * 2, longest);
    return paused;
}

// A writer keeps the file open (an editor that saves in place): the version
// is taken once its bytes have stayed the same long enough, the settle time
// for one that ends as a whole save does, kUnfinishedLimit for any other.
// Nothing (take it), or how the pause for it ended.
std::optional<SaveWatch::Pause> SaveWatch::heldOpen(const Snapshot& snapshot, Looks& looks,
                                                    const std::atomic<bool>& stop)
{
    const Clock::time_point now = Clock::now();
    if (!looks.heldBytes || looks.heldBytes->data != snapshot.image->data) {
        looks.heldBytes = snapshot.image;
        looks.heldSince = now;
    }
    // A text image is whole with its end record; an ELF file once every
    // segment lies within it (no sign); a binary image has nothing to tell.
    const bool whole = snapshot.text ? snapshot.endsInEndRecord : snapshot.sign == TextEnd::Sign::None;
    const milliseconds needed = whole ? settle_ : unfinishedLimit_;
    if (now >= looks.heldSince + needed)
        return std::nullopt;
    const milliseconds left = std::chrono::ceil<milliseconds>(looks.heldSince + needed - now);
    if (whole)
        return pause(left, Wait::Held, stop);
    // Its close, or a look again after `retry`, may still bring the rest.
    const milliseconds longest = watcher_.polling() ? settle_ : milliseconds(1000);
    const Pause paused = pause(std::min({looks.writerRetry, longest, left}), Wait::Writer, stop);
    looks.writerRetry = std::min(looks.writerRetry * 2, longest);
    return paused;
}

// A version no writer has open: taken once it has settled, by the rules of
// the class comment. The version, or how the pause for it ended.
std::variant<SaveWatch::Version, SaveWatch::Pause> SaveWatch::closedFile(const Snapshot& snapshot, Looks& looks,
                                                                         const std::atomic<bool>& stop)
{
    using State = Snapshot::State;
    const bool polled = watcher_.polling();
    if (polled && (!looks.previous || looks.previous->data != snapshot.image->data)) {
        // The first look, or the bytes moved since the last: read again,
        // afresh, after the settle time.
        if (looks.previous)
            looks.changedAt = Clock::now();
        looks.previous = snapshot.image;
        return pause(settle_, Wait::Unsettled, stop);
    }
    if (snapshot.state == State::Empty && !looks.emptyWaited && !polled) {
        looks.emptyWaited = true;
        return pause(settle_, Wait::Empty, stop);
    }
    if (snapshot.state == State::Unfinished) {
        // Still being written, or a file that really ends so: the limit
        // tells them apart, counted from the last change.
        const Clock::time_point now = Clock::now();
        if (now >= looks.changedAt + unfinishedLimit_)
            return versionOf(snapshot);
        milliseconds left = std::chrono::ceil<milliseconds>(looks.changedAt + unfinishedLimit_ - now);
        if (polled)
            left = std::min(left, settle_);
        return pause(left, Wait::Unfinished, stop);
    }
    if (looks.change == FileWatcher::Change::Closed && !snapshot.finished() && !polled) {
        // Closed, but whether the writer is done cannot be told: the quiet
        // of a complete file, and this version if none comes.
        const Pause paused = pause(FileWatcher::kCompleteQuiet, Wait::Quiet, stop);
        if (paused == Pause::Quiet)
            return versionOf(snapshot);
        return paused;
    }
    // A touch closes the file right after it changed its times: the close's
    // event, queued already, belongs to this save, not to another.
    if (looks.change == FileWatcher::Change::Closed && !polled)
        if (const Pause paused = pause(kQueuedEvent, std::nullopt, stop); paused != Pause::Quiet)
            return paused;
    return versionOf(snapshot);
}

// What one look at the file decides: the version, or how the pause for a
// better one ended.
std::variant<SaveWatch::Version, SaveWatch::Pause> SaveWatch::decide(const Snapshot& snapshot, Looks& looks,
                                                                     const std::atomic<bool>& stop)
{
    using State = Snapshot::State;
    switch (snapshot.state) {
    case State::Gone: return Version{Version::Kind::Gone, nullptr, {}};
    case State::NotRegular: return Version{Version::Kind::NotRegular, nullptr, snapshot.kind};
    case State::Unreadable: return Version{Version::Kind::Unreadable, nullptr, snapshot.problem};
    case State::WriterActive:
        nameWriter(snapshot, looks, false);
        if (!snapshot.begun())
            return writerStarting(snapshot, looks, stop);
        if (const std::optional<Pause> waited = heldOpen(snapshot, looks, stop))
            return *waited;
        nameWriter(snapshot, looks, true);
        return versionOf(snapshot);
    case State::Ready:
    case State::Empty:
    case State::Unfinished: break;
    }
    return closedFile(snapshot, looks, stop);
}

SaveWatch::Version SaveWatch::judge(FileWatcher::Change change, const std::atomic<bool>& stop)
{
    Looks looks(change);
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
        if (snapshot.state != Snapshot::State::WriterActive) {
            heldSaid_ = false; // no writer holds it: the next one is told of
            looks.writerSince.reset();
        }
        const std::variant<Version, Pause> decided = decide(snapshot, looks, stop);
        if (const Version* version = std::get_if<Version>(&decided))
            return *version;
        const Pause paused = std::get<Pause>(decided);
        if (paused == Pause::Stopped)
            return {};
        if (paused == Pause::Changed) {
            looks.change = watcher_.lastChange();
            looks.changedAt = Clock::now();
            looks.emptyWaited = false;
            looks.writerRetry = kFirstWriterRetry;
        }
    }
}

std::string unchangedNotice(const std::string& image, std::string_view everything, bool back)
{
    return (back ? backNotice(image) + "," : shellQuoted(image)) + " unchanged since the last load: nothing sent (" +
           std::string(everything) + " sends every byte)";
}

std::string backNotice(const std::string& image)
{
    return shellQuoted(image) + " is back";
}

} // namespace eprom
