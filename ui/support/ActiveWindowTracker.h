#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QWindow;

// Keeps track of which of the program's own windows is the active one, and
// calls `mainActivated` whenever that becomes the main window: at its first
// showing, and each time it takes over from one of the secondary windows
// (setup dialog, About box, help window).
//
// Focus that goes to any other window is not a change: a modal message box
// or the open dialog of the main window, a menu, or another application
// (reported as no focus window at all). So closing a message box, or coming
// back from another program, does not count as an activation.
//
// Two things the platform does not do on its own here are done by hand:
// - when a secondary window is hidden while it is the active one, the main
//   window takes over at once and is asked for the focus; Qt hands the focus
//   to no one in that case;
// - a mouse press in one of the program's windows asks for that window to be
//   activated, which a window manager would do, but a bare X server does not.
class ActiveWindowTracker final : public QObject {
    Q_OBJECT
public:
    ActiveWindowTracker(QWidget* mainWindow, std::vector<QWidget*> secondaryWindows,
                        std::function<void()> mainActivated, QObject* parent = nullptr);
    ~ActiveWindowTracker() override;

    // The main window becomes the program's active window now, if it is not
    // already; used where a command on the main window must see the settings
    // taken over first, before the platform has reported the focus change.
    void mainTakesOver();

    // Focus has moved to `window` (nullptr: to another application).
    void focusWindowChanged(QWindow* window);

    // The program's active window; nullptr before the main window is shown.
    QWidget* activeWindow() const { return active_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* ownWindowOf(const QWindow* window) const;
    QWidget* ownWindowOf(const QObject* object) const;
    bool isSecondary(const QObject* object) const;

    QPointer<QWidget> main_;
    std::vector<QPointer<QWidget>> secondary_;
    std::function<void()> mainActivated_;
    QPointer<QWidget> active_;
    bool shown_ = false;
};
