#pragma once

#include "ui/support/FormScale.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;

// The help window "Tarvik": two pages charting how the emulator is set up
// for each memory type, in a sizeable window that scrolls. "&Exit", Esc and
// the close box hide it; it keeps its size and scroll position.
class TFormhelp : public QWidget {
    Q_OBJECT
public:
    explicit TFormhelp(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The window is drawn at 96 pixels per inch.
    static constexpr int kDesignDpi = FormScale::kSmallFonts;

    void layOut();
    void FormCreate();
    void BitBtn1Click(); // "&Exit" (object "BitBtn1"): hides the window
    void placeOnFirstShowing();

    // The controls. Each carries the object name in the comment beside it,
    // by which the tests (and Qt's tools) find it, and its caption.
    QScrollArea* const scroller;   // "scroller": the window's scrolling client area
    QLabel* const firstPage;       // "Image1": the first chart
    QLabel* const secondPage;      // "Image2": the second chart
    QPushButton* const exitButton; // "BitBtn1": "&Exit", hides the window
    bool placed = false;
};
