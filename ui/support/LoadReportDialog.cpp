#include "ui/support/LoadReportDialog.h"

#include "control/LoadReport.h"
#include "ui/support/Named.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

LoadReportDialog::LoadReportDialog(QWidget* parent, Report report)
    : QDialog(parent), report_(std::move(report)), sizeBox(named(new QComboBox(this), "sizebox")),
      figures(named(new QPlainTextEdit(this), "reportbox"))
{
    setObjectName("LoadReport");
    setWindowTitle("Load Report");
    for (const std::string& name : eprom::partSizeNames())
        sizeBox->addItem(QString::fromStdString(name));
    sizeBox->setCurrentText("64K");
    figures->setReadOnly(true);
    figures->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    figures->setMinimumSize(420, 200);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);

    auto* form = new QFormLayout;
    form->addRow("Part size:", sizeBox);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(figures);
    layout->addWidget(buttons);

    connect(sizeBox, &QComboBox::currentTextChanged, this, &LoadReportDialog::showReport);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    showReport();
}

void LoadReportDialog::showReport()
{
    figures->setPlainText(report_(sizeBox->currentText()));
}
