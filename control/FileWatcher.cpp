/*
 * Drives the watch on one image: wait() loops over the stop flag, a look at the file where polling
 * is on, the settle rule and a sleep in EventSource::await(). What the sleep hears passes through
 * heard() to drain() or remounted(), and either may call follow(), which resolves the path again
 * and tells whether it landed on another file. follow() also refreshes the reasons for polling,
 * from which decideNotice() composes the line that takeNotice() hands out once. pending_ and kept_
 * carry changes seen between waits into the next one.
 */
#include "control/FileWatcher.h"

#include "control/TextEscapes.h"

#include <algorithm>
#include <utility>

namespace eprom {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The backstop for a stop flag set without interrupting poll(), when no
// descriptor wakes the wait.
constexpr milliseconds kStopPoll{100};

// "1 s", "250 ms".
std::string interval(milliseconds every)
{
    return every.count() % 1000 == 0 ? std::to_string(every.count() / 1000) + " s"
                                     : std::to_string(every.count()) + " ms";
}

milliseconds until(Clock::time_point later, Clock::time_point now)
{
    // Rounded up, since a rest of 0.4 ms cut to 0 would make poll() return at once and the loop
    // spin until the time is reached.
    return std::chrono::ceil<milliseconds>(later - now);
}

} // namespace

FileWatcher::FileWatcher(const fs::path& file, Polling polling, InotifyCalls calls)
    : path_(file), events_(path_.absolute(), shellQuoted(file.string()), std::move(calls)), polling_(polling)
{
    follow(true); // makes the inotify instance, where one can be had
    said_ = notice_;
    saidAbout_ = about_;
    if (!notice_.empty())
        noticeEvent_ = about_ == About::Trouble  ? "inotify-limit"
                       : about_ == About::Shared ? "shared-folder"
                                                 : "mounted-file";
    // The baseline for polling: without it the first look would differ from an empty stamp and
    // report an existing file as changed.
    events_.look();
}

std::string FileWatcher::takeNotice()
{
    if (notice_ == said_)
        return {};
    // about_ says what holds now; the earlier reason is needed to tell what a cleared notice has
    // ended.
    const About before = std::exchange(saidAbout_, about_);
    said_ = notice_;
    switch (about_) {
    case About::Shared: noticeEvent_ = "shared-folder"; return notice_;
    case About::Mounted: noticeEvent_ = "mounted-file"; return notice_;
    case About::Trouble: noticeEvent_ = "inotify-limit"; return notice_;
    case About::Nothing: break;
    }
    if (before == About::Trouble) {
        noticeEvent_ = "inotify-again";
        return shellQuoted(path_.named().string()) + " is watched by inotify again" +
               (polling_.always ? "" : ": the watch no longer looks at the file on its own");
    }
    if (before == About::Nothing)
        return {};
    noticeEvent_ = "local-again";
    return localAgainNotice(path_.named().string(), polling_.always);
}

void FileWatcher::decideNotice()
{
    // Several reasons can hold at once, but one line is said: a refused watch on a shared folder
    // is told as the trouble, while polling() stays on for either.
    about_ = !trouble_.empty() ? About::Trouble
             : shared_         ? About::Shared
             : mountedFile_    ? About::Mounted
                               : About::Nothing;
    switch (about_) {
    case About::Trouble:
        notice_ = shellQuoted(path_.named().string()) + ": " + trouble_ + "; the watch looks at the file every " +
                  interval(polling_.every);
        break;
    case About::Shared: notice_ = sharedFolderNotice(path_.named().string(), *shared_, polling_.every); break;
    case About::Mounted: notice_ = mountedFileNotice(path_.named().string(), polling_.every); break;
    case About::Nothing: notice_.clear(); break;
    }
}

void FileWatcher::noticeChanged()
{
    if (sayNotice_ && notice_ != said_)
        if (const std::string notice = takeNotice(); !notice.empty())
            sayNotice_(notice);
}

