#pragma once

#include <QDialog>

#include <functional>

class QComboBox;
class QPlainTextEdit;

// "Load Report": the figures of the last load as a device programmer shows
// them for its buffer, for a part size chosen here (the same names as
// eprom-load's --size, 64K at first). `report` gives the text for a size.
class LoadReportDialog final : public QDialog {
    Q_OBJECT
public:
    using Report = std::function<QString(const QString& partSize)>;
    LoadReportDialog(QWidget* parent, Report report);

private:
    void showReport();

    Report report_;
    QComboBox* const sizeBox;    // "sizebox": the part size
    QPlainTextEdit* const figures; // "reportbox": the report's lines
};
