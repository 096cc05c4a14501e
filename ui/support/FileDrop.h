#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QLineEdit;
class QMimeData;
class QWidget;

// A local file dropped on a window puts its path into a file field. Watches
// the window, whose children pass drops on to it, and the field itself, which
// would otherwise take a dropped file as text and insert its URL. Anything
// other than one local file is refused; plain text still drops into the
// field as text.
class FileDrop final : public QObject {
    Q_OBJECT
public:
    FileDrop(QWidget* window, QLineEdit* field);

    // The path of the one local file `data` carries.
    static std::optional<QString> localFileOf(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* field_;
};
