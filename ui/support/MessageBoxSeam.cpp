#include "ui/support/MessageBoxSeam.h"

#include <QMessageBox>

void showModalMessageBox(QWidget* parent, MessageKind kind, const QString& caption, const QString& text)
{
    QMessageBox box(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::Information, caption, text,
                    QMessageBox::Ok, parent);
    box.setObjectName("MessageBox");
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
