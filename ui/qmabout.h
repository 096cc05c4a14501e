#pragma once

#include "ui/support/FormScale.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

class QFrame;
class QLabel;
class QPushButton;

// What the About box shows of the machine's memory.
struct MemoryStatus {
    std::uint64_t totalPhys = 0; // bytes
    unsigned memoryLoad = 0;     // percent in use, 0..100
};
using MemoryQuery = std::function<MemoryStatus()>;

// The machine's own figures (Linux: /proc/meminfo, else sysinfo).
MemoryStatus queryMemoryStatus();

// Reads MemTotal and MemAvailable from the text of /proc/meminfo; memory in
// use is what is not available. Empty if either line is missing.
std::optional<MemoryStatus> memoryStatusFromMeminfo(std::string_view meminfo);

// The About box "Tarvik": product line, notice, and the memory figures taken
// once, when the box is created. OK, Enter, Esc and the close box hide it.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr, MemoryQuery query = queryMemoryStatus);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The box is drawn at 120 pixels per inch.
    static constexpr int kDesignDpi = FormScale::kLargeFonts;

    void layOut();
    void FormCreate(const MemoryQuery& query);
    void OKButtonClick(); // "OK": hides the box
    void fitTexts();

    // The controls. Each carries the object name in the comment beside it,
    // by which the tests (and Qt's tools) find it, and its caption.
    QLabel* const iconLabel;           // "ProgramIcon": the product picture
    QLabel* const productLabel;        // "Label1": "QM- EPROM EMULATOR  Windows Version"
    QLabel* const noticeLabel;         // "Label2": the licence notice
    QFrame* const divider;             // "Bevel1": the sunken line between the texts
    QLabel* const physicalMemoryLabel; // "Label3": "Physical Memory Available to Windows:"
    QLabel* const physicalMemory;      // "PhysMem": the machine's memory in KB
    QLabel* const memoryInUseLabel;    // "Label4": "Memory in Use:"
    QLabel* const memoryInUse;         // "FreeRes": the share of memory in use, in percent
    QPushButton* const okButton;       // "OKButton": "OK", hides the box
    bool placed = false;
};
