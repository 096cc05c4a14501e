/*
 * Runs a file watch on its own thread and turns what it finds into Qt signals for the thread this
 * object lives in. The constructor sets up the watcher, the save logic and an eventfd, then starts
 * the thread; the loop blocks for the next version and posts one queued call for each outcome.
 * Shutdown goes through an atomic flag plus a write to the eventfd, followed by a join.
 */
#include "ui/support/ImageWatch.h"

#include <QMetaObject>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

ImageWatch::ImageWatch(std::string path, std::chrono::milliseconds settle, eprom::FileFormat format,
                       eprom::WatchPolling polling, eprom::ImageSnapshot::Options snapshot, QObject* parent)
    : QObject(parent), path_(std::move(path)), watcher_(std::make_unique<eprom::FileWatcher>(path_, polling)),
      saves_(std::make_unique<eprom::SaveWatch>(*watcher_, path_, format, settle)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    saves_->setSnapshotOptions(std::move(snapshot));
    // Pid and program are copied into the queued lambda, since it runs after the hook has
    // returned; with no writer known they are 0 and empty.
    saves_->setHeldHook([this](const std::optional<eprom::WriterProcess>& writer) {
        const int pid = writer ? writer->pid : 0;
        const QString program = writer ? QString::fromLocal8Bit(writer->program.c_str()) : QString();
        QMetaObject::invokeMethod(
            this, [this, pid, program] { emit heldOpen(pid, program); }, Qt::QueuedConnection);
    });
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
    // Started last, so that the hooks, the wake descriptor and notice_ are all in place before the
    // loop uses them.
    thread_ = std::thread([this] { watch(); });
}

ImageWatch::~ImageWatch()
{
    // The flag is set before the write, so a thread woken by the eventfd already finds it true. An
    // eventfd takes exactly eight bytes, hence the 64-bit value.
    stop_.store(true);
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_, &one, sizeof one);
    }
    // Joined before the close, because the watch may still be waiting on the descriptor.
    thread_.join();
    if (wake_ >= 0)
        ::close(wake_);
}

QString ImageWatch::notice() const
{
    // Written only in the constructor, so it needs no lock; later notices arrive through
    // noticeChanged and leave this text as it was.
    return notice_;
}

void ImageWatch::watch()
{
    using Kind = eprom::SaveWatch::Version::Kind;
    // Queued: the signals reach the window thread, and none is delivered
    // once this object is gone.
    try {
        for (;;) {
            const eprom::SaveWatch::Version version = saves_->next(stop_);
            switch (version.kind) {
            case Kind::Stopped: return;
            case Kind::Gone: {
                // Asked here, on the thread that owns the watcher.
                const std::optional<std::filesystem::path> missing = watcher_->missingFolder();
                const QString folder = missing ? QString::fromLocal8Bit(missing->c_str()) : QString();
                QMetaObject::invokeMethod(
                    this, [this, folder] { emit gone(folder); }, Qt::QueuedConnection);
                // The loop goes on after a missing file, so a file made again can still be
                // reported.
                break;
            }
            case Kind::NotRegular: {
                const QString kind = QString::fromStdString(version.what);
                QMetaObject::invokeMethod(
                    this, [this, kind] { emit notRegular(kind); }, Qt::QueuedConnection);
                break;
            }
            case Kind::Image:
            case Kind::Unreadable: {
                // Copied because `version` ends with this pass of the loop, before the queued call
                // may run.
                const eprom::SharedImage image = version.image;
                QMetaObject::invokeMethod(
                    this, [this, image] { emit changed(image); }, Qt::QueuedConnection);
                break;
            }
            }
        }
    } catch (const std::system_error& error) {
        // The catch lies outside the loop, so one such error ends the watch for good; the
        // destructor's join then returns at once.
        const QString text = QString::fromLocal8Bit(error.what());
        QMetaObject::invokeMethod(
            this, [this, text] { emit failed(text); }, Qt::QueuedConnection);
    }
}
