#pragma once

#include "ui/FormScale.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;

// The help window "Tarvik": two pages charting how the emulator is set up
// for each memory type, in a sizeable window that scrolls. "&Exit" and the
// close box hide it; it keeps its size and scroll position.
class TFormhelp : public QWidget {
    Q_OBJECT
public:
    explicit TFormhelp(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The window is drawn at 96 pixels per inch.
    static constexpr int kDesignDpi = FormScale::kSmallFonts;

    void layOut();
    void FormCreate();
    void BitBtn1Click();
    void placeOnFirstShowing();

    QScrollArea* const scroller;
    QLabel* const Image1;
    QLabel* const Image2;
    QPushButton* const BitBtn1;
    bool placed = false;
};
