/*
 * Watches the application's native xcb events for the destruction of one widget's window and
 * reports it through a callback; it returns false throughout, so events still reach Qt.
 */
#include "ui/support/NativeWindowLoss.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <utility>

NativeWindowLoss::NativeWindowLoss(QWidget* window, std::function<void()> lost)
    : window_(window), lost_(std::move(lost))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

NativeWindowLoss::~NativeWindowLoss()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool NativeWindowLoss::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || window_ == nullptr || !lost_)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event as sent by a client, so it is masked off.
    if ((event->response_type & ~0x80) != XCB_DESTROY_NOTIFY)
        return false;
    // Only a window that has a native window of its own can lose it.
    if (!window_->testAttribute(Qt::WA_WState_Created) ||
        static_cast<const xcb_destroy_notify_event_t*>(message)->window != window_->internalWinId())
        return false;
    // Emptied before the call, so a nested or later event cannot report again.
    auto lost = std::exchange(lost_, nullptr);
    lost();
    return false;
}
