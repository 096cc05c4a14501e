#pragma once

#include "control/LoadWrites.h"

#include <QPainter>
#include <QString>
#include <QWidget>

#include <bitset>
#include <cstdint>
#include <vector>

// What one emulator holds after its last load, for the map.
struct MemoryMapRom {
    QString title;         // "LPT 1"
    eprom::LoadWrites writes; // what the load wrote, the fill marked
    std::bitset<eprom::LoadWrites::kSize> sent; // the addresses whose bytes reached the port
};

// The Load Report's picture of the emulator's 64 KiB, one map per emulator
// loaded (both ROMs of a pair side by side): each row 1 KiB in 64 cells of
// 16 bytes, the address of every eighth row beside it. A cell shows what
// its bytes are: the image's, the fill's, untouched (erased, FF), beyond
// the part chosen (its size bounds the part) and, in the same place, image
// bytes the part cannot hold. A cell that a load sending only changes sent
// is marked: there the emulator got new bytes, elsewhere it kept its own.
class MemoryMap final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::uint32_t kCellBytes = 16;
    static constexpr int kColumns = 64;
    static constexpr int kRows = eprom::LoadWrites::kSize / (kCellBytes * kColumns);

    // A cell's content, from its 16 bytes: the most telling of them wins,
    // in this order.
    enum class Cell { ImageBeyondPart, Image, Fill, BeyondPart, Erased };
    static Cell cellOf(const MemoryMapRom& rom, std::uint32_t first, std::uint32_t partBytes);
    // Whether some of the cell's bytes were sent by a load that sent fewer
    // than it wrote (a reload of the changes): after a full load, which
    // sent all it wrote, no cell is marked.
    bool marked(std::size_t rom, std::uint32_t first) const;

    explicit MemoryMap(QWidget* parent = nullptr);
    void setRoms(std::vector<MemoryMapRom> roms, std::uint32_t partBytes);
    const std::vector<MemoryMapRom>& roms() const { return roms_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int cellSize() const;
    int labelWidth() const;
    int mapWidth() const;
    void paintRom(QPainter& painter, std::size_t rom, QPoint at) const;
    void paintLegend(QPainter& painter, QPoint at) const;

    std::vector<MemoryMapRom> roms_;
    std::vector<bool> changesOnly_; // of each ROM: its load sent fewer bytes than it wrote
    std::uint32_t partBytes_ = eprom::LoadWrites::kSize;
};
