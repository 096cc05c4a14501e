#include "ui/support/ActiveWindowTracker.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>

#include <algorithm>

ActiveWindowTracker::ActiveWindowTracker(QWidget* mainWindow, std::vector<QWidget*> secondaryWindows,
                                         std::function<void()> mainActivated, QObject* parent)
    : QObject(parent), main_(mainWindow), mainActivated_(std::move(mainActivated))
{
    for (QWidget* window : secondaryWindows)
        secondary_.emplace_back(window);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &ActiveWindowTracker::focusWindowChanged);
    // One filter on the application sees the showing and hiding of the
    // windows and the mouse presses in all of them.
    qApp->installEventFilter(this);
}

ActiveWindowTracker::~ActiveWindowTracker()
{
    qApp->removeEventFilter(this);
}

void ActiveWindowTracker::mainTakesOver()
{
    if (main_ == nullptr || active_ == main_)
        return;
    // Recorded before the handler runs: a message box it shows takes the
    // focus and gives it back, and that must not count a second time.
    active_ = main_;
    mainActivated_();
}

void ActiveWindowTracker::focusWindowChanged(QWindow* window)
{
    QWidget* own = ownWindowOf(window);
    if (own == nullptr || !shown_)
        return;
    if (own == main_)
        mainTakesOver();
    else
        active_ = own;
}

bool ActiveWindowTracker::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        // The first showing of the main window activates it, whether or not
        // the platform hands it the focus straight away.
        if (watched == main_ && !shown_) {
            shown_ = true;
            mainTakesOver();
        }
        break;
    case QEvent::Hide:
        if (!event->spontaneous() && watched == active_ && isSecondary(watched) && main_ != nullptr) {
            mainTakesOver();
            main_->activateWindow();
        }
        break;
    case QEvent::MouseButtonPress:
        if (QWidget* own = ownWindowOf(watched); own != nullptr && !own->isActiveWindow())
            own->activateWindow();
        break;
    default: break;
    }
    return false;
}

QWidget* ActiveWindowTracker::ownWindowOf(const QWindow* window) const
{
    if (window == nullptr)
        return nullptr;
    if (main_ != nullptr && main_->windowHandle() == window)
        return main_;
    for (const QPointer<QWidget>& w : secondary_)
        if (w != nullptr && w->windowHandle() == window)
            return w;
    return nullptr;
}

QWidget* ActiveWindowTracker::ownWindowOf(const QObject* object) const
{
    if (!object->isWidgetType())
        return nullptr;
    const QWidget* top = static_cast<const QWidget*>(object)->window();
    if (top == main_)
        return main_;
    for (const QPointer<QWidget>& w : secondary_)
        if (w == top)
            return w;
    return nullptr;
}

bool ActiveWindowTracker::isSecondary(const QObject* object) const
{
    return std::any_of(secondary_.begin(), secondary_.end(),
                       [object](const QPointer<QWidget>& w) { return w == object; });
}
