#pragma once

#include <QMainWindow>

// The main window: file field, Setup, Brows.., Emulat, the two status fields.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
};
