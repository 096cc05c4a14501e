#include "ui/support/HelpPages.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// One part the emulator can stand in for. The pins listed are the ones whose
// signal differs from one type of the same pin count to another, numbered as
// on the part itself.
struct MemoryType {
    const char* type;
    const char* kind;
    const char* organisation;
    int kilobytes;
    int pins;
    const char* range;
    std::array<std::pair<int, const char*>, 4> differing;
};

constexpr std::array<MemoryType, 8> kTypes{{
    {"2716", "EPROM", "2K x 8", 2, 24, "0000-07FF", {{{18, "/CE(PGM)"}, {19, "A10"}, {20, "/OE"}, {21, "VPP"}}}},
    {"2732", "EPROM", "4K x 8", 4, 24, "0000-0FFF", {{{18, "/CE"}, {19, "A10"}, {20, "/OE(VPP)"}, {21, "A11"}}}},
    {"2764", "EPROM", "8K x 8", 8, 28, "0000-1FFF", {{{1, "VPP"}, {26, "NC"}, {27, "/PGM"}, {0, nullptr}}}},
    {"27128", "EPROM", "16K x 8", 16, 28, "0000-3FFF", {{{1, "VPP"}, {26, "A13"}, {27, "/PGM"}, {0, nullptr}}}},
    {"27256", "EPROM", "32K x 8", 32, 28, "0000-7FFF", {{{1, "VPP"}, {26, "A13"}, {27, "A14"}, {0, nullptr}}}},
    {"6116", "static RAM", "2K x 8", 2, 24, "0000-07FF", {{{18, "/CS"}, {19, "A10"}, {20, "/OE"}, {21, "/WE"}}}},
    {"6264", "static RAM", "8K x 8", 8, 28, "0000-1FFF", {{{1, "NC"}, {26, "CS2"}, {27, "/WE"}, {0, nullptr}}}},
    {"62256", "static RAM", "32K x 8", 32, 28, "0000-7FFF", {{{1, "A14"}, {26, "A13"}, {27, "/WE"}, {0, nullptr}}}},
}};

struct PageDescription {
    QSize size;    // the picture
    QSize visible; // what its frame in the help window shows of it
    int capacityKilobytes;
};

constexpr std::array<PageDescription, 2> kPages{{
    {{456, 422}, {451, 403}, 8},
    {{458, 411}, {451, 401}, 32},
}};

constexpr int kMargin = 8;
constexpr int kCellPad = 5;
constexpr int kFixedColumns = 3; // type, organisation, range; then the pins

QString tr(const char* text)
{
    return QCoreApplication::translate("HelpPages", text);
}

// A chart is a header and rows of cells; a row of one cell names the kind of
// part for the rows below it and spans the whole width.
using Table = std::vector<QStringList>;

Table tableFor(int pins, int capacityKilobytes)
{
    Table table;
    const char* kind = nullptr;
    for (const MemoryType& part : kTypes) {
        if (part.pins != pins || part.kilobytes > capacityKilobytes)
            continue;
        if (table.empty()) {
            QStringList header{tr("Type"), tr("Organisation"), tr("Range")};
            for (const auto& [pin, signal] : part.differing)
                if (signal)
                    header << tr("pin %1").arg(pin);
            table.push_back(header);
        }
        if (kind == nullptr || qstrcmp(kind, part.kind) != 0) {
            kind = part.kind;
            table.push_back({tr(kind)});
        }
        QStringList row{part.type, part.organisation, part.range};
        for (const auto& [pin, signal] : part.differing)
            if (signal)
                row << signal;
        table.push_back(row);
    }
    return table;
}

