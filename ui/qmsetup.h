#pragma once

#include <QDialog>

// The setup dialog "Tarvik": format, byte lane, printer port, delay, offset.
class TFormsetup : public QDialog {
    Q_OBJECT
public:
    explicit TFormsetup(QWidget* parent = nullptr);
};
