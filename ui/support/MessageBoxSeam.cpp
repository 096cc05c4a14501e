#include "ui/support/MessageBoxSeam.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QStyle>

namespace {

// A box sizes itself to its text, and Qt allows for the caption only in its
// own title bar's font. A window manager draws the caption in its own, often
// bold, beside the window menu's icon and the title bar's buttons, and cuts
// a caption that does not fit ("DE-D...IROD"). So the box is made at least
// as wide as the caption in the bold face of the application's font, plus
// four title-bar buttons and the frame.
class CaptionedMessageBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    // The box sizes itself to its text as it is shown, and again at every
    // layout request (a fixed size each time): widened after each.
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        widen();
    }
    bool event(QEvent* event) override
    {
        const bool handled = QMessageBox::event(event);
        if (event->type() == QEvent::LayoutRequest)
            widen();
        return handled;
    }

private:
    void widen()
    {
        if (const int needed = captionWidth(windowTitle()); width() < needed)
            setFixedWidth(needed);
    }
};

} // namespace

int captionWidth(const QString& caption)
{
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // A title-bar button is about as wide as the bar is high.
    const int button = qMax(metrics.height() + 8, 20);
    const int frame = 2 * qMax(QApplication::style()->pixelMetric(QStyle::PM_DefaultFrameWidth), 4);
    return metrics.horizontalAdvance(caption) + 4 * button + 2 * metrics.averageCharWidth() + frame;
}

void showModalMessageBox(QWidget* parent, MessageKind kind, const QString& caption, const QString& text)
{
    CaptionedMessageBox box(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::Information, caption,
                            text, QMessageBox::Ok, parent);
    box.setObjectName("MessageBox");
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
