#pragma once

#include <QWidget>

// The help window "Tarvik": two pages charting the emulator's settings.
class TFormhelp : public QWidget {
    Q_OBJECT
public:
    explicit TFormhelp(QWidget* parent = nullptr);
};
