#include "ui/support/ReturnPresses.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace {

// Sees the button's key presses, which it gets only while it has the focus.
class ReturnPresses final : public QObject {
public:
    explicit ReturnPresses(QPushButton* button) : QObject(button), button_(button) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != button_ || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // Held down, the key presses the button once, not at its repeat rate:
        // "Emulat" would start one load after another.
        if (!key->isAutoRepeat() && button_->isEnabled())
            button_->click();
        return true;
    }

private:
    QPushButton* button_;
};

} // namespace

void pressOnReturn(QPushButton* button)
{
    button->setAutoDefault(false);
    button->installEventFilter(new ReturnPresses(button));
}
