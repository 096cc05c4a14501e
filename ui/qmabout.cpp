#include "ui/qmabout.h"

#include "ui/FormScale.h"
#include "ui/Pictures.h"

#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include <algorithm>
#include <charconv>
#include <sys/sysinfo.h>

namespace {

// The box is laid out in pixels at 120 pixels per inch.
constexpr int kDesignDpi = 120;
constexpr QSize kClientSize(439, 299);
constexpr int kDesignFontPixels = 14;
// Texts keep this far from the right edge, as the logo does from the left.
constexpr int kRightMargin = 10;

std::optional<std::uint64_t> meminfoKilobytes(std::string_view meminfo, std::string_view key)
{
    for (std::size_t start = 0; start < meminfo.size();) {
        std::size_t end = meminfo.find('\n', start);
        if (end == std::string_view::npos)
            end = meminfo.size();
        std::string_view line = meminfo.substr(start, end - start);
        start = end + 1;
        if (line.substr(0, key.size()) != key || line.size() <= key.size() || line[key.size()] != ':')
            continue;
        line.remove_prefix(key.size() + 1);
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        std::uint64_t value = 0;
        const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (error != std::errc() || next == line.data())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

MemoryStatus statusOf(std::uint64_t totalBytes, std::uint64_t availableBytes)
{
    MemoryStatus status;
    status.totalPhys = totalBytes;
    if (totalBytes > 0) {
        const std::uint64_t used = totalBytes - std::min(availableBytes, totalBytes);
        // Percent of whole kilobytes, rounded: no overflow below 2^57 bytes.
        const std::uint64_t usedKb = used / 1024;
        const std::uint64_t totalKb = std::max<std::uint64_t>(totalBytes / 1024, 1);
        status.memoryLoad = static_cast<unsigned>((usedKb * 100 + totalKb / 2) / totalKb);
    }
    return status;
}

// The total in kilobytes, rounded, with the locale's separator between
// groups of three digits: 67,108,864 bytes show as "65,536 KB".
QString kilobytesText(std::uint64_t bytes)
{
    const std::uint64_t kilobytes = bytes / 1024 + (bytes % 1024 >= 512 ? 1 : 0);
    QString digits = QString::number(kilobytes);
    const QString separator = QLocale().groupSeparator();
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, separator);
    return digits + QStringLiteral(" KB");
}

QFont boxFont(int pixelSize)
{
    QFont font;
    // The box was drawn for MS Sans Serif; the metric-compatible sans faces
    // of a Linux desktop come nearest in width.
    font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Liberation Sans", "Nimbus Sans",
                      "Helvetica", "DejaVu Sans"});
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

std::optional<MemoryStatus> memoryStatusFromMeminfo(std::string_view meminfo)
{
    const auto total = meminfoKilobytes(meminfo, "MemTotal");
    const auto available = meminfoKilobytes(meminfo, "MemAvailable");
    if (!total || !available)
        return std::nullopt;
    return statusOf(*total * 1024, *available * 1024);
}

MemoryStatus queryMemoryStatus()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        const QByteArray text = meminfo.readAll();
        if (const auto status = memoryStatusFromMeminfo(std::string_view(text.constData(), text.size())))
            return *status;
    }
    // Kernels before 3.14 have no MemAvailable: count free and buffer memory.
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return {};
    const std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    return statusOf(info.totalram * unit, (info.freeram + info.bufferram) * unit);
}

TAboutBox::TAboutBox(QWidget* parent, MemoryQuery query)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    const FormScale scaled = FormScale::forPrimaryScreen(kDesignDpi);
    setObjectName("AboutBox");
    setWindowTitle(tr("Tarvik"));
    setWindowIcon(programIcon());
    setFixedSize(scaled(kClientSize.width()), scaled(kClientSize.height()));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setFont(boxFont(scaled(kDesignFontPixels)));

    // The logo keeps its own size: the picture sizes its frame, not the screen.
    ProgramIcon = new QLabel(this);
    ProgramIcon->setObjectName("ProgramIcon");
    ProgramIcon->setPixmap(logoPicture(QSize(115, 73)));
    ProgramIcon->move(scaled(10), scaled(15));
    ProgramIcon->adjustSize();

    Label1 = addLabel("Label1", {159, 53}, tr("QM- EPROM EMULATOR  Windows Version"));
    Label2 = addLabel("Label2", {159, 80}, tr("EPROM emulator loader - MIT License"));

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(scaled.rect(85, 165, 320, 2));

    Label3 = addLabel("Label3", {85, 178}, tr("Physical Memory Available to Windows:"));
    PhysMem = addLabel("PhysMem", {362, 178}, QStringLiteral(" 0"));
    Label4 = addLabel("Label4", {85, 214}, tr("Memory in Use:"));
    FreeRes = addLabel("FreeRes", {360, 214}, QStringLiteral(" 0"));

    OKButton = new QPushButton(tr("OK"), this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(scaled.rect(331, 256, 92, 31));
    // Default and cancel button at once: Enter presses it through the
    // dialog's default button, Esc through keyPressEvent.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);

    FormCreate(query);
}

QLabel* TAboutBox::addLabel(const char* name, QPoint designPosition, const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    const FormScale scaled = FormScale::forPrimaryScreen(kDesignDpi);
    label->move(scaled(designPosition.x()), scaled(designPosition.y()));
    label->adjustSize();
    return label;
}

// Runs once, while the box is created: the figures shown on every later
// opening are the ones taken here.
void TAboutBox::FormCreate(const MemoryQuery& query)
{
    const MemoryStatus status = query ? query() : MemoryStatus{};
    PhysMem->setText(kilobytesText(status.totalPhys));
    FreeRes->setText(QString::asprintf("%d %%", static_cast<int>(status.memoryLoad)));
    fitTexts();
}

// The box was drawn for MS Sans Serif and for the memory sizes of its day.
// With a wider face or a larger machine the texts could run into each other
// or past the edge, so the box takes the largest size of its font, from the
// designed one down, with which every row fits; and a figure that would still
// cross the right edge moves left into its row's free room.
void TAboutBox::fitTexts()
{
    const FormScale scaled = FormScale::forPrimaryScreen(kDesignDpi);
    const int right = width() - scaled(kRightMargin);
    const int gap = scaled(8);
    for (int pixels = scaled(kDesignFontPixels);; --pixels) {
        setFont(boxFont(pixels));
        const QFontMetrics metrics(font());
        const auto end = [&](const QLabel* label) { return label->x() + metrics.horizontalAdvance(label->text()); };
        const auto fits = [&](const QLabel* label, const QLabel* figure) {
            return end(label) + gap + metrics.horizontalAdvance(figure->text()) <= right;
        };
        if (pixels <= 8 || (end(Label1) <= right && end(Label2) <= right && fits(Label3, PhysMem) && fits(Label4, FreeRes)))
            break;
    }
    for (QLabel* label : {Label1, Label2, Label3, PhysMem, Label4, FreeRes})
        label->adjustSize();
    for (QLabel* figure : {PhysMem, FreeRes})
        if (figure->geometry().right() >= right)
            figure->move(right - figure->width(), figure->y());
}

void TAboutBox::OKButtonClick()
{
    close();
}

void TAboutBox::showEvent(QShowEvent* event)
{
    if (!placed) {
        FormScale::centreOnScreen(this);
        placed = true;
    }
    QDialog::showEvent(event);
}

void TAboutBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        OKButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
