#pragma once

#include <QString>

#include <functional>

class QWidget;

// What a box says about its text: a message of the program's own, or the
// system's text for a file or port that failed in the middle of a load.
enum class MessageKind { Information, Error };

// Shows one modal box with a single OK button and returns when it has been
// closed. Every box of the program goes through one of these, so tests can
// put a recorder in its place instead of a window that waits for a click.
using MessageBoxSeam =
    std::function<void(QWidget* parent, MessageKind kind, const QString& caption, const QString& text)>;

// The real thing: a QMessageBox, modal to the whole application, so that no
// other window of the program takes input until it is closed. It is at
// least captionWidth() wide, so that a window manager shows its caption
// whole.
int captionWidth(const QString& caption);
void showModalMessageBox(QWidget* parent, MessageKind kind, const QString& caption, const QString& text);
