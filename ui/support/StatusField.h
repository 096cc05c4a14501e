#pragma once

#include <QStatusBar>

// A status bar used as one text field, as the main window's progress and
// message fields are: a sunken panel with one line of text across its whole
// width, replaced as a whole by showMessage().
//
// The fields are as wide as the form made them, and the face in use may be
// wider than the one the form was drawn with; rather than cut a count or a
// summary off, a text that does not fit is drawn in a smaller size of the
// same face.
class StatusField final : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusField(QWidget* parent = nullptr);

    // The font the current text is drawn in.
    QFont fittedFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kMargin = 3; // between the panel's edge and the text
    static constexpr int kSmallestPixels = 7;
};
