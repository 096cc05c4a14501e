#include "ui/support/LoadReportDialog.h"

#include "control/LoadReport.h"
#include "ui/support/Named.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

LoadReportDialog::LoadReportDialog(QWidget* parent, Report report, Roms roms)
    : QDialog(parent), report_(std::move(report)), roms_(std::move(roms)),
      sizeBox(named(new QComboBox(this), "sizebox")), figures(named(new QPlainTextEdit(this), "reportbox")),
      map(new MemoryMap(this))
{
    setObjectName("LoadReport");
    setWindowTitle("Load Report");
    for (const std::string& name : eprom::partSizeNames())
        sizeBox->addItem(QString::fromStdString(name));
    sizeBox->setCurrentText("64K");
    figures->setReadOnly(true);
    // Read-only, yet with a cursor that the keys move: the arrows, Page Down
    // and Ctrl+End reach every line, and copy works.
    figures->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    figures->setFocusPolicy(Qt::StrongFocus);
    figures->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    figures->setMinimumSize(kSmallest);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);

    auto* form = new QFormLayout;
    form->addRow("Part size:", sizeBox);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    auto* sideBySide = new QHBoxLayout;
    sideBySide->addWidget(figures, 1);
    sideBySide->addWidget(map, 0, Qt::AlignTop);
    map->setVisible(static_cast<bool>(roms_));
    layout->addLayout(sideBySide, 1);
    layout->addWidget(buttons);

    connect(sizeBox, &QComboBox::currentTextChanged, this, &LoadReportDialog::showReport);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    showReport();
    fitToReport();
    figures->setFocus(); // the report is what the dialog is opened for
}

// Opens large enough to show every line of the report (both emulators' and
// their messages), within two thirds of the screen; beyond that it scrolls.
void LoadReportDialog::fitToReport()
{
    const QFontMetrics metrics(figures->font());
    const QStringList lines = figures->toPlainText().split('\n');
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // The frame, the document's margins and the cursor's column.
    const int margins = 2 * (figures->frameWidth() + static_cast<int>(figures->document()->documentMargin())) + 4;
    QSize wanted(widest + margins, static_cast<int>(lines.size()) * metrics.lineSpacing() + margins);
    const QRect room = screen() != nullptr ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const int besideMap = map->isVisibleTo(this) ? map->sizeHint().width() : 0;
    const QSize most(std::max(room.width() * 9 / 10 - besideMap, kSmallest.width()), room.height() * 2 / 3);
    wanted = wanted.expandedTo(kSmallest).boundedTo(most);
    figures->setMinimumSize(wanted);
    // Not adjustSize(): it keeps a window within two thirds of the screen's
    // width, which would cut the map of a pair.
    layout()->activate();
    resize(sizeHint().boundedTo(room.size()));
    figures->setMinimumSize(kSmallest); // the user may make it smaller again
}

void LoadReportDialog::showReport()
{
    figures->setPlainText(report_(sizeBox->currentText()));
    if (roms_) {
        const std::optional<eprom::PartSize> size = eprom::parsePartSize(sizeBox->currentText().toStdString());
        map->setRoms(roms_(), size ? size->bytes : eprom::LoadWrites::kSize);
    }
}
