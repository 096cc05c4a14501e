#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

// What the About box shows of the machine's memory.
struct MemoryStatus {
    std::uint64_t totalPhys = 0; // bytes
    unsigned memoryLoad = 0;     // percent in use, 0..100
};
using MemoryQuery = std::function<MemoryStatus()>;

// The machine's own figures (Linux: sysinfo / /proc/meminfo).
MemoryStatus queryMemoryStatus();

// The About box "Tarvik": product line, notice, memory figures taken once.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr, MemoryQuery query = queryMemoryStatus);
};
