#pragma once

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
    void FormCreate(const MemoryQuery& query);
    void OKButtonClick();
    void fitTexts();
    QLabel* addLabel(const char* name, QPoint designPosition, const QString& text);

    QLabel* ProgramIcon;
    QLabel* Label1;
    QLabel* Label2;
    QFrame* Bevel1;
    QLabel* Label3;
    QLabel* PhysMem;
    QLabel* Label4;
    QLabel* FreeRes;
    QPushButton* OKButton;
    bool placed = false;
};
