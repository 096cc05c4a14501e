/*
 * An application-side event filter steers drag and drop: each drag event's data goes through
 * localFileOf, and the result decides between accepting, refusing and leaving the event to the
 * widget.
 */
#include "ui/support/FileDrop.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

// The window becomes the QObject parent and so deletes this filter with itself.
FileDrop::FileDrop(QWidget* window, QLineEdit* field) : QObject(window), field_(field)
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    field->installEventFilter(this);
}

std::optional<QString> FileDrop::localFileOf(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile() || urls.front().toLocalFile().isEmpty())
        return std::nullopt;
    return urls.front().toLocalFile();
}

bool FileDrop::eventFilter(QObject*, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    // Qt derives the enter and move events from QDropEvent, so one cast serves all three types.
    auto* drop = static_cast<QDropEvent*>(event);
    const std::optional<QString> file = localFileOf(drop->mimeData());
    if (!file) {
        // URLs of any other kind are refused; what the field takes as plain
        // text, it handles itself.
        if (drop->mimeData() != nullptr && drop->mimeData()->hasUrls()) {
            drop->ignore();
            return true;
        }
        return false;
    }
    // Copy, not move: a source offering a move might otherwise delete its file after the drop.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    // Enter and move are accepted too, or no drop would follow, but they leave the text alone.
    if (type == QEvent::Drop)
        field_->setText(*file);
    return true;
}
