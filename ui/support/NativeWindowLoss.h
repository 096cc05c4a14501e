#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <functional>

// Notices when another program destroys a window's native window behind
// Qt's back (on X11, `xdotool windowclose` does: no close request comes, the
// window is simply gone), and calls `lost` once. Qt keeps the widget as if
// it were still on the screen, so a program whose main window this is would
// go on running without one.
class NativeWindowLoss final : public QAbstractNativeEventFilter {
public:
    NativeWindowLoss(QWidget* window, std::function<void()> lost);
    ~NativeWindowLoss() override;
    NativeWindowLoss(const NativeWindowLoss&) = delete;
    NativeWindowLoss& operator=(const NativeWindowLoss&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> window_;
    std::function<void()> lost_;
};
