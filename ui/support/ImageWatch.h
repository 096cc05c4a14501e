#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

// Watches one image file on a thread of its own, with the same rules as the
// command line's --watch (control/FileWatcher: rename over, rewrite in place,
// delete and make again, symbolic links, a settle time; control/SaveWatch:
// one finished version of the file per change, judged by its writers and its
// content), and hands the window thread each version, read whole on this
// thread: the window loads those bytes and never opens the file by name for
// a reload. Versions that come while the window is busy are kept by it and
// loaded later; the window decides when to load. On a shared folder it also
// polls the image (control/FileWatcher), and notice() says so. The watch is
// in place when the constructor returns (which throws std::system_error when
// it cannot be); destroying it wakes and ends the watch at once. An idle
// watch sleeps: it wakes only for a change, a poll of a shared folder, or
// its end.
#include "control/FileWatcher.h"
#include "control/ImageSnapshot.h"
#include "control/SaveWatch.h"

class ImageWatch final : public QObject {
    Q_OBJECT
public:
    // `snapshot` is a test seam (ImageSnapshot::Options): its hook runs on
    // the watch's thread.
    ImageWatch(std::string path, std::chrono::milliseconds settle, eprom::FileFormat format,
               eprom::WatchPolling polling = {}, eprom::ImageSnapshot::Options snapshot = {},
               QObject* parent = nullptr);
    ~ImageWatch() override;
    ImageWatch(const ImageWatch&) = delete;
    ImageWatch& operator=(const ImageWatch&) = delete;

    const std::string& path() const { return path_; }
    // What to tell the user once: the image is on a shared folder and is
    // polled (FileWatcher::startNotice); empty on a local disk.
    QString notice() const;
    // The format the next versions are judged in (the setup dialog's).
    void setFormat(eprom::FileFormat format) { saves_->setFormat(format); }

signals:
    // The image changed, and this is its new version, whole. Null: it could
    // not be read whole (the load opens it by name and says why).
    void changed(eprom::SharedImage image);
    // The image is gone (a build that deletes its output first); `folder`
    // names the folder of its path that went with it (FileWatcher::
    // missingFolder), if one did.
    void gone(const QString& folder);
    // Something else than a regular file is in its place: "FIFO", "folder",
    // "device" or "socket". It is not opened.
    void notRegular(const QString& kind);
    // What the watch says about the image's file system changed since
    // notice() (FileWatcher::takeNotice): a link re-pointed to a shared
    // folder, a mount on the way; `polled` while the watch polls.
    void noticeChanged(const QString& text, bool polled);
    // A writer keeps the image open (an editor that saves in place); each
    // save of it that stays unchanged for the settle time is handed over.
    // Told once per writer that keeps it past the settle time (a touch is
    // never told of): its process id and program where /proc shows them,
    // else 0 and empty (WriterProcess.h).
    void heldOpen(int pid, const QString& program);
    // The watch could not start or had to end (inotify refused, too many
    // watches; a folder that is gone is waited for): the system's text.
    void failed(const QString& text);

private:
    void watch();

    const std::string path_;
    std::unique_ptr<eprom::FileWatcher> watcher_;
    QString notice_;
    std::unique_ptr<eprom::SaveWatch> saves_;
    std::atomic<bool> stop_{false};
    int wake_ = -1; // an eventfd: written when stop_ is set
    std::thread thread_;
};
