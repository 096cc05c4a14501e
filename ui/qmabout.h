#pragma once

#include "ui/FormScale.h"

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
    void OKButtonClick();
    void fitTexts();

    QLabel* const ProgramIcon;
    QLabel* const Label1;
    QLabel* const Label2;
    QFrame* const Bevel1;
    QLabel* const Label3;
    QLabel* const PhysMem;
    QLabel* const Label4;
    QLabel* const FreeRes;
    QPushButton* const OKButton;
    bool placed = false;
};
