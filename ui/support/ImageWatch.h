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
// load. The watch is in place when the constructor returns (which throws
// std::system_error when it cannot be); destroying it ends the watch within
// a fraction of a second.
namespace eprom {
class FileWatcher;
}

class ImageWatch final : public QObject {
    Q_OBJECT
public:
    ImageWatch(std::string path, std::chrono::milliseconds settle, QObject* parent = nullptr);
    ~ImageWatch() override;
    ImageWatch(const ImageWatch&) = delete;
    ImageWatch& operator=(const ImageWatch&) = delete;

    const std::string& path() const { return path_; }

signals:
    // The image changed and then was quiet for the settle time.
    void changed();
    // The watch could not start or had to end (the folder is gone): the
    // system's text.
    void failed(const QString& text);

private:
    void watch(std::chrono::milliseconds settle);

    const std::string path_;
    std::unique_ptr<eprom::FileWatcher> watcher_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
