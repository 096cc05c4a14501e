#pragma once

#include "control/FileWatcher.h"
#include "control/ImageSnapshot.h"
#include "control/WriterProcess.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace eprom {

// The watch's judge of saves, above FileWatcher: each time the image has
// changed it takes one finished version of the file (ImageSnapshot), for
// every load of that round to read from memory. A version is finished by
// what its writer and its content say, not by timestamps:
//
//   - A process that has the image open for writing (the read lease says
//     so) is waited for: the version is taken at its close. One that opens
//     it during the read makes the read count for nothing. A writer may keep
//     the file open for good (hexedit saves in place and closes only as it
//     quits; `exec 3>>rom.hex`): while it does, a version whose bytes stay
//     the same for the settle time is taken, when its text ends in its end
//     record or it is a binary image; any other after kUnfinishedLimit
//     without a change. A file it holds empty, or a text image without a
//     whole record yet, is never taken: that writer has only just begun
//     (a build step that truncates the image and keeps it open), and the
//     emulator keeps the last image until it has written one. The hook of
//     setHeldHook is told once per writer that keeps the file open past the
//     settle time, with the process where /proc shows one; a writer that
//     opens and closes it within that time (touch, a short `cat >`) makes
//     an ordinary save and is never told of.
//   - An empty file is not a save until it has stayed empty for the settle
//     time (a rewrite in place truncates first).
//   - A text image that ends as one still being written (TextEnd.h: a cut
//     last record; Intel HEX without its end-of-file record), or an ELF
//     file whose headers or loadable segments lie past its end, is waited
//     for while it changes, and loaded as it is once it has not changed for
//     kUnfinishedLimit (the load then says so).
//   - A file closed after writing loads at once when its writer is known to
//     be done: no writer had it as it was read, and it ends in its end
//     record. Where that cannot be known (a binary image, an S-record file
//     without a termination record, no lease) it loads after
//     FileWatcher::kCompleteQuiet without another change. A file renamed
//     into place is complete by nature.
//   - On a polled mount (a shared folder), whose attributes may come from a
//     cache, a change has settled when the bytes, read afresh, are the same
//     after the settle time.
//
// A FIFO, a folder, a device or a socket in the image's place is never
// opened: NotRegular, and the caller waits for the next change.
class SaveWatch {
public:
    struct Version {
        enum class Kind {
            Image,      // `image`: the version to load
            Gone,       // no file by that name
            NotRegular, // `what`: "FIFO", "folder", "device", "socket"
            Unreadable, // `what`: why; a load that opens the file by name tells the user
            Stopped,    // the stop flag was set
        };
        Kind kind = Kind::Stopped;
        SharedImage image;
        std::string what;
    };
    // Why the judge waits, for a test that acts at that moment.
    // Held: a writer keeps the file open, and its bytes are watched to stay
    // the same. Starting: a writer has the file, and it holds nothing yet
    // (Snapshot::begun).
    enum class Wait { Writer, Empty, Unfinished, Unsettled, Quiet, Held, Starting };

    // How long a text image that ends unfinished may stay unchanged before
    // it is loaded as it is: longer than any pause a writer makes between
    // two parts of one save, short enough that a file that really ends so
    // is not held back for long.
    static constexpr std::chrono::seconds kUnfinishedLimit{5};

    // Takes over the watcher's quiet after a close (setClosedQuiet(0)): the
    // judge asks for it where the file cannot tell.
    // `format`: the one the content is judged in; none: the one the content
    // shows (--format auto).
    SaveWatch(FileWatcher& watcher, std::string path, std::optional<FileFormat> format,
              std::chrono::milliseconds settle);

    // The format the content is judged in; may be set from another thread.
    void setFormat(FileFormat format) { format_.store(static_cast<int>(format)); }

    // The version the image holds now: the watch's first load.
    Version now(const std::atomic<bool>& stop);
    // Waits for the image to change, then as now(). An idle wait sleeps.
    Version next(const std::atomic<bool>& stop);

    // Test seams: the snapshot's options (leases, its hook), and a hook
    // called each time the judge starts to wait.
    void setSnapshotOptions(ImageSnapshot::Options options) { options_ = std::move(options); }
    void setWaitHook(std::function<void(Wait)> hook) { waitHook_ = std::move(hook); }
    void setUnfinishedLimit(std::chrono::milliseconds limit) { unfinishedLimit_ = limit; }
    // Told (on the waiting thread) once a writer is found to keep the file
    // open, and again for one that comes after the file was free: the
    // process, where /proc shows it (heldOpenNotice says it).
    void setHeldHook(std::function<void(const std::optional<WriterProcess>&)> hook) { heldHook_ = std::move(hook); }

private:
    enum class Pause { Quiet, Changed, Stopped };

    struct Looks;
    Version judge(FileWatcher::Change change, const std::atomic<bool>& stop);
    std::variant<Version, Pause> decide(const Snapshot& snapshot, Looks& looks, const std::atomic<bool>& stop);
    std::variant<Version, Pause> closedFile(const Snapshot& snapshot, Looks& looks, const std::atomic<bool>& stop);
    Pause pause(std::chrono::milliseconds quiet, std::optional<Wait> why, const std::atomic<bool>& stop);
    Pause writerDone(std::chrono::milliseconds& retry, const std::atomic<bool>& stop);
    void nameWriter(const Snapshot& snapshot, Looks& looks, bool now);
    Pause writerStarting(const Snapshot& snapshot, Looks& looks, const std::atomic<bool>& stop);
    std::optional<Pause> heldOpen(const Snapshot& snapshot, Looks& looks, const std::atomic<bool>& stop);

    FileWatcher& watcher_;
    const std::string path_;
    std::atomic<int> format_; // a FileFormat, or kByContent
    static constexpr int kByContent = -1;
    const std::chrono::milliseconds settle_;
    ImageSnapshot::Options options_;
    std::function<void(Wait)> waitHook_;
    std::chrono::milliseconds unfinishedLimit_ = kUnfinishedLimit;
    std::function<void(const std::optional<WriterProcess>&)> heldHook_;
    bool heldSaid_ = false; // the writer that holds the file now was told of
};

// What a watch says of a version it does not send because the emulator
// already holds those bytes from its last load (a `touch`, the same bytes
// saved again), `everything` being the way to send every byte all the
// same, the name quoted as TextEscapes.h's shellQuoted does:
//   rom.hex unchanged since the last load: nothing sent (--full sends every byte)
// and, for one line that also says the image is back (backNotice):
//   rom.hex is back, unchanged since the last load: nothing sent (Emulat sends every byte)
std::string unchangedNotice(const std::string& image, std::string_view everything, bool back = false);
// What it says when the image is there again after it was gone (or
// something else was in its place):
//   rom.hex is back
std::string backNotice(const std::string& image);

} // namespace eprom
