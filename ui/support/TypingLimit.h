#pragma once

#include <QValidator>

class QLineEdit;

// Limits what the user can type into an edit field, not what the program
// puts there. QLineEdit::maxLength cuts every text down, a name set from the
// open dialog included; this one only refuses an edit that would make the
// text longer than the limit and longer than it was. A longer text set by
// the program stays whole, and the user can still shorten it.
class TypingLimit final : public QValidator {
    Q_OBJECT
public:
    TypingLimit(QLineEdit* field, int maxLength);

    State validate(QString& input, int& pos) const override;
    int maxLength() const { return maxLength_; }

private:
    int maxLength_;
    qsizetype lengthBefore_ = 0; // length of the field's text before the edit
};
