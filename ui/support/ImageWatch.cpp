#include "ui/support/ImageWatch.h"

#include "control/FileWatcher.h"

#include <QMetaObject>

#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

ImageWatch::ImageWatch(std::string path, std::chrono::milliseconds settle, eprom::WatchPolling polling,
                       QObject* parent)
    : QObject(parent), path_(std::move(path)), watcher_(std::make_unique<eprom::FileWatcher>(path_, polling)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Without the eventfd the watcher looks at the flag every 100 ms.
    watcher_->wakeOn(wake_);
    // Taken here, before the watch's thread can change it.
    notice_ = QString::fromLocal8Bit(watcher_->startNotice().c_str());
    watcher_->onNotice([this](const std::string& notice) {
        const QString text = QString::fromLocal8Bit(notice.c_str());
        const bool polled = watcher_->polling();
        QMetaObject::invokeMethod(
            this, [this, text, polled] { emit noticeChanged(text, polled); }, Qt::QueuedConnection);
    });
    thread_ = std::thread([this, settle] { watch(settle); });
}

ImageWatch::~ImageWatch()
{
    stop_.store(true);
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_, &one, sizeof one);
    }
    thread_.join();
    if (wake_ >= 0)
        ::close(wake_);
}

QString ImageWatch::notice() const
{
    return notice_;
}

void ImageWatch::watch(std::chrono::milliseconds settle)
{
    // Queued: the signals reach the window thread, and none is delivered
    // once this object is gone.
    try {
        while (watcher_->wait(settle, stop_) == eprom::FileWatcher::Outcome::Changed)
            QMetaObject::invokeMethod(this, &ImageWatch::changed, Qt::QueuedConnection);
    } catch (const std::system_error& error) {
        const QString text = QString::fromLocal8Bit(error.what());
        QMetaObject::invokeMethod(
            this, [this, text] { emit failed(text); }, Qt::QueuedConnection);
    }
}
