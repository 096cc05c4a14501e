#include "ui/qmsetup.h"

TFormsetup::TFormsetup(QWidget* parent) : QDialog(parent)
{
    setObjectName("Formsetup");
}
