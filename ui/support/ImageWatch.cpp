#include "ui/support/ImageWatch.h"

#include "control/FileWatcher.h"

#include <QMetaObject>

#include <system_error>

ImageWatch::ImageWatch(std::string path, std::chrono::milliseconds settle, QObject* parent)
    : QObject(parent), path_(std::move(path)), watcher_(std::make_unique<eprom::FileWatcher>(path_)),
      thread_([this, settle] { watch(settle); })
{
}

ImageWatch::~ImageWatch()
{
    stop_.store(true);
    thread_.join(); // the watcher looks at the flag at least every 100 ms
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