bool FileWatcher::follow(bool mountsChanged)
{
    events_.connect();
    const WatchedPath::Resolution r = path_.follow(events_);
    // The shared decision, made again when the way is another or the mounts
    // changed (a save by rename makes the watch follow anew, and must not
    // wait for it).
    const bool moved = mountsChanged || r.places != places_ || r.mounted != mountedFile_;
    std::string trouble = events_.trouble(r.error, r.errorPlace);
    if (moved || trouble != trouble_) {
        if (moved) {
            std::optional<SharedFileSystem> shared;
            for (std::size_t i = 0; !shared && i < r.places.size(); ++i)
                shared = sharedFileSystemOf(r.places[i]);
            shared_ = std::move(shared);
        }
        mountedFile_ = r.mounted;
        places_ = r.places;
        trouble_ = std::move(trouble);
        decideNotice();
        noticeChanged();
    }
    const bool landedElsewhere = !(r.landing == landing_);
    landing_ = r.landing;
    return landedElsewhere;
}

std::optional<FileWatcher::Change> FileWatcher::drain()
{
    WatchedPath::Heard heard;
    events_.read([&](const InotifyEvent& event) { path_.hear(event, heard); });
    // follow() stands before the test of heard.image so that the watches move even when an event
    // already named the image; that event's own kind of change is then returned instead of one
    // made up from the landing.
    if (heard.wayChanged && follow() && !heard.image)
        return heard.movedIn ? Change::Renamed : Change::Written;
    return heard.image;
}

std::optional<FileWatcher::Change> FileWatcher::remounted()
{
    return follow(true) ? std::optional(Change::Written) : std::nullopt;
}

std::optional<FileWatcher::Change> FileWatcher::heard(EventSource::Ready ready)
{
    std::optional<Change> seen = ready.events ? drain() : std::nullopt;
    if (ready.mounts)
        if (const std::optional<Change> mounts = remounted())
            seen = mounts;
    return seen;
}

FileWatcher::Outcome FileWatcher::wait(milliseconds settle, const std::atomic<bool>& stop)
{
    SettleRule rule(settle, closedQuiet_);
    if (std::exchange(pending_, false))
        rule.saw(Change::Written, Clock::now());
    // Goes in with the time it was seen, not the present, so that quiet which has already passed
    // counts towards settling.
    if (kept_)
        rule.saw(*std::exchange(kept_, std::nullopt));
    // The first look is at once: it sees what changed while the caller
    // loaded.
    Clock::time_point nextPoll = Clock::now();
    for (;;) {
        if (stop.load())
            return Outcome::Stopped;
        const Clock::time_point now = Clock::now();
        if (polling() && now >= nextPoll) {
            nextPoll = now + polling_.every;
            if (events_.lookedChanged()) {
                rule.saw(Change::Written, now);
                // No event told of it: the way may have changed too (a
                // folder replaced on the server).
                follow();
            }
        }
        if (rule.settledAt(now)) {
            // Polled: the file must look as it did at the last change, else
            // it is still being written.
            if (polling() && events_.lookedChanged()) {
                // The look just taken is now the one to compare with, so a file that keeps growing
                // is put off again at each look that differs.
                rule.saw(Change::Written, now);
                continue;
            }
            lastChange_ = rule.change();
            return Outcome::Changed;
        }
        // The sleep ends at the nearest deadline: with a wake descriptor, a change due in 120 ms
        // and a look due in 700 ms, it lasts at most 120 ms.
        milliseconds timeout = events_.wakes() ? milliseconds::max() : kStopPoll;
        if (rule.pending())
            timeout = std::min(timeout, until(rule.due(), now));
        if (polling())
            timeout = std::min(timeout, until(nextPoll, now));
        if (const std::optional<Change> seen = heard(events_.await(timeout, stop))) {
            // With polling on, the look kept below takes in what the event told; otherwise the
            // next poll would report the same change again and put off settling.
            rule.saw(*seen, Clock::now());
            if (polling())
                events_.look();
        }
    }
}

bool FileWatcher::quietFor(milliseconds quiet, const std::atomic<bool>& stop)
{
    const Clock::time_point end = Clock::now() + quiet;
    for (;;) {
        if (stop.load())
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return true;
        // await() may come back early with nothing seen, after a signal or a wake-up, so the rest
        // is worked out afresh from the fixed end.
        if (const std::optional<Change> seen = heard(events_.await(until(end, now), stop))) {
            kept_ = SettleRule::Seen{*seen, Clock::now()};
            return false;
        }
    }
}

} // namespace eprom
