#include "ui/emhelp.h"

TFormhelp::TFormhelp(QWidget* parent) : QWidget(parent)
{
    setObjectName("Formhelp");
}
