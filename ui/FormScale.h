#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QLineEdit;
class QWidget;

// The windows are drawn on a grid of 120 pixels per inch ("large fonts").
// FormScale turns those design pixels into pixels of the screen the program
// runs on, by the ratio of its logical resolution, the way the forms were
// always scaled: positions, sizes and font heights alike, each rounded on
// its own. At 96 dots per inch everything comes out at four fifths.
class FormScale {
public:
    static constexpr int kDesignDpi = 120;

    explicit FormScale(double screenDpi, int designDpi = kDesignDpi);
    // The logical resolution of the primary screen.
    static FormScale forPrimaryScreen(int designDpi = kDesignDpi);

    int operator()(int designPixels) const;
    QSize size(int width, int height) const;
    QRect rect(int left, int top, int width, int height) const;

    // A font `designPixelHeight` pixels high at the design resolution. When
    // `family` is not installed the system's sans-serif face stands in.
    QFont font(const QString& family, int designPixelHeight) const;

    // Puts a control at its design place. Labels, check or radio buttons and
    // edit fields grow to the right if the font in use needs more room than
    // the design gave for their caption or starting text, so that none is cut
    // off (a wider face than the one the form was drawn with is the usual
    // reason); other controls keep their size.
    void place(QWidget* control, int left, int top, int width, int height) const;

    double factor() const { return factor_; }

    static int widthToShow(const QLineEdit* edit);

    // Places a window of its final size in the middle of the primary
    // screen's free area, where a form placed at the screen centre opens.
    static void centreOnScreen(QWidget* window);

private:
    double factor_;
};
