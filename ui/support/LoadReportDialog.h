#pragma once

#include <QDialog>
#include <QSize>

#include "ui/support/MemoryMap.h"

#include <functional>
#include <vector>

class QComboBox;
class QPlainTextEdit;

// "Load Report": the figures of the last load as a device programmer shows
// them for its buffer, for a part size chosen here (the same names as
// eprom-load's --size, 64K at first). `report` gives the text for a size;
// beside it a map of the emulator's 64 KiB (of both, after loads into both)
// draws what `roms` gives, the part's end for the size chosen.
// It opens large enough for the whole text where the screen allows, and the
// text takes the focus, so the keys scroll it.
class LoadReportDialog final : public QDialog {
    Q_OBJECT
public:
    using Report = std::function<QString(const QString& partSize)>;
    using Roms = std::function<std::vector<MemoryMapRom>()>;
    LoadReportDialog(QWidget* parent, Report report, Roms roms = {});

private:
    static constexpr QSize kSmallest{420, 200};

    void showReport();
    void fitToReport();

    Report report_;
    Roms roms_;
    QComboBox* const sizeBox;    // "sizebox": the part size
    QPlainTextEdit* const figures; // "reportbox": the report's lines
    MemoryMap* const map;          // "memorymap": what the emulators hold
};
