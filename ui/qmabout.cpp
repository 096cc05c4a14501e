#include "ui/qmabout.h"

MemoryStatus queryMemoryStatus()
{
    return {};
}

TAboutBox::TAboutBox(QWidget* parent, MemoryQuery query) : QDialog(parent)
{
    setObjectName("AboutBox");
    (void)query;
}
