/*
 * Sorts each emulator's 64 KiB into 16-byte cells and paints them as coloured squares, one grid
 * per ROM with a shared legend below. setRoms() stores the data and notes which loads sent
 * something other than what they wrote. Painting then asks marked() first and uses cellOf() only
 * for cells left unmarked. Measures come from the font through cellSize(); sizeHint() and
 * paintEvent() each work out the same offsets, so they must change together.
 */
#include "ui/support/MemoryMap.h"

#include <QPainter>

#include <algorithm>

namespace {

struct Look {
    MemoryMap::Cell cell;
    QColor colour;
    const char* label;
};
// One place for each kind of cell's colour and its legend's words.
const Look kLooks[] = {
    {MemoryMap::Cell::Image, QColor(0x20, 0x50, 0xB0), "image"},
    {MemoryMap::Cell::Fill, QColor(0x9C, 0xC0, 0xEC), "fill"},
    {MemoryMap::Cell::Erased, QColor(0xFF, 0xFF, 0xFF), "not written (FF)"},
    {MemoryMap::Cell::BeyondPart, QColor(0xB4, 0xB4, 0xB4), "beyond the part"},
    {MemoryMap::Cell::ImageBeyondPart, QColor(0xD0, 0x20, 0x20), "image beyond the part"},
};
// Kept out of kLooks because it is no Cell value: marked() decides it, not cellOf().
const QColor kSent(0xFF, 0x99, 0x00);
constexpr const char* kSentLabel = "sent by the last reload";

QColor colourOf(MemoryMap::Cell cell)
{
    for (const Look& look : kLooks)
        if (look.cell == cell)
            return look.colour;
    // Reached only by a Cell value without a row in kLooks, so a new kind needs its row there.
    return Qt::black;
}

} // namespace

MemoryMap::MemoryMap(QWidget* parent) : QWidget(parent)
{
    setObjectName("memorymap");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// With partBytes 0x2000, a cell at 0x2000 holding only fill gives BeyondPart, while one image byte
// at 0x2005 gives ImageBeyondPart at once. The cell must lie within the 64 KiB, as bitset::test()
// throws past its end.
MemoryMap::Cell MemoryMap::cellOf(const MemoryMapRom& rom, std::uint32_t first, std::uint32_t partBytes)
{
    bool image = false, fill = false;
    for (std::uint32_t address = first; address < first + kCellBytes; ++address) {
        if (!rom.writes.written.test(address))
            continue;
        const bool filled = rom.writes.filled.test(address);
        if (!filled && address >= partBytes)
            return Cell::ImageBeyondPart;
        (filled ? fill : image) = true;
    }
    if (image)
        return Cell::Image;
    if (first >= partBytes)
        return Cell::BeyondPart;
    return fill ? Cell::Fill : Cell::Erased;
}

bool MemoryMap::marked(std::size_t rom, std::uint32_t first) const
{
    // at() throws for a bad index before roms_[rom] is read unchecked; both vectors have the same
    // length.
    if (!changesOnly_.at(rom))
        return false;
    for (std::uint32_t address = first; address < first + kCellBytes; ++address)
        if (roms_[rom].sent.test(address))
            return true;
    return false;
}

void MemoryMap::setRoms(std::vector<MemoryMapRom> roms, std::uint32_t partBytes)
{
    roms_ = std::move(roms);
    partBytes_ = partBytes;
    changesOnly_.clear();
    // Equal sets mean a full load. If 0x0000 to 0x00FF was written but only 0x0010 sent, they
    // differ and that ROM's sent cells get marked.
    for (const MemoryMapRom& rom : roms_)
        changesOnly_.push_back(rom.sent != rom.writes.written);
    // The size hint depends on the number of ROMs; update() repaints even when the size stays the
    // same.
    updateGeometry();
    update();
}

// The cells grow with the font, so the map keeps its proportions at any dpi.
int MemoryMap::cellSize() const
{
    // A font height of 18 gives 6 pixels; a height of 7 would give 2 and is raised to 3.
    return std::max(3, fontMetrics().height() / 3);
}

int MemoryMap::labelWidth() const
{
    return fontMetrics().horizontalAdvance("0000") + cellSize();
}

int MemoryMap::mapWidth() const
{
    return labelWidth() + kColumns * cellSize();
}

QSize MemoryMap::sizeHint() const
{
    const int line = fontMetrics().height();
    const int maps = std::max<int>(1, static_cast<int>(roms_.size()));
    const int width = maps * mapWidth() + (maps - 1) * 3 * cellSize();
    // The extra line is for kSent. Room for the beyond-part entries is kept even when they are not
    // drawn, so the height does not vary with the part size.
    const int legendLines = static_cast<int>(std::size(kLooks)) + 1;
    // One pixel more for the frame's right and bottom edge.
    return {std::max(width, fontMetrics().horizontalAdvance("MM image beyond the part")) + 1,
            line + cellSize() + kRows * cellSize() + line / 2 + legendLines * line};
}

void MemoryMap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (std::size_t rom = 0; rom < roms_.size(); ++rom)
        paintRom(painter, rom, QPoint(static_cast<int>(rom) * (mapWidth() + 3 * cellSize()), 0));
    paintLegend(painter,
                QPoint(0, fontMetrics().height() + cellSize() + kRows * cellSize() + fontMetrics().height() / 2));
}

