#pragma once

#include <QStatusBar>

// A status bar used as one text field, as the main window's progress and
// message fields are: a sunken panel with the text across its whole width,
// replaced as a whole by showMessage().
//
// The fields are as wide as the form made them, and the face in use may be
// wider than the one the form was drawn with; rather than cut a count or a
// summary off, a text that does not fit is drawn in a smaller size of the
// same face, and where the smallest size is still too wide, in two lines.
// A line that names a file (showNamed: the watch's "rom.hex is gone; ...")
// keeps all of its words: in two lines a path may break after any '/' of
// it; where even two lines of the smallest size cannot hold it, the name
// alone is shortened in its middle ("build/ou…/rom.hex"), and the whole
// line is the field's tooltip while it shows.
class StatusField final : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusField(QWidget* parent = nullptr);

    // `text` with the file name `name` at `nameAt` in it.
    void showNamed(const QString& text, qsizetype nameAt, qsizetype nameSize);
    // The tooltip whenever no named line shows (empty: none).
    void setStandingTip(const QString& tip);

    // How the current text is drawn: its font, the text (a name maybe
    // shortened, in two lines with a zero-width space after each '/' of it)
    // and whether it takes two lines.
    struct Fit {
        QFont font;
        QString text;
        bool twoLines = false;
    };
    Fit fitted() const;
    // The font the current text is drawn in.
    QFont fittedFont() const { return fitted().font; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect room() const;
    bool fits(const QFont& font, const QString& text, bool twoLines) const;
    static QString breakable(const QString& text, qsizetype nameAt, qsizetype nameSize);

    static constexpr int kMargin = 3; // between the panel's edge and the text
    static constexpr int kSmallestPixels = 7;

    QString named_; // the named line while it shows
    qsizetype nameAt_ = 0;
    qsizetype nameSize_ = 0;
    QString standingTip_;
};
