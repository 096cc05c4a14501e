#pragma once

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
    void FormCreate();
    void BitBtn1Click();
    void placeOnFirstShowing();

    QScrollArea* scroller;
    QLabel* Image1;
    QLabel* Image2;
    QPushButton* BitBtn1;
    bool placed = false;
};
