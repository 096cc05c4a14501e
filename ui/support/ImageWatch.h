#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

// Watches one image file on a thread of its own, with the same rules as the
// command line's --watch (control/FileWatcher: rename over, rewrite in place,
// delete and make again, symbolic links, a settle time), and tells the window
// thread each time the image has changed and settled. Events that come while
// the window is busy are kept and told later; the window decides when to
// load. On a shared folder it also polls the image (control/FileWatcher),
// and notice() says so. The watch is in place when the constructor returns
// (which throws std::system_error when it cannot be); destroying it wakes
// and ends the watch at once. An idle watch sleeps: it wakes only for a
// change, a poll of a shared folder, or its end.
#include "control/FileWatcher.h"

class ImageWatch final : public QObject {
    Q_OBJECT
public:
    ImageWatch(std::string path, std::chrono::milliseconds settle, eprom::WatchPolling polling = {},
               QObject* parent = nullptr);
    ~ImageWatch() override;
    ImageWatch(const ImageWatch&) = delete;
    ImageWatch& operator=(const ImageWatch&) = delete;

    const std::string& path() const { return path_; }
    // What to tell the user once: the image is on a shared folder and is
    // polled (FileWatcher::startNotice); empty on a local disk.
    QString notice() const;

signals:
    // The image changed and then was quiet for the settle time.
    void changed();
    // What the watch says about the image's file system changed since
    // notice() (FileWatcher::takeNotice): a link re-pointed to a shared
    // folder, a mount on the way; `polled` while the watch polls.
    void noticeChanged(const QString& text, bool polled);
    // The watch could not start or had to end (inotify refused, too many
    // watches; a folder that is gone is waited for): the system's text.
    void failed(const QString& text);

private:
    void watch(std::chrono::milliseconds settle);

    const std::string path_;
    std::unique_ptr<eprom::FileWatcher> watcher_;
    QString notice_;
    std::atomic<bool> stop_{false};
    int wake_ = -1; // an eventfd: written when stop_ is set
    std::thread thread_;
};