QFont pageFont(int pixelSize, bool bold = false)
{
    QFont font;
    font.setFamilies({"DejaVu Sans", "Verdana", "Liberation Sans", "Arial"});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    // A 1-bit picture: let the rasteriser hint the glyphs onto whole pixels
    // instead of thresholding grey edges away.
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// Column widths shared by both tables of a page, so that the columns line up
// from one table to the next.
std::vector<int> columnWidths(const std::vector<Table>& tables, const QFont& body, const QFont& header)
{
    const QFontMetrics bodyMetrics(body);
    const QFontMetrics headerMetrics(header);
    std::vector<int> widths;
    for (const Table& table : tables)
        for (std::size_t r = 0; r < table.size(); ++r) {
            if (table[r].size() == 1)
                continue;
            const QFontMetrics& metrics = r == 0 ? headerMetrics : bodyMetrics;
            widths.resize(std::max<std::size_t>(widths.size(), table[r].size()), 0);
            for (int c = 0; c < table[r].size(); ++c)
                widths[c] = std::max(widths[c], metrics.horizontalAdvance(table[r][c]) + 2 * kCellPad);
        }
    return widths;
}

int tableWidth(const std::vector<int>& widths, std::size_t columns)
{
    int width = 0;
    for (std::size_t c = 0; c < columns && c < widths.size(); ++c)
        width += widths[c];
    return width;
}

// Draws a table at the top left given and returns its height. The header is
// white on black and the kind rows are bold, so that both stand apart
// without shades of grey.
int drawTable(QPainter& painter, QPoint at, const Table& table, const std::vector<int>& widths, const QFont& body,
              const QFont& bold)
{
    const int rowHeight = QFontMetrics(body).height() + 4;
    const auto columns = static_cast<std::size_t>(table.front().size());
    const int width = tableWidth(widths, columns);
    int y = at.y();
    for (std::size_t r = 0; r < table.size(); ++r, y += rowHeight) {
        const QRect rowRect(at.x(), y, width, rowHeight);
        const bool header = r == 0;
        if (header)
            painter.fillRect(rowRect, Qt::black);
        else
            painter.drawLine(at.x(), y, at.x() + width - 1, y);
        painter.setFont(header || table[r].size() == 1 ? bold : body);
        painter.setPen(header ? Qt::white : Qt::black);
        if (table[r].size() == 1) {
            painter.drawText(rowRect.adjusted(kCellPad, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, table[r][0]);
            continue;
        }
        int x = at.x();
        for (std::size_t c = 0; c < columns; ++c) {
            const QRect cell(x + kCellPad, y, widths[c] - 2 * kCellPad, rowHeight);
            const auto align = c < kFixedColumns ? Qt::AlignLeft : Qt::AlignHCenter;
            painter.drawText(cell, Qt::AlignVCenter | align, table[r][static_cast<int>(c)]);
            x += widths[c];
            if (!header && c + 1 < columns) {
                painter.setPen(Qt::black);
                painter.drawLine(x, y, x, y + rowHeight);
            }
        }
    }
    const int height = y - at.y();
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(at.x(), at.y(), width - 1, height);
    return height + 1;
}

// The 28-pin socket seen from above, index notch and pin 1 at the top: the
// 24-pin part (hatched) takes its lower 24 positions and leaves the top two
// rows free.
void drawSocket(QPainter& painter, QRect area, const QFont& font)
{
    const int rows = 14;
    const QFontMetrics metrics(font);
    const int labelWidth = metrics.horizontalAdvance(QStringLiteral("1")) + 3;
    const int pitch = std::min({8, area.height() / (rows + 1), (area.width() - labelWidth - 2) / 5});
    const int pad = pitch / 2;
    const QRect body(area.left() + labelWidth + pad + 1, area.top(), 4 * pitch, rows * pitch + pad);

    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(body);
    painter.drawArc(QRect(body.center().x() - pad, body.top() - pad, pitch, pitch), 180 * 16, 180 * 16);

    const QRect part(body.left() + 2, body.top() + 2 * pitch + pad / 2, body.width() - 4, 12 * pitch);
    painter.fillRect(part, QBrush(Qt::black, Qt::BDiagPattern));
    painter.drawRect(part);
    const QRect partNotch(part.center().x() - pad, part.top() - pad, pitch, pitch);
    painter.setBrush(Qt::white);
    painter.drawChord(partNotch, 180 * 16, 180 * 16);
    painter.setBrush(Qt::NoBrush);

    for (int row = 0; row < rows; ++row) {
        const int y = body.top() + pad / 2 + row * pitch + pad / 2;
        painter.fillRect(QRect(body.left() - pad - 1, y, pad, pad), Qt::black);
        painter.fillRect(QRect(body.right() + 2, y, pad, pad), Qt::black);
    }
    painter.setFont(font);
    painter.drawText(QRect(area.left(), body.top(), labelWidth, pitch + pad), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("1"));
}

void paintPage(QPainter& painter, int number, const PageDescription& page)
{
    const int available = page.visible.width() - 2 * kMargin;
    const std::vector<Table> tables{tableFor(24, page.capacityKilobytes), tableFor(28, page.capacityKilobytes)};

    // The largest type that lets the wider table fit the frame.
    int pixelSize = 13;
    std::vector<int> widths;
    for (; pixelSize > 8; --pixelSize) {
        widths = columnWidths(tables, pageFont(pixelSize), pageFont(pixelSize, true));
        if (tableWidth(widths, widths.size()) <= available)
            break;
    }
    const QFont body = pageFont(pixelSize);
    const QFont bold = pageFont(pixelSize, true);
    const QFont title = pageFont(pixelSize + 3, true);
    const int line = QFontMetrics(body).height();
    const int titleHeight = QFontMetrics(title).height();

    int y = kMargin;
    painter.setPen(Qt::black);
    painter.setFont(title);
    painter.drawText(QRect(kMargin, y, available, titleHeight), Qt::AlignLeft,
                     tr("%1 KB emulator: memory types").arg(page.capacityKilobytes));
    painter.setFont(body);
    painter.drawText(QRect(kMargin, y, available, titleHeight), Qt::AlignRight | Qt::AlignBottom,
                     tr("page %1 of %2").arg(number).arg(kPages.size()));
    y += titleHeight + 2;
    painter.drawLine(kMargin, y, kMargin + available - 1, y);
    y += line / 2;

    const std::array<const char*, 2> captions{"24-pin types: the signals on the pins that differ",
                                              "28-pin types: the signals on the pins that differ"};
    int socketBottom = 0;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        painter.setFont(bold);
        painter.setPen(Qt::black);
        painter.drawText(kMargin, y + QFontMetrics(bold).ascent(), tr(captions[t]));
        y += line + 2;
        if (t == 1) {
            // The socket drawing fills the room the 28-pin table, one pin
            // column short of the other, leaves at its right.
            const int left = kMargin + tableWidth(widths, static_cast<std::size_t>(tables[t].front().size())) + 4;
            const QRect area(left, y + 4, kMargin + available - left, 15 * 8);
            drawSocket(painter, area, body);
            socketBottom = area.bottom();
        }
        y += drawTable(painter, QPoint(kMargin, y), tables[t], widths, body, bold) + line / 2;
    }
    y = std::max(y, socketBottom + line / 2);

    const QString legend = tr("A 24-pin part sits in the lower 24 positions of the 28-pin socket.\n"
                              "Load the image from offset 0000; it fills the part's own range.\n"
                              "/ = active low.   NC = not connected.   VPP = programming voltage.");
    painter.setFont(body);
    painter.setPen(Qt::black);
    painter.drawText(QRect(kMargin, y, available, page.visible.height() - y),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, legend);
}

} // namespace

QSize helpPageSize(int page)
{
    return kPages.at(page - 1).size;
}

QImage helpPage(int page)
{
    const PageDescription& description = kPages.at(page - 1);
    QImage image(description.size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    paintPage(painter, page, description);
    painter.end();
    return image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::MonoOnly);
}