// Its title, then a row of 64 cells for each KiB, the address of every
// eighth row on its left, and a line where the part ends.
void MemoryMap::paintRom(QPainter& painter, std::size_t rom, QPoint at) const
{
    const int cell = cellSize();
    const int line = fontMetrics().height();
    const QPoint grid = at + QPoint(labelWidth(), line + cell);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(grid.x(), at.y(), kColumns * cell, line), Qt::AlignLeft | Qt::AlignTop,
                     roms_[rom].title);
    for (int row = 0; row < kRows; ++row) {
        // Row 8 starts at 8 * 64 * 16 = 8192, labelled "2000".
        const std::uint32_t rowStart = static_cast<std::uint32_t>(row) * kColumns * kCellBytes;
        if (row % 8 == 0)
            painter.drawText(QRect(at.x(), grid.y() + row * cell - line / 2 + cell / 2, labelWidth() - cell, line),
                             Qt::AlignRight | Qt::AlignVCenter, QString("%1").arg(rowStart, 4, 16, QChar('0')).toUpper());
        for (int column = 0; column < kColumns; ++column) {
            const std::uint32_t first = rowStart + static_cast<std::uint32_t>(column) * kCellBytes;
            const QRect square(grid.x() + column * cell, grid.y() + row * cell, cell, cell);
            // The sent colour hides whatever kind the cell has, even image beyond the part.
            painter.fillRect(square, marked(rom, first) ? kSent : colourOf(cellOf(roms_[rom], first, partBytes_)));
        }
    }
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(Qt::NoBrush);
    // Moved out by one pixel at the left and top, the frame surrounds the cells without covering
    // them.
    painter.drawRect(QRect(grid, QSize(kColumns * cell, kRows * cell)).adjusted(-1, -1, 0, 0));
    if (partBytes_ < eprom::LoadWrites::kSize) {
        // A part of 0x2000 bytes gives 8192 / 1024 = 8, so the line runs along the top of row 8.
        const int y = grid.y() + static_cast<int>(partBytes_ / (kColumns * kCellBytes)) * cell;
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
        painter.drawLine(grid.x() - cell, y, grid.x() + kColumns * cell, y);
    }
}

void MemoryMap::paintLegend(QPainter& painter, QPoint at) const
{
    const int line = fontMetrics().height();
    const int square = line * 2 / 3;
    int y = at.y();
    // Each call moves y down a line, so the order of calls is the order of the legend.
    const auto entry = [&](const QColor& colour, const char* label) {
        const QRect box(at.x() + labelWidth(), y + (line - square) / 2, square, square);
        painter.fillRect(box, colour);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(box.right() + square / 2, y, width(), line), Qt::AlignLeft | Qt::AlignVCenter, label);
        y += line;
    };
    // With a full-size part no address lies beyond it, so those two kinds cannot occur and are
    // left out.
    for (const Look& look : kLooks)
        if (partBytes_ < eprom::LoadWrites::kSize ||
            (look.cell != Cell::BeyondPart && look.cell != Cell::ImageBeyondPart))
            entry(look.colour, look.label);
    entry(kSent, kSentLabel);
}
