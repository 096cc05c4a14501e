#pragma once

#include <QFont>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QStringList>

class QLineEdit;
class QWidget;

// Each window is drawn on a grid of its own resolution: most at 120 pixels
// per inch ("large fonts"), the help window at 96 ("small fonts").
// FormScale turns those design pixels into pixels of the screen the program
// runs on, by the ratio of its logical resolution, the way the forms were
// always scaled: positions, sizes and font heights alike, each rounded on
// its own. At 96 dots per inch a large-fonts form comes out at four fifths.
class FormScale {
public:
    static constexpr int kLargeFonts = 120;
    static constexpr int kSmallFonts = 96;

    FormScale(double screenDpi, int designDpi);
    // The logical resolution of the primary screen, for a window drawn at
    // `designDpi`.
    static FormScale forPrimaryScreen(int designDpi);

    int operator()(int designPixels) const;
    QSize size(int width, int height) const;
    QRect rect(int left, int top, int width, int height) const;

    // A font `designPixelHeight` pixels high at the design resolution. When
    // `family` is not installed the system's sans-serif face stands in.
    QFont font(const QString& family, int designPixelHeight) const;

    // MS Sans Serif at `designPixelHeight`, or where it is missing the face
    // nearest to it in width that a Linux desktop has.
    QFont formFont(int designPixelHeight) const;
    static QFont formFontOfPixels(int pixels);

    // Puts a control at its design place. Labels with a caption, check or
    // radio buttons and edit fields grow to the right if the font in use
    // needs more room than the design gave for their caption or starting
    // text, so that none is cut off (a wider face than the one the form was
    // drawn with is the usual reason); other controls, pictures among them,
    // keep their size.
    void place(QWidget* control, int left, int top, int width, int height) const;
    // Puts a control that takes the size of what it shows (an auto-sized
    // label or picture) at its design place.
    void place(QWidget* control, int left, int top) const;

    double factor() const { return factor_; }

    static int widthToShow(const QLineEdit* edit);

    // Places a window of its final size so that its frame (border and title
    // bar included) stands in the middle of the primary screen's free area,
    // where a form placed at the screen centre opens.
    static void centreOnScreen(QWidget* window);
    // Sizes a window so that its frame measures `outer`.
    static void setOuterSize(QWidget* window, QSize outer);

    // The frame the window system puts around `window`: none known yet
    // before a window manager has framed it, and none without one.
    static QMargins frameOf(const QWidget* window);

private:
    double factor_;
};
