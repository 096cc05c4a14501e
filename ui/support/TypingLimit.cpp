#include "ui/support/TypingLimit.h"

#include <QLineEdit>

TypingLimit::TypingLimit(QLineEdit* field, int maxLength) : QValidator(field), maxLength_(maxLength)
{
    lengthBefore_ = field->text().size();
    // The validator sees only the edited text, so the length before the edit
    // is kept from the last change, the program's own setText included.
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { lengthBefore_ = text.size(); });
    field->setValidator(this);
}

QValidator::State TypingLimit::validate(QString& input, int&) const
{
    if (input.size() > maxLength_ && input.size() > lengthBefore_)
        return Invalid;
    return Acceptable;
}
