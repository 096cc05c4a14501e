#include "ui/qmabout.h"

#include "ui/support/FormScale.h"
#include "ui/support/Named.h"
#include "ui/support/Pictures.h"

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
                          Qt::WindowCloseButtonHint),
      iconLabel(named(new QLabel(this), "ProgramIcon")),
      productLabel(named(new QLabel(tr("QM- EPROM EMULATOR  Windows Version"), this), "Label1")),
      noticeLabel(named(new QLabel(tr("EPROM emulator loader - MIT License"), this), "Label2")),
      divider(named(new QFrame(this), "Bevel1")),
      physicalMemoryLabel(named(new QLabel(tr("Physical Memory Available to Windows:"), this), "Label3")),
      physicalMemory(named(new QLabel(QStringLiteral(" 0"), this), "PhysMem")),
      memoryInUseLabel(named(new QLabel(tr("Memory in Use:"), this), "Label4")),
      memoryInUse(named(new QLabel(QStringLiteral(" 0"), this), "FreeRes")),
      okButton(named(new QPushButton(tr("OK"), this), "OKButton"))
{
    setObjectName("AboutBox");
    setWindowTitle(tr("Tarvik"));
    setWindowIcon(programIcon());
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);

    // The logo keeps its own size: the picture sizes its frame, not the screen.
    iconLabel->setPixmap(logoPicture(QSize(115, 73)));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    // Default and cancel button at once: Enter presses it through the
    // dialog's default button, Esc through keyPressEvent.
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);

    layOut();
    FormCreate(query);
}

void TAboutBox::layOut()
{
    const FormScale scale = FormScale::forPrimaryScreen(kDesignDpi);
    setFixedSize(scale.size(kClientSize.width(), kClientSize.height()));
    setFont(scale.formFont(kDesignFontPixels));

    // The labels take the size of their text (fitTexts sizes them again).
    scale.place(iconLabel, 10, 15);
    scale.place(productLabel, 159, 53);
    scale.place(noticeLabel, 159, 80);
    scale.place(divider, 85, 165, 320, 2);
    scale.place(physicalMemoryLabel, 85, 178);
    scale.place(physicalMemory, 362, 178);
    scale.place(memoryInUseLabel, 85, 214);
    scale.place(memoryInUse, 360, 214);
    scale.place(okButton, 331, 256, 92, 31);
}

// Runs once, while the box is created: the figures shown on every later
// opening are the ones taken here.
void TAboutBox::FormCreate(const MemoryQuery& query)
{
    const MemoryStatus status = query ? query() : MemoryStatus{};
    physicalMemory->setText(kilobytesText(status.totalPhys));
    memoryInUse->setText(QString::asprintf("%d %%", static_cast<int>(status.memoryLoad)));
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
        setFont(FormScale::formFontOfPixels(pixels));
        const QFontMetrics metrics(font());
        const auto end = [&](const QLabel* label) { return label->x() + metrics.horizontalAdvance(label->text()); };
        const auto fits = [&](const QLabel* label, const QLabel* figure) {
            return end(label) + gap + metrics.horizontalAdvance(figure->text()) <= right;
        };
        if (pixels <= 8 || (end(productLabel) <= right && end(noticeLabel) <= right &&
                            fits(physicalMemoryLabel, physicalMemory) && fits(memoryInUseLabel, memoryInUse)))
            break;
    }
    for (QLabel* label :
         {productLabel, noticeLabel, physicalMemoryLabel, physicalMemory, memoryInUseLabel, memoryInUse})
        label->adjustSize();
    for (QLabel* figure : {physicalMemory, memoryInUse})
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
        okButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
